// What the audio module (brimvale-audio.so, the only code that uses the
// FFmpeg libraries) offers to the programs that load it. Loading it on first
// use keeps those libraries out of every run that has no audio work.
#pragma once

#include "audio.h"

inline constexpr const char* kAudioModuleFile = "brimvale-audio.so";
inline constexpr const char* kAudioModuleEntry = "brimvaleAudioModule";

struct audioModule {
  audioProbe (*probe)(int fd);  // probeAudio(int)
  convertOutcome (*convert)(int sourceFd, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags);  // convertAudio(int, ...)
};

// The module's entries, valid while it stays loaded; the first call also
// keeps the libraries' own log messages off standard error.
extern "C" __attribute__((visibility("default"))) const audioModule*
brimvaleAudioModule();
