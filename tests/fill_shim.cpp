// Preloaded into brimvale by the tests: with BRIMVALE_FILL=PATH in the
// environment, right after the run first renames a file to a track file's
// name, the file PATH is written until its file system is full, as if
// another program took the card's room while the run wrote it.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "shim_util.h"

namespace {

std::atomic<bool> done{false};

void maybeFill(const char* newName, int renamed) {
  const char* path = std::getenv("BRIMVALE_FILL");
  const char* base = std::strrchr(newName, '/');
  base = base != nullptr ? base + 1 : newName;
  if (path == nullptr || renamed != 0 || std::strncmp(base, "SDS_", 4) != 0 ||
      done.exchange(true)) {
    return;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const std::array<char, 4096> zeros{};
  while (write(fd, zeros.data(), zeros.size()) > 0) {
  }
  fsync(fd);
  close(fd);
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int renameat(int olddirfd, const char* oldpath, int newdirfd,
             const char* newpath) {
  const int r = next<int (*)(int, const char*, int, const char*)>("renameat")(
      olddirfd, oldpath, newdirfd, newpath);
  maybeFill(newpath, r);
  return r;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd,
              const char* newpath, unsigned flags) {
  const int r = next<int (*)(int, const char*, int, const char*, unsigned)>(
      "renameat2")(olddirfd, oldpath, newdirfd, newpath, flags);
  maybeFill(newpath, r);
  return r;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
