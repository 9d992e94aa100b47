// End of a run: closes the playlist and releases the run context.
#include "app/x040_end.h"

int endProc(fileInfo& info) {
  info.inXmlFp.reset();
  info.inXmlFilename.clear();
  info.inXmlFilename.shrink_to_fit();
  info.outputDirname.clear();
  info.outputDirname.shrink_to_fit();
  return 0;
}
