/*
 * Works on the card's folder through one open descriptor, which also carries the run's lock. A new
 * file is written under a temporary name and takes its final name in a fixed order: flush the
 * bytes, rename, sync the folder, so that a final name does not stand for bytes that are not on
 * the medium. A pendingFile does this for a single file with commit; heldFiles does it for
 * batches, flushing one batch on another thread while the next is gathered. A pendingFile that is
 * not placed removes its temporary file when it is destroyed.
 */
#include "card_dir.h"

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

namespace {

constexpr unsigned serialsIn(int digits) {
  unsigned n = 1;
  for (int i = 0; i < digits; ++i) n *= 10;
  return n;
}
inline constexpr unsigned kTempSerials = serialsIn(kTempDigits);

struct dirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// EINVAL is what fsync gives for a descriptor that cannot be synced; there is nothing more to do
// then, so it counts as done.
bool syncDir(int dirFd) { return fsync(dirFd) == 0 || errno == EINVAL; }

// Flushes the bytes of the files open on fds: one flush of the whole card
// when wholeCard and that works, else each file's own (a failed flush of the
// card does not say whose bytes are missing). True for each file whose
// bytes are on the medium.
std::vector<bool> flushBytes(int dirFd, bool wholeCard, std::vector<int> fds) {
  if (wholeCard && syncfs(dirFd) == 0) {
    return std::vector<bool>(fds.size(), true);
  }
  std::vector<bool> flushed;
  for (const int fd : fds) flushed.push_back(fdatasync(fd) == 0);
  return flushed;
}

// True when the card folder is on a file system served in user space.
bool inUserSpace(const cardDir& dir) {
  constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
  struct statfs fs {};
  return fstatfs(dir.fd.get(), &fs) != 0 || fs.f_type == kFuseMagic;
}

}  // namespace

lockOutcome openCardDir(const std::string& path, cardDir& dir) {
  dir.fd = uniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.fd) return lockOutcome::failed;
  // LOCK_NB makes a second run return at once instead of waiting. The lock lasts as long as the
  // descriptor stays open. A flock that fails for a reason other than a lock held elsewhere also
  // yields locked.
  if (flock(dir.fd.get(), LOCK_EX | LOCK_NB) == 0) return lockOutcome::locked;
  return errno == EWOULDBLOCK ? lockOutcome::inUse : lockOutcome::locked;
}

// other.name_ is emptied by exchange because a moved-from string may keep its text, and other's
// destructor would then unlink the file that now belongs to this object.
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
  // A non-empty name_ means that the temporary file is still this object's to remove; place clears
  // it after the rename, when the temporary name is gone.
  if (!name_.empty()) unlinkat(dirFd_, name_.c_str(), 0);
  name_.clear();
}

bool pendingFile::commit() {
  if (!place(false)) return false;
  if (syncDir(dirFd_)) return true;
  unlinkat(dirFd_, finalName_.c_str(), 0);
  return false;
}

bool pendingFile::place(bool flushed) {
  // With flushed true the caller vouches for the bytes and just the close is left. A failed close
  // counts as a failed write, since some file systems report write errors there.
  const bool written = (flushed || fdatasync(fd_.get()) == 0) && fd_.close();
  if (!written ||
      renameat(dirFd_, name_.c_str(), dirFd_, finalName_.c_str()) != 0) {
    discard();
    return false;
  }
  name_.clear();
  return true;
}

void heldFiles::hold(int32_t number, pendingFile file) {
  struct stat st {};
  if (fstat(file.fd(), &st) == 0) bytes_ += static_cast<uint64_t>(st.st_size);
  files_.emplace_back(number, std::move(file));
}

bool heldFiles::holds(int32_t number) const {
  const auto has = [number](const auto& files) {
    return std::any_of(files.begin(), files.end(), [number](const auto& held) {
      return held.first == number;
    });
  };
  return has(files_) || (flushing_ && has(flushing_->files));
}

bool heldFiles::full() const {
  return files_.size() >= kHeldFiles || bytes_ >= kHeldBytes;
}

heldFiles::batch heldFiles::startFlush(const cardDir& dir) {
  batch b{std::exchange(files_, {}), {}};
  bytes_ = 0;
  std::vector<int> fds;
  // The order of fds is the order of b.files, by which finish matches results to files. The
  // descriptors stay owned by the files, which must remain open until the flush is done.
  for (const auto& held : b.files) fds.push_back(held.second.fd());
  // A file system in user space may take a flush of the whole card as its
  // kernel side's alone: each file is flushed there, which reaches its
  // medium.
  b.flushed = std::async(std::launch::async, flushBytes, dir.fd.get(),
                         !inUserSpace(dir), std::move(fds));
  return b;
}

placedFiles heldFiles::finish(const cardDir& dir, batch& b) {
  const std::vector<bool> flushed = b.flushed.get();
  placedFiles placed;
  bool any = false;
  for (std::size_t i = 0; i < b.files.size(); ++i) {
    auto& [number, file] = b.files[i];
    // A file whose flush failed is not renamed; its temporary file goes when the batch is
    // destroyed. One folder sync below then covers the renames of the whole batch.
    const bool ok = flushed[i] && file.place(true);
    placed.emplace_back(number, ok);
    any |= ok;
  }
  // Renames that may not last leave nothing an index could misname.
  if (any && !syncDir(dir.fd.get())) {
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (!placed[i].second) continue;
      unlinkat(dir.fd.get(), b.files[i].second.finalName().c_str(), 0);
      placed[i].second = false;
    }
  }
  return placed;
}

// Returns the outcome of the batch started by the call before, not of the one it starts: a first
// call with files A returns nothing, a second with files B waits for A, returns A's results and
// starts B. So at most one batch is in flight.
placedFiles heldFiles::flushBehind(const cardDir& dir) {
  placedFiles placed;
  if (flushing_) placed = finish(dir, *flushing_);
  flushing_.reset();
  if (!files_.empty()) flushing_ = startFlush(dir);
  return placed;
}

placedFiles heldFiles::place(const cardDir& dir) {
  placedFiles placed = flushBehind(dir);
  if (flushing_) {
    const placedFiles last = finish(dir, *flushing_);
    placed.insert(placed.end(), last.begin(), last.end());
    flushing_.reset();
  }
  return placed;
}

std::optional<pendingFile> createCardFile(cardDir& dir,
                                          const std::string& finalName) {
  // The rename at the end could not replace a folder with a file, so this is found out before
  // anything is written.
  if (const auto st = entryStatus(dir, finalName); st && S_ISDIR(st->st_mode)) {
    return std::nullopt;
  }
  // O_EXCL turns down a name that exists, and the next serial is tried; other errors end the
  // search. With 3 digits, serial 7 would be written "007" and 999 be followed by "000", giving
  // 1000 tries at most.
  for (unsigned tries = 0; tries < kTempSerials; ++tries) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "%.*s%0*u%.*s",
                  static_cast<int>(kTempPrefix.size()), kTempPrefix.data(),
                  kTempDigits, dir.nextTemp++ % kTempSerials,
                  static_cast<int>(kTempSuffix.size()), kTempSuffix.data());
    uniqueFd fd(openat(dir.fd.get(), name.data(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644));
    if (fd) {
      return pendingFile(dir.fd.get(), name.data(), finalName, std::move(fd));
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

// Does not replace an entry named to. EINVAL or ENOSYS means that the flag is not supported here,
// and just then the name is looked up first; errno has to be read before entryStatus, which may
// change it.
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

std::optional<std::vector<std::string>> listCard(const cardDir& dir) {
  // A descriptor of its own: readdir moves the one it reads.
  const int fd = openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::unique_ptr<DIR, dirCloser> list(fd >= 0 ? fdopendir(fd) : nullptr);
  if (!list) {
    // fdopendir takes over fd when it succeeds; when it fails, fd is still open and has to be
    // closed here.
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(list.get())) names.emplace_back(e->d_name);
  return names;
}
