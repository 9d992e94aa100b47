#include "write/track_sources.h"

#include <algorithm>
#include <utility>

#include "card/card_names.h"
#include "card/content_hash.h"
#include "card/held_files.h"
#include "card/manifest.h"
#include "input/record_location.h"
#include "platform/folder_ops.h"
#include "platform/program.h"
#include "write/card_survey.h"

namespace {

// The held names past the track numbers, counted down: they tell nothing
// of where their file was.
inline constexpr int32_t kTopHeldSerial = largestNumberIn(kHeldFileName.digits);

// Descriptors kept free for the card: held files, conversions, the index.
inline constexpr std::size_t kSpareFiles = kHeldFiles + 64;

bool onFileSystemOf(fileRef file, uint64_t device) {
  const auto st = statusOf(file);
  return st && st->device == device;
}

// The first held source from index from on that the run cannot replace,
// as it is not on the card's file system; end when there is none.
std::size_t nextOffCard(const std::vector<uniqueFd>& sources, std::size_t from,
                        std::size_t end, uint64_t card) {
  while (from < end &&
         !(sources[from] && !onFileSystemOf(sources[from], card))) {
    ++from;
  }
  return from;
}

}  // namespace

sourceLookup sourcePathOf(const trackInfo& entry) {
  if (!entry.location) return {{}, copyFailure{trackFault::noLocation, {}}};
  const auto local = localPath(*entry.location);
  if (!local && otherComputerRoot(*entry.location)) {
    // A file of another computer that no --map moved: a path all the same.
    return {{}, copyFailure{trackFault::cantOpen, *entry.location}};
  }
  if (!local) {
    return {{}, copyFailure{trackFault::locationError, *entry.location}};
  }
  return {std::string(*local), std::nullopt};
}

bool isSourceItself(const cardDir& card, const std::string& name,
                    fileRef source) {
  const auto dest = entryStatus(card, name);
  const auto src = dest ? statusOf(source) : std::nullopt;
  return src && dest->kind == fileKind::regular && sameFile(*dest, *src);
}

std::vector<uniqueFd> openSources(const trackTable& sorted, int32_t trackNum,
                                  fileRef cardFolder,
                                  const std::vector<bool>& skip) {
  const std::size_t limit =
      allowOpenFiles(static_cast<std::size_t>(trackNum) + 2 * kSpareFiles);
  const uint64_t card = statusOf(cardFolder).value_or(fileStatus{}).device;
  std::vector<uniqueFd> sources(static_cast<std::size_t>(trackNum));
  // How many may be held: the descriptors below the first one are in use.
  std::optional<std::size_t> room;
  std::size_t held = 0;
  std::size_t offCard = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i < skip.size() && skip[i]) continue;
    const trackInfo& entry = sorted[i];
    const auto local = entry.location ? localPath(*entry.location)
                                      : std::optional<std::string>();
    if (!local) continue;
    uniqueFd fd = openTrackSource(std::string(*local));
    if (!fd) continue;
    if (!room) {
      const auto first = static_cast<std::size_t>(fd.get());
      room = limit > first + kSpareFiles ? limit - first - kSpareFiles : 0;
    }
    if (held < *room) {
      sources[i] = std::move(fd);
      ++held;
      continue;
    }
    // Under a limit the run cannot raise, the card keeps descriptors to
    // write with, and a source the run may replace takes the place of one
    // it cannot; that one waits for its turn.
    if (!onFileSystemOf(fd, card)) continue;
    offCard = nextOffCard(sources, offCard, i, card);
    if (offCard == i) continue;
    sources[offCard] = uniqueFd();
    sources[i] = std::move(fd);
  }
  return sources;
}

std::vector<int32_t> readersOf(const fileStatus& file,
                               const std::vector<uniqueFd>& sources,
                               std::size_t from) {
  std::vector<int32_t> readers;
  for (std::size_t n = from; n < sources.size(); ++n) {
    const auto st = sources[n] ? statusOf(sources[n]) : std::nullopt;
    if (st && sameFile(*st, file)) readers.push_back(static_cast<int32_t>(n));
  }
  return readers;
}

std::optional<setAsideFile> holdAside(const cardDir& card,
                                      const std::string& name,
                                      const fileStatus& before,
                                      std::vector<int32_t> readers) {
  if (readers.empty()) return std::nullopt;
  setAsideFile aside{{}, std::move(readers), before};
  // A track file goes under its own number, so that the name tells a later
  // run what it held; anything else, or when that is taken, under the
  // first free number from the top, which no track has.
  const auto own = trackFileNumber(name);
  int32_t serial = own && *own < kMaxTracks ? *own : kTopHeldSerial;
  while (serial >= 0) {
    aside.name = heldFileName(serial);
    if (renameEntry(card, name, aside.name)) {
      syncCard(card);
      return aside;
    }
    if (!entryStatus(card, aside.name)) return std::nullopt;  // not a clash
    serial = serial < kMaxTracks   ? kTopHeldSerial
             : serial > kMaxTracks ? serial - 1
                                   : -1;
  }
  return std::nullopt;
}

namespace {

// The content hash the card's manifest records for each track number.
std::map<int32_t, contentHash> recordedHashes(const cardDir& card) {
  std::map<int32_t, contentHash> hashes;
  const auto rows =
      parseManifest(readCardText(card, kManifestName, kMaxManifestBytes));
  for (const manifestRow& row : rows.value_or(std::vector<manifestRow>{})) {
    if (row.slot.kind == slotKind::track && row.hash) {
      hashes[row.slot.number] = *row.hash;
    }
  }
  return hashes;
}

// True when the held file name is the card's own copy of what track number
// held: a regular file with no other name, on the card's file system, with
// the bytes the manifest records for that number where it records them (a
// plain run's card may have no manifest). Anything else may have been put
// there by someone else, or names a file elsewhere.
bool heldIsOwn(const cardDir& card, const std::string& name, int32_t number,
               const std::map<int32_t, contentHash>& recorded) {
  const auto file = entryStatus(card, name);
  const auto folder = statusOf(card.fd);
  if (!file || !folder || file->kind != fileKind::regular || file->links != 1 ||
      file->device != folder->device) {
    return false;
  }
  const auto hash = recorded.find(number);
  if (hash == recorded.end()) return true;
  const uniqueFd fd = openEntryToRead(card.fd, name);
  return fd && hashFile(fd) == hash->second;
}

}  // namespace

heldInstead heldToRead(const cardDir& card) {
  heldInstead held;
  if (entryStatus(card, indexFileName(0))) return held;
  std::optional<std::map<int32_t, contentHash>> recorded;
  for (const std::string& name :
       listCard(card).value_or(std::vector<std::string>{})) {
    const auto serial = heldFileNumber(name);
    const auto number = serial ? heldOrigin(*serial) : std::nullopt;
    if (!number) continue;
    if (!recorded) recorded = recordedHashes(card);
    if (heldIsOwn(card, name, *number, *recorded)) {
      held.names[trackFileName(*number)] = name;
    } else if (entryStatus(card, name)) {
      held.foreign.push_back(name);
    }
  }
  if (!held.names.empty()) held.folder = statusOf(card.fd);
  return held;
}

void readHeldInstead(const cardDir& card, trackTable& tracks, int32_t count,
                     reporter& out) {
  const heldInstead held = heldToRead(card);
  for (const std::string& name : held.foreign) {
    out.tell(heldFileHint{.held = card.name + name, .foreign = true});
  }
  if (held.names.empty()) return;
  for (int32_t n = 0; n < count; ++n) {
    trackInfo& entry = tracks[static_cast<std::size_t>(n)];
    const auto local = entry.location ? localPath(*entry.location)
                                      : std::optional<std::string>();
    if (!local) continue;
    const std::string path(*local);
    const std::string heldPath = readInsteadOf(held, path);
    if (heldPath == path) continue;
    const std::size_t slash = path.rfind('/') + 1;
    out.tell(heldFileHint{.held = card.name + heldPath.substr(slash),
                          .origin = card.name + path.substr(slash),
                          .readInstead = true});
    entry.location = std::string(kLocalPrefix) + heldPath;
  }
}

std::vector<setAsideFile> heldFilesFound(const cardDir& card,
                                         const std::vector<uniqueFd>& sources) {
  std::vector<setAsideFile> found;
  for (const std::string& name :
       listCard(card).value_or(std::vector<std::string>{})) {
    const auto file =
        heldFileNumber(name) ? entryStatus(card, name) : std::nullopt;
    if (!file || file->kind != fileKind::regular) continue;
    found.push_back({name, readersOf(*file, sources, 0), *file});
  }
  return found;
}
