// POSIX file helpers: owned streams and descriptors, whole reads and writes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct fileCloser {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
// Owns one stdio stream; closed when it goes.
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

// Owns one POSIX file descriptor; -1 when empty.
class uniqueFd {
 public:
  explicit uniqueFd(int fd = -1) : fd_(fd) {}
  uniqueFd(uniqueFd&& other) noexcept : fd_(other.release()) {}
  uniqueFd& operator=(uniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  ~uniqueFd() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when the close reported an error (data may be lost).
  bool close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads up to n bytes, retrying on a signal; -1 on a read error.
ssize_t readSome(int fd, uint8_t* data, std::size_t n);
// Writes all n bytes, retrying short writes; false on a write error.
bool writeAll(int fd, const uint8_t* data, std::size_t n);
// Opens path for reading when it is a regular file; empty otherwise.
uniqueFd openTrackSource(const std::string& path);
// dir with "/" appended unless it already ends in one; "" becomes "/".
std::string withTrailingSlash(std::string_view dir);
