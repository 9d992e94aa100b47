// brimvale: copies the tracks of one playlist export onto a memory card.
#include "app/cli.h"
#include "app/text_report.h"
#include "input/playlist_select.h"
#include "x000_records.h"

namespace {

int runBrimvale(int argc, char* argv[], reporter& out) {
  commandLine cmd;
  if (const auto status = readCommandLine(argc, argv, cmd, out)) {
    return *status;
  }
  if (cmd.options.convert && !audioLibrariesLoad(out)) return 1;
  const std::vector<const char*> args = cmd.argv();
  fileInfo info;
  info.options = cmd.options;
  const int argCount = static_cast<int>(args.size()) - 1;
  if (const int rtn = initProc(argCount, args.data(), info, out); rtn != 0) {
    return rtn;  // info's destructor closes the playlist if it was opened
  }
  const int rtn = info.options.listPlaylists ? listPlaylistsProc(info, out)
                                             : mainProc(info, out);
  endProc(info);
  return rtn;
}

}  // namespace

int main(int argc, char* argv[]) {
  lineBufferStdout();
  int status = 0;
  {
    textReporter out;
    status = runBrimvale(argc, argv, out);
  }
  return closeStdout(status);
}
