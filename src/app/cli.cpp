#include "app/cli.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

#include "app/json_report.h"
#include "app/text_report.h"
#include "input/path_rules.h"
#include "platform/file_io.h"
#include "platform/program.h"

namespace {

// The code getopt_long gives entry k: its letter, or one past every letter.
int codeOf(std::span<const optionEntry> entries, std::size_t k) {
  constexpr int kPastLetters = 256;
  return entries[k].letter != 0 ? entries[k].letter
                                : kPastLetters + static_cast<int>(k);
}

// The entry whose code getopt_long gave, or nullopt.
std::optional<std::size_t> entryOf(std::span<const optionEntry> entries,
                                   int code) {
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (codeOf(entries, k) == code) return k;
  }
  return std::nullopt;
}

// "--NAME is ambiguous: --A, --B" when the long word (without any "=VALUE")
// begins more than one option's long name; empty otherwise.
std::string ambiguity(std::string_view word,
                      std::span<const optionEntry> entries) {
  if (!word.starts_with("--")) return {};
  const std::string_view prefix = word.substr(2);
  if (prefix.empty()) return {};
  std::string names;
  int matches = 0;
  for (const optionEntry& e : entries) {
    const std::string name = e.name();
    if (!std::string_view(name).starts_with(prefix)) continue;
    names += std::string(matches++ == 0 ? "" : ", ") + "--" + name;
  }
  if (matches < 2) return {};
  return shownArgument(word) + " is ambiguous: " + names;
}

// What is wrong with the option that getopt_long refused with result (':'
// for a missing argument): optopt is the option it took it for, 0 for an
// unknown long option; word is the last word it read.
std::string optionProblem(std::string_view word, int result, int optopt,
                          std::span<const optionEntry> entries) {
  if (optopt == 0) {
    const std::string_view name = word.substr(0, word.find('='));
    const std::string ambiguous = ambiguity(name, entries);
    return ambiguous.empty() ? "unknown option " + shownArgument(name)
                             : ambiguous;
  }
  const auto known = entryOf(entries, optopt);
  const std::string letter = std::string("-") + static_cast<char>(optopt);
  if (!known) return "unknown option " + shownArgument(letter);
  // A known option is refused for its value: a long one given one it does
  // not take, or either kind without the one it wants.
  const optionEntry& e = entries[*known];
  if (result != ':') return "--" + e.name() + " takes no value";
  const std::string name = word.starts_with("--") ? "--" + e.name() : letter;
  return name + " wants " + e.argName;
}

// The first folder on path's way that is missing, or a file in a folder's
// place; missing itself when every folder on its way is there.
pathHint troubleOnTheWay(const std::string& path) {
  const pathStyle style = hostPathStyle();
  std::string_view whole = path;
  while (whole.size() > 1 && isPathSeparator(style, whole.back())) {
    whole.remove_suffix(1);
  }
  // The root ("/", "E:\"), then each folder on the way, the last part not.
  const std::size_t root = pathRoot(style, whole).size();
  for (std::size_t end = root; end < whole.size(); ++end) {
    const bool folderEnds = end == root
                                ? root > 0
                                : isPathSeparator(style, whole[end]) &&
                                      !isPathSeparator(style, whole[end - 1]);
    if (!folderEnds) continue;
    const std::string way(whole.substr(0, end));
    const auto status = statusOf(way);
    if (!status && whyNoStatus(way) == noStatus::denied) {
      return {pathTrouble::denied, path};
    }
    if (!status) return {pathTrouble::folderMissing, path, way};
    if (status->kind != fileKind::folder) {
      return {pathTrouble::fileOnTheWay, path, way};
    }
  }
  return {pathTrouble::missing, path};
}

// What is wrong with path, which the run did not take, as a hint; nullopt
// when nothing more can be told.
std::optional<pathHint> troubleWith(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (const auto status = statusOf(path)) {
    switch (status->kind) {
      case fileKind::regular:
        return pathHint{pathTrouble::isFile, path};
      case fileKind::folder:
        return pathHint{pathTrouble::isFolder, path};
      default:
        return pathHint{pathTrouble::isOther, path};
    }
  }
  const noStatus why = whyNoStatus(path);
  if (why == noStatus::denied) return pathHint{pathTrouble::denied, path};
  if (why == noStatus::other) return std::nullopt;
  const auto link = linkStatusOf(path);
  if (link && link->kind == fileKind::link) {
    return pathHint{pathTrouble::brokenLink, path};
  }
  return troubleOnTheWay(path);
}

}  // namespace

parsedArgs parseArgs(int argc, char* const argv[],
                     std::span<const optionEntry> entries) {
  std::string shortOpts = ":";  // ':' reports a missing argument apart
  std::vector<std::string> names;
  names.reserve(entries.size());
  std::vector<option> longOpts;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const optionEntry& e = entries[k];
    const int hasArg = e.argName != nullptr ? required_argument : no_argument;
    if (e.letter != 0) {
      shortOpts += e.letter;
      if (hasArg == required_argument) shortOpts += ':';
    }
    names.push_back(e.name());
    longOpts.push_back(
        {names.back().c_str(), hasArg, nullptr, codeOf(entries, k)});
  }
  longOpts.push_back({});
  parsedArgs out;
  opterr = 0;  // the caller prints the usage lines, nothing else is said
  optind = 0;  // start afresh, whatever an earlier parse left
  for (;;) {
    const int c =
        getopt_long(argc, argv, shortOpts.c_str(), longOpts.data(), nullptr);
    if (c == -1) break;
    if (c == '?' || c == ':') {
      if (!out.bad) {
        const int at = std::clamp(optind - 1, 0, argc - 1);
        out.problem = optionProblem(argv[at], c, optopt, entries);
      }
      out.bad = true;
      continue;
    }
    if (const auto k = entryOf(entries, c)) {
      out.options.emplace_back(*k, optarg != nullptr ? optarg : "");
    }
  }
  for (int i = optind; i < argc; ++i) out.operands.emplace_back(argv[i]);
  return out;
}

const char* programName(int argc, const char* const argv[],
                        const char* fallback) {
  return argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
}

bool answerHelpOrVersion(const parsedArgs& args, const char* program,
                         const char* name, const char* operands,
                         const char* inputs,
                         std::span<const optionEntry> entries, reporter& out) {
  for (const auto& [row, value] : args.options) {
    if (entries[row].letter == kHelpLetter) {
      helpEvent help{program, operands, inputs != nullptr ? inputs : "", {}};
      for (const optionEntry& e : entries) {
        help.options.push_back({e.letter, e.name(),
                                e.argName != nullptr ? e.argName : "", e.help});
      }
      out.tell(help);
      return true;
    }
    if (entries[row].letter == kVersionLetter) {
      out.tell(versionEvent{name});
      return true;
    }
  }
  return false;
}

bool optionGiven(int argc, char* const argv[],
                 std::span<const optionEntry> entries,
                 std::string_view longName) {
  const auto named =
      std::find_if(entries.begin(), entries.end(),
                   [&](const optionEntry& e) { return e.name() == longName; });
  if (named == entries.end()) return false;
  const auto row = static_cast<std::size_t>(named - entries.begin());
  // On a copy: the parser reorders the words it is given.
  std::vector<char*> words(argv, argv + argc);
  words.push_back(nullptr);
  const parsedArgs args = parseArgs(argc, words.data(), entries);
  return std::any_of(args.options.begin(), args.options.end(),
                     [row](const auto& given) { return given.first == row; });
}

int reportedMain(bool json, const std::function<runEndEvent(reporter&)>& run) {
  prepareStandardStreams();
  runEndEvent end;
  {
    textReporter text;
    jsonReporter jsonLines;
    reporter& out = json ? static_cast<reporter&>(jsonLines) : text;
    end = run(out);
    out.tell(end);
  }
  const bool failed = std::ferror(stdout) != 0;
  return std::fclose(stdout) != 0 || failed ? 1 : end.status;
}

bool checkDirectory(const std::string& dir, reporter& out) {
  if (isFolder(dir)) return true;
  out.tell(
      refusedEvent{.why = refusal::notDirectory, .path = shownArgument(dir)});
  return false;
}

void hintPathTrouble(const std::string& path, reporter& out) {
  if (const auto hint = troubleWith(path)) out.tell(*hint);
}
