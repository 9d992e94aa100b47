// brimvale_make_audio OUT.ext SECONDS [RATE] [CHANNELS] [FREQ]: writes a sine
// tone, in the format that OUT's ending names, for tests and the example.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "audio/av_handles.h"
#include "audio_gen.h"

namespace {

constexpr char kUsage[] =
    "usage: brimvale_make_audio OUT.{wav,mp3,flac,m4a,alac.m4a,aac} SECONDS "
    "[RATE] [CHANNELS] [FREQ]\n";

constexpr double kMaxSeconds = 3600;
constexpr long kMaxRate = 384000;
constexpr long kMaxChannels = 8;

// The positive number that the whole of text spells, up to max; or nullopt.
std::optional<double> number(const char* text, double max) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0 && value <= max)) {
    return std::nullopt;
  }
  return value;
}

// The positive whole number that text spells, up to max; or nullopt.
std::optional<int> whole(const char* text, long max) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > max) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) {
    std::printf("%s", kUsage);
    return 2;
  }
  const std::string out = argv[1];
  const auto format = toneFormatFor(out);
  const auto seconds = number(argv[2], kMaxSeconds);
  const auto rate = argc > 3 ? whole(argv[3], kMaxRate) : 44100;
  const auto channels = argc > 4 ? whole(argv[4], kMaxChannels) : 2;
  const auto freq = argc > 5 ? number(argv[5], kMaxRate / 2.0) : 1000.0;
  if (!format || !seconds || !rate || !channels || !freq) {
    std::printf("%s", kUsage);
    return 2;
  }
  const toneSettings settings{.format = *format,
                              .seconds = *seconds,
                              .sampleRate = *rate,
                              .channels = *channels,
                              .frequency = *freq};
  if (!writeTone(out, settings)) {
    std::printf("can't make %s\n", out.c_str());
    return 1;
  }
  return 0;
}
