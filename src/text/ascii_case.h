// Letters compared without their case, in ASCII alone: the keys, schemes
// and commands of playlists, never a title.
#pragma once

#include <algorithm>
#include <string_view>

// c in lower case when it is an ASCII capital; c otherwise.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when s begins with prefix, ASCII letters compared without case.
inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(
             prefix.begin(), prefix.end(), s.begin(),
             [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}
