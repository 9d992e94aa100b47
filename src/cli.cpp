/*
 * Command line helpers in which one table of optionEntry drives both the parsing and the help
 * text, so the two agree. parseArgs gathers options and operands without acting on them, and
 * answerHelpOrVersion then looks through the result. The stdout helpers frame a run:
 * lineBufferStdout belongs before the first output, closeStdout after the last.
 */
#include "cli.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>

#include "audio.h"
#include "version.h"

parsedArgs parseArgs(int argc, char* const argv[],
                     std::span<const optionEntry> entries) {
  std::string shortOpts = ":";  // ':' reports a missing argument apart
  std::vector<option> longOpts;
  for (const optionEntry& s : entries) {
    const int hasArg = s.argName != nullptr ? required_argument : no_argument;
    // An id below 256 is also the option's letter: 'o' with an argument adds "o:". An id such as
    // 300 has a long form alone.
    if (s.id < 256) {
      shortOpts += static_cast<char>(s.id);
      if (hasArg == required_argument) shortOpts += ':';
    }
    longOpts.push_back({s.longName, hasArg, nullptr, s.id});
  }
  // getopt_long needs a zero-filled entry to find the end of the list.
  longOpts.push_back({});
  parsedArgs out;
  opterr = 0;  // the caller prints the usage lines, nothing else is said
  optind = 0;  // start afresh, whatever an earlier parse left
  for (;;) {
    const int c =
        getopt_long(argc, argv, shortOpts.c_str(), longOpts.data(), nullptr);
    if (c == -1) break;
    if (c == '?' || c == ':') {
      out.bad = true;
      continue;
    }
    out.options.emplace_back(c, optarg != nullptr ? optarg : "");
  }
  // Unless POSIXLY_CORRECT is set, getopt_long moves operands behind the options as it scans, so
  // they may stand anywhere on the command line.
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

// The option given first wins: "--version --help" prints the version.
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

// The error flag is read first because the stream is gone after fclose. fclose writes out what is
// still buffered, so a full disk may show up just there; either failure turns status into 1.
int closeStdout(int status) {
  const bool failed = std::ferror(stdout) != 0;
  return std::fclose(stdout) != 0 || failed ? 1 : status;
}

std::string withTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

bool checkDirectory(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::printf("%s is not directory.\n", dir.c_str());
  return false;
}

bool audioLibrariesLoad() {
  const std::string error = audioLibrariesError();
  if (error.empty()) return true;
  std::printf("can't load the audio libraries: %s\n", error.c_str());
  return false;
}
