#include "card/card_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "audio/audio.h"
#include "card/card_dir.h"
#include "card/card_names.h"
#include "card/content_hash.h"
#include "card/manifest.h"
#include "card/mgr_layout.h"
#include "card/run_record.h"
#include "platform/file_io.h"
#include "platform/folder_ops.h"
#include "platform/stop_request.h"
#include "report/report.h"

namespace {

// What the check has found so far.
struct cardState {
  std::string dir;  // ends in "/"
  reporter& out;
  int problems = 0;
  int indexFiles = 0;
  int tracks = 0;
  uint64_t bytes = 0;
  std::set<int32_t> copied{};          // numbers of the records that say copied
  std::set<int32_t> indexNumbers{};    // index files present
  std::set<std::string> trackNames{};  // numbered track files present
  std::set<std::string> leftovers{};   // temporary files of a killed run
  std::set<std::string> held{};        // files a stopped run set aside
};

__attribute__((format(printf, 2, 3))) void problem(cardState& card,
                                                   const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  va_end(args);
  text.pop_back();
  card.out.tell(checkProblemEvent{std::move(text)});
  ++card.problems;
}

// Checks a copied record's track file and prints its row.
void checkTrackFile(cardState& card, const mgrData& r, int32_t number) {
  card.copied.insert(number);
  const std::string track = card.dir + trackFileName(number);
  const auto st = linkStatusOf(track);
  if (!st || st->kind == fileKind::folder) {
    problem(card, "record %d says copied, but %s is missing", number,
            track.c_str());
    return;
  }
  if (st->kind != fileKind::regular) {
    problem(card, "record %d: %s is a link, not a track file", number,
            track.c_str());
    return;
  }
  if (st->size == 0) {
    problem(card, "record %d: %s is empty", number, track.c_str());
  }
  const audioProbe audio = probeAudio(track);
  const auto title = readTitle(r);
  card.out.tell(
      checkRowEvent{number, st->size, audio.codec, audio.seconds, title});
  if (audio.kind != audioKind::playsAsIs) {
    problem(
        card, "track %d: %s; the player plays AAC in MP4%s", number,
        audio.what.c_str(),
        audio.kind == audioKind::convertible ? " (brimvale --convert)" : "");
  }
  ++card.tracks;
  card.bytes += static_cast<uint64_t>(st->size);
}

void checkRecord(cardState& card, const mgrData& r, int32_t number) {
  for (const std::string& line : recordProblems(r, number)) {
    problem(card, "%s", line.c_str());
  }
  if (r.work1 == kWork1Copied) checkTrackFile(card, r, number);
}

// Reads index file fileNum, which the folder holds.
void checkIndexFile(cardState& card, int32_t fileNum) {
  const std::string path = (card.dir + indexFileName(fileNum));
  const auto st = linkStatusOf(path);
  ++card.indexFiles;
  if (st && st->kind == fileKind::link) {
    problem(card, "%s is a link, not an index file", path.c_str());
    return;
  }
  const bool regular = st && st->kind == fileKind::regular;
  if (!regular || st->size != kMgrFileSize) {
    problem(card, "%s: size %lld, not %d", path.c_str(),
            regular ? static_cast<long long>(st->size) : -1LL,
            static_cast<int>(kMgrFileSize));
    return;
  }
  mgrImage image{};
  const filePtr in = openStreamToRead(path);
  if (!in ||
      std::fread(image.data(), 1, image.size(), in.get()) != image.size()) {
    problem(card, "%s: cannot be read", path.c_str());
    return;
  }
  if (!std::equal(image.begin(), image.begin() + kMgrHeadSize,
                  buildMgrHead().dat.begin())) {
    problem(card, "%s: header is not the fixed one", path.c_str());
  }
  for (int32_t k = 0; k < kMgrRecords && !stopWanted(); ++k) {
    checkRecord(card,
                getMgrData(mgrRecordBytes(image, static_cast<std::size_t>(k))),
                fileNum * kMgrRecords + k);
  }
}

// Sorts the folder's entries into index files, track files and leftovers;
// false, after reporting it, when the folder cannot be listed.
bool listCard(cardState& card) {
  const auto names = listFolder(card.dir);
  if (!names) {
    problem(card, "%s cannot be read", card.dir.c_str());
    return false;
  }
  for (const std::string& name : *names) {
    if (const auto n = indexFileNumber(name)) card.indexNumbers.insert(*n);
    if (trackFileNumber(name)) card.trackNames.emplace(name);
    if (isTemporaryName(name)) card.leftovers.emplace(name);
    if (heldFileNumber(name)) card.held.emplace(name);
  }
  return true;
}

// Names each file a run that stopped set aside, with the track file it
// held: no fault of the card, as the next run uses or removes it.
void tellHeld(const cardState& card) {
  for (const std::string& name : card.held) {
    const auto origin = heldOrigin(*heldFileNumber(name));
    card.out.tell(heldFileHint{
        .held = card.dir + name,
        .origin = origin ? card.dir + trackFileName(*origin) : std::string()});
  }
}

// Reads every index file present, and names each one missing before the
// last: the player stops at a gap.
void checkIndexFiles(cardState& card) {
  const int32_t last =
      card.indexNumbers.empty() ? 0 : *card.indexNumbers.rbegin();
  for (int32_t fileNum = 0; fileNum <= last; ++fileNum) {
    if (card.indexNumbers.count(fileNum) != 0) {
      checkIndexFile(card, fileNum);
    } else {
      problem(card, "%s is missing",
              (card.dir + indexFileName(fileNum)).c_str());
    }
  }
}

// Reports numbered track files that no copied record names, such as the
// rest of a copy that failed, and what a killed run left.
void checkLeftovers(cardState& card) {
  for (const std::string& name : card.trackNames) {
    if (card.copied.count(*trackFileNumber(name)) == 0) {
      problem(card, "%s%s has no copied record", card.dir.c_str(),
              name.c_str());
    }
  }
  for (const std::string& name : card.leftovers) {
    problem(card, "%s%s is a leftover temporary file", card.dir.c_str(),
            name.c_str());
  }
}

// True when the track file at path is what row says it holds: its size,
// and unless depth is quick its bytes.
bool holdsWhatRowSays(const std::string& path, const manifestRow& row,
                      checkDepth depth) {
  const uniqueFd fd = openToReadNoLink(path);
  const auto st = fd ? statusOf(fd) : std::nullopt;
  if (!st || st->size != row.cardSize) return false;
  return depth == checkDepth::quick || hashFile(fd) == row.hash;
}

// Holds every track file the manifest describes to its size and hash, so
// that a file holding other audio than it was written with is named.
void checkManifest(cardState& card, checkDepth depth) {
  const std::string path = card.dir + kManifestName;
  const auto text = regularFileText(path, kMaxManifestBytes);
  if (!text) return;
  const auto rows = parseManifest(*text);
  if (!rows) {
    problem(card, "%s is damaged; an update copies every track again",
            path.c_str());
    return;
  }
  for (const manifestRow& row : *rows) {
    if (stopWanted()) return;
    const std::string track = card.dir + trackFileName(row.slot.number);
    if (row.slot.kind != slotKind::track || !row.hash ||
        card.trackNames.count(trackFileName(row.slot.number)) == 0) {
      continue;
    }
    if (!holdsWhatRowSays(track, row, depth)) {
      problem(card, "track %d: %s holds other bytes than %s records",
              row.slot.number, track.c_str(), kManifestName);
    }
  }
}

// The card's record of the run that filled it, when it has one.
void tellRecord(cardState& card) {
  const auto record = readRunRecord(card.dir);
  if (!record) return;
  checkRecordEvent told{.options = optionsLine(record->options)};
  for (const recordedInput& input : record->inputs) {
    told.inputs.emplace_back(input.kind, input.path);
  }
  card.out.tell(told);
}

}  // namespace

int checkCard(const std::string& dir, reporter& out, checkDepth depth) {
  cardState card{.dir = dir, .out = out};
  out.tell(checkStartEvent{});
  if (listCard(card)) {
    // A stop request ends the check where it is: nothing is said of what
    // it did not read.
    checkIndexFiles(card);
    if (!stopWanted()) checkLeftovers(card);
    if (!stopWanted()) checkManifest(card, depth);
    if (!stopWanted()) tellHeld(card);
    if (!stopWanted()) tellRecord(card);
  }
  // Stopped part way: no summary of a check not made.
  if (stopWanted()) return stopStatus(stopRequested());
  out.tell(checkSummaryEvent{card.indexFiles, card.tracks, card.bytes,
                             card.problems});
  return card.problems == 0 ? 0 : 1;
}
