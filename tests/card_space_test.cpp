// Space counted in the card's allocation units: the FAT boot sector's
// cluster, whole units per file, and a FAT card whose file system reports
// smaller blocks than it spends.
#include "card/card_space.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <regex>
#include <span>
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
  ASSERT_TRUE(space->freeBytes.has_value());
  EXPECT_GT(*space->freeBytes, int64_t{60} << 20);
  EXPECT_LE(*space->freeBytes, int64_t{64} << 20);
}

// The free clusters fsck.fat counts in the image at path, in bytes of
// cluster; nullopt when it cannot be run.
std::optional<int64_t> fsckFreeBytes(const fs::path& path, int64_t cluster) {
  const auto r =
      testutil::runProgram("/usr/sbin/fsck.fat", {"-n", "-v", path.string()});
  std::smatch m;
  if (!std::regex_search(r.out, m,
                         std::regex(R"(files, ([0-9]+)/([0-9]+) clusters)"))) {
    return std::nullopt;
  }
  return (std::stoll(m[2]) - std::stoll(m[1])) * cluster;
}

// The free space a FAT's own table counts, for each kind of FAT, empty and
// with files on it, is what fsck.fat counts: the figure a run trusts where a
// file system in user space reports none.
TEST(CardSpace, TheFatCountsItsFreeClusters) {
  if (!fs::exists("/usr/sbin/fsck.fat")) GTEST_SKIP() << "no fsck.fat";
  const struct {
    const char* name;
    std::size_t bytes;
    const char* mkfs;
    int entryBits;
  } cases[] = {
      {"FAT12", 2 << 20, "-F 12", 12},
      {"FAT16", 16 << 20, "-F 16", 16},
      {"FAT32", 40 << 20, "-F 32 -s 1", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tempDir t;
    fs::create_directory(t / "card");
    {
      testutil::fatMount fat(t / "card", t / "card.img", c.bytes, c.mkfs);
      if (!fat.mounted()) GTEST_SKIP() << "no FAT image can be mounted here";
      // Odd sizes, a folder and a file in it: chains of every length.
      testutil::writeFile(t / "card/a.bin", std::string(70001, 'a'));
      fs::create_directory(t / "card/sub");
      testutil::writeFile(t / "card/sub/b.bin", std::string(3, 'b'));
    }
    const std::string bytes = testutil::readFile(t / "card.img");
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    const auto layout = fatLayoutOf(image);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->entryBits, c.entryBits);
    const auto want = fsckFreeBytes(t / "card.img", layout->clusterBytes);
    ASSERT_TRUE(want.has_value());
    const std::span<const uint8_t> table(
        image.data() + layout->tableOffset,
        static_cast<std::size_t>(layout->tableBytes));
    EXPECT_EQ(fatFreeBytes(*layout, table), *want);
  }
  EXPECT_EQ(fatLayoutOf(bootSector(512, 64)), std::nullopt);  // no tables
}

// FAT32 served in user space reports no free space of no size: a figure
// that cannot be true is none, where the image behind it cannot be read.
TEST(CardSpace, AFreeSpaceThatCannotBeTrueIsNone) {
  const tempDir t;
  fs::create_directory(t / "card");
  const testutil::fatMount fat(t / "card", t / "card.img", 40 << 20,
                               "-F 32 -s 1");
  if (!fat.mounted()) GTEST_SKIP() << "no FAT image can be mounted here";
  const uniqueFd dir(open((t / "card").c_str(), O_RDONLY | O_DIRECTORY));
  const auto space = measureCardSpace(dir);
  ASSERT_TRUE(space.has_value());
  if (fat.kind() == testutil::mountKind::fusefat) {
    EXPECT_EQ(space->freeBytes, std::nullopt);
  } else {
    ASSERT_TRUE(space->freeBytes.has_value());
    EXPECT_GT(*space->freeBytes, int64_t{30} << 20);
  }
}

}  // namespace
