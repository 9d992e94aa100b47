#include "write/track_lines.h"

#include "input/record_location.h"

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
  const bool source =
      fault == trackFault::cantOpen || fault == trackFault::cantConvert ||
      fault == trackFault::readError || fault == trackFault::empty;
  return {.number = number,
          .result = trackResult::failed,
          .fault = fault,
          .path = source ? shownSourcePath(path) : path};
}

trackEvent failureEvent(int32_t number, const copyFailure& failure,
                        const trackInfo& entry, const std::string& cardFile) {
  trackEvent e = faultEvent(number, failure.fault, failure.path);
  if (failure.fault == trackFault::noLocation) {
    e.cardFile = cardFile;
    e.title = titleOf(entry);
  }
  return e;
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
