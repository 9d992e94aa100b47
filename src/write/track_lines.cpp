/*
 * Forms track events and passes them on so that waiting lines come out ahead of new ones. A
 * non-progress event first runs the settle function, a track failure may then be dropped, and what
 * remains goes to the next reporter.
 */
#include "write/track_lines.h"

#include "write/track_sources.h"

std::string titleOf(const trackInfo& entry) {
  return entry.name ? *entry.name : kNoName;
}

trackEvent doneEvent(int32_t number, trackResult result,
                     const std::string& cardFile, const trackInfo& entry) {
  return {.number = number,
          .result = result,
          .cardFile = cardFile,
          .title = titleOf(entry)};
}

trackEvent faultEvent(int32_t number, trackFault fault,
                      const std::string& path) {
  return {.number = number,
          .result = trackResult::failed,
          .fault = fault,
          .path = path};
}

trackEvent leftOutEvent(int32_t number, const trackInfo& entry) {
  const std::string location = entry.location.value_or("");
  // A file of this machine is named by its path, as its copy would be.
  const auto local = localPath(location);
  return {.number = number,
          .result = trackResult::leftOut,
          .title = titleOf(entry),
          .path = local ? std::string(*local) : location};
}

void lineOrder::tell(const event& e) {
  if (!isProgress(e)) settle();
  const auto* track = std::get_if<trackEvent>(&e);
  // Asked after settling, so that whatever placing the held files brought to light already counts
  // for this failure.
  if (track != nullptr && track->result == trackResult::failed && quiet_ &&
      quiet_()) {
    return;
  }
  next_.tell(e);
}

void lineOrder::settle() {
  // A line told from within settle_ comes back here through tell; the flag keeps it from starting
  // settle_ again.
  if (!settle_ || settling_) return;
  settling_ = true;
  settle_();
  settling_ = false;
}
