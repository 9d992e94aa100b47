// brimvale: copies the tracks of one playlist export onto a memory card.
#include "app/cli.h"
#include "app/text_report.h"
#include "app/x020_init.h"
#include "app/x030_main.h"
#include "app/x040_end.h"
#include "input/playlist_select.h"

namespace {

int runBrimvale(int argc, char* argv[], reporter& out) {
  commandLine cmd;
  if (const auto status = readCommandLine(argc, argv, cmd, out)) {
    return *status;
  }
  if (cmd.options.convert && !audioLibrariesLoad(out)) return 1;
  fileInfo info;
  if (const int rtn = initProc(cmd, info, out); rtn != 0) {
    return rtn;  // info's destructor closes the playlist if it was opened
  }
  const int rtn =
      cmd.options.listPlaylists
          ? listPlaylistsProc(std::move(info.inXmlFp),
                              shownArgument(info.inXmlFilename), out)
          : mainProc(info, cmd.options, out);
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
