// The index files: record bytes, title conversion and file numbering.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "card/mgr_layout.h"
#include "card/title_codec.h"
#include "recording_reporter.h"
#include "test_util.h"
#include "x000_records.h"

namespace {

using testutil::expectedMgr;
using testutil::firstDifference;
using testutil::readFile;
using testutil::tempDir;
namespace fs = std::filesystem;

// The record is compared in the byte form putMgrData gives it, not as the struct lies in memory.
// Building the string from a range keeps zero bytes, which a C string would end at.
std::string bytesOf(const mgrData& record) {
  std::array<uint8_t, kMgrDataSize> raw{};
  putMgrData(record, raw);
  return {raw.begin(), raw.end()};
}

// The whole name field is returned, zero fill included, so a comparison also catches stale bytes
// behind a short title.
std::string nameOf(const mgrData& record) {
  return {record.name.begin(), record.name.end()};
}

// avail set to 1 is what makes setMgrData fill in more than the number. A nullopt name is passed
// on as it is and stands for a track without a title.
trackInfo copiedTrack(std::optional<std::string> name) {
  trackInfo t;
  t.avail = 1;
  t.name = std::move(name);
  return t;
}

TEST(MgrLayout, HeaderBytes) {
  const mgrHead head = buildMgrHead();
  // Sixteen bytes are listed for an array of 32. The language sets the rest to zero, so the
  // comparison also requires a zero second half. Read high byte first, 0x25A0 is 9632, 0x60 is 96
  // and 0x64 is 100, which agree with the file size, record length and records per file that the
  // other tests use: 32 + 100 * 96 = 9632.
  const std::array<uint8_t, 32> want = {0x43, 0x4E, 0x54, 0x4D, 0x00, 0x10,
                                        0x00, 0x00, 0x00, 0x00, 0x25, 0xA0,
                                        0x00, 0x60, 0x00, 0x64};
  EXPECT_EQ(head.dat, want);
}

TEST(MgrLayout, CopiedTrackRecordBytes) {
  mgrData record;
  // The four bytes of the number differ from each other, so a wrong byte order cannot go
  // unnoticed.
  setMgrData(copiedTrack("Hello"), record, 0x01020304);
  // Pieces with zero bytes carry an explicit length, since a plain literal would end at its first
  // zero. The fields before the name take 4 + 4 + 4 + 8 + 4 = 24 bytes, and the last of them holds
  // the length 5 of "Hello".
  std::string want = "\x01\x02\x03\x04" + std::string("\0\0\0\x01", 4) +
                     std::string("\0\0\0\x11", 4) +
                     std::string("ja_JP\0\0\0", 8) +
                     std::string("\0\0\0\x05", 4) + "Hello";
  // Padding to the full record length makes the test demand zeros behind the title as well, up to
  // byte 95.
  want.resize(96, '\0');
  EXPECT_EQ(bytesOf(record), want);
}

TEST(MgrLayout, RecordsRoundTrip) {
  mgrData record;
  setMgrData(copiedTrack("\xE9\x9D\x92"), record, 1022);
  // The tail of a fresh record is zero, so losing it on the way would not show. A nonzero last
  // element makes the round trip cover it.
  record.work3[31] = 0x7F;
  std::array<uint8_t, kMgrDataSize> raw{};
  putMgrData(record, raw);
  const mgrData back = getMgrData(raw);
  EXPECT_EQ(bytesOf(back), bytesOf(record));
  // Comparing the two byte forms would miss a mistake that writing and reading make alike. The
  // number is therefore checked by itself too, once in the struct and once straight from the first
  // four raw bytes.
  EXPECT_EQ(back.fileindex, 1022);
  EXPECT_EQ(getBE32(raw.data()), 1022);
}

// The record starts out dirty and the failed track still has a title, so this passes just when
// avail decides and setMgrData clears what it does not fill. Number 7 must be followed by 92 zero
// bytes.
TEST(SetMgrData, OnlyACopiedTrackGetsMoreThanItsNumber) {
  mgrData record;
  record.name.fill('x');  // left over from an earlier file
  record.work3.fill('y');
  trackInfo failed = copiedTrack("Title");
  failed.avail = 0;
  setMgrData(failed, record, 7);
  std::string want = std::string("\0\0\0\x07", 4);
  want.resize(96, '\0');
  EXPECT_EQ(bytesOf(record), want);
}

struct titleCase {
  std::string name;
  std::optional<std::string> title;
  std::string sjis;  // the name field's bytes before its zero fill
};

// Each title, as a copied track's, gives exactly its bytes and length.
void expectTitles(std::span<const titleCase> cases) {
  for (const titleCase& c : cases) {
    mgrData record;
    setMgrData(copiedTrack(c.title), record, 3);
    std::string want = c.sjis;
    // This would also shorten an expected text of more than 40 bytes, but the length check below
    // uses the uncut text and would then fail.
    want.resize(40, '\0');
    EXPECT_EQ(nameOf(record), want) << c.name;
    // The length counts Shift_JIS bytes, not characters or UTF-8 bytes: the three characters of
    // the "kanji and kana" case are 9 bytes in UTF-8 and must give 6.
    EXPECT_EQ(record.namelen, static_cast<int32_t>(c.sjis.size())) << c.name;
    EXPECT_EQ(record.work1, 1) << c.name;
    EXPECT_EQ(record.work2, 17) << c.name;
  }
}

TEST(SetMgrData, Titles) {
  // Each character is three bytes in UTF-8, so 75 bytes go in and 50 would come out. The field
  // holds 40 of them, which is exactly 20 characters.
  std::string kana25;  // 25 characters of two Shift_JIS bytes each
  std::string kana25Sjis;
  for (int i = 0; i < 25; ++i) {
    kana25 += "\xE3\x81\x82";
    kana25Sjis += "\x82\xA0";
  }
  const std::string ascii45 = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI";
  // Some literals are split right behind an escape because a hex escape swallows each hex digit
  // that follows: "\x80B" would be one escape, not a byte and a letter. Note the difference
  // between an absent or empty title, which becomes the nine bytes "(NO NAME)", and a title whose
  // first byte is already invalid, which leaves the name empty with length 0. The last two cases
  // send different Unicode characters to the same codes, so U+2225 and U+2016 both give 81 61.
  const titleCase cases[] = {
      {"plain", "Hello", "Hello"},
      {"kanji and kana", "\xE9\x9D\x92\xE3\x81\x84\xE7\xA9\xBA",
       "\x90\xC2\x82\xA2\x8B\xF3"},
      {"cut after whole characters", kana25, kana25Sjis.substr(0, 40)},
      {"cut ASCII at 40", ascii45, ascii45.substr(0, 40)},
      // 1 + 19*2 bytes fit; the 20th kana would need bytes 40 and 41.
      {"no half character", "a" + kana25, "a" + kana25Sjis.substr(0, 38)},
      {"a character without any form is a question mark",
       "A\xF0\x9F\x98\x80"
       "B",
       "A?B"},
      {"stops at invalid UTF-8",
       "Ab\xFF"
       "c",
       "Ab"},
      {"nothing convertible", "\xFF", ""},
      {"no name", std::nullopt, "(NO NAME)"},
      {"empty name", "", "(NO NAME)"},
      {"references stay decoded text", "Rock & Roll", "Rock & Roll"},
      {"fullwidth tilde",
       "\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91\xEF\xBD\x9E"
       "Dawn",
       "\x96\xE9\x96\xBE\x82\xAF\x81\x60"
       "Dawn"},
      {"other punctuation forms",
       "\xE2\x88\xA5\xEF\xBC\x8D\xE2\x80\x94\xEF\xBF\xA0\xEF\xBF\xA1\xEF\xBF"
       "\xA2",
       "\x81\x61\x81\x7C\x81\x5C\x81\x91\x81\x92\x81\xCA"},
      {"the usual forms convert as they are",
       "\xE3\x80\x9C\xE2\x80\x96\xE2\x88\x92\xE2\x80\x95\xC2\xA2\xC2\xA3\xC2"
       "\xAC",
       "\x81\x60\x81\x61\x81\x7C\x81\x5C\x81\x91\x81\x92\x81\xCA"},
  };
  expectTitles(cases);
}

// Characters that Shift_JIS lacks are written in their nearest form; the
// expected bytes are taken by hand from the Shift_JIS table.
TEST(SetMgrData, TitlesBeyondShiftJis) {
  std::string kana18;  // 36 bytes
  std::string kana18Sjis;
  for (int i = 0; i < 18; ++i) {
    kana18 += "\xE3\x81\x82";
    kana18Sjis += "\x82\xA0";
  }
  // This is 180 bytes of UTF-8 for 45 characters that become one byte each. Forty question marks
  // must come out, so the cut has to be measured on the converted bytes, not on the input.
  std::string emoji45;
  for (int i = 0; i < 45; ++i) emoji45 += "\xF0\x9F\x98\x80";
  // The limit applies after replacement, and a replacement may be longer than one byte: sharp s
  // gives "ss" and the French ligature "oe". In the two cases about fit, 19 kana fill 38 bytes and
  // leave 2 for the 3 of "(C)", while "a" and 18 kana fill 37 and leave 3 for the 4 of "(TM)".
  const titleCase cases[] = {
      {"Portuguese", "Sem Esse Cora\xC3\xA7\xC3\xA3o", "Sem Esse Coracao"},
      {"Portuguese, cut at 40",
       "\xC3\x81guas de Mar\xC3\xA7o, \xC3\xA9 pau, \xC3\xA9 pedra, "
       "\xC3\xA9 o fim do caminho",
       "Aguas de Marco, e pau, e pedra, e o fim "},
      {"German",
       "\xC3\x9C"
       "ber den Wolken",
       "Uber den Wolken"},
      {"German, sharp s in two letters",
       "Wei\xC3\x9F"
       "e Rosen f\xC3\xBCr Dich",
       "Weisse Rosen fur Dich"},
      {"German, cut at 40",
       "\xC3\x9C"
       "ber den Wolken muss die Freiheit wohl grenzenlos sein",
       "Uber den Wolken muss die Freiheit wohl g"},
      {"French, cut at 40",
       "\xC3\x87"
       "a plane pour moi, l'\xC3\xA9t\xC3\xA9 indien, \xC5\x93uvre \xC3\xA0 "
       "No\xC3\xABl",
       "Ca plane pour moi, l'ete indien, oeuvre "},
      {"Polish",
       "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 "
       "ja\xC5\xBA\xC5\x84 \xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "Zazolc gesla jazn Lodz"},
      // Greek letters are in the table; the accent is dropped (39 bytes).
      {"Greek",
       "\xCE\xA4\xCE\xB1 \xCF\x80\xCE\xB1\xCE\xB9\xCE\xB4\xCE\xB9\xCE\xAC "
       "\xCF\x84\xCE\xBF\xCF\x85 "
       "\xCE\xA0\xCE\xB5\xCE\xB9\xCF\x81\xCE\xB1\xCE\xB9\xCE\xAC",
       "\x83\xB1\x83\xBF \x83\xCE\x83\xBF\x83\xC7\x83\xC2\x83\xC7\x83\xBF "
       "\x83\xD1\x83\xCD\x83\xD2 "
       "\x83\xAE\x83\xC3\x83\xC7\x83\xCF\x83\xBF\x83\xC7\x83\xBF"},
      // 39 bytes: the next letter would need bytes 40 and 41.
      {"Russian, cut before a half letter",
       "\xD0\x9E\xD0\xB9, "
       "\xD0\x9A\xD0\xB0\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xBA\xD0\xB0 "
       "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xBE\xD0"
       "\xB2"
       "\xD0\xBD\xD1\x8B\xD0\xB5",
       "\x84\x4F\x84\x7A, "
       "\x84\x4B\x84\x70\x84\x7C\x84\x79\x84\x7E\x84\x7B\x84\x70 "
       "\x84\x50\x84\x80\x84\x74\x84\x7D\x84\x80\x84\x83\x84\x7B\x84\x80\x84"
       "\x72"},
      {"Thai has no form at all",
       "Thai: "
       "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8"
       "\xB5",
       "Thai: ??????"},
      // Simplified-only characters are not in the table.
      {"Chinese",
       "\xE8\xBF\x99\xE6\x98\xAF\xE6\x88\x91\xE4\xBB\xAC\xE7\x9A\x84\xE6\xAD"
       "\x8C",
       "?\x90\xA5\x89\xE4?\x93\x49\x89\xCC"},
      {"emoji", "Happy \xF0\x9F\x98\x80 Day \xF0\x9F\x8E\x82\xF0\x9F\x8E\x89",
       "Happy ? Day ??"},
      {"emoji, cut at 40", emoji45, std::string(40, '?')},
      {"symbols",
       "Beyonc\xC3\xA9 - \xC2\xA9"
       "2020 \xE2\x84\xA2",
       "Beyonce - (C)2020 (TM)"},
      {"symbols the table has",
       "\xE2\x80\x9CLive\xE2\x80\x9D at 30\xC2\xB0"
       "C",
       "\x81\x67Live\x81\x68 at 30\x81\x8B"
       "C"},
      // A nearest form is written whole or not at all.
      {"(C) does not fit behind 19 kana", kana18 + "\xE3\x81\x82\xC2\xA9",
       kana18Sjis + "\x82\xA0"},
      {"(TM) does not fit in 3 bytes", "a" + kana18 + "\xE2\x84\xA2",
       "a" + kana18Sjis},
      {"invalid UTF-8 still stops it",
       "\xC3\xA9\xFF"
       "c",
       "e"},
  };
  expectTitles(cases);
}

// The result is still UTF-8: a fullwidth tilde turns into a wave dash, and the conversion to
// Shift_JIS is a separate matter.
TEST(MapToSjisForms, LeavesEverythingElse) {
  EXPECT_EQ(mapToSjisForms("a\xEF\xBD\x9E"
                           "b"),
            "a\xE3\x80\x9C"
            "b");
  // The first character shares two of its three bytes with the fullwidth tilde, and the text then
  // ends in the middle of such a sequence. Both must come through unchanged, without a read past
  // the end.
  EXPECT_EQ(mapToSjisForms("\xEF\xBD\x9D\xEF\xBD"), "\xEF\xBD\x9D\xEF\xBD");
  EXPECT_EQ(mapToSjisForms(""), "");
}

// Runs outputMgrFile on count entries (each copied, titled by its number
// unless it is in failedCopies) into folder t; returns what it told.
std::vector<event> writeIndex(const tempDir& t, int32_t count, int* result,
                              const std::vector<int>& failedCopies = {}) {
  auto sorted = std::make_unique<trackTable>();
  for (int32_t i = 0; i < count; ++i) {
    (*sorted)[static_cast<std::size_t>(i)] =
        copiedTrack("T" + std::to_string(i));
  }
  for (const int i : failedCopies) {
    (*sorted)[static_cast<std::size_t>(i)].avail = 0;
  }
  fileInfo info = testutil::cardInfo(t.path());
  testutil::recordingReporter out;
  *result = outputMgrFile(*sorted, info.card, count, out);
  return std::move(out.events);
}

TEST(OutputMgrFile, FilesAndRecordNumbers) {
  struct countCase {
    int32_t count;
    int files;
  };
  for (const countCase c :
       {countCase{0, 1}, {1, 1}, {100, 1}, {101, 2}, {250, 3}}) {
    tempDir t;
    int result = -1;
    EXPECT_TRUE(writeIndex(t, c.count, &result, {}).empty()) << c.count;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), {}), c.files);
    for (int f = 0; f < c.files; ++f) {
      std::map<int, std::string> copied;
      for (int n = f * 100; n < std::min(c.count, f * 100 + 100); ++n) {
        copied[n] = "T" + std::to_string(n);
      }
      const std::string name = "SD_F_00" + std::to_string(f) + ".MGR";
      EXPECT_EQ(firstDifference(readFile(t / name), expectedMgr(f, copied)), "")
          << c.count << " tracks, file " << name;
    }
  }
}

TEST(OutputMgrFile, FailedCopyKeepsNothingOfThePreviousFile) {
  tempDir t;
  int result = -1;
  // Track 105 has the same place in the second file as track 5 in the first. If records are reused
  // between files, a leftover "T5" would show there.
  writeIndex(t, 150, &result, {105});
  std::map<int, std::string> copied;
  for (int n = 100; n < 150; ++n) {
    if (n != 105) copied[n] = "T" + std::to_string(n);
  }
  EXPECT_EQ(
      firstDifference(readFile(t / "SD_F_001.MGR"), expectedMgr(1, copied)),
      "");
}

TEST(OutputMgrFile, BlockedFilesFailTheRun) {
  for (const std::string blocked : {"SD_F_000.MGR", "SD_F_002.MGR"}) {
    tempDir t;
    fs::create_directory(t / blocked);
    int result = -1;
    const auto told = writeIndex(t, 250, &result);
    ASSERT_EQ(told.size(), 2U);
    const auto* fault = testutil::eventAt<fileFaultEvent>(told, 0);
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->fault, trackFault::cantCreate);
    EXPECT_EQ(fault->path, (t / blocked).string());
    EXPECT_NE(testutil::eventAt<indexFailedEvent>(told, 1), nullptr);
    EXPECT_EQ(result, 1);
    // The other files are still written.
    for (const std::string f :
         {"SD_F_000.MGR", "SD_F_001.MGR", "SD_F_002.MGR"}) {
      if (f != blocked) {
        EXPECT_EQ(fs::file_size(t / f), 9632U) << f;
      }
    }
  }
}

// The card is full: said once, after the file's own line.
TEST(OutputMgrFile, ShortWriteIsAWriteError) {
  tempDir t;
  const testutil::smallCard card(t.path(), "size=4k");
  if (!card.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  int result = -1;
  const auto told = writeIndex(t, 1, &result);
  ASSERT_EQ(told.size(), 3U);
  const auto* fault = testutil::eventAt<fileFaultEvent>(told, 0);
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->fault, trackFault::writeError);
  EXPECT_EQ(fault->path, (t / "SD_F_000.MGR").string());
  const auto* lost = testutil::eventAt<cardLostEvent>(told, 1);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->why, cardLoss::full);
  EXPECT_EQ(lost->path, t.str());
  EXPECT_NE(testutil::eventAt<indexFailedEvent>(told, 2), nullptr);
  EXPECT_EQ(result, 1);
}

TEST(OutputMgrFile, LongFolderPathIsFormedInFull) {
  tempDir t;
  fs::path deep = t.path();
  while (deep.string().size() < 1500) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  fileInfo info = testutil::cardInfo(deep);
  auto sorted = std::make_unique<trackTable>();
  testutil::recordingReporter out;
  EXPECT_EQ(outputMgrFile(*sorted, info.card, 0, out), 0);
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(
      firstDifference(readFile(deep / "SD_F_000.MGR"), expectedMgr(0, {})), "");
}

}  // namespace
