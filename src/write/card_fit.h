// Filling a card in playlist order while the tracks fit (--fit): the room
// a run has on the card, what each track file takes of it, and how a run
// that leaves tracks out says by how much.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "card/card_dir.h"

// What the files still to be written may take of the card. Every file
// takes whole allocation units; the reserve (the index and manifest) is
// never part of it.
struct fitRoom {
  int64_t left = 0;
  int64_t unit = 1;
  bool closed = false;  // a track did not fit: every later one is left out
  // By track number: what the card file there now takes, given back once
  // a new file has replaced it.
  std::vector<int64_t> replaced;
  // What the card offers the tracks in all: its free space, what the run
  // removes and replaces, less the reserve.
  int64_t cardBytes = 0;
  int64_t reserve = 0;       // kept for the index files and manifest
  int32_t leftOutFrom = -1;  // the first number left out, -1 for none
};

// The room of freeBytes less reserve on a card of unit.
fitRoom openRoom(int64_t freeBytes, int64_t reserve, int64_t unit);
// The room on card for count track numbers: its free space, the index
// files, manifest and leftovers still there (the run removes them), the
// track files it replaces; less the index files for count numbers and
// twice a manifest of manifestBytes (its rows added, then written whole).
// Without a measure of the card, or a free space to trust, room for
// anything (cardBytes then counts only what the run frees).
fitRoom roomOnCard(const cardDir& card, int32_t count, int64_t manifestBytes);
// True when a file of bytes fits room and room is still open.
bool roomFor(const fitRoom& room, int64_t bytes);
// True when a file of bytes for number fits room once the old file under
// number gives its room back.
bool fitsInPlace(const fitRoom& room, int32_t number, int64_t bytes);
// roomFor, taking the units when it fits and closing room when not.
bool takeRoom(fitRoom& room, int64_t bytes);
// The file of number is on the card: the space of the one it replaced
// comes back.
void placedInRoom(fitRoom& room, int32_t number);
// The old file under number stays on the card (set aside): its space does
// not come back.
void stillTaken(fitRoom& room, int32_t number);
// How many of sizes (by number) fit room in order, up to the first that
// does not, the old file under each number given back before it.
int32_t fittingCount(std::span<const int64_t> sizes, fitRoom room);
