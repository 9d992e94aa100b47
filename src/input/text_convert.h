// Text between character encodings through the system's converter, UTF-8
// checked, and the decoding of a playlist's text into UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/iconv_handle.h"

// in converted whole from the encoding from to the encoding to; nullopt
// when iconv knows either name not, or in is not whole, valid text in from.
std::optional<std::string> convertText(const char* to, const char* from,
                                       std::string_view in);
// What a text after a UTF-16 byte order mark is read in, whatever
// --encoding says: iconv takes the order from the mark.
inline constexpr char kUtf16[] = "UTF-16";

// True when bytes begin with a UTF-16 byte order mark, of either order.
bool startsWithUtf16Bom(std::string_view bytes);

// Turns a playlist's bytes, piece by piece, into UTF-8: passed through
// (a leading BOM left out) when utf8, else converted from encoding.
class listTextDecoder {
 public:
  listTextDecoder(bool utf8, const std::string& encoding);
  // False when iconv knows the encoding not.
  explicit operator bool() const { return utf8_ || bool(cd_); }
  // Appends piece's text to out; false when it is not valid text.
  bool add(std::string_view piece, std::string& out);
  // Appends what is left to out; false when the text ended inside a
  // character.
  bool finish(std::string& out);

 private:
  bool convert(std::string_view piece, std::string& out);

  bool utf8_;
  bool first_ = true;  // until the first three bytes are seen
  std::string head_;   // the first bytes, while they may begin a BOM
  iconvHandle cd_;
  std::string pending_;  // bytes of a character the last piece cut
};

// A playlist's bytes as UTF-8: the bytes themselves, a leading BOM left
// out, when they are valid UTF-8; else converted from UTF-16 after its BOM,
// or from encoding. nullopt when they are not valid text in that either.
std::optional<std::string> listTextUtf8(std::string bytes,
                                        const std::string& encoding);

// True when text holds a control byte that no playlist text holds (tab,
// line and page breaks and the old end-of-file mark do occur).
bool holdsBinaryBytes(std::string_view text);
// Where text first holds such a byte: its offset and value; nullopt when
// it holds none.
struct strayControl {
  std::size_t at = 0;
  unsigned char value = 0;
};
std::optional<strayControl> firstStrayControl(std::string_view text);
// Where a streamed text's stray control byte is: its line, from 1.
struct strayControlLine {
  int64_t line = 0;
  unsigned char value = 0;
};

// How streaming a playlist's text ended.
enum class listTextEnd { ok, readError, badEncoding, holdsBinary };

// Gives sink the text of the file f (read from its start to its end, then
// left there) as UTF-8, piece by piece, decoded as listTextUtf8 does;
// encoding is what it was decoded from. A control byte that no playlist
// holds (holdsBinaryBytes), anywhere in the file, ends the text as
// holdsBinary.
listTextEnd streamListText(std::FILE* f, std::string& encoding,
                           const std::function<void(std::string_view)>& sink,
                           strayControlLine* stray = nullptr);
