// Bad playlists and failing cards, run end to end: no crash, no hang, no
// write outside the card folder, and the exit status and messages a user
// can act on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "card/card_names.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::fakeTrack;
using testutil::playlistXml;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runBrimvale;
using testutil::smallCard;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Names brimvale may create in the card folder.
bool isCardName(const std::string& name) {
  static const std::regex kCard(R"(SDS_\d{4}\.3g2|SD_F_\d{3}\.MGR)");
  return std::regex_match(name, kCard);
}

// Runs brimvale on playlist bytes in a fresh folder with t/music/a.m4a
// (locations "@DIR@/music/a.m4a") and checks that nothing was written
// outside t/card/ or under a name it does not write.
testutil::runResult runOn(const tempDir& t, const std::string& xml) {
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  writeFile(t / "music" / "a.m4a", "audio of a");
  writeFile(t / "list.xml", replaceAll(xml, "@DIR@", t.str()));
  auto r = runBrimvale({(t / "list.xml").string(), (t / "card").string()});
  for (const auto& e : fs::directory_iterator(t.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "music" || name == "card" || name == "list.xml")
        << name;
  }
  for (const auto& e : fs::directory_iterator(t / "card")) {
    EXPECT_TRUE(isCardName(e.path().filename().string())) << e.path();
  }
  EXPECT_EQ(readFile(t / "music" / "a.m4a"), "audio of a");
  EXPECT_EQ(r.err, "");
  return r;
}

std::string garbage(std::size_t n) {
  std::string bytes(n, '\0');
  uint32_t x = 2463534242U;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

const std::string kLocA = "file://localhost@DIR@/music/a.m4a";

TEST(BadPlaylists, EndCleanly) {
  std::vector<fakeTrack> many;
  for (int i = 0; i < 100000; ++i) many.push_back({i + 1, {{"Name", "T"}}});
  const std::string three = playlistXml(
      {{1, {{"Name", "A"}}}, {2, {{"Name", "B"}}}, {3, {{"Name", "C"}}}},
      {1, 2, 3});
  const std::string nulName = std::string("N\0ul", 4);
  struct badCase {
    std::string name;
    std::string xml;
    std::string out;
    int status;
  };
  const badCase cases[] = {
      {"empty", "", "@T@/list.xml is empty.\n", 1},
      {"binary garbage", garbage(65536), "@T@/list.xml is not a playlist.\n",
       1},
      {"truncated inside a track", three.substr(0, three.find("<string>C")),
       "@T@/list.xml ends before its playlist is complete.\n", 1},
      {"lines of many kilobytes",
       playlistXml({{7,
                     {{"Name", std::string(50000, 'n')},
                      {"Artist", std::string(3000, '&')},
                      {"Location", kLocA + std::string(20000, 'x')}}}},
                   {7}),
       "1 titles are found\n"
       "no location for @T@/card/SDS_0000.3g2, (NO NAME)\n",
       0},
      {"NUL bytes",
       playlistXml({{7, {{"Name", nulName}, {"Location", kLocA}}},
                    {8,
                     {{"Name", "ok"},
                      {"Location", std::string("file://lo\0calhost", 17)}}}},
                   {7, 8}),
       "2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, (NO NAME)\n"
       "no location for @T@/card/SDS_0001.3g2, ok\n",
       0},
      {"CRLF line ends",
       replaceAll(
           playlistXml({{7, {{"Name", "Hi"}, {"Location", kLocA}}}}, {7}), "\n",
           "\r\n"),
       "1 titles are found\ncopied @T@/card/SDS_0000.3g2, Hi\n", 0},
      {"source cannot be read",
       playlistXml({{7, {{"Name", "M"}, {"Location", "file:///proc/self/mem"}}},
                    {8, {{"Name", "A"}, {"Location", kLocA}}}},
                   {7, 8}),
       "2 titles are found\nread error /proc/self/mem\n"
       "copied @T@/card/SDS_0001.3g2, A\n",
       0},
      {"100,000 tracks", playlistXml(many, {1}),
       "ABORT! track num over 1024.\n", 1},
  };
  for (const badCase& c : cases) {
    tempDir t;
    const auto r = runOn(t, c.xml);
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str())) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(fs::file_size(t / "card" / "SD_F_000.MGR"), 9632U) << c.name;
    }
  }
}

// A plain run onto a card too small for it is refused before it changes
// anything (a card that fills up anyway: FilledMidwayStillGetsItsIndex).
TEST(FailingCard, APlainRunTooLargeChangesNothing) {
  tempDir t;
  fs::create_directories(t / "card");
  fs::create_directories(t / "music");
  const smallCard card(t / "card");
  writeFile(t / "music" / "1.m4a", garbage(20000));
  writeFile(t / "music" / "2.m4a", garbage(100000));
  writeFile(t / "music" / "3.m4a", "tiny");
  std::vector<fakeTrack> tracks;
  for (int i = 1; i <= 3; ++i) {
    tracks.push_back({i,
                      {{"Name", "T" + std::to_string(i)},
                       {"Location", "file://localhost" + t.str() + "/music/" +
                                        std::to_string(i) + ".m4a"}}});
  }
  if (!card.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  writeFile(t / "small.xml", playlistXml(tracks, {1, 3}));
  ASSERT_EQ(
      runBrimvale({(t / "small.xml").string(), (t / "card").string()}).status,
      0);
  const auto before = testutil::folderBytes(t / "card");
  writeFile(t / "list.xml", playlistXml(tracks, {1, 2, 3}));
  const auto r =
      runBrimvale({(t / "list.xml").string(), (t / "card").string()});
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(testutil::notEnoughSpace(3, (t / "card").string()))))
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testutil::folderBytes(t / "card") == before);
}

// True when the card's index record number says its track was copied.
bool recordCopied(const fs::path& card, int number) {
  const std::string index = readFile(card / indexFileName(number / 100));
  const std::size_t at = 32 + 96 * static_cast<std::size_t>(number % 100) + 4;
  return index.size() == 9632 &&
         index.substr(at, 4) == std::string("\0\0\0\1", 4);
}

// Another program takes the card's room once the first track is in place:
// the tracks that no longer fit fail, each said, and the index, whose room
// the run held from the start, names exactly the whole tracks on the card.
// A plain run and an update, on a tmpfs and on a FAT card of 32 KiB
// clusters.
TEST(FailingCard, FilledMidwayStillGetsItsIndex) {
  constexpr int kTracks = 150;  // more than two groups of held files
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  for (const bool fat : {false, true}) {
    for (const char* run : {"", "-u"}) {
      SCOPED_TRACE(std::string(fat ? "FAT" : "tmpfs") + " " + run);
      tempDir t;
      fs::create_directories(t / "card");
      fs::create_directories(t / "music");
      std::unique_ptr<testutil::fatMount> fatCard;
      std::unique_ptr<smallCard> memory;
      if (fat) {
        fatCard = std::make_unique<testutil::fatMount>(
            t / "card", t / "card.img", 8 << 20, "-s 64 -S 512");
        if (!fatCard->mounted()) continue;
      } else {
        memory = std::make_unique<smallCard>(t / "card", "size=2m");
        if (!memory->mounted()) continue;
      }
      std::vector<fakeTrack> tracks;
      std::vector<int> order;
      for (int i = 0; i < kTracks; ++i) {
        const fs::path source = t / "music" / (std::to_string(i) + ".m4a");
        writeFile(source, "track " + std::to_string(i) + garbage(3000));
        tracks.push_back(
            {i + 1,
             {{"Name", "T" + std::to_string(i)},
              {"Location", "file://localhost" + source.string()}}});
        order.push_back(i + 1);
      }
      writeFile(t / "list.xml", playlistXml(tracks, order));
      std::vector<std::string> args{
          "LD_PRELOAD=" + std::string(FILL_SHIM),
          "BRIMVALE_FILL=" + (t / "card" / "other.bin").string(),
          "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0", BRIMVALE_BIN};
      if (*run != '\0') args.emplace_back(run);
      args.push_back((t / "list.xml").string());
      args.push_back((t / "card").string());
      const auto r = testutil::runProgram("/usr/bin/env", args);
      ASSERT_TRUE(fs::exists(t / "card" / "SD_F_001.MGR")) << r.out;
      int onCard = 0;
      for (int i = 0; i < kTracks; ++i) {
        const fs::path file = t / "card" / trackFileName(i);
        const bool whole =
            fs::exists(file) &&
            readFile(file) ==
                readFile(t / "music" / (std::to_string(i) + ".m4a"));
        EXPECT_EQ(recordCopied(t / "card", i), whole) << i;
        if (!whole) {
          EXPECT_FALSE(fs::exists(file)) << i;
          EXPECT_NE(r.out.find("write error " + file.string() + "\n"),
                    std::string::npos)
              << i;
        }
        onCard += whole ? 1 : 0;
      }
      EXPECT_GT(onCard, 0);
      EXPECT_LT(onCard, kTracks);
    }
  }
}

}  // namespace
