// XXH3 as the card's and the cache's hashes use it: through the library's
// entries that pick the widest vector unit the processor has, where the
// library has them (its x86 builds); the same hashes either way.
#pragma once

#include <xxhash.h>

#include <memory>

#if BRIMVALE_XXH_DISPATCH
#include <xxh_x86dispatch.h>  // replaces the XXH3 calls by their dispatchers
#endif

struct xxh3StateFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};
// A hash under way, made with XXH3_createState.
using xxh3StatePtr = std::unique_ptr<XXH3_state_t, xxh3StateFree>;
