// A build without audio: no module to load, so every probe says undecodable,
// every conversion fails and audioAbsent() says why.
#include "audio/module_entries.h"

const audioModule* audioEntries() { return nullptr; }

std::optional<audioAbsence> audioAbsent() {
  return audioAbsence{.built = false, .error = ""};
}
