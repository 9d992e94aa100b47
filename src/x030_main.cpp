// The run sequence and the copying of the track files.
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

#include "card_names.h"
#include "card_update.h"
#include "convert_ahead.h"
#include "fast_copy.h"
#include "location_map.h"
#include "manifest.h"
#include "playlist_read.h"
#include "x000_records.h"

namespace {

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
  const std::string finalName = trackFileName(number);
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

}  // namespace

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
  const std::string finalName = trackFileName(number);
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
    const std::string finalName = trackFileName(number);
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
      const std::string finalName = trackFileName(next);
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
  const std::optional<std::string>& wanted = info.options.playlist;
  playlistRecord rec =
      readInput({std::move(info.inXmlFp), info.inXmlFilename, wanted});
  if (const auto status = reportRead(rec, info.inXmlFilename, wanted)) {
    return *status;
  }
  relocateTracks(*rec.tracks, rec.trackCount, rec.musicFolder, info.options);
  if (info.options.update) return updateProc(info, rec);
  std::vector<uniqueFd> sources =
      openSources(*rec.tracks, rec.trackCount, info.card.fd.get());
  // From here on the old index would describe files that are being
  // replaced: the card has none until the new one is written. Nor does a
  // manifest, which only an update keeps true.
  removeEntry(info.card, kManifestName);
  removeIndexAndLeftovers(info.card);
  copyTracks(info, *rec.tracks, rec.trackCount, sources);
  return outputMgrFile(*rec.tracks, info, rec.trackCount);
}
