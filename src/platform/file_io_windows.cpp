#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.h"
#include "platform/windows_util.h"

namespace {

// The most one read or write call of the system moves.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;
// FILETIME counts 100 ns steps from 1601; these are its steps up to 1970.
constexpr int64_t kStepsTo1970 = 116444736000000000;
constexpr int64_t kNsPerStep = 100;

DWORD callSize(std::size_t n) {
  return static_cast<DWORD>(std::min(n, kMaxCall));
}

int64_t nsOf(LARGE_INTEGER steps) {
  return (steps.QuadPart - kStepsTo1970) * kNsPerStep;
}

int64_t nsOf(FILETIME t) {
  LARGE_INTEGER steps;
  steps.LowPart = t.dwLowDateTime;
  steps.HighPart = static_cast<LONG>(t.dwHighDateTime);
  return nsOf(steps);
}

// A read that found the end: of a file, or of a pipe whose writer went.
bool atEnd(DWORD error) {
  return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE;
}

fileKind kindOf(DWORD attributes, DWORD type) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fileKind::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fileKind::folder;
  return type == FILE_TYPE_DISK ? fileKind::regular : fileKind::other;
}

}  // namespace

std::optional<fileStatus> statusOfHandle(HANDLE handle) {
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      keepSystemError();
      return std::nullopt;
    }
    return fileStatus{.kind = fileKind::other};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard,
                                    sizeof standard) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                    sizeof basic)) {
    keepSystemError();
    return std::nullopt;
  }
  constexpr int64_t kPreferredWrite = 64 * 1024;
  constexpr uint32_t kWritableBits = 0600;
  constexpr uint32_t kReadOnlyBits = 0400;
  const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return fileStatus{
      .kind = kindOf(info.dwFileAttributes, type),
      .size = standard.EndOfFile.QuadPart,
      .allocated = standard.AllocationSize.QuadPart,
      .mtimeNs = nsOf(info.ftLastWriteTime),
      .ctimeNs = basic.ChangeTime.QuadPart != 0 ? nsOf(basic.ChangeTime)
                                                : nsOf(info.ftLastWriteTime),
      .device = info.dwVolumeSerialNumber,
      .inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
      .blockSize = kPreferredWrite,
      .ownerWrites = !readOnly,
      .links = info.nNumberOfLinks,
      // The system's own rights are not bits: the running user's file, as
      // the attributes let it be written.
      .owner = currentUser(),
      .permissions = readOnly ? kReadOnlyBits : kWritableBits};
}

namespace {

// Opens path with access (0: only its status) and flags.
HANDLE openPath(const std::string& path, DWORD access, DWORD flags) {
  return openSystemPath(systemPath(path), access, flags, OPEN_EXISTING);
}

// The status of what path names; a link followed unless noFollow.
std::optional<fileStatus> statusOfPath(const std::string& path, bool noFollow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                      (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const uniqueFd file = descriptorOf(openPath(path, 0, flags));
  if (!file) return std::nullopt;
  return statusOfHandle(handleOf(file));
}

}  // namespace

bool uniqueFd::close() {
  const int fd = release();
  return fd < 0 || ::_close(fd) == 0;
}

int64_t readSome(fileRef file, uint8_t* data, std::size_t n) {
  DWORD got = 0;
  if (ReadFile(handleOf(file), data, callSize(n), &got, nullptr)) return got;
  if (atEnd(GetLastError())) return 0;
  keepSystemError();
  return -1;
}

int64_t readAt(fileRef file, uint8_t* data, std::size_t n, int64_t offset) {
  // A read at an offset moves the offset of a handle that is not
  // overlapped: it is put back after.
  const int64_t was = offsetOf(file);
  if (was < 0) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const bool read = ReadFile(handleOf(file), data, callSize(n), &got, &at);
  const DWORD error = read ? NO_ERROR : GetLastError();
  if (!seekTo(file, was)) return -1;
  if (read || atEnd(error)) return read ? got : 0;
  errno = errnoOf(error);
  return -1;
}

bool writeAll(fileRef file, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(handleOf(file), data, callSize(n), &put, nullptr)) {
      keepSystemError();
      return false;
    }
    if (put == 0) return false;
    data += put;
    n -= put;
  }
  return true;
}

int64_t offsetOf(fileRef file) {
  const HANDLE handle = handleOf(file);
  LARGE_INTEGER at{};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT)) {
    errno = ESPIPE;
    return -1;
  }
  return at.QuadPart;
}

bool seekTo(fileRef file, int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN)) return true;
  keepSystemError();
  return false;
}

bool flushFileData(fileRef file) { return flushFile(file); }

bool flushFile(fileRef file) {
  const HANDLE handle = handleOf(file);
  if (FlushFileBuffers(handle)) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) {
    keepSystemError();
    return false;
  }
  // A handle open only for reading cannot flush: one that writes can.
  const HANDLE writer = reopenedFor(handle, GENERIC_WRITE);
  const uniqueFd owned = descriptorOf(writer);
  if (!owned) return false;
  if (FlushFileBuffers(writer)) return true;
  keepSystemError();
  return false;
}

uniqueFd duplicate(fileRef file) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, handleOf(file), self, &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    copy = INVALID_HANDLE_VALUE;
  }
  return descriptorOf(copy);
}

uniqueFd openTrackSource(const std::string& path) {
  uniqueFd source = descriptorOf(openPath(path, GENERIC_READ, 0));
  const auto st = source ? statusOf(source) : std::nullopt;
  if (!st || st->kind != fileKind::regular) return uniqueFd();
  return source;
}

uniqueFd openToReadNoLink(const std::string& path) {
  uniqueFd file = descriptorOf(
      openPath(path, GENERIC_READ,
               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  const auto st = file ? statusOf(file) : std::nullopt;
  if (st && st->kind == fileKind::link) {
    errno = ELOOP;
    return uniqueFd();
  }
  return file;
}

uniqueFd openToRead(const std::string& path) {
  return descriptorOf(openPath(path, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS));
}

uint32_t currentUser() { return 0; }

std::string userName(uint32_t /*id*/) {
  std::wstring name(256 + 1, L'\0');
  auto size = static_cast<DWORD>(name.size());
  if (!GetUserNameW(name.data(), &size) || size == 0) return "0";
  name.resize(size - 1);
  return utf8Of(name);
}

filePtr openStreamToRead(const std::string& path) {
  return filePtr(_wfopen(systemPath(path).c_str(), L"rb"));
}

std::optional<fileStatus> statusOf(const std::string& path) {
  return statusOfPath(path, false);
}

std::optional<fileStatus> linkStatusOf(const std::string& path) {
  return statusOfPath(path, true);
}

std::optional<fileStatus> statusOf(fileRef file) {
  return statusOfHandle(handleOf(file));
}

#endif
