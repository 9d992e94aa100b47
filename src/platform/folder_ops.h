// A folder's entries through the operating system, by a handle on the
// folder (the card's), never following a link: locking, exclusive creation,
// status, removal, renames, listing, flushes, and the space of its volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"

enum class folderLock { locked, inUse, failed };

// Where the system locks files, not folders (Windows): the file in the
// folder that holds a run's lock, and what removes it once no run holds
// it. Empty elsewhere.
struct lockFile {
  uniqueFd locked;
  uniqueFd remover;
};

// Opens the folder path into folder and takes the exclusive lock on it,
// held while folder is open, or, where the system locks only files, in
// lock on the file lockName in the folder while lock is held (made for it,
// removed when the run ends). A file system without locks counts as
// locked.
folderLock openLockedFolder(const std::string& path,
                            const std::string& lockName, uniqueFd& folder,
                            lockFile& lock);

// A file created new in a folder, or why none was.
struct createdFile {
  uniqueFd file;
  bool nameTaken = false;  // the name exists already
};
// Creates name in folder for reading and writing, never through a link and
// never over an existing entry.
createdFile createExclusive(fileRef folder, const std::string& name);
// Opens the regular file or link-free entry name in folder for reading,
// never waiting on a device or pipe; empty when it cannot.
uniqueFd openEntryToRead(fileRef folder, const std::string& name);
// Opens the existing entry name in folder to append to; empty when it
// cannot (a link is not followed).
uniqueFd openEntryToAppend(fileRef folder, const std::string& name);

// The status of the entry name itself (a link is not followed); nullopt
// when there is none.
std::optional<fileStatus> entryStatusAt(fileRef folder,
                                        const std::string& name);
// Removes the entry name (a file or a link, never a folder); true when it
// is gone, or was not there.
bool removeEntryAt(fileRef folder, const std::string& name);
// Renames from over to, replacing to when it exists; false when it failed.
bool renameReplacing(fileRef folder, const std::string& from,
                     const std::string& to);
// Renames from to to only when no entry to exists; false when it did not
// happen. Where the system cannot refuse in the rename itself, the name
// is looked at first (the run's lock keeps it free meanwhile).
bool renameNotReplacing(fileRef folder, const std::string& from,
                        const std::string& to);
// Opens the folder path to reach its entries (no lock taken); empty when
// it cannot (errno says why).
uniqueFd openFolder(const std::string& path);
// Makes the folder path and each missing folder above it, for their owner
// alone; false when one cannot be made (errno says why).
bool makeFolders(const std::string& path);
// Sets the file's modification time to now; false when it cannot.
bool touchNow(fileRef file);
// The names of the folder's entries ("." and ".." among them); nullopt when
// it cannot be listed.
std::optional<std::vector<std::string>> listFolder(fileRef folder);
// The same for the folder at path.
std::optional<std::vector<std::string>> listFolder(const std::string& path);

// Flushes the folder's entries to the medium; false when that failed (a
// file system that cannot flush a folder counts as flushed).
bool flushFolder(fileRef folder);
// Flushes every file of the folder's volume in one call; false when that
// failed or the system has no such call (each file is flushed then).
bool flushVolume(fileRef folder);

// True when the folder's file system is served by a program (FUSE), or
// the system does not tell.
bool maybeInUserSpace(fileRef folder);

// The space of the volume a folder is on.
struct volumeSpace {
  int64_t freeBytes = 0;       // free to this user
  int64_t totalBytes = 0;      // the volume's size; 0 when not told
  int64_t allocationUnit = 1;  // what the system reports it counts in
  bool inUserSpace = false;    // a file system served by a program
  std::string source;  // the device or image it is mounted from, "" unknown
};
// The volume's space; nullopt when the system does not tell.
std::optional<volumeSpace> volumeSpaceOf(fileRef folder);
// False when nothing can be written in the folder: its volume is mounted
// read-only, or the user may not write it (asked without writing).
bool takesWrites(fileRef folder);
