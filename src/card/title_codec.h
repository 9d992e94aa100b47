// Titles between UTF-8 and the Shift_JIS of the index files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Swaps the punctuation forms that some exports write for the ones that
// Shift_JIS has (U+FF5E to U+301C and the like).
std::string mapToSjisForms(std::string_view utf8);

// Converts a UTF-8 title into name, zero-filled behind, by the project's own
// table, the same on every computer: a character that Shift_JIS lacks as its
// nearest form ("c" for "ç", "(C)" for "©", "?" for none), stopping at the
// first character or form that does not fit whole and at invalid UTF-8.
// Returns the bytes written.
std::size_t convertTitle(std::string_view utf8, std::span<uint8_t> name);

// convertTitle for many titles.
class titleConverter {
 public:
  // As convertTitle.
  std::size_t convert(std::string_view utf8, std::span<uint8_t> name) const {
    return convertTitle(utf8, name);
  }
};
// sjis in UTF-8 by the project's own table, the same on every computer (a
// code that several characters are written as reads as the one written as
// itself); nullopt when it is not whole, valid Shift_JIS.
std::optional<std::string> decodeTitle(std::span<const uint8_t> sjis);
