// Runs arbitrary bytes as a playlist through everything but the file writes.
#pragma once

#include <cstddef>
#include <cstdint>

// Parses data as each kind of text playlist; reads it as an export, as a
// run does and then choosing the playlist
// "Mix", orders it, and builds every index record and image as if each
// track had been copied. Returns 0 when every invariant of the records
// held; nonzero names the first one broken.
int runPlaylistBytes(const uint8_t* data, std::size_t size);
