#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#include <cstdlib>
#include <string>

#include "platform/scratch_file.h"
#include "platform/windows_util.h"

std::optional<std::string> userCacheRoot() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", dir.data(),
                                            static_cast<DWORD>(dir.size()));
    if (n == 0) return std::nullopt;
    if (n < dir.size()) {
      dir.resize(n);
      break;
    }
    dir.resize(n);
  }
  return withTrailingSlash(utf8Of(dir));
}

std::string scratchFolder() {
  // TMPDIR as elsewhere, else the system's own (TMP, TEMP, the profile).
  std::string dir;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != 0) {
    dir = tmp;
  } else {
    std::wstring wide(MAX_PATH + 1, L'\0');
    const DWORD n = GetTempPathW(static_cast<DWORD>(wide.size()), wide.data());
    wide.resize(n < wide.size() ? n : 0);
    dir = wide.empty() ? "C:\\Windows\\Temp\\" : utf8Of(wide);
  }
  if (kPathSeparators.find(dir.back()) == std::string::npos) dir += '\\';
  return dir;
}

uniqueFd openScratchFile() {
  const std::wstring folder = systemPath(scratchFolder());
  std::wstring name(MAX_PATH + 1, L'\0');
  // A name of its own, made by the system, gone with the last handle.
  if (GetTempFileNameW(folder.c_str(), L"bvs", 0, name.data()) == 0) {
    keepSystemError();
    return uniqueFd();
  }
  name.resize(wcslen(name.c_str()));
  uniqueFd file = descriptorOf(openSystemPath(
      name, GENERIC_READ | GENERIC_WRITE | DELETE,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, CREATE_ALWAYS));
  if (!file) DeleteFileW(name.c_str());
  return file;
}

#endif
