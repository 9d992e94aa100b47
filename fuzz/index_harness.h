// Runs arbitrary bytes as an index file through what brimvale-check reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes data as an index file image (cut or padded with zeros to its size),
// reads every record and lists its problems as the checker does. Returns 0
// when the records write back to the same bytes and every record without
// problems has a readable title; nonzero names the first that did not.
int runIndexBytes(const uint8_t* data, std::size_t size);
