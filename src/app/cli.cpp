#include "app/cli.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "audio/audio.h"
#include "version.h"

namespace {

// What is wrong with the option that getopt_long refused with result (':'
// for a missing argument): optopt is the option it took it for, 0 for an
// unknown long option; word is the last word it read.
std::string optionProblem(std::string_view word, int result, int optopt,
                          std::span<const optionEntry> entries) {
  if (optopt == 0) {
    return "unknown option " + shownArgument(word.substr(0, word.find('=')));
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

void printUsage(const char* program, const char* operands) {
  std::printf("Usage : %s %s\n", program, operands);
  std::printf("version %s\n", kVersion);
}

void printHelp(const char* program, const char* operands,
               std::span<const optionEntry> entries) {
  std::printf("Usage : %s %s\n", program, operands);
  for (const optionEntry& s : entries) {
    std::string flags =
        s.id < 256 ? std::string("-") + static_cast<char>(s.id) + ", --"
                   : std::string("    --");
    flags += s.longName;
    if (s.argName != nullptr) flags += std::string(" ") + s.argName;
    std::printf("  %-26s %s\n", flags.c_str(), s.help);
  }
}

bool answerHelpOrVersion(const parsedArgs& args, const char* program,
                         const char* name, const char* operands,
                         std::span<const optionEntry> entries) {
  for (const auto& [id, value] : args.options) {
    if (id == kOptHelp) {
      printHelp(program, operands, entries);
      return true;
    }
    if (id == kOptVersion) {
      std::printf("%s %s\n", name, kVersion);
      return true;
    }
  }
  return false;
}

void lineBufferStdout() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

int closeStdout(int status) {
  const bool failed = std::ferror(stdout) != 0;
  return std::fclose(stdout) != 0 || failed ? 1 : status;
}

std::string shownArgument(std::string_view arg) {
  std::string out(arg);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

std::string withTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

bool checkDirectory(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::printf("%s is not directory.\n", shownArgument(dir).c_str());
  return false;
}

bool audioLibrariesLoad() {
  const std::string error = audioLibrariesError();
  if (error.empty()) return true;
  std::printf("can't load the audio libraries: %s\n", error.c_str());
  return false;
}
