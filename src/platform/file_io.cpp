#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

ssize_t readSome(int fd, uint8_t* data, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, data, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool writeAll(int fd, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// A device or a pipe could block the run or never end.
uniqueFd openTrackSource(const std::string& path) {
  uniqueFd source{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (!source || fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return uniqueFd();
  }
  return source;
}

std::string withTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}
