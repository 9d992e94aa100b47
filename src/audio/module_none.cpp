// A build without audio: no module to load, so every probe says undecodable,
// every conversion fails, nothing is measured and audioAbsent() says why.
#include "audio/module_entries.h"

const audioModule* audioEntries() { return nullptr; }

const loudnessModule* loudnessEntries() { return nullptr; }

std::optional<audioAbsence> audioAbsent() {
  return audioAbsence{.built = false, .error = ""};
}
