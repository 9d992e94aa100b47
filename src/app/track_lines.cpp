/*
 * Turns a track's outcome or fault into one printf-style line, with its word looked up in a table
 * by the enum's value. An outcome is entered in the status line's counts first and printed second,
 * while a fault is only printed. A null status skips the counting but still prints.
 */
#include "app/track_lines.h"

#include <array>

namespace {

// In the order of trackDone and of trackFault.
constexpr std::array<const char*, 4> kDoneWords{"copied", "converted", "kept",
                                                "moved"};
constexpr std::array<const char*, 5> kFaultWords{
    "can't open file", "can't convert", "can't create file", "read error",
    "write error"};

using sayFunction = void (*)(statusLine*, const char*, ...);

sayFunction sayerFor(lineTurn turn) {
  return turn == lineTurn::held ? sayHeld : say;
}

}  // namespace

void sayDone(statusLine* status, trackDone done, const std::string& cardFile,
             const trackInfo& entry, const std::string& from, lineTurn turn) {
  const char* title = entry.name ? entry.name->c_str() : kNoName;
  if (status != nullptr &&
      (done == trackDone::copied || done == trackDone::converted)) {
    status->trackWritten(done == trackDone::converted);
  } else if (status != nullptr) {
    // Reached for kept and moved, which don't count as written.
    status->trackSettled();
  }
  if (done == trackDone::moved) {
    sayerFor(turn)(status, "moved %s to %s, %s\n", from.c_str(),
                   cardFile.c_str(), title);
  } else {
    // at() throws std::out_of_range for an enum value past the table's end; kept, value 2, picks
    // the third word.
    sayerFor(turn)(status, "%s %s, %s\n",
                   kDoneWords.at(static_cast<std::size_t>(done)),
                   cardFile.c_str(), title);
  }
}

void sayFault(statusLine* status, trackFault fault, const std::string& path,
              lineTurn turn) {
  sayerFor(turn)(status, "%s %s\n",
                 kFaultWords.at(static_cast<std::size_t>(fault)), path.c_str());
}
