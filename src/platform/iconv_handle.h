// The system's character set converter, for reading playlists in other
// encodings: iconv, or on Windows the system's code pages (names iconv
// knows for them, into UTF-8 only). The one owner of its converters.
#pragma once

#include <cstddef>
#include <memory>

// Owns one converter; check it with operator bool before use.
class iconvHandle {
 public:
  iconvHandle(const char* to, const char* from);
  iconvHandle(const iconvHandle&) = delete;
  iconvHandle& operator=(const iconvHandle&) = delete;
  ~iconvHandle();
  explicit operator bool() const;

  // How a conversion step stopped.
  enum class stop {
    done,     // all of the input converted
    full,     // the output has no room left
    cut,      // the input ends inside a character
    invalid,  // the input holds no valid character there
  };
  // Converts from in on into out, moving both on past what was converted.
  stop convert(char*& in, std::size_t& inLeft, char*& out,
               std::size_t& outLeft);
  // Writes what ends the output in the encoding, after all input; false
  // when the output had no room for it.
  bool finish(char*& out, std::size_t& outLeft);

 private:
  struct converter;  // the system's
  std::unique_ptr<converter> cd_;
};
