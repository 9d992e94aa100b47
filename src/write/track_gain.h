// The gain a conversion applies for --gain: the source's ReplayGain tags,
// else its measured loudness, held down so that its peak stays below full
// scale.
#pragma once

#include <optional>

#include "audio/audio.h"
#include "write/convert_cache.h"

inline constexpr double kReferenceLufs = -18;  // where ReplayGain puts a track
// The highest a peak is taken to after a gain: room for what the encoder
// adds to it.
inline constexpr double kPeakCeilingDb = -1;
// A track the player takes as it is is encoded anew only for a gain beyond
// this either way.
inline constexpr double kReencodeBeyondDb = 1;

// The gain in dB, to 0.01 dB, for the source open on fd under mode (0 for
// off): its tags' track (or album) gain, falling back on the other, else
// what its loudness measures against kReferenceLufs; lowered until its peak
// (tagged, else measured) stays at kPeakCeilingDb. A measurement is taken
// from and kept in cache under source when both are given.
double chosenGainDb(int fd, gainMode mode, conversionCache* cache,
                    const std::optional<sourceIdentity>& source);
// True when a source whose audio would otherwise be kept as it is must be
// encoded anew to apply gainDb.
bool reencodesForGain(double gainDb);
