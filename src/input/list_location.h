// Where an entry of a text playlist or a folder points, as the record
// holds a location.
#pragma once

#include <string>
#include <string_view>

// The location that written (an entry of a playlist in the folder
// listDir, absolute) names, as the record holds it: a path of this machine
// as "file://localhost" and the path (a relative one taken from listDir);
// a file:// URI percent-decoded; a Windows path ("C:\Music\a.mp3",
// "\\server\share\a.mp3") with slashes for its backslashes, for --map to
// move; anything else (another scheme) as written.
std::string entryLocation(std::string_view written, std::string_view listDir);
