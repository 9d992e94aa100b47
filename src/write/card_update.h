// Writing the card: a plain run and an update (--update, --dry-run) are two
// plans, carried out by one carrier or printed by a dry run. An update
// brings the card up to date with the playlist, writing only what changed;
// a plain run writes every track anew.
#pragma once

#include <string>

#include "card/card_dir.h"
#include "input/playlist_record.h"
#include "report/report.h"
#include "write/track_copy.h"

// How an update writes, as its options ask.
struct updateSettings {
  copySettings copy;
  // --convert, --bitrate or --no-convert given: the card's recorded
  // settings are not taken.
  bool conversionChosen = false;
  bool dryRun = false;  // only tell what it would do
  std::string record;   // the run record the card keeps (run_record.h)
};

// How a plain run writes, as its options ask.
struct plainSettings {
  copySettings copy;
  bool fit = false;     // the tracks in order while they fit the card
  bool dryRun = false;  // only tell what it would do
  std::string record;   // the run record the card keeps (run_record.h)
};

// Writes every track of rec onto card as settings say, in place of what
// the card held (with fit, the tracks in order while they fit it, telling
// what it leaves out), then its index files; with conversion, the manifest
// an update goes on from. With dryRun it only tells what it would do, the
// files it removes, the space it needs and the card's free space. Returns
// the exit status.
int plainRun(cardDir& card, const plainSettings& settings, playlistRecord& rec,
             reporter& out);
// Updates card from the playlist read into rec: keeps what is there,
// moves what is elsewhere, copies the rest, removes what is unused; with
// dryRun only tells that, to out. Returns the exit status.
int updateProc(cardDir& card, const updateSettings& settings,
               playlistRecord& rec, reporter& out);
