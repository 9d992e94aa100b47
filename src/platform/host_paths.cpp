#include "platform/host_paths.h"

#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#include "platform/windows_util.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <vector>

pathStyle hostPathStyle() {
#if BRIMVALE_OS_WINDOWS
  return pathStyle::windows;
#else
  return pathStyle::posix;
#endif
}

#if BRIMVALE_OS_WINDOWS

std::string currentFolder() {
  const DWORD chars = GetCurrentDirectoryW(0, nullptr);
  if (chars == 0) return "";
  std::wstring wide(chars, L'\0');
  const DWORD got = GetCurrentDirectoryW(chars, wide.data());
  if (got == 0 || got >= chars) return "";
  wide.resize(got);
  return utf8Of(wide);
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
