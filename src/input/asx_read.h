// The readers of ASX playlists: the XML ones (<asx><entry><ref
// href="..."/>), whose entries are titled by their <title> and by the
// file's own tag first, and whose <entryref> names another playlist on the
// network (never fetched: a location that is not local); and the INI text
// ones ("[Reference]", "Ref1=..."), one entry whose later refs are
// fallbacks of the first.
#pragma once

#include "input/playlist_record.h"

// True when in is XML whose root element is <asx>.
bool claimsAsx(const inputLook& look);
playlistRecord readAsx(readerInput& in);
// True when in's first line that is not blank is "[Reference]".
bool claimsAsxReference(const inputLook& look);
playlistRecord readAsxReference(readerInput& in);
