#include "write/track_copy.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "card/card_names.h"
#include "platform/fast_copy.h"
#include "platform/scratch_file.h"
#include "write/track_sources.h"

namespace {

// The hash made of number's file, which held forgets.
std::optional<contentHash> takeHash(heldTracks& held, int32_t number) {
  const auto node = held.hashes.extract(number);
  if (node.empty()) return std::nullopt;
  return node.mapped();
}

// The line of number's file cardFile, written for entry: converted or
// copied, of bytes when they are known (not negative).
trackEvent writtenEvent(int32_t number, bool converted,
                        const std::string& cardFile, const trackInfo& entry,
                        int64_t bytes) {
  trackEvent e = doneEvent(
      number, converted ? trackResult::converted : trackResult::copied,
      cardFile, entry);
  if (bytes >= 0) e.bytes = bytes;
  return e;
}

// Tells number's fault with its card file at path, then, when the call
// that failed said so, that the card is lost (once a run).
void tellCardFault(cardDir& card, int32_t number, trackFault fault,
                   const std::string& path, reporter& out) {
  const mediumFault why = lastMediumFault();
  out.tell(faultEvent(number, fault, path));
  noteCardLoss(card, why, out);
}

// Copies in to out, a file of card, for number, telling report its
// progress, and hash of every byte when it is set; tells why and returns
// false when a read or a write fails, or when in did not give the bytes it
// had when the copy began (another program changed it meanwhile).
bool streamFile(fileRef in, fileRef out, cardDir& card, int32_t number,
                const std::string& inFilename, const std::string& outFilename,
                reporter& report, hashStream* hash) {
  const auto before = statusOf(in);
  const bool sized = before.has_value();
  const int64_t start = offsetOf(in);
  uint64_t total = 0;
  const auto progress = [&report, &total](uint64_t copied) {
    total = copied;
    report.tell(bytesEvent{copied});
  };
  copyOutcome outcome =
      hash == nullptr
          ? copyData(in, out, progress)
          : copyData(in, out, progress, writeBack::early,
                     [hash](std::span<const uint8_t> b) { hash->add(b); });
  const auto expected = static_cast<uint64_t>(
      sized && start >= 0 && before->size > start ? before->size - start : 0);
  if (outcome == copyOutcome::done && sized && total != expected) {
    outcome = copyOutcome::readFailed;
  }
  if (outcome == copyOutcome::readFailed) {
    report.tell(faultEvent(number, trackFault::readError, inFilename));
  } else if (outcome == copyOutcome::writeFailed) {
    tellCardFault(card, number, trackFault::writeError, outFilename, report);
  }
  return outcome == copyOutcome::done;
}

// True when the source open on fd is as it was when the run opened it
// (opened): a file cut or rewritten since, even before its copy began, is
// not what the run set out to copy. Off the card, its change time tells of
// a rewrite of the same size that kept its modification time; on the
// card's file system the run's own renames change it.
bool stayedAsOpened(fileRef file, const fileStatus& opened,
                    const cardDir& card) {
  const auto now = statusOf(file);
  if (!now || now->size != opened.size || now->mtimeNs != opened.mtimeNs) {
    return false;
  }
  const auto folder = statusOf(card.fd);
  return (folder && folder->device == now->device) ||
         now->ctimeNs == opened.ctimeNs;
}

// True when the source open on fd, of size 0 when opened, holds nothing;
// a file that says so but can be read (as some of /proc) is copied and
// checked as any other.
bool holdsNothing(fileRef file, const fileStatus& opened) {
  uint8_t byte = 0;
  return opened.size == 0 && readAt(file, &byte, 1, 0) == 0;
}

// True when the card entry name is the source file itself (a hard link
// counts, a symbolic link does not): truncating it would lose the track.
bool isSourceItself(const cardDir& card, const std::string& name,
                    fileRef source) {
  const auto dest = entryStatus(card, name);
  const auto src = dest ? statusOf(source) : std::nullopt;
  return src && dest->kind == fileKind::regular && sameFile(*dest, *src);
}

// Commits file for number into card, or holds it when held is set; tells
// why not and returns false when committing fails.
bool commitOrHold(pendingFile file, cardDir& card, int32_t number,
                  bool converted, const std::string& outFilename, reporter& out,
                  heldTracks* held) {
  if (held != nullptr) {
    held->files.hold(number, std::move(file));
    if (converted) held->converted.push_back(number);
    return true;
  }
  if (!file.commit()) {
    tellCardFault(card, number, trackFault::writeError, outFilename, out);
    return false;
  }
  return true;
}

// Writes source (from its offset) into the card under finalName, as a
// track copied or converted; tells why not and returns false when it fails,
// or when source, given what it was when opened, is no longer that once its
// bytes are written.
bool writeTrack(fileRef source, bool converted, cardDir& card, int32_t number,
                const std::string& inFilename, const std::string& outFilename,
                reporter& report, heldTracks* held,
                const fileStatus* opened = nullptr) {
  const std::string finalName = trackFileName(number);
  if (!converted && isSourceItself(card, finalName, source)) return true;
  auto out = createCardFile(card, finalName);
  if (!out && held != nullptr && !held->files.idle() && held->settle) {
    held->settle();  // the held files give their descriptors back
    out = createCardFile(card, finalName);
  }
  if (!out) {
    tellCardFault(card, number, trackFault::cantCreate, outFilename, report);
    return false;
  }
  // A recorded copy is hashed as it is written, never read back.
  std::optional<hashStream> hash;
  if (held != nullptr && held->onCard) hash.emplace();
  if (!streamFile(source, out->fd(), card, number, inFilename, outFilename,
                  report, hash ? &*hash : nullptr)) {
    return false;
  }
  if (opened != nullptr && !stayedAsOpened(source, *opened, card)) {
    report.tell(faultEvent(number, trackFault::readError, inFilename));
    return false;
  }
  if (hash) held->hashes[number] = hash->digest();
  return commitOrHold(std::move(*out), card, number, converted, outFilename,
                      report, held);
}

// The tags a converted file carries from the playlist.
audioTags tagsOf(const trackInfo& entry) {
  return {entry.name.value_or(""), entry.artist.value_or(""),
          entry.album.value_or("")};
}

// Copies a converted track from its scratch file into the card under its
// final name, as a track is copied; tells why not and returns false when
// that fails.
bool writeConverted(const convertedTrack& track, cardDir& card, int32_t number,
                    const std::string& inFilename,
                    const std::string& outFilename, reporter& out,
                    heldTracks* held) {
  if (track.probe.kind == audioKind::undecodable ||
      track.outcome == convertOutcome::cantDecode ||
      track.outcome == convertOutcome::tooLong) {
    out.tell(faultEvent(number, trackFault::cantConvert, inFilename));
    return false;
  }
  // The conversion is written on this side first: a failure there is not
  // the card's.
  const std::string scratch = scratchFolder();
  if (track.outcome != convertOutcome::converted || !track.file ||
      !seekTo(track.file, 0)) {
    out.tell(faultEvent(number, trackFault::writeError, scratch));
    return false;
  }
  return writeTrack(track.file, true, card, number, scratch, outFilename, out,
                    held);
}

// The size of each open source, 0 for one not open yet, for the status
// line's total.
std::vector<uint64_t> sourceSizes(const std::vector<uniqueFd>& sources) {
  std::vector<uint64_t> sizes(sources.size(), 0);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto st = sources[i] ? statusOf(sources[i]) : std::nullopt;
    if (st) sizes[i] = static_cast<uint64_t>(st->size);
  }
  return sizes;
}

// The start of the copying, with the status line when it is shown; the
// summary counts the tracks either way.
copyStartEvent copyStart(const copySettings& settings,
                         const std::vector<uniqueFd>& sources) {
  return {sourceSizes(sources), settings.showStatus};
}

// Makes source (opened ahead, with its status in openedAhead, or else
// opened now from inFilename) ready to copy for number, its status in
// opened; false after telling out why it cannot be.
bool openSource(uniqueFd& source, const fileStatus* openedAhead, int32_t number,
                const std::string& inFilename, fileStatus& opened,
                reporter& out) {
  if (source && openedAhead != nullptr) {
    opened = *openedAhead;
  } else {
    source = openTrackSource(inFilename);
    const auto st = source ? statusOf(source) : std::nullopt;
    if (st) opened = *st;
    if (!st) source = uniqueFd();
  }
  if (!source) {
    out.tell(faultEvent(number, trackFault::cantOpen, inFilename));
    return false;
  }
  // An empty file is no track: the checker calls its record empty.
  if (holdsNothing(source, opened)) {
    out.tell(faultEvent(number, trackFault::empty, inFilename));
    return false;
  }
  return true;
}

// The size of the file that writing number would put on the card: the
// conversion's when it was converted, else the source's; -1 when it cannot
// be told (the write then fails as it would).
int64_t trackBytes(int source, const std::optional<convertedTrack>& converted,
                   bool convert) {
  const int fd = !convert ? source
                 : converted->outcome == convertOutcome::converted
                     ? converted->file.get()
                     : -1;
  const auto st = fd >= 0 ? statusOf(fileRef(fd)) : std::nullopt;
  return st ? st->size : -1;
}

// True, taking its room, when a file of bytes for number fits run.room or
// there is none. When it does not, the held files are placed first, and
// then the old file under number (the index no longer names it) goes
// before its replacement is written, as long as that gives the room.
bool roomForTrack(const copyRun& run, const cardDir& card, int32_t number,
                  int64_t bytes) {
  if (run.room == nullptr || bytes < 0) return true;
  fitRoom& room = *run.room;
  if (!roomFor(room, bytes) && !room.closed && run.held != nullptr &&
      !run.held->files.idle() && run.held->settle) {
    run.held->settle();
  }
  const auto n = static_cast<std::size_t>(number);
  if (!roomFor(room, bytes) && n < room.replaced.size() &&
      room.replaced[n] > 0 && !room.closed &&
      removeEntry(card, trackFileName(number))) {
    placedInRoom(room, number);
  }
  return takeRoom(room, bytes);
}

}  // namespace

int copyFiles(trackInfo& entry, cardDir& card, const copySettings& settings,
              int32_t number, reporter& out, const copyRun& run) {
  entry.avail = 0;
  const auto at = static_cast<std::size_t>(number);
  uniqueFd source = run.sources != nullptr && at < run.sources->size()
                        ? std::move((*run.sources)[at])
                        : uniqueFd();
  std::optional<convertedTrack> converted =
      run.conversions != nullptr ? run.conversions->take(number) : std::nullopt;
  heldTracks* held = run.held;
  const std::string finalName = trackFileName(number);
  const std::string outFilename = card.name + finalName;
  // Whatever fails, the number ends with no file the index could misname.
  const auto fail = [&] {
    removeEntry(card, finalName);
    return 1;
  };
  const auto path = trackSourcePath(entry, number, outFilename, out);
  if (!path) return fail();
  const std::string& inFilename = *path;
  fileStatus opened;
  if (!openSource(source, run.opened, number, inFilename, opened, out)) {
    return fail();
  }
  if (settings.convert && !converted) {
    converted = convertTrack(
        {source.get(), settings.encode, tagsOf(entry), settings.cache});
  }
  const bool convert =
      converted && converted->probe.kind != audioKind::playsAsIs;
  if (convert && !stayedAsOpened(source, opened, card)) {
    out.tell(faultEvent(number, trackFault::readError, inFilename));
    return fail();
  }
  const int64_t bytes = trackBytes(source.get(), converted, convert);
  if (!roomForTrack(run, card, number, bytes)) return 2;
  if (convert ? !writeConverted(*converted, card, number, inFilename,
                                outFilename, out, held)
              : !writeTrack(source, false, card, number, inFilename,
                            outFilename, out, held, &opened)) {
    return fail();
  }
  if (held != nullptr && held->files.holds(number)) {
    if (bytes >= 0) held->sizes[number] = bytes;
    return 0;
  }
  entry.avail = 1;
  if (held != nullptr && held->room != nullptr) {
    placedInRoom(*held->room, number);
  }
  if (held != nullptr && held->onCard) {
    held->onCard(number, convert, takeHash(*held, number));
  }
  out.tell(writtenEvent(number, convert, outFilename, entry, bytes));
  return 0;
}

namespace {

// Gives each track of loop that placed names its line (told as a held one)
// and avail flag, in order; a file that could not be placed fails its track
// as a write error, said unless the card was lost before.
void sayPlaced(const placedFiles& placed, copyLoop& loop) {
  heldTracks& held = loop.held;
  cardDir& card = loop.card;
  lineOrder& lines = loop.lines;
  for (const auto& [number, inPlace, fault] : placed) {
    trackInfo& entry = loop.tracks[static_cast<std::size_t>(number)];
    const std::string finalName = trackFileName(number);
    const std::string outFilename = card.name + finalName;
    const bool convert = std::erase(held.converted, number) != 0;
    const std::optional<contentHash> hash = takeHash(held, number);
    const auto size = held.sizes.extract(number);
    if (inPlace) {
      entry.avail = 1;
      if (held.room != nullptr) placedInRoom(*held.room, number);
      if (held.onCard) held.onCard(number, convert, hash);
      lines.tellHeld(writtenEvent(number, convert, outFilename, entry,
                                  size.empty() ? -1 : size.mapped()));
    } else {
      if (card.lost == mediumFault::none) {
        lines.tellHeld(faultEvent(number, trackFault::writeError, outFilename));
        if (noteCardLoss(card, fault, lines)) loop.stoppedAt = number;
      }
      removeEntry(card, finalName);
    }
  }
}

}  // namespace

namespace {

std::ptrdiff_t jobsOf(const copySettings& settings) {
  return settings.jobs > 0 ? settings.jobs
                           : std::min<std::ptrdiff_t>(
                                 std::thread::hardware_concurrency(), kMaxJobs);
}

}  // namespace

copyLoop::copyLoop(cardDir& card, const copySettings& settings,
                   trackTable& tracks, int32_t count,
                   std::vector<uniqueFd>& sources, reporter& out)
    : card(card),
      settings(settings),
      tracks(tracks),
      count(count),
      sources(sources),
      opened(sources.size()),
      jobs(jobsOf(settings)),
      ahead(std::max<std::ptrdiff_t>(jobs, 1)),
      lines(out) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto st = sources[i] ? statusOf(sources[i]) : std::nullopt;
    if (st) opened[i] = *st;
    if (sources[i] && !st) sources[i] = uniqueFd();
  }
  lines.settleFirst(
      [this] { sayPlaced(held.files.placeHeld(this->card), *this); });
  // The card's loss said why the numbers after it fail.
  lines.quietFailuresWhen(
      [this] { return this->card.lost != mediumFault::none; });
  held.settle = [this] { lines.settle(); };
  out.tell(copyStart(settings, sources));
}

void startAhead(copyLoop& loop, int32_t number) {
  // Conversions start this far ahead; those of sources that were not open
  // when the run started wait for their turn.
  const auto window = static_cast<int32_t>(2 * loop.jobs);
  const copySettings& settings = loop.settings;
  const bool open = (loop.room == nullptr || !loop.room->closed) &&
                    loop.card.lost == mediumFault::none;
  for (; settings.convert && open &&
         loop.nextAhead < std::min(loop.count, number + window);
       ++loop.nextAhead) {
    const auto at = static_cast<std::size_t>(loop.nextAhead);
    if (!loop.sources[at]) continue;
    loop.ahead.start(loop.nextAhead, {loop.sources[at].get(), settings.encode,
                                      tagsOf(loop.tracks[at]), settings.cache});
  }
}

namespace {

// Gives the readers of file, just set aside, its status once renamed as
// the one they were opened with, when it was that until the rename: some
// file systems (FAT served in user space) give a renamed file the time of
// the rename, which is no change of its bytes.
void carryOpenedPast(copyLoop& loop, const setAsideFile& file) {
  for (const int32_t reader : file.readers) {
    const auto n = static_cast<std::size_t>(reader);
    fileStatus& opened = loop.opened[n];
    const auto now = statusOf(loop.sources[n]);
    if (now && now->size == opened.size && file.before.size == opened.size &&
        file.before.mtimeNs == opened.mtimeNs) {
      opened = *now;
    }
  }
}

// The numbers before end that read file (their sources' status when the
// loop began) and have no file in place.
std::vector<int32_t> unplacedReaders(const copyLoop& loop, std::size_t end,
                                     const fileStatus& file) {
  std::vector<int32_t> readers;
  for (std::size_t n = 0; n < end && n < loop.opened.size(); ++n) {
    const fileStatus& opened = loop.opened[n];
    if (loop.tracks[n].avail != 1 && opened.kind == fileKind::regular &&
        sameFile(opened, file)) {
      readers.push_back(static_cast<int32_t>(n));
    }
  }
  return readers;
}

}  // namespace

void copyTrack(copyLoop& loop, int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  if (loop.card.lost != mediumFault::none) return;
  if (loop.room != nullptr && loop.room->closed) {
    loop.lines.tell(leftOutEvent(number, loop.tracks[at]));
    return;
  }
  startAhead(loop, number);
  loop.lines.tell(trackStartEvent{at});
  // A source opened only now may be a card file this run wrote: the files
  // before it must be in place.
  if (!loop.sources[at]) loop.lines.settle();
  // The file replaced may be the source of a later number, or of an
  // earlier one whose copy failed or is not in place yet: set aside, it
  // is still on the card when the run is killed.
  const std::string name = trackFileName(number);
  if (!(loop.sources[at] &&
        isSourceItself(loop.card, name, loop.sources[at]))) {
    if (auto held = holdAside(loop.card, name, loop.sources, at + 1,
                              [&loop, at](const fileStatus& file) {
                                return unplacedReaders(loop, at, file);
                              })) {
      carryOpenedPast(loop, *held);
      loop.setAside.push_back(std::move(*held));
      // Its room stays taken until the index is written.
      if (loop.room != nullptr) stillTaken(*loop.room, number);
    }
  }
  loop.held.room = loop.room;
  const int copied = copyFiles(
      loop.tracks[at], loop.card, loop.settings, number, loop.lines,
      {&loop.sources, &loop.ahead, &loop.held, &loop.opened[at], loop.room});
  if (loop.card.lost != mediumFault::none) {
    // The held files' loss, told while this one's line waited, came first.
    if (loop.stoppedAt < 0) loop.stoppedAt = number;
    return;
  }
  if (copied == 2) {
    loop.room->leftOutFrom = number;
    loop.lines.tell(leftOutEvent(number, loop.tracks[at]));
    return;
  }
  if (!loop.held.files.holds(number)) {
    loop.lines.settle();
  } else if (loop.held.files.full()) {
    // The card flushes these while the next ones are written.
    sayPlaced(loop.held.files.flushBehind(loop.card), loop);
  }
}

void finishCopying(copyLoop& loop) {
  loop.lines.settle();
  loop.lines.tellHeld(copyEndEvent{});
}
