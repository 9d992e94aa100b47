// Runs onto the card's own file system: a FAT image, mounted where the
// machine allows it (the kernel's vfat, else fusefat).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio_gen.h"
#include "card/card_names.h"
#include "decode_util.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::fakeTrack;
using testutil::fatMount;
using testutil::playlistXml;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runBrimvale;
using testutil::runProgram;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

fs::path madeFolder(const fs::path& dir) {
  fs::create_directory(dir);
  return dir;
}

// A folder t/card holding a fresh FAT file system of the given size.
struct fatCard {
  explicit fatCard(std::size_t bytes, const std::string& mkfs = "")
      : dir(madeFolder(t / "card")), mount(dir, t / "card.img", bytes, mkfs) {}
  tempDir t;
  fs::path dir;
  fatMount mount;
};

// Writes an AAC-LC tone in .m4a, which the player plays as it is, to path.
void writeToneFile(const fs::path& path, double seconds) {
  ASSERT_TRUE(writeTone(path.string(),
                        {.format = toneFormat::aac, .seconds = seconds}));
}

// A playlist in dir/list.xml of one track per source, in that order, each
// titled by its file name.
std::string writePlaylist(const fs::path& dir,
                          const std::vector<fs::path>& sources) {
  std::vector<fakeTrack> tracks;
  std::vector<int> items;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    tracks.push_back(
        {id,
         {{"Name", sources[i].filename().string()},
          {"Location", "file://localhost" + sources[i].string()}}});
    items.push_back(id);
  }
  const fs::path list = dir / "list.xml";
  writeFile(list, playlistXml(tracks, items));
  return list.string();
}

class FatCard : public testing::Test {};

void expectCheckSays(const fs::path& card, int status) {
  const auto check = runProgram(BRIMVALE_CHECK_BIN, {card.string()});
  EXPECT_EQ(check.status, status) << check.out;
  EXPECT_EQ(check.err, "");
}

TEST_F(FatCard, BundledExample) {
  fatCard card(16 * kMiB);
  if (!card.mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
  // The same run onto a plain folder is the reference, down to what
  // brimvale-check says of the card (the example's MP3 track among it).
  const tempDir disk;
  const auto want = runBrimvale({EXAMPLE_PLAYLIST, disk.str()});
  const auto r = runBrimvale({EXAMPLE_PLAYLIST, card.dir.string()});
  EXPECT_EQ(r.out, replaceAll(want.out, disk.str(), card.dir.string()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testutil::cardBytes(card.dir) ==
              testutil::cardBytes(disk.path()));
  const auto wantCheck = runProgram(BRIMVALE_CHECK_BIN, {disk.str()});
  const auto check = runProgram(BRIMVALE_CHECK_BIN, {card.dir.string()});
  EXPECT_EQ(check.out,
            replaceAll(wantCheck.out, disk.str(), card.dir.string()));
  EXPECT_EQ(check.status, wantCheck.status);
}

TEST_F(FatCard, ReplacesExistingFiles) {
  fatCard card(16 * kMiB);
  if (!card.mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
  const tempDir music;
  std::vector<fs::path> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(music / ("t" + std::to_string(i) + ".m4a"));
    writeToneFile(sources.back(), 2.0 * (i + 1));
  }
  // Every number gets a file of another size the second time.
  for (const bool reversed : {false, true}) {
    std::vector<fs::path> order = sources;
    if (reversed) std::reverse(order.begin(), order.end());
    const auto r =
        runBrimvale({writePlaylist(music.path(), order), card.dir.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string name = trackFileName(static_cast<int32_t>(i));
      EXPECT_TRUE(readFile(card.dir / name) == readFile(order[i]))
          << name << (reversed ? ", second run" : ", first run");
    }
    expectCheckSays(card.dir, 0);
  }
  // A shorter playlist: the track files past its end go with the old index.
  const auto shorter = runBrimvale(
      {writePlaylist(music.path(), {sources[1]}), card.dir.string()});
  ASSERT_EQ(shorter.status, 0) << shorter.out;
  EXPECT_TRUE(readFile(card.dir / "SDS_0000.3g2") == readFile(sources[1]));
  for (int32_t n = 1; n < 4; ++n) {
    EXPECT_FALSE(fs::exists(card.dir / trackFileName(n))) << n;
  }
  expectCheckSays(card.dir, 0);
}

// A plain run that cannot fit the card is refused before it changes
// anything: the card keeps its index and every byte, and still checks clean.
TEST_F(FatCard, APlainRunTooLargeChangesNothing) {
  fatCard card(512 * kKiB);
  if (!card.mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
  const tempDir music;
  const std::vector<fs::path> sources = {
      music / "small.m4a", music / "large.m4a", music / "short.m4a"};
  writeToneFile(sources[0], 4.0);
  writeToneFile(sources[1], 60.0);  // about 1 MB
  writeToneFile(sources[2], 1.0);
  ASSERT_EQ(runBrimvale(
                {writePlaylist(music.path(), {sources[0]}), card.dir.string()})
                .status,
            0);
  const auto before = testutil::folderBytes(card.dir);
  const auto r =
      runBrimvale({writePlaylist(music.path(), sources), card.dir.string()});
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(testutil::notEnoughSpace(3, card.dir.string()))))
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.summary, "brimvale: nothing copied, exit status 1\n");
  EXPECT_TRUE(testutil::folderBytes(card.dir) == before);
  expectCheckSays(card.dir, 0);
}

// A FAT32 card as memory cards come, of 512-byte clusters: served in user
// space, it reports no free space and no size at all.
struct fat32Card : fatCard {
  fat32Card() : fatCard(40 * kMiB, "-F 32 -s 1") {}
};

// On a card whose free space cannot be told (or is told right), --update
// and --fit of the playlist the card holds keep every track, and the
// update writes nothing.
TEST_F(FatCard, AFreeSpaceNotToldLeavesNothingOut) {
  fat32Card card;
  if (!card.mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
  const tempDir music;
  std::vector<fs::path> sources;
  for (int i = 0; i < 5; ++i) {
    sources.push_back(music / ("t" + std::to_string(i) + ".m4a"));
    writeToneFile(sources.back(), 1.0 + i);
  }
  const std::string list = writePlaylist(music.path(), sources);
  ASSERT_EQ(runBrimvale({"-u", list, card.dir.string()}).status, 0);
  const auto before = testutil::folderBytes(card.dir);
  const auto update = runBrimvale({"-u", list, card.dir.string()});
  EXPECT_EQ(update.status, 0) << update.out;
  EXPECT_NE(update.out.find("0 copied, 0 converted, 5 kept, 0 moved, 0 "
                            "removed, 0 failed, 0 bytes written\n"),
            std::string::npos)
      << update.out;
  EXPECT_TRUE(testutil::folderBytes(card.dir) == before);
  const auto fit = runBrimvale({"--fit", list, card.dir.string()});
  EXPECT_EQ(fit.status, 0) << fit.out;
  EXPECT_EQ(fit.out.find("left out"), std::string::npos) << fit.out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string name = trackFileName(static_cast<int32_t>(i));
    EXPECT_TRUE(readFile(card.dir / name) == readFile(sources[i])) << name;
  }
  expectCheckSays(card.dir, 0);
}

// A playlist larger than a card whose free space is not told fills it: the
// card full, its index names the whole tracks on it, the hint says what
// is missing, and the card checks clean.
TEST_F(FatCard, APlaylistLargerThanTheCardFillsIt) {
  fat32Card card;
  if (!card.mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
  const tempDir music;
  writeToneFile(music / "long.m4a", 600.0);  // about 10 MB
  const std::vector<fs::path> sources(5, music / "long.m4a");
  const auto r =
      runBrimvale({writePlaylist(music.path(), sources), card.dir.string()});
  EXPECT_EQ(r.status, 1);
  const std::string full = card.dir.string() + " is full\n";
  EXPECT_NE(r.out.find(full), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("hint: (1 track|2 tracks) from entry [45] on (is|are) "
                        "not on the card")))
      << r.err;
  const std::string whole = readFile(music / "long.m4a");
  int onCard = 0;
  for (int32_t n = 0; n < 5; ++n) {
    if (!fs::exists(card.dir / trackFileName(n))) continue;
    EXPECT_TRUE(readFile(card.dir / trackFileName(n)) == whole) << n;
    ++onCard;
  }
  EXPECT_GE(onCard, 3);
  expectCheckSays(card.dir, 0);
}

// Converted and rewrapped tracks written onto FAT are the bytes a run onto
// a plain folder writes, and play from end to end: the conversion is made
// on the computer's side and copied onto the card as a track is.
TEST_F(FatCard, ConvertedTracksComeOutWhole) {
  const tempDir music;
  const struct {
    std::string file;
    toneSettings tone;
    std::string line;
  } sources[] = {
      {"a.mp3", {.format = toneFormat::mp3, .seconds = 3}, "converted"},
      {"b.m4a",
       {.format = toneFormat::aac,
        .seconds = 3,
        .sampleRate = 48000,
        .indexAfterData = true},
       "converted"},
      {"c.aac", {.format = toneFormat::adts, .seconds = 3}, "converted"},
      {"d.flac",
       {.format = toneFormat::flac,
        .seconds = 3,
        .channels = 6,
        .amplitude = 0.2},
       "converted"},
      {"e.m4a", {.format = toneFormat::aac, .seconds = 1}, "copied"},
  };
  std::vector<fs::path> paths;
  for (const auto& s : sources) {
    paths.push_back(music / s.file);
    ASSERT_TRUE(writeTone(paths.back().string(), s.tone)) << s.file;
  }
  const std::string list = writePlaylist(music.path(), paths);
  const tempDir disk;
  ASSERT_EQ(runBrimvale({"--convert", list, disk.str()}).status, 0);
  for (const auto& options : {std::vector<std::string>{"--convert"},
                              std::vector<std::string>{"--update", "-c"}}) {
    SCOPED_TRACE(options[0]);
    fatCard card(16 * kMiB);
    if (!card.mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
    std::vector<std::string> args = options;
    args.insert(args.end(), {list, card.dir.string()});
    const auto r = runBrimvale(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (std::size_t i = 0; i < std::size(sources); ++i) {
      SCOPED_TRACE(sources[i].file);
      const std::string name = trackFileName(static_cast<int32_t>(i));
      const fs::path onCard = card.dir / name;
      EXPECT_NE(r.out.find(sources[i].line + " " + onCard.string() + ", " +
                           sources[i].file + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(
          testutil::firstDifference(readFile(onCard), readFile(disk / name)),
          "");
      const auto seconds = testutil::cleanlyDecodedSeconds(onCard.string());
      ASSERT_TRUE(seconds);
      EXPECT_NEAR(*seconds, sources[i].tone.seconds, 0.050);
    }
    expectCheckSays(card.dir, 0);
    // The manifest has each conversion as it is on the card: an update,
    // converting as the card was written, keeps them all.
    const auto again = runBrimvale({"--update", list, card.dir.string()});
    EXPECT_NE(again.out.find("0 copied, 0 converted, 5 kept, 0 moved, 0 "
                             "removed, 0 failed, 0 bytes written\n"),
              std::string::npos)
        << again.out;
  }
}

}  // namespace
