// brimvale-check: reads a card back and reports what the player would find
// wrong with it.
#include <algorithm>
#include <optional>

#include "app/cli.h"
#include "audio/audio.h"
#include "card/card_check.h"

namespace {

// Reads one card directory from the command line, checks it and turns the result into an exit
// status. readOptions either ends the run with a status or leaves exactly one operand in args,
// which runCheck relies on when it takes operands[0]. The directory and the audio libraries are
// tested before checkCard starts, and each step tells its trouble to the reporter that
// reportedMain passes in.
inline constexpr char kCheckOperands[] = "[Card Directory]";
// Values from 256 up lie above every single-byte character, so neither can equal a short option's
// letter.
inline constexpr int kOptQuick = 256;
inline constexpr int kOptJson = 257;
inline constexpr optionEntry kOptions[] = {
    kHelpOption,
    kVersionOption,
    {kOptQuick, "quick", nullptr,
     "leave the track files' bytes unread (their hashes unchecked)"},
    {kOptJson, "json", nullptr,
     "report as JSON Lines: one object per problem, then a summary"}};
inline constexpr int kUsageStatus = 2;

// The exit status when the command line ends the run, nullopt to go on.
std::optional<int> readOptions(int argc, char* argv[], parsedArgs& args,
                               reporter& out) {
  const char* program = programName(argc, argv, "brimvale-check");
  args = parseArgs(argc, argv, kOptions);
  if (!args.bad &&
      answerHelpOrVersion(args, program, "brimvale-check", kCheckOperands,
                          nullptr, kOptions, out)) {
    return 0;
  }
  // Tested after help and version, so those two need no operand.
  if (args.bad || args.operands.size() != 1) {
    out.tell(usageEvent{{}, program, kCheckOperands});
    return kUsageStatus;
  }
  return std::nullopt;
}

int runCheck(int argc, char* argv[], reporter& out) {
  parsedArgs args;
  if (const auto status = readOptions(argc, argv, args, out)) return *status;
  const std::string dir = withTrailingSlash(args.operands[0]);
  if (!checkDirectory(dir, out)) {
    hintPathTrouble(args.operands[0], out);
    return kUsageStatus;
  }
  if (!audioUsable(out)) return kUsageStatus;
  const bool quick =
      std::any_of(args.options.begin(), args.options.end(),
                  [](const auto& option) { return option.first == kOptQuick; });
  return checkCard(dir, out, quick ? checkDepth::quick : checkDepth::full);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Looked up in argv ahead of the parsing in runCheck, because the reporter must exist before a
  // bad option can be told.
  return reportedMain(
      optionGiven(argc, argv, kOptions, "json"),
      [&](reporter& out) { return runEndEvent{runCheck(argc, argv, out)}; });
}
