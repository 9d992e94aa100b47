// The events of a run's track numbers: what became of each, or why it got
// no file. Formed here alone, for the plain run, the update and the dry run;
// and the order they are told in while files wait for one flush.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "report/report.h"
#include "x000_records.h"

// entry's title as its line shows it.
std::string titleOf(const trackInfo& entry);
// Number's file cardFile (as shown) became what result says, for entry.
trackEvent doneEvent(int32_t number, trackResult result,
                     const std::string& cardFile, const trackInfo& entry);
// Number was left out (--fit): entry's source did not fit the card.
trackEvent leftOutEvent(int32_t number, const trackInfo& entry);
// Number got no file, for fault at path.
trackEvent faultEvent(int32_t number, trackFault fault,
                      const std::string& path);

// A reporter in front of another that lets the lines of files held for one
// flush out before any later line: each line told first runs the settle
// function (not again while it runs); held lines and progress pass as they
// are.
class lineOrder : public reporter {
 public:
  explicit lineOrder(reporter& next) : next_(next) {}
  // What lets the held lines out (places the held files).
  void settleFirst(std::function<void()> settle) {
    settle_ = std::move(settle);
  }
  // From when quiet says so (checked after settling), a track's failure is
  // not told.
  void quietFailuresWhen(std::function<bool()> quiet) {
    quiet_ = std::move(quiet);
  }
  void tell(const event& e) override;
  // A held file's line, told as it is.
  void tellHeld(const event& e) { next_.tell(e); }
  // Runs the settle function now, unless it is running.
  void settle();

 private:
  reporter& next_;
  std::function<void()> settle_;
  std::function<bool()> quiet_;
  bool settling_ = false;
};
