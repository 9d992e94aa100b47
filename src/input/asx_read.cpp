#include "input/asx_read.h"

#include "input/list_read.h"

namespace {

std::string asxLocation(const listEntry& entry, std::string_view listDir) {
  return entry.elsewhere ? entry.location : uriLocation(entry, listDir);
}

}  // namespace

bool claimsAsx(const inputLook& look) { return look.list == listKind::asx; }

playlistRecord readAsx(readerInput& in) {
  return readTextList(in, parseAsx, asxLocation);
}

bool claimsAsxReference(const inputLook& look) {
  return look.list == listKind::asxReference;
}

playlistRecord readAsxReference(readerInput& in) {
  return readTextList(in, parseAsxReference, pathLocation);
}
