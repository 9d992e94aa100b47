// --fit and a plain --dry-run end to end: a small card (a tmpfs, a FAT
// image) filled in playlist order while the tracks fit, copied or
// converted; a dry run that says what the run will do and changes nothing.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "card/card_names.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::expectedMgr;
using testutil::fakeTrack;
using testutil::folderBytes;
using testutil::playlistXml;
using testutil::readFile;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Six tracks of five seconds in t/music, AAC in MP4 (played as it is),
// with mixed taking turns with MP3 (converted with --convert), and
// t/list.xml of them.
std::vector<fs::path> makeSources(const tempDir& t, bool mixed) {
  fs::create_directories(t / "music");
  std::vector<fakeTrack> tracks;
  std::vector<int> items;
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) {
    const bool mp3 = mixed && i % 2 == 1;
    files.push_back(t / "music" /
                    ("t" + std::to_string(i) + (mp3 ? ".mp3" : ".m4a")));
    EXPECT_TRUE(writeTone(files.back().string(),
                          {.format = mp3 ? toneFormat::mp3 : toneFormat::aac,
                           .seconds = 5,
                           .frequency = 300.0 + 100 * i}));
    tracks.push_back(
        {i + 1,
         {{"Name", "T" + std::to_string(i)},
          {"Location", "file://localhost" + files.back().string()}}});
    items.push_back(i + 1);
  }
  writeFile(t / "list.xml", playlistXml(tracks, items));
  return files;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct statvfs cardStatus(const fs::path& dir) {
  struct statvfs vfs {};
  statvfs(dir.c_str(), &vfs);
  return vfs;
}

int64_t freeBytes(const fs::path& dir) {
  const struct statvfs vfs = cardStatus(dir);
  return static_cast<int64_t>(vfs.f_bavail) *
         static_cast<int64_t>(vfs.f_frsize);
}

int64_t roundUp(int64_t bytes, int64_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// Fills card with a file of its own until it has room for the first three
// sources but not for them and an index file too: a fill that did not keep
// the index's room would put the third on it.
void leaveRoomForTwoAndAHalf(const fs::path& card,
                             const std::vector<fs::path>& sources) {
  const auto unit = static_cast<int64_t>(cardStatus(card).f_frsize);
  int64_t room = roundUp(9632, unit) - unit;
  for (int n = 0; n < 3; ++n) {
    room += roundUp(static_cast<int64_t>(fs::file_size(sources[n])), unit);
  }
  const int64_t pad = (freeBytes(card) - room) / unit * unit;
  ASSERT_GT(pad, 0);
  writeFile(card / "other.bin",
            std::string(static_cast<std::size_t>(pad), 'x'));
}

// Checks a --fit run onto card of the six sources: the tracks it put on
// the card are the first ones, whole, each named by the index; every later
// one has its line; nothing failed for want of room; the checker calls the
// card clean. Returns how many are on the card.
int expectFilledInOrder(const testutil::runResult& r, const fs::path& card,
                        bool convert) {
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = linesOf(r.out);
  EXPECT_EQ(lines.at(0), "6 titles are found");
  int onCard = 0;
  std::map<int, std::string> titles;
  for (int n = 0; n < 6; ++n) {
    const std::string title = "T" + std::to_string(n);
    const std::string& line = lines.at(static_cast<std::size_t>(n) + 1);
    const std::string file = (card / trackFileName(n)).string();
    const std::string verb = convert && n % 2 == 1 ? "converted " : "copied ";
    if (line == verb + file + ", " + title) {
      EXPECT_EQ(onCard, n) << "a track on the card after one left out";
      ++onCard;
      titles[n] = title;
      EXPECT_TRUE(fs::exists(file)) << file;
    } else {
      const std::string file = convert && n % 2 != 0 ? ".mp3" : ".m4a";
      EXPECT_TRUE(line.starts_with("left out ") &&
                  line.ends_with(file + ", " + title))
          << line;
      EXPECT_FALSE(fs::exists(file)) << file;
    }
  }
  EXPECT_EQ(lines.size(), 7U) << r.out;
  EXPECT_GT(onCard, 0) << r.out;
  EXPECT_LT(onCard, 6) << r.out;
  EXPECT_TRUE(
      r.err.starts_with(std::to_string(6 - onCard) + " tracks left out: "))
      << r.err;
  EXPECT_EQ(testutil::firstDifference(readFile(card / "SD_F_000.MGR"),
                                      expectedMgr(0, titles)),
            "");
  // A plain copy records its manifest only where the card has room left.
  if (convert) EXPECT_TRUE(fs::exists(card / "BRIMVALE.MAN"));
  EXPECT_EQ(testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string()}).status,
            0);
  return onCard;
}

TEST(Fit, FillsASmallCardInOrder) {
  const struct {
    const char* name;
    bool fat;
    bool convert;
  } cases[] = {
      {"copies onto a tmpfs", false, false},
      {"conversions onto a tmpfs", false, true},
      {"copies onto a FAT image", true, false},
      {"conversions onto a FAT image", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tempDir t;
    const std::vector<fs::path> sources = makeSources(t, c.convert);
    const fs::path card = t / "card";
    fs::create_directory(card);
    std::unique_ptr<testutil::fatMount> fat;
    std::unique_ptr<testutil::smallCard> small;
    if (c.fat) {
      fat = std::make_unique<testutil::fatMount>(card, t / "fat.img", 512 << 10,
                                                 "-s 4 -S 512");
    } else {
      small = std::make_unique<testutil::smallCard>(card, "size=512k");
    }
    if (fat ? !fat->mounted() : !small->mounted()) {
      std::cout << "skipped: " << c.name << " cannot be mounted here\n";
      continue;
    }
    leaveRoomForTwoAndAHalf(card, sources);
    std::vector<std::string> args = {"--fit", (t / "list.xml").string(),
                                     card.string()};
    if (c.convert) args.insert(args.begin(), "--convert");
    const int onCard =
        expectFilledInOrder(testutil::runBrimvale(args), card, c.convert);
    // In order while they fit, beside the index's room.
    if (!c.convert) {
      EXPECT_EQ(onCard, 2);
    }
    // A second fill of the full card replaces what it holds.
    const auto again = testutil::runBrimvale(args);
    EXPECT_EQ(expectFilledInOrder(again, card, c.convert), onCard);
  }
}

// A plain --dry-run prints the lines the run then prints, and what it
// removes, the space it needs and the card's free space; the card keeps
// every byte.
TEST(Fit, APlainDryRunChangesNothing) {
  const tempDir t;
  makeSources(t, true);
  const fs::path card = t / "card";
  fs::create_directory(card);
  const std::string list = (t / "list.xml").string();
  ASSERT_EQ(testutil::runBrimvale({"-c", list, card.string()}).status, 0);
  // The converting run first: it leaves a manifest, which the copying one
  // then removes.
  for (const bool convert : {true, false}) {
    SCOPED_TRACE(convert ? "converting" : "copying");
    std::vector<std::string> args = {list, card.string()};
    if (convert) args.insert(args.begin(), "-c");
    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), "--dry-run");
    const auto before = folderBytes(card);
    const auto r = testutil::runBrimvale(dry);
    EXPECT_EQ(folderBytes(card), before);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 11U) << r.out;
    const std::string shownCard = card.string() + "/";
    EXPECT_EQ(lines[1], "removed " + shownCard + "BRIMVALE.MAN");
    EXPECT_EQ(lines[2], "removed " + shownCard + "SD_F_000.MGR");
    EXPECT_EQ(lines[9].substr(0, 35),
              convert ? "3 copied, 3 converted, 0 kept, 0 mo"
                      : "6 copied, 0 converted, 0 kept, 0 mo");
    EXPECT_TRUE(lines[10].starts_with("space on " + shownCard + ": ") &&
                lines[10].ends_with(" free"))
        << lines[10];
    // The run itself prints the lines of each number the dry run did.
    const std::vector<std::string> run =
        linesOf(testutil::runBrimvale(args).out);
    lines.erase(lines.begin() + 9, lines.end());
    lines.erase(lines.begin() + 1, lines.begin() + 3);
    EXPECT_EQ(lines, run);
  }
}

}  // namespace
