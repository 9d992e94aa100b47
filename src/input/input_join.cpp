#include "input/input_join.h"

#include <algorithm>
#include <set>
#include <utility>

#include "input/path_rules.h"

void joinRecord(joinedRecord& joined, playlistRecord part,
                const std::string& path) {
  const int32_t first = joined.parts.empty() ? 0 : joined.rec.trackCount;
  joined.parts.push_back({path, first, 0, !part.musicFolder.empty()});
  joined.entries += part.trackCount;
  if (joined.parts.size() == 1) {
    joined.parts.back().count = part.trackCount;
    joined.rec = std::move(part);
    return;
  }
  trackTable& to = *joined.rec.tracks;
  // If kMaxTracks were 100 and 95 were held, a part of 8 would give 5 to the table and 3 to
  // beyond.
  const int32_t room = std::max(kMaxTracks - first, 0);
  const int32_t taken = std::min(part.trackCount, room);
  for (int32_t k = 0; k < taken; ++k) {
    to[static_cast<std::size_t>(first) + static_cast<std::size_t>(k)] =
        std::move((*part.tracks)[static_cast<std::size_t>(k)]);
  }
  joined.rec.trackCount = first + taken;
  joined.parts.back().count = taken;
  for (int32_t k = taken; k < part.trackCount; ++k) {
    joined.rec.beyond.push_back(
        std::move((*part.tracks)[static_cast<std::size_t>(k)]));
  }
}

void dropEmptyBehind(playlistRecord& rec) {
  rec.trackCount = std::max(rec.trackCount - rec.emptyBehind, 0);
  rec.emptyBehind = 0;
}

// Moves kept entries down in place: of 5 entries with 2 left out, slots 0 to 2 are filled, 3 and 4
// reset. It does not adjust the parts of a joinedRecord.
int32_t leaveOutBelowRating(playlistRecord& rec, int minStars) {
  const int32_t lowest = minStars * kRatingPerStar;
  trackTable& tracks = *rec.tracks;
  int32_t kept = 0;
  for (int32_t k = 0; k < rec.trackCount; ++k) {
    trackInfo& entry = tracks[static_cast<std::size_t>(k)];
    if (entry.rating && *entry.rating < lowest) continue;
    if (kept != k) tracks[static_cast<std::size_t>(kept)] = std::move(entry);
    ++kept;
  }
  const int32_t left = rec.trackCount - kept;
  for (int32_t k = kept; k < rec.trackCount; ++k) {
    tracks[static_cast<std::size_t>(k)] = trackInfo{};
  }
  rec.trackCount = kept;
  return left;
}

int32_t unnamedEntries(const playlistRecord& rec, int32_t count) {
  int32_t unnamed = 0;
  for (int32_t k = 0; k < std::min(count, rec.trackCount); ++k) {
    unnamed += (*rec.tracks)[static_cast<std::size_t>(k)].location ? 0 : 1;
  }
  return unnamed;
}

int32_t countRepeats(const playlistRecord& rec) {
  std::set<std::string> seen;
  int32_t repeats = 0;
  for (int32_t k = 0; k < rec.trackCount; ++k) {
    const auto& location = (*rec.tracks)[static_cast<std::size_t>(k)].location;
    if (!location) continue;
    // "a/./b" and "a//b" name the file "a/b" names.
    const std::string file = normalPath(pathStyle::posix, *location);
    if (!seen.insert(file).second) ++repeats;
  }
  return repeats;
}
