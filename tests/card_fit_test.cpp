// Filling a card while the tracks fit: whole allocation units, the reserve
// kept, replaced files given back, and the sizes a summary shows.
#include "write/card_fit.h"

#include "app/text_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Tables of cases check how many tracks fit on a card and how byte counts are shown. Each fit case
// becomes a room built by openRoom, gets its list of replaced sizes, and goes with the track sizes
// to fittingCount, whose answer is compared with the expected count. The case name is printed on
// failure.
struct fitCase {
  const char* name;
  int64_t freeBytes;
  int64_t reserve;
  int64_t unit;
  std::vector<int64_t> sizes;
  std::vector<int64_t> replaced{};
  int32_t fitting;
};

TEST(CardFit, TracksFitInOrderUntilTheFirstThatDoesNot) {
  // In the first case 1 byte takes 1024 and 1025 bytes take 2048, which leaves 1024 of 4096, too
  // little for the third track's 2048.
  const fitCase cases[] = {
      {.name = "every file rounded up to whole units",
       .freeBytes = 4096,
       .reserve = 0,
       .unit = 1024,
       .sizes = {1, 1025, 1025},
       .fitting = 2},
      {.name = "an empty file takes nothing",
       .freeBytes = 1024,
       .reserve = 0,
       .unit = 1024,
       .sizes = {0, 1024, 0},
       .fitting = 3},
      {.name = "the reserve is never filled",
       .freeBytes = 4096,
       .reserve = 2048,
       .unit = 1024,
       .sizes = {1024, 1024, 1},
       .fitting = 2},
      {.name = "a smaller track behind one that did not fit stays out",
       .freeBytes = 3072,
       .reserve = 0,
       .unit = 1024,
       .sizes = {1024, 4096, 1},
       .fitting = 1},
      {.name = "a replaced file's space comes back once it is replaced",
       .freeBytes = 1024,
       .reserve = 0,
       .unit = 1024,
       .sizes = {1024, 2048, 1024},
       .replaced = {2048, 1024},
       .fitting = 3},
      {.name = "no room at all",
       .freeBytes = 1000,
       .reserve = 2000,
       .unit = 512,
       .sizes = {1},
       .fitting = 0},
  };
  for (const fitCase& c : cases) {
    fitRoom room = openRoom(c.freeBytes, c.reserve, c.unit);
    // Entries pair with tracks by position. With 1024 free, track 0 uses it all and returns 2048,
    // track 1 uses that and returns 1024, which track 2 takes.
    room.replaced = c.replaced;
    EXPECT_EQ(fittingCount(c.sizes, room), c.fitting) << c.name;
  }
}

TEST(CardFit, ShownBytes) {
  // Units step by 1000 and the switch follows rounding: 999950 would round to 1000.0 kB, so it
  // shows as 1.0 MB.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {12345, "12.3 kB"},
      {999949, "999.9 kB"},
      {999950, "1.0 MB"},
      {1100000000, "1.1 GB"},
      {3900000000, "3.9 GB"},
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(shownBytes(bytes), shown) << bytes;
  }
}

}  // namespace
