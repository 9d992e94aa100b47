// The update run (--update, --dry-run): brings the card up to date with the
// playlist, writing only what changed.
//
// Order on the card, each step flushed before the next: a manifest (when
// files move or are copied), the old index files, the removals and the
// staging of moved files, a second manifest (when files move), the placing
// of moved files, the copies (each adding its manifest row), the index
// files, the final manifest. At every point the manifest in force names no
// file that holds anything but what its row says.
#include "write/card_update.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "audio/audio.h"
#include "card/card_dir.h"
#include "card/card_names.h"
#include "card/card_space.h"
#include "card/content_hash.h"
#include "card/index_reserve.h"
#include "card/manifest.h"
#include "card/mgr_layout.h"
#include "platform/file_io.h"
#include "platform/folder_ops.h"
#include "write/card_fit.h"
#include "write/convert_cache.h"
#include "write/sync_plan.h"
#include "write/track_copy.h"
#include "write/track_gain.h"
#include "write/track_lines.h"
#include "write/track_sources.h"
#include "x000_records.h"

bool writeManifest(cardDir& card, const std::vector<manifestRow>& rows,
                   reporter& out, std::string_view settings) {
  const std::string text = formatManifest(rows, settings);
  return writeCardFile(
      card, kManifestName,
      {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
}

namespace {

std::string slotName(cardSlot slot) {
  return slot.kind == slotKind::track ? trackFileName(slot.number)
                                      : stagedFileName(slot.number);
}

// Whether the card file at slot holds bytes of hash want, read once.
class cardHashes {
 public:
  explicit cardHashes(const cardDir& card) : card_(card) {}
  bool operator()(cardSlot slot, const contentHash& want) {
    auto found = read_.find(slot);
    if (found == read_.end()) {
      const uniqueFd fd = openEntryToRead(card_.fd, slotName(slot));
      found = read_.emplace(slot, fd ? hashFile(fd) : std::nullopt).first;
    }
    return found->second == want;
  }

 private:
  const cardDir& card_;
  std::map<cardSlot, std::optional<contentHash>> read_;
};

// A run's plan as worked out before anything on the card changes: an
// update's, or a plain run's (fresh), which copies every number and keeps
// nothing of the card's old index, manifest or leftovers.
struct updateState {
  updateState(const cardDir& card, const updateSettings& settings)
      : copy(settings.copy),
        conversionChosen(settings.conversionChosen),
        hashes(card) {}
  copySettings copy;              // the card's recorded ones, unless chosen
  bool conversionChosen = false;  // the command line chose conversion
  std::vector<uniqueFd> sources;  // by track number, open when usable
  planInput input;
  std::string oldManifest;  // the manifest's text as found
  cardHashes hashes;        // the card files read back, for the plan
  hashCheck check = std::ref(hashes);
  syncPlan plan;
  bool fresh = false;  // a plain run: its lines are the tracks' alone
  // Card files set aside as sources of copies, removed once the index is.
  std::vector<setAsideFile> setAside;
  // --fit (a plain run): the room the tracks have, once the way is clear.
  bool fit = false;
  std::optional<fitRoom> room;
  // The first number the card's loss kept off it; -1: none.
  int32_t stoppedAt = -1;
};

// Whether the run leaves a manifest: every update does, a plain run only
// when it converts, so that an update goes on converting.
bool keepsManifest(const updateState& st) {
  return !st.fresh || st.copy.convert;
}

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
bool changesManifest(const updateState& st,
                     const std::vector<manifestRow>& rows,
                     const std::string& settings) {
  const std::string text = formatManifest(rows, settings);
  if (text == st.oldManifest) return false;
  const std::vector<manifestRow>& found = st.input.manifest;
  return formatManifest(found, settings) != st.oldManifest ||
         formatManifest(withoutTimes(found), settings) !=
             formatManifest(withoutTimes(rows), settings);
}

// What the summary line counts.
struct updateTally {
  int tracks = 0;  // track numbers; those not counted below failed
  int copied = 0;
  int converted = 0;
  int kept = 0;
  int moved = 0;
  int removed = 0;
  int64_t bytes = 0;       // written into track and index files
  bool estimated = false;  // bytes counts conversions not made yet
};

cardSlot trackSlot(std::size_t n) {
  return {slotKind::track, static_cast<int32_t>(n)};
}

inline constexpr std::string_view kConversionSettings = "aac-lc ";
inline constexpr std::string_view kGainSettings = " gain ";
inline constexpr std::array<std::string_view, 3> kGainNames{"", "track",
                                                            "album"};

// The settings a conversion with encode is recorded under: "aac-lc 128",
// and " gain track" or " gain album" after it with --gain.
std::string conversionSettings(const encodeSettings& encode) {
  std::string settings =
      std::string(kConversionSettings) + std::to_string(encode.bitrateKbps);
  if (encode.gain != gainMode::off) {
    settings += std::string(kGainSettings) +
                std::string(kGainNames[static_cast<std::size_t>(encode.gain)]);
  }
  return settings;
}

// The conversion settings name, as conversionSettings writes them; nullopt
// when they name none.
std::optional<encodeSettings> conversionOf(std::string_view settings) {
  if (!settings.starts_with(kConversionSettings)) return std::nullopt;
  settings.remove_prefix(kConversionSettings.size());
  encodeSettings encode;
  const auto [end, ec] = std::from_chars(
      settings.data(), settings.data() + settings.size(), encode.bitrateKbps);
  if (ec != std::errc() || encode.bitrateKbps < kMinBitrateKbps ||
      encode.bitrateKbps > kMaxBitrateKbps) {
    return std::nullopt;
  }
  settings.remove_prefix(static_cast<std::size_t>(end - settings.data()));
  if (settings.empty()) return encode;
  for (std::size_t mode = 1; mode < kGainNames.size(); ++mode) {
    if (settings ==
        std::string(kGainSettings) + std::string(kGainNames[mode])) {
      encode.gain = static_cast<gainMode>(mode);
      return encode;
    }
  }
  return std::nullopt;
}

// The conversion the card's manifest (its text, parsed into rows) records:
// its settings line's, else the first converted file's; nullopt when it
// records none.
std::optional<encodeSettings> recordedConversion(
    std::string_view text, const std::vector<manifestRow>& rows) {
  if (const auto settings = manifestSettings(text)) {
    if (auto conversion = conversionOf(*settings)) return conversion;
  }
  for (const manifestRow& row : rows) {
    if (auto conversion = conversionOf(row.source.settings)) return conversion;
  }
  return std::nullopt;
}

// An update given no conversion options writes as the card was written,
// and says so. False after telling why not, when conversion cannot be.
bool takeCardSettings(copySettings& options, const updateState& st,
                      reporter& out) {
  if (st.conversionChosen) return true;
  const auto recorded = recordedConversion(st.oldManifest, st.input.manifest);
  if (!recorded) return true;
  options.convert = true;
  options.encode = *recorded;
  const std::string gain =
      recorded->gain == gainMode::off
          ? ""
          : " --gain " +
                std::string(
                    kGainNames[static_cast<std::size_t>(recorded->gain)]);
  out.tell(cardSettingsHint{recorded->bitrateKbps, gain});
  return audioUsable(out);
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
                                    : std::optional<std::string_view>();
  const auto st = local ? statusOf(std::string(*local)) : std::nullopt;
  if (!st || st->kind != fileKind::regular) return std::nullopt;
  return sourceId{std::string(*local), st->size, st->mtimeNs, kCopySettings};
}

// True when the source open on fd, whose audio a conversion would keep, is
// encoded anew for the gain options ask for.
bool encodedForGain(int fd, const copySettings& options) {
  conversionCache* cache = options.cache;
  if (options.encode.gain == gainMode::off) return false;
  const auto source = cache != nullptr ? identify(fd) : std::nullopt;
  return reencodesForGain(chosenGainDb(fd, options.encode.gain, cache, source));
}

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
  sourceId converted = want.source;
  converted.settings = conversionSettings(options.encode);
  if (const auto size = known.find(converted); size != known.end()) {
    return wantedTrack{converted, size->second};
  }
  const uniqueFd fd = openTrackSource(path);
  if (!fd) return std::nullopt;
  const audioProbe probe = probeAudio(fd.get());
  if (probe.kind == audioKind::undecodable) return std::nullopt;
  const bool encoded =
      (probe.kind == audioKind::convertible && !probe.rewrapped) ||
      encodedForGain(fd.get(), options);
  if (probe.kind == audioKind::playsAsIs && !encoded) return want;
  const uint64_t estimate =
      encoded ? estimatedConvertedSize(probe.seconds, options.encode)
              : estimatedRewrappedSize(static_cast<uint64_t>(now->size));
  return wantedTrack{converted, static_cast<int64_t>(estimate)};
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

// The card's free space and allocation unit, in which every file the plan
// writes is counted.
void measureSpace(const cardDir& dir, planInput& input) {
  const auto space = measureCardSpace(dir.fd);
  if (!space) {
    input.freeBytes = std::numeric_limits<int64_t>::max() / 2;
    return;
  }
  input.freeBytes = space->freeBytes;
  input.blockSize = space->unit;
  input.reserveBytes = manifestReserve(input, space->unit);
}

// Opens the sources of the numbers the plan does not keep or move; a source
// to copy that cannot be read after all wants nothing, and the plan is
// worked out again.
void openPlannedSources(const cardDir& card, const playlistRecord& data,
                        updateState& st) {
  std::vector<bool> skip;
  for (const trackStep& step : st.plan.tracks) {
    skip.push_back(step.action == trackAction::keep ||
                   step.action == trackAction::move);
  }
  st.sources = openSources(*data.tracks, data.trackCount, card.fd, skip);
  bool unreadable = false;
  for (std::size_t n = 0; n < st.sources.size(); ++n) {
    // Not held under a limit on open files is not unreadable: try it.
    if (st.plan.tracks[n].action == trackAction::copy && !st.sources[n] &&
        !openTrackSource(st.plan.tracks[n].source.path)) {
      st.input.wanted[n].reset();
      unreadable = true;
    }
  }
  if (unreadable) st.plan = planSync(st.input, st.check);
}

// Works out the update; false after telling why it cannot be.
bool prepareUpdate(const cardDir& card, const playlistRecord& data,
                   updateState& st, reporter& out) {
  if (!readCardFolder(card, st.input)) {
    out.tell(refusedEvent{.why = refusal::cardUnreadable, .path = card.name});
    return false;
  }
  st.oldManifest = readCardText(card, kManifestName, kMaxManifestBytes);
  if (auto rows = parseManifest(st.oldManifest)) {
    st.input.manifest = std::move(*rows);
  }
  if (!takeCardSettings(st.copy, st, out)) return false;
  const auto known = convertedFiles(st.input.manifest);
  for (int32_t n = 0; n < data.trackCount; ++n) {
    st.input.wanted.push_back(wantedFor((*data.tracks)[n], st.copy, known));
  }
  st.input.indexFileCount = indexFileCount(data.trackCount);
  st.input.indexFileBytes = static_cast<int64_t>(kMgrFileSize);
  st.input.maxStagingNumber = kMaxSlotNumber;
  measureSpace(card, st.input);
  st.plan = planSync(st.input, st.check);
  openPlannedSources(card, data, st);
  return true;
}

bool anyCopy(const syncPlan& plan) {
  return std::any_of(
      plan.tracks.begin(), plan.tracks.end(),
      [](const trackStep& s) { return s.action == trackAction::copy; });
}

bool changesCard(const syncPlan& plan) {
  return !plan.removals.empty() || !plan.leftoverRemovals.empty() ||
         !plan.placeMoves.empty() || anyCopy(plan);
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

std::vector<manifestRow> rowsOutside(std::vector<manifestRow> rows,
                                     const std::set<cardSlot>& doubtful) {
  std::erase_if(rows, [&doubtful](const manifestRow& row) {
    return doubtful.count(row.slot) != 0;
  });
  return rows;
}

// Which removed lines printRemovals prints: those of numbers the playlist
// uses again, which come before the numbers' own lines since their files
// go first; or the others, which come after them.
enum class removals { reused, beyond };

// The removed lines of which, in order: the track or staged files the plan
// removes and the index files beyond the new run's. In a real run only
// those whose file is gone.
void printRemovals(const cardDir& card, const syncPlan& plan, bool dryRun,
                   removals which, updateTally& tally, reporter& out) {
  const auto report = [&](const std::string& name) {
    if (!dryRun && entryStatus(card, name)) return;
    out.tell(removedEvent{card.name + name, dryRun});
    ++tally.removed;
  };
  for (const cardSlot slot : plan.removals) {
    const bool reused = slot.kind == slotKind::track &&
                        slot.number < static_cast<int32_t>(plan.tracks.size());
    if (reused == (which == removals::reused)) report(slotName(slot));
  }
  if (which == removals::reused) return;
  for (const int32_t number : plan.indexRemovals) {
    if (number >= plan.indexFileCount) report(indexFileName(number));
  }
}

void printSummary(const updateTally& tally, bool planned, reporter& out) {
  const int ended = tally.copied + tally.converted + tally.kept + tally.moved;
  out.tell(updateSummaryEvent{.copied = tally.copied,
                              .converted = tally.converted,
                              .kept = tally.kept,
                              .moved = tally.moved,
                              .removed = tally.removed,
                              .failed = std::max(tally.tracks - ended, 0),
                              .bytes = tally.bytes,
                              .estimated = tally.estimated,
                              .planned = planned});
}

int64_t indexBytes(const syncPlan& plan) {
  return plan.indexFileCount * static_cast<int64_t>(kMgrFileSize);
}

void printKeptOrMoved(const cardDir& card, std::size_t n, const trackStep& step,
                      const trackInfo& entry, reporter& out,
                      updateTally& tally) {
  const bool kept = step.action == trackAction::keep;
  trackEvent e = doneEvent(static_cast<int32_t>(n),
                           kept ? trackResult::kept : trackResult::moved,
                           card.name + slotName(trackSlot(n)), entry);
  if (!kept) e.from = card.name + slotName(step.from);
  out.tell(e);
  ++(kept ? tally.kept : tally.moved);
}

// Tells the track lines of a dry run as planned.
class plannedLines : public reporter {
 public:
  explicit plannedLines(reporter& next) : next_(next) {}
  void tell(const event& e) override {
    const auto* track = std::get_if<trackEvent>(&e);
    if (track == nullptr) return next_.tell(e);
    trackEvent planned = *track;
    planned.planned = true;
    next_.tell(planned);
  }

 private:
  reporter& next_;
};

// Why a number whose source is open on source (or not open) wants nothing.
trackFault unwantedFault(const uniqueFd& source) {
  if (!source) return trackFault::cantOpen;
  const auto st = statusOf(source);
  return st && st->size == 0 ? trackFault::empty : trackFault::cantConvert;
}

// --dry-run: the lines a real run would print, nothing changed.
int printPlan(const cardDir& card, playlistRecord& data, updateState& st,
              reporter& out) {
  const syncPlan& plan = st.plan;
  updateTally tally{.tracks = static_cast<int>(plan.tracks.size())};
  plannedLines planned(out);
  printRemovals(card, plan, true, removals::reused, tally, out);
  for (std::size_t n = 0; n < plan.tracks.size(); ++n) {
    const trackStep& step = plan.tracks[n];
    trackInfo& entry = (*data.tracks)[n];
    const auto number = static_cast<int32_t>(n);
    const std::string cardFile = card.name + slotName(trackSlot(n));
    entry.avail = step.action == trackAction::none ? 0 : 1;
    if (step.action == trackAction::keep || step.action == trackAction::move) {
      printKeptOrMoved(card, n, step, entry, planned, tally);
      continue;
    }
    if (step.action == trackAction::copy) {
      const bool convert = step.source.settings != kCopySettings;
      planned.tell(doneEvent(
          number, convert ? trackResult::converted : trackResult::copied,
          cardFile, entry));
      ++(convert ? tally.converted : tally.copied);
      // A conversion's size is known only once it is made.
      tally.estimated = tally.estimated || convert;
    } else if (const auto path =
                   trackSourcePath(entry, number, cardFile, planned)) {
      planned.tell(faultEvent(number, unwantedFault(st.sources[n]), *path));
    }
  }
  tally.bytes = plan.copyBytes;
  if (changesCard(plan) || !indexIsCurrent(card, plan, data)) {
    tally.bytes += indexBytes(plan);
  }
  printRemovals(card, plan, true, removals::beyond, tally, out);
  printSummary(tally, true, out);
  return 0;
}

int64_t manifestBytesFor(const playlistRecord& rec,
                         const copySettings& settings) {
  if (!settings.convert) return 0;
  std::vector<manifestRow> rows;
  for (int32_t n = 0; n < rec.trackCount; ++n) {
    if (auto id = sourceNow((*rec.tracks)[static_cast<std::size_t>(n)])) {
      id->settings = conversionSettings(settings.encode);
      // As wide as any card file's size, time and hash.
      rows.push_back({trackSlot(static_cast<std::size_t>(n)), *id,
                      std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<int64_t>::max(), contentHash{}});
    }
  }
  return static_cast<int64_t>(
      formatManifest(rows, cardSettings(settings)).size());
}

// The removed lines of a plain run: the index files, manifest and
// leftovers it removes before it writes.
void printPlainRemovals(const cardDir& card, updateTally& tally,
                        reporter& out) {
  const auto names = listCard(card);
  if (!names) return;
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    const auto st = entryStatus(card, name);
    if (!st || st->kind != fileKind::regular ||
        !(indexFileNumber(name) || isTemporaryName(name) ||
          name == kManifestName)) {
      continue;
    }
    out.tell(removedEvent{card.name + name, true});
    ++tally.removed;
  }
}

// A plain run's --dry-run: the lines the run would tell (with fit, which
// tracks it leaves out), the files it removes, the space it needs and the
// card's free space; nothing changed.
// Tells out the left-out line of each entry past the card's numbers;
// returns what they would take of a card of unit.
int64_t tellBeyond(const playlistRecord& rec, const copySettings& settings,
                   int64_t unit, reporter& out) {
  int64_t needed = 0;
  for (std::size_t k = 0; k < rec.beyond.size(); ++k) {
    const trackInfo& entry = rec.beyond[k];
    out.tell(leftOutEvent(rec.trackCount + static_cast<int32_t>(k), entry));
    needed += spaceTaken(estimatedCardBytes(entry, settings).value_or(0), unit);
  }
  return needed;
}

int printPlainPlan(const cardDir& card, const copySettings& settings, bool fit,
                   playlistRecord& rec, reporter& out) {
  const auto count = static_cast<std::size_t>(rec.trackCount);
  std::vector<std::optional<wantedTrack>> wanted;
  std::vector<int64_t> sizes;
  for (std::size_t n = 0; n < count; ++n) {
    wanted.push_back(wantedFor((*rec.tracks)[n], settings, {}));
    sizes.push_back(wanted.back() ? wanted.back()->writeBytes : 0);
  }
  const fitRoom room =
      roomOnCard(card, rec.trackCount, manifestBytesFor(rec, settings));
  const int32_t fitting = fit ? fittingCount(sizes, room) : rec.trackCount;
  updateTally tally{.tracks = fitting};
  plannedLines planned(out);
  printPlainRemovals(card, tally, out);
  for (std::size_t n = 0; n < count; ++n) {
    const trackInfo& entry = (*rec.tracks)[n];
    const auto number = static_cast<int32_t>(n);
    const std::string cardFile = card.name + trackFileName(number);
    if (number >= fitting) {
      planned.tell(leftOutEvent(number, entry));
    } else if (wanted[n]) {
      const bool convert = wanted[n]->source.settings != kCopySettings;
      planned.tell(doneEvent(
          number, convert ? trackResult::converted : trackResult::copied,
          cardFile, entry));
      ++(convert ? tally.converted : tally.copied);
      tally.estimated = tally.estimated || convert;
      tally.bytes += sizes[n];
    } else if (const auto path =
                   trackSourcePath(entry, number, cardFile, planned)) {
      planned.tell(
          faultEvent(number, unwantedFault(openTrackSource(*path)), *path));
    }
  }
  int64_t needed = room.reserve + tellBeyond(rec, settings, room.unit, planned);
  tally.bytes += indexFileCount(fitting) * static_cast<int64_t>(kMgrFileSize);
  printSummary(tally, true, out);
  for (const int64_t bytes : sizes) needed += spaceTaken(bytes, room.unit);
  out.tell(spaceEvent{card.name, needed, room.cardBytes + room.reserve});
  const auto leftOut =
      rec.trackCount - fitting + static_cast<int32_t>(rec.beyond.size());
  if (leftOut > 0) {
    out.tell(fitSummaryEvent{leftOut, needed - room.reserve, room.cardBytes});
  }
  return 0;
}

bool sourceUnchanged(const sourceId& source) {
  const auto st = statusOf(source.path);
  return st && st->size == source.size && st->mtimeNs == source.mtimeNs;
}

// What number n's copy (or conversion, as settings made it) left: counted,
// and its manifest row when it was made and its source stayed as planned.
std::optional<manifestRow> recordCopy(const cardDir& card, std::size_t n,
                                      const trackStep& step, bool converted,
                                      const copySettings& settings,
                                      const std::optional<contentHash>& hash,
                                      updateTally& tally) {
  ++(converted ? tally.converted : tally.copied);
  const auto file = entryStatus(card, slotName(trackSlot(n)));
  if (!file) return std::nullopt;
  tally.bytes += file->size;
  if (step.action != trackAction::copy || !sourceUnchanged(step.source) ||
      !hash) {
    return std::nullopt;
  }
  sourceId source = step.source;
  source.settings =
      converted ? conversionSettings(settings.encode) : kCopySettings;
  return manifestRow{trackSlot(n), source, file->size, file->mtimeNs, hash};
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
clearing clearAndStage(const cardDir& card, updateState& st) {
  const syncPlan& plan = st.plan;
  clearing done;
  for (const cardSlot slot : plan.removals) {
    // A file the copies still read from is set aside, not removed.
    if (auto held = holdAside(card, slotName(slot), st.sources, 0)) {
      st.setAside.push_back(std::move(*held));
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

// Everything before the first file appears under a new name: a manifest
// that holds true through what follows (written before anything changes,
// so that a card refusing it is left as it was), the old index, the
// removals, the staging, and after it the second manifest. Returns the
// numbers whose move cannot end in place, nullopt after a manifest could
// not be written.
std::optional<std::set<cardSlot>> clearTheWay(cardDir& card, updateState& st,
                                              bool indexCurrent,
                                              const std::string& settings,
                                              reporter& out) {
  const syncPlan& plan = st.plan;
  const bool moves = !plan.placeMoves.empty();
  // Only a converting plain run leaves a manifest, so that an update goes
  // on converting; its settings come first, its rows as the files land.
  if (!keepsManifest(st)) {
    removeEntry(card, kManifestName);
  } else if ((moves || anyCopy(plan) || st.fresh) &&
             !writeManifest(card, manifestRows(plan, planStage::beforeStaging),
                            out, settings)) {
    return std::nullopt;
  }
  if (!indexCurrent && !plan.indexRemovals.empty()) {
    for (const int32_t number : plan.indexRemovals) {
      removeEntry(card, indexFileName(number));
    }
    // Gone before any file it names changes: a folder written back in any
    // order must not keep the index and lose a file.
    syncCard(card);
  }
  const clearing done = clearAndStage(card, st);
  std::set<cardSlot> failed = blockedMoves(plan, done);
  if (moves) {
    std::set<cardSlot> doubtful = failed;
    doubtful.insert(done.failedStaging.begin(), done.failedStaging.end());
    if (!writeManifest(
            card,
            rowsOutside(manifestRows(plan, planStage::afterStaging), doubtful),
            out, settings)) {
      return std::nullopt;
    }
  }
  return failed;
}

// Puts the staged files in place; a file that cannot reach its number is
// not left behind.
void placeAll(const cardDir& card, const syncPlan& plan,
              std::set<cardSlot>& failed) {
  std::vector<renameStep> placing;
  for (const renameStep& step : plan.placeMoves) {
    if (failed.count(step.to) == 0) placing.push_back(step);
  }
  renameAll(card, placing, failed);
  std::vector<std::string> placed;
  for (const renameStep& step : placing) {
    if (failed.count(step.to) == 0) placed.push_back(slotName(step.to));
  }
  flushEntries(card, placed);
  for (const renameStep& step : plan.placeMoves) {
    if (failed.count(step.to) != 0) removeEntry(card, slotName(step.from));
  }
}

// Prints the line of a number the plan settles without copying; false for
// one that is copied.
bool settleTrack(const cardDir& card, trackInfo& entry, std::size_t n,
                 const trackStep& step, const std::set<cardSlot>& failed,
                 reporter& out, updateTally& tally) {
  if (step.action != trackAction::keep && step.action != trackAction::move) {
    return false;
  }
  if (step.action == trackAction::move && failed.count(trackSlot(n)) != 0) {
    entry.avail = 0;
    out.tell(faultEvent(static_cast<int32_t>(n), trackFault::cantCreate,
                        card.name + slotName(trackSlot(n))));
    return true;
  }
  entry.avail = 1;
  printKeptOrMoved(card, n, step, entry, out, tally);
  return true;
}

// Places the moved files, then gives every number its line in order,
// copying (or converting) where the plan says so. Returns the final
// manifest's rows.
// Has loop record each copy it places: counted in tally, and its row added
// to rows and at once to the end of the manifest (added, when open), so
// that a killed run need not copy it again.
void recordCopies(copyLoop& loop, const updateState& st, const uniqueFd& added,
                  std::vector<manifestRow>& rows, updateTally& tally) {
  loop.held.onCard = [&](int32_t number, bool converted,
                         const std::optional<contentHash>& hash) {
    const auto n = static_cast<std::size_t>(number);
    auto row = recordCopy(loop.card, n, st.plan.tracks[n], converted, st.copy,
                          hash, tally);
    if (!row) return;
    const std::string line = formatAddedRow(*row);
    if (added) {
      writeAll(added, reinterpret_cast<const uint8_t*>(line.data()),
               line.size());
    }
    rows.push_back(std::move(*row));
  };
}

std::vector<manifestRow> placeAndCopy(cardDir& card, playlistRecord& data,
                                      updateState& st,
                                      std::set<cardSlot> failed,
                                      updateTally& tally, reporter& out) {
  const syncPlan& plan = st.plan;
  placeAll(card, plan, failed);
  const uniqueFd added(anyCopy(plan) ? openEntryToAppend(card.fd, kManifestName)
                                     : uniqueFd());
  std::vector<manifestRow> rows =
      rowsOutside(manifestRows(plan, planStage::placed), failed);
  copyLoop loop(card, st.copy, *data.tracks, data.trackCount, st.sources, out);
  loop.room = st.room ? &*st.room : nullptr;
  // Copies are hashed and recorded only for a manifest.
  if (keepsManifest(st)) recordCopies(loop, st, added, rows, tally);
  for (int32_t number = 0; number < data.trackCount; ++number) {
    const auto n = static_cast<std::size_t>(number);
    // A full card still names the files it keeps; one read-only or gone
    // ends the run.
    if (!takesIndex(card)) break;
    // Later numbers' conversions start while this one is settled, too.
    startAhead(loop, number);
    if (!settleTrack(card, (*data.tracks)[n], n, plan.tracks[n], failed,
                     loop.lines, tally)) {
      copyTrack(loop, number);
    }
  }
  finishCopying(loop);
  st.stoppedAt = loop.stoppedAt;
  st.setAside.insert(st.setAside.end(), loop.setAside.begin(),
                     loop.setAside.end());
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

// After the card filled up: tells out how many numbers from the first it
// kept off the card on are not on it.
void tellMissing(const playlistRecord& data, int32_t from, reporter& out) {
  if (from < 0) return;
  int32_t missing = 0;
  for (int32_t n = from; n < data.trackCount; ++n) {
    missing += (*data.tracks)[static_cast<std::size_t>(n)].avail == 1 ? 0 : 1;
  }
  out.tell(missingTracksHint{missing, from + 1});
}

// The numbers a --fit run put on card (those before the first left out),
// after telling out what it left out.
int32_t fitEnd(const fitRoom& room, const cardDir& card,
               const copySettings& settings, const playlistRecord& rec,
               reporter& out) {
  const int32_t end = room.leftOutFrom < 0 ? rec.trackCount : room.leftOutFrom;
  if (end == rec.trackCount && rec.beyond.empty()) return end;
  int64_t needed = 0;
  for (int32_t n = 0; n < rec.trackCount; ++n) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(n)];
    const auto file =
        entry.avail == 1 ? entryStatus(card, trackFileName(n)) : std::nullopt;
    const auto bytes = file       ? std::optional<int64_t>(file->size)
                       : n >= end ? estimatedCardBytes(entry, settings)
                                  : std::nullopt;
    needed += spaceTaken(bytes.value_or(0), room.unit);
  }
  needed += tellBeyond(rec, settings, room.unit, out);
  out.tell(fitSummaryEvent{
      rec.trackCount - end + static_cast<int32_t>(rec.beyond.size()), needed,
      room.cardBytes});
  return end;
}

// The index of what st's run put on card, then what it set aside goes, or,
// when the card filled up, what is missing is said. Returns the exit
// status so far.
int writeIndex(cardDir& card, playlistRecord& data, const updateState& st,
               updateTally& tally, reporter& out) {
  const int32_t end =
      st.room ? fitEnd(*st.room, card, st.copy, data, out) : data.trackCount;
  if (!takesIndex(card)) return 1;
  const int rtn = outputMgrFile(*data.tracks, card, end, out);
  tally.bytes += indexBytes(st.plan);
  // The index no longer needs what was set aside.
  if (rtn == 0) removeSetAside(card, st.setAside, *data.tracks);
  if (card.lost == mediumFault::full) tellMissing(data, st.stoppedAt, out);
  return rtn;
}

// Carries out st's plan, a plain run's or an update's: clears the way,
// gives every number its file in order, writes the index (unless the card
// holds it already) and the manifest. Returns the exit status.
int carryOut(cardDir& card, playlistRecord& data, updateState& st,
             reporter& out) {
  const syncPlan& plan = st.plan;
  for (std::size_t n = 0; n < plan.tracks.size(); ++n) {
    (*data.tracks)[n].avail =
        plan.tracks[n].action == trackAction::keep ? 1 : 0;
  }
  const bool indexCurrent =
      !st.fresh && !changesCard(plan) && indexIsCurrent(card, plan, data);
  const std::string settings = cardSettings(st.copy);
  const auto failed = clearTheWay(card, st, indexCurrent, settings, out);
  if (!failed) {
    // An index that went is written again, of the files kept in place.
    if (takesIndex(card) && !entryStatus(card, indexFileName(0))) {
      outputMgrFile(*data.tracks, card, data.trackCount, out);
    }
    return 1;
  }
  // --fit's room is measured before the index's is held, which it counts.
  if (st.fit) {
    st.room =
        roomOnCard(card, data.trackCount, manifestBytesFor(data, st.copy));
  }
  // Room for the index while the card fills: the plan counted it, but a
  // conversion may outgrow its estimate or another program take the room.
  indexReserve reserve;
  if (!indexCurrent) reserve.hold(card, plan.indexFileCount);
  updateTally tally{.tracks = static_cast<int>(plan.tracks.size())};
  if (!st.fresh) printRemovals(card, plan, false, removals::reused, tally, out);
  std::vector<manifestRow> rows =
      placeAndCopy(card, data, st, *failed, tally, out);
  reserve.release();
  int rtn = indexCurrent ? 0 : writeIndex(card, data, st, tally, out);
  std::sort(rows.begin(), rows.end(),
            [](const manifestRow& a, const manifestRow& b) {
              return a.slot < b.slot;
            });
  refreshTimes(card, rows);
  // Once the card is lost, the manifest in force stays: its rows were added
  // as the files landed.
  if (card.lost == mediumFault::none && keepsManifest(st) &&
      changesManifest(st, rows, settings) &&
      !writeManifest(card, rows, out, settings)) {
    rtn = 1;
  }
  if (card.lost != mediumFault::none) rtn = 1;
  if (st.fresh) return rtn;
  if (takesIndex(card)) {
    printRemovals(card, plan, false, removals::beyond, tally, out);
  }
  printSummary(tally, false, out);
  return rtn;
}

// Track files of the plain plan's: replaced or removed, each frees its room.
std::set<cardSlot> plainFreed(const planInput& found) {
  std::set<cardSlot> freed;
  for (const cardEntry& e : found.card) freed.insert(e.slot);
  return freed;
}

// A plain run's plan for the tracks of data: every number copied from its
// source; the old index files, what a killed run left and the track files
// past the new end removed, so that the card holds only what the new index
// names. Its room is counted as an update's is.
void planPlainRun(const cardDir& card, const playlistRecord& data,
                  updateState& st) {
  st.fresh = true;
  planInput& found = st.input;
  if (readCardFolder(card, found)) {
    for (const indexEntry& e : found.indexFiles) {
      st.plan.indexRemovals.push_back(e.number);
    }
    for (const leftoverEntry& e : found.leftovers) {
      st.plan.leftoverRemovals.push_back(e.name);
    }
    for (const cardEntry& e : found.card) {
      if (e.slot.kind == slotKind::staged) {
        st.plan.leftoverRemovals.push_back(slotName(e.slot));
      } else if (e.slot.number >= data.trackCount) {
        st.plan.removals.push_back(e.slot);
      }
    }
  }
  st.plan.indexFileCount = indexFileCount(data.trackCount);
  for (int32_t n = 0; n < data.trackCount; ++n) {
    trackStep step;
    found.wanted.push_back(wantedFor((*data.tracks)[n], st.copy, {}));
    if (auto now = sourceNow((*data.tracks)[n])) {
      step.action = trackAction::copy;
      step.source = std::move(*now);
      step.writeBytes = found.wanted.back() ? found.wanted.back()->writeBytes
                                            : step.source.size;
    }
    st.plan.tracks.push_back(std::move(step));
  }
  found.indexFileCount = st.plan.indexFileCount;
  found.indexFileBytes = static_cast<int64_t>(kMgrFileSize);
  measureSpace(card, found);
  if (!keepsManifest(st)) found.reserveBytes = 0;
  countSpace(found, plainFreed(found), st.plan);
}

}  // namespace

std::string cardSettings(const copySettings& settings) {
  return settings.convert ? conversionSettings(settings.encode) : std::string();
}

int updateProc(cardDir& card, const updateSettings& settings,
               playlistRecord& rec, reporter& out) {
  updateState st(card, settings);
  readHeldInstead(card, *rec.tracks, rec.trackCount, out);
  if (!prepareUpdate(card, rec, st, out)) return 1;
  if (!st.plan.fits()) {
    out.tell(refusedEvent{.why = refusal::notEnoughSpace,
                          .path = card.name,
                          .needed = st.plan.neededBytes,
                          .available = st.plan.availableBytes});
    return 1;
  }
  if (settings.dryRun) return printPlan(card, rec, st, out);
  st.setAside = heldFilesFound(card, st.sources);
  return carryOut(card, rec, st, out);
}

std::optional<int64_t> estimatedCardBytes(const trackInfo& entry,
                                          const copySettings& settings) {
  const auto want = wantedFor(entry, settings, {});
  return want ? std::optional(want->writeBytes) : std::nullopt;
}

int plainRun(cardDir& card, const plainSettings& settings, playlistRecord& rec,
             reporter& out) {
  readHeldInstead(card, *rec.tracks, rec.trackCount, out);
  if (settings.dryRun) {
    return printPlainPlan(card, settings.copy, settings.fit, rec, out);
  }
  updateState st(card, {.copy = settings.copy});
  st.fit = settings.fit;
  planPlainRun(card, rec, st);
  // Nothing changes on a card that cannot hold the run. No free space at
  // all is taken as the file system not telling (fusefat on FAT32 says 0).
  // With fit, the plan leaves out what does not fit.
  if (!settings.fit && !st.plan.fits() && st.input.freeBytes > 0) {
    out.tell(refusedEvent{.why = refusal::notEnoughSpace,
                          .path = card.name,
                          .needed = st.plan.neededBytes,
                          .available = st.plan.availableBytes});
    return 1;
  }
  st.sources = openSources(*rec.tracks, rec.trackCount, card.fd);
  st.setAside = heldFilesFound(card, st.sources);
  return carryOut(card, rec, st, out);
}
