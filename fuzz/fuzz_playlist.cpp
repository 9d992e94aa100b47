// libFuzzer entry: any crash, sanitizer report or broken record is a find.
#include <cstdlib>

#include "playlist_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (runPlaylistBytes(data, size) != 0) std::abort();
  return 0;
}
