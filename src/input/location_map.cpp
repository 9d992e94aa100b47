#include "input/location_map.h"

#include <algorithm>

#include "input/path_rules.h"
#include "input/x031_cmn.h"
#include "text/ascii_case.h"

namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when path begins as a Windows path does: "C:/" or "//server".
bool windowsShaped(std::string_view path) {
  return (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' &&
          (path[2] == '/' || path[2] == '\\')) ||
         path.starts_with("//") || path.starts_with("\\\\");
}

// A location or a --map FROM as --map compares it.
struct mapKey {
  std::string text;
  // Letters compared in either case: a path on Windows, whose file
  // systems take them so.
  bool anyCase = false;
};

// The key of text: the path a file:// URI names (decoded when decode asks,
// a FROM being written as a user writes it), a Windows path in slash form,
// anything else as it is.
mapKey keyOf(std::string_view text, pathStyle style, bool decode) {
  std::string path;
  if (startsWithNoCase(text, kFileScheme)) {
    const std::string_view uri = text.substr(kFileScheme.size());
    const std::string rest = decode ? convLocation(uri) : std::string(uri);
    const std::string_view host = "localhost";
    if (startsWithNoCase(rest, host) &&
        (rest.size() == host.size() || rest[host.size()] == '/')) {
      path = rest.substr(host.size());
    } else {
      path = rest.starts_with('/') ? rest : "//" + rest;
    }
    if (path.size() > 1 && windowsShaped(path.substr(1)) && path[1] != '/') {
      path.erase(0, 1);
    }
  } else if (style == pathStyle::windows || windowsShaped(text)) {
    path = text;
  } else {
    return {std::string(text)};
  }
  if (style == pathStyle::windows || windowsShaped(path)) {
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  return {path, style == pathStyle::windows};
}

// What follows from in location, when from begins it.
std::optional<std::string> restAfter(const mapKey& location,
                                     const mapKey& from) {
  if (from.text.empty()) return std::nullopt;
  const bool begins = from.anyCase ? startsWithNoCase(location.text, from.text)
                                   : location.text.starts_with(from.text);
  if (!begins) return std::nullopt;
  return location.text.substr(from.text.size());
}

// What replaces the start of location, and what follows it, when the
// music folder or a mapping applies to it.
struct replacement {
  std::string to;
  std::string rest;
};

std::optional<replacement> findReplacement(std::string_view location,
                                           std::string_view musicFolderUrl,
                                           const relocation& options,
                                           pathStyle style) {
  const mapKey key = keyOf(location, style, false);
  for (const locationMapping& m : options.maps) {
    if (auto rest = restAfter(key, keyOf(m.from, style, true))) {
      return replacement{m.to, std::move(*rest)};
    }
  }
  if (!options.musicFolder || musicFolderUrl.empty()) return std::nullopt;
  // Only whole folder names: ".../Music/" must not match ".../Music2/".
  mapKey folder = keyOf(musicFolderUrl, style, false);
  if (!folder.text.ends_with('/')) folder.text += '/';
  auto rest = restAfter(key, folder);
  if (!rest) return std::nullopt;
  return replacement{withSeparator(style, *options.musicFolder),
                     std::move(*rest)};
}

}  // namespace

std::optional<locationMapping> parseMapping(std::string_view arg) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return locationMapping{std::string(arg.substr(0, eq)),
                         std::string(arg.substr(eq + 1))};
}

std::string relocate(std::string_view location, std::string_view musicFolderUrl,
                     const relocation& options, pathStyle style) {
  const auto hit = findReplacement(location, musicFolderUrl, options, style);
  if (!hit) return std::string(location);
  const std::string moved = hit->to + hit->rest;
  // Stored locations carry the local prefix; the copier takes it off again.
  if (!pathRoot(style, moved).empty()) {
    return std::string(kLocalPrefix) + uriPathOf(style, moved);
  }
  return moved;
}

void relocateTracks(trackTable& sorted, int32_t count,
                    std::string_view musicFolderUrl,
                    const relocation& options) {
  if (options.maps.empty() && !options.musicFolder) return;
  for (int32_t i = 0; i < count; ++i) {
    std::optional<std::string>& location =
        sorted[static_cast<std::size_t>(i)].location;
    if (location) location = relocate(*location, musicFolderUrl, options);
  }
}

std::optional<std::string> otherComputerRoot(std::string_view location) {
  for (const std::string_view prefix : {kLocalPrefix, kFileScheme}) {
    if (location.starts_with(prefix)) {
      location.remove_prefix(prefix.size());
      // "file://localhost/C:/..." names a drive, "file://localhost//nas/..."
      // a share.
      if (location.starts_with('/') && !location.starts_with("//")) {
        location.remove_prefix(1);
      }
      break;
    }
  }
  if (location.size() >= 3 && isLetter(location[0]) && location[1] == ':' &&
      location[2] == '/') {
    return std::string(location.substr(0, 3));
  }
  if (!location.starts_with("//") || location.size() < 3 ||
      location[2] == '/') {
    return std::nullopt;
  }
  const std::size_t end = location.find('/', 2);
  return std::string(location.substr(
      0, end == std::string_view::npos ? std::string_view::npos : end + 1));
}

std::optional<std::string> foreignRoot(
    std::string_view location, pathStyle style,
    const std::function<bool(const std::string&)>& present) {
  auto root = otherComputerRoot(location);
  if (!root || style == pathStyle::posix) return root;
  std::replace(root->begin(), root->end(), '/', '\\');
  // A share is there when its server serves it: "\\nas\music\" is asked.
  const auto path = localPath(location, style);
  if (present(path ? std::string(pathRoot(style, *path)) : *root)) {
    return std::nullopt;
  }
  return root;
}

std::string shownSourcePath(std::string_view path) {
  const pathStyle style = hostPathStyle();
  if (!isAbsolutePath(style, path) || otherComputerRoot(path)) {
    return std::string(path);
  }
  return normalPath(style, path);
}

std::optional<std::string> localPath(std::string_view location,
                                     pathStyle style) {
  // After the host, a local path is absolute; an empty host
  // ("file:///Music/a.m4a") names this machine as well.
  for (const std::string_view prefix : {kLocalPrefix, kFileScheme}) {
    if (location.starts_with(prefix) &&
        location.substr(prefix.size()).starts_with('/')) {
      return pathOfUriPath(style, location.substr(prefix.size()));
    }
  }
  return std::nullopt;
}

std::string readInsteadOf(const heldInstead& held, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (held.names.empty() || !held.folder || slash == std::string::npos) {
    return path;
  }
  const auto name = held.names.find(path.substr(slash + 1));
  if (name == held.names.end()) return path;
  const auto folder =
      statusOf(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (!folder || !sameFile(*folder, *held.folder)) return path;
  return path.substr(0, slash + 1) + name->second;
}
