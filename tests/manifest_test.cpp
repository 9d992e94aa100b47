// The card's manifest: every path survives the text, a manifest that is
// cut short, damaged or of another version is trusted for nothing, and one
// of version 1 is read with no hash known.
#include "card/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "card/card_names.h"
#include "card/content_hash.h"
#include "platform/file_io.h"
#include "x000_records.h"

namespace {

// CRC-32 (zip, PNG) bit by bit, independent of the table in the module.
std::string crcHex(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFU;
  for (const char ch : bytes) {
    // Without the cast, a char above 7F could be negative and would flip the upper bits of c as
    // well.
    c ^= static_cast<uint8_t>(ch);
    for (int bit = 0; bit < 8; ++bit) {
      c = (c >> 1) ^ ((c & 1U) != 0 ? 0xEDB88320U : 0U);
    }
  }
  // Eight digits and the closing NUL.
  char out[9];
  // The padding to eight digits and the lower case both matter, since the parser refuses check
  // digits in upper case.
  std::snprintf(out, sizeof out, "%08x", c ^ 0xFFFFFFFFU);
  return out;
}

// A manifest text made by hand: header, lines, and a correct check line.
std::string withCheck(const std::string& header,
                      const std::vector<std::string>& lines) {
  // header brings its own newline and may hold a settings line too. Such a line is covered by the
  // check but not by the count, which is the number of rows in lines.
  std::string text = header;
  for (const std::string& line : lines) text += line + "\n";
  // text is still without the end line when crcHex reads it, so the check covers the header and
  // the rows, not itself.
  return text + "end\t" + std::to_string(lines.size()) + "\t" + crcHex(text) +
         "\n";
}

const std::string kHeader = "brimvale manifest 2\n";
const std::string kHeaderV1 = "brimvale manifest 1\n";
// The two halves are written one after the other, the first one in front, 16 digits each;
// kHashText below is this value's text and has to change with it.
const contentHash kHash{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
const std::string kHashText = "0123456789abcdeffedcba9876543210";

// Bytes past two of the hash's read sizes, none the same as its neighbour.
std::string testBytes() {
  // The 77 bytes past the round size leave a short last read. The formula is fixed, so each run
  // hashes the same bytes.
  std::string out((std::size_t{1} << 21) + 77, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>((i * 2654435761U) >> 13);
  }
  return out;
}

// text with the check digits of its end line in upper case.
std::string upper(std::string text) {
  // The last tab stands just before the check digits, so the count and the word end keep their
  // case. The check must contain a letter, or the text comes back unchanged and still parses.
  for (std::size_t at = text.rfind('\t'); at < text.size(); ++at) {
    text[at] = static_cast<char>(std::toupper(static_cast<uint8_t>(text[at])));
  }
  return text;
}

manifestRow row(int32_t number, std::string path, int64_t size = 1000) {
  // The inner braces hold what is known of the source: path, size, time and settings. After them
  // come the card file's size, time and hash. Both times are too large for a double to hold
  // exactly, so a detour through one would show.
  return {{slotKind::track, number},
          {std::move(path), size, 1'700'000'000'123'456'789, kCopySettings},
          size,
          1'766'000'000'000'000'002,
          kHash};
}

std::vector<manifestRow> sampleRows() {
  // The rows differ where it matters: a size of 0, a staged slot, a card size unlike the source's,
  // negative times, which are allowed although negative sizes are not, and a hash that is almost
  // all leading zeros.
  return {row(0, "/Music/a.m4a"),
          row(1, "/Music/b.m4a", 0),
          {{slotKind::staged, 4},
           {"/Music/c.mp3", 7'000'000, -5, "aac-lc 128"},
           2'345'678,
           -7,
           contentHash{0, 1}}};
}

TEST(Manifest, PathsAndFieldsSurviveTheText) {
  // b is an int because an 8-bit counter could not reach 256. NUL is left out, as a path cannot
  // contain one.
  const std::string allBytes = [] {
    std::string s;
    for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  // These are paths that could break a line-based text: separators, the escape sign itself,
  // something that already looks like an escape, and one that reads like an end line. They must
  // come back byte for byte.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"plain", "/Music/Artist/01 Song.m4a"},
      {"tab", "/Music/a\tb.m4a"},
      {"newline", "/Music/a\nb.m4a"},
      {"carriage return", "/Music/a\rb.m4a"},
      {"backslash", "/Music/a\\b.m4a"},
      {"text that looks like an escape", "/Music/\\x41\\\\x09.m4a"},
      {"trailing backslash", "/Music/a\\"},
      {"DEL and high bytes", "/Music/\x7F\x80\xFF.m4a"},
      {"UTF-8", "/Music/\xE9\x9D\x92\xE3\x81\x84\xE7\xA9\xBA.m4a"},
      {"end-line look-alike", "end\t0\t00000000"},
      {"empty", ""},
      {"every byte but NUL", allBytes},
  };
  for (const auto& [name, path] : paths) {
    SCOPED_TRACE(name);
    std::vector<manifestRow> rows = sampleRows();
    rows[1].source.path = path;
    // A fourth row takes the numbers to their limits, puts a tab and a backslash into the
    // settings, and has no hash. Its slot is free, so it does not clash with the sample rows.
    rows.push_back({{slotKind::track, kMaxSlotNumber},
                    {path, std::numeric_limits<int64_t>::max(),
                     std::numeric_limits<int64_t>::min(), "aac-lc 96\t\\"},
                    std::numeric_limits<int64_t>::max(),
                    std::numeric_limits<int64_t>::min(),
                    std::nullopt});
    const std::string text = formatManifest(rows);
    EXPECT_EQ(parseManifest(text), rows);
    // One line per row, whatever the path holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 4 + 1);
  }
}

TEST(Manifest, ExactText) {
  EXPECT_EQ(formatManifest({}), withCheck(kHeader, {}));
  EXPECT_EQ(parseManifest(withCheck(kHeader, {})), std::vector<manifestRow>{});
  // The fields in order: slot kind, slot number, source path, size, time and settings, then the
  // card file's size, time and hash. A tab in the path becomes \x09 and a backslash is doubled, so
  // a raw tab can only be a separator.
  const std::string line =
      "T\t7\t/M\\x09a\\\\b.m4a\t1000\t1700000000123456789\tcopy\t1000\t"
      "1766000000000000002\t" +
      kHashText;
  std::vector<manifestRow> rows = {row(7, "/M\ta\\b.m4a")};
  EXPECT_EQ(formatManifest(rows), withCheck(kHeader, {line}));
  // An added row carries its own check over the plus sign and the line, without the tab before the
  // digits. That lets it be appended without rewriting the end line.
  EXPECT_EQ(formatAddedRow(rows[0]),
            "+\t" + line + "\t" + crcHex("+\t" + line) + "\n");
  rows[0].hash.reset();
  // A missing hash is written as "-". An empty field would be refused.
  const std::string unhashed = line.substr(0, line.rfind('\t')) + "\t-";
  EXPECT_EQ(formatManifest(rows), withCheck(kHeader, {unhashed}));
}

// A manifest an older brimvale wrote: its rows, with neither the card
// file's time nor its hash, so that an update trusts none of its files but
// keeps its settings.
TEST(Manifest, VersionOneIsReadWithoutHashes) {
  // Seven fields instead of nine: the card file's time and hash are not there.
  const std::string line = "T\t7\t/m/a.mp3\t1000\t17\taac-lc 128\t900";
  const std::string added = "+\tT\t8\t/m/b.m4a\t5\t6\tcopy\t5";
  // Rows added behind the end line are read in this version as well, with the same kind of check.
  const auto rows = parseManifest(withCheck(kHeaderV1, {line}) + added + "\t" +
                                  crcHex(added) + "\n");
  ASSERT_TRUE(rows);
  // The two members left out keep their defaults, which is what reading must yield for them.
  const std::vector<manifestRow> want = {
      {{slotKind::track, 7}, {"/m/a.mp3", 1000, 17, "aac-lc 128"}, 900},
      {{slotKind::track, 8}, {"/m/b.m4a", 5, 6, "copy"}, 5}};
  EXPECT_EQ(*rows, want);
  // A version 2 row in a version 1 text is damage.
  EXPECT_EQ(parseManifest(withCheck(kHeaderV1, {line + "\t1\t-"})),
            std::nullopt);
}

// The card's settings stand on their own line after the header, covered by
// the check line; a manifest without them records none.
TEST(Manifest, SettingsLineComesFirst) {
  const std::vector<manifestRow> rows = {row(7, "/M/a.m4a")};
  const std::string text = formatManifest(rows, "aac-lc 96\t\\");
  // The settings are escaped like a path, and their line goes with the header here because the
  // count in the end line stays 1.
  EXPECT_EQ(text, withCheck(kHeader + "C\taac-lc 96\\x09\\\\\n",
                            {"T\t7\t/M/a.m4a\t1000\t1700000000123456789\t"
                             "copy\t1000\t1766000000000000002\t" +
                             kHashText}));
  EXPECT_EQ(parseManifest(text), rows);
  EXPECT_EQ(manifestSettings(text), "aac-lc 96\t\\");
  EXPECT_EQ(manifestSettings(formatManifest({}, "aac-lc 128")), "aac-lc 128");
  EXPECT_EQ(parseManifest(formatManifest({}, "aac-lc 128")),
            std::vector<manifestRow>{});
  EXPECT_EQ(manifestSettings(formatManifest(rows)), std::nullopt);
  // The first 96 in the text is the one in the settings line. With the 9 made an 8 it would still
  // read as good settings, so it is the check line that gives the damage away.
  std::string damaged = text;
  damaged[damaged.find("96")] = '8';
  EXPECT_EQ(manifestSettings(damaged), std::nullopt);
  // Both texts have a correct check. Empty settings are refused, and so is a second settings line,
  // even one that says the same.
  EXPECT_EQ(parseManifest(withCheck(kHeader + "C\t\n", {})), std::nullopt);
  EXPECT_EQ(parseManifest(withCheck(kHeader + "C\tcopy\nC\tcopy\n", {})),
            std::nullopt);
}

TEST(Manifest, EveryCutAndEveryFlippedBitIsDetected) {
  const std::string text = formatManifest(sampleRows());
  // Shows that the undamaged text parses, without which the loops below would prove nothing.
  ASSERT_TRUE(parseManifest(text));
  // The last cut takes away just the final newline, and even that must be noticed.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_EQ(parseManifest(text.substr(0, cut)), std::nullopt) << cut;
  }
  // The flips reach the end line too. Bit 5 turns the digit a into A, the same number in hex, so
  // the parser has to insist on lower case for this flip to be found.
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = text;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      EXPECT_EQ(parseManifest(damaged), std::nullopt) << at << " bit " << bit;
    }
  }
}

// Each text has a correct check line, so only the parser's own checks can
// turn it down.
TEST(Manifest, RejectsMalformedTextWithAValidCheck) {
  const std::string good = "T\t0\t/a\t1\t2\tcopy\t1\t3\t" + kHashText;
  const std::string v1 = "T\t0\t/a\t1\t2\tcopy\t1";
  // The two patterns must be accepted themselves, so that a refusal below comes from the one thing
  // a row changes.
  ASSERT_TRUE(parseManifest(withCheck(kHeader, {good})));
  ASSERT_TRUE(parseManifest(withCheck(kHeaderV1, {v1})));
  // Replaces one field of the good row and makes the check anew. Fields count from 0, so 7 is the
  // card file's time and 8 its hash. The loop moves at behind one tab per field; for the last
  // field there is no tab after it, and nothing is appended.
  const auto with = [&good](std::size_t field, const std::string& text) {
    std::size_t at = 0;
    for (std::size_t f = 0; f < field; ++f) at = good.find('\t', at) + 1;
    const std::size_t end = good.find('\t', at);
    return withCheck(kHeader,
                     {good.substr(0, at) + text +
                      (end == std::string::npos ? "" : good.substr(end))});
  };
  // Where the fault lies in a field both versions have, the shorter version 1 row is used.
  // 9223372036854775808 is one more than a signed 64-bit number can hold. In "count too high" the
  // check is right for its text, and just the 2 in place of 1 is wrong.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"another version", withCheck("brimvale manifest 3\n", {good})},
      {"a version 1 row", withCheck(kHeader, {v1})},
      {"card time not a number", with(7, "3s")},
      {"empty card time", with(7, "")},
      {"hash a digit short", with(8, kHashText.substr(1))},
      {"hash a digit long", with(8, kHashText + "0")},
      {"hash in upper case", with(8, "0123456789ABCDEFFEDCBA9876543210")},
      {"hash not hex", with(8, "0123456789abcdefgedcba9876543210")},
      {"empty hash", with(8, "")},
      {"no header", withCheck("", {v1})},
      {"unknown slot kind", withCheck(kHeaderV1, {"X\t0\t/a\t1\t2\tcopy\t1"})},
      {"number beyond four digits",
       withCheck(kHeaderV1, {"T\t10000\t/a\t1\t2\tcopy\t1"})},
      {"negative number", withCheck(kHeaderV1, {"T\t-1\t/a\t1\t2\tcopy\t1"})},
      {"negative size", withCheck(kHeaderV1, {"T\t0\t/a\t-1\t2\tcopy\t1"})},
      {"negative card size",
       withCheck(kHeaderV1, {"T\t0\t/a\t1\t2\tcopy\t-1"})},
      {"size not a number", withCheck(kHeaderV1, {"T\t0\t/a\t1k\t2\tcopy\t1"})},
      {"empty size", withCheck(kHeaderV1, {"T\t0\t/a\t\t2\tcopy\t1"})},
      {"size too large",
       withCheck(kHeaderV1, {"T\t0\t/a\t9223372036854775808\t2\tcopy\t1"})},
      {"empty settings", withCheck(kHeaderV1, {"T\t0\t/a\t1\t2\t\t1"})},
      {"a field too many", withCheck(kHeaderV1, {v1 + "\t1"})},
      {"a field too few", withCheck(kHeaderV1, {"T\t0\t/a\t1\t2\tcopy"})},
      {"unknown escape", withCheck(kHeaderV1, {"T\t0\t/\\q\t1\t2\tcopy\t1"})},
      {"escape cut short",
       withCheck(kHeaderV1, {"T\t0\t/\\x4\t1\t2\tcopy\t1"})},
      {"lone backslash", withCheck(kHeaderV1, {"T\t0\t/\\\t1\t2\tcopy\t1"})},
      {"escape not hex", withCheck(kHeaderV1, {"T\t0\t/\\xg1\t1\t2\tcopy\t1"})},
      {"raw control byte",
       withCheck(kHeaderV1, {"T\t0\t/\x01\t1\t2\tcopy\t1"})},
      {"slot twice", withCheck(kHeaderV1, {v1, "T\t0\t/b\t1\t2\tcopy\t1"})},
      {"count too high",
       kHeaderV1 + v1 + "\nend\t2\t" + crcHex(kHeaderV1 + v1 + "\n") + "\n"},
      {"check in upper case", upper(withCheck(kHeader, {}))},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(parseManifest(text), std::nullopt) << name;
  }
}

TEST(Manifest, AddedRowsExtendItUntilTheFirstBadLine) {
  const std::vector<manifestRow> base = sampleRows();
  const manifestRow added1 = row(2, "/Music/d.m4a", 5);
  const manifestRow added2 = row(3, "/Music/e\n.m4a", 6);
  const std::string text = formatManifest(base);
  const std::string line1 = formatAddedRow(added1);
  const std::string line2 = formatAddedRow(added2);
  // The expected result is the base rows followed by the added ones, in the order they were
  // appended.
  const auto plus = [&base](std::vector<manifestRow> more) {
    std::vector<manifestRow> rows = base;
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
  };
  EXPECT_EQ(parseManifest(text + line1 + line2), plus({added1, added2}));
  // Each cut of the second row, from nothing up to the missing newline, must leave the first added
  // row standing. An append that breaks off costs that one row, not the manifest.
  for (std::size_t cut = 0; cut < line2.size(); ++cut) {
    EXPECT_EQ(parseManifest(text + line1 + line2.substr(0, cut)),
              plus({added1}))
        << cut;
  }
  std::string damaged = line1;
  // Index 5 is the tab after the slot number; flipping 04 makes it a carriage return. Reading
  // stops at the first bad line, so line2 is dropped as well although it is intact.
  damaged[5] = static_cast<char>(damaged[5] ^ 0x04);
  EXPECT_EQ(parseManifest(text + damaged + line2), base);
  // A line of NUL bytes ends the reading in the same way, and the good row behind it is not looked
  // for.
  EXPECT_EQ(parseManifest(text + std::string(40, '\0') + "\n" + line1), base);
  // A row that contradicts one before it leaves the whole text in doubt.
  EXPECT_EQ(parseManifest(text + formatAddedRow(row(0, "/Music/x.m4a"))),
            std::nullopt);
  // Adding the same row twice names its slot twice. That counts as a contradiction even though the
  // rows are identical.
  EXPECT_EQ(parseManifest(text + line1 + line1), std::nullopt);
  // Added lines belong behind the check line.
  EXPECT_EQ(parseManifest(kHeader + line1 + "end\t0\t" +
                          crcHex(kHeader + line1) + "\n"),
            std::nullopt);
}

}  // namespace

namespace {

TEST(Manifest, NoMoreRowsThanACardHolds) {
  std::vector<manifestRow> rows;
  for (std::size_t n = 0; n < kMaxManifestRows; ++n) {
    // Two neighbouring rows share a number, one as track and one as staged, so no slot occurs
    // twice: 0 and 1 give number 0, 2 and 3 give number 1. The path may repeat; the slot may not.
    const auto number = static_cast<int32_t>(n / 2);
    rows.push_back({{n % 2 == 0 ? slotKind::track : slotKind::staged, number},
                    {"/m", 1, 1, "copy"},
                    1,
                    1,
                    kHash});
  }
  // Exactly at the limit the manifest is still good, which places the refusals below at one row
  // more.
  const std::string full = formatManifest(rows);
  EXPECT_EQ(parseManifest(full), rows);
  // Number 5000 has to lie above the numbers used in rows. If its slot were taken, the refusal
  // would come from the doubled slot and say nothing about the limit.
  const manifestRow extra{{slotKind::track, 5000}, {"/m", 1, 1, "copy"}, 1};
  EXPECT_EQ(parseManifest(full + formatAddedRow(extra)), std::nullopt);
  // The same row inside the checked part must be refused too, so the limit covers both ways a row
  // can get in.
  rows.push_back(extra);
  EXPECT_EQ(parseManifest(formatManifest(rows)), std::nullopt);
}

}  // namespace

namespace {

// The hash is the library's XXH3 128: pieces add up to the whole, a file
// hashes as its bytes, one changed byte changes it, the text is exact.
TEST(ContentHash, OfBytesPiecesAndFiles) {
  // XXH3 128 of no bytes, from the algorithm's own test vectors.
  EXPECT_EQ(hashText(hashOf({})), "99aa06d3014798d86001c324468d497f");
  const std::string bytes = testBytes();
  const auto data = reinterpret_cast<const uint8_t*>(bytes.data());
  const contentHash whole = hashOf({data, bytes.size()});
  // The cuts include an empty first piece and, at bytes.size(), an empty second one. Its pointer
  // is then one past the end, which is allowed because nothing is read through it.
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{4096}, bytes.size()}) {
    hashStream pieces;
    pieces.add({data, cut});
    pieces.add({data + cut, bytes.size() - cut});
    EXPECT_EQ(pieces.digest(), whole) << cut;
  }
  std::string changed = bytes;
  // Changes the lowest bit of the middle byte, far from either end of the data.
  changed[bytes.size() / 2] ^= 1;
  EXPECT_NE(hashOf({reinterpret_cast<const uint8_t*>(changed.data()),
                    changed.size()}),
            whole);
  const filePtr file(std::tmpfile());
  ASSERT_TRUE(file);
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  // hashFile reads through the descriptor and cannot see what stdio still holds in its buffer.
  // After the flush the descriptor stands at the end of the file, so the hash matches only if
  // reading starts from the beginning.
  std::fflush(file.get());
  EXPECT_EQ(hashFile(fileRef(fileno(file.get()))), whole);
  // A descriptor that cannot be read gives nullopt, which is different from the hash of no bytes.
  EXPECT_EQ(hashFile(fileRef(-1)), std::nullopt);
  EXPECT_EQ(parseHashText(hashText(whole)), whole);
}

}  // namespace
