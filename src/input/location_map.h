// Locations of a library that moved: --music-folder and --map; and what
// a location names on this machine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_paths.h"
#include "platform/file_io.h"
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

// The path of this machine's file that location names under style's rules
// (a file:// URI of this machine, "file://localhost/..." or
// "file:///..."), in style's own form; nullopt for any other location.
std::optional<std::string> localPath(std::string_view location,
                                     pathStyle style = hostPathStyle());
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
// The root of the Windows path location names ("C:/" for "C:/Music/a.mp3"
// or "file://localhost/C:/Music/a.mp3", "//server/" for
// "//server/share/a.mp3"): a file of another computer when this is none
// of Windows. nullopt for any other location.
std::optional<std::string> otherComputerRoot(std::string_view location);
// The root of location's file when it is a file of another computer, as
// style writes it: under POSIX rules otherComputerRoot's, under Windows
// rules one of those that present (asked with the root, "Q:\") says this
// computer has not.
std::optional<std::string> foreignRoot(
    std::string_view location, pathStyle style,
    const std::function<bool(const std::string&)>& present);
// A source's path as a line shows it: normalised under this system's
// rules ("a/./b/../c" as "a/c"); a location of another computer as given.
std::string shownSourcePath(std::string_view path);
// relocate on the location of each of the first count entries of sorted
// that has one.
void relocateTracks(trackTable& sorted, int32_t count,
                    std::string_view musicFolderUrl, const relocation& options);

// The card's track files whose bytes a stopped run set aside under held
// names, on a card without an index: the next run reads each held file in
// its track file's place, so a reader reads its tags from there too.
struct heldInstead {
  std::optional<fileStatus> folder;          // the card folder
  std::map<std::string, std::string> names;  // a track file's: its held one
};
// The held file that stands in for the file at path, as held says; path
// itself when none does.
std::string readInsteadOf(const heldInstead& held, const std::string& path);
