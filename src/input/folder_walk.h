// A folder of music as a playlist: its files in the order a person reads
// their names.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// True when a comes before b with runs of digits compared as numbers
// ("2 x" before "10 y") and ASCII letters in either case as one; other
// bytes compare as bytes. Of two names equal so, the first difference in
// case ("A" before "a") or leading zeros ("1" before "01") decides.
bool naturalLess(std::string_view a, std::string_view b);
// What a folder's walk found.
struct folderListing {
  std::vector<std::string> files;
  // The first folder that could not be read, when one could not (files is
  // then empty: a part of a folder is no playlist of it).
  std::string unreadable;
  bool tooLong = false;  // unreadable as its path is longer than allowed
};

// The regular files under dir (followed into subfolders, links to files
// taken, links to folders not), each as dir joined with its path below, in
// naturalLess order of each folder's names; names beginning with "." are
// passed over, files and folders alike, and so is the folder leaveOut
// (compared as the same folder, not by name) when dir holds it.
folderListing folderFiles(const std::string& dir,
                          const std::string& leaveOut = "");
