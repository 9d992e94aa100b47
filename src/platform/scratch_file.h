// Unnamed temporary files on the computer's side, for work that must not
// be written where it ends up (a card) until it is whole.
#pragma once

#include <string>

#include "platform/file_io.h"

// The folder that scratch files go into, with a trailing "/".
std::string scratchFolder();

// A new empty file open for reading and writing in $TMPDIR (else /tmp) that
// no name leads to: it goes when its descriptor is closed. Empty when none
// can be made there.
uniqueFd openScratchFile();
