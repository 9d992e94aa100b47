// The record types and fixed sizes the stages of a brimvale run share: one
// track as every reader fills it and every writer reads it, and the table
// of a run's tracks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kTableSlots = 1024;
inline constexpr int32_t kMaxTracks = 1023;    // more aborts the run
inline constexpr int kMaxStars = 5;            // --min-rating's highest
inline constexpr int32_t kRatingPerStar = 20;  // an export's "Rating" scale

// How a location names a file of this machine.
inline constexpr std::string_view kLocalPrefix = "file://localhost";
inline constexpr std::string_view kFileScheme = "file://";
// The title of a track that has none.
inline constexpr char kNoName[] = "(NO NAME)";

// A part of a source file, in frames of a cue sheet's 1/75 s from its
// start: from `from` up to `to`, or to its end without one.
inline constexpr int64_t kSpanFramesPerSecond = 75;
struct sourceSpan {
  int64_t from = 0;
  std::optional<int64_t> to;
  bool operator==(const sourceSpan& other) const = default;
};
// span as its frames: "FROM-TO", or "FROM-" up to the file's end.
inline std::string spanText(const sourceSpan& span) {
  return std::to_string(span.from) + "-" +
         (span.to ? std::to_string(*span.to) : std::string());
}

// One track. A value-initialised trackInfo is the empty entry.
struct trackInfo {
  int32_t trackID = 0;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> name;
  std::optional<std::string> location;  // decoded, keeps "file://localhost"
  int32_t avail = 0;                    // 1 once copied in this run
  std::optional<int32_t> rating;        // an export's "Rating", 0 to 100
  // Only this part of the file at location is the track (a cue sheet's
  // track of a file holding several), converted alone.
  std::optional<sourceSpan> span{};
  // What its file holds when the player does not play that as it is ("MP3
  // audio"), as the reading's look at its tags found; "" when it does or
  // nobody looked.
  std::string notPlayed;
};
using trackTable = std::array<trackInfo, kTableSlots>;
