#include "app/cli.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>

#include "app/json_report.h"
#include "app/text_report.h"
#include "platform/file_io.h"

namespace {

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
    if (!std::string_view(e.longName).starts_with(prefix)) continue;
    names += std::string(matches++ == 0 ? "" : ", ") + "--" + e.longName;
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
  const optionEntry* known = nullptr;
  for (const optionEntry& e : entries) {
    if (e.id == optopt) known = &e;
  }
  const std::string letter = std::string("-") + static_cast<char>(optopt);
  if (known == nullptr) return "unknown option " + shownArgument(letter);
  // A known option is refused for its value: a long one given one it does
  // not take, or either kind without the one it wants.
  if (result != ':') {
    return std::string("--") + known->longName + " takes no value";
  }
  const std::string name =
      word.starts_with("--") ? std::string("--") + known->longName : letter;
  return name + " wants " + known->argName;
}

// The first folder on path's way that is missing, or a file in a folder's
// place; missing itself when every folder on its way is there.
pathHint troubleOnTheWay(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::filesystem::path whole(trimmed);
  std::filesystem::path way;
  for (auto part = whole.begin();
       part != whole.end() && std::next(part) != whole.end(); ++part) {
    way /= *part;
    const auto status = statusOf(way.string());
    if (!status && whyNoStatus(way.string()) == noStatus::denied) {
      return {pathTrouble::denied, path};
    }
    if (!status) return {pathTrouble::folderMissing, path, way.string()};
    if (status->kind != fileKind::folder) {
      return {pathTrouble::fileOnTheWay, path, way.string()};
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
  std::vector<option> longOpts;
  for (const optionEntry& s : entries) {
    const int hasArg = s.argName != nullptr ? required_argument : no_argument;
    if (s.id < 256) {
      shortOpts += static_cast<char>(s.id);
      if (hasArg == required_argument) shortOpts += ':';
    }
    longOpts.push_back({s.longName, hasArg, nullptr, s.id});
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
    out.options.emplace_back(c, optarg != nullptr ? optarg : "");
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
  for (const auto& [id, value] : args.options) {
    if (id == kOptHelp) {
      helpEvent help{program, operands, inputs != nullptr ? inputs : "", {}};
      for (const optionEntry& s : entries) {
        help.options.push_back({s.id < 256 ? static_cast<char>(s.id) : '\0',
                                s.longName,
                                s.argName != nullptr ? s.argName : "", s.help});
      }
      out.tell(help);
      return true;
    }
    if (id == kOptVersion) {
      out.tell(versionEvent{name});
      return true;
    }
  }
  return false;
}

bool optionGiven(int argc, char* const argv[],
                 std::span<const optionEntry> entries,
                 std::string_view longName) {
  const auto named = std::find_if(
      entries.begin(), entries.end(),
      [&](const optionEntry& e) { return e.longName == longName; });
  if (named == entries.end()) return false;
  // On a copy: the parser reorders the words it is given.
  std::vector<char*> words(argv, argv + argc);
  words.push_back(nullptr);
  const parsedArgs args = parseArgs(argc, words.data(), entries);
  return std::any_of(
      args.options.begin(), args.options.end(),
      [&](const auto& given) { return given.first == named->id; });
}

int reportedMain(bool json, const std::function<runEndEvent(reporter&)>& run) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
