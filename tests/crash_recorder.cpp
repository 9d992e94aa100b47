// Preloaded into brimvale by the crash-state tests: with BRIMVALE_RECORD=LOG
// and BRIMVALE_RECORD_DIR=FOLDER (an absolute path without links) in the
// environment, every call that changes or flushes a file in FOLDER is
// appended to LOG, in the order the calls returned, one line each:
//   create NAME | write NAME OFFSET LENGTH | rename FROM TO | unlink NAME
//   fsync NAME | dirsync | syncfs LINE
// and the bytes of each write (also those the kernel copies) to LOG.data,
// in order, so that the run can be replayed. A flush of the whole file
// system is logged when it returned, with the number of the first line
// logged after it began: it covers only the lines before that one.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "shim_util.h"

namespace {

std::mutex logLock;
long linesLogged = 0;  // guarded by logLock

// Writes all of bytes to path's end, past this shim's own write.
void appendTo(const std::string& path, const char* bytes, std::size_t n) {
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path.c_str(),
              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd < 0) return;
  while (n > 0) {
    const long put = syscall(SYS_write, fd, bytes, n);
    if (put <= 0) break;
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
  syscall(SYS_close, fd);
}

void logLine(const std::string& line, const char* data = nullptr,
             std::size_t n = 0) {
  const char* log = std::getenv("BRIMVALE_RECORD");
  if (log == nullptr) return;
  const std::lock_guard<std::mutex> hold(logLock);
  if (data != nullptr) appendTo(std::string(log) + ".data", data, n);
  const std::string text = line + "\n";
  appendTo(log, text.data(), text.size());
  ++linesLogged;
}

long linesSoFar() {
  const std::lock_guard<std::mutex> hold(logLock);
  return linesLogged;
}

// The name within the recorded folder of path, empty when it is elsewhere;
// "." for the folder itself.
std::string nameIn(const std::string& path) {
  const char* dir = std::getenv("BRIMVALE_RECORD_DIR");
  if (dir == nullptr || path.empty()) return "";
  const std::string folder = dir;
  if (path == folder) return ".";
  if (path.size() <= folder.size() + 1 ||
      path.compare(0, folder.size(), folder) != 0 ||
      path[folder.size()] != '/') {
    return "";
  }
  // A removed file still open reads "NAME (deleted)": no card name has a
  // space.
  const std::string name = path.substr(folder.size() + 1);
  return name.find_first_of("/ ") == std::string::npos ? name : "";
}

std::string nameAt(int dirfd, const char* path) {
  if (path[0] == '/') return nameIn(path);
  if (dirfd != AT_FDCWD) return nameIn(pathOf(dirfd) + "/" + path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return "";
  return nameIn(std::string(cwd) + "/" + path);
}

// Logs the n bytes just written through fd, which end at its offset: from
// buf, else (a kernel copy) read back from the file.
void logWritten(int fd, const void* buf, ssize_t n) {
  if (n <= 0) return;
  const std::string name = nameIn(pathOf(fd));
  if (name.empty() || name == ".") return;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < n) return;
  std::vector<char> bytes(static_cast<std::size_t>(n));
  if (buf != nullptr) {
    std::memcpy(bytes.data(), buf, bytes.size());
  } else if (pread(fd, bytes.data(), bytes.size(), end - n) != n) {
    return;
  }
  logLine(
      "write " + name + " " + std::to_string(end - n) + " " + std::to_string(n),
      bytes.data(), bytes.size());
}

void logFlush(int fd) {
  const std::string name = nameIn(pathOf(fd));
  if (name == ".") {
    logLine("dirsync");
  } else if (!name.empty()) {
    logLine("fsync " + name);
  }
}

int openedAt(int dirfd, const char* path, int flags, mode_t mode) {
  const std::string name = (flags & O_CREAT) != 0 ? nameAt(dirfd, path) : "";
  struct stat st {};
  const bool existed =
      !name.empty() && fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = next<int (*)(int, const char*, int, mode_t)>("openat")(
      dirfd, path, flags, mode);
  if (fd >= 0 && !name.empty() && !existed) logLine("create " + name);
  return fd;
}

}  // namespace

// libc declares these with reserved parameter names, which cannot be
// matched here.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    std::va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openedAt(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    std::va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openedAt(AT_FDCWD, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t count) {
  const ssize_t n =
      next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, count);
  const int saved = errno;
  logWritten(fd, buf, n);
  errno = saved;
  return n;
}

ssize_t copy_file_range(int in, off64_t* inOff, int out, off64_t* outOff,
                        size_t len, unsigned flags) {
  const ssize_t n =
      next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>(
          "copy_file_range")(in, inOff, out, outOff, len, flags);
  const int saved = errno;
  if (outOff == nullptr) logWritten(out, nullptr, n);
  errno = saved;
  return n;
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  const ssize_t n = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile")(
      out, in, offset, count);
  const int saved = errno;
  logWritten(out, nullptr, n);
  errno = saved;
  return n;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd,
             const char* newpath) {
  const std::string from = nameAt(olddirfd, oldpath);
  const std::string to = nameAt(newdirfd, newpath);
  const int r = next<int (*)(int, const char*, int, const char*)>("renameat")(
      olddirfd, oldpath, newdirfd, newpath);
  if (r == 0 && !from.empty() && !to.empty()) {
    logLine("rename " + from + " " + to);
  }
  return r;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd,
              const char* newpath, unsigned flags) {
  const std::string from = nameAt(olddirfd, oldpath);
  const std::string to = nameAt(newdirfd, newpath);
  const int r = next<int (*)(int, const char*, int, const char*, unsigned)>(
      "renameat2")(olddirfd, oldpath, newdirfd, newpath, flags);
  if (r == 0 && !from.empty() && !to.empty()) {
    logLine("rename " + from + " " + to);
  }
  return r;
}

int unlinkat(int dirfd, const char* path, int flags) {
  const std::string name = nameAt(dirfd, path);
  const int r =
      next<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
  if (r == 0 && !name.empty()) logLine("unlink " + name);
  return r;
}

int fsync(int fd) {
  const int r = next<int (*)(int)>("fsync")(fd);
  if (r == 0) logFlush(fd);
  return r;
}

int fdatasync(int fd) {
  const int r = next<int (*)(int)>("fdatasync")(fd);
  if (r == 0) logFlush(fd);
  return r;
}

int syncfs(int fd) {
  // Covers what was written before it began, not what comes while it runs.
  const long began = linesSoFar();
  const int r = next<int (*)(int)>("syncfs")(fd);
  if (r == 0 && !nameIn(pathOf(fd)).empty()) {
    logLine("syncfs " + std::to_string(began));
  }
  return r;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
