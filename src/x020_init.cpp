// Start-up: checks the two arguments and fills the run context.
#include <sys/stat.h>

#include <cstdio>

#include "cli.h"
#include "x000_records.h"

namespace {

inline constexpr optionSpec kOptions[] = {kHelpOption, kVersionOption};

}  // namespace

std::optional<int> readCommandLine(int argc, char* argv[], commandLine& cmd) {
  const char* program = programName(argc, argv, "brimvale");
  const parsedArgs args = parseArgs(argc, argv, kOptions);
  if (args.bad) {
    printUsage(program, kOperands);
    return 1;
  }
  if (answerHelpOrVersion(args, program, "brimvale", kOperands, kOptions)) {
    return 0;
  }
  cmd.words = {program};
  cmd.words.insert(cmd.words.end(), args.operands.begin(), args.operands.end());
  return std::nullopt;
}

int initProc(int argc, const char* const* argv, fileInfo& info) {
  if (argc != 3) {
    printUsage(programName(argc, argv, "brimvale"), kOperands);
    return 1;
  }
  info.inXmlFilename = argv[1];
  info.outputDirname = withTrailingSlash(argv[2]);

  struct stat st {};
  if (stat(info.inXmlFilename.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::printf("%s is not ordinary file.\n", info.inXmlFilename.c_str());
    return 1;
  }
  info.inXmlFp.reset(std::fopen(info.inXmlFilename.c_str(), "r"));
  if (!info.inXmlFp) {
    std::printf("could not open file %s\n", argv[1]);
    return 1;
  }
  // An empty argument would make the card the root folder.
  if (*argv[2] == '\0') {
    std::printf("%s is not directory.\n", info.outputDirname.c_str());
    return 1;
  }
  if (!checkDirectory(info.outputDirname)) return 1;
  // Only the owner-write bit is asked; whether this user may write is not.
  if (stat(info.outputDirname.c_str(), &st) != 0 ||
      (st.st_mode & S_IWUSR) == 0) {
    std::printf("permission denied. %s\n", info.outputDirname.c_str());
    return 1;
  }
  return 0;
}
