// brimvale: copies the tracks of one playlist export onto a memory card.
#include "x000_records.h"

int main(int argc, char* argv[]) {
  fileInfo info;
  if (const int rtn = initProc(argc, argv, info); rtn != 0) {
    return rtn;  // info's destructor closes the playlist if it was opened
  }
  const int rtn = mainProc(info);
  endProc(info);
  return rtn;
}
