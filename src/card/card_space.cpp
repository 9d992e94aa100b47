#include "card/card_space.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/file_io.h"
#include "platform/folder_ops.h"

namespace {

inline constexpr std::size_t kBootSectorBytes = 512;

bool isPowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// The cluster size of the FAT volume in the file or device path; nullopt
// when it cannot be read or holds no FAT volume.
std::optional<int64_t> clusterOfVolume(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  const uniqueFd fd = openToRead(path);
  std::array<uint8_t, kBootSectorBytes> sector{};
  if (!fd || readAt(fd, sector.data(), sector.size(), 0) !=
                 static_cast<int64_t>(sector.size())) {
    return std::nullopt;
  }
  return fatClusterBytes(sector);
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

int64_t spaceTaken(int64_t bytes, int64_t unit) {
  if (bytes <= 0) return 0;
  if (unit <= 1) return bytes;
  return (bytes + unit - 1) / unit * unit;
}

std::optional<cardSpace> measureCardSpace(fileRef dir) {
  const auto volume = volumeSpaceOf(dir);
  if (!volume) return std::nullopt;
  cardSpace space;
  space.freeBytes = volume->freeBytes;
  space.unit = std::max<int64_t>(volume->allocationUnit, 1);
  if (volume->inUserSpace) {
    space.unit = std::max(space.unit, userSpaceUnit(dir, volume->source));
  }
  return space;
}
