#include "input/list_location.h"

#include <algorithm>
#include <cctype>

#include "input/path_rules.h"
#include "input/record_location.h"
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

// The path part of a file:// URI's text after "file://", decoded: after
// "localhost" or an empty host the path, another host's share as
// "//host/...".
std::string fileUriPath(std::string_view afterScheme) {
  const std::string rest = convLocation(afterScheme);
  const std::string_view host = "localhost";
  if (std::string_view(rest).starts_with(host)) return rest.substr(host.size());
  // Another host's file, as Windows writes a share's.
  return rest.starts_with('/') ? rest : "//" + rest;
}

// A path under POSIX rules, as today's records hold it: a Windows path
// in slash form, any other taken from listDir.
std::string posixLocation(std::string path, std::string_view listDir) {
  if (otherComputerRoot(path)) return path;
  if (!path.starts_with('/')) {
    path.insert(0, std::string(listDir) + (listDir.ends_with('/') ? "" : "/"));
  }
  return std::string(kLocalPrefix) + path;
}

}  // namespace

bool localFileExists(std::string_view location) {
  const auto path = localPath(location);
  return path && statusOf(*path).has_value();
}

std::string playlistFolder(std::string_view path) {
  return parentPath(hostPathStyle(), absoluteHostPath(path));
}

std::string pathLocation(std::string_view path, pathStyle style) {
  return std::string(kLocalPrefix) + uriPathOf(style, path);
}

std::string entryLocation(std::string_view written, std::string_view listDir,
                          pathStyle style) {
  if (hasScheme(written) && !startsWithNoCase(written, kFileScheme)) {
    return std::string(written);
  }
  const bool uri = startsWithNoCase(written, kFileScheme);
  if (style == pathStyle::windows) {
    // A URI's path without a drive is on the playlist's drive, as a
    // written one is.
    const std::string path =
        uri ? pathOfUriPath(style,
                            fileUriPath(written.substr(kFileScheme.size())))
                  .value_or("")
            : std::string(written);
    return pathLocation(joinPath(style, listDir, path), style);
  }
  if (!uri) {
    std::string path(written);
    std::replace(path.begin(), path.end(), '\\', '/');
    return posixLocation(std::move(path), listDir);
  }
  std::string path = fileUriPath(written.substr(kFileScheme.size()));
  // "/C:/Music/a.mp3": a drive of a Windows machine.
  if (path.size() > 1 && otherComputerRoot(path.substr(1))) path.erase(0, 1);
  return posixLocation(std::move(path), listDir);
}

std::string listedLocation(std::string_view written, std::string_view listDir) {
  std::string plain = entryLocation(written, listDir);
  if (written.find('%') == std::string_view::npos ||
      written.find("://") != std::string_view::npos || localFileExists(plain)) {
    return plain;
  }
  std::string decoded = entryLocation(convLocation(written), listDir);
  return localFileExists(decoded) ? decoded : plain;
}
