// brimvale-check on cards written by brimvale, whole and hand-damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "audio_gen.h"
#include "test_util.h"

namespace {

using testutil::randomBytes;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runBrimvale;
using testutil::runProgram;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// An AAC-LC tone in .m4a, which the player plays as it is.
std::string toneBytes(double seconds) {
  // The tone is handed on as bytes rather than as a path, so callers don't depend on this
  // function's own folder.
  const tempDir t;
  const std::string path = (t / "tone.m4a").string();
  // A function that returns a value can't use ASSERT_*, which needs a void return. Aborting stops
  // the test program instead of passing on an empty or partial tone that would fail later in a
  // confusing way.
  if (!writeTone(path, {.format = toneFormat::aac, .seconds = seconds})) {
    std::abort();
  }
  return readFile(path);
}

// The two tracks of the card, made once: a takes one second, "b b" two.
const std::string& trackA() {
  // Made on the first call, not at program start, so a run that never asks for a track encodes
  // nothing. The reference stays good until the program exits.
  static const std::string bytes = toneBytes(1.0);
  return bytes;
}
// Twice the length of track a, so the Length column (0:02.0 against 0:01.0) shows which of the two
// files a row describes.
const std::string& trackBB() {
  static const std::string bytes = toneBytes(2.0);
  return bytes;
}

// Writes the card of fixture mix.xml into t/card: tracks 0 to 2 copied
// ("b b", a and a), records 3 and 4 failed copies; without the manifest the
// run records, so that what is named is the index's and track files' own
// faults (a manifest's are the update tests').
void writeCard(const tempDir& t) {
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  writeFile(t / "music" / "a.m4a", trackA());
  writeFile(t / "music" / "b b.m4a", trackBB());
  const std::string xml = readFile(fs::path(FIXTURE_DIR) / "mix.xml");
  writeFile(t / "list.xml", replaceAll(xml, "@DIR@", t.str()));
  ASSERT_EQ(
      runBrimvale({(t / "list.xml").string(), (t / "card").string()}).status,
      0);
  fs::remove(t / "card" / kManifestName);
}

// Overwrites bytes of the card's first index file at offset.
void patchIndex(const tempDir& t, std::size_t offset,
                const std::string& bytes) {
  // The bytes are replaced one for one and the file is written back whole. As long as offset plus
  // length stays inside the image its size is unchanged, so the checker's size test stays quiet
  // and only the patched content is reported. Past the end, replace would lengthen the image or
  // throw.
  const fs::path path = t / "card" / "SD_F_000.MGR";
  std::string image = readFile(path);
  image.replace(offset, bytes.size(), bytes);
  writeFile(path, image);
}

// Record n starts at 32 + n * 96, so record 2 starts at 224. An index file of 9632 bytes holds
// (9632 - 32) / 96 = 100 records.
constexpr std::size_t kRecord = 96;  // records start at byte 32

// In the expected output, "@B@" and "@A@" stand for the two tracks' sizes
// as the table shows them, "@3@" for the bytes of all three tracks and "@2@"
// for those of tracks 0 and 2.
const std::string kHead = "  No.         Size  Codec      Length  Title\n";
const std::string kRow0 =
    "    0 @B@  aac        0:02.0  \xE9\x9D\x92\xE3\x81\x84\xE7\xA9\xBA\n";
const std::string kRow1 = "    1 @A@  aac        0:01.0  Hello\n";
const std::string kRow2 = "    2 @A@  aac        0:01.0  Hello\n";
// The card's record of the run that wrote it, after the tracks.
const std::string kRunLines =
    "filled from export @T@list.xml\nwith options: none\n";

// out with the sizes put in for their marks.
std::string withSizes(std::string out) {
  // Right-aligns a size in the table's 12-character column: a four-digit size gets eight spaces in
  // front. The number must not exceed 12 digits, since the unsigned subtraction would wrap.
  const auto wide = [](std::size_t n) {
    std::string text = std::to_string(n);
    return std::string(12 - text.size(), ' ') + text;
  };
  const std::size_t a = trackA().size();
  const std::size_t b = trackBB().size();
  // Table sizes are padded, while the totals below go into the summary line as plain numbers.
  // Track a is on the card twice, hence b + 2 * a.
  out = replaceAll(out, "@A@", wide(a));
  out = replaceAll(out, "@B@", wide(b));
  out = replaceAll(out, "@3@", std::to_string(b + 2 * a));
  return replaceAll(out, "@2@", std::to_string(b + a));
}

// The damage step runs on a freshly written card, before the checker. The output is compared in
// full, so it also fixes the order of the problem lines among the rows.
struct damageCase {
  std::string name;
  std::function<void(const tempDir&)> damage;
  std::string out;  // "@C@" is the card folder with its "/"
  int status;
};

TEST(BrimvaleCheck, ReportsEachFault) {
  NEEDS_AUDIO();
  const damageCase cases[] = {
      {"clean card", [](const tempDir&) {},
       kHead + kRow0 + kRow1 + kRow2 + kRunLines +
           "1 index files, 3 tracks, @3@ bytes\n" +
           "no problems: 3 tracks in 1 index file\n",
       0},
      {"truncated index file",
       [](const tempDir& t) {
         fs::resize_file(t / "card" / "SD_F_000.MGR", 5000);
       },
       kHead + "problem: @C@SD_F_000.MGR: size 5000, not 9632\n" +
           "problem: @C@SDS_0000.3g2 has no copied record\n" +
           "problem: @C@SDS_0001.3g2 has no copied record\n" +
           "problem: @C@SDS_0002.3g2 has no copied record\n" + kRunLines +
           "1 index files, 0 tracks, 0 bytes\n",
       1},
      {"removed track file",
       [](const tempDir& t) { fs::remove(t / "card" / "SDS_0001.3g2"); },
       kHead + kRow0 +
           "problem: record 1 says copied, but @C@SDS_0001.3g2 is missing\n" +
           kRow2 + kRunLines + "1 index files, 2 tracks, @2@ bytes\n",
       1},
      {"flipped header byte",
       [](const tempDir& t) { patchIndex(t, 5, "\x11"); },
       kHead + "problem: @C@SD_F_000.MGR: header is not the fixed one\n" +
           kRow0 + kRow1 + kRow2 + kRunLines +
           "1 index files, 3 tracks, @3@ bytes\n",
       1},
      {"leftover track file",
       [](const tempDir& t) { writeFile(t / "card" / "SDS_0003.3g2", "part"); },
       kHead + kRow0 + kRow1 + kRow2 +
           "problem: @C@SDS_0003.3g2 has no copied record\n" + kRunLines +
           "1 index files, 3 tracks, @3@ bytes\n",
       1},
      {"name length over 40",
       [](const tempDir& t) {
         patchIndex(t, 32 + kRecord + 20, std::string("\0\0\0\x29", 4));
       },
       kHead + kRow0 + "problem: record 1: name length 41 is over 40\n" +
           "    1 @A@  aac        0:01.0  ?\n" + kRow2 + kRunLines +
           "1 index files, 3 tracks, @3@ bytes\n",
       1},
      {"negative name length",
       [](const tempDir& t) {
         patchIndex(t, 32 + kRecord + 20, std::string("\xff\xff\xff\xff", 4));
       },
       kHead + kRow0 + "problem: record 1: name length -1 is negative\n" +
           "    1 @A@  aac        0:01.0  ?\n" + kRow2 + kRunLines +
           "1 index files, 3 tracks, @3@ bytes\n",
       1},
      {"number not its position",
       [](const tempDir& t) {
         patchIndex(t, 32 + 2 * kRecord, std::string("\0\0\0\x05", 4));
       },
       kHead + kRow0 + kRow1 + "problem: record 2: holds number 5\n" + kRow2 +
           kRunLines + "1 index files, 3 tracks, @3@ bytes\n",
       1},
      {"half a Shift_JIS character",
       [](const tempDir& t) {
         patchIndex(t, 32 + 20, std::string("\0\0\0\x01\x90\0\0\0\0\0", 10));
       },
       kHead + "problem: record 0: title is not valid Shift_JIS\n" +
           "    0 @B@  aac        0:02.0  ?\n" + kRow1 + kRow2 + kRunLines +
           "1 index files, 3 tracks, @3@ bytes\n",
       1},
      {"bytes in an empty record",
       [](const tempDir& t) { patchIndex(t, 32 + 3 * kRecord + 30, "x"); },
       kHead + kRow0 + kRow1 + kRow2 +
           "problem: record 3: not copied, but not empty either\n" + kRunLines +
           "1 index files, 3 tracks, @3@ bytes\n",
       1},
      {"no index file",
       [](const tempDir& t) { fs::remove(t / "card" / "SD_F_000.MGR"); },
       kHead + "problem: @C@SD_F_000.MGR is missing\n" +
           "problem: @C@SDS_0000.3g2 has no copied record\n" +
           "problem: @C@SDS_0001.3g2 has no copied record\n" +
           "problem: @C@SDS_0002.3g2 has no copied record\n" + kRunLines +
           "0 index files, 0 tracks, 0 bytes\n",
       1},
      {"gap before a later index file",
       [](const tempDir& t) {
         writeFile(t / "card" / "SD_F_002.MGR", testutil::expectedMgr(2, {}));
       },
       kHead + kRow0 + kRow1 + kRow2 + "problem: @C@SD_F_001.MGR is missing\n" +
           kRunLines + "2 index files, 3 tracks, @3@ bytes\n",
       1},
      {"track file is a link",
       [](const tempDir& t) {
         fs::remove(t / "card" / "SDS_0001.3g2");
         fs::create_symlink("/etc/passwd", t / "card" / "SDS_0001.3g2");
       },
       kHead + kRow0 +
           "problem: record 1: @C@SDS_0001.3g2 is a link, not a track file\n" +
           kRow2 + kRunLines + "1 index files, 2 tracks, @2@ bytes\n",
       1},
      {"index file is a link",
       [](const tempDir& t) {
         fs::rename(t / "card" / "SD_F_000.MGR", t / "index");
         fs::create_symlink(t / "index", t / "card" / "SD_F_000.MGR");
       },
       kHead + "problem: @C@SD_F_000.MGR is a link, not an index file\n" +
           "problem: @C@SDS_0000.3g2 has no copied record\n" +
           "problem: @C@SDS_0001.3g2 has no copied record\n" +
           "problem: @C@SDS_0002.3g2 has no copied record\n" + kRunLines +
           "1 index files, 0 tracks, 0 bytes\n",
       1},
      {"empty track file",
       [](const tempDir& t) {
         fs::resize_file(t / "card" / "SDS_0002.3g2", 0);
       },
       kHead + kRow0 + kRow1 + "problem: record 2: @C@SDS_0002.3g2 is empty\n" +
           "    2            0  -               -  Hello\n" +
           "problem: track 2: not audio; the player plays AAC in MP4\n" +
           kRunLines + "1 index files, 3 tracks, @2@ bytes\n",
       1},
      {"temporary file left by a killed run",
       [](const tempDir& t) { writeFile(t / "card" / "~BV00007.TMP", "half"); },
       kHead + kRow0 + kRow1 + kRow2 +
           "problem: @C@~BV00007.TMP is a leftover temporary file\n" +
           kRunLines + "1 index files, 3 tracks, @3@ bytes\n",
       1},
  };
  for (const damageCase& c : cases) {
    tempDir t;
    writeCard(t);
    c.damage(t);
    const auto r = runProgram(BRIMVALE_CHECK_BIN, {(t / "card").string()});
    EXPECT_EQ(r.out, withSizes(replaceAll(
                         replaceAll(c.out, "@C@", (t / "card").string() + "/"),
                         "@T@", t.str() + "/")))
        << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// The bundled example holds one MP3: copied as it is, the checker names it;
// converted, the card is clean.
TEST(BrimvaleCheck, BundledExample) {
  NEEDS_AUDIO();
  for (const bool convert : {false, true}) {
    tempDir t;
    std::vector<std::string> args = {EXAMPLE_PLAYLIST, t.str()};
    // The option goes in front of the two operands, which are the same in both rounds.
    if (convert) args.insert(args.begin(), "--convert");
    const auto run = runBrimvale(args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(std::string(convert ? "converted " : "copied ") +
                           t.str() + "/SDS_0003.3g2, Rock & Roll Nights\n"),
              std::string::npos)
        << run.out;
    const auto r = runProgram(BRIMVALE_CHECK_BIN, {t.str()});
    EXPECT_EQ(r.status, convert ? 0 : 1) << r.out;
    // The message must be there exactly when the MP3 was copied unconverted, so its presence is
    // compared with !convert.
    EXPECT_EQ(r.out.find("problem: track 3: MP3 audio; the player plays AAC in "
                         "MP4 (brimvale --convert)\n") != std::string::npos,
              !convert)
        << r.out;
    // The MP3 is reported as a problem but still counts as a track, so the number is 4 in both
    // rounds.
    EXPECT_NE(r.out.find("1 index files, 4 tracks, "), std::string::npos)
        << r.out;
  }
}

TEST(BrimvaleCheck, UsageAndGarbage) {
  NEEDS_AUDIO();
  // Status 2 means there was no card to check, through wrong usage or a path that is no folder;
  // status 1 is kept for a card with problems.
  EXPECT_EQ(runProgram(BRIMVALE_CHECK_BIN, {}).status, 2);
  EXPECT_EQ(runProgram(BRIMVALE_CHECK_BIN, {"a", "b"}).status, 2);
  tempDir t;
  const auto missing = runProgram(BRIMVALE_CHECK_BIN, {(t / "none").string()});
  // The message shows the path with the added slash, the hint shows it as it was given.
  EXPECT_EQ(missing.out, (t / "none").string() + "/ is not directory.\n");
  EXPECT_EQ(missing.err,
            "hint: " + (t / "none").string() + " does not exist\n");
  EXPECT_EQ(missing.status, 2);
  writeFile(t / "list.m3u", "a.m4a\n");
  const auto file = runProgram(BRIMVALE_CHECK_BIN, {(t / "list.m3u").string()});
  EXPECT_EQ(file.out, (t / "list.m3u").string() + "/ is not directory.\n");
  EXPECT_EQ(file.err, "hint: " + (t / "list.m3u").string() +
                          " is a file, not a folder\n");
  EXPECT_EQ(file.status, 2);
  // Leaves the folder to the index file alone.
  fs::remove(t / "list.m3u");
  // An index file of the right size full of noise reports, never crashes.
  writeFile(t / "SD_F_000.MGR", randomBytes(9632, 99));
  const auto r = runProgram(BRIMVALE_CHECK_BIN, {t.str()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // Only the header line is looked for, since what else is reported depends on the noise.
  EXPECT_NE(r.out.find("header is not the fixed one"), std::string::npos);
}

TEST(BrimvaleCheck, ReportsAFolderItCannotList) {
  NEEDS_AUDIO();
  // Root lists any folder, so as root the checker runs as "nobody".
  const uid_t user = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
  // 2 is the status the checker gives when run without operands.
  if (!testutil::runsAs(BRIMVALE_CHECK_BIN, user, 2)) {
    GTEST_SKIP() << "the checker cannot be run as another user from here";
  }
  tempDir t;
  writeCard(t);
  // The other user needs search permission here to reach the card folder below.
  chmod(t.path().c_str(), 0755);
  // Set only after the card is written. Without the read bit even the owner can't list the folder,
  // while files in it can still be opened by name.
  chmod((t / "card").c_str(), 0311);  // entries reachable, not listable
  const auto r = runProgram(BRIMVALE_CHECK_BIN, {(t / "card").string()}, user);
  EXPECT_NE(
      r.out.find("problem: " + (t / "card").string() + "/ cannot be read\n"),
      std::string::npos)
      << r.out;
  // The folder exists, so failing to list it is a problem of the card (1), not of usage (2).
  EXPECT_EQ(r.status, 1);
}

}  // namespace
