// Preloaded into brimvale by the tests: with BRIMVALE_KILL_AT=N in the
// environment, the process kills itself with SIGKILL just before its N-th
// call that removes, renames, flushes or writes a file (its own write calls:
// stdio's reach the kernel without passing here), so that a test can stop a
// run at each of its steps in turn. BRIMVALE_KILL_SIGNAL names another
// signal to raise instead (a stop request, which the run goes on from), and
// BRIMVALE_KILL_AGAIN=M raises it once more before the M-th call.
#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "shim_util.h"

namespace {

std::atomic<long> calls{0};

// The signal the environment asks for, SIGKILL unless it names one.
int signalAsked() {
  const char* name = std::getenv("BRIMVALE_KILL_SIGNAL");
  return name != nullptr ? std::atoi(name) : SIGKILL;
}

void maybeDie() {
  const long n = ++calls;
  for (const char* key : {"BRIMVALE_KILL_AT", "BRIMVALE_KILL_AGAIN"}) {
    const char* at = std::getenv(key);
    if (at != nullptr && n == std::atol(at)) std::raise(signalAsked());
  }
}

}  // namespace

// libc declares these with reserved parameter names, which cannot be
// matched here.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int unlinkat(int dirfd, const char* path, int flags) {
  maybeDie();
  return next<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd,
             const char* newpath) {
  maybeDie();
  return next<int (*)(int, const char*, int, const char*)>("renameat")(
      olddirfd, oldpath, newdirfd, newpath);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd,
              const char* newpath, unsigned flags) {
  maybeDie();
  return next<int (*)(int, const char*, int, const char*, unsigned)>(
      "renameat2")(olddirfd, oldpath, newdirfd, newpath, flags);
}

ssize_t write(int fd, const void* buf, size_t count) {
  maybeDie();
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, count);
}

int fsync(int fd) {
  maybeDie();
  return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  maybeDie();
  return next<int (*)(int)>("fdatasync")(fd);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
