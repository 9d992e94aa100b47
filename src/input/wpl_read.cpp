#include "input/wpl_read.h"

#include "input/list_read.h"

bool claimsWpl(const inputLook& look) { return look.list == listKind::wpl; }

// A src is a path (backslashes as Windows writes them) or a URI.
playlistRecord readWpl(readerInput& in) {
  return readTextList(in, parseWpl, uriLocation);
}

bool claimsZpl(const inputLook& look) { return look.list == listKind::zpl; }

playlistRecord readZpl(readerInput& in) {
  return readTextList(in, parseWpl, uriLocation);
}
