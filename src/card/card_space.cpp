#include "card/card_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_io.h"

namespace {

inline constexpr std::size_t kBootSectorBytes = 512;
inline constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

bool isPowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// The mount source of the file system whose device is dev, as
// /proc/self/mountinfo names it ("major:minor" in its third field, the
// source after the " - " separator and the type); empty when none.
std::string mountSource(dev_t dev) {
  std::ifstream info("/proc/self/mountinfo");
  const std::string want =
      std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string device;
    fields >> id >> parent >> device;
    const std::size_t dash = line.find(" - ");
    if (device != want || dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    std::string source;
    tail >> type >> source;
    return source;
  }
  return {};
}

// The cluster size of the FAT volume in the file or device path; nullopt
// when it cannot be read or holds no FAT volume.
std::optional<int64_t> clusterOfVolume(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  const uniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  std::array<uint8_t, kBootSectorBytes> sector{};
  if (!fd || pread(fd.get(), sector.data(), sector.size(), 0) !=
                 static_cast<ssize_t>(sector.size())) {
    return std::nullopt;
  }
  return fatClusterBytes(sector);
}

// What a file system served in user space spends a file in: the cluster
// its volume names, else the block size it gives its files (zero when it
// gives none).
int64_t userSpaceUnit(int dirFd) {
  struct stat st {};
  if (fstat(dirFd, &st) != 0) return 0;
  if (const auto cluster = clusterOfVolume(mountSource(st.st_dev))) {
    return *cluster;
  }
  return isPowerOfTwo(st.st_blksize) ? static_cast<int64_t>(st.st_blksize) : 0;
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

std::optional<cardSpace> measureCardSpace(int dirFd) {
  struct statvfs vfs {};
  struct statfs fs {};
  if (fstatvfs(dirFd, &vfs) != 0 || fstatfs(dirFd, &fs) != 0) {
    return std::nullopt;
  }
  const auto block =
      static_cast<int64_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  cardSpace space;
  space.freeBytes = static_cast<int64_t>(vfs.f_bavail) * block;
  space.unit = std::max<int64_t>(block, 1);
  if (fs.f_type == kFuseMagic) {
    space.unit = std::max(space.unit, userSpaceUnit(dirFd));
  }
  return space;
}
