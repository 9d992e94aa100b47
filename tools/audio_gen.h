// Sine-tone audio files for the tests and the bundled example, written with
// the FFmpeg encoders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class toneFormat { wav, mp3, flac, alac, aac, adts };

struct toneSettings {
  toneFormat format = toneFormat::wav;
  double seconds = 1.0;
  int sampleRate = 44100;     // each format takes its own set of rates
  int channels = 2;           // 1 to 8 (6 is 5.1, 8 is 7.1); MP3 up to 2
  double frequency = 1000.0;  // Hz, in phase on every channel
  double amplitude = 0.5;     // peak, as a fraction of full scale
  bool noise = false;  // white noise (the same each time) in place of the tone
  bool encrypted = false;       // samples under common encryption, test key
  bool indexAfterData = false;  // MP4 files: moov after mdat
  bool mainProfile = false;     // AAC Main instead of AAC-LC
  bool adtsCrc = false;  // ADTS: each header carries a CRC field, which the
                         // libraries' muxer never writes
  std::vector<std::pair<std::string, std::string>> tags{};  // its own
};

// The format that a file name asks for by its ending: .wav, .mp3, .flac,
// .alac.m4a (ALAC), .m4a (AAC-LC) or .aac (AAC-LC in ADTS); nullopt for any
// other.
std::optional<toneFormat> toneFormatFor(std::string_view path);
// Writes the tone to path, replacing any file there. False, with no file left
// at path, when the format's encoder is missing or does not take these
// settings (encryption is for AAC alone), or on a write error. Prints nothing.
bool writeTone(const std::string& path, const toneSettings& settings);
