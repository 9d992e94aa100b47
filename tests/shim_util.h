// What the libraries the tests preload into a run share: the C library's own
// definition of a call they stand in front of, and the path a descriptor
// names.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstddef>
#include <string>

// The next definition of the call name: the one a shim's own passes to.
template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The path open on fd, as the system shows it now; empty when unknown.
inline std::string pathOf(int fd) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "";
}
