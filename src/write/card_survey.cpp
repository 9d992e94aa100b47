// What a run's plan is worked out from, read before anything on the card
// changes: the card folder's files, its manifest and free space, and what
// each track number wants of its source.
#include "write/card_survey.h"

#include <cstring>
#include <limits>

#include "card/card_names.h"
#include "card/card_space.h"
#include "card/mgr_layout.h"
#include "input/record_location.h"
#include "platform/file_io.h"
#include "platform/folder_ops.h"
#include "write/convert_ahead.h"
#include "write/track_gain.h"

std::string slotName(cardSlot slot) {
  return slot.kind == slotKind::track ? trackFileName(slot.number)
                                      : stagedFileName(slot.number);
}

cardSlot trackSlot(std::size_t n) {
  return {slotKind::track, static_cast<int32_t>(n)};
}

bool cardHashes::operator()(cardSlot slot, const contentHash& want) {
  auto found = read_.find(slot);
  if (found == read_.end()) {
    const uniqueFd fd = openEntryToRead(card_.fd, slotName(slot));
    found = read_.emplace(slot, fd ? hashFile(fd) : std::nullopt).first;
  }
  return found->second == want;
}

// The converted files the manifest describes, by what they were written
// from, with their sizes.
std::map<sourceId, int64_t> convertedFiles(
    const std::vector<manifestRow>& rows) {
  std::map<sourceId, int64_t> out;
  for (const manifestRow& row : rows) {
    if (row.source.settings != kCopySettings) {
      out[row.source] = row.cardSize;
    }
  }
  return out;
}

// What entry's source is now, as a row of a copy records it; nullopt when it
// names no regular file here. Only its status is looked at.
std::optional<sourceId> sourceNow(const trackInfo& entry) {
  const auto local = entry.location ? localPath(*entry.location)
                                    : std::optional<std::string>();
  const auto st = local ? statusOf(std::string(*local)) : std::nullopt;
  if (!st || st->kind != fileKind::regular) return std::nullopt;
  return sourceId{std::string(*local), st->size, st->mtimeNs, kCopySettings};
}

namespace {

// True when the source open on fd, whose audio a conversion would keep, is
// encoded anew for the gain options ask for.
bool encodedForGain(int fd, const copySettings& options) {
  conversionCache* cache = options.cache;
  if (options.encode.gain == gainMode::off) return false;
  const auto source = cache != nullptr ? identify(fd) : std::nullopt;
  return reencodesForGain(chosenGainDb(fd, options.encode.gain, cache, source));
}

// The seconds of span, of a source of seconds; seconds without one.
double spanSeconds(const std::optional<sourceSpan>& span, double seconds) {
  if (!span) return seconds;
  const auto end = span->to ? static_cast<double>(*span->to)
                            : seconds * kSpanFramesPerSecond;
  return std::max(end - static_cast<double>(span->from), 0.0) /
         kSpanFramesPerSecond;
}

}  // namespace

// What a number wants: its source as it is now, when it is a regular file,
// and how it is written. With conversion on, a source is probed unless the
// manifest has these very bytes converted as asked; an undecodable one
// wants nothing (its copy fails).
std::optional<wantedTrack> wantedFor(const trackInfo& entry,
                                     const copySettings& options,
                                     const std::map<sourceId, int64_t>& known) {
  // Planning needs only the status; the sources copied are opened later.
  const auto now = sourceNow(entry);
  // An empty file is no track: its copy fails.
  if (!now || now->size == 0) return std::nullopt;
  wantedTrack want{*now, now->size};
  const std::string& path = now->path;
  if (!options.convert) return want;
  const encodeSettings encode = encodingOf(options.encode, entry);
  sourceId converted = want.source;
  converted.settings = conversionSettings(encode);
  if (const auto size = known.find(converted); size != known.end()) {
    return wantedTrack{converted, size->second};
  }
  const uniqueFd fd = openTrackSource(path);
  if (!fd) return std::nullopt;
  const audioProbe probe = probeAudio(fd.get());
  if (probe.kind == audioKind::undecodable) return std::nullopt;
  const bool encoded =
      (probe.kind == audioKind::convertible && !probe.rewrapped) ||
      encode.span || encodedForGain(fd.get(), options);
  if (probe.kind == audioKind::playsAsIs && !encoded) return want;
  const uint64_t estimate =
      encoded ? estimatedConvertedSize(spanSeconds(encode.span, probe.seconds),
                                       encode)
              : estimatedRewrappedSize(static_cast<uint64_t>(now->size));
  return wantedTrack{converted, static_cast<int64_t>(estimate)};
}

std::optional<int64_t> estimatedCardBytes(const trackInfo& entry,
                                          const copySettings& settings) {
  const auto want = wantedFor(entry, settings, {});
  return want ? std::optional(want->writeBytes) : std::nullopt;
}

// Sorts the folder's entries into track, staged, index and temporary
// files. A folder under such a name is not brimvale's and stays out.
bool readCardFolder(const cardDir& dir, planInput& input) {
  const auto names = listCard(dir);
  if (!names) return false;
  for (const std::string& name : *names) {
    const auto track = trackFileNumber(name);
    const auto staged = stagedFileNumber(name);
    const auto index = indexFileNumber(name);
    if (!track && !staged && !index && !isTemporaryName(name)) continue;
    const auto st = entryStatus(dir, name);
    // A folder is not brimvale's, but its name is taken.
    if (st && st->kind == fileKind::folder && staged) {
      input.takenStaging.push_back(*staged);
    }
    if (!st || st->kind == fileKind::folder) continue;
    const int64_t allocated = st->allocated;
    if (track || staged) {
      const cardSlot slot = track ? cardSlot{slotKind::track, *track}
                                  : cardSlot{slotKind::staged, *staged};
      input.card.push_back({slot, st->kind == fileKind::regular, st->size,
                            st->mtimeNs, allocated});
    } else if (index) {
      input.indexFiles.push_back({*index, allocated});
    } else {
      input.leftovers.push_back({name, allocated});
    }
  }
  return true;
}

// The whole of the regular file name in the card folder; empty when it is
// missing, not a regular file or too long.
std::string readCardText(const cardDir& dir, const std::string& name,
                         int64_t limit) {
  const uniqueFd fd = openEntryToRead(dir.fd, name);
  const auto st = fd ? statusOf(fd) : std::nullopt;
  if (!st || st->kind != fileKind::regular || st->size > limit) return {};
  std::string text(static_cast<std::size_t>(st->size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const int64_t n =
        readSome(fd, reinterpret_cast<uint8_t*>(&text[got]), text.size() - got);
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  return text;
}

namespace {

// Room for the manifests the run writes: the final one, with its old
// version still there while it is written.
int64_t manifestReserve(const planInput& input, int64_t block) {
  std::vector<manifestRow> rows;
  for (std::size_t n = 0; n < input.wanted.size(); ++n) {
    if (input.wanted[n]) {
      // Times and hashes of their largest, not known yet.
      rows.push_back({trackSlot(n), input.wanted[n]->source,
                      input.wanted[n]->writeBytes,
                      std::numeric_limits<int64_t>::min(), contentHash{}});
    }
  }
  return 2 *
         (spaceTaken(static_cast<int64_t>(formatManifest(rows).size()), block) +
          block);
}

}  // namespace

// The card's free space and allocation unit, in which every file the plan
// writes is counted.
void measureSpace(const cardDir& dir, planInput& input) {
  const auto space = measureCardSpace(dir.fd);
  if (!space) {
    input.freeBytes = std::numeric_limits<int64_t>::max() / 2;
    return;
  }
  // A figure that cannot be true leaves nothing out: the writes tell.
  input.freeBytes =
      space->freeBytes.value_or(std::numeric_limits<int64_t>::max() / 2);
  input.blockSize = space->unit;
  input.reserveBytes = manifestReserve(input, space->unit);
}

std::set<cardSlot> slotsRead(const cardDir& card, const planInput& input,
                             const std::vector<trackStep>& steps) {
  std::set<std::pair<uint64_t, uint64_t>> sources;
  for (const trackStep& step : steps) {
    if (step.action != trackAction::copy) continue;
    if (const auto st = statusOf(step.source.path)) {
      sources.emplace(st->device, st->inode);
    }
  }
  std::set<cardSlot> read;
  for (const cardEntry& entry : input.card) {
    const auto st = entryStatus(card, slotName(entry.slot));
    if (st && sources.count({st->device, st->inode}) != 0) {
      read.insert(entry.slot);
    }
  }
  return read;
}

// True when the card already holds exactly the index files the run would
// write, and no others.
bool indexIsCurrent(const cardDir& dir, const syncPlan& plan,
                    const playlistRecord& data) {
  const std::vector<mgrFile> files =
      buildMgrFiles(*data.tracks, data.trackCount);
  if (plan.indexRemovals.size() != files.size()) return false;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const auto number = static_cast<int32_t>(k);
    const mgrImage bytes = serializeMgr(files[k]);
    const std::string found =
        readCardText(dir, indexFileName(number), kMgrFileSize);
    if (plan.indexRemovals[k] != number || found.size() != bytes.size() ||
        std::memcmp(found.data(), bytes.data(), bytes.size()) != 0) {
      return false;
    }
  }
  return true;
}

std::map<int32_t, mgrData> copiedRecords(const cardDir& card) {
  std::map<int32_t, mgrData> records;
  const auto names = listCard(card);
  if (!names) return records;
  for (const std::string& name : *names) {
    const auto fileNum = indexFileNumber(name);
    const std::string text =
        fileNum ? readCardText(card, name, kMgrFileSize) : std::string();
    if (text.size() != kMgrFileSize) continue;
    mgrImage image{};
    std::copy(text.begin(), text.end(), image.begin());
    for (int32_t k = 0; k < kMgrRecords; ++k) {
      const int32_t number = *fileNum * kMgrRecords + k;
      const mgrData record =
          getMgrData(mgrRecordBytes(image, static_cast<std::size_t>(k)));
      if (record.work1 == kWork1Copied &&
          recordProblems(record, number).empty()) {
        records.emplace(number, record);
      }
    }
  }
  return records;
}
