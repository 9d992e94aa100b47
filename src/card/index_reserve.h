// Room held on the card for its index files while a run writes its tracks,
// so that a card that fills up mid-way still takes the index of the tracks
// that are on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card/card_dir.h"

// Index-sized files under temporary names, removed when the reserve is
// released or goes (a killed run's are leftovers the next run removes).
class indexReserve {
 public:
  // Holds room for count index files; false when the card has no room for
  // them. A card that refuses the files for another reason holds none, and
  // the writing of the index tells why.
  bool hold(cardDir& dir, int32_t count);
  // Gives the room back, just before the index files are written.
  void release() { files_.clear(); }
  // The temporary names the reserve holds.
  std::vector<std::string> names() const;

 private:
  std::vector<pendingFile> files_;
};
