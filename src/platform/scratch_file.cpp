#include "platform/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string scratchDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

std::string scratchFolder() {
  std::string dir = scratchDir();
  if (!dir.ends_with('/')) dir += '/';
  return dir;
}

uniqueFd openScratchFile() {
  const std::string dir = scratchDir();
  uniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // A file system without unnamed files: a name, removed at once.
  std::string name = dir + "/brimvale-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  fd = uniqueFd(::mkostemp(path.data(), O_CLOEXEC));
  if (fd) ::unlink(path.data());
  return fd;
}
