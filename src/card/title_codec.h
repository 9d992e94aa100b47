// Titles between UTF-8 and the Shift_JIS of the index files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Swaps the punctuation forms that some exports write for the ones that the
// Shift_JIS converter knows (U+FF5E to U+301C and the like).
std::string mapToSjisForms(std::string_view utf8);
// The locale whose tables give the nearest Shift_JIS forms.
inline constexpr char kTitleLocale[] = "C.UTF-8";

// Converts a UTF-8 title into name, zero-filled behind: a character that
// Shift_JIS lacks as its nearest form ("c" for "ç", "(C)" for "©", "?" for
// none), stopping at the first character or form that does not fit whole
// and at invalid UTF-8. Returns the bytes written (0 when no converter
// opens).
std::size_t convertTitle(std::string_view utf8, std::span<uint8_t> name);
// convertTitle under the locale localeName, or the C locale where it does
// not exist.
std::size_t convertTitleIn(const char* localeName, std::string_view utf8,
                           std::span<uint8_t> name);

// convertTitleIn for many titles, with the locale and the converter made
// once. Use it from one thread at a time.
class titleConverter {
 public:
  explicit titleConverter(const char* localeName = kTitleLocale);
  titleConverter(const titleConverter&) = delete;
  titleConverter& operator=(const titleConverter&) = delete;
  ~titleConverter();
  // As convertTitle.
  std::size_t convert(std::string_view utf8, std::span<uint8_t> name);

 private:
  struct state;
  std::unique_ptr<state> state_;
};
// sjis in UTF-8, or nullopt when it is not whole, valid Shift_JIS.
std::optional<std::string> decodeTitle(std::span<const uint8_t> sjis);
