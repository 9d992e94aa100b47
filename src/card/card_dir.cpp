#include "card/card_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "card/card_names.h"

namespace {

inline constexpr unsigned kTempSerials =
    static_cast<unsigned>(largestNumberIn(kTempFileName.digits)) + 1;

struct dirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool syncDir(int dirFd) { return fsync(dirFd) == 0 || errno == EINVAL; }

}  // namespace

lockOutcome openCardDir(const std::string& path, cardDir& dir) {
  dir.name = path;
  dir.fd = uniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.fd) return lockOutcome::failed;
  if (flock(dir.fd.get(), LOCK_EX | LOCK_NB) == 0) return lockOutcome::locked;
  return errno == EWOULDBLOCK ? lockOutcome::inUse : lockOutcome::locked;
}

pendingFile::pendingFile(pendingFile&& other) noexcept
    : dirFd_(other.dirFd_),
      name_(std::exchange(other.name_, {})),
      finalName_(std::move(other.finalName_)),
      fd_(std::move(other.fd_)) {}

pendingFile& pendingFile::operator=(pendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    dirFd_ = other.dirFd_;
    name_ = std::exchange(other.name_, {});
    finalName_ = std::move(other.finalName_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

pendingFile::~pendingFile() { discard(); }

void pendingFile::discard() {
  fd_.close();
  if (!name_.empty()) unlinkat(dirFd_, name_.c_str(), 0);
  name_.clear();
}

bool pendingFile::commit() {
  if (!place(false)) return false;
  if (fsync(fd_.get()) == 0 && fd_.close() && syncDir(dirFd_)) return true;
  unlinkat(dirFd_, finalName_.c_str(), 0);
  return false;
}

bool pendingFile::place(bool onMedium) {
  // The descriptor stays open: the entry is flushed through it after the
  // rename.
  const bool written = onMedium || fdatasync(fd_.get()) == 0;
  if (!written ||
      renameat(dirFd_, name_.c_str(), dirFd_, finalName_.c_str()) != 0) {
    discard();
    return false;
  }
  name_.clear();
  return true;
}

std::optional<pendingFile> createCardFile(cardDir& dir,
                                          const std::string& finalName) {
  if (const auto st = entryStatus(dir, finalName); st && S_ISDIR(st->st_mode)) {
    return std::nullopt;
  }
  for (unsigned tries = 0; tries < kTempSerials; ++tries) {
    const std::string name =
        temporaryFileName(static_cast<int32_t>(dir.nextTemp++ % kTempSerials));
    uniqueFd fd(openat(dir.fd.get(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644));
    if (fd) {
      return pendingFile(dir.fd.get(), name, finalName, std::move(fd));
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<struct stat> entryStatus(const cardDir& dir,
                                       const std::string& name) {
  struct stat st {};
  if (fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return st;
}

bool removeEntry(const cardDir& dir, const std::string& name) {
  // Fails on a folder, which stays.
  return unlinkat(dir.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool renameEntry(const cardDir& dir, const std::string& from,
                 const std::string& to) {
  const int fd = dir.fd.get();
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Without the flag, the run's lock keeps the name free until the rename.
  return (errno == EINVAL || errno == ENOSYS) && !entryStatus(dir, to) &&
         renameat(fd, from.c_str(), fd, to.c_str()) == 0;
}

bool syncCard(const cardDir& dir) { return syncDir(dir.fd.get()); }

bool inUserSpace(const cardDir& dir) {
  constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
  struct statfs fs {};
  return fstatfs(dir.fd.get(), &fs) != 0 || fs.f_type == kFuseMagic;
}

bool flushEntries(const cardDir& dir, const std::vector<std::string>& names) {
  if (names.empty()) return true;
  if (!inUserSpace(dir) && syncfs(dir.fd.get()) == 0) return true;
  bool flushed = true;
  for (const std::string& name : names) {
    // A read-only descriptor flushes the file as well.
    const uniqueFd fd(openat(dir.fd.get(), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    flushed = fd && fsync(fd.get()) == 0 && flushed;
  }
  return syncDir(dir.fd.get()) && flushed;
}

std::optional<std::vector<std::string>> listCard(const cardDir& dir) {
  // A descriptor of its own: readdir moves the one it reads.
  const int fd = openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::unique_ptr<DIR, dirCloser> list(fd >= 0 ? fdopendir(fd) : nullptr);
  if (!list) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(list.get())) names.emplace_back(e->d_name);
  return names;
}

bool writeCardFile(cardDir& card, const std::string& name,
                   std::span<const uint8_t> bytes, reporter& report) {
  const std::string path = card.name + name;
  auto out = createCardFile(card, name);
  if (!out) {
    report.tell(fileFaultEvent{trackFault::cantCreate, path});
    return false;
  }
  if (!writeAll(out->fd(), bytes.data(), bytes.size()) || !out->commit()) {
    report.tell(fileFaultEvent{trackFault::writeError, path});
    return false;
  }
  return true;
}
