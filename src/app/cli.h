// The command line of both programs: options, usage and version texts, and
// the checks of a card folder argument.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "report/report.h"

// One option a program takes. An id below 256 is also its short letter.
struct optionEntry {
  int id;
  const char* longName;
  const char* argName;  // nullptr when the option takes no argument
  const char* help;
};

// The command line split into the options given, in order, and operands.
struct parsedArgs {
  std::vector<std::pair<int, std::string>> options;  // id and argument
  std::vector<std::string> operands;
  bool bad = false;     // an unknown option or a missing argument
  std::string problem;  // the first of them, as a line says it
};

inline constexpr int kOptHelp = 'h';
inline constexpr int kOptVersion = 'V';
inline constexpr optionEntry kHelpOption{kOptHelp, "help", nullptr,
                                         "show this help and exit"};
inline constexpr optionEntry kVersionOption{kOptVersion, "version", nullptr,
                                            "show the version and exit"};

// Parses argv: options may stand before, between and after the operands,
// and "--" ends them. Prints nothing.
parsedArgs parseArgs(int argc, char* const argv[],
                     std::span<const optionEntry> entries);
// The program name to show: argv[0], or fallback when there is none.
const char* programName(int argc, const char* const argv[],
                        const char* fallback);
// Tells out the help or the version of program name when args ask for
// either (the first asked wins); true when it told. inputs, when not
// nullptr, is the help's line on what the operands may be.
bool answerHelpOrVersion(const parsedArgs& args, const char* program,
                         const char* name, const char* operands,
                         const char* inputs,
                         std::span<const optionEntry> entries, reporter& out);
// True when argv gives the option named longName, however the rest of it
// reads (argv itself is left as it is).
bool optionGiven(int argc, char* const argv[],
                 std::span<const optionEntry> entries,
                 std::string_view longName);
// A program's main: runs run with the JSON reporter when json, else the text
// one, and tells the end it returns, once. Standard output is line-buffered
// meanwhile, so that every line printed before a kill is kept. Returns the
// end's status, or 1 when standard output could not be written in full.
int reportedMain(bool json, const std::function<runEndEvent(reporter&)>& run);
// True when dir (ending in "/") is a folder; otherwise tells out it is not
// and returns false.
bool checkDirectory(const std::string& dir, reporter& out);
// Tells out, as a hint, what is wrong with path, which the run did not
// take: missing (or a folder on its way is), or of another kind; nothing
// when no more can be told.
void hintPathTrouble(const std::string& path, reporter& out);
