// Copying one track's file onto the card under its number.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "card/card_names.h"
#include "recording_reporter.h"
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
// the track events it told.
std::vector<trackEvent> copyOne(const tempDir& t, trackInfo& entry,
                                int32_t number,
                                trackOutcome* result = nullptr) {
  fileInfo info = testutil::cardInfo(t / "card");
  testutil::recordingReporter out;
  const copySettings settings;
  trackCopy copy{.entry = entry,
                 .number = number,
                 .card = info.card,
                 .settings = settings};
  const trackOutcome r = copyOneTrack(copy, out);
  if (result != nullptr) *result = r;
  return out.all<trackEvent>();
}

// What a track event says; "@T@" is the case's folder.
struct told {
  trackResult result = trackResult::copied;
  trackFault fault = trackFault::none;
  std::string cardFile{};
  std::string path{};
  std::string title{};
};

struct copyCase {
  std::string name;
  std::function<void(const tempDir&)> setup;
  std::optional<std::string> location;  // "@T@" is the case's folder
  std::optional<std::string> title;
  int32_t number;
  told line;  // the one track event told
  int avail;
  std::string dest;     // the file the copy goes to, "" for none
  std::string content;  // what it must then hold
};

// Lays out what the copying tests start from: an empty card folder and three sources, one of them
// zero bytes long. A case's setup runs after this, so it can rely on both folders.
void sources(const tempDir& t) {
  fs::create_directory(t / "card");
  fs::create_directory(t / "Music");
  writeFile(t / "Music" / "a b.m4a", "audio a b");
  writeFile(t / "Music" / "\xE3\x81\x82.m4a", "audio a");
  writeFile(t / "Music" / "empty.m4a", "");
}

TEST(CopyFiles, OutcomesAndMessages) {
  const copyCase cases[] = {
      {"numbered name",
       noSetup,
       "file://localhost@T@/Music/a b.m4a",
       "AB",
       7,
       {.cardFile = "@T@/card/SDS_0007.3g2", .title = "AB"},
       1,
       "card/SDS_0007.3g2",
       "audio a b"},
      {"entry zero, UTF-8 path",
       noSetup,
       "file://localhost@T@/Music/\xE3\x81\x82.m4a",
       "\xE3\x81\x82",
       0,
       {.cardFile = "@T@/card/SDS_0000.3g2", .title = "\xE3\x81\x82"},
       1,
       "card/SDS_0000.3g2",
       "audio a"},
      {"empty host",
       noSetup,
       "file://@T@/Music/a b.m4a",
       "AB",
       12,
       {.cardFile = "@T@/card/SDS_0012.3g2", .title = "AB"},
       1,
       "card/SDS_0012.3g2",
       "audio a b"},
      {"zero-byte source is no track",
       noSetup,
       "file://localhost@T@/Music/empty.m4a",
       "E",
       1022,
       {.result = trackResult::failed,
        .fault = trackFault::empty,
        .path = "@T@/Music/empty.m4a"},
       0,
       "",
       ""},
      {"no name",
       noSetup,
       "file://localhost@T@/Music/a b.m4a",
       std::nullopt,
       3,
       {.cardFile = "@T@/card/SDS_0003.3g2", .title = "(NO NAME)"},
       1,
       "card/SDS_0003.3g2",
       "audio a b"},
      {"empty name",
       noSetup,
       "file://localhost@T@/Music/a b.m4a",
       "",
       3,
       {.cardFile = "@T@/card/SDS_0003.3g2", .title = ""},
       1,
       "card/SDS_0003.3g2",
       "audio a b"},
      {"overwrites a longer file",
       [](const tempDir& t) {
         writeFile(t / "card" / "SDS_0002.3g2", std::string(100, 'x'));
       },
       "file://localhost@T@/Music/a b.m4a",
       "AB",
       2,
       {.cardFile = "@T@/card/SDS_0002.3g2", .title = "AB"},
       1,
       "card/SDS_0002.3g2",
       "audio a b"},
      {"no location",
       noSetup,
       std::nullopt,
       "Lost",
       4,
       {.result = trackResult::failed,
        .fault = trackFault::noLocation,
        .cardFile = "@T@/card/SDS_0004.3g2",
        .title = "Lost"},
       0,
       "",
       ""},
      {"no location, no name",
       noSetup,
       std::nullopt,
       std::nullopt,
       5,
       {.result = trackResult::failed,
        .fault = trackFault::noLocation,
        .cardFile = "@T@/card/SDS_0005.3g2",
        .title = "(NO NAME)"},
       0,
       "",
       ""},
      {"network stream",
       noSetup,
       "http://radio.invalid/live.mp3",
       "R",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::locationError,
        .path = "http://radio.invalid/live.mp3"},
       0,
       "",
       ""},
      {"other host",
       noSetup,
       "file://server/Music/a.m4a",
       "R",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::locationError,
        .path = "file://server/Music/a.m4a"},
       0,
       "",
       ""},
      {"relative after file://",
       noSetup,
       "file://Music/a.m4a",
       "R",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::locationError,
        .path = "file://Music/a.m4a"},
       0,
       "",
       ""},
      {"host glued to a relative path",
       noSetup,
       "file://localhostsrc/a.m4a",
       "R",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::locationError,
        .path = "file://localhostsrc/a.m4a"},
       0,
       "",
       ""},
      {"longer host name",
       noSetup,
       "file://localhost.example.com/a",
       "R",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::locationError,
        .path = "file://localhost.example.com/a"},
       0,
       "",
       ""},
      {"missing source",
       noSetup,
       "file://localhost@T@/Music/gone.m4a",
       "G",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::cantOpen,
        .path = "@T@/Music/gone.m4a"},
       0,
       "",
       ""},
      {"source is a folder",
       noSetup,
       "file://localhost@T@/Music",
       "F",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::cantOpen,
        .path = "@T@/Music"},
       0,
       "",
       ""},
      {"source is a pipe",
       [](const tempDir& t) { mkfifo((t / "Music" / "fifo").c_str(), 0644); },
       "file://localhost@T@/Music/fifo",
       "P",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::cantOpen,
        .path = "@T@/Music/fifo"},
       0,
       "",
       ""},
      {"source read fails",
       noSetup,
       "file://localhost/proc/self/mem",
       "M",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::readError,
        .path = "/proc/self/mem"},
       0,
       "",
       ""},
      {"destination is a folder",
       [](const tempDir& t) {
         fs::create_directory(t / "card" / "SDS_0001.3g2");
       },
       "file://localhost@T@/Music/a b.m4a",
       "AB",
       1,
       {.result = trackResult::failed,
        .fault = trackFault::cantCreate,
        .path = "@T@/card/SDS_0001.3g2"},
       0,
       "",
       ""},
      {"link to a device at the destination is replaced",
       [](const tempDir& t) {
         fs::create_symlink("/dev/full", t / "card" / "SDS_0001.3g2");
       },
       "file://localhost@T@/Music/a b.m4a",
       "AB",
       1,
       {.cardFile = "@T@/card/SDS_0001.3g2", .title = "AB"},
       1,
       "card/SDS_0001.3g2",
       "audio a b"},
      {"source already on the card under its number",
       [](const tempDir& t) {
         writeFile(t / "card" / "SDS_0006.3g2", "on the card");
       },
       "file://localhost@T@/card/SDS_0006.3g2",
       "Same",
       6,
       {.cardFile = "@T@/card/SDS_0006.3g2", .title = "Same"},
       1,
       "card/SDS_0006.3g2",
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
    const std::vector<trackEvent> events = copyOne(t, entry, c.number, &result);
    ASSERT_EQ(events.size(), 1U) << c.name;
    const trackEvent& e = events[0];
    EXPECT_EQ(e.number, c.number) << c.name;
    EXPECT_EQ(e.result, c.line.result) << c.name;
    EXPECT_EQ(e.fault, c.line.fault) << c.name;
    const auto inCase = [&t](const std::string& s) {
      return replaceAll(s, "@T@", t.str());
    };
    if (c.line.fault != trackFault::none && !c.line.path.empty()) {
      EXPECT_EQ(e.path, inCase(c.line.path)) << c.name;
    }
    if (!c.line.cardFile.empty()) {
      EXPECT_EQ(e.cardFile, inCase(c.line.cardFile)) << c.name;
      EXPECT_EQ(e.title, c.line.title) << c.name;
    }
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
  // The length is 5255225 bytes, an odd number, so copying in blocks of any even size must end
  // with a partly filled one.
  const std::string big = randomBytes(5 * 1024 * 1024 + 12345, 12345);
  writeFile(t / "Music" / "big.m4a", big);
  trackInfo entry;
  entry.location = "file://localhost" + (t / "Music" / "big.m4a").string();
  entry.name = "Big";
  copyOne(t, entry, 9);
  EXPECT_EQ(entry.avail, 1);
  // A failed comparison is reported here as false only; EXPECT_EQ would print the strings, each
  // over five million bytes.
  EXPECT_TRUE(readFile(t / "card" / "SDS_0009.3g2") == big);
}

TEST(CopyFiles, CreatedWithMode0644) {
  tempDir t;
  sources(t);
  // With the mask cleared, the file gets exactly the mode asked for at creation. Under a mask of
  // 022 a request for 0666 would also end as 0644, and the test could not tell the two apart.
  const mode_t old = umask(0);
  trackInfo entry;
  entry.location = "file://localhost" + (t / "Music" / "a b.m4a").string();
  copyOne(t, entry, 0);
  // The mask belongs to the whole process, so it is put back before the ASSERT below, which leaves
  // the test when it fails.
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
