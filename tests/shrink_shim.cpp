// Preloaded into brimvale by the tests: with BRIMVALE_SHRINK=PATH in the
// environment, the file PATH is cut to the bytes copied so far right after
// the first piece the kernel copies (or the first read from it, where the
// platform has no kernel copy), as if another program rewrote it while
// the run read it. With BRIMVALE_SHRINK_EARLY set too, PATH is cut to half
// after the first piece copied from any other file instead: after the run
// opened it, before its own copy began.
#include <dlfcn.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> done{false};

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Cuts the file after a piece of n bytes was copied from in, when in is it
// (or, early, when it is not).
void maybeShrink(int in, ssize_t n) {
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
  if (same == early) return;
  done = true;
  if (truncate(path, early ? target.st_size / 2 : n) != 0) std::abort();
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out,
                        size_t len, unsigned flags) {
  const ssize_t n =
      next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>(
          "copy_file_range")(fd_in, off_in, fd_out, off_out, len, flags);
  maybeShrink(fd_in, n);
  return n;
}

ssize_t read(int fd, void* buf, size_t count) {
  const ssize_t n =
      next<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, count);
  maybeShrink(fd, n);
  return n;
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
  const ssize_t n = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile")(
      out_fd, in_fd, offset, count);
  maybeShrink(in_fd, n);
  return n;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
