// What a record's location names on this machine, for every stage that
// reads the record: the local file, another computer's root, the path a
// line shows, and a held file read in a track file's place. Defined with
// the locations' mapping (location_map.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/host_paths.h"

// The path of this machine's file that location names under style's rules
// (a file:// URI of this machine, "file://localhost/..." or
// "file:///..."), in style's own form; nullopt for any other location.
std::optional<std::string> localPath(std::string_view location,
                                     pathStyle style = hostPathStyle());
// The root of the Windows path location names ("C:/" for "C:/Music/a.mp3"
// or "file://localhost/C:/Music/a.mp3", "//server/" for
// "//server/share/a.mp3"): a file of another computer when this is none
// of Windows. nullopt for any other location.
std::optional<std::string> otherComputerRoot(std::string_view location);
// A source's path as a line shows it: normalised under this system's
// rules ("a/./b/../c" as "a/c"); a location of another computer as given.
std::string shownSourcePath(std::string_view path);
// The card's track files whose bytes a stopped run set aside under held
// names, on a card without an index: the next run reads each held file in
// its track file's place, so a reader reads its tags from there too.
struct heldInstead {
  std::optional<fileStatus> folder;          // the card folder
  std::map<std::string, std::string> names;  // a track file's: its held one
  std::vector<std::string> foreign;  // held names not the card's own: left
};
// The held file that stands in for the file at path, as held says; path
// itself when none does.
std::string readInsteadOf(const heldInstead& held, const std::string& path);
