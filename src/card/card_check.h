// Reads a card that brimvale wrote back, lists what the player will find on
// it and reports everything that would make it wrong.
#pragma once

#include <string>

// Checks the card in dir (ending in "/"), printing the table and one
// "problem: " line for each fault. Returns 0 for a consistent card, 1 when
// anything was reported.
int checkCard(const std::string& dir);
