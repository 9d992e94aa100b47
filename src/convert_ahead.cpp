/*
 * Converts tracks on threads of their own, ahead of the caller that takes them by number. The
 * tasks share orderedSlots, which limits how many convert at once and lets them begin in the order
 * they were started.
 */
#include "convert_ahead.h"

#include <utility>

convertedTrack convertTrack(conversionJob job) {
  convertedTrack track;
  track.probe = probeAudio(job.fd);
  if (track.probe.kind != audioKind::convertible || !job.out) return track;
  track.outcome = convertAudio(job.fd, job.out->fd(), job.settings, job.tags);
  track.file = std::move(job.out);
  return track;
}

uint64_t orderedSlots::draw() {
  const std::lock_guard lock(mutex_);
  return drawn_++;
}

void orderedSlots::acquire(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  // With two slots free and tickets 5, 6 and 7 in line, 5 and 6 go on and 7 waits for a release. A
  // drawn ticket must reach acquire, or those behind it wait forever.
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
  // The ticket is drawn here, in the calling thread, since the new threads may begin in any order.
  started_.emplace(
      number, std::async(std::launch::async, [this, ticket = slots_.draw(),
                                              job = std::move(job)]() mutable {
        const heldSlot slot(slots_, ticket);
        return convertTrack(std::move(job));
      }));
}

std::optional<convertedTrack> convertAhead::take(int32_t number) {
  const auto job = started_.find(number);
  if (job == started_.end()) return std::nullopt;
  // Waits until the conversion is done.
  convertedTrack done = job->second.get();
  started_.erase(job);
  return done;
}
