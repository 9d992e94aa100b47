/*
 * Turns one written playlist entry into a location for the record. A file URI is decoded, another
 * scheme is returned at once, and a plain path gets forward slashes. The first and last forms then
 * share one tail: drives and shares leave as they are, and the rest becomes an absolute local
 * path.
 */
#include "input/list_location.h"

#include <algorithm>
#include <cctype>

#include "input/location_map.h"
#include "input/x031_cmn.h"
#include "x000_records.h"

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when s begins with a URI scheme and "://" ("http://", "rtsp://"):
// letters, digits, "+", "-" and "." after a first letter, at least two.
bool hasScheme(std::string_view s) {
  const std::size_t colon = s.find("://");
  if (colon == std::string_view::npos || colon < 2 || !isAlpha(s[0])) {
    return false;
  }
  return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) {
                       return isAlpha(c) || (c >= '0' && c <= '9') ||
                              c == '+' || c == '-' || c == '.';
                     });
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

std::string entryLocation(std::string_view written, std::string_view listDir) {
  std::string path;
  // Tested before hasScheme, which also matches file URIs and would return them undecoded.
  if (startsWithNoCase(written, kFileScheme)) {
    const std::string rest = convLocation(written.substr(kFileScheme.size()));
    const std::string_view host = "localhost";
    if (std::string_view(rest).starts_with(host)) {
      path = rest.substr(host.size());
    } else {
      // Another host's file, as Windows writes a share's.
      path = rest.starts_with('/') ? rest : "//" + rest;
    }
    // "/C:/Music/a.mp3": a drive of a Windows machine.
    if (path.size() > 1 && otherComputerRoot(path.substr(1))) path.erase(0, 1);
  } else if (hasScheme(written)) {
    return std::string(written);
  } else {
    path = written;
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  // Must precede the relative test: "C:/Music/a.mp3" has no leading slash and would be joined to
  // listDir.
  if (otherComputerRoot(path)) return path;
  if (!path.starts_with('/')) {
    // With listDir "/", a second slash would make "//a.mp3", which otherComputerRoot reads as a
    // share.
    path.insert(0, std::string(listDir) + (listDir.ends_with('/') ? "" : "/"));
  }
  return std::string(kLocalPrefix) + path;
}
