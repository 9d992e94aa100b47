// Every program a test starts, however it starts it, finds its conversion
// cache in a folder of this test process, removed when it ends: no test
// reads or fills the cache of the user who runs the suite.
#include <cstdlib>

#include "test_util.h"

namespace {

class scratchCache {
 public:
  scratchCache() { setenv("XDG_CACHE_HOME", dir_.str().c_str(), 1); }

 private:
  testutil::tempDir dir_;
};

const scratchCache kScratchCache;

}  // namespace
