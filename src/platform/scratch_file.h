// Unnamed temporary files on the computer's side, for work that must not
// be written where it ends up (a card) until it is whole, and the folder
// the user's caches are kept in.
#pragma once

#include <optional>
#include <string>

#include "platform/file_io.h"

// The folder the user's programs keep their caches in, with a separator
// at its end: $XDG_CACHE_HOME when it is absolute, else ~/.cache/; on
// Windows %LOCALAPPDATA%. nullopt when none is known.
std::optional<std::string> userCacheRoot();

// The folder that scratch files go into, with a trailing "/".
std::string scratchFolder();

// A new empty file open for reading and writing in $TMPDIR (else /tmp) that
// no name leads to: it goes when its descriptor is closed. Empty when none
// can be made there.
uniqueFd openScratchFile();
