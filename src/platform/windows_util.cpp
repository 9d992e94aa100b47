#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/windows_util.h"

std::wstring wideOf(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::string utf8Of(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr,
                      nullptr);
  return out;
}

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongShare = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";

// path made absolute by the system, its separators '\\'; path itself when
// that fails.
std::wstring fullPathOf(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  while (size > 0) {
    std::wstring out(size, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), size, out.data(), nullptr);
    if (n < size) {
      out.resize(n);
      return out;
    }
    size = n;
  }
  return path;
}

}  // namespace

std::wstring systemPath(const std::string& path) {
  std::wstring wide = wideOf(path);
  if (wide.starts_with(kLongPrefix)) return wide;
  wide = fullPathOf(wide);
  if (wide.starts_with(kDevicePrefix) || wide.starts_with(kLongPrefix)) {
    return wide;
  }
  if (wide.starts_with(L"\\\\")) {
    return std::wstring(kLongShare) + wide.substr(2);
  }
  return std::wstring(kLongPrefix) + wide;
}

namespace {

// The root ("\\?\E:") of the drive whose volume has serial; empty when
// no drive has it.
std::wstring driveOfSerial(DWORD serial) {
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    if ((drives & (1U << (letter - L'A'))) == 0) continue;
    const std::wstring root = std::wstring(1, letter) + L":\\";
    DWORD found = 0;
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, &found, nullptr,
                              nullptr, nullptr, 0) &&
        found == serial) {
      return std::wstring(kLongPrefix) + root.substr(0, 2);
    }
  }
  return {};
}

// The path of what handle is open on from its volume's drive and its name
// on the volume: where the system's call for the whole path stops short
// (wine past 260 characters).
std::wstring pathOnDrive(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  constexpr std::size_t kMostName = 32768 * sizeof(wchar_t);
  std::vector<std::uint8_t> raw(sizeof(FILE_NAME_INFO) + kMostName);
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(raw.data());
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileNameInfo, name,
                                    static_cast<DWORD>(raw.size()))) {
    return {};
  }
  const std::wstring drive = driveOfSerial(info.dwVolumeSerialNumber);
  if (drive.empty()) return {};
  return drive +
         std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

}  // namespace

std::wstring pathOfHandle(HANDLE handle) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(
        handle, out.data(), static_cast<DWORD>(out.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return pathOnDrive(handle);
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);
  }
}

std::wstring entryPath(fileRef folder, const std::string& name) {
  std::wstring path = pathOfHandle(handleOf(folder));
  if (path.empty()) return path;
  if (path.back() != L'\\') path += L'\\';
  return path + wideOf(name);
}

HANDLE openSystemPath(const std::wstring& path, DWORD access, DWORD flags,
                      DWORD disposition) {
  constexpr DWORD kShareAll =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                     flags, nullptr);
}

HANDLE reopenedFor(HANDLE handle, DWORD access) {
  // ReOpenFile keeps what the handle was opened with; its path serves
  // where the system lacks the call.
  const HANDLE again = ReOpenFile(
      handle, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      FILE_FLAG_BACKUP_SEMANTICS);
  if (again != INVALID_HANDLE_VALUE) return again;
  const std::wstring path = pathOfHandle(handle);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return openSystemPath(path, access, FILE_FLAG_BACKUP_SEMANTICS,
                        OPEN_EXISTING);
}

HANDLE handleOf(fileRef file) {
  return file.get() < 0 ? INVALID_HANDLE_VALUE
                        : reinterpret_cast<HANDLE>(_get_osfhandle(file.get()));
}

uniqueFd descriptorOf(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    keepSystemError();
    return uniqueFd();
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return uniqueFd(fd);
}

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_MEDIA_CHANGED:
      return ENODEV;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return EIO;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    default:
      return EINVAL;
  }
}

void keepSystemError() { errno = errnoOf(GetLastError()); }

#endif
