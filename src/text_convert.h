// Text between character encodings, through iconv: the one owner of iconv
// converters, and the decoding of a playlist's text into UTF-8.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

// Owns one iconv converter; check it with operator bool before use.
class iconvHandle {
 public:
  iconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  iconvHandle(const iconvHandle&) = delete;
  iconvHandle& operator=(const iconvHandle&) = delete;
  ~iconvHandle() {
    if (*this) iconv_close(cd_);
  }
  explicit operator bool() const { return cd_ != kFailed; }
  iconv_t get() const { return cd_; }

 private:
  static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_;
};

// in converted whole from the encoding from to the encoding to; nullopt
// when iconv knows either name not, or in is not whole, valid text in from.
std::optional<std::string> convertText(const char* to, const char* from,
                                       std::string_view in);
// True when text is valid UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool isValidUtf8(std::string_view text);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A playlist's bytes as UTF-8: the bytes themselves, a leading BOM left
// out, when they are valid UTF-8; else converted from encoding. nullopt
// when they are not valid text in encoding either.
std::optional<std::string> listTextUtf8(std::string bytes,
                                        const std::string& encoding);
