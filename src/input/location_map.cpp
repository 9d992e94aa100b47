#include "input/location_map.h"

#include "platform/file_io.h"

namespace {

// What replaces the start of location, and how much of it, when the music
// folder or a mapping applies to it.
struct replacement {
  std::string to;
  std::size_t length;
};

std::optional<replacement> findReplacement(std::string_view location,
                                           std::string_view musicFolderUrl,
                                           const relocation& options) {
  for (const locationMapping& m : options.maps) {
    if (location.starts_with(m.from)) return replacement{m.to, m.from.size()};
  }
  if (!options.musicFolder || musicFolderUrl.empty()) return std::nullopt;
  // Only whole folder names: ".../Music/" must not match ".../Music2/".
  const std::string folder = withTrailingSlash(musicFolderUrl);
  if (!location.starts_with(folder)) return std::nullopt;
  return replacement{withTrailingSlash(*options.musicFolder), folder.size()};
}

}  // namespace

std::optional<locationMapping> parseMapping(std::string_view arg) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return locationMapping{std::string(arg.substr(0, eq)),
                         std::string(arg.substr(eq + 1))};
}

std::string relocate(std::string_view location, std::string_view musicFolderUrl,
                     const relocation& options) {
  const auto hit = findReplacement(location, musicFolderUrl, options);
  if (!hit) return std::string(location);
  std::string moved = hit->to;
  moved += location.substr(hit->length);
  // Stored locations carry the local prefix; the copier takes it off again.
  if (moved.starts_with('/')) moved.insert(0, kLocalPrefix);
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
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (location.size() >= 3 && letter(location[0]) && location[1] == ':' &&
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

std::optional<std::string_view> localPath(std::string_view location) {
  // After the host, a local path is absolute; an empty host
  // ("file:///Music/a.m4a") names this machine as well.
  for (const std::string_view prefix : {kLocalPrefix, kFileScheme}) {
    if (location.starts_with(prefix) &&
        location.substr(prefix.size()).starts_with('/')) {
      return location.substr(prefix.size());
    }
  }
  return std::nullopt;
}
