// The status line a run keeps on standard error while it copies: track
// number of total, bytes done of total, speed and time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/run_tally.h"
#include "report/report.h"

// n and noun, plural (an "s" added) unless n is 1: "1 track", "2 tracks".
std::string countedWord(int64_t n, const char* noun);

// Least time between two drawings of the line.
inline constexpr std::chrono::milliseconds kStatusInterval{100};
// The time left is the bytes still to write at the rate of this last while.
inline constexpr std::chrono::seconds kRateWindow{5};

// The status line of one run. Drawn with "\r" and erased with "\r\e[K", so
// that a terminal ends up showing only the lines written around it. A line
// that is off writes nothing at all.
class statusLine {
 public:
  using clock = std::chrono::steady_clock;
  // A line on out (not owned, may be null when off) for tracks that write
  // the given sizes (estimates, some), shown when on, cut to width - 1
  // columns when width is not 0.
  statusLine(std::FILE* out, bool on, std::vector<std::uint64_t> sizes,
             int width, clock::time_point start);
  statusLine(const statusLine&) = delete;
  statusLine& operator=(const statusLine&) = delete;
  // Erases the line.
  ~statusLine();

  // Track index (from 0) starts, writing bytes when they are known (in
  // place of its estimate); draws the line when it is due.
  void beginTrack(std::size_t index, clock::time_point now,
                  std::optional<std::uint64_t> bytes = std::nullopt);
  // bytes of the current track are copied; draws the line when it is due.
  void copied(std::uint64_t bytes, clock::time_point now);
  // Erases the line if it is shown; it comes back at the next due drawing.
  void erase();
  // The text of the line as it stands at now, without control bytes: the
  // time left is the bytes still to write at the rate of the last
  // kRateWindow of drawings (of the whole run before that much has passed
  // or when nothing was written in it).
  std::string text(clock::time_point now) const;
  // "N tracks: C copied, V converted, F failed, S MB in T s" at now, of
  // the numbers told while the line was up: N every number with a
  // location, F those of them neither written nor settled otherwise (kept,
  // moved, left out), S what the copies wrote.
  std::string summary(clock::time_point now, const trackCounts& told) const;
  // Erases the line; it is not drawn again.
  void finish();

 private:
  void drawIfDue(clock::time_point now);
  // The bytes of the tracks before the current one and of it so far.
  std::uint64_t done() const;
  // Bytes a second written lately, 0 when not known.
  double recentRate(clock::time_point now) const;

  std::FILE* out_;
  bool on_;
  std::vector<std::uint64_t> sizes_;
  std::vector<std::uint64_t> before_;  // bytes of the tracks before each
  std::uint64_t total_ = 0;
  int width_;
  clock::time_point start_;
  clock::time_point lastDraw_{};
  bool everDrawn_ = false;
  bool shown_ = false;
  std::size_t track_ = 0;
  std::uint64_t inTrack_ = 0;  // bytes of the current track copied
  std::uint64_t written_ = 0;  // bytes copied in this run
  // The bytes done at each drawing of the last kRateWindow, oldest first.
  std::deque<std::pair<clock::time_point, std::uint64_t>> drawn_;
};

// The status line of a reporter, as the progress events move it: opened at
// a copy's start, shown when that asks, ended at its end with a summary of
// what the run's tally counted meanwhile.
class statusFollower {
 public:
  // On err (not owned).
  explicit statusFollower(std::FILE* err) : err_(err) {}
  // Moves the line for a progress event; false for any other event.
  bool follow(const event& e, const runTally& tally);
  // Erases the line, if it is shown, before a line of the report.
  void erase() {
    if (status_) status_->erase();
  }
  // The copying's summary once it ended; nullopt before, or without one.
  const std::optional<std::string>& summary() const { return summary_; }

 private:
  std::FILE* err_;
  std::optional<statusLine> status_;  // while the tracks are copied
  trackCounts atStart_{};             // the tally when the line opened
  std::optional<std::string> summary_{};
};
