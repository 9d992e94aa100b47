#include "write/copy_loop.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "card/card_names.h"
#include "platform/stop_request.h"
#include "write/convert_ahead.h"

namespace {

std::ptrdiff_t jobsOf(const copySettings& settings) {
  return settings.jobs > 0 ? settings.jobs
                           : std::min<std::ptrdiff_t>(
                                 std::thread::hardware_concurrency(), kMaxJobs);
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

// The tags a converted file carries from the playlist.
audioTags tagsOf(const trackInfo& entry) {
  return {entry.name.value_or(""), entry.artist.value_or(""),
          entry.album.value_or("")};
}

std::string cardFileOf(const copyLoop& loop, int32_t number) {
  return loop.card.name + trackFileName(number);
}

// Records number's file, now on the card, in loop.log: counted, and its
// manifest row when its source stayed as planned and its hash is known.
void recordLanding(copyLoop& loop, int32_t number, const heldTrack& track) {
  const auto file = entryStatus(loop.card, trackFileName(number));
  if (!file) return;
  loop.bytes += file->size;
  landingLog* log = loop.log;
  const auto n = static_cast<std::size_t>(number);
  if (log == nullptr || n >= log->planned.size() || !track.hash) return;
  sourceId source = log->planned[n];
  const auto now = statusOf(source.path);
  if (source.path.empty() || !now || now->size != source.size ||
      now->mtimeNs != source.mtimeNs) {
    return;
  }
  const trackInfo& entry = loop.tracks[n];
  source.settings =
      !track.converted ? kCopySettings
      : entry.span ? conversionSettings(encodingOf(loop.settings.encode, entry))
                   : log->convertedSettings;
  manifestRow row{
      {slotKind::track, number}, source, file->size, file->mtimeNs, track.hash};
  const std::string line = formatAddedRow(row);
  if (log->added) {
    writeAll(log->added, reinterpret_cast<const uint8_t*>(line.data()),
             line.size());
  }
  log->rows.push_back(std::move(row));
}

// number's file is in place: its avail flag, its room, its record and its
// line.
void landTrack(copyLoop& loop, int32_t number, const heldTrack& track) {
  trackInfo& entry = loop.tracks[static_cast<std::size_t>(number)];
  entry.avail = 1;
  if (loop.room != nullptr) placedInRoom(*loop.room, number);
  ++(track.converted ? loop.converted : loop.copied);
  recordLanding(loop, number, track);
  trackEvent e = doneEvent(
      number, track.converted ? trackResult::converted : trackResult::copied,
      cardFileOf(loop, number), entry);
  if (track.bytes >= 0) e.bytes = track.bytes;
  loop.out.tell(e);
}

// Gives each number that placed names its line and avail flag, in order; a
// file that could not be placed fails its track as a write error, said
// unless the card was lost before.
void sayPlaced(copyLoop& loop, const placedFiles& placed) {
  for (const auto& [number, inPlace, fault] : placed) {
    const auto node = loop.waiting.extract(number);
    const heldTrack track = node.empty() ? heldTrack{} : node.mapped();
    if (inPlace) {
      landTrack(loop, number, track);
      continue;
    }
    if (loop.card.lost == mediumFault::none) {
      loop.out.tell(
          faultEvent(number, trackFault::writeError, cardFileOf(loop, number)));
      if (noteCardLoss(loop.card, fault, loop.out)) loop.stoppedAt = number;
    }
    removeEntry(loop.card, trackFileName(number));
  }
}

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

// The numbers other than number that read file (their sources' status
// when the loop began), whatever became of their copies: until the index
// is written, a run that goes on from this one reads each by its name.
std::vector<int32_t> readersOfFile(const copyLoop& loop, int32_t number,
                                   const fileStatus& file) {
  std::vector<int32_t> readers;
  for (std::size_t n = 0; n < loop.opened.size(); ++n) {
    const fileStatus& opened = loop.opened[n];
    if (static_cast<int32_t>(n) != number && opened.kind == fileKind::regular &&
        sameFile(opened, file)) {
      readers.push_back(static_cast<int32_t>(n));
    }
  }
  return readers;
}

// The file number's copy replaces may be the source of another number,
// later or earlier (even one whose file is in place: a run that goes on
// from a killed one reads it again): set aside, it is still on the card,
// under a name that tells what it was, until the index is written.
void setAsideReplaced(copyLoop& loop, int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  const std::string name = trackFileName(number);
  if (loop.sources[at] && isSourceItself(loop.card, name, loop.sources[at])) {
    return;
  }
  const auto file = entryStatus(loop.card, name);
  if (!file || file->kind != fileKind::regular) return;
  auto held =
      holdAside(loop.card, name, *file, readersOfFile(loop, number, *file));
  if (!held) return;
  carryOpenedPast(loop, *held);
  loop.setAside.push_back(std::move(*held));
  // Its room stays taken until the index is written.
  if (loop.room != nullptr) stillTaken(*loop.room, number);
}

// True, taking its room, when a file of bytes for number fits loop.room or
// there is none. When it does not, the held files are placed first, and
// then the old file under number (the index no longer names it) goes
// before its replacement is written, but only when that gives the room: a
// track that does not fit keeps the file there.
bool roomForTrack(copyLoop& loop, int32_t number, int64_t bytes) {
  if (loop.room == nullptr || bytes < 0) return true;
  fitRoom& room = *loop.room;
  if (!roomFor(room, bytes) && !room.closed && !loop.held.idle()) {
    placeHeld(loop);
  }
  const auto n = static_cast<std::size_t>(number);
  if (!roomFor(room, bytes) && n < room.replaced.size() &&
      room.replaced[n] > 0 && !room.closed &&
      fitsInPlace(room, number, bytes) &&
      removeEntry(loop.card, trackFileName(number))) {
    placedInRoom(room, number);
  }
  return takeRoom(room, bytes);
}

// A copy's failure: the held files' lines first, then its own (unless the
// card was lost already), the card's loss when it said so; nothing is left
// under its number.
void failTurn(copyLoop& loop, trackCopy& copy, const trackOutcome& outcome) {
  placeHeld(loop);
  tellTrack(loop, outcomeEvent(copy, outcome));
  if (outcome.failure.lost != mediumFault::none) {
    noteCardLoss(loop.card, outcome.failure.lost, loop.out);
  }
  clearNumber(copy);
}

// The copy of number as the loop makes it: its source and conversion if
// they are ahead, hashed when the landings are recorded, held for a flush.
trackCopy copyOf(copyLoop& loop, int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  trackCopy copy{.entry = loop.tracks[at],
                 .number = number,
                 .card = loop.card,
                 .settings = loop.settings,
                 .source = std::move(loop.sources[at]),
                 .converted = loop.ahead.take(number),
                 .hashed = loop.log != nullptr,
                 .held = &loop.held,
                 .progress = &loop.out};
  if (copy.source) copy.opened = loop.opened[at];
  return copy;
}

// Makes ready and writes copy; a file that cannot be created while files
// are held is tried again once they are placed (they give their
// descriptors back).
trackOutcome readyAndWrite(copyLoop& loop, trackCopy& copy, readyTrack& ready) {
  trackOutcome done = writeTrack(copy, ready);
  if (done.kind != trackResultKind::copied &&
      done.kind != trackResultKind::converted &&
      done.failure.fault == trackFault::cantCreate && !loop.held.idle()) {
    placeHeld(loop);
    done = writeTrack(copy, ready);
  }
  return done;
}

// The steps of number's copy once its turn is due: set the old file aside,
// make it ready, check its room, write it, then hold it or land it.
void copySteps(copyLoop& loop, int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  setAsideReplaced(loop, number);
  trackCopy copy = copyOf(loop, number);
  readyTrack ready;
  if (auto why = prepareTrack(copy, ready)) {
    return failTurn(loop, copy, {.failure = std::move(*why)});
  }
  // The status line's total takes the file as it is, a conversion made.
  if (ready.bytes >= 0) {
    loop.out.tell(trackStartEvent{at, static_cast<uint64_t>(ready.bytes)});
  }
  const bool fits = roomForTrack(loop, number, ready.bytes);
  if (loop.card.lost != mediumFault::none) return;
  if (!fits) {
    loop.room->leftOutFrom = number;
    placeHeld(loop);
    tellTrack(loop, leftOutEvent(number, loop.tracks[at]));
    return;
  }
  if (loop.clearFirst &&
      !isSourceItself(loop.card, trackFileName(number), ready.source)) {
    removeEntry(loop.card, trackFileName(number));
  }
  const trackOutcome done = readyAndWrite(loop, copy, ready);
  if (done.kind == trackResultKind::stopped) {
    placeHeld(loop);
    loop.interruptedAt = number;
    return;
  }
  if (done.kind == trackResultKind::failed ||
      done.kind == trackResultKind::cardLost) {
    return failTurn(loop, copy, done);
  }
  const heldTrack track{done.kind == trackResultKind::converted, done.bytes,
                        done.hash};
  if (!done.held) {
    placeHeld(loop);
    landTrack(loop, number, track);
  } else {
    loop.waiting[number] = track;
    // The card flushes these while the next ones are written.
    if (loop.held.full() && loop.card.lost == mediumFault::none) {
      sayPlaced(loop, loop.held.flushBehind(loop.card));
    }
  }
}

}  // namespace

copyLoop::copyLoop(const copyLoopInput& input, reporter& out)
    : card(input.card),
      settings(input.settings),
      tracks(input.tracks),
      count(input.count),
      sources(input.sources),
      out(out),
      opened(input.sources.size()),
      jobs(jobsOf(input.settings)),
      ahead(std::max<std::ptrdiff_t>(jobs, 1)) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto st = sources[i] ? statusOf(sources[i]) : std::nullopt;
    if (st) opened[i] = *st;
    if (sources[i] && !st) sources[i] = uniqueFd();
  }
  out.tell(
      copyStartEvent{input.writes.empty() ? sourceSizes(sources) : input.writes,
                     settings.showStatus});
}

void startAhead(copyLoop& loop, int32_t number) {
  // Conversions start this far ahead; those of sources that were not open
  // when the run started wait for their turn.
  const auto window = static_cast<int32_t>(2 * loop.jobs);
  const copySettings& settings = loop.settings;
  const bool open = (loop.room == nullptr || !loop.room->closed) &&
                    loop.card.lost == mediumFault::none && !stopWanted();
  for (; settings.convert && open &&
         loop.nextAhead < std::min(loop.count, number + window);
       ++loop.nextAhead) {
    const auto at = static_cast<std::size_t>(loop.nextAhead);
    if (!loop.sources[at]) continue;
    loop.ahead.start(
        loop.nextAhead,
        {loop.sources[at].get(), encodingOf(settings.encode, loop.tracks[at]),
         tagsOf(loop.tracks[at]), settings.cache});
  }
}

void placeHeld(copyLoop& loop) {
  if (loop.held.idle()) return;
  sayPlaced(loop, loop.held.placeHeld(loop.card));
}

void tellTrack(copyLoop& loop, const trackEvent& e) {
  if (e.result == trackResult::failed && loop.card.lost != mediumFault::none) {
    return;
  }
  loop.out.tell(e);
}

void copyTurn(copyLoop& loop, int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  // Stop checks: a lost card, or a stop request, takes nothing more; a
  // closed room leaves out every later number.
  if (loop.card.lost != mediumFault::none || loop.interruptedAt >= 0) return;
  if (stopWanted()) {
    loop.interruptedAt = number;
    return;
  }
  if (loop.room != nullptr && loop.room->closed) {
    placeHeld(loop);
    tellTrack(loop, leftOutEvent(number, loop.tracks[at]));
    return;
  }
  startAhead(loop, number);
  loop.out.tell(trackStartEvent{at});
  // A source opened only now may be a card file this run wrote: the files
  // before it must be in place.
  if (!loop.sources[at]) placeHeld(loop);
  copySteps(loop, number);
  // The held files' loss, told before this one's line, came first.
  if (loop.card.lost != mediumFault::none && loop.stoppedAt < 0) {
    loop.stoppedAt = number;
  }
}

void finishCopying(copyLoop& loop) {
  placeHeld(loop);
  loop.out.tell(copyEndEvent{});
}
