// UTF-8 text: its code points, whether it is valid (whole, or piece by
// piece), its readable part, and code points written as UTF-8. Shared by
// every stage that handles text: the readers, the card's titles, the
// reports.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The byte order mark a UTF-8 text may begin with.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One UTF-8 sequence: its code point and its length in bytes.
struct codePoint {
  char32_t value;
  std::size_t length;
};
// The valid UTF-8 sequence (no overlong form, surrogate or code point above
// U+10FFFF) starting at text[i]; nullopt when there is none.
std::optional<codePoint> codePointAt(std::string_view text, std::size_t i);
// True when text is valid UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool isValidUtf8(std::string_view text);
// text with each byte that begins no valid UTF-8 sequence as "?": a name
// of the file system keeps its readable part.
std::string readableUtf8(std::string_view text);
// Appends code point cp to out as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// Tells, piece by piece, whether text is valid UTF-8: a sequence split
// between two pieces is judged whole.
class utf8Check {
 public:
  void add(std::string_view piece);
  // True when all pieces added so far form valid UTF-8.
  bool valid() const { return !failed_ && carry_.empty(); }

 private:
  std::string carry_;  // a sequence the last piece ended inside
  bool failed_ = false;
};
