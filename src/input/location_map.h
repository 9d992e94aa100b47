// Locations of a library that moved: --music-folder and --map; and what
// a location names on this machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/record_location.h"
#include "platform/host_paths.h"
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

// The mapping "FROM=TO" gives, split at the first "="; nullopt when there
// is no "=" or FROM is empty.
std::optional<locationMapping> parseMapping(std::string_view arg);
// location (decoded) moved by the first of options.maps whose from begins
// it, else, when it lies under musicFolderUrl (the export's own), by
// options.musicFolder; else as it is. A location of a file and a from that
// names one ("/m/", "file:///m/", "file://localhost/m/", "C:\m\",
// "//nas/share/") are compared as paths: decoded, with "/" between their
// parts, and under Windows rules letters in either case. A result that is a
// path of this system (style's rules) comes back as a local location.
std::string relocate(std::string_view location, std::string_view musicFolderUrl,
                     const relocation& options,
                     pathStyle style = hostPathStyle());
// The root of location's file when it is a file of another computer, as
// style writes it: under POSIX rules otherComputerRoot's, under Windows
// rules one of those that present (asked with the root, "Q:\") says this
// computer has not.
std::optional<std::string> foreignRoot(
    std::string_view location, pathStyle style,
    const std::function<bool(const std::string&)>& present);
// relocate on the location of each of the first count entries of sorted
// that has one.
void relocateTracks(trackTable& sorted, int32_t count,
                    std::string_view musicFolderUrl, const relocation& options);
