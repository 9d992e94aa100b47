// Replays the fuzz corpora, so that every compiler runs the found cases.
#include <gtest/gtest.h>

#include <filesystem>

#include "index_harness.h"
#include "manifest_harness.h"
#include "playlist_harness.h"
#include "test_util.h"

namespace {

struct corpus {
  const char* folder;  // under the corpus root
  // Gets a case's bytes and their count; 0 is the result the test accepts.
  int (*run)(const uint8_t*, std::size_t);
};

TEST(FuzzCorpus, EveryCaseRunsClean) {
  for (const corpus c :
       {corpus{"playlist", runPlaylistBytes},
        corpus{"manifest", runManifestBytes}, corpus{"index", runIndexBytes}}) {
    const std::filesystem::path folder =
        std::filesystem::path(FUZZ_CORPUS_DIR) / c.folder;
    int cases = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string bytes = testutil::readFile(e.path());
      EXPECT_EQ(
          c.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
          0)
          << e.path();
      ++cases;
    }
    // An empty folder would otherwise pass, since the loop above would have checked nothing. A
    // missing folder does not get this far: the directory_iterator throws, which also fails the
    // test.
    EXPECT_GT(cases, 0) << "no corpus in " << folder;
  }
}

}  // namespace
