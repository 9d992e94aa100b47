// A build without audio makes no tones: the tests that need them skip.
#include "audio_gen.h"

std::optional<toneFormat> toneFormatFor(std::string_view /*path*/) {
  return std::nullopt;
}

bool writeTone(const std::string& /*path*/, const toneSettings& /*settings*/) {
  return false;
}
