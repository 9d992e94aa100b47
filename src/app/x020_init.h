// Start-up: the command line read into what was asked, and the checks of
// the two arguments that fill the run context.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/run_context.h"
#include "report/report.h"

// A command line read for a run: the program name, the operands, and the
// options.
struct commandLine {
  std::string program;
  std::vector<std::string> operands;
  runOptions options;
};

// Reads the options into cmd. Returns the exit status when the run ends
// here (help, version, a bad option), after telling out; nullopt to go on.
std::optional<int> readCommandLine(int argc, char* argv[], commandLine& cmd,
                                   reporter& out);
// True when argv asks for --json, however the rest of it reads: the
// reporter is chosen before the options are.
bool jsonAsked(int argc, char* argv[]);
// Checks cmd's operands and both paths, fills info, opens the playlist and
// looks at it once; with cmd.options.listPlaylists, one operand and the
// playlist alone. Returns 0 to go on, 1 after telling out why not.
int initProc(const commandLine& cmd, fileInfo& info, reporter& out);
