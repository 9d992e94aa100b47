// Start-up: checks the two arguments and fills the run context.
#include <sys/stat.h>

#include <cstdio>

#include "x000_records.h"

namespace {

std::string withTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

}  // namespace

int initProc(int argc, const char* const* argv, fileInfo& info) {
  if (argc != 3) {
    std::printf("Usage : %s [Playlist xml File] [Output Directory]\n",
                argc > 0 && argv[0] != nullptr ? argv[0] : "brimvale");
    std::printf("version %s\n", kVersion);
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
  if (stat(info.outputDirname.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::printf("%s is not directory.\n", info.outputDirname.c_str());
    return 1;
  }
  // Only the owner-write bit is asked; whether this user may write is not.
  if ((st.st_mode & S_IWUSR) == 0) {
    std::printf("permission denied. %s\n", info.outputDirname.c_str());
    return 1;
  }
  return 0;
}
