#include "platform/host_paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <vector>

pathStyle hostPathStyle() {
#if defined(_WIN32)
  return pathStyle::windows;
#else
  return pathStyle::posix;
#endif
}

#if defined(_WIN32)

std::string currentFolder() {
  const DWORD chars = GetCurrentDirectoryW(0, nullptr);
  if (chars == 0) return "";
  std::vector<wchar_t> wide(chars);
  const DWORD got = GetCurrentDirectoryW(chars, wide.data());
  if (got == 0 || got >= chars) return "";
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got),
                          nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got),
                      out.data(), bytes, nullptr, nullptr);
  return out;
}

#else

std::string currentFolder() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

#endif
