// Space counted in the card's allocation units: the FAT boot sector's
// cluster, whole units per file, and a FAT card whose file system reports
// smaller blocks than it spends.
#include "card/card_space.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::tempDir;
namespace fs = std::filesystem;

// A boot sector's bytes that name sectorBytes and perCluster, signed or not.
std::array<uint8_t, 512> bootSector(int sectorBytes, int perCluster,
                                    bool signature = true) {
  std::array<uint8_t, 512> s{};
  s[11] = static_cast<uint8_t>(sectorBytes & 0xFF);
  s[12] = static_cast<uint8_t>(sectorBytes >> 8);
  s[13] = static_cast<uint8_t>(perCluster);
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

TEST(CardSpace, BootSectorNamesTheCluster) {
  struct sectorCase {
    const char* name;
    std::array<uint8_t, 512> sector;
    std::optional<int64_t> cluster;
  };
  const sectorCase cases[] = {
      {.name = "64 sectors of 512",
       .sector = bootSector(512, 64),
       .cluster = 32768},
      {.name = "1 sector of 4096",
       .sector = bootSector(4096, 1),
       .cluster = 4096},
      {.name = "no signature",
       .sector = bootSector(512, 64, false),
       .cluster = std::nullopt},
      {.name = "sector size not a power of two",
       .sector = bootSector(600, 8),
       .cluster = std::nullopt},
      {.name = "no sectors per cluster",
       .sector = bootSector(512, 0),
       .cluster = std::nullopt},
      {.name = "sectors per cluster not a power of two",
       .sector = bootSector(512, 3),
       .cluster = std::nullopt},
  };
  for (const sectorCase& c : cases) {
    EXPECT_EQ(fatClusterBytes(c.sector), c.cluster) << c.name;
  }
  const std::vector<uint8_t> cut(100, 0);
  EXPECT_EQ(fatClusterBytes(cut), std::nullopt);
}

TEST(CardSpace, FilesTakeWholeUnits) {
  struct takenCase {
    int64_t bytes;
    int64_t unit;
    int64_t taken;
  };
  const takenCase cases[] = {
      {.bytes = 0, .unit = 32768, .taken = 0},
      {.bytes = 1, .unit = 32768, .taken = 32768},
      {.bytes = 9632, .unit = 32768, .taken = 32768},
      {.bytes = 32768, .unit = 32768, .taken = 32768},
      {.bytes = 32769, .unit = 32768, .taken = 65536},
      {.bytes = 9632, .unit = 1, .taken = 9632},
  };
  for (const takenCase& c : cases) {
    EXPECT_EQ(spaceTaken(c.bytes, c.unit), c.taken) << c.bytes << "/" << c.unit;
  }
}

// A FAT card of 32 KiB clusters is counted in clusters, also where its file
// system reports blocks of 1 KiB.
TEST(CardSpace, FatCardIsCountedInClusters) {
  const tempDir t;
  fs::create_directory(t / "card");
  const testutil::fatMount fat(t / "card", t / "card.img", 64 << 20,
                               "-s 64 -S 512");
  if (!fat.mounted()) GTEST_SKIP() << "no FAT image can be mounted here";
  if (fat.clustersUnknown()) GTEST_SKIP() << "clusters unknown to this build";
  const uniqueFd dir(open((t / "card").c_str(), O_RDONLY | O_DIRECTORY));
  const auto space = measureCardSpace(dir);
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(space->unit, 32768);
  EXPECT_GT(space->freeBytes, int64_t{60} << 20);
  EXPECT_LE(space->freeBytes, int64_t{64} << 20);
}

}  // namespace
