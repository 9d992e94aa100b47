#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#include <cerrno>
#include <memory>

#include "platform/folder_ops.h"
#include "platform/windows_util.h"

namespace {

struct findCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};
using findHandle = std::unique_ptr<void, findCloser>;

// The names the listing of pattern (a folder's path and "\*") finds.
std::optional<std::vector<std::string>> namesMatching(
    const std::wstring& pattern) {
  WIN32_FIND_DATAW entry{};
  const HANDLE first = FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                        &entry, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
  if (first == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND)
      return std::vector<std::string>{};
    keepSystemError();
    return std::nullopt;
  }
  const findHandle owned(first);
  std::vector<std::string> names;
  do {
    names.push_back(utf8Of(entry.cFileName));
  } while (FindNextFileW(first, &entry));
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    keepSystemError();
    return std::nullopt;
  }
  return names;
}

// The entry name of folder, opened with access, flags and disposition.
uniqueFd openEntry(fileRef folder, const std::string& name, DWORD access,
                   DWORD flags, DWORD disposition = OPEN_EXISTING) {
  const std::wstring path = entryPath(folder, name);
  if (path.empty()) {
    keepSystemError();
    return uniqueFd();
  }
  return descriptorOf(openSystemPath(path, access, flags, disposition));
}

// The entry, unless it is a link: that stays closed.
uniqueFd noLink(uniqueFd file) {
  const auto st = file ? statusOf(file) : std::nullopt;
  if (st && st->kind == fileKind::link) {
    errno = ELOOP;
    return uniqueFd();
  }
  return file;
}

// The root folder of the volume handle's file or folder is on, "C:\".
std::wstring volumeRootOf(fileRef folder) {
  const std::wstring path = pathOfHandle(handleOf(folder));
  std::wstring root(path.size() + 1, L'\0');
  if (path.empty() || !GetVolumePathNameW(path.c_str(), root.data(),
                                          static_cast<DWORD>(root.size()))) {
    keepSystemError();
    return {};
  }
  root.resize(wcslen(root.c_str()));
  if (!root.empty() && root.back() != L'\\') root += L'\\';
  return root;
}

// A move of from to to in folder with flags; false when it did not happen.
bool moveEntry(fileRef folder, const std::string& from, const std::string& to,
               DWORD flags) {
  const std::wstring source = entryPath(folder, from);
  const std::wstring target = entryPath(folder, to);
  if (source.empty() || target.empty() ||
      !MoveFileExW(source.c_str(), target.c_str(),
                   flags | MOVEFILE_WRITE_THROUGH)) {
    keepSystemError();
    return false;
  }
  return true;
}

}  // namespace

folderLock openLockedFolder(const std::string& path,
                            const std::string& lockName, uniqueFd& folder,
                            lockFile& lock) {
  folder = openFolder(path);
  if (!folder) return folderLock::failed;
  // Folders take no locks here: a file in the folder does. A folder that
  // takes no file counts as locked; its writes will tell why.
  lock.locked = openEntry(folder, lockName, GENERIC_READ | GENERIC_WRITE,
                          FILE_ATTRIBUTE_HIDDEN, OPEN_ALWAYS);
  if (!lock.locked) return folderLock::locked;
  OVERLAPPED whole{};
  if (!LockFileEx(handleOf(lock.locked),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  MAXDWORD, MAXDWORD, &whole)) {
    const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
    lock.locked = uniqueFd();
    return held ? folderLock::inUse : folderLock::locked;
  }
  // Only the run that holds the lock removes the file, when it ends,
  // killed too: a run that found it held leaves it.
  lock.remover = openEntry(folder, lockName, DELETE, FILE_FLAG_DELETE_ON_CLOSE);
  return folderLock::locked;
}

uniqueFd openFolder(const std::string& path) {
  uniqueFd folder =
      descriptorOf(openSystemPath(systemPath(path), GENERIC_READ,
                                  FILE_FLAG_BACKUP_SEMANTICS, OPEN_EXISTING));
  const auto st = folder ? statusOf(folder) : std::nullopt;
  if (folder && (!st || st->kind != fileKind::folder)) {
    errno = ENOTDIR;
    return uniqueFd();
  }
  return folder;
}

bool makeFolders(const std::string& path) {
  // Each folder on the way; what cannot be made there (a drive, a share)
  // must be there already, which the last one's status tells.
  DWORD error = NO_ERROR;
  for (std::size_t at = path.find_first_of(kPathSeparators);;
       at = path.find_first_of(kPathSeparators, at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && !CreateDirectoryW(systemPath(part).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      error = GetLastError();
    }
    if (at == std::string::npos) break;
  }
  if (isFolder(path)) return true;
  errno = errnoOf(error);
  return false;
}

bool touchNow(fileRef file) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const HANDLE writer = reopenedFor(handleOf(file), FILE_WRITE_ATTRIBUTES);
  const uniqueFd owned = descriptorOf(writer);
  if (owned && SetFileTime(writer, nullptr, nullptr, &now)) return true;
  keepSystemError();
  return false;
}

createdFile createExclusive(fileRef folder, const std::string& name) {
  uniqueFd file = openEntry(
      folder, name, GENERIC_READ | GENERIC_WRITE,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, CREATE_NEW);
  // A folder of that name refuses the file as denied.
  const int error = errno;
  const bool taken =
      !file && (error == EEXIST ||
                (error == EACCES && entryStatusAt(folder, name).has_value()));
  errno = taken ? EEXIST : error;
  return createdFile{std::move(file), taken};
}

uniqueFd openEntryToRead(fileRef folder, const std::string& name) {
  return noLink(
      openEntry(folder, name, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT));
}

uniqueFd openEntryToAppend(fileRef folder, const std::string& name) {
  // Without the right to write anywhere else, every write appends.
  return noLink(openEntry(folder, name,
                          FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          FILE_FLAG_OPEN_REPARSE_POINT));
}

std::optional<fileStatus> entryStatusAt(fileRef folder,
                                        const std::string& name) {
  const uniqueFd entry =
      openEntry(folder, name, 0,
                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  return entry ? statusOf(entry) : std::nullopt;
}

bool removeEntryAt(fileRef folder, const std::string& name) {
  const std::wstring path = entryPath(folder, name);
  // Fails on a folder, which stays.
  if (!path.empty() && DeleteFileW(path.c_str())) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return true;
  errno = errnoOf(error);
  return false;
}

bool renameReplacing(fileRef folder, const std::string& from,
                     const std::string& to) {
  return moveEntry(folder, from, to, MOVEFILE_REPLACE_EXISTING);
}

bool renameNotReplacing(fileRef folder, const std::string& from,
                        const std::string& to) {
  return moveEntry(folder, from, to, 0);
}

std::optional<std::vector<std::string>> listFolder(fileRef folder) {
  const std::wstring pattern = entryPath(folder, "*");
  if (pattern.empty()) {
    keepSystemError();
    return std::nullopt;
  }
  return namesMatching(pattern);
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
  std::wstring pattern = systemPath(path);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  return namesMatching(pattern + L'*');
}

bool flushFolder(fileRef folder) {
  // A folder's entries are flushed with its files where the system cannot
  // flush the folder itself; only a fault of the medium fails.
  return flushFile(folder) || lastMediumFault() == mediumFault::none;
}

bool flushVolume(fileRef folder) {
  std::wstring volume = volumeRootOf(folder);
  if (volume.size() < 2 || volume[volume.size() - 2] != L':') return false;
  volume.pop_back();  // "\\?\C:" names the volume, "\\?\C:\" its root
  const std::size_t drive = volume.size() - 2;
  volume = L"\\\\.\\" + volume.substr(drive);
  const uniqueFd device = descriptorOf(
      openSystemPath(volume, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
  return device && flushFile(device);
}

bool maybeInUserSpace(fileRef /*folder*/) { return false; }

bool takesWrites(fileRef folder) {
  const std::wstring root = volumeRootOf(folder);
  DWORD flags = 0;
  if (root.empty() || !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr,
                                             nullptr, &flags, nullptr, 0)) {
    return true;  // not told: the writes will say
  }
  return (flags & FILE_READ_ONLY_VOLUME) == 0;
}

std::optional<volumeSpace> volumeSpaceOf(fileRef folder) {
  const std::wstring root = volumeRootOf(folder);
  ULARGE_INTEGER freeToCaller{};
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  if (root.empty() ||
      !GetDiskFreeSpaceExW(root.c_str(), &freeToCaller, nullptr, nullptr) ||
      !GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector,
                         &freeClusters, &clusters)) {
    keepSystemError();
    return std::nullopt;
  }
  volumeSpace space;
  space.freeBytes = static_cast<int64_t>(freeToCaller.QuadPart);
  space.allocationUnit =
      static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
  if (space.allocationUnit <= 0) space.allocationUnit = 1;
  return space;
}

#endif
