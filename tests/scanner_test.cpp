// The line tag scanner, the number reader and the text decoders.
#include <gtest/gtest.h>

#include <string>

#include "unit_util.h"
#include "x000_records.h"

namespace {

using testutil::memStream;
using testutil::randomBytes;
using testutil::readerOver;

struct valueCase {
  std::string line;
  std::string element;
  int found;
  std::string value;
};

TEST(GetValue, FindsTextBetweenFirstTags) {
  const valueCase cases[] = {
      {"\t\t\t<key>Name</key><string>Blue Sky</string>\n", "key", 1, "Name"},
      {"\t\t\t<key>Name</key><string>Blue Sky</string>\n", "string", 1,
       "Blue Sky"},
      {"<key>A</key><key>B</key>", "key", 1, "A"},
      {"<string></string>", "string", 1, ""},
      {"<string> padded </string>", "string", 1, " padded "},
      {"<string>Rock &#38; Roll</string>", "string", 1, "Rock &#38; Roll"},
      {"<string>x</string></string>", "string", 1, "x"},
      // Closing tag before the opening one: the first of each is used.
      {"</key>x<key>", "key", 0, ""},
      // Closing tag overlapping the opening one encloses nothing.
      {"<key</key>>", "key", 0, ""},
      {"<string/>", "string", 0, ""},
      {"<Key>Name</Key>", "key", 0, ""},
      {"<key >Name</key>", "key", 0, ""},
      {"<key>Name", "key", 0, ""},
      {"Name</key>", "key", 0, ""},
      {"<stringx>a</string>", "string", 0, ""},
  };
  for (const valueCase& c : cases) {
    xmlValue v;
    EXPECT_EQ(getValue(c.line, c.element, v), c.found) << c.line;
    EXPECT_EQ(valueText(v), c.value) << c.line;
    if (c.found == 1) {
      EXPECT_EQ(std::string(v.tag.data()), c.element);
    }
  }
}

TEST(GetValue, FailureLeavesRecordAsItWas) {
  xmlValue v;
  ASSERT_EQ(getValue("<key>Name</key><string>Blue Sky</string>", "key", v), 1);
  EXPECT_EQ(getValue("<key>Name</key><string>Blue Sky</string>", "integer", v),
            0);
  EXPECT_EQ(std::string(v.tag.data()), "key");
  EXPECT_EQ(valueText(v), "Name");
}

TEST(GetValue, ClearsBehindShorterValue) {
  xmlValue v;
  ASSERT_EQ(getValue("<key>Longer text</key>", "key", v), 1);
  ASSERT_EQ(getValue("<key>ab</key>", "key", v), 1);
  for (std::size_t i = 2; i < v.value.size(); ++i) ASSERT_EQ(v.value[i], '\0');
}

TEST(TagSearch, OpeningAndClosingForms) {
  struct tagCase {
    std::string line;
    char kind;
    int found;
  };
  const tagCase cases[] = {
      {"\t\t<dict>\n", 'S', 1},  {"\t\t<dict>\n", 'E', 0},
      {"\t\t</dict>\n", 'S', 0}, {"\t\t</dict>\n", 'E', 1},
      {"<dict/>", 'S', 0},       {"<dict/>", 'E', 0},
      {"<Dict>", 'S', 0},        {"<dict >", 'S', 0},
      {"<dict></dict>", 'S', 1}, {"<dict></dict>", 'E', 1},
  };
  for (const tagCase& c : cases) {
    EXPECT_EQ(tagSearch(c.line, "dict", c.kind), c.found)
        << c.line << " " << c.kind;
  }
}

TEST(ParseInteger, ReadsLikeAtoiAndSaturates) {
  struct numberCase {
    std::string text;
    int base;
    int32_t value;
  };
  const numberCase cases[] = {
      {"101", 10, 101},
      {"  \t42", 10, 42},
      {"+7", 10, 7},
      {"-15", 10, -15},
      {"12abc", 10, 12},
      {"abc", 10, 0},
      {"", 10, 0},
      {"-", 10, 0},
      {"- 5", 10, 0},
      {"2147483647", 10, INT32_MAX},
      {"2147483648", 10, INT32_MAX},
      {"99999999999999999999999", 10, INT32_MAX},
      {"-2147483648", 10, INT32_MIN},
      {"-99999999999999999999999", 10, INT32_MIN},
      {"20", 16, 0x20},
      {"aF", 16, 0xAF},
      {"4G", 16, 4},
      {" A", 16, 10},
      {"-1", 16, -1},
      {"0x", 16, 0},
  };
  for (const numberCase& c : cases) {
    EXPECT_EQ(parseInteger(c.text, c.base), c.value)
        << c.text << " base " << c.base;
  }
  EXPECT_EQ(parseDecimal("9"), 9);
}

TEST(ConvLocation, PercentDecodesByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"file://localhost/Users/me/Music/a%20b.m4a",
       "file://localhost/Users/me/Music/a b.m4a"},
      {"/x/%E3%81%82.m4a", "/x/\xE3\x81\x82.m4a"},
      {"/plain", "/plain"},
      {"/a%", "/a"},          // escape without digits: a zero byte
      {"/a%4Gz", "/a\x04z"},  // the G is used up by the escape
      {"/a%%41z", "/a"},      // "%%4" decodes to zero and ends the text
      {"/a%00b", "/a"},       // decoded zero ends the text
      {"/a%2", "/a\x02"},     // short escape at the end
      {"/a%-1", "/a\xFF"},    // a sign is read as by strtol
      {"%41%42", "AB"},
      {"", ""},
  };
  for (const auto& [source, decoded] : cases) {
    EXPECT_EQ(convLocation(source), decoded) << source;
  }
}

TEST(DecodeEntities, PredefinedAndNumericReferences) {
  const std::pair<std::string, std::string> cases[] = {
      {"Rock &#38; Roll", "Rock & Roll"},
      {"Rock &amp; Roll", "Rock & Roll"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#x3042;", "\xE3\x81\x82"},
      {"&#12354;", "\xE3\x81\x82"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#xE9;", "\xC3\xA9"},
      {"&amp;amp;", "&amp;"},                     // decoded once only
      {"&nbsp;", "&nbsp;"},                       // unknown entity
      {"&#0;", "&#0;"},                           // zero is not a character
      {"a&#9;b&#10;c&#13;d&#xA;e", "a b c d e"},  // white space as a space
      {"&#27;[2J", "&#27;[2J"},                   // controls stay as written
      {"&#1;&#8;&#11;&#12;&#31;", "&#1;&#8;&#11;&#12;&#31;"},
      {"&#127;&#x7F;", "&#127;&#x7F;"},
      {"&#x80;&#x9B;&#159;", "&#x80;&#x9B;&#159;"},
      {"&#xA0;", "\xC2\xA0"},  // the first character behind the C1 range
      {"&#xD800;", "&#xD800;"},
      {"&#xFFFD;", "\xEF\xBF\xBD"},
      {"&#xFFFE;&#65535;", "&#xFFFE;&#65535;"},  // not XML characters
      {"&#x10000;", "\xF0\x90\x80\x80"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#X41;", "&#X41;"},  // only a lowercase x marks hex
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#12a;", "&#12a;"},
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"&", "&"},
      {"no references", "no references"},
  };
  for (const auto& [raw, decoded] : cases) {
    EXPECT_EQ(decodeEntities(raw), decoded) << raw;
  }
}

TEST(GetDetail, StoresOnlyTheFourKeysExactly) {
  trackInfo t;
  const std::pair<std::string, int> lines[] = {
      {"\t\t\t<key>Name</key><string>Rock &#38; Roll</string>\n", 1},
      {"\t\t\t<key>Artist</key><string>Band</string>\n", 1},
      {"\t\t\t<key>Album</key><string></string>\n", 1},
      {"\t\t\t<key>Location</key><string>file://localhost/M/a%20b&amp;c.m4a"
       "</string>\n",
       1},
      {"\t\t\t<key>Album Artist</key><string>Other</string>\n", 1},
      {"\t\t\t<key>Sort Name</key><string>Other</string>\n", 1},
      {"\t\t\t<key>Total Time</key><integer>215000</integer>\n", 0},
      {"\t\t\t<key>Name</key>\n", 0},
      {"\t\t\t<string>Orphan</string>\n", 0},
  };
  for (const auto& [line, result] : lines) {
    EXPECT_EQ(getDetail(line, t), result) << line;
  }
  EXPECT_EQ(t.name, "Rock & Roll");
  EXPECT_EQ(t.artist, "Band");
  ASSERT_TRUE(t.album.has_value());  // present and empty, not absent
  EXPECT_EQ(*t.album, "");
  EXPECT_EQ(t.location, "file://localhost/M/a b&c.m4a");
}

TEST(GetDetail, LaterValueWinsAndAbsentStaysAbsent) {
  trackInfo t;
  getDetail("<key>Name</key><string>First</string>", t);
  getDetail("<key>Name</key><string>Second</string>", t);
  EXPECT_EQ(t.name, "Second");
  EXPECT_FALSE(t.location.has_value());
  EXPECT_FALSE(t.artist.has_value());
}

TEST(ReadLine, SplitsLongLinesAndStopsAtNul) {
  const std::string exact(1023, 'a');
  const std::string longer(1500, 'b');
  const auto st =
      readerOver(exact + "\n" + longer + std::string("\nx\0y\nlast", 9));
  std::vector<std::string> got;
  while (const auto line = readLine(*st)) got.emplace_back(*line);
  const std::vector<std::string> want = {
      exact, "\n",  std::string(1023, 'b'), std::string(477, 'b') + "\n",
      "x",   "last"};
  EXPECT_EQ(got, want);
}

// The tag search works in blocks of 16 places: a tag at any place in lines
// of any length, near misses around it, must be found exactly as a plain
// substring search finds it.
TEST(TagSearch, FindsTagsAtEveryPlace) {
  const std::string tags[] = {"<key>", "</key>", "<dict>", "</string>"};
  for (const std::string& tag : tags) {
    for (std::size_t len = 0; len < 70; ++len) {
      for (std::size_t at = 0; at + tag.size() <= len + tag.size(); ++at) {
        std::string line(len, 'x');
        for (std::size_t i = 0; i < len; i += 7) line[i] = '<';  // near misses
        // Where the tag does not fit, only its beginning ends the line.
        line.replace(at, tag.size(), tag.substr(0, len - at));
        const bool want = line.find(tag) != std::string::npos;
        ASSERT_EQ(containsText(line, tag), want) << tag << " in " << line;
        const std::string name = tag.substr(
            tag[1] == '/' ? 2 : 1, tag.size() - (tag[1] == '/' ? 3 : 2));
        ASSERT_EQ(tagSearch(line, name, tag[1] == '/' ? 'E' : 'S'),
                  want ? 1 : 0)
            << tag << " in " << line;
      }
    }
  }
}

// Lines come out exactly as fgets with a 1024-byte buffer gives them, also
// where they cross the blocks the reader reads ahead.
TEST(ReadLine, MatchesFgetsAcrossBlocks) {
  std::string bytes;
  for (uint32_t seed = 7; bytes.size() < 300000; ++seed) {
    bytes += randomBytes(seed * 7919 % 2100, seed, true) + '\n';
  }
  bytes += "no newline at the end";
  const auto mine = readerOver(bytes);
  auto theirs = memStream(bytes);
  std::array<char, 1024> buf{};
  int lines = 0;
  for (;; ++lines) {
    const auto line = readLine(*mine);
    const char* want = std::fgets(buf.data(), 1024, theirs.get());
    ASSERT_EQ(line.has_value(), want != nullptr) << "line " << lines;
    if (!line) break;
    ASSERT_EQ(*line, std::string_view(buf.data())) << "line " << lines;
  }
  EXPECT_GT(lines, 300);
}

}  // namespace
