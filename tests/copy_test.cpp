// Copying one track's file onto the card under its number.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "app/text_report.h"
#include "card/card_names.h"
#include "test_util.h"
#include "write/track_copy.h"
#include "write/track_sources.h"
#include "x000_records.h"

namespace {

using testutil::noSetup;
using testutil::randomBytes;
using testutil::readFile;
using testutil::replaceAll;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Copies an entry alone into folder t (output folder t/card/) and returns
// what it printed.
std::string copyOne(const tempDir& t, trackInfo& entry, int32_t number,
                    trackOutcome* result = nullptr) {
  fileInfo info = testutil::cardInfo(t / "card");
  textReporter out;
  const copySettings settings;
  trackCopy copy{.entry = entry,
                 .number = number,
                 .card = info.card,
                 .settings = settings};
  testing::internal::CaptureStdout();
  const trackOutcome r = copyOneTrack(copy, out);
  if (result != nullptr) *result = r;
  return testing::internal::GetCapturedStdout();
}

struct copyCase {
  std::string name;
  std::function<void(const tempDir&)> setup;
  std::optional<std::string> location;  // "@T@" is the case's folder
  std::optional<std::string> title;
  int32_t number;
  std::string out;
  int avail;
  std::string dest;     // the file the copy goes to, "" for none
  std::string content;  // what it must then hold
};

void sources(const tempDir& t) {
  fs::create_directory(t / "card");
  fs::create_directory(t / "Music");
  writeFile(t / "Music" / "a b.m4a", "audio a b");
  writeFile(t / "Music" / "\xE3\x81\x82.m4a", "audio a");
  writeFile(t / "Music" / "empty.m4a", "");
}

TEST(CopyFiles, OutcomesAndMessages) {
  const copyCase cases[] = {
      {"numbered name", noSetup, "file://localhost@T@/Music/a b.m4a", "AB", 7,
       "copied @T@/card/SDS_0007.3g2, AB\n", 1, "card/SDS_0007.3g2",
       "audio a b"},
      {"entry zero, UTF-8 path", noSetup,
       "file://localhost@T@/Music/\xE3\x81\x82.m4a", "\xE3\x81\x82", 0,
       "copied @T@/card/SDS_0000.3g2, \xE3\x81\x82\n", 1, "card/SDS_0000.3g2",
       "audio a"},
      {"empty host", noSetup, "file://@T@/Music/a b.m4a", "AB", 12,
       "copied @T@/card/SDS_0012.3g2, AB\n", 1, "card/SDS_0012.3g2",
       "audio a b"},
      {"zero-byte source is no track", noSetup,
       "file://localhost@T@/Music/empty.m4a", "E", 1022,
       "@T@/Music/empty.m4a is empty\n", 0, "", ""},
      {"no name", noSetup, "file://localhost@T@/Music/a b.m4a", std::nullopt, 3,
       "copied @T@/card/SDS_0003.3g2, (NO NAME)\n", 1, "card/SDS_0003.3g2",
       "audio a b"},
      {"empty name", noSetup, "file://localhost@T@/Music/a b.m4a", "", 3,
       "copied @T@/card/SDS_0003.3g2, \n", 1, "card/SDS_0003.3g2", "audio a b"},
      {"overwrites a longer file",
       [](const tempDir& t) {
         writeFile(t / "card" / "SDS_0002.3g2", std::string(100, 'x'));
       },
       "file://localhost@T@/Music/a b.m4a", "AB", 2,
       "copied @T@/card/SDS_0002.3g2, AB\n", 1, "card/SDS_0002.3g2",
       "audio a b"},
      {"no location", noSetup, std::nullopt, "Lost", 4,
       "no location for @T@/card/SDS_0004.3g2, Lost\n", 0, "", ""},
      {"no location, no name", noSetup, std::nullopt, std::nullopt, 5,
       "no location for @T@/card/SDS_0005.3g2, (NO NAME)\n", 0, "", ""},
      {"network stream", noSetup, "http://radio.invalid/live.mp3", "R", 1,
       "location error http://radio.invalid/live.mp3\n", 0, "", ""},
      {"other host", noSetup, "file://server/Music/a.m4a", "R", 1,
       "location error file://server/Music/a.m4a\n", 0, "", ""},
      {"relative after file://", noSetup, "file://Music/a.m4a", "R", 1,
       "location error file://Music/a.m4a\n", 0, "", ""},
      {"host glued to a relative path", noSetup, "file://localhostsrc/a.m4a",
       "R", 1, "location error file://localhostsrc/a.m4a\n", 0, "", ""},
      {"longer host name", noSetup, "file://localhost.example.com/a", "R", 1,
       "location error file://localhost.example.com/a\n", 0, "", ""},
      {"missing source", noSetup, "file://localhost@T@/Music/gone.m4a", "G", 1,
       "can't open file @T@/Music/gone.m4a\n", 0, "", ""},
      {"source is a folder", noSetup, "file://localhost@T@/Music", "F", 1,
       "can't open file @T@/Music\n", 0, "", ""},
      {"source is a pipe",
       [](const tempDir& t) { mkfifo((t / "Music" / "fifo").c_str(), 0644); },
       "file://localhost@T@/Music/fifo", "P", 1,
       "can't open file @T@/Music/fifo\n", 0, "", ""},
      {"source read fails", noSetup, "file://localhost/proc/self/mem", "M", 1,
       "read error /proc/self/mem\n", 0, "", ""},
      {"destination is a folder",
       [](const tempDir& t) {
         fs::create_directory(t / "card" / "SDS_0001.3g2");
       },
       "file://localhost@T@/Music/a b.m4a", "AB", 1,
       "can't create file @T@/card/SDS_0001.3g2\n", 0, "", ""},
      {"link to a device at the destination is replaced",
       [](const tempDir& t) {
         fs::create_symlink("/dev/full", t / "card" / "SDS_0001.3g2");
       },
       "file://localhost@T@/Music/a b.m4a", "AB", 1,
       "copied @T@/card/SDS_0001.3g2, AB\n", 1, "card/SDS_0001.3g2",
       "audio a b"},
      {"source already on the card under its number",
       [](const tempDir& t) {
         writeFile(t / "card" / "SDS_0006.3g2", "on the card");
       },
       "file://localhost@T@/card/SDS_0006.3g2", "Same", 6,
       "copied @T@/card/SDS_0006.3g2, Same\n", 1, "card/SDS_0006.3g2",
       "on the card"},
  };
  for (const copyCase& c : cases) {
    tempDir t;
    sources(t);
    c.setup(t);
    trackInfo entry;
    entry.avail = 1;  // a stale flag must not survive a failed copy
    if (c.location) entry.location = replaceAll(*c.location, "@T@", t.str());
    entry.name = c.title;
    trackOutcome result;
    EXPECT_EQ(copyOne(t, entry, c.number, &result),
              replaceAll(c.out, "@T@", t.str()))
        << c.name;
    EXPECT_EQ(entry.avail, c.avail) << c.name;
    EXPECT_EQ(result.kind,
              c.avail == 1 ? trackResultKind::copied : trackResultKind::failed)
        << c.name;
    if (c.avail == 0) {
      EXPECT_FALSE(fs::is_regular_file(t / "card" / trackFileName(c.number)))
          << c.name;
    }
    if (!c.dest.empty()) {
      EXPECT_EQ(readFile(t / c.dest), c.content) << c.name;
      struct stat st {};
      ASSERT_EQ(lstat((t / c.dest).c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    }
  }
}

TEST(CopyFiles, LargeFileByteForByte) {
  tempDir t;
  sources(t);
  const std::string big = randomBytes(5 * 1024 * 1024 + 12345, 12345);
  writeFile(t / "Music" / "big.m4a", big);
  trackInfo entry;
  entry.location = "file://localhost" + (t / "Music" / "big.m4a").string();
  entry.name = "Big";
  copyOne(t, entry, 9);
  EXPECT_EQ(entry.avail, 1);
  EXPECT_TRUE(readFile(t / "card" / "SDS_0009.3g2") == big);
}

TEST(CopyFiles, CreatedWithMode0644) {
  tempDir t;
  sources(t);
  const mode_t old = umask(0);
  trackInfo entry;
  entry.location = "file://localhost" + (t / "Music" / "a b.m4a").string();
  copyOne(t, entry, 0);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((t / "card" / "SDS_0000.3g2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
}

TEST(LocalPath, OnlyThisMachinesFiles) {
  EXPECT_EQ(localPath("file://localhost/a b"), "/a b");
  EXPECT_EQ(localPath("file:///a"), "/a");
  EXPECT_EQ(localPath("file://localhost"), std::nullopt);
  EXPECT_EQ(localPath("file://localhostsrc/a.m4a"), std::nullopt);
  EXPECT_EQ(localPath("file://localhost.example.com/a"), std::nullopt);
  EXPECT_EQ(localPath("file://"), std::nullopt);
  EXPECT_EQ(localPath("File://localhost/a"), std::nullopt);
  EXPECT_EQ(localPath("/plain/path"), std::nullopt);
}

}  // namespace
