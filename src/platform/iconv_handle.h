// The system's character set converter (iconv), for reading playlists in
// other encodings: the one owner of its converters.
#pragma once

#include <cstddef>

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
  void* cd_;
};
