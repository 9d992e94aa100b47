// Preloaded into brimvale by the tests: with BRIMVALE_SHRINK=PATH in the
// environment, the file PATH is cut to the bytes copied so far right after
// the first piece the kernel copies (or the first read from it, where the
// kernel's copy does not apply), as if another program rewrote it while
// the run read it. With BRIMVALE_SHRINK_EARLY set too, PATH is cut to half
// after the first piece copied from any other file while the run holds PATH
// open instead: after the run opened it, before its own copy began. With
// BRIMVALE_SHRINK_TOUCH set as well, PATH keeps its bytes and only its times
// move back an hour, as when another program wrote it again the same.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "shim_util.h"

namespace {

std::atomic<bool> done{false};

// True when the process holds a descriptor on the file of status target.
bool heldOpen(const struct stat& target) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(fds)) {
    struct stat st {};
    found = found || (fstat(std::atoi(e->d_name), &st) == 0 &&
                      st.st_ino == target.st_ino && st.st_dev == target.st_dev);
  }
  closedir(fds);
  return found;
}

// Cuts the file to end after a piece of n bytes was copied from in (up to
// end), when in is it (or, early, when it is not and the file is open).
void maybeShrink(int in, ssize_t n, off_t end) {
  const char* path = std::getenv("BRIMVALE_SHRINK");
  const bool early = std::getenv("BRIMVALE_SHRINK_EARLY") != nullptr;
  struct stat target {};
  struct stat source {};
  if (path == nullptr || n <= 0 || done || stat(path, &target) != 0 ||
      fstat(in, &source) != 0) {
    return;
  }
  const bool same =
      target.st_ino == source.st_ino && target.st_dev == source.st_dev;
  if (same == early || (early && !heldOpen(target))) return;
  done = true;
  if (std::getenv("BRIMVALE_SHRINK_TOUCH") != nullptr) {
    // Whole seconds, both times: FAT in user space takes no other.
    const timespec back{target.st_mtim.tv_sec - 3600, 0};
    const timespec times[2] = {back, back};
    if (utimensat(AT_FDCWD, path, times, 0) != 0) std::abort();
    return;
  }
  if (truncate(path, early ? target.st_size / 2 : end) != 0) std::abort();
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out,
                        size_t len, unsigned flags) {
  const ssize_t n =
      next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>(
          "copy_file_range")(fd_in, off_in, fd_out, off_out, len, flags);
  maybeShrink(fd_in, n, n);
  return n;
}

ssize_t read(int fd, void* buf, size_t count) {
  const ssize_t n =
      next<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, count);
  maybeShrink(fd, n, n);
  return n;
}

// Where the kernel's copy does not apply (a file system in user space),
// the copy reads at offsets.
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  const ssize_t n = next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(
      fd, buf, count, offset);
  maybeShrink(fd, n, offset + n);
  return n;
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  const ssize_t n = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64")(
      fd, buf, count, offset);
  maybeShrink(fd, n, offset + n);
  return n;
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
  const ssize_t n = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile")(
      out_fd, in_fd, offset, count);
  maybeShrink(in_fd, n, n);
  return n;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
