// The title table against the converter it was made from: glibc's
// SJIS//TRANSLIT in the C.UTF-8 locale, as titles were converted before.
// Skipped where that converter or locale is missing.
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "card/mgr_layout.h"
#include "card/title_codec.h"
#include "x000_records.h"

namespace {

std::string utf8Of(char32_t c) {
  std::string s;
  const auto put = [&s](unsigned v) { s += static_cast<char>(v); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return s;
}

// The conversion as it was: the forms swapped, then iconv in the locale,
// keeping what iconv reports as written.
class iconvTitles {
 public:
  iconvTitles()
      : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})),
        cd_(iconv_open("SJIS//TRANSLIT", "UTF-8")) {}
  iconvTitles(const iconvTitles&) = delete;
  iconvTitles& operator=(const iconvTitles&) = delete;
  ~iconvTitles() {
    if (ready()) {
      uselocale(LC_GLOBAL_LOCALE);
    }
    if (cd_ != kFailed) iconv_close(cd_);
    if (loc_ != locale_t{}) freelocale(loc_);
  }
  bool ready() const { return loc_ != locale_t{} && cd_ != kFailed; }
  std::string convert(std::string_view utf8, std::size_t room) {
    uselocale(loc_);
    std::string in = mapToSjisForms(utf8);
    std::string out(room, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = room;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    uselocale(LC_GLOBAL_LOCALE);
    out.resize(room - outLeft);
    return out;
  }

 private:
  static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);
  locale_t loc_;
  iconv_t cd_;
};

std::string tableTitle(std::string_view utf8, std::size_t room) {
  std::vector<uint8_t> name(room, 0xEE);
  const std::size_t n = convertTitle(utf8, name);
  // Zero-filled behind what it wrote.
  for (std::size_t i = n; i < room; ++i) {
    if (name[i] != 0) return "not zero-filled";
  }
  return {name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Every code point alone, in room for its form, for one byte less, and for
// one more (a form that needs more room than it takes).
void expectPlane(iconvTitles& oracle, char32_t first, char32_t last) {
  int failures = 0;
  for (char32_t c = first; c <= last && failures < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8Of(c);
    const std::size_t n = oracle.convert(text, 16).size();
    for (const std::size_t room : {n, n + 1, n == 0 ? n : n - 1}) {
      const std::string want = oracle.convert(text, room);
      const std::string got = tableTitle(text, room);
      if (got != want) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " in "
                      << std::dec << room << " bytes";
        ++failures;
      }
    }
  }
}

TEST(TitleTable, EveryCodePointAsIconvWroteIt) {
  iconvTitles oracle;
  if (!oracle.ready()) GTEST_SKIP() << "no SJIS//TRANSLIT in C.UTF-8 here";
  expectPlane(oracle, 0, 0xFFFF);
  expectPlane(oracle, 0x10000, 0x2FFFF);  // emoji, historic scripts, CJK
  expectPlane(oracle, 0xE0000, 0xE0FFF);  // tags and variation selectors
  // The rest holds few characters; every code point with BRIMVALE_DEEP.
  const bool deep = std::getenv("BRIMVALE_DEEP") != nullptr;
  for (char32_t first = 0x30000; first < 0x110000; first += 0x10000) {
    if (first == 0xE0000) continue;
    expectPlane(oracle, first, deep ? first + 0xFFFF : first + 0xFF);
  }
}

// Whole titles drawn from the characters that matter: ASCII, accented Latin,
// forms of several bytes, characters that become nothing, kana, kanji,
// emoji and the swapped punctuation, with invalid bytes among them, in the
// index's room and in small rooms where forms stop at the end.
TEST(TitleTable, WholeTitlesAsIconvWroteThem) {
  iconvTitles oracle;
  if (!oracle.ready()) GTEST_SKIP() << "no SJIS//TRANSLIT in C.UTF-8 here";
  const std::vector<std::pair<char32_t, char32_t>> pools = {
      {0x20, 0x7E},      {0xA0, 0x24F},      {0x300, 0x36F},
      {0x1E00, 0x1EFF},  {0x2000, 0x22FF},   {0x2460, 0x24FF},
      {0x3000, 0x30FF},  {0x4E00, 0x9FFF},   {0xF900, 0xFAFF},
      {0xFE00, 0xFFEF},  {0x1D400, 0x1D7FF}, {0x1F000, 0x1FAFF},
      {0xE0100, 0xE01EF}};
  std::mt19937 random(31);
  int failures = 0;
  for (int round = 0; round < 20000 && failures < 10; ++round) {
    std::string title;
    const int chars = static_cast<int>(random() % 30);
    for (int i = 0; i < chars; ++i) {
      if (random() % 200 == 0) {
        title += static_cast<char>(0x80 | random() % 0x80);  // invalid
        continue;
      }
      const auto& [lo, hi] = pools[random() % pools.size()];
      title += utf8Of(lo + random() % (hi - lo + 1));
    }
    for (const std::size_t room : {kMgrNameSize, std::size_t{random() % 12}}) {
      if (tableTitle(title, room) != oracle.convert(title, room)) {
        ADD_FAILURE() << "title " << testing::PrintToString(title) << " in "
                      << room << " bytes";
        ++failures;
      }
    }
  }
}

// The C locale once knew fewer nearest forms: a title is now the same
// whatever locale the run has.
TEST(TitleTable, TheSameInAnyLocale) {
  const locale_t plain = newlocale(LC_CTYPE_MASK, "C", locale_t{});
  ASSERT_NE(plain, locale_t{});
  std::array<uint8_t, kMgrNameSize> name{};
  const locale_t before = uselocale(plain);
  const std::size_t n = convertTitle("Sem Esse Cora\xC3\xA7\xC3\xA3o", name);
  uselocale(before);
  freelocale(plain);
  EXPECT_EQ(std::string(name.begin(), name.begin() + static_cast<long>(n)),
            "Sem Esse Coracao");
}

}  // namespace
