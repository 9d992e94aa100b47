// Replays the fuzz corpus, so that every compiler runs the found cases.
#include <gtest/gtest.h>

#include <filesystem>

#include "playlist_harness.h"
#include "test_util.h"

namespace {

TEST(FuzzCorpus, EveryCaseRunsClean) {
  int cases = 0;
  for (const auto& e : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
    const std::string bytes = testutil::readFile(e.path());
    EXPECT_EQ(runPlaylistBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                               bytes.size()),
              0)
        << e.path();
    ++cases;
  }
  EXPECT_GT(cases, 0) << "no corpus in " << FUZZ_CORPUS_DIR;
}

}  // namespace
