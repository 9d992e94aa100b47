#include "write/track_lines.h"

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

void lineOrder::tell(const event& e) {
  if (!isProgress(e)) settle();
  next_.tell(e);
}

void lineOrder::settle() {
  if (!settle_ || settling_) return;
  settling_ = true;
  settle_();
  settling_ = false;
}
