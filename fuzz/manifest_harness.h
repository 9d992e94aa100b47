// Runs arbitrary bytes through the card manifest's reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads data as a manifest and, when it is accepted, writes its rows again
// and reads them back; then writes a manifest and an added line for a row
// whose path and settings are data itself. Returns 0 when every text read
// back gave the rows it was written from; nonzero names the first that did
// not.
int runManifestBytes(const uint8_t* data, std::size_t size);
