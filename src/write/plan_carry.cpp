// Carrying out a run's plan on the card, a plain run's or an update's.
//
// Order on the card, each step flushed before the next: a manifest (when
// files move or are copied), the old index files, the removals and the
// staging of moved files, a second manifest (when files move), the placing
// of moved files, the copies (each adding its manifest row), the index
// files, the final manifest and the run record. At every point the manifest in
// force names no file that holds anything but what its row says.
#include "write/plan_carry.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "card/card_names.h"
#include "card/card_space.h"
#include "card/index_reserve.h"
#include "card/manifest.h"
#include "card/mgr_layout.h"
#include "card/run_record.h"
#include "input/playlist_record.h"
#include "platform/file_io.h"
#include "platform/folder_ops.h"
#include "platform/stop_request.h"
#include "write/card_fit.h"
#include "write/card_survey.h"
#include "write/copy_loop.h"
#include "write/plan_print.h"
#include "write/track_lines.h"
#include "write/track_sources.h"

bool writeManifest(cardDir& card, const std::vector<manifestRow>& rows,
                   reporter& out, std::string_view settings) {
  const std::string text = formatManifest(rows, settings);
  return writeCardFile(
      card, kManifestName,
      {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
}

namespace {

// A plan being carried out, and what the carrying has done so far.
struct carrier {
  cardDir& card;
  playlistRecord& data;
  runPlan& st;
  reporter& out;
  // Card files set aside as sources of copies, removed once the index is.
  std::vector<setAsideFile> setAside{};
  // --fit (a plain run): the room the tracks have, once the way is clear.
  std::optional<fitRoom> room{};
  // The first number the card's loss kept off it; -1: none.
  int32_t stoppedAt = -1;
  // The first number a stop request kept off it; -1: none.
  int32_t interruptedAt = -1;
  updateTally tally{};
};

// True while the card takes an index: it takes writes, or it is full and
// its index has the room held for it.
bool takesIndex(const cardDir& card) {
  return card.lost == mediumFault::none || card.lost == mediumFault::full;
}

// Each row's card file time as the file has it now, when it is still the
// row's size: the last a run does to a file may move its time on some file
// systems, and an update that finds the time it recorded reads nothing.
void refreshTimes(const cardDir& card, std::vector<manifestRow>& rows) {
  for (manifestRow& row : rows) {
    const auto file = entryStatus(card, slotName(row.slot));
    if (file && file->size == row.cardSize) row.cardMtimeNs = file->mtimeNs;
  }
}

std::vector<manifestRow> withoutTimes(std::vector<manifestRow> rows) {
  for (manifestRow& row : rows) row.cardMtimeNs = 0;
  return rows;
}

// True when rows say more than the manifest found does: not when only card
// file times moved, which an update that writes nothing else does not write.
bool changesManifest(const runPlan& st, const std::vector<manifestRow>& rows,
                     const std::string& settings) {
  // A plain run's first manifest replaced the one found.
  if (st.fresh) return true;
  const std::string text = formatManifest(rows, settings);
  if (text == st.oldManifest) return false;
  const std::vector<manifestRow>& found = st.input.manifest;
  return formatManifest(found, settings) != st.oldManifest ||
         formatManifest(withoutTimes(found), settings) !=
             formatManifest(withoutTimes(rows), settings);
}

std::vector<manifestRow> rowsOutside(std::vector<manifestRow> rows,
                                     const std::set<cardSlot>& doubtful) {
  std::erase_if(rows, [&doubtful](const manifestRow& row) {
    return doubtful.count(row.slot) != 0;
  });
  return rows;
}

// Renames every step's from to its to; the numbers whose move failed go
// into failed.
void renameAll(const cardDir& card, const std::vector<renameStep>& steps,
               std::set<cardSlot>& failedTargets) {
  for (const renameStep& step : steps) {
    if (!renameEntry(card, slotName(step.from), slotName(step.to))) {
      failedTargets.insert(step.to);
    }
  }
}

// What the removals and the staging left undone.
struct clearing {
  std::set<cardSlot> failedStaging;  // staging slots that got no file
  std::set<cardSlot> stillHeld;      // slots whose file could not be taken away
};

// Removes what the plan does not use, and stages every moved file; flushes
// the folder after them.
clearing clearAndStage(carrier& c) {
  const cardDir& card = c.card;
  const syncPlan& plan = c.st.steps;
  clearing done;
  for (const cardSlot slot : plan.removals) {
    // A file the copies still read from is set aside, not removed.
    const auto file = entryStatus(card, slotName(slot));
    auto held = file && file->kind == fileKind::regular
                    ? holdAside(card, slotName(slot), *file,
                                readersOf(*file, c.st.sources, 0))
                    : std::nullopt;
    if (held) {
      c.setAside.push_back(std::move(*held));
    } else if (!removeEntry(card, slotName(slot))) {
      done.stillHeld.insert(slot);
    }
  }
  for (const std::string& name : plan.leftoverRemovals) {
    removeEntry(card, name);
  }
  renameAll(card, plan.stageMoves, done.failedStaging);
  if (!plan.removals.empty() || !plan.leftoverRemovals.empty() ||
      !plan.stageMoves.empty()) {
    syncCard(card);
  }
  for (const renameStep& step : plan.stageMoves) {
    if (done.failedStaging.count(step.to) != 0) {
      done.stillHeld.insert(step.from);
    }
  }
  return done;
}

// The track numbers whose move cannot end in place: its staging failed, or
// the file its number held is still there. The card was listed under the
// run's lock, so every other number is free.
std::set<cardSlot> blockedMoves(const syncPlan& plan, const clearing& done) {
  std::set<cardSlot> blocked;
  for (std::size_t n = 0; n < plan.tracks.size(); ++n) {
    const trackStep& step = plan.tracks[n];
    if (step.action != trackAction::move) continue;
    if (done.failedStaging.count(step.staged) != 0 ||
        done.stillHeld.count(trackSlot(n)) != 0) {
      blocked.insert(trackSlot(n));
    }
  }
  return blocked;
}

// What clearing the way left: whether its manifests were written and the
// old index removed, and the numbers whose move cannot end in place.
struct clearedWay {
  bool manifestWritten = true;
  bool indexRemoved = true;
  std::set<cardSlot> blocked;
};

// Writes back the manifest the card held before the run (or none), once
// the run stops before it changed a track file.
void putBackManifest(carrier& c) {
  const std::string& text = c.st.oldManifest;
  if (c.card.lost == mediumFault::readOnly) return;
  if (text.empty()) {
    removeEntry(c.card, kManifestName);
    return;
  }
  writeCardFile(c.card, kManifestName,
                {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                c.out);
}

// Removes the old index files durably, before any file they name changes:
// a folder written back in any order must not keep the index and lose a
// file. False after telling why not (an index the card will not let go
// of), when the run must change no track file.
bool removeOldIndex(carrier& c) {
  const syncPlan& plan = c.st.steps;
  if (plan.indexRemovals.empty()) return true;
  for (const int32_t number : plan.indexRemovals) {
    const std::string name = indexFileName(number);
    if (!removeEntry(c.card, name)) {
      const mediumFault fault = lastMediumFault();
      c.out.tell(fileFaultEvent{trackFault::cantRemove, c.card.name + name});
      noteCardLoss(c.card, fault, c.out);
      return false;
    }
  }
  if (syncCard(c.card)) return true;
  const mediumFault fault = lastMediumFault();
  c.out.tell(
      fileFaultEvent{trackFault::cantRemove,
                     c.card.name + indexFileName(plan.indexRemovals[0])});
  noteCardLoss(c.card, fault, c.out);
  return false;
}

// Everything before the first file appears under a new name: a manifest
// that holds true through what follows (written before anything changes,
// so that a card refusing it is left as it was), the old index (unless
// indexCurrent), the removals, the staging, and after it the second
// manifest.
clearedWay clearTheWay(carrier& c, bool indexCurrent,
                       const std::string& settings) {
  const syncPlan& plan = c.st.steps;
  cardDir& card = c.card;
  const bool moves = !plan.placeMoves.empty();
  clearedWay way;
  // Only a converting plain run leaves a manifest, so that an update goes
  // on converting; its settings come first, its rows as the files land.
  const bool rewritten =
      keepsManifest(c.st) && (moves || anyCopy(plan) || c.st.fresh);
  if (rewritten &&
      !writeManifest(card, manifestRows(plan, planStage::beforeStaging), c.out,
                     settings)) {
    way.manifestWritten = false;
    return way;
  }
  if (!indexCurrent && !removeOldIndex(c)) {
    // The card stays as it was: its old manifest too.
    if (rewritten) putBackManifest(c);
    way.indexRemoved = false;
    return way;
  }
  if (!keepsManifest(c.st)) removeEntry(card, kManifestName);
  const clearing done = clearAndStage(c);
  way.blocked = blockedMoves(plan, done);
  if (moves) {
    std::set<cardSlot> doubtful = way.blocked;
    doubtful.insert(done.failedStaging.begin(), done.failedStaging.end());
    way.manifestWritten = writeManifest(
        card,
        rowsOutside(manifestRows(plan, planStage::afterStaging), doubtful),
        c.out, settings);
  }
  return way;
}

// Puts the staged files in place; a file that cannot reach its number is
// not left behind, and its number goes into blocked.
void placeAll(const cardDir& card, const syncPlan& plan,
              std::set<cardSlot>& blocked) {
  std::vector<renameStep> placing;
  for (const renameStep& step : plan.placeMoves) {
    if (blocked.count(step.to) == 0) placing.push_back(step);
  }
  renameAll(card, placing, blocked);
  std::vector<std::string> placed;
  for (const renameStep& step : placing) {
    if (blocked.count(step.to) == 0) placed.push_back(slotName(step.to));
  }
  flushEntries(card, placed);
  for (const renameStep& step : plan.placeMoves) {
    if (blocked.count(step.to) != 0) removeEntry(card, slotName(step.from));
  }
}

// Number n's turn when the plan keeps or moves its file: its line, after
// the held files' lines; a move that could not end in place fails it.
void keptTurn(carrier& c, copyLoop& loop, std::size_t n,
              const std::set<cardSlot>& blocked) {
  const trackStep& step = c.st.steps.tracks[n];
  trackInfo& entry = (*c.data.tracks)[n];
  placeHeld(loop);
  if (step.action == trackAction::move && blocked.count(trackSlot(n)) != 0) {
    entry.avail = 0;
    tellTrack(loop, faultEvent(static_cast<int32_t>(n), trackFault::cantCreate,
                               c.card.name + slotName(trackSlot(n))));
    return;
  }
  entry.avail = 1;
  printKeptOrMoved({c.card, c.st.steps, c.tally, loop.out}, n, entry, loop.out);
}

// What loop records of each copy that lands, when the run keeps a
// manifest: its row, added at once to the manifest on the card.
void logLandings(const carrier& c, landingLog& log) {
  const syncPlan& plan = c.st.steps;
  if (anyCopy(plan) && keepsManifest(c.st)) {
    log.added = openEntryToAppend(c.card.fd, kManifestName);
  }
  for (const trackStep& step : plan.tracks) {
    log.planned.push_back(step.action == trackAction::copy ? step.source
                                                           : sourceId{});
  }
  log.convertedSettings = conversionSettings(c.st.copy.encode);
}

// Places the moved files, then gives every number its turn in order,
// copying (or converting) where the plan says so. Returns the final
// manifest's rows.
std::vector<manifestRow> placeAndCopy(carrier& c, std::set<cardSlot> blocked) {
  const syncPlan& plan = c.st.steps;
  placeAll(c.card, plan, blocked);
  landingLog log;
  std::vector<uint64_t> writes;
  for (const trackStep& step : plan.tracks) {
    writes.push_back(
        step.action == trackAction::copy
            ? static_cast<uint64_t>(std::max<int64_t>(step.writeBytes, 0))
            : 0);
  }
  copyLoop loop({c.card, c.st.copy, *c.data.tracks, c.data.trackCount,
                 c.st.sources, std::move(writes)},
                c.out);
  loop.room = c.room ? &*c.room : nullptr;
  loop.clearFirst = c.st.clearFirst;
  // Every copy is hashed as it is written and recorded as it lands.
  logLandings(c, log);
  loop.log = &log;
  for (int32_t number = 0; number < c.data.trackCount; ++number) {
    const auto n = static_cast<std::size_t>(number);
    // A full card still names the files it keeps; one read-only or gone
    // ends the run.
    if (!takesIndex(c.card)) break;
    // Later numbers' conversions start while this one is settled, too.
    startAhead(loop, number);
    const trackAction action = plan.tracks[n].action;
    if (action == trackAction::keep || action == trackAction::move) {
      keptTurn(c, loop, n, blocked);
    } else {
      copyTurn(loop, number);
    }
  }
  finishCopying(loop);
  c.tally.copied += loop.copied;
  c.tally.converted += loop.converted;
  c.tally.bytes += loop.bytes;
  c.stoppedAt = loop.stoppedAt;
  c.interruptedAt = loop.interruptedAt;
  c.setAside.insert(c.setAside.end(), loop.setAside.begin(),
                    loop.setAside.end());
  std::vector<manifestRow> rows =
      rowsOutside(manifestRows(plan, planStage::placed), blocked);
  rows.insert(rows.end(), log.rows.begin(), log.rows.end());
  return rows;
}

// Removes each card file set aside whose readers all have their file, then
// flushes the folder; one a failed number read stays, its bytes on the card.
void removeSetAside(const cardDir& card, const std::vector<setAsideFile>& files,
                    const trackTable& tracks) {
  bool removed = false;
  for (const setAsideFile& file : files) {
    if (std::all_of(file.readers.begin(), file.readers.end(),
                    [&tracks](int32_t n) {
                      return tracks[static_cast<std::size_t>(n)].avail == 1;
                    })) {
      removed = removeEntry(card, file.name) || removed;
    }
  }
  if (removed) syncCard(card);
}

// After the card filled up: tells how many numbers from the first it kept
// off the card on are not on it, and how much room they need beyond what
// the card has left.
void tellMissing(const carrier& c) {
  if (c.stoppedAt < 0) return;
  const std::vector<trackStep>& steps = c.st.steps.tracks;
  const auto space = measureCardSpace(c.card.fd);
  const int64_t unit = space ? space->unit : 1;
  int32_t missing = 0;
  int64_t needed = 0;
  for (int32_t n = c.stoppedAt; n < c.data.trackCount; ++n) {
    const auto at = static_cast<std::size_t>(n);
    if ((*c.data.tracks)[at].avail == 1) continue;
    ++missing;
    needed += spaceTaken(steps[at].writeBytes, unit);
  }
  c.out.tell(missingTracksHint{
      .missing = missing,
      .from = c.stoppedAt + 1,
      .toFree = space && space->freeBytes
                    ? std::max<int64_t>(needed - *space->freeBytes, 0)
                    : 0,
      .plain = c.st.fresh});
}

// After a stop request ended a plain run: the old records of the numbers
// it did not reach whose track files it left as they were.
std::map<int32_t, mgrData> recordsKept(const carrier& c) {
  std::map<int32_t, mgrData> kept;
  if (c.interruptedAt < 0) return kept;
  for (const auto& [number, record] : c.st.oldRecords) {
    const auto n = static_cast<std::size_t>(number);
    if (number < c.interruptedAt || number >= c.data.trackCount ||
        (*c.data.tracks)[n].avail == 1) {
      continue;
    }
    const auto file = entryStatus(c.card, trackFileName(number));
    if (file && file->kind == fileKind::regular) kept.emplace(number, record);
  }
  return kept;
}

// After a stop request ended the run: tells how many numbers from the
// first it kept off the card on are not on it.
void tellInterrupted(const carrier& c) {
  if (c.interruptedAt < 0) return;
  int32_t missing = 0;
  for (int32_t n = c.interruptedAt; n < c.data.trackCount; ++n) {
    missing += (*c.data.tracks)[static_cast<std::size_t>(n)].avail == 1 ? 0 : 1;
  }
  c.out.tell(interruptedEvent{missing, c.interruptedAt + 1});
}

// After the card filled up and the index that no longer names them is in
// place: the track files of the numbers the run did not reach go, unless
// a number of the run still reads one (then it stays, for the next run).
void removeUnreached(const carrier& c) {
  bool removed = false;
  for (int32_t n = c.stoppedAt; n >= 0 && n < c.data.trackCount; ++n) {
    if ((*c.data.tracks)[static_cast<std::size_t>(n)].avail == 1) continue;
    const std::string name = trackFileName(n);
    const auto file = entryStatus(c.card, name);
    if (!file || file->kind != fileKind::regular ||
        !readersOf(*file, c.st.sources, 0).empty()) {
      continue;
    }
    removed = removeEntry(c.card, name) || removed;
  }
  if (removed) syncCard(c.card);
}

// The numbers a --fit run put on the card (those before the first left
// out), after telling what it left out.
int32_t fitEnd(const carrier& c) {
  const fitRoom& room = *c.room;
  const playlistRecord& rec = c.data;
  const int32_t end = room.leftOutFrom < 0 ? rec.trackCount : room.leftOutFrom;
  if (end == rec.trackCount && rec.beyond.empty()) return end;
  int64_t needed = 0;
  for (int32_t n = 0; n < rec.trackCount; ++n) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(n)];
    const auto file =
        entry.avail == 1 ? entryStatus(c.card, trackFileName(n)) : std::nullopt;
    const auto bytes = file       ? std::optional<int64_t>(file->size)
                       : n >= end ? estimatedCardBytes(entry, c.st.copy)
                                  : std::nullopt;
    needed += spaceTaken(bytes.value_or(0), room.unit);
  }
  needed += tellBeyond(rec, c.st.copy, room.unit, c.out);
  c.out.tell(fitSummaryEvent{
      rec.trackCount - end + static_cast<int32_t>(rec.beyond.size()), needed,
      room.cardBytes});
  return end;
}

// The index of what the run put on the card, then what it set aside goes,
// or, when the card filled up, what is missing is said. Returns the exit
// status so far.
int writeIndex(carrier& c) {
  cardDir& card = c.card;
  const int32_t end = c.room ? fitEnd(c) : c.data.trackCount;
  if (!takesIndex(card)) return 1;
  const int rtn =
      outputMgrFile(*c.data.tracks, card, end, c.out, recordsKept(c));
  c.tally.bytes += indexBytes(c.st.steps);
  // The index no longer needs what was set aside.
  if (rtn == 0) removeSetAside(card, c.setAside, *c.data.tracks);
  if (card.lost == mediumFault::full) {
    if (rtn == 0) removeUnreached(c);
    tellMissing(c);
  }
  tellInterrupted(c);
  return rtn;
}

// A plain copy's manifest, once the run ended with its index: its copies
// are what the run was asked for, so a card without room for it or a
// failure says nothing, and the next update copies every track again.
void recordPlainRun(carrier& c, const std::vector<manifestRow>& rows) {
  if (c.card.lost != mediumFault::none) return;
  const std::string text = formatManifest(rows);
  auto file = createCardFile(c.card, kManifestName);
  if (file &&
      writeAll(file->fd(), reinterpret_cast<const uint8_t*>(text.data()),
               text.size())) {
    file->commit();
  }
}

// The final manifest of rows (the plan's and the copies'), written unless
// the card is lost or it says nothing new (a plain copy's only once its
// index is written); false when it could not be.
bool writeFinalManifest(carrier& c, std::vector<manifestRow> rows,
                        const std::string& settings, bool indexed) {
  std::sort(rows.begin(), rows.end(),
            [](const manifestRow& a, const manifestRow& b) {
              return a.slot < b.slot;
            });
  refreshTimes(c.card, rows);
  if (recordsAtEnd(c.st)) {
    if (indexed) recordPlainRun(c, rows);
    return true;
  }
  // Once the card is lost, the manifest in force stays: its rows were added
  // as the files landed.
  return c.card.lost != mediumFault::none || !keepsManifest(c.st) ||
         !changesManifest(c.st, rows, settings) ||
         writeManifest(c.card, rows, c.out, settings);
}

// The run's record, written once the tracks and the index are in place
// (unless the card holds it already or is lost); false when it could not
// be.
bool writeRunRecord(carrier& c) {
  const std::string& text = c.st.record;
  if (text.empty() || c.card.lost != mediumFault::none ||
      readCardText(c.card, kRunRecordName, kMaxRunRecordBytes) == text) {
    return true;
  }
  return writeCardFile(
      c.card, kRunRecordName,
      {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, c.out);
}

}  // namespace

namespace {

// The copies and the index once the way is clear: the moved files placed,
// every number given its file in order, the index written (unless the card
// holds it already) and the final manifest. Returns the exit status.
int copyAndIndex(carrier& c, const clearedWay& way, bool indexCurrent,
                 const std::string& settings) {
  cardDir& card = c.card;
  const runPlan& plan = c.st;
  const syncPlan& steps = plan.steps;
  // --fit's room is measured before the index's is held, which it counts.
  if (plan.fit) {
    c.room = roomOnCard(card, c.data.trackCount,
                        manifestBytesFor(c.data, plan.copy));
  }
  // Room for the index while the card fills: the plan counted it, but a
  // conversion may outgrow its estimate or another program take the room.
  indexReserve reserve;
  if (!indexCurrent) reserve.hold(card, steps.indexFileCount);
  // A number without a location is no track: no failure of the run's.
  const auto numbers = static_cast<int32_t>(steps.tracks.size());
  c.tally.tracks = numbers - unnamedEntries(c.data, numbers);
  const planLines lines{card, steps, c.tally, c.out};
  if (!plan.fresh) printRemovals(lines, false, removals::reused);
  std::vector<manifestRow> rows = placeAndCopy(c, way.blocked);
  reserve.release();
  int rtn = indexCurrent ? 0 : writeIndex(c);
  if (!writeFinalManifest(c, std::move(rows), settings, rtn == 0)) rtn = 1;
  if (!writeRunRecord(c)) rtn = 1;
  if (card.lost != mediumFault::none) rtn = 1;
  if (plan.fresh) return rtn;
  if (takesIndex(card)) printRemovals(lines, false, removals::beyond);
  printSummary(c.tally, false, c.out);
  return rtn;
}

}  // namespace

int carryOut(cardDir& card, playlistRecord& data, runPlan& plan,
             reporter& out) {
  // Stopped before anything changed: the card stays as its index says.
  if (stopWanted()) return 1;
  carrier c{card, data, plan, out};
  c.setAside = heldFilesFound(card, plan.sources);
  const syncPlan& steps = plan.steps;
  for (std::size_t n = 0; n < steps.tracks.size(); ++n) {
    (*data.tracks)[n].avail =
        steps.tracks[n].action == trackAction::keep ? 1 : 0;
  }
  const bool indexCurrent =
      !plan.fresh && !changesCard(steps) && indexIsCurrent(card, steps, data);
  const std::string settings = cardSettings(plan.copy);
  const clearedWay way = clearTheWay(c, indexCurrent, settings);
  // No track file changes while an old index may still name it.
  if (!way.indexRemoved) return 1;
  if (!way.manifestWritten) {
    // An index that went is written again, of the files kept in place.
    if (takesIndex(card) && !entryStatus(card, indexFileName(0))) {
      outputMgrFile(*data.tracks, card, data.trackCount, out);
    }
    return 1;
  }
  return copyAndIndex(c, way, indexCurrent, settings);
}
