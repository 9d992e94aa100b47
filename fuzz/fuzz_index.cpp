// libFuzzer entry: any crash, sanitizer report or record that does not
// write back as read is a find.
#include <cstdlib>

#include "index_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (runIndexBytes(data, size) != 0) std::abort();
  return 0;
}
