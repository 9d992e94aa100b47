// Titles between UTF-8 and the Shift_JIS of the index files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Swaps the punctuation forms that some exports write for the ones that the
// Shift_JIS converter knows (U+FF5E to U+301C and the like).
std::string mapToSjisForms(std::string_view utf8);
// Converts a UTF-8 title into name, zero-filled behind, stopping at the
// first character that does not fit or cannot be converted; returns the
// bytes written (0 when no converter opens).
std::size_t convertTitle(std::string_view utf8, std::span<uint8_t> name);
// sjis in UTF-8, or nullopt when it is not whole, valid Shift_JIS.
std::optional<std::string> decodeTitle(std::span<const uint8_t> sjis);
