#include "write/track_copy.h"

#include <utility>

#include "card/card_names.h"
#include "platform/fast_copy.h"
#include "platform/scratch_file.h"
#include "platform/stop_request.h"
#include "write/track_sources.h"

namespace {

// The card loss a failed call's fault means now (none while the card still
// takes writes): read as soon as the call fails.
mediumFault lossNow(const cardDir& card) {
  return cardLossOf(card, lastMediumFault());
}

// The failure of a call on card just made: fault for path, with what the
// call said of the card, read at once.
copyFailure cardFailure(const cardDir& card, trackFault fault,
                        const std::string& path) {
  return {fault, path, lossNow(card)};
}

// The card file of copy as lines show it.
std::string cardFileOf(const trackCopy& copy) {
  return copy.card.name + trackFileName(copy.number);
}

// The two ends of a track's bytes: in (from its offset, named inFilename)
// and the card file out.
struct streamEnds {
  fileRef in;
  fileRef out;
  const std::string& inFilename;
};

// Copies ends.in to ends.out, a file of copy's card, hashing every byte
// into hash when it is set; the failure when a read or a write fails, or
// when in did not give the bytes it had when the copy began (another
// program changed it meanwhile); one of no fault when a stop request
// ended it.
std::optional<copyFailure> streamFile(const trackCopy& copy,
                                      const streamEnds& ends,
                                      hashStream* hash) {
  const auto before = statusOf(ends.in);
  const bool sized = before.has_value();
  const int64_t start = offsetOf(ends.in);
  uint64_t total = 0;
  const auto progress = [&copy, &total](uint64_t copied) {
    total = copied;
    if (copy.progress != nullptr) copy.progress->tell(bytesEvent{copied});
    return !stopWanted();
  };
  copyOutcome outcome =
      hash == nullptr
          ? copyData(ends.in, ends.out, progress)
          : copyData(ends.in, ends.out, progress, writeBack::early,
                     [hash](std::span<const uint8_t> b) { hash->add(b); });
  if (outcome == copyOutcome::stopped) return copyFailure{};
  if (outcome == copyOutcome::writeFailed) {
    return cardFailure(copy.card, trackFault::writeError, cardFileOf(copy));
  }
  const auto expected = static_cast<uint64_t>(
      sized && start >= 0 && before->size > start ? before->size - start : 0);
  if (outcome == copyOutcome::readFailed ||
      (outcome == copyOutcome::done && sized && total != expected)) {
    return copyFailure{trackFault::readError, ends.inFilename};
  }
  return std::nullopt;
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

// The tags a converted file carries from the playlist.
audioTags tagsOf(const trackInfo& entry) {
  return {entry.name.value_or(""), entry.artist.value_or(""),
          entry.album.value_or("")};
}

// Opens copy's source (unless it was opened ahead) into ready, with its
// status; the failure when it cannot be opened or holds nothing.
std::optional<copyFailure> openSource(trackCopy& copy, readyTrack& ready) {
  ready.source = std::move(copy.source);
  if (ready.source && copy.opened) {
    ready.opened = *copy.opened;
  } else {
    ready.source = openTrackSource(ready.inFilename);
    const auto st = ready.source ? statusOf(ready.source) : std::nullopt;
    if (st) ready.opened = *st;
    if (!st) ready.source = uniqueFd();
  }
  if (!ready.source) return copyFailure{trackFault::cantOpen, ready.inFilename};
  // An empty file is no track: the checker calls its record empty.
  if (holdsNothing(ready.source, ready.opened)) {
    return copyFailure{trackFault::empty, ready.inFilename};
  }
  return std::nullopt;
}

// The size of the file that writing ready would put on the card: the
// conversion's when it was converted, else the source's; -1 when it cannot
// be told (the write then fails as it would).
int64_t trackBytes(const readyTrack& ready) {
  const int fd = !ready.convert ? ready.source.get()
                 : ready.converted->outcome == convertOutcome::converted
                     ? ready.converted->file.get()
                     : -1;
  const auto st = fd >= 0 ? statusOf(fileRef(fd)) : std::nullopt;
  return st ? st->size : -1;
}

// The failure of a conversion that gave no file to write, if it did not.
std::optional<copyFailure> conversionFailure(const readyTrack& ready) {
  const convertedTrack& track = *ready.converted;
  if (track.outcome == convertOutcome::stopped) return copyFailure{};
  if (track.probe.kind == audioKind::undecodable ||
      track.outcome == convertOutcome::cantDecode ||
      track.outcome == convertOutcome::tooLong) {
    return copyFailure{trackFault::cantConvert, ready.inFilename};
  }
  // The conversion is written on this side first: a failure there is not
  // the card's.
  if (track.outcome != convertOutcome::converted || !track.file ||
      !seekTo(track.file, 0)) {
    return copyFailure{trackFault::writeError, scratchFolder()};
  }
  return std::nullopt;
}

// An outcome of failure why: the card lost when its call said so, stopped
// when it names no fault.
trackOutcome failedWith(copyFailure why) {
  const bool lost = why.lost != mediumFault::none;
  const bool stopped = why.fault == trackFault::none && !lost;
  return {.kind = lost      ? trackResultKind::cardLost
                  : stopped ? trackResultKind::stopped
                            : trackResultKind::failed,
          .failure = std::move(why)};
}

// The card file under copy's number written from ready's conversion, or
// from its source, which must then still be as it was opened once its
// bytes are written; committed, or held for one flush.
trackOutcome writeFrom(trackCopy& copy, const readyTrack& ready) {
  const std::string inFilename =
      ready.convert ? scratchFolder() : ready.inFilename;
  const fileRef in =
      ready.convert ? fileRef(ready.converted->file) : fileRef(ready.source);
  auto out = createCardFile(copy.card, trackFileName(copy.number));
  if (!out) {
    return failedWith(
        cardFailure(copy.card, trackFault::cantCreate, cardFileOf(copy)));
  }
  // A recorded copy is hashed as it is written, never read back.
  std::optional<hashStream> hash;
  if (copy.hashed) hash.emplace();
  if (auto why = streamFile(copy, {in, out->fd(), inFilename},
                            hash ? &*hash : nullptr)) {
    return failedWith(std::move(*why));
  }
  if (!ready.convert &&
      !stayedAsOpened(ready.source, ready.opened, copy.card)) {
    return failedWith({trackFault::readError, ready.inFilename});
  }
  trackOutcome done{.kind = ready.convert ? trackResultKind::converted
                                          : trackResultKind::copied,
                    .bytes = ready.bytes};
  if (hash) done.hash = hash->digest();
  if (copy.held != nullptr) {
    copy.held->hold(copy.number, std::move(*out));
    done.held = true;
  } else if (!out->commit()) {
    return failedWith(
        cardFailure(copy.card, trackFault::writeError, cardFileOf(copy)));
  }
  return done;
}

}  // namespace

std::optional<copyFailure> prepareTrack(trackCopy& copy, readyTrack& ready) {
  copy.entry.avail = 0;
  const sourceLookup found = sourcePathOf(copy.entry);
  if (found.failure) return found.failure;
  ready.inFilename = found.path;
  if (auto why = openSource(copy, ready)) return why;
  ready.converted = std::move(copy.converted);
  if (copy.settings.convert && !ready.converted) {
    ready.converted = convertTrack(
        {ready.source.get(), encodingOf(copy.settings.encode, copy.entry),
         tagsOf(copy.entry), copy.settings.cache});
  }
  ready.convert =
      ready.converted && ready.converted->probe.kind != audioKind::playsAsIs;
  if (ready.convert && !stayedAsOpened(ready.source, ready.opened, copy.card)) {
    return copyFailure{trackFault::readError, ready.inFilename};
  }
  ready.bytes = trackBytes(ready);
  return std::nullopt;
}

trackOutcome writeTrack(trackCopy& copy, readyTrack& ready) {
  if (ready.convert) {
    if (auto why = conversionFailure(ready)) return failedWith(std::move(*why));
  } else if (isSourceItself(copy.card, trackFileName(copy.number),
                            ready.source)) {
    return {.kind = trackResultKind::copied, .bytes = ready.bytes};
  }
  return writeFrom(copy, ready);
}

trackOutcome copyTrackFile(trackCopy& copy) {
  readyTrack ready;
  if (auto why = prepareTrack(copy, ready)) return failedWith(std::move(*why));
  return writeTrack(copy, ready);
}

void clearNumber(const trackCopy& copy) {
  removeEntry(copy.card, trackFileName(copy.number));
}

trackEvent outcomeEvent(const trackCopy& copy, const trackOutcome& outcome) {
  const std::string cardFile = cardFileOf(copy);
  if (outcome.kind == trackResultKind::failed ||
      outcome.kind == trackResultKind::cardLost) {
    return failureEvent(copy.number, outcome.failure, copy.entry, cardFile);
  }
  const bool converted = outcome.kind == trackResultKind::converted;
  trackEvent e = doneEvent(
      copy.number, converted ? trackResult::converted : trackResult::copied,
      cardFile, copy.entry);
  if (outcome.bytes >= 0) e.bytes = outcome.bytes;
  return e;
}

trackOutcome copyOneTrack(trackCopy& copy, reporter& out) {
  copy.progress = &out;
  const trackOutcome done = copyTrackFile(copy);
  if (done.kind == trackResultKind::stopped) return done;
  const bool ok = done.kind == trackResultKind::copied ||
                  done.kind == trackResultKind::converted;
  if (!ok) clearNumber(copy);
  copy.entry.avail = ok ? 1 : 0;
  out.tell(outcomeEvent(copy, done));
  if (!ok && done.failure.lost != mediumFault::none) {
    noteCardLoss(copy.card, done.failure.lost, out);
  }
  return done;
}
