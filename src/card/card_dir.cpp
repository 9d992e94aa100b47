#include "card/card_dir.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "card/card_names.h"
#include "card/manifest.h"
#include "card/run_record.h"
#include "platform/folder_ops.h"

namespace {

// Five digits hold at most 99999, so there are 100000 serials, 0 to 99999.
inline constexpr unsigned kTempSerials =
    static_cast<unsigned>(largestNumberIn(kTempFileName.digits)) + 1;

}  // namespace

lockOutcome openCardDir(const std::string& path, cardDir& dir) {
  dir.name = path;
  switch (openLockedFolder(path, kLockFileName, dir.fd, dir.lock)) {
    case folderLock::locked:
      return lockOutcome::locked;
    case folderLock::inUse:
      return lockOutcome::inUse;
    case folderLock::failed:
      break;
  }
  return lockOutcome::failed;
}

// The exchange leaves other.name_ surely empty, which a plain string move does not promise;
// otherwise other's destructor could remove the file now owned here.
pendingFile::pendingFile(pendingFile&& other) noexcept
    : dir_(other.dir_),
      name_(std::exchange(other.name_, {})),
      finalName_(std::move(other.finalName_)),
      fd_(std::move(other.fd_)) {}

pendingFile& pendingFile::operator=(pendingFile&& other) noexcept {
  if (this != &other) {
    // The file held so far must go before its name is overwritten, or its temporary would stay on
    // the card.
    discard();
    dir_ = other.dir_;
    name_ = std::exchange(other.name_, {});
    finalName_ = std::move(other.finalName_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

pendingFile::~pendingFile() { discard(); }

void pendingFile::discard() {
  // Callers read lastMediumFault after a failed commit, so the cleanup must not replace the error
  // that caused it.
  const lastErrorKept failure;
  fd_.close();
  if (!name_.empty()) removeEntryAt(dir_, name_);
  name_.clear();
}

bool pendingFile::commit() {
  if (!place(false)) return false;
  if (flushFile(fd_) && fd_.close() && flushFolder(dir_)) return true;
  const lastErrorKept failure;
  // place has emptied name_, so discard would no longer remove anything; the file has to be
  // removed under its final name.
  removeEntryAt(dir_, finalName_);
  return false;
}

bool pendingFile::place(bool onMedium) {
  // The handle stays open: the entry is flushed through it after the
  // rename.
  const bool written = onMedium || flushFileData(fd_);
  // A failed flush skips the rename, which leaves an older file under the final name untouched.
  if (!written || !renameReplacing(dir_, name_, finalName_)) {
    discard();
    return false;
  }
  name_.clear();
  return true;
}

std::optional<pendingFile> createCardFile(cardDir& dir,
                                          const std::string& finalName) {
  if (const auto st = entryStatus(dir, finalName);
      st && st->kind == fileKind::folder) {
    // No system call failed here, so an earlier error must not pass for the reason of this
    // refusal.
    forgetLastError();
    return std::nullopt;
  }
  for (unsigned tries = 0; tries < kTempSerials; ++tries) {
    // The counter runs on across calls, so a new file does not retry the serials just used; after
    // 99999 the remainder is 0 again.
    const std::string name =
        temporaryFileName(static_cast<int32_t>(dir.nextTemp++ % kTempSerials));
    createdFile made = createExclusive(dir.fd, name);
    if (made.file) {
      return pendingFile(dir.fd, name, finalName, std::move(made.file));
    }
    // Only a taken name is worth another serial.
    if (!made.nameTaken) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fileStatus> entryStatus(const cardDir& dir,
                                      const std::string& name) {
  return entryStatusAt(dir.fd, name);
}

bool removeEntry(const cardDir& dir, const std::string& name) {
  return removeEntryAt(dir.fd, name);
}

bool renameEntry(const cardDir& dir, const std::string& from,
                 const std::string& to) {
  return renameNotReplacing(dir.fd, from, to);
}

bool syncCard(const cardDir& dir) { return flushFolder(dir.fd); }

bool inUserSpace(const cardDir& dir) { return maybeInUserSpace(dir.fd); }

bool flushEntries(const cardDir& dir, const std::vector<std::string>& names) {
  if (names.empty()) return true;
  if (!inUserSpace(dir) && flushVolume(dir.fd)) return true;
  bool flushed = true;
  for (const std::string& name : names) {
    // A read-only handle flushes the file as well.
    const uniqueFd fd = openEntryToRead(dir.fd, name);
    // flushed stands last so that one failed file does not keep the others from being flushed.
    flushed = fd && flushFile(fd) && flushed;
  }
  return flushFolder(dir.fd) && flushed;
}

std::optional<std::vector<std::string>> listCard(const cardDir& dir) {
  auto names = listFolder(dir.fd);
  if (names) std::erase(*names, std::string(kLockFileName));
  return names;
}

namespace {

// True when the folder at path can be listed and holds a name named
// takes.
bool holdsNameOf(const std::string& path, bool (*named)(std::string_view)) {
  const auto names = listFolder(path);
  return names &&
         std::any_of(names->begin(), names->end(),
                     [named](const std::string& n) { return named(n); });
}

}  // namespace

bool holdsCardFiles(const std::string& path) {
  return holdsNameOf(path, isCardFileName);
}

bool holdsRunFiles(const std::string& path) {
  return holdsNameOf(path, [](std::string_view name) {
    return isRunFileName(name) || name == kManifestName ||
           name == kRunRecordName;
  });
}

mediumFault cardLossOf(const cardDir& card, mediumFault fault) {
  if (fault != mediumFault::none) return fault;
  // Some file systems in user space call a full card's refusal by another
  // name: a card with no room left is full all the same.
  const auto space = volumeSpaceOf(card.fd);
  return space && space->freeBytes <= 0 ? mediumFault::full : mediumFault::none;
}

bool noteCardLoss(cardDir& card, mediumFault fault, reporter& out) {
  if (card.lost != mediumFault::none) return true;
  fault = cardLossOf(card, fault);
  if (fault == mediumFault::none) return false;
  card.lost = fault;
  const cardLoss why = fault == mediumFault::readOnly ? cardLoss::readOnly
                       : fault == mediumFault::full   ? cardLoss::full
                                                      : cardLoss::gone;
  out.tell(cardLostEvent{why, card.argument});
  return true;
}

bool noteReadOnlyCard(cardDir& card, reporter& out) {
  return !takesWrites(card.fd) &&
         noteCardLoss(card, mediumFault::readOnly, out);
}

bool writeCardFile(cardDir& card, const std::string& name,
                   std::span<const uint8_t> bytes, reporter& out) {
  const std::string path = card.name + name;
  auto file = createCardFile(card, name);
  const bool created = file.has_value();
  if (!created || !writeAll(file->fd(), bytes.data(), bytes.size()) ||
      !file->commit()) {
    const mediumFault fault = lastMediumFault();
    out.tell(fileFaultEvent{
        created ? trackFault::writeError : trackFault::cantCreate, path});
    // After a failed writeAll the temporary exists until file goes out of scope, so free space is
    // measured with the partial file still on the card.
    noteCardLoss(card, fault, out);
    return false;
  }
  return true;
}
