// The command line of both programs: options, usage and version texts, and
// the checks of a card folder argument.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/report.h"

// How a program is called: its name, the operands its usage line and
// --help's first line show (the listing's too, for brimvale), and its
// operands in order as the hints about a swap name them. The manual pages
// and the README show the same (Docs.Synopsis).
struct synopsis {
  const char* program;
  const char* operands;
  const char* listOperands;  // nullptr: none
  const char* order;
};
inline constexpr synopsis kBrimvaleSynopsis{
    "brimvale", "[Playlist xml File] [Output Directory]",
    "--list-playlists [Playlist xml File]", "brimvale PLAYLIST... CARD_DIR"};
inline constexpr synopsis kCheckSynopsis{"brimvale-check", "[Card Directory]",
                                         nullptr, "brimvale-check CARD_DIR"};

// One option as the parser and the help see it.
struct optionEntry {
  char letter = 0;                 // 0: long only
  const char* longName = nullptr;  // a negated flag's without its "no-"
  bool negated = false;            // --no-LONGNAME, derived from a flag
  const char* argName = nullptr;   // nullptr when it takes no value
  const char* help = nullptr;
  // The long name the command line gives.
  std::string name() const {
    return negated ? std::string("no-") + longName : std::string(longName);
  }
};

// The command line split into the options given, in order, and operands.
struct parsedArgs {
  // The row of each option given (its index in the table), its argument.
  std::vector<std::pair<std::size_t, std::string>> options;
  std::vector<std::string> operands;
  bool bad = false;     // an unknown option or a missing argument
  std::string problem;  // the first of them, as a line says it
};

// What applying one option gave.
struct optionResult {
  enum { ok, told, usage } kind = ok;  // told: a bad value, said
  std::string problem{};  // usage: what is wrong; the usage lines follow
};

// How an option sets what it asks, from its value (empty when it takes
// none), into a program's settings T.
template <class T>
using optionApply = optionResult (*)(const std::string& value, T& to,
                                     reporter& out);

inline constexpr char kHelpLetter = 'h';
inline constexpr char kVersionLetter = 'V';

// One row of a program's option table: the option, and what it sets in the
// program's settings T (nullptr for --help and --version, which the
// program answers before it applies any).
template <class T>
struct optionRow {
  optionEntry entry{};
  optionApply<T> apply = nullptr;
};

template <class M>
struct memberOf;
template <class T, class V>
struct memberOf<V T::*> {
  using owner = T;
};
// The settings type whose member Field is.
template <auto Field>
using ownerOf = typename memberOf<decltype(Field)>::owner;

// The rows of a table come in groups: one row, or a flag and its --no-.
template <class T, std::size_t N>
using optionRows = std::array<optionRow<T>, N>;

// A flag that sets Field to Value.
template <auto Field, auto Value = true>
constexpr optionRows<ownerOf<Field>, 1> flag(char letter, const char* longName,
                                             const char* help) {
  return {{{{.letter = letter, .longName = longName, .help = help},
            [](const std::string&, ownerOf<Field>& to, reporter&) {
              to.*Field = Value;
              return optionResult{};
            }}}};
}
// A flag that sets Field to true, and its --no-LONGNAME that sets it to
// false.
template <auto Field>
constexpr optionRows<ownerOf<Field>, 2> flagAndNo(char letter,
                                                  const char* longName,
                                                  const char* help,
                                                  const char* noHelp) {
  optionRow<ownerOf<Field>> no = flag<Field, false>(0, longName, noHelp)[0];
  no.entry.negated = true;
  return {flag<Field>(letter, longName, help)[0], no};
}
// An option that takes a value named argName, which apply reads.
template <class T>
constexpr optionRows<T, 1> valued(char letter, const char* longName,
                                  const char* argName, const char* help,
                                  optionApply<T> apply) {
  return {{{{.letter = letter,
             .longName = longName,
             .argName = argName,
             .help = help},
            apply}}};
}
// --help and --version, which a program answers before applying any row.
template <class T>
constexpr optionRows<T, 2> helpAndVersion() {
  return {{{{.letter = kHelpLetter,
             .longName = "help",
             .help = "show this help and exit"}},
           {{.letter = kVersionLetter,
             .longName = "version",
             .help = "show the version and exit"}}}};
}
// One table of the groups of rows given, in order.
template <class T, std::size_t... N>
constexpr optionRows<T, (N + ...)> optionTable(
    const optionRows<T, N>&... groups) {
  optionRows<T, (N + ...)> table{};
  std::size_t k = 0;
  const auto add = [&table, &k](const auto& group) {
    for (const optionRow<T>& row : group) table[k++] = row;
  };
  (add(groups), ...);
  return table;
}

// The parser's and the help's view of rows.
template <class T>
std::vector<optionEntry> entriesOf(std::span<const optionRow<T>> rows) {
  std::vector<optionEntry> entries;
  for (const optionRow<T>& row : rows) entries.push_back(row.entry);
  return entries;
}
// Applies the options args gives with rows (from which args was parsed)
// into to, in order; stops at the first that is not ok and returns it.
template <class T>
optionResult applyRows(const parsedArgs& args,
                       std::span<const optionRow<T>> rows, T& to,
                       reporter& out) {
  for (const auto& [row, value] : args.options) {
    if (rows[row].apply == nullptr) continue;
    optionResult applied = rows[row].apply(value, to, out);
    if (applied.kind != optionResult::ok) return applied;
  }
  return {};
}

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
