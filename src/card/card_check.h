// Reads a card that brimvale wrote back, lists what the player will find on
// it and reports everything that would make it wrong.
#pragma once

#include <string>

#include "report/report.h"

// Checks the card in dir (ending in "/"), telling out a row for each track
// and a problem for each fault. Returns 0 for a consistent card, 1 when
// anything was reported.
int checkCard(const std::string& dir, reporter& out);
