// Locations of a library that moved: --music-folder and --map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x000_records.h"

// One --map FROM=TO: a decoded location beginning with from begins with to.
struct locationMapping {
  std::string from;
  std::string to;
};
// Where a library's files are now, as the options say.
struct relocation {
  std::vector<locationMapping> maps;       // --map FROM=TO, in given order
  std::optional<std::string> musicFolder;  // --music-folder DIR, absolute
};

// The local path that a location names, or nullopt for any other location.
std::optional<std::string_view> localPath(std::string_view location);
// The mapping "FROM=TO" gives, split at the first "="; nullopt when there
// is no "=" or FROM is empty.
std::optional<locationMapping> parseMapping(std::string_view arg);
// location (decoded) with the from of the first of options.maps that begins
// it replaced by its to; else, when it lies under musicFolderUrl (the
// export's own), with that part replaced by options.musicFolder; else as it
// is. A result that is a path ("/...") comes back as a local location.
std::string relocate(std::string_view location, std::string_view musicFolderUrl,
                     const relocation& options);
// The root of the Windows path location names ("C:/" for "C:/Music/a.mp3"
// or "file://localhost/C:/Music/a.mp3", "//server/" for
// "//server/share/a.mp3"): a file of another computer. nullopt for any
// other location.
std::optional<std::string> otherComputerRoot(std::string_view location);
// relocate on the location of each of the first count entries of sorted
// that has one.
void relocateTracks(trackTable& sorted, int32_t count,
                    std::string_view musicFolderUrl, const relocation& options);
