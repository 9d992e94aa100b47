/*
 * Settles one decibel figure per source in three steps. Tags come first, a measurement fills in
 * only what they lack, and the peak then caps the result. Measurements go through the cache when
 * the source has an identity, so a later call can skip the measuring.
 */
#include "write/track_gain.h"

#include <algorithm>
#include <cmath>

namespace {

struct taggedGain {
  std::optional<double> gainDb;
  std::optional<double> peak;
};

// The tags mode asks for, else the other pair.
taggedGain taggedFor(const replayGainTags& tags, gainMode mode) {
  const taggedGain track{tags.trackGainDb, tags.trackPeak};
  const taggedGain album{tags.albumGainDb, tags.albumPeak};
  const taggedGain& first = mode == gainMode::album ? album : track;
  // Gain and peak stay a pair: a gain tagged without its peak is not completed from the other
  // pair.
  return first.gainDb ? first : (mode == gainMode::album ? track : album);
}

// The loudness of the source, from the cache when it was measured before.
std::optional<measuredLoudness> measured(
    int fd, conversionCache* cache,
    const std::optional<sourceIdentity>& source) {
  const std::string key =
      cache != nullptr && source ? loudnessKey(*source) : "";
  if (!key.empty()) {
    if (auto kept = cache->findLoudness(key)) return kept;
  }
  auto now = measureLoudness(fd);
  if (now && !key.empty()) cache->keepLoudness(key, *now);
  return now;
}

}  // namespace

double chosenGainDb(int fd, gainMode mode, conversionCache* cache,
                    const std::optional<sourceIdentity>& source) {
  if (mode == gainMode::off) return 0;
  taggedGain chosen = taggedFor(readReplayGain(fd), mode);
  if (!chosen.gainDb || !chosen.peak) {
    if (const auto m = measured(fd, cache, source)) {
      if (!chosen.gainDb) chosen.gainDb = kReferenceLufs - m->lufs;
      if (!chosen.peak) chosen.peak = m->peak;
    }
  }
  double gain = chosen.gainDb.value_or(0);
  // A peak of 0.5 is about -6.02 dB, so the gain may reach 5.02; a peak of 1 holds it to -1 or
  // lower. Zero has no logarithm and counts as unknown.
  if (chosen.peak && *chosen.peak > 0) {
    gain = std::min(gain, kPeakCeilingDb - 20 * std::log10(*chosen.peak));
  } else {
    gain = std::min(gain, 0.0);  // no peak known: only ever quieter
  }
  return std::round(gain * 100) / 100;
}

bool reencodesForGain(double gainDb) {
  return std::abs(gainDb) > kReencodeBeyondDb;
}
