// The export's line scanner: reading the export line by line as fgets does,
// finding tags and values on a line, and the number, entity and location
// decoders; and the per-line track detail reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "x000_records.h"

inline constexpr std::size_t kLineSize = 1024;  // one read holds <= 1023 bytes
inline constexpr std::size_t kReadBlockSize = 65536;  // playlist read-ahead
inline constexpr std::size_t kTagSize = 32;      // "<name>" / "</name>" buffers
inline constexpr std::size_t kValueSize = 1024;  // text between two tags

// The property keys stored from a track's dict, and where each goes.
struct storedKey {
  std::string_view key;
  std::optional<std::string> trackInfo::*field;
};
inline constexpr std::array<storedKey, 4> kStoredKeys{{
    {"Name", &trackInfo::name},
    {"Artist", &trackInfo::artist},
    {"Album", &trackInfo::album},
    {"Location", &trackInfo::location},
}};

// The result of one tag lookup; both texts are zero-filled behind.
struct xmlValue {
  std::array<char, kTagSize> tag{};
  std::array<char, kValueSize> value{};
};

// The playlist reader: owns the stream, so that every line of it passes
// through readLine, and holds what both reading phases share: the current
// line, the latest lookup, and the part read ahead but not yet handed out.
struct readState {
  filePtr in;  // the playlist, open for reading
  std::array<char, kLineSize> line{};
  xmlValue found{};
  std::array<char, kReadBlockSize> block;  // filled before it is read
  std::size_t blockPos = 0;                // next byte of block to hand out
  std::size_t blockEnd = 0;                // end of what block holds
  int64_t blockStart = 0;                  // file offset of block[0]
  bool failed = false;                     // a read error ended the input
  std::string musicFolder;    // the export's "Music Folder" URL, decoded
  bool tracksFound = false;   // the "Tracks" key was read
  bool tracksClosed = false;  // and its section's dict closed after it
};

// Reads the next line into state.line as fgets with a 1024-byte buffer does
// (at most 1023 bytes, up to and with its newline); returns it up to its
// first NUL byte, or nullopt at the end of input or on a read error (which
// also sets state.failed).
std::optional<std::string_view> readLine(readState& state);
// The file offset of the next line readLine hands out.
int64_t readOffset(const readState& state);
// Makes readLine go on from offset (one readOffset gave); false, with
// state.failed set, when the stream cannot seek there.
bool seekLine(readState& state, int64_t offset);
// True when line holds text, which has at least three bytes.
bool containsText(std::string_view line, std::string_view text);
// 1 when line holds "<element>" (kind 'S') or "</element>" (any other kind).
int tagSearch(std::string_view line, std::string_view element, char kind);
// The text between the first opening and the first closing tag of element
// on line, as a view into line; nullopt when either is missing.
std::optional<std::string_view> findValue(std::string_view line,
                                          std::string_view element);
// 1 and out filled with the text between the first opening and the first
// closing tag of element on line; 0 with out untouched otherwise.
int getValue(std::string_view line, std::string_view element, xmlValue& out);
// The text of a lookup's value, up to its terminator.
std::string_view valueText(const xmlValue& found);
// Reads a leading integer like atoi (white space, one sign, digits of base),
// saturating to the int32_t range; 0 when there are no digits.
int32_t parseInteger(std::string_view text, int base);
// parseInteger in base 10.
int32_t parseDecimal(std::string_view text);
// Replaces the five predefined XML entities and numeric character references
// of valid non-zero code points; anything else stays as written.
std::string decodeEntities(std::string_view raw);
// Percent-decodes a location; the result ends at the first decoded zero byte.
std::string convLocation(std::string_view source);
// Stores Name, Artist, Album or Location from a property line into track.
// 1 when the line held both a key and a string element, 0 otherwise.
int getDetail(std::string_view line, trackInfo& track);
