// The readers of the playlists a Windows media player writes as SMIL: WPL
// (<smil><body><seq><media src="..."/>) and its sibling ZPL, which also
// names each track's title, artist and album. Each entry is titled as
// list_read.h's readers title theirs.
#pragma once

#include "input/playlist_record.h"

// True when in is XML whose root element is <smil>, not behind "<?zpl".
bool claimsWpl(const inputLook& look);
playlistRecord readWpl(readerInput& in);
// True when in is XML whose root element is <smil> behind "<?zpl".
bool claimsZpl(const inputLook& look);
playlistRecord readZpl(readerInput& in);
