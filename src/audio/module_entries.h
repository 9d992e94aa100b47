// The programs' side of the audio modules: where their entries come from.
// One of two files defines these: module_load.cpp, which loads the modules,
// or module_none.cpp in a build without audio.
#pragma once

#include <optional>

#include "audio/audio.h"

// The audio module's entries, loaded once by whichever thread comes first;
// null when there are none (see audioAbsent()).
const audioModule* audioEntries();
// The loudness module's entries, loaded the same way on their first use
// alone; null when there are none.
const loudnessModule* loudnessEntries();
