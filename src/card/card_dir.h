// The card folder as a run writes it: locked against a second run, every
// file written under a temporary name and renamed over its final name only
// once its bytes are on the medium, no link ever followed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/folder_ops.h"
#include "report/report.h"

// The card folder of a run: its descriptor (which holds the run's lock),
// its name as messages print it, the serial of the next temporary name, and
// whether the card still takes writes.
struct cardDir {
  uniqueFd fd;
  lockFile lock;         // where the system locks files, not folders
  std::string name;      // the path it was opened as, ending in "/"
  std::string argument;  // the card folder as the user gave it, as shown
  unsigned nextTemp = 0;
  // Once a write said the card is read-only, full or gone: the run writes
  // nothing more but, on a full card, its index.
  mediumFault lost = mediumFault::none;
};

enum class lockOutcome { locked, inUse, failed };

// Opens the folder path (ending in "/") into dir, named path, and takes the
// exclusive lock on it. A file system without locks counts as locked.
lockOutcome openCardDir(const std::string& path, cardDir& dir);

// A new file in the card folder under a temporary name; removed again when
// it goes uncommitted.
class pendingFile {
 public:
  pendingFile(fileRef dir, std::string name, std::string finalName, uniqueFd fd)
      : dir_(dir),
        name_(std::move(name)),
        finalName_(std::move(finalName)),
        fd_(std::move(fd)) {}
  pendingFile(pendingFile&& other) noexcept;
  pendingFile& operator=(pendingFile&& other) noexcept;
  pendingFile(const pendingFile&) = delete;
  pendingFile& operator=(const pendingFile&) = delete;
  ~pendingFile();
  fileRef fd() const { return fd_; }
  const std::string& finalName() const { return finalName_; }
  // Its temporary name; empty once committed.
  const std::string& name() const { return name_; }
  // Flushes the bytes to the medium, renames the file over its final name,
  // flushes the file again (on FAT its new entry gets the file's start and
  // size only so) and the folder. False when any step failed; the file is
  // gone then.
  bool commit();
  // Renames a file whose bytes onMedium says are already on the medium (or
  // flushes them first), leaving its entry and the folder to be flushed by
  // the caller (flushEntries). False when it failed; the file is gone then.
  bool place(bool onMedium);

 private:
  // Closes and removes the file unless it was committed.
  void discard();

  fileRef dir_;
  std::string name_;  // empty once committed or moved from
  std::string finalName_;
  uniqueFd fd_;
};

// Creates a new, empty temporary file in the card folder that is to become
// finalName (never through a link, never over an existing file); nullopt
// when the folder refuses it or finalName is a folder, which stays.
std::optional<pendingFile> createCardFile(cardDir& dir,
                                          const std::string& finalName);
// The status of the entry name itself (a link is not followed); nullopt
// when there is none.
std::optional<fileStatus> entryStatus(const cardDir& dir,
                                      const std::string& name);
// Removes the entry name (a file or a link, never a folder) when it exists;
// false when it is still there.
bool removeEntry(const cardDir& dir, const std::string& name);
// Renames the entry from to to, never over an existing entry; false when
// it did not happen.
bool renameEntry(const cardDir& dir, const std::string& from,
                 const std::string& to);
// Flushes the folder's entries to the medium; false when that failed.
bool syncCard(const cardDir& dir);
// True when the card folder is on a file system served in user space,
// where a flush of the whole card may stop short of the medium.
bool inUserSpace(const cardDir& dir);
// Makes the entries of the files names renamed into place last, with
// their start and size, and the folder, durable: one flush of the whole
// card, else (in user space, or when that fails) each file's own. False
// when that failed.
bool flushEntries(const cardDir& dir, const std::vector<std::string>& names);
// The names of the folder's entries but the run's own lock file, nullopt
// when it cannot be listed.
std::optional<std::vector<std::string>> listCard(const cardDir& dir);
// True when the folder at path holds a track or index file of a card
// (isCardFileName); false when it holds none or cannot be listed.
bool holdsCardFiles(const std::string& path);
// True when it holds any file a run leaves (isRunFileName, or the
// manifest); false when it holds none or cannot be listed.
bool holdsRunFiles(const std::string& path);
// After a write on card failed with fault (lastMediumFault, read before the
// failure's own line was told): a card that is read-only, full (or that
// has no room left, whatever the error) or gone is lost for the run, and
// out is told so the first time. True when the card is lost, now or before.
bool noteCardLoss(cardDir& card, mediumFault fault, reporter& out);
// Before a dry run prints its plan: true, after the card-lost line, when
// nothing could be written on the card, so that the dry run ends as the
// real run would.
bool noteReadOnlyCard(cardDir& card, reporter& out);
// The loss fault means for card (as noteCardLoss tells it), without telling
// it; none while the card still takes writes.
mediumFault cardLossOf(const cardDir& card, mediumFault fault);
// Writes bytes durably as the card file name; false after telling out why
// not (and that the card is lost, when it is).
bool writeCardFile(cardDir& card, const std::string& name,
                   std::span<const uint8_t> bytes, reporter& out);
