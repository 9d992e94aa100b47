#include "platform/os_branch.h"

#if !BRIMVALE_OS_WINDOWS
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/folder_ops.h"
#include "platform/native_status.h"

#if BRIMVALE_OS_LINUX
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <fstream>
#include <sstream>
#elif BRIMVALE_OS_MACOS || BRIMVALE_OS_FREEBSD
#include <sys/mount.h>
#include <sys/param.h>
#endif
#if BRIMVALE_OS_MACOS
#include <stdio.h>  // renameatx_np
#endif

namespace {

struct dirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

std::optional<std::vector<std::string>> namesIn(DIR* list) {
  const std::unique_ptr<DIR, dirCloser> owned(list);
  if (!owned) return std::nullopt;
  std::vector<std::string> names;
  // A listing cut short by an error is none.
  for (errno = 0; const dirent* e = readdir(owned.get()); errno = 0) {
    names.emplace_back(e->d_name);
  }
  if (errno != 0) return std::nullopt;
  return names;
}

}  // namespace

folderLock openLockedFolder(const std::string& path,
                            const std::string& /*lockName*/, uniqueFd& folder,
                            lockFile& /*lock*/) {
  folder = uniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return folderLock::failed;
  if (flock(folder.get(), LOCK_EX | LOCK_NB) == 0) return folderLock::locked;
  return errno == EWOULDBLOCK ? folderLock::inUse : folderLock::locked;
}

uniqueFd openFolder(const std::string& path) {
  return uniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool makeFolders(const std::string& path) {
  // Works from the top down, since mkdir needs the parent to exist. For "/a/b" the search from 1
  // skips the leading slash and finds 2, which makes "/a"; the next search finds nothing, so the
  // whole path is made and the loop ends.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

// A null time pair sets the access time to now as well.
bool touchNow(fileRef file) { return ::futimens(file.get(), nullptr) == 0; }

createdFile createExclusive(fileRef folder, const std::string& name) {
  uniqueFd fd(openat(folder.get(), name.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  // Must be worked out before fd is moved from, and while errno is still that of openat.
  const bool taken = !fd && errno == EEXIST;
  return createdFile{std::move(fd), taken};
}

uniqueFd openEntryToRead(fileRef folder, const std::string& name) {
  return uniqueFd(openat(folder.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Without O_CREAT a missing name fails instead of being made.
uniqueFd openEntryToAppend(fileRef folder, const std::string& name) {
  return uniqueFd(openat(folder.get(), name.c_str(),
                         O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<fileStatus> entryStatusAt(fileRef folder,
                                        const std::string& name) {
  struct stat st {};
  return statusFrom(
      fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
}

bool removeEntryAt(fileRef folder, const std::string& name) {
  // Fails on a folder, which stays.
  return unlinkat(folder.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool renameReplacing(fileRef folder, const std::string& from,
                     const std::string& to) {
  return renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) == 0;
}

namespace {

// The rename refused in the call itself: 1 done, 0 refused or failed, -1
// when the system or file system has no such call.
int renameRefusing(fileRef folder, const std::string& from,
                   const std::string& to) {
  const int fd = folder.get();
#if BRIMVALE_OS_LINUX
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 1;
  }
  // EINVAL (the flag is not supported) and ENOSYS (no such call) ask for the fallback. Other
  // errors, such as EEXIST for a taken name, are final, so the caller does not try again.
  return errno == EINVAL || errno == ENOSYS ? -1 : 0;
#elif BRIMVALE_OS_MACOS
  if (renameatx_np(fd, from.c_str(), fd, to.c_str(), RENAME_EXCL) == 0) {
    return 1;
  }
  return errno == EINVAL || errno == ENOTSUP ? -1 : 0;
#else
  (void)fd;
  (void)from;
  (void)to;
  return -1;
#endif
}

}  // namespace

bool renameNotReplacing(fileRef folder, const std::string& from,
                        const std::string& to) {
  const int refused = renameRefusing(folder, from, to);
  if (refused >= 0) return refused == 1;
  // Without the call, the run's lock keeps the name free until the rename.
  return !entryStatusAt(folder, to) && renameReplacing(folder, from, to);
}

std::optional<std::vector<std::string>> listFolder(fileRef folder) {
  // A descriptor of its own: readdir moves the one it reads.
  const int fd = openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* list = fdopendir(fd);
  // fdopendir owns fd only when it succeeds; then closedir closes it. After a failure fd is still
  // ours to close.
  if (list == nullptr) ::close(fd);
  return namesIn(list);
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
  return namesIn(opendir(path.c_str()));
}

bool flushFolder(fileRef folder) {
  return fsync(folder.get()) == 0 || errno == EINVAL;
}

bool flushVolume(fileRef folder) {
#if BRIMVALE_OS_LINUX
  return syncfs(folder.get()) == 0;
#else
  (void)folder;
  return false;
#endif
}

namespace {

#if BRIMVALE_OS_LINUX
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
    // The number of optional fields before the separator varies, so it is searched for, not
    // counted to. With dev 8:17, the line "40 25 8:17 / /media rw - vfat /dev/sdb1 rw" matches on
    // its third field, and the text after the dash gives type "vfat" and source "/dev/sdb1".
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
#endif

// Whether the folder's file system is served by a program; nullopt when
// the system does not tell.
std::optional<bool> servedByProgram(fileRef folder) {
#if BRIMVALE_OS_LINUX
  // Takes the type of f_type, which differs between architectures, so that the comparison below is
  // between like types.
  constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
  struct statfs fs {};
  if (fstatfs(folder.get(), &fs) != 0) return std::nullopt;
  return fs.f_type == kFuseMagic;
#elif BRIMVALE_OS_MACOS || BRIMVALE_OS_FREEBSD
  struct statfs fs {};
  if (fstatfs(folder.get(), &fs) != 0) return std::nullopt;
  const std::string_view type = fs.f_fstypename;
  return type.starts_with("fuse") || type.starts_with("osxfuse") ||
         type.starts_with("macfuse");
#else
  (void)folder;
  return false;
#endif
}

// The device or image the folder's file system is mounted from; "" when
// the system does not tell.
std::string mountedFrom(fileRef folder) {
#if BRIMVALE_OS_LINUX
  struct stat st {};
  return fstat(folder.get(), &st) == 0 ? mountSource(st.st_dev) : "";
#elif BRIMVALE_OS_MACOS || BRIMVALE_OS_FREEBSD
  struct statfs fs {};
  return fstatfs(folder.get(), &fs) == 0 ? fs.f_mntfromname : "";
#else
  (void)folder;
  return "";
#endif
}

}  // namespace

std::optional<volumeSpace> volumeSpaceOf(fileRef folder) {
  struct statvfs vfs {};
  if (fstatvfs(folder.get(), &vfs) != 0) return std::nullopt;
  const auto block =
      static_cast<int64_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  volumeSpace space;
  space.freeBytes = static_cast<int64_t>(vfs.f_bavail) * block;
  space.totalBytes = static_cast<int64_t>(vfs.f_blocks) * block;
  space.allocationUnit = block;
  const auto byProgram = servedByProgram(folder);
  if (!byProgram) return std::nullopt;
  space.inUserSpace = *byProgram;
  if (space.inUserSpace) space.source = mountedFrom(folder);
  return space;
}

bool takesWrites(fileRef folder) {
  struct statvfs vfs {};
  if (fstatvfs(folder.get(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
    return false;
  }
  return faccessat(folder.get(), ".", W_OK, AT_EACCESS) == 0 ||
         (errno != EACCES && errno != EROFS && errno != EPERM);
}

bool maybeInUserSpace(fileRef folder) {
  return servedByProgram(folder).value_or(true);
}

#endif
