#include "card/card_space.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/folder_ops.h"

namespace {

inline constexpr std::size_t kBootSectorBytes = 512;
// FAT12 and FAT16 volumes have fewer data clusters than these.
inline constexpr int64_t kFat12Clusters = 4085;
inline constexpr int64_t kFat16Clusters = 65525;
// The bits of a FAT32 entry that count; the top four are reserved.
inline constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;

bool isPowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

int64_t le16(std::span<const uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}

int64_t le32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<int64_t>(static_cast<uint32_t>(b[at]) |
                              static_cast<uint32_t>(b[at + 1]) << 8 |
                              static_cast<uint32_t>(b[at + 2]) << 16 |
                              static_cast<uint32_t>(b[at + 3]) << 24);
}

// bytes of file from offset, all of them; empty when they cannot be read.
std::vector<uint8_t> readStart(fileRef file, int64_t offset, int64_t bytes) {
  std::vector<uint8_t> data(static_cast<std::size_t>(bytes));
  std::size_t got = 0;
  while (got < data.size()) {
    const int64_t n = readAt(file, data.data() + got, data.size() - got,
                             offset + static_cast<int64_t>(got));
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  return data;
}

// A volume in a file or device, open, and its first sector.
struct volumeStart {
  uniqueFd fd;
  std::vector<uint8_t> boot;
};

// The volume in the file or device path; nullopt when it cannot be read.
std::optional<volumeStart> openVolume(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  volumeStart volume{openToRead(path), {}};
  if (volume.fd) volume.boot = readStart(volume.fd, 0, kBootSectorBytes);
  if (volume.boot.empty()) return std::nullopt;
  return volume;
}

// The cluster size of the FAT volume in the file or device path; nullopt
// when it cannot be read or holds no FAT volume.
std::optional<int64_t> clusterOfVolume(const std::string& path) {
  const auto volume = openVolume(path);
  return volume ? fatClusterBytes(volume->boot) : std::nullopt;
}

// The free bytes the FAT of the volume in the file or device path counts;
// nullopt when it cannot be read or holds no FAT volume.
std::optional<int64_t> freeOfVolume(const std::string& path) {
  const auto volume = openVolume(path);
  const auto layout = volume ? fatLayoutOf(volume->boot) : std::nullopt;
  if (!layout) return std::nullopt;
  const std::vector<uint8_t> table =
      readStart(volume->fd, layout->tableOffset, layout->tableBytes);
  if (table.empty()) return std::nullopt;
  return fatFreeBytes(*layout, table);
}

// What the regular files of the folder dir take in units of unit; nullopt
// when it cannot be listed.
std::optional<int64_t> filesTake(fileRef dir, int64_t unit) {
  const auto names = listFolder(dir);
  if (!names) return std::nullopt;
  int64_t taken = 0;
  for (const std::string& name : *names) {
    const auto st = entryStatusAt(dir, name);
    if (st && st->kind == fileKind::regular) {
      taken += spaceTaken(st->size, unit);
    }
  }
  return taken;
}

// The free space a volume reports when it can be true: none at all only
// when the card's own files fill its size.
std::optional<int64_t> trustedFree(fileRef dir, const volumeSpace& volume,
                                   int64_t unit) {
  if (volume.freeBytes > 0) return volume.freeBytes;
  if (volume.totalBytes <= 0) return std::nullopt;
  const auto taken = filesTake(dir, unit);
  if (!taken || *taken < volume.totalBytes) return std::nullopt;
  return 0;
}

// What a file system served in user space spends a file in: the cluster
// its volume names, else the block size it gives its files (zero when it
// gives none).
int64_t userSpaceUnit(fileRef dir, const std::string& source) {
  if (const auto cluster = clusterOfVolume(source)) return *cluster;
  const auto st = statusOf(dir);
  return st && isPowerOfTwo(st->blockSize) ? st->blockSize : 0;
}

}  // namespace

std::optional<int64_t> fatClusterBytes(std::span<const uint8_t> bootSector) {
  if (bootSector.size() < kBootSectorBytes || bootSector[510] != 0x55 ||
      bootSector[511] != 0xAA) {
    return std::nullopt;
  }
  const int64_t sectorBytes = bootSector[11] | bootSector[12] << 8;
  const int64_t perCluster = bootSector[13];
  if (!isPowerOfTwo(sectorBytes) || sectorBytes < 512 || sectorBytes > 4096 ||
      !isPowerOfTwo(perCluster)) {
    return std::nullopt;
  }
  return sectorBytes * perCluster;
}

std::optional<fatLayout> fatLayoutOf(std::span<const uint8_t> bootSector) {
  const auto cluster = fatClusterBytes(bootSector);
  if (!cluster) return std::nullopt;
  const std::span<const uint8_t> b = bootSector;
  const int64_t sectorBytes = le16(b, 11);
  const int64_t reserved = le16(b, 14);
  const int64_t tables = b[16];
  const int64_t rootSectors =
      (le16(b, 17) * 32 + sectorBytes - 1) / sectorBytes;
  const int64_t tableSectors = le16(b, 22) != 0 ? le16(b, 22) : le32(b, 36);
  const int64_t sectors = le16(b, 19) != 0 ? le16(b, 19) : le32(b, 32);
  const int64_t before = reserved + tables * tableSectors + rootSectors;
  if (reserved == 0 || tables == 0 || tableSectors == 0 || sectors <= before) {
    return std::nullopt;
  }
  fatLayout layout;
  layout.clusterBytes = *cluster;
  layout.clusters = (sectors - before) / b[13];
  layout.entryBits = layout.clusters < kFat12Clusters   ? 12
                     : layout.clusters < kFat16Clusters ? 16
                                                        : 32;
  layout.tableOffset = reserved * sectorBytes;
  layout.tableBytes = tableSectors * sectorBytes;
  // Every cluster's entry, and the two before them, within the table.
  if ((layout.clusters + 2) * layout.entryBits > layout.tableBytes * 8) {
    return std::nullopt;
  }
  return layout;
}

int64_t fatFreeBytes(const fatLayout& layout, std::span<const uint8_t> table) {
  int64_t free = 0;
  for (int64_t c = 2; c < layout.clusters + 2; ++c) {
    const auto at = static_cast<std::size_t>(c);
    int64_t entry = 0;
    if (layout.entryBits == 32) {
      entry = le32(table, at * 4) & kFat32EntryMask;
    } else if (layout.entryBits == 16) {
      entry = le16(table, at * 2);
    } else {
      const int64_t pair = le16(table, at + at / 2);
      entry = (c & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    free += entry == 0 ? 1 : 0;
  }
  return free * layout.clusterBytes;
}

int64_t spaceTaken(int64_t bytes, int64_t unit) {
  if (bytes <= 0) return 0;
  if (unit <= 1) return bytes;
  return (bytes + unit - 1) / unit * unit;
}

std::optional<cardSpace> measureCardSpace(fileRef dir) {
  const auto volume = volumeSpaceOf(dir);
  if (!volume) return std::nullopt;
  cardSpace space;
  space.unit = std::max<int64_t>(volume->allocationUnit, 1);
  if (volume->inUserSpace) {
    space.unit = std::max(space.unit, userSpaceUnit(dir, volume->source));
    // A program's figures may be anything: the FAT's own count is true.
    if (const auto free = freeOfVolume(volume->source)) {
      space.freeBytes = free;
      return space;
    }
  }
  space.freeBytes = trustedFree(dir, *volume, space.unit);
  return space;
}
