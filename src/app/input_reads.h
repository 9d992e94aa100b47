// The reading stage of a run: every input read in turn (an export once for
// each --playlist), what the run says of each told, its locations made
// local, and their entries joined into the one record the run works from.
#pragma once

#include <optional>

#include "app/run_context.h"
#include "card/card_dir.h"
#include "input/input_join.h"
#include "report/report.h"

// Reads every input of info into joined, in order, as options ask, telling
// out what the run says of each. Returns the exit status when the run ends
// here (after telling why), nullopt to go on.
std::optional<int> readInputs(fileInfo& info, const runOptions& options,
                              joinedRecord& joined, reporter& out);
// True when no entry of read's record has a location, or one names a file
// that opens (a file in card counts: the run reads it in its place, set
// aside or not). Otherwise tells out each entry's fault, as its copy would,
// and of each input that none of its entries could be read: the run ends
// before it touches the card.
bool namesReadableFile(joinedRecord& read, const cardDir& card, reporter& out);
// Tells the user, once for each input, when its tracks failed because it
// names files of another computer that no --map or --music-folder made
// local.
void hintIfOtherComputer(const joinedRecord& read, reporter& out);
// Tells out how many of rec's numbers no location names, when any does
// not.
void hintUnnamedNumbers(const playlistRecord& rec, reporter& out);
