// The card's file names: what each is formed as and which names each parser
// takes.
#include "card/card_names.h"

#include <gtest/gtest.h>

#include <string>

#include "unit_util.h"

namespace {

using testutil::tempDir;

// Card file names are checked in both directions, from number to name and from name back to
// number, and then on a real folder. The first two tests work on strings alone. The last one opens
// a temporary folder as a card, which takes its lock, creates a track file there and lists what
// the folder holds meanwhile.
TEST(CardNames, FormedAsThePlayerAndTheCheckerExpect) {
  EXPECT_EQ(trackFileName(0), "SDS_0000.3g2");
  EXPECT_EQ(trackFileName(1023), "SDS_1023.3g2");
  EXPECT_EQ(indexFileName(0), "SD_F_000.MGR");
  EXPECT_EQ(indexFileName(10), "SD_F_010.MGR");
  EXPECT_EQ(stagedFileName(kMaxSlotNumber), "~BVS9999.TMP");
}

TEST(CardNames, ParsersTakeOnlyTheirOwnNames) {
  // An empty optional means the parser must refuse the name. Letter case and digit count both
  // matter: SDS_0012.3G2 and SDS_012.3g2 are refused.
  const struct {
    std::string name;
    std::optional<int32_t> track;
    std::optional<int32_t> index;
    std::optional<int32_t> staged;
    bool temporary;
    bool runFile;  // a name a run leaves, killed or not
  } cases[] = {
      {"SDS_0012.3g2", 12, {}, {}, false, true},
      {"SDS_9999.3g2", 9999, {}, {}, false, true},
      {"sds_0012.3g2", {}, {}, {}, false, false},
      {"SDS_0012.3G2", {}, {}, {}, false, false},
      {"SDS_012.3g2", {}, {}, {}, false, false},
      {"SDS_00120.3g2", {}, {}, {}, false, false},
      {"SDS_00a2.3g2", {}, {}, {}, false, false},
      {"SD_F_001.MGR", {}, 1, {}, false, true},
      {"SD_F_0001.MGR", {}, {}, {}, false, false},
      {"~BVS0007.TMP", {}, {}, 7, true, true},
      {"~BV00042.TMP", {}, {}, {}, true, true},
      {"~BV0042.TMP", {}, {}, {}, false, false},
      {"BRIMVALE.MAN", {}, {}, {}, false, false},
      {"~BVH0003.TMP", {}, {}, {}, false, true},
      {"~BVH003.TMP", {}, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trackFileNumber(c.name), c.track);
    EXPECT_EQ(indexFileNumber(c.name), c.index);
    EXPECT_EQ(stagedFileNumber(c.name), c.staged);
    // Temporary is wider than staged, as ~BV00042.TMP has no staged number, yet narrower than a
    // run's files, as ~BVH0003.TMP is not temporary.
    EXPECT_EQ(isTemporaryName(c.name), c.temporary);
    EXPECT_EQ(isRunFileName(c.name), c.runFile);
    // The optionals are tested for presence, not value, so a number 0 would count too.
    EXPECT_EQ(isCardFileName(c.name), c.track || c.index);
  }
}

TEST(CardNames, AFileBeingWrittenHasATemporaryName) {
  const tempDir t;
  cardDir dir;
  ASSERT_EQ(openCardDir(t.path().string() + "/", dir), lockOutcome::locked);
  const auto file = createCardFile(dir, trackFileName(3));
  ASSERT_TRUE(file);
  // The listing is taken while file is still in scope, so it shows the name used during writing.
  const auto names = listCard(dir);
  ASSERT_TRUE(names);
  int temporary = 0;
  for (const std::string& name : *names) {
    if (name != "." && name != "..") {
      EXPECT_TRUE(isTemporaryName(name)) << name;
      ++temporary;
    }
  }
  // Without this count an empty listing would pass, since the loop would check nothing.
  EXPECT_EQ(temporary, 1);
}

}  // namespace
