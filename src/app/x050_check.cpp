// brimvale-check: reads a card back and reports what the player would find
// wrong with it.
#include <optional>
#include <vector>

#include "app/cli.h"
#include "audio/audio.h"
#include "card/card_check.h"
#include "input/path_rules.h"
#include "platform/program.h"
#include "platform/stop_request.h"

namespace {

// What the options of a check asked for.
struct checkOptions {
  bool quick = false;  // --quick: the track files' bytes unread
  bool json = false;   // --json: the report as JSON Lines
};

constexpr auto kCheckOptions = optionTable(
    helpAndVersion<checkOptions>(),
    flag<&checkOptions::quick>(
        0, "quick",
        "leave the track files' bytes unread (their hashes unchecked)"),
    flag<&checkOptions::json>(
        0, "json",
        "report as JSON Lines: one object per problem, then a summary"));
inline constexpr int kUsageStatus = 2;

// The exit status when the command line ends the run, nullopt to go on.
std::optional<int> readOptions(int argc, char* argv[], parsedArgs& args,
                               checkOptions& options, reporter& out) {
  const char* program = programName(argc, argv, kCheckSynopsis.program);
  const std::vector<optionEntry> entries =
      entriesOf<checkOptions>(kCheckOptions);
  args = parseArgs(argc, argv, entries);
  if (!args.bad &&
      answerHelpOrVersion(args, program, kCheckSynopsis.program,
                          kCheckSynopsis.operands, nullptr, entries, out)) {
    return 0;
  }
  if (args.bad || args.operands.size() != 1) {
    out.tell(usageEvent{{}, program, kCheckSynopsis.operands});
    return kUsageStatus;
  }
  (void)applyRows<checkOptions>(args, kCheckOptions, options, out);
  return std::nullopt;
}

int runCheck(int argc, char* argv[], reporter& out) {
  parsedArgs args;
  checkOptions options;
  if (const auto status = readOptions(argc, argv, args, options, out)) {
    return *status;
  }
  const std::string dir = withSeparator(hostPathStyle(), args.operands[0]);
  if (!checkDirectory(dir, out)) {
    hintPathTrouble(args.operands[0], out);
    return kUsageStatus;
  }
  if (!audioUsable(out)) return kUsageStatus;
  catchStopRequests();
  return checkCard(dir, out,
                   options.quick ? checkDepth::quick : checkDepth::full);
}

}  // namespace

int main(int argc, char* argv[]) {
  utf8Arguments args(argc, argv);
  return reportedMain(
      optionGiven(args.count(), args.words(),
                  entriesOf<checkOptions>(kCheckOptions), "json"),
      [&](reporter& out) {
        return runEndEvent{runCheck(args.count(), args.words(), out)};
      });
}
