// libFuzzer entry: any crash, sanitizer report or text that does not read
// back as written is a find.
#include <cstdlib>

#include "manifest_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (runManifestBytes(data, size) != 0) std::abort();
  return 0;
}
