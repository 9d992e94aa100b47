#include "write/convert_ahead.h"

#include <algorithm>
#include <utility>

#include "platform/scratch_file.h"
#include "write/track_gain.h"

namespace {

// The settings of job's conversion, with the gain chosen for its source;
// marks a source the player takes to be encoded anew when the gain asks.
encodeSettings settingsFor(const conversionJob& job, audioProbe& probe,
                           const std::optional<sourceIdentity>& source) {
  encodeSettings settings = job.settings;
  settings.gainDb = chosenGainDb(job.fd, settings.gain, job.cache, source);
  // A span is cut out of its source: never the source's own bytes.
  const bool keepsAudio =
      !settings.span && (probe.kind == audioKind::playsAsIs || probe.rewrapped);
  if (keepsAudio && !reencodesForGain(settings.gainDb)) {
    settings.gainDb = 0;
  } else if (probe.kind == audioKind::playsAsIs) {
    probe.kind = audioKind::convertible;
  }
  return settings;
}

}  // namespace

encodeSettings encodingOf(const encodeSettings& encode,
                          const trackInfo& entry) {
  encodeSettings settings = encode;
  settings.span = entry.span;
  return settings;
}

convertedTrack convertTrack(const conversionJob& job) {
  convertedTrack track;
  track.probe = probeAudio(job.fd);
  if (track.probe.kind == audioKind::undecodable) return track;
  const bool mayConvert = track.probe.kind == audioKind::convertible ||
                          job.settings.gain != gainMode::off ||
                          job.settings.span;
  const std::optional<sourceIdentity> source =
      job.cache != nullptr && mayConvert ? identify(job.fd) : std::nullopt;
  const encodeSettings settings = settingsFor(job, track.probe, source);
  if (track.probe.kind != audioKind::convertible) return track;
  const std::string key =
      source ? conversionKey(*source, settings, job.tags) : "";
  if (!key.empty() && (track.file = job.cache->find(key))) {
    track.outcome = convertOutcome::converted;
    return track;
  }
  track.file = openScratchFile();
  track.outcome =
      track.file ? convertAudio(job.fd, track.file.get(), settings, job.tags)
                 : convertOutcome::cantWrite;
  if (track.outcome == convertOutcome::converted && !key.empty()) {
    job.cache->keep(key, track.file.get());
  }
  return track;
}

convertedTrack copyOf(const convertedTrack& track) {
  convertedTrack copy{track.probe, track.outcome, uniqueFd()};
  if (track.file) {
    copy.file = duplicate(track.file);
  }
  return copy;
}

// Each ticket drawn must go on to acquire(): next_ moves only there, and a ticket left out would
// hold up all later ones.
uint64_t orderedSlots::draw() {
  const std::lock_guard lock(mutex_);
  return drawn_++;
}

void orderedSlots::acquire(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  // With two slots, tickets 0 and 1 enter at once; 3 waits behind 2 even when a slot is free.
  changed_.wait(lock, [&] { return ticket == next_ && free_ > 0; });
  ++next_;
  --free_;
  lock.unlock();
  changed_.notify_all();  // the next in line may find a slot free too
}

void orderedSlots::release() {
  {
    const std::lock_guard lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

namespace {

// A slot taken for the life of the object.
class heldSlot {
 public:
  heldSlot(orderedSlots& slots, uint64_t ticket) : slots_(slots) {
    slots_.acquire(ticket);
  }
  heldSlot(const heldSlot&) = delete;
  heldSlot& operator=(const heldSlot&) = delete;
  ~heldSlot() { slots_.release(); }

 private:
  orderedSlots& slots_;
};

}  // namespace

void convertAhead::start(int32_t number, conversionJob job) {
  if (const auto st = statusOf(fileRef(job.fd))) {
    const work w{st->device, st->inode, job.tags, job.settings.span};
    const auto first =
        std::find_if(firsts_.begin(), firsts_.end(),
                     [&](const auto& f) { return f.first == w; });
    if (first != firsts_.end()) {
      sameAs_[number] = first->second;
      return;
    }
    firsts_.emplace_back(w, number);
  }
  started_.emplace(
      number, std::async(std::launch::async, [this, ticket = slots_.draw(),
                                              job = std::move(job)]() mutable {
        const heldSlot slot(slots_, ticket);
        return convertTrack(job);
      }));
}

void convertAhead::finish(int32_t number) {
  const auto job = started_.find(number);
  if (job == started_.end()) return;
  convertedTrack done = job->second.get();
  started_.erase(job);
  // Copies go to the numbers linked so far, and before done is moved from below.
  for (const auto& [later, first] : sameAs_) {
    if (first == number) done_.emplace(later, copyOf(done));
  }
  done_.emplace(number, std::move(done));
}

std::optional<convertedTrack> convertAhead::take(int32_t number) {
  const auto same = sameAs_.find(number);
  finish(same != sameAs_.end() ? same->second : number);
  // The entry leaves done_, so a second take() of the same number gives nullopt.
  auto done = done_.extract(number);
  if (done.empty()) return std::nullopt;
  return std::move(done.mapped());
}
