// XXH3 as the card's and the cache's hashes use it: through the library's
// entries that pick the widest vector unit the processor has, where the
// library has them (its x86 builds); the same hashes either way.
#pragma once

#include <xxhash.h>

#if BRIMVALE_XXH_DISPATCH
#include <xxh_x86dispatch.h>  // replaces the XXH3 calls by their dispatchers
#endif
