// Where an entry of a text playlist or a folder points, as the record
// holds a location. Every reader of a playlist that names files takes its
// locations from here.
#pragma once

#include <string>
#include <string_view>

#include "platform/host_paths.h"

// The folder a playlist file at path takes its relative entries from: its
// own, absolute.
std::string playlistFolder(std::string_view path);
// The location that written (an entry of a playlist in the folder
// listDir, absolute) names under style's rules, as the record holds it:
// a file of this machine as "file://localhost" and its URI path (a
// relative path taken from listDir; uriPathOf); a file:// URI
// percent-decoded; anything else (another scheme) as written. Under
// POSIX rules a Windows path ("C:\Music\a.mp3", "\\server\share\a.mp3")
// comes back with slashes for its backslashes, for --map to move; under
// Windows rules it is a file of this machine.
std::string entryLocation(std::string_view written, std::string_view listDir,
                          pathStyle style = hostPathStyle());
// entryLocation on this system; a path with % escapes (no URI) that names
// no file as written but does percent-decoded is taken decoded.
std::string listedLocation(std::string_view written, std::string_view listDir);
// True when location names a file of this machine that exists.
bool localFileExists(std::string_view location);
// The location of the file at the absolute path, as the record holds it.
std::string pathLocation(std::string_view path,
                         pathStyle style = hostPathStyle());
