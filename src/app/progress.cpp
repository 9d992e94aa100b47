#include "app/progress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/program.h"

namespace {

inline constexpr char kErase[] = "\r\x1b[K";
inline constexpr double kBytesPerMB = 1e6;
// Below this much time the speed says too little to be shown.
inline constexpr std::chrono::milliseconds kSpeedAfter{500};

// Bytes as megabytes with one decimal.
std::string megabytes(double bytes) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%.1f", bytes / kBytesPerMB);
  return buf.data();
}

// Seconds as m:ss, or h:mm:ss from an hour on.
std::string clockText(double seconds) {
  // Rounded to whole seconds before it is split, so 59.7 becomes "1:00" and not "0:60".
  const long long s = std::llround(seconds);
  std::array<char, 32> buf{};
  if (s >= 3600) {
    std::snprintf(buf.data(), buf.size(), "%lld:%02lld:%02lld", s / 3600,
                  s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf.data(), buf.size(), "%lld:%02lld", s / 60, s % 60);
  }
  return buf.data();
}

}  // namespace

std::string countedWord(int64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

statusLine::statusLine(std::FILE* out, bool on,
                       std::vector<std::uint64_t> sizes, int width,
                       clock::time_point start)
    : out_(out),
      on_(on && out != nullptr),
      sizes_(std::move(sizes)),
      width_(width),
      start_(start) {
  // Running sums spare text a loop at each drawing: sizes 5, 3 and 2 give before_ 0, 5 and 8, and
  // total_ 10.
  before_.reserve(sizes_.size());
  for (const std::uint64_t size : sizes_) {
    before_.push_back(total_);
    total_ += size;
  }
}

statusLine::~statusLine() { erase(); }

void statusLine::beginTrack(std::size_t index, clock::time_point now,
                            std::optional<std::uint64_t> bytes) {
  track_ = std::min(index, sizes_.empty() ? 0 : sizes_.size() - 1);
  inTrack_ = 0;
  if (bytes && !sizes_.empty() && sizes_[track_] != *bytes) {
    // The total moves by the estimate's error, and so do the tracks after.
    total_ = total_ - sizes_[track_] + *bytes;
    sizes_[track_] = *bytes;
    for (std::size_t i = track_ + 1; i < sizes_.size(); ++i) {
      before_[i] = before_[i - 1] + sizes_[i - 1];
    }
  }
  drawIfDue(now);
}

void statusLine::copied(std::uint64_t bytes, clock::time_point now) {
  // bytes is the track's total so far, so just its growth counts: 100 and then 250 add 100 and
  // 150. A total that drops adds nothing, where the unsigned difference would wrap.
  written_ += bytes > inTrack_ ? bytes - inTrack_ : 0;
  inTrack_ = bytes;
  drawIfDue(now);
}

void statusLine::erase() {
  if (!shown_) return;
  writeText(out_, kErase);
  std::fflush(out_);
  shown_ = false;
}

std::uint64_t statusLine::done() const {
  const std::uint64_t size = sizes_.empty() ? 0 : sizes_[track_];
  return (sizes_.empty() ? 0 : before_[track_]) + std::min(inTrack_, size);
}

double statusLine::recentRate(clock::time_point now) const {
  if (drawn_.empty()) return 0;
  const auto& [then, doneThen] = drawn_.front();
  const std::chrono::duration<double> span = now - then;
  const std::uint64_t doneNow = done();
  if (span < kSpeedAfter || doneNow <= doneThen) return 0;
  return static_cast<double>(doneNow - doneThen) / span.count();
}

std::string statusLine::text(clock::time_point now) const {
  const std::uint64_t done = this->done();
  std::string line = "track " + std::to_string(track_ + 1) + "/" +
                     std::to_string(sizes_.size()) + "  ";
  line += megabytes(static_cast<double>(done)) + "/" +
          megabytes(static_cast<double>(total_)) + " MB  ";
  // Tracks before the current one are done however they were written: a
  // conversion ahead of its turn reports no bytes while it runs.
  const std::chrono::duration<double> elapsed = now - start_;
  if (elapsed < kSpeedAfter || done == 0) return line + "--.- MB/s";
  double rate = static_cast<double>(done) / elapsed.count();
  if (now - start_ >= kRateWindow) {
    if (const double recent = recentRate(now); recent > 0) rate = recent;
  }
  const std::uint64_t left = total_ > done ? total_ - done : 0;
  return line + megabytes(rate) + " MB/s  " +
         clockText(static_cast<double>(left) / rate) + " left";
}

std::string statusLine::summary(clock::time_point now,
                                const trackCounts& told) const {
  const auto ended = static_cast<std::size_t>(
      told.copied + told.converted + told.kept + told.moved + told.leftOut);
  // A number without a location is no track.
  const auto unnamed = static_cast<std::size_t>(told.unnamed);
  const std::size_t tracks =
      sizes_.size() > unnamed ? sizes_.size() - unnamed : 0;
  const std::size_t failed = tracks > ended ? tracks - ended : 0;
  const std::chrono::duration<double> elapsed = now - start_;
  std::array<char, 32> seconds{};
  std::snprintf(seconds.data(), seconds.size(), "%.1f", elapsed.count());
  return countedWord(static_cast<int64_t>(tracks), "track") + ": " +
         std::to_string(told.copied) + " copied, " +
         std::to_string(told.converted) + " converted, " +
         std::to_string(failed) + " failed, " +
         megabytes(static_cast<double>(written_)) + " MB in " + seconds.data() +
         " s";
}

void statusLine::finish() {
  erase();
  on_ = false;
}

void statusLine::drawIfDue(clock::time_point now) {
  if (!on_ || (everDrawn_ && now - lastDraw_ < kStatusInterval)) return;
  while (!drawn_.empty() && now - drawn_.front().first > kRateWindow) {
    drawn_.pop_front();
  }
  drawn_.emplace_back(now, done());
  std::string line = text(now);
  if (width_ > 1 && line.size() >= static_cast<std::size_t>(width_)) {
    line.resize(static_cast<std::size_t>(width_ - 1));
  }
  writeText(out_, "\r" + line + "\x1b[K");
  std::fflush(out_);
  lastDraw_ = now;
  everDrawn_ = true;
  shown_ = true;
}

bool statusFollower::follow(const event& e, const runTally& tally) {
  if (!isProgress(e)) return false;
  const auto now = statusLine::clock::now();
  if (const auto* start = std::get_if<copyStartEvent>(&e)) {
    status_.emplace(err_, start->shown, start->sizes, terminalWidth(err_), now);
    atStart_ = tally.tracks();
  } else if (!status_) {
    return true;
  } else if (const auto* begin = std::get_if<trackStartEvent>(&e)) {
    status_->beginTrack(begin->index, now, begin->bytes);
  } else if (const auto* bytes = std::get_if<bytesEvent>(&e)) {
    status_->copied(bytes->bytes, now);
  } else if (std::holds_alternative<copyEndEvent>(e)) {
    status_->finish();
    summary_ = status_->summary(now, tally.tracks() - atStart_);
    status_.reset();
  }
  return true;
}
