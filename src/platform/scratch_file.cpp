#include "platform/os_branch.h"

#if !BRIMVALE_OS_WINDOWS
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/scratch_file.h"

namespace {

std::string scratchDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

std::optional<std::string> userCacheRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg == '/') return withTrailingSlash(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return withTrailingSlash(home) + ".cache/";
}

std::string scratchFolder() {
  std::string dir = scratchDir();
  if (!dir.ends_with('/')) dir += '/';
  return dir;
}

uniqueFd openScratchFile() {
  const std::string dir = scratchDir();
#if BRIMVALE_OS_LINUX
  uniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
#endif
  // Without unnamed files: a name, removed at once.
  std::string name = dir + "/brimvale-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
#if BRIMVALE_OS_POSIX
  uniqueFd made(::mkstemp(path.data()));
  if (made && ::fcntl(made.get(), F_SETFD, FD_CLOEXEC) != 0) return uniqueFd();
#else
  uniqueFd made(::mkostemp(path.data(), O_CLOEXEC));
#endif
  if (made) ::unlink(path.data());
  return made;
}

#endif
