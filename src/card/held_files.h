// Written card files held back so that one flush of the card serves many,
// that flush going on behind the writing of the next files.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card/card_dir.h"

// A held number's file: in place, or gone, with what the failure said of
// the card.
struct placedFile {
  int32_t number = 0;
  bool inPlace = false;
  mediumFault fault = mediumFault::none;
};
// Each number in the order its file was held.
using placedFiles = std::vector<placedFile>;

// Written files held back so that one flush of the card serves many: each is
// renamed over its final name only once its bytes are on the medium. One
// flush at a time may go on behind the writing of the next files.
class heldFiles {
 public:
  // Holds file, whose number has all its bytes written.
  void hold(int32_t number, pendingFile file);
  // True when number's file is held (or being flushed).
  bool holds(int32_t number) const;
  // True when nothing is held or being flushed.
  bool idle() const { return files_.empty() && !flushing_; }
  // True when the held files are many or large enough to be flushed now.
  bool full() const;
  // Starts flushing the held files' bytes on a thread of its own (one
  // flush of the whole card, else each file's own) and holds nothing after;
  // first finishes the flush before it, and returns what that one placed.
  placedFiles flushBehind(const cardDir& dir);
  // Finishes the flush under way, then flushes the held files; renames each
  // file over its final name once its bytes are on the medium and flushes
  // the folder, then the entries of every file renamed since the last
  // call. Returns all of them. Holds nothing after.
  placedFiles placeHeld(const cardDir& dir);

 private:
  struct batch {
    std::vector<std::pair<int32_t, pendingFile>> files;
    // Per file: flushed, else what the failure said of the card.
    std::future<std::vector<std::pair<bool, mediumFault>>> flushed;
  };
  batch startFlush(const cardDir& dir);
  static placedFiles finish(const cardDir& dir, batch& b,
                            std::vector<std::string>& renamed);

  std::vector<std::pair<int32_t, pendingFile>> files_;
  std::vector<std::string> renamed_;  // placed, entries not flushed yet
  std::uint64_t bytes_ = 0;
  std::optional<batch> flushing_;
};
inline constexpr std::size_t kHeldFiles = 64;
inline constexpr std::uint64_t kHeldBytes = std::uint64_t{64} * 1024 * 1024;
