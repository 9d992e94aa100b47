// The programs' side of the audio module: where its entries come from. One
// of two files defines these: module_load.cpp, which loads the module, or
// module_none.cpp in a build without audio.
#pragma once

#include <optional>

#include "audio/audio.h"

// The module's entries, loaded once by whichever thread comes first; null
// when there are none (see audioAbsent()).
const audioModule* audioEntries();
