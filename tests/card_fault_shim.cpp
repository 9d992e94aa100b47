// Preloaded into brimvale by the tests: a card that stops taking writes.
// BRIMVALE_FAULT_CARD=DIR names the card folder, BRIMVALE_FAULT_ERRNO the
// error (EROFS, EACCES, EDQUOT, EIO, ENODEV) and BRIMVALE_FAULT_AFTER=N when
// it starts: at the first file the run creates once N track files are in
// place (0: from the start). From then on every write, creation, rename,
// removal and flush in the card folder fails so; with EIO or ENODEV, as a
// card that is gone, every opening of its files too. BRIMVALE_FAULT_ONLY=CALL
// (unlinkat, say) fails that call alone.
#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shim_util.h"

namespace {

std::atomic<long> placed{0};
std::atomic<bool> active{false};

int faultErrno() {
  const char* name = std::getenv("BRIMVALE_FAULT_ERRNO");
  if (name == nullptr) return 0;
  const std::string n = name;
  if (n == "EROFS") return EROFS;
  if (n == "EACCES") return EACCES;
  if (n == "EDQUOT") return EDQUOT;
  if (n == "EIO") return EIO;
  if (n == "ENODEV") return ENODEV;
  std::abort();
}

long faultAfter() {
  const char* after = std::getenv("BRIMVALE_FAULT_AFTER");
  return after != nullptr ? std::strtol(after, nullptr, 10) : 0;
}

// The card folder's own path, resolved; empty when none is named.
std::string cardPath() {
  const char* dir = std::getenv("BRIMVALE_FAULT_CARD");
  char resolved[PATH_MAX];
  if (dir == nullptr || realpath(dir, resolved) == nullptr) return {};
  return resolved;
}

// True when fd is the card folder itself (folder) or a file in it.
bool onCard(int fd, bool folder) {
  if (fd == AT_FDCWD) return false;
  const std::string card = cardPath();
  const std::string path = pathOf(fd);
  if (card.empty()) return false;
  return folder ? path == card : path.rfind(card + "/", 0) == 0;
}

// True when BRIMVALE_FAULT_ONLY names no call, or names call.
bool chosen(const char* call) {
  const char* only = std::getenv("BRIMVALE_FAULT_ONLY");
  return only == nullptr || std::strcmp(only, call) == 0;
}

// True, with errno set, when a call on the card must fail now; gone only:
// a call that a gone card fails but a read-only one takes.
bool fails(int fd, bool folder, bool goneOnly = false, const char* call = "") {
  const int err = faultErrno();
  if (err == 0 || !chosen(call) || !onCard(fd, folder)) return false;
  if (!active && faultAfter() == 0) active = true;
  if (!active) return false;
  if (goneOnly && err != EIO && err != ENODEV) return false;
  errno = err;
  return true;
}

bool isTrackName(const char* name) {
  const char* base = std::strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  return std::strncmp(base, "SDS_", 4) == 0;
}

void countPlaced(int dirfd, const char* newName, int renamed) {
  if (renamed == 0 && isTrackName(newName) && onCard(dirfd, true)) ++placed;
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    std::va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const bool writes = (flags & (O_CREAT | O_WRONLY | O_RDWR)) != 0;
  if ((flags & O_CREAT) != 0 && faultAfter() > 0 && placed >= faultAfter() &&
      onCard(dirfd, true)) {
    active = true;
  }
  if (fails(dirfd, true, !writes)) return -1;
  return next<int (*)(int, const char*, int, mode_t)>("openat")(dirfd, path,
                                                                flags, mode);
}

ssize_t write(int fd, const void* data, size_t n) {
  if (fails(fd, false)) return -1;
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, n);
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n,
                        unsigned flags) {
  if (fails(out, false)) return -1;
  return next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>(
      "copy_file_range")(in, inAt, out, outAt, n, flags);
}

ssize_t sendfile(int out, int in, off_t* at, size_t n) {
  if (fails(out, false)) return -1;
  return next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile")(out, in, at,
                                                                 n);
}

int fsync(int fd) {
  if (fails(fd, false) || fails(fd, true)) return -1;
  return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (fails(fd, false)) return -1;
  return next<int (*)(int)>("fdatasync")(fd);
}

int sync_file_range(int fd, off_t at, off_t n, unsigned flags) {
  if (fails(fd, false)) return -1;
  return next<int (*)(int, off_t, off_t, unsigned)>("sync_file_range")(
      fd, at, n, flags);
}

int syncfs(int fd) {
  if (fails(fd, true)) return -1;
  return next<int (*)(int)>("syncfs")(fd);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd,
             const char* newpath) {
  if (fails(newdirfd, true)) return -1;
  const int r = next<int (*)(int, const char*, int, const char*)>("renameat")(
      olddirfd, oldpath, newdirfd, newpath);
  countPlaced(newdirfd, newpath, r);
  return r;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd,
              const char* newpath, unsigned flags) {
  if (fails(newdirfd, true)) return -1;
  const int r = next<int (*)(int, const char*, int, const char*, unsigned)>(
      "renameat2")(olddirfd, oldpath, newdirfd, newpath, flags);
  countPlaced(newdirfd, newpath, r);
  return r;
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (fails(dirfd, true, false, "unlinkat")) return -1;
  return next<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
