// Several inputs onto one card: the records of each input (or each
// playlist of one export) joined into the one record a run works from,
// their entries numbered on in the order given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/playlist_record.h"

// Where one read's entries stand in the joined record.
struct inputPart {
  std::string path;               // the input as lines name it
  int32_t first = 0;              // the card number of its first entry
  int32_t count = 0;              // its entries that got a card number
  bool namesMusicFolder = false;  // its record names a music folder
};

// What reading every input gives.
struct joinedRecord {
  playlistRecord rec;            // every read's entries, in order
  std::vector<inputPart> parts;  // one per read, in order
  // Every read's entries, also those past the card's numbers, which rec
  // does not hold.
  int64_t entries = 0;
};

// Appends part's entries to joined.rec behind those it holds, as far as
// the card's numbers go, the rest to joined.rec.beyond; counts them all
// into joined.entries. The first
// part is taken whole, with what it says of its input.
void joinRecord(joinedRecord& joined, playlistRecord part,
                const std::string& path);
// Leaves out the empty entries behind rec's playlist (emptyBehind): one of
// several inputs gives the card its playlist's entries alone.
void dropEmptyBehind(playlistRecord& rec);
// Takes the entries rated below minStars out of rec's, the rest moving up
// in order; entries without a rating stay. Returns how many were taken.
int32_t leaveOutBelowRating(playlistRecord& rec, int minStars);
// The entries of rec whose location names the same file as an earlier
// entry's.
int32_t countRepeats(const playlistRecord& rec);
