// The converters the title tables were made from, and are checked against:
// iconv in the C.UTF-8 locale (UTF-8 to SJIS//TRANSLIT, SJIS read back).
// Shared by tools/make_sjis_table.cpp and tests/title_table_test.cpp.
#pragma once

#include <iconv.h>
#include <locale.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "text/utf8.h"

// c as UTF-8.
inline std::string utf8Of(char32_t c) {
  std::string s;
  appendUtf8(s, c);
  return s;
}

// One converter and its locale, open while it lives.
class iconvOracle {
 public:
  // Text in encoding from into encoding to, as iconv_open names them.
  iconvOracle(const char* to, const char* from)
      : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})),
        cd_(iconv_open(to, from)) {}
  iconvOracle(const iconvOracle&) = delete;
  iconvOracle& operator=(const iconvOracle&) = delete;
  ~iconvOracle() {
    if (cd_ != failed()) iconv_close(cd_);
    if (loc_ != locale_t{}) freelocale(loc_);
  }
  // False where the converter or the locale is missing.
  bool ready() const { return loc_ != locale_t{} && cd_ != failed(); }
  // What the converter writes for text given room bytes, and whether it
  // took all of text (false too where it stopped at a byte it cannot read);
  // the thread's locale is its own again after.
  std::pair<std::string, bool> convert(std::string_view text,
                                       std::size_t room) {
    std::string in(text);
    std::string out(room, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = room;
    const locale_t before = uselocale(loc_);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    uselocale(before);
    out.resize(room - outLeft);
    return {out, inLeft == 0};
  }

 private:
  static iconv_t failed() { return reinterpret_cast<iconv_t>(-1); }
  locale_t loc_;
  iconv_t cd_;
};
