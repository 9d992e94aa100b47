// Reads a card that brimvale wrote back, lists what the player will find on
// it and reports everything that would make it wrong.
#pragma once

#include <string>

#include "report/report.h"

// How much of the card checkCard reads.
enum class checkDepth {
  full,   // every track file's bytes against the manifest's hashes too
  quick,  // the manifest's sizes only
};

// Checks the card in dir (ending in "/"), telling out a row for each track
// and a problem for each fault. Returns 0 for a consistent card, 1 when
// anything was reported.
int checkCard(const std::string& dir, reporter& out,
              checkDepth depth = checkDepth::full);
