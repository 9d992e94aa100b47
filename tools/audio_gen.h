// Sine-tone audio files for the tests and the bundled example, written with
// the FFmpeg encoders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class toneFormat { wav, mp3, flac, alac, aac };

struct toneSettings {
  toneFormat format = toneFormat::wav;
  double seconds = 1.0;
  int sampleRate = 44100;     // each format takes its own set of rates
  int channels = 2;           // 1, 2 or 6 (5.1); MP3 takes at most 2
  double frequency = 1000.0;  // Hz, in phase on every channel
  double amplitude = 0.5;     // peak, as a fraction of full scale
  bool encrypted = false;     // samples under common encryption, test key
};

// The format that a file name asks for by its ending: .wav, .mp3, .flac,
// .alac.m4a (ALAC) or .m4a (AAC-LC); nullopt for any other.
std::optional<toneFormat> toneFormatFor(std::string_view path);
// Writes the tone to path, replacing any file there. False, with no file left
// at path, when the format's encoder is missing or does not take these
// settings (encryption is for AAC alone), or on a write error. Prints nothing.
bool writeTone(const std::string& path, const toneSettings& settings);
