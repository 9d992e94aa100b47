// Bad playlists and failing cards, run end to end: no crash, no hang, no
// write outside the card folder, and the exit status and messages a user
// can act on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <regex>
#include <string>

#include "card/card_names.h"
#include "card/card_space.h"
#include "card/run_record.h"
#include "mount_util.h"
#include "platform/folder_ops.h"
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
  static const std::regex kCard(
      R"(SDS_\d{4}\.3g2|SD_F_\d{3}\.MGR|BRIMVALE\.MAN)");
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
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(isCardName(name) || name == kRunRecordName) << e.path();
  }
  EXPECT_EQ(readFile(t / "music" / "a.m4a"), "audio of a");
  // A playlist that names fewer files than it has numbers may say so.
  static const std::regex kUnnamed(
      "(hint: [0-9]+ numbers? ha(s|ve) no location and stays? empty on the "
      "card\n)?");
  EXPECT_TRUE(std::regex_match(r.err, kUnnamed)) << r.err;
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

// A test's card folder t/card, on a FAT image (fat, made with mkfs) or on a
// small tmpfs of tmpfsSize (none: the folder as it is); mounted() is false
// where the machine mounts neither.
class testCard {
 public:
  struct medium {
    bool fat = false;
    const char* tmpfsSize = nullptr;
    std::string mkfs{};
  };
  testCard(const tempDir& t, const medium& s) : dir(t / "card") {
    fs::create_directories(dir);
    if (s.fat) {
      fat_ = std::make_unique<testutil::fatMount>(dir, t / "card.img", 8 << 20,
                                                  s.mkfs);
      mounted_ = fat_->mounted();
    } else if (s.tmpfsSize != nullptr) {
      memory_ = std::make_unique<smallCard>(dir, s.tmpfsSize);
      mounted_ = memory_->mounted();
    }
  }
  bool mounted() const { return mounted_; }
  const fs::path dir;

 private:
  std::unique_ptr<testutil::fatMount> fat_;
  std::unique_ptr<smallCard> memory_;
  bool mounted_ = true;
};

fs::path musicFile(const tempDir& t, int i) {
  return t / "music" / (std::to_string(i) + ".m4a");
}

// Library tracks first to first+count-1 (t/music/I.m4a holding bytes(I)),
// as an export's tracks numbered from 1, titled "TI".
std::vector<fakeTrack> writeLibrary(
    const tempDir& t, int first, int count,
    const std::function<std::string(int)>& bytes) {
  fs::create_directories(t / "music");
  std::vector<fakeTrack> tracks;
  for (int i = first; i < first + count; ++i) {
    writeFile(musicFile(t, i), bytes(i));
    tracks.push_back(
        {i - first + 1,
         {{"Name", "T" + std::to_string(i)},
          {"Location", "file://localhost" + musicFile(t, i).string()}}});
  }
  return tracks;
}

// The numbers 1 to count, in order.
std::vector<int> inOrder(int count) {
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 1);
  return order;
}

// The file at path made immutable (chattr +i, ext4 under root) for as long
// as it lives; held() is false where the file system or the user cannot.
class immutableFile {
 public:
  explicit immutableFile(fs::path path) : path_(std::move(path)) {
    held_ =
        std::system(
            ("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  immutableFile(const immutableFile&) = delete;
  immutableFile& operator=(const immutableFile&) = delete;
  ~immutableFile() {
    if (held_) {
      [[maybe_unused]] const int ignored =
          std::system(("chattr -i '" + path_.string() + "'").c_str());
    }
  }
  bool held() const { return held_; }

 private:
  fs::path path_;
  bool held_ = false;
};

// An old index the card will not let go of (immutable, or its removal
// failing with an input/output error) stops a run that would replace every
// track before it replaces, moves or removes any: one line naming the index
// file, exit 1, the card byte for byte as it was.
TEST(FailingCard, AnIndexThatCannotGoStopsTheRunFirst) {
  constexpr int kTracks = 10;
  struct keptIndexCase {
    const char* name;
    bool immutable = false;  // else its removal fails with EIO
    bool fat = false;
    bool update = false;
  };
  const keptIndexCase cases[] = {
      {.name = "immutable, plain", .immutable = true},
      {.name = "immutable, update", .immutable = true, .update = true},
      {.name = "EIO on removal, plain"},
      {.name = "EIO on removal, update", .update = true},
      {.name = "EIO on removal, FAT", .fat = true},
      {.name = "EIO on removal, FAT update", .fat = true, .update = true},
  };
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  for (const keptIndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    tempDir t;
    const testCard mount(t, {.fat = c.fat});
    if (!mount.mounted()) continue;
    const fs::path& card = mount.dir;
    const auto tracks = writeLibrary(t, 0, kTracks, [](int i) {
      return "song " + std::to_string(i) + garbage(500 + 10 * i);
    });
    std::vector<int> reversed = inOrder(kTracks);
    std::reverse(reversed.begin(), reversed.end());
    writeFile(t / "list.xml", playlistXml(tracks, inOrder(kTracks)));
    writeFile(t / "reversed.xml", playlistXml(tracks, reversed));
    std::vector<std::string> first{(t / "list.xml").string(), card.string()};
    if (c.update) first.insert(first.begin(), "-u");
    ASSERT_EQ(runBrimvale(first).status, 0);
    const auto before = testutil::folderBytes(card);
    std::unique_ptr<immutableFile> kept;
    std::vector<std::string> env{"ASAN_OPTIONS=" + asan +
                                 ":verify_asan_link_order=0"};
    if (c.immutable) {
      kept = std::make_unique<immutableFile>(card / indexFileName(0));
      if (!kept->held()) continue;
    } else {
      env.push_back("LD_PRELOAD=" + std::string(CARD_FAULT_SHIM));
      env.push_back("BRIMVALE_FAULT_CARD=" + card.string());
      env.emplace_back("BRIMVALE_FAULT_ERRNO=EIO");
      env.emplace_back("BRIMVALE_FAULT_ONLY=unlinkat");
    }
    env.emplace_back(BRIMVALE_BIN);
    if (c.update) env.emplace_back("-u");
    env.push_back((t / "reversed.xml").string());
    env.push_back(card.string());
    const auto r = testutil::runProgram("/usr/bin/env", env);
    EXPECT_EQ(r.out, std::to_string(kTracks) + " titles are found\n" +
                         "can't remove file " + card.string() + "/" +
                         indexFileName(0) + "\n" +
                         (c.immutable ? "" : card.string() + " is gone\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testutil::folderBytes(card) == before);
  }
}

// True when the card's index record number says its track was copied.
bool recordCopied(const fs::path& card, int number) {
  const std::string index = readFile(card / indexFileName(number / 100));
  const std::size_t at = 32 + 96 * static_cast<std::size_t>(number % 100) + 4;
  return index.size() == 9632 &&
         index.substr(at, 4) == std::string("\0\0\0\1", 4);
}

// Another program takes the card's room once the first track is in place:
// the first track that no longer fits fails, the card is said to be full
// once and the run stops there; the index, whose room the run held from the
// start, names exactly the whole tracks on the card. A plain run and an
// update, on a tmpfs and on a FAT card of 32 KiB clusters.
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
        }
        onCard += whole ? 1 : 0;
      }
      EXPECT_GT(onCard, 0);
      EXPECT_LT(onCard, kTracks);
      // The whole tracks come first; the first that is not is the one
      // failure said, and then the card.
      const std::string failed = (t / "card" / trackFileName(onCard)).string();
      const std::string tail =
          "write error " + failed + "\n" + (t / "card").string() + " is full\n";
      EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("write error "), r.out.find(tail)) << r.out;
      EXPECT_EQ(r.out.find(" is full\n"), r.out.rfind(" is full\n"));
      // No line for the tracks after it; an update still sums up.
      const std::string after = r.out.substr(r.out.find(tail) + tail.size());
      EXPECT_TRUE(after.empty() ||
                  std::regex_match(
                      after, std::regex("[0-9]+ copied, .* bytes written\n")))
          << after;
      EXPECT_TRUE(std::regex_match(
          r.err, std::regex(testutil::missingTracks(kTracks - onCard,
                                                    onCard + 1, *run == '\0'))))
          << r.err;
      EXPECT_EQ(r.status, 1);
    }
  }
}

// How a case's card stops taking writes.
enum class stopBy {
  readOnlyMount,  // mounted read-only after a first run
  fill,           // another program fills it once a track is in place
  shim,           // the card fault shim's error, after some files
};
enum class cardOn { tmpfs, fat };

// A plain run of the same playlist again onto a card whose free space is
// less than the tracks take, but enough for them once the old copies go:
// the run orders its work so that it fits (each old track file removed
// before its new copy is written, as no other number reads it) and ends
// with every track on the card and indexed, on a small tmpfs and on FAT.
TEST(FailingCard, ANearlyFullReRunEndsWithEveryTrack) {
  constexpr int kTracks = 30;
  struct peakCase {
    const char* name;
    bool fat = false;
    std::size_t trackBytes = 0;
  };
  const peakCase cases[] = {
      {.name = "tmpfs", .trackBytes = 90000},
      {.name = "FAT", .fat = true, .trackBytes = 180000},
  };
  for (const peakCase& c : cases) {
    SCOPED_TRACE(c.name);
    tempDir t;
    const testCard mount(t, {.fat = c.fat, .tmpfsSize = "size=4m"});
    if (!mount.mounted()) continue;
    const fs::path& card = mount.dir;
    const auto tracks = writeLibrary(t, 0, kTracks, [&c](int i) {
      return std::to_string(i) + garbage(c.trackBytes);
    });
    writeFile(t / "list.xml", playlistXml(tracks, inOrder(kTracks)));
    const std::vector<std::string> args{(t / "list.xml").string(),
                                        card.string()};
    ASSERT_EQ(runBrimvale(args).status, 0);
    const auto again = runBrimvale(args);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    for (int i = 0; i < kTracks; ++i) {
      const fs::path file = card / trackFileName(i);
      EXPECT_TRUE(fs::exists(file) &&
                  readFile(file) == readFile(musicFile(t, i)))
          << i;
      EXPECT_TRUE(recordCopied(card, i)) << i;
    }
  }
}

// A card that another program fills midway through a plain run that
// replaces a longer old playlist: once the index of the whole tracks is
// written, the old track files of the numbers the run never reached go (no
// file without a record stays), the hint names --fit and the room to free,
// and freeing that much, then running again with --update, finishes the
// card, on a small tmpfs and on FAT.
TEST(FailingCard, AFullCardsHintLeadsSomewhere) {
  // The old playlist's tracks are small, the new one's larger: the old
  // files the first placed copies replace do not give the room for the
  // rest.
  constexpr int kOld = 150;
  constexpr int kTracks = 150;  // more than two groups of held files
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  for (const bool onFat : {false, true}) {
    SCOPED_TRACE(onFat ? "FAT" : "tmpfs");
    tempDir t;
    const testCard mount(
        t, {.fat = onFat, .tmpfsSize = "size=8m", .mkfs = "-s 8 -S 512"});
    if (!mount.mounted()) continue;
    const fs::path& card = mount.dir;
    const auto bytes = [](int i) {
      return "track " + std::to_string(i) + garbage(i < kOld ? 3000 : 40000);
    };
    writeFile(t / "old.xml",
              playlistXml(writeLibrary(t, 0, kOld, bytes), inOrder(kOld)));
    writeFile(t / "list.xml", playlistXml(writeLibrary(t, kOld, kTracks, bytes),
                                          inOrder(kTracks)));
    ASSERT_EQ(runBrimvale({(t / "old.xml").string(), card.string()}).status, 0);
    const fs::path other = card / "other.bin";
    const auto r = testutil::runProgram(
        "/usr/bin/env",
        {"LD_PRELOAD=" + std::string(FILL_SHIM),
         "BRIMVALE_FILL=" + other.string(),
         "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0", BRIMVALE_BIN,
         (t / "list.xml").string(), card.string()});
    EXPECT_EQ(r.status, 1);
    int onCard = 0;
    for (int i = 0; i < kTracks; ++i) {
      const bool there = fs::exists(card / trackFileName(i));
      EXPECT_EQ(there, recordCopied(card, i)) << i;
      onCard += there ? 1 : 0;
    }
    ASSERT_GT(onCard, 0);
    ASSERT_LT(onCard, kTracks);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r.err, m,
        std::regex(testutil::missingTracks(kTracks - onCard, onCard + 1))))
        << r.err;
    // The room to free: what the missing tracks take, less what is free.
    const std::regex amount(R"(free ([0-9.]+) (kB|MB))");
    ASSERT_TRUE(std::regex_search(r.err, m, amount)) << r.err;
    const double scale = m[2] == "kB" ? 1e3 : 1e6;
    const auto space = measureCardSpace(openFolder(card.string()));
    ASSERT_TRUE(space.has_value() && space->freeBytes.has_value());
    int64_t want = -*space->freeBytes;
    for (int i = onCard; i < kTracks; ++i) {
      want += spaceTaken(
          static_cast<int64_t>(fs::file_size(musicFile(t, kOld + i))),
          space->unit);
    }
    EXPECT_NEAR(std::stod(m[1]) * scale, static_cast<double>(want), scale / 20);
    // Freeing that much lets an update finish the card.
    fs::remove(other);
    const auto again =
        runBrimvale({"-u", (t / "list.xml").string(), card.string()});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    for (int i = 0; i < kTracks; ++i) {
      EXPECT_EQ(readFile(card / trackFileName(i)),
                readFile(musicFile(t, kOld + i)))
          << i;
      EXPECT_TRUE(recordCopied(card, i)) << i;
    }
  }
}

struct stopCase {
  const char* name;
  cardOn on = cardOn::tmpfs;
  std::vector<std::string> options{};  // before the playlist
  stopBy by = stopBy::shim;
  const char* error = "";  // the shim's
  int after = 0;           // the shim's: track files in place first
  bool slash = false;      // the card given with a "/" at its end
  int copied = 0;          // tracks copied before the failure
  std::string failLine{};  // "@C@" the card folder's path
  const char* cause = "";  // "read-only", "full" or "gone"
  std::string tail{};      // stdout after the cause line
  bool indexed = false;    // the index names exactly the whole tracks
  bool summed = true;      // it got to copying, which the summary sums up
};

constexpr int kStopTracks = 150;  // more than two groups of held files
constexpr std::size_t kStopTrackBytes = 3000;
constexpr int kFirstTracks = 3;  // a first run's, before the card stops

// Track i's bytes, all of one size.
std::string stopTrack(int i) {
  std::string bytes = garbage(kStopTrackBytes);
  const std::string name = "track " + std::to_string(i);
  bytes.replace(0, name.size(), name);
  return bytes;
}

// The copied lines of tracks [0, n) on card.
std::string copiedLines(const fs::path& card, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "copied " + (card / trackFileName(i)).string() + ", T" +
           std::to_string(i) + "\n";
  }
  return out;
}

// A card that stops taking writes: the first failure's own line (a plain
// run's first is the old index's removal), then one line naming the cause
// with the card as given, then nothing for the tracks after it; exit 1 and
// the summary counts them failed, unless the run changed nothing. A read-only
// card is left byte for byte as it was; a full one gets the index of exactly
// the whole tracks and a hint of what is missing; a gone one no more attempts.
TEST(FailingCard, ReadOnlyFullOrGoneIsNamedOnce) {
  const std::string kUpdateTail =
      "@N@ copied, 0 converted, 0 kept, 0 moved, 0 removed, @F@ failed, @B@ "
      "bytes written\n";
  const stopCase cases[] = {
      {.name = "read-only mount, plain",
       .by = stopBy::readOnlyMount,
       .failLine = "can't remove file @C@/SD_F_000.MGR",
       .cause = "read-only",
       .summed = false},
      {.name = "read-only mount, update",
       .options = {"-u"},
       .by = stopBy::readOnlyMount,
       .failLine = "can't create file @C@/BRIMVALE.MAN",
       .cause = "read-only",
       .summed = false},
      {.name = "read-only mount, converting",
       .options = {"-c"},
       .by = stopBy::readOnlyMount,
       .failLine = "can't create file @C@/BRIMVALE.MAN",
       .cause = "read-only",
       .summed = false},
      {.name = "read-only FAT card, plain",
       .on = cardOn::fat,
       .by = stopBy::readOnlyMount,
       .failLine = "can't remove file @C@/SD_F_000.MGR",
       .cause = "read-only",
       .summed = false},
      {.name = "read-only FAT card, update",
       .on = cardOn::fat,
       .options = {"-u"},
       .by = stopBy::readOnlyMount,
       .failLine = "can't create file @C@/BRIMVALE.MAN",
       .cause = "read-only",
       .summed = false},
      // A dry run writes nothing, but ends as the real run would.
      {.name = "read-only mount, dry run",
       .options = {"-n"},
       .by = stopBy::readOnlyMount,
       .cause = "read-only",
       .summed = false},
      {.name = "read-only mount, update's dry run",
       .options = {"-u", "-n"},
       .by = stopBy::readOnlyMount,
       .cause = "read-only",
       .summed = false},
      {.name = "read-only FAT card, dry run",
       .on = cardOn::fat,
       .options = {"-n"},
       .by = stopBy::readOnlyMount,
       .cause = "read-only",
       .summed = false},
      {.name = "card folder not writable, given with a slash",
       .error = "EACCES",
       .slash = true,
       .failLine = "can't remove file @C@/SD_F_000.MGR",
       .cause = "read-only",
       .summed = false},
      {.name = "card folder not writable, update",
       .options = {"-u"},
       .error = "EACCES",
       .failLine = "can't create file @C@/BRIMVALE.MAN",
       .cause = "read-only",
       .summed = false},
      {.name = "full, plain",
       .by = stopBy::fill,
       .copied = 128,
       .failLine = "write error @C@/SDS_0128.3g2",
       .cause = "full",
       .indexed = true},
      {.name = "full, update",
       .options = {"-u"},
       .by = stopBy::fill,
       .copied = 128,
       .failLine = "write error @C@/SDS_0128.3g2",
       .cause = "full",
       .tail = kUpdateTail,
       .indexed = true},
      {.name = "over quota, where the index fails too",
       .error = "EDQUOT",
       .after = 64,
       .copied = 64,
       .failLine = "write error @C@/SDS_0064.3g2",
       .cause = "full",
       .tail = "can't create file @C@/SD_F_000.MGR\nMGRfile output Failed\n"},
      {.name = "gone, plain",
       .error = "EIO",
       .after = 64,
       .copied = 64,
       .failLine = "write error @C@/SDS_0064.3g2",
       .cause = "gone"},
      {.name = "gone, update",
       .options = {"-u"},
       .error = "ENODEV",
       .after = 64,
       .copied = 64,
       .failLine = "write error @C@/SDS_0064.3g2",
       .cause = "gone",
       .tail = kUpdateTail},
      {.name = "gone before the first file",
       .error = "ENODEV",
       .failLine = "can't create file @C@/SDS_0000.3g2",
       .cause = "gone"},
      {.name = "gone FAT card",
       .on = cardOn::fat,
       .error = "EIO",
       .failLine = "can't create file @C@/SDS_0000.3g2",
       .cause = "gone"},
  };
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  for (const stopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool converts =
        std::find(c.options.begin(), c.options.end(), "-c") != c.options.end();
    if (converts && !testutil::kBuiltWithAudio) continue;
    tempDir t;
    const fs::path card = t / "card";
    fs::create_directories(card);
    fs::create_directories(t / "music");
    std::unique_ptr<testutil::fatMount> fatCard;
    std::unique_ptr<smallCard> memory;
    if (c.on == cardOn::fat) {
      fatCard = std::make_unique<testutil::fatMount>(card, t / "card.img",
                                                     8 << 20, "-s 64 -S 512");
      if (!fatCard->mounted()) continue;
    } else {
      memory = std::make_unique<smallCard>(card, "size=2m");
      if (!memory->mounted()) continue;
    }
    std::vector<fakeTrack> tracks;
    std::vector<int> order;
    for (int i = 0; i < kStopTracks; ++i) {
      const fs::path source = t / "music" / (std::to_string(i) + ".m4a");
      writeFile(source, stopTrack(i));
      tracks.push_back({i + 1,
                        {{"Name", "T" + std::to_string(i)},
                         {"Location", "file://localhost" + source.string()}}});
      order.push_back(i + 1);
      if (i + 1 == kFirstTracks) {
        writeFile(t / "first.xml", playlistXml(tracks, order));
      }
    }
    writeFile(t / "list.xml", playlistXml(tracks, order));
    std::vector<std::string> args = c.options;
    args.push_back((t / "list.xml").string());
    args.push_back(card.string() + (c.slash ? "/" : ""));
    // A card that stops from the start holds what a first run wrote.
    if (c.by == stopBy::readOnlyMount ||
        (c.by == stopBy::shim && c.after == 0)) {
      ASSERT_EQ(runBrimvale({(t / "first.xml").string(), card.string()}).status,
                0);
    }
    std::unique_ptr<testutil::readOnlyBind> readOnly;
    if (c.by == stopBy::readOnlyMount) {
      if (c.on == cardOn::fat && !fatCard->remountReadOnly()) continue;
      if (c.on == cardOn::tmpfs) {
        readOnly = std::make_unique<testutil::readOnlyBind>(card);
        if (!readOnly->bound()) continue;
      }
    }
    const auto before = testutil::folderBytes(card);
    std::vector<std::string> env{"ASAN_OPTIONS=" + asan +
                                 ":verify_asan_link_order=0"};
    if (c.by == stopBy::fill) {
      env.push_back("LD_PRELOAD=" + std::string(FILL_SHIM));
      env.push_back("BRIMVALE_FILL=" + (card / "other.bin").string());
    } else if (c.by == stopBy::shim) {
      env.push_back("LD_PRELOAD=" + std::string(CARD_FAULT_SHIM));
      env.push_back("BRIMVALE_FAULT_CARD=" + card.string());
      env.push_back("BRIMVALE_FAULT_ERRNO=" + std::string(c.error));
      env.push_back("BRIMVALE_FAULT_AFTER=" + std::to_string(c.after));
    }
    env.emplace_back(BRIMVALE_BIN);
    env.insert(env.end(), args.begin(), args.end());
    const auto r = testutil::runProgram("/usr/bin/env", env);

    const int failed = kStopTracks - c.copied;
    const std::string bytes =
        std::to_string(c.copied * static_cast<int64_t>(kStopTrackBytes) +
                       (c.indexed ? 2 * 9632 : 0));
    std::string tail = replaceAll(c.tail, "@N@", std::to_string(c.copied));
    tail = replaceAll(replaceAll(tail, "@F@", std::to_string(failed)), "@B@",
                      bytes);
    const std::string want =
        std::to_string(kStopTracks) + " titles are found\n" +
        copiedLines(card, c.copied) +
        (c.failLine.empty() ? "" : c.failLine + "\n") + card.string() +
        (c.slash ? "/" : "") + " is " + c.cause + "\n" + tail;
    EXPECT_EQ(r.out, replaceAll(want, "@C@", card.string()));
    EXPECT_EQ(r.status, 1);
    const std::string summary =
        c.summed ? "brimvale: " + std::to_string(kStopTracks) +
                       " tracks: " + std::to_string(c.copied) +
                       " copied, 0 converted, " + std::to_string(failed) +
                       " failed, "
                 : "brimvale: nothing copied, exit status 1\n";
    EXPECT_EQ(c.summed ? r.summary.substr(0, summary.size()) : r.summary,
              summary);
    const bool full = std::string(c.cause) == "full";
    if (full) {
      EXPECT_TRUE(std::regex_match(
          r.err, std::regex(testutil::missingTracks(
                     failed, c.copied + 1,
                     std::find(c.options.begin(), c.options.end(), "-u") ==
                         c.options.end()))))
          << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    if (std::string(c.cause) == "read-only") {
      EXPECT_TRUE(testutil::folderBytes(card) == before);
    }
    if (c.indexed) {
      for (int i = 0; i < kStopTracks; ++i) {
        const fs::path file = card / trackFileName(i);
        const bool whole = fs::exists(file) && readFile(file) == stopTrack(i);
        EXPECT_EQ(whole, i < c.copied) << i;
        EXPECT_EQ(recordCopied(card, i), i < c.copied) << i;
      }
    }
  }
}

// An update that the card's room runs out under still keeps what it keeps:
// the tracks after the one refused that are on the card already keep their
// lines and their records, and the hint counts only the missing ones.
TEST(FailingCard, AFullUpdateStillNamesWhatItKeeps) {
  constexpr int kNew = 130;  // copied anew: more than two groups held
  tempDir t;
  const fs::path card = t / "card";
  fs::create_directories(card);
  fs::create_directories(t / "music");
  const smallCard memory(card, "size=2m");
  if (!memory.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // The first run's export holds the old tracks, the second's the new
  // ones; both end with the two kept.
  std::vector<fakeTrack> first;
  std::vector<fakeTrack> second;
  const auto add = [&t](std::vector<fakeTrack>& to, int id,
                        const std::string& title, const std::string& bytes) {
    const fs::path source = t / "music" / (title + ".m4a");
    writeFile(source, bytes);
    to.push_back({id,
                  {{"Name", title},
                   {"Location", "file://localhost" + source.string()}}});
  };
  for (int i = 0; i < kNew; ++i) {
    add(first, 1000 + i, "X" + std::to_string(i), stopTrack(1000 + i));
    add(second, i + 1, "T" + std::to_string(i), stopTrack(i));
  }
  for (int k = 0; k < 2; ++k) {
    add(first, 2000 + k, "K" + std::to_string(k), stopTrack(2000 + k));
    second.push_back(first.back());
  }
  const auto idsOf = [](const std::vector<fakeTrack>& tracks) {
    std::vector<int> ids;
    for (const fakeTrack& f : tracks) ids.push_back(f.id);
    return ids;
  };
  writeFile(t / "first.xml", playlistXml(first, idsOf(first)));
  writeFile(t / "list.xml", playlistXml(second, idsOf(second)));
  ASSERT_EQ(
      runBrimvale({"-u", (t / "first.xml").string(), card.string()}).status, 0);
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const auto r = testutil::runProgram(
      "/usr/bin/env",
      {"ASAN_OPTIONS=" + std::string(asanVar != nullptr ? asanVar : "") +
           ":verify_asan_link_order=0",
       "LD_PRELOAD=" + std::string(FILL_SHIM),
       "BRIMVALE_FILL=" + (card / "other.bin").string(), BRIMVALE_BIN, "-u",
       (t / "list.xml").string(), card.string()});
  constexpr int kCopied = 128;
  std::string want = std::to_string(kNew + 2) + " titles are found\n";
  for (int i = 0; i < kNew; ++i) {
    want += "removed " + (card / trackFileName(i)).string() + "\n";
  }
  want += copiedLines(card, kCopied) + "write error " +
          (card / trackFileName(kCopied)).string() + "\n" + card.string() +
          " is full\n";
  for (int k = 0; k < 2; ++k) {
    want += "kept " + (card / trackFileName(kNew + k)).string() + ", K" +
            std::to_string(k) + "\n";
  }
  want += std::to_string(kCopied) + " copied, 0 converted, 2 kept, 0 moved, " +
          std::to_string(kNew) + " removed, 2 failed, " +
          std::to_string(kCopied * static_cast<int64_t>(kStopTrackBytes) +
                         2 * 9632) +
          " bytes written\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(testutil::missingTracks(2, 129, false))))
      << r.err;
  EXPECT_EQ(r.summary.rfind("brimvale: 132 tracks: 128 copied, 0 converted, "
                            "2 failed, ",
                            0),
            0U)
      << r.summary;
  for (int i = 0; i < kNew + 2; ++i) {
    EXPECT_EQ(recordCopied(card, i), i < kCopied || i >= kNew) << i;
  }
}

}  // namespace
