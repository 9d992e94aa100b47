#include "card/held_files.h"

#include <algorithm>
#include <utility>

#include "platform/folder_ops.h"

namespace {

// Flushes the bytes of the files open on fds: one flush of the whole card
// when wholeCard and that works, else each file's own (a failed flush of the
// card does not say whose bytes are missing). True for each file whose
// bytes are on the medium, else what the failure said of the card (the
// error is this thread's).
std::vector<std::pair<bool, mediumFault>> flushBytes(
    fileRef dir, bool wholeCard, std::vector<fileRef> files) {
  if (wholeCard && flushVolume(dir)) {
    return {files.size(), {true, mediumFault::none}};
  }
  std::vector<std::pair<bool, mediumFault>> flushed;
  for (const fileRef file : files) {
    const bool ok = flushFile(file);
    flushed.emplace_back(ok, ok ? mediumFault::none : lastMediumFault());
  }
  return flushed;
}

}  // namespace

void heldFiles::hold(int32_t number, pendingFile file) {
  if (const auto st = statusOf(file.fd())) {
    bytes_ += static_cast<uint64_t>(st->size);
  }
  files_.emplace_back(number, std::move(file));
}

bool heldFiles::holds(int32_t number) const {
  const auto has = [number](const auto& files) {
    return std::any_of(files.begin(), files.end(), [number](const auto& held) {
      return held.first == number;
    });
  };
  return has(files_) || (flushing_ && has(flushing_->files));
}

bool heldFiles::full() const {
  return files_.size() >= kHeldFiles || bytes_ >= kHeldBytes;
}

heldFiles::batch heldFiles::startFlush(const cardDir& dir) {
  batch b{std::exchange(files_, {}), {}};
  bytes_ = 0;
  std::vector<fileRef> fds;
  for (const auto& held : b.files) fds.push_back(held.second.fd());
  // A file system in user space may take a flush of the whole card as its
  // kernel side's alone: each file is flushed there, which reaches its
  // medium.
  b.flushed = std::async(std::launch::async, flushBytes, fileRef(dir.fd),
                         !maybeInUserSpace(dir.fd), std::move(fds));
  return b;
}

placedFiles heldFiles::finish(const cardDir& dir, batch& b,
                              std::vector<std::string>& renamed) {
  const auto flushed = b.flushed.get();
  placedFiles placed;
  bool any = false;
  for (std::size_t i = 0; i < b.files.size(); ++i) {
    auto& [number, file] = b.files[i];
    const bool ok = flushed[i].first && file.place(true);
    const mediumFault fault = ok                 ? mediumFault::none
                              : flushed[i].first ? lastMediumFault()
                                                 : flushed[i].second;
    placed.push_back({number, ok, fault});
    if (ok) renamed.push_back(file.finalName());
    any |= ok;
  }
  // Renames that may not last leave nothing an index could misname.
  if (any && !syncCard(dir)) {
    const mediumFault fault = lastMediumFault();
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (!placed[i].inPlace) continue;
      removeEntryAt(dir.fd, b.files[i].second.finalName());
      placed[i] = {placed[i].number, false, fault};
    }
  }
  return placed;
}

placedFiles heldFiles::flushBehind(const cardDir& dir) {
  placedFiles placed;
  if (flushing_) placed = finish(dir, *flushing_, renamed_);
  flushing_.reset();
  if (!files_.empty()) flushing_ = startFlush(dir);
  return placed;
}

placedFiles heldFiles::placeHeld(const cardDir& dir) {
  placedFiles placed = flushBehind(dir);
  if (flushing_) {
    const placedFiles last = finish(dir, *flushing_, renamed_);
    placed.insert(placed.end(), last.begin(), last.end());
    flushing_.reset();
  }
  // What follows (an index) may name these files only once their entries
  // hold their start and size.
  flushEntries(dir, std::exchange(renamed_, {}));
  return placed;
}
