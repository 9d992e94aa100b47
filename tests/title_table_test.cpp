// The title table against the converter it was made from: glibc's
// SJIS//TRANSLIT in the C.UTF-8 locale, as titles were converted before,
// and its SJIS, as the checker read titles back. Skipped where that
// converter or locale is missing.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "card/mgr_layout.h"
#include "card/title_codec.h"
#include "iconv_oracle.h"
#include "x000_records.h"

namespace {

// The conversion as it was: the forms swapped, then iconv in the locale,
// keeping what iconv reports as written.
class iconvTitles {
 public:
  bool ready() const { return oracle_.ready(); }
  std::string convert(std::string_view utf8, std::size_t room) {
    return oracle_.convert(mapToSjisForms(utf8), room).first;
  }

 private:
  iconvOracle oracle_{"SJIS//TRANSLIT", "UTF-8"};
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

// Shift_JIS read back as glibc's SJIS reads it; nullopt where it does not.
class iconvReading {
 public:
  bool ready() const { return oracle_.ready(); }
  std::optional<std::string> read(const std::string& sjis) {
    // A byte reads as 3 bytes of UTF-8 at the most.
    auto [text, whole] = oracle_.convert(sjis, sjis.size() * 3);
    if (!whole) return std::nullopt;
    return text;
  }

 private:
  iconvOracle oracle_{"UTF-8", "SJIS"};
};

std::optional<std::string> tableReading(const std::string& sjis) {
  return decodeTitle(
      std::span(reinterpret_cast<const uint8_t*>(sjis.data()), sjis.size()));
}

// Every byte and every pair of bytes, and titles of them with invalid and
// cut-short ones among them, read as the checker read them before.
TEST(TitleTable, EveryCodeReadsAsIconvReadIt) {
  iconvReading oracle;
  if (!oracle.ready()) GTEST_SKIP() << "no SJIS here";
  int failures = 0;
  const auto expectSame = [&](const std::string& sjis) {
    if (tableReading(sjis) != oracle.read(sjis) && failures++ < 10) {
      ADD_FAILURE() << testing::PrintToString(sjis);
    }
  };
  std::vector<std::string> valid;
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    std::string sjis;
    if (code > 0xFF) sjis += static_cast<char>(code >> 8);
    sjis += static_cast<char>(code & 0xFF);
    expectSame(sjis);
    if (oracle.read(sjis)) valid.push_back(sjis);
  }
  std::mt19937 random(31);
  for (int round = 0; round < 20000; ++round) {
    std::string title;
    const int codes = static_cast<int>(random() % 20);
    for (int i = 0; i < codes; ++i) {
      title += random() % 50 == 0 ? std::string(1, static_cast<char>(random()))
                                  : valid[random() % valid.size()];
    }
    expectSame(title);
  }
}

// What each code point is written as reads back as that code point where
// no other is written the same; where several are (a character and its
// nearest forms), as the one that is written as itself.
TEST(TitleTable, WrittenCodesReadBackAsTheirCharacter) {
  std::map<std::string, std::vector<char32_t>> writers;
  for (char32_t c = 0; c < 0x30000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string sjis = tableTitle(utf8Of(c), 16);
    const auto b0 = sjis.empty() ? 0 : static_cast<uint8_t>(sjis[0]);
    const bool doubleByte = sjis.size() == 2 && b0 >= 0x81;
    // Forms of several characters are no one code of their own.
    if (sjis.size() == 1 || doubleByte) writers[sjis].push_back(c);
  }
  int failures = 0;
  for (const auto& [sjis, cps] : writers) {
    const auto read = tableReading(sjis);
    // One of those written as this code: any other would not read back.
    const bool own =
        cps.size() == 1
            ? read == utf8Of(cps[0])
            : read && std::any_of(cps.begin(), cps.end(), [&](char32_t c) {
                return utf8Of(c) == *read;
              });
    if (!own && failures++ < 10) {
      ADD_FAILURE() << testing::PrintToString(sjis) << " reads as "
                    << testing::PrintToString(read);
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
