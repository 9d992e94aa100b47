// The run sequence, the two reading phases of the playlist and the copying
// of the track files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "convert_ahead.h"
#include "fast_copy.h"
#include "location_map.h"
#include "manifest.h"
#include "playlist_select.h"
#include "x000_records.h"

namespace {

// Finds the first slot of album holding an ID among slots 0 to trackNum-1,
// by binary search over (ID, slot) pairs instead of a scan per item.
class trackIndex {
 public:
  trackIndex(const trackTable& album, int32_t trackNum) : trackNum_(trackNum) {
    bySlot_.reserve(static_cast<std::size_t>(trackNum));
    for (int32_t slot = 0; slot < trackNum; ++slot) {
      bySlot_.emplace_back(album[static_cast<std::size_t>(slot)].trackID, slot);
    }
    std::sort(bySlot_.begin(), bySlot_.end());
  }
  // The slot of the first track with id; trackNum, the empty slot behind the
  // last track, when there is none.
  std::size_t find(int32_t id) const {
    const auto hit = std::lower_bound(bySlot_.begin(), bySlot_.end(),
                                      std::pair<int32_t, int32_t>(id, 0));
    const int32_t slot =
        hit != bySlot_.end() && hit->first == id ? hit->second : trackNum_;
    return static_cast<std::size_t>(slot);
  }

 private:
  int32_t trackNum_;
  std::vector<std::pair<int32_t, int32_t>> bySlot_;
};

// Copies in to out, keeping status up to date; prints why and returns false
// when a read or a write fails.
bool streamFile(int in, int out, const std::string& inFilename,
                const std::string& outFilename, statusLine* status) {
  const copyOutcome outcome = copyData(in, out, [status](uint64_t copied) {
    if (status != nullptr) status->copied(copied, statusLine::clock::now());
  });
  if (outcome == copyOutcome::readFailed) {
    say(status, "read error %s\n", inFilename.c_str());
  } else if (outcome == copyOutcome::writeFailed) {
    say(status, "write error %s\n", outFilename.c_str());
  }
  return outcome == copyOutcome::done;
}

// True when the card entry name is the source file itself (a hard link
// counts, a symbolic link does not): truncating it would lose the track.
bool isSourceItself(const cardDir& card, const std::string& name, int source) {
  struct stat src {};
  const auto dest = entryStatus(card, name);
  return dest && fstat(source, &src) == 0 && S_ISREG(dest->st_mode) &&
         dest->st_dev == src.st_dev && dest->st_ino == src.st_ino;
}

// Descriptors kept free for the card: held files, conversions, the index.
inline constexpr std::size_t kSpareFiles = kHeldFiles + 64;

// Lets the run hold one descriptor for every track besides its spare ones;
// returns the limit it has now.
std::size_t allowOpenFiles(std::size_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return wanted;
  if (lim.rlim_cur < wanted) {
    lim.rlim_cur = std::min<rlim_t>(wanted, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  return static_cast<std::size_t>(lim.rlim_cur);
}

// Commits file for number, or holds it when held is set; prints why not
// and returns false when committing fails.
bool commitOrHold(pendingFile file, int32_t number, bool converted,
                  const std::string& outFilename, statusLine* status,
                  heldTracks* held) {
  if (held != nullptr) {
    held->files.hold(number, std::move(file));
    if (converted) held->converted.push_back(number);
    return true;
  }
  if (!file.commit()) {
    say(status, "write error %s\n", outFilename.c_str());
    return false;
  }
  return true;
}

// Writes source into the card under finalName; prints why not and returns
// false when it fails.
bool writeTrack(int source, fileInfo& info, int32_t number,
                const std::string& inFilename, const std::string& outFilename,
                statusLine* status, heldTracks* held) {
  const std::string finalName = formatPath(kTrackFileFormat, "", number);
  if (isSourceItself(info.card, finalName, source)) return true;
  auto out = createCardFile(info.card, finalName);
  if (!out && held != nullptr && !held->files.empty() && status != nullptr) {
    status->settle();  // the held files give their descriptors back
    out = createCardFile(info.card, finalName);
  }
  if (!out) {
    say(status, "can't create file %s\n", outFilename.c_str());
    return false;
  }
  if (!streamFile(source, out->fd(), inFilename, outFilename, status)) {
    return false;
  }
  return commitOrHold(std::move(*out), number, false, outFilename, status,
                      held);
}

// The tags a converted file carries: the playlist's own.
audioTags tagsOf(const trackInfo& entry) {
  return {entry.name.value_or(""), entry.artist.value_or(""),
          entry.album.value_or("")};
}

// Puts a converted track into the card under its final name; prints why
// not and returns false when that fails.
bool commitConverted(convertedTrack& track, int32_t number,
                     const std::string& inFilename,
                     const std::string& outFilename, statusLine* status,
                     heldTracks* held) {
  if (track.probe.kind == audioKind::undecodable ||
      (track.file && track.outcome == convertOutcome::cantDecode)) {
    say(status, "can't convert %s\n", inFilename.c_str());
    return false;
  }
  if (!track.file) {
    say(status, "can't create file %s\n", outFilename.c_str());
    return false;
  }
  if (track.outcome != convertOutcome::converted) {
    say(status, "write error %s\n", outFilename.c_str());
    return false;
  }
  return commitOrHold(std::move(*track.file), number, true, outFilename, status,
                      held);
}

// The size of each open source, 0 for one not open yet, for the status
// line's total.
std::vector<uint64_t> sourceSizes(const std::vector<uniqueFd>& sources) {
  std::vector<uint64_t> sizes(sources.size(), 0);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    struct stat st {};
    if (sources[i] && fstat(sources[i].get(), &st) == 0) {
      sizes[i] = static_cast<uint64_t>(st.st_size);
    }
  }
  return sizes;
}

// The copying's status line, as the options ask.
statusLine copyStatus(const runOptions& options,
                      const std::vector<uniqueFd>& sources) {
  if (!statusShown(options.progress)) return openStatusLine(false, {});
  return openStatusLine(true, sourceSizes(sources));
}

// Ends a run that holds more than the card takes, before anything is
// written.
int abortRun() {
  std::printf("ABORT! track num over %d.\n", static_cast<int>(kTableSlots));
  return 1;
}

}  // namespace

int32_t readTrackTable(readState& state, trackTable& album) {
  findTrackSection(state);
  int64_t dictLevel = 0;  // wide enough for any file's worth of "<dict>" lines
  int32_t i = 0;
  while (const auto line = readLine(state)) {
    if (i > kMaxTracks) break;
    const trackLine kind = stepTrackSection(*line, dictLevel, state.found);
    if (kind == trackLine::sectionEnd) break;
    if (kind == trackLine::trackEnd) {
      ++i;
    } else {
      storeTrackLine(kind, *line, state.found,
                     album[static_cast<std::size_t>(i)]);
    }
  }
  return i;
}

void copyinfo(const trackInfo& src, trackInfo& dst) {
  dst.trackID = src.trackID;
  dst.avail = src.avail;
  for (const storedKey& stored : kStoredKeys) {
    if (src.*stored.field) dst.*stored.field = src.*stored.field;
  }
}

void arrangeItems(const trackTable& album, int32_t trackNum,
                  std::span<const int32_t> ids, trackTable& sorted) {
  const trackIndex index(album, trackNum);
  const std::size_t n = std::min(ids.size(), sorted.size());
  for (std::size_t i = 0; i < n; ++i) {
    copyinfo(album[index.find(ids[i])], sorted[i]);
  }
}

int32_t readPlaylistOrder(readState& state, const trackTable& album,
                          int32_t trackNum, trackTable& sorted) {
  skipToKey(state, "Playlist Items");
  std::vector<int32_t> ids;
  while (const auto line = readLine(state)) {
    if (ids.size() > static_cast<std::size_t>(kMaxTracks)) break;
    // Also a closing array tag of an item's own array property ends it.
    if (tagSearch(*line, "array", 'E') != 0) break;
    if (const auto id = itemTrackId(*line, state.found)) ids.push_back(*id);
  }
  arrangeItems(album, trackNum, ids, sorted);
  return static_cast<int32_t>(ids.size());
}

std::optional<std::string_view> localPath(std::string_view location) {
  // After the host, a local path is absolute; an empty host
  // ("file:///Music/a.m4a") names this machine as well.
  for (const std::string_view prefix : {kLocalPrefix, kFileScheme}) {
    if (location.starts_with(prefix) &&
        location.substr(prefix.size()).starts_with('/')) {
      return location.substr(prefix.size());
    }
  }
  return std::nullopt;
}

std::optional<std::string> trackSourcePath(const trackInfo& entry,
                                           const std::string& outFilename,
                                           statusLine* status) {
  if (!entry.location) {
    say(status, "no location for %s, %s\n", outFilename.c_str(),
        entry.name ? entry.name->c_str() : kNoName);
    return std::nullopt;
  }
  const auto local = localPath(*entry.location);
  if (!local) {
    say(status, "location error %s\n", entry.location->c_str());
    return std::nullopt;
  }
  return std::string(*local);
}

namespace {

bool onFileSystemOf(int fd, dev_t device) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == device;
}

// The first held source from index from on that the run cannot replace,
// as it is not on the card's file system; end when there is none.
std::size_t nextOffCard(const std::vector<uniqueFd>& sources, std::size_t from,
                        std::size_t end, dev_t card) {
  while (from < end &&
         !(sources[from] && !onFileSystemOf(sources[from].get(), card))) {
    ++from;
  }
  return from;
}

}  // namespace

std::vector<uniqueFd> openSources(const trackTable& sorted, int32_t trackNum,
                                  int cardFd, const std::vector<bool>& skip) {
  const std::size_t limit =
      allowOpenFiles(static_cast<std::size_t>(trackNum) + 2 * kSpareFiles);
  struct stat card {};
  fstat(cardFd, &card);
  std::vector<uniqueFd> sources(static_cast<std::size_t>(trackNum));
  // How many may be held: the descriptors below the first one are in use.
  std::optional<std::size_t> room;
  std::size_t held = 0;
  std::size_t offCard = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i < skip.size() && skip[i]) continue;
    const trackInfo& entry = sorted[i];
    const auto local = entry.location ? localPath(*entry.location)
                                      : std::optional<std::string_view>();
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
    if (!onFileSystemOf(fd.get(), card.st_dev)) continue;
    offCard = nextOffCard(sources, offCard, i, card.st_dev);
    if (offCard == i) continue;
    sources[offCard] = uniqueFd();
    sources[i] = std::move(fd);
  }
  return sources;
}

int copyFiles(trackInfo& entry, fileInfo& info, int32_t number, uniqueFd source,
              std::optional<convertedTrack> converted, statusLine* status,
              heldTracks* held) {
  entry.avail = 0;
  const std::string finalName = formatPath(kTrackFileFormat, "", number);
  const std::string outFilename = info.outputDirname + finalName;
  const char* name = entry.name ? entry.name->c_str() : kNoName;
  // Whatever fails, the number ends with no file the index could misname.
  const auto fail = [&] {
    removeEntry(info.card, finalName);
    return 1;
  };
  const auto path = trackSourcePath(entry, outFilename, status);
  if (!path) return fail();
  const std::string& inFilename = *path;
  if (!source) source = openTrackSource(inFilename);
  if (!source) {
    say(status, "can't open file %s\n", inFilename.c_str());
    return fail();
  }
  if (info.options.convert && !converted) {
    converted =
        convertTrack({source.get(), createCardFile(info.card, finalName),
                      info.options.encode, tagsOf(entry)});
  }
  const bool convert =
      converted && converted->probe.kind != audioKind::playsAsIs;
  if (convert ? !commitConverted(*converted, number, inFilename, outFilename,
                                 status, held)
              : !writeTrack(source.get(), info, number, inFilename, outFilename,
                            status, held)) {
    return fail();
  }
  if (held != nullptr && held->files.holds(number)) return 0;
  entry.avail = 1;
  if (held != nullptr && held->onCard) held->onCard(number);
  say(status, "%s %s, %s\n", convert ? "converted" : "copied",
      outFilename.c_str(), name);
  return 0;
}

namespace {

// Gives each track that placed names its line (through status) and avail
// flag, in order; a file that could not be placed fails its track as a
// write error.
void sayPlaced(const placedFiles& placed, heldTracks& held, fileInfo& info,
               trackTable& sorted, statusLine* status) {
  for (const auto& [number, inPlace] : placed) {
    trackInfo& entry = sorted[static_cast<std::size_t>(number)];
    const std::string finalName = formatPath(kTrackFileFormat, "", number);
    const std::string outFilename = info.outputDirname + finalName;
    const bool convert = std::erase(held.converted, number) != 0;
    if (inPlace) {
      entry.avail = 1;
      if (held.onCard) held.onCard(number);
      sayHeld(status, "%s %s, %s\n", convert ? "converted" : "copied",
              outFilename.c_str(), entry.name ? entry.name->c_str() : kNoName);
    } else {
      sayHeld(status, "write error %s\n", outFilename.c_str());
      removeEntry(info.card, finalName);
    }
  }
}

}  // namespace

void copyTracks(fileInfo& info, trackTable& sorted, int32_t trackNum,
                std::vector<uniqueFd>& sources, const copyHooks& hooks) {
  const std::ptrdiff_t jobs =
      info.options.jobs > 0
          ? info.options.jobs
          : std::min<std::ptrdiff_t>(std::thread::hardware_concurrency(),
                                     kMaxJobs);
  convertAhead ahead(std::max<std::ptrdiff_t>(jobs, 1));
  // Conversions start this far ahead; those of sources that were not open
  // when the run started wait for their turn.
  const int32_t window = static_cast<int32_t>(2 * jobs);
  int32_t next = 0;
  heldTracks held;
  held.onCard = hooks.copied;
  // Erased when the copying ends, before the index files' messages; any
  // line said through it first lets the held tracks' lines out.
  statusLine status = copyStatus(info.options, sources);
  status.settleFirst([&] {
    sayPlaced(held.files.place(info.card), held, info, sorted, &status);
  });
  for (int32_t i = 0; i < trackNum; ++i) {
    for (; info.options.convert && next < std::min(trackNum, i + window);
         ++next) {
      const auto at = static_cast<std::size_t>(next);
      if (!sources[at]) continue;
      const std::string finalName = formatPath(kTrackFileFormat, "", next);
      ahead.start(next,
                  {sources[at].get(), createCardFile(info.card, finalName),
                   info.options.encode, tagsOf(sorted[at])});
    }
    // A failed copy is reported and the run goes on with the next track.
    const auto at = static_cast<std::size_t>(i);
    if (hooks.settled && hooks.settled(i, &status)) continue;
    status.beginTrack(at, statusLine::clock::now());
    // A source opened only now may be a card file this run wrote: the
    // files before it must be in place.
    if (!sources[at]) status.settle();
    copyFiles(sorted[at], info, i, std::move(sources[at]), ahead.take(i),
              &status, &held);
    if (held.files.holds(i)) {
      // The card flushes these while the next ones are written.
      if (held.files.full()) {
        sayPlaced(held.files.flushBehind(info.card), held, info, sorted,
                  &status);
      }
      continue;
    }
    status.settle();
  }
  status.settle();
}

readOutcome readPlaylist(readState& state, playlistData& data,
                         std::optional<std::string_view> name) {
  if (name) {
    std::vector<int32_t> ids;
    const readOutcome read = readNamedPlaylist(state, *name, data, ids);
    if (read == readOutcome::ok) {
      arrangeItems(*data.album, data.trackNum, ids, *data.sorted);
    }
    return read;
  }
  data.trackNum = readTrackTable(state, *data.album);
  if (data.trackNum > kMaxTracks) return readOutcome::tooManyTracks;
  const int32_t items =
      readPlaylistOrder(state, *data.album, data.trackNum, *data.sorted);
  // One card number per item, so that a track listed twice pushes no other
  // off the card; fewer items than tracks leave empty entries behind them.
  data.cardNum = std::max(data.trackNum, items);
  if (state.failed) return readOutcome::readError;
  return items > kMaxTracks ? readOutcome::tooManyItems : readOutcome::ok;
}

int mainProc(fileInfo& info) {
  const lockOutcome lock = openCardDir(info.outputDirname, info.card);
  if (lock == lockOutcome::inUse) {
    std::printf("%s is in use by another run\n", info.outputDirname.c_str());
    return 1;
  }
  if (lock == lockOutcome::failed) {
    std::printf("permission denied. %s\n", info.outputDirname.c_str());
    return 1;
  }
  readState state;
  state.in = std::move(info.inXmlFp);
  playlistData data;
  const std::optional<std::string>& wanted = info.options.playlist;
  const readOutcome read = readPlaylist(state, data, wanted);
  if (read == readOutcome::notFound) {
    std::printf("no playlist named %s in %s\n", wanted->c_str(),
                info.inXmlFilename.c_str());
    return 1;
  }
  if (read == readOutcome::readError) {
    std::printf("read error %s\n", info.inXmlFilename.c_str());
    return 1;
  }
  if (read == readOutcome::tooManyTracks) return abortRun();
  std::printf("%d titles are found\n", data.trackNum);
  if (read == readOutcome::tooManyItems) return abortRun();
  relocateTracks(*data.sorted, data.cardNum, state.musicFolder, info.options);
  if (info.options.update) return updateProc(info, data);
  std::vector<uniqueFd> sources =
      openSources(*data.sorted, data.cardNum, info.card.fd.get());
  // From here on the old index would describe files that are being
  // replaced: the card has none until the new one is written. Nor does a
  // manifest, which only an update keeps true.
  removeEntry(info.card, kManifestName);
  removeIndexAndLeftovers(info.card);
  copyTracks(info, *data.sorted, data.cardNum, sources);
  return outputMgrFile(*data.sorted, info, data.cardNum);
}
