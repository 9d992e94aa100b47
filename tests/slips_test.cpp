// Slips a new user makes with the arguments: the card folder and the music
// folder swapped, a missing path, a path of the wrong kind. End to end,
// through the real binary: the exact lines, the hints, the exit status, and
// every byte of the music folder and the card kept when the run is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::readFile;
using testutil::replaceAll;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Every file and folder under dir, and a hash of each file's bytes (FNV-1a),
// so that a changed file names itself without its bytes.
std::map<std::string, std::string> treeHashes(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string& entry = out[fs::relative(e.path(), dir).string()];
    if (e.is_directory()) {
      entry = "(folder)";
      continue;
    }
    uint64_t hash = 14695981039346656037ULL;
    const std::string bytes = readFile(e.path());
    for (const char c : bytes) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    entry = std::to_string(bytes.size()) + " bytes, " + std::to_string(hash);
  }
  return out;
}

struct slipCase {
  const char* name;
  std::vector<std::string> args;  // "@T@" is the case's folder
  std::function<void(const tempDir&)> prepare{};
  std::string out;    // "@T@" is the case's folder
  std::string err{};  // the hint lines; the summary is not among them
  int status = 1;
  bool refused = true;   // every byte under the case's folder is kept
  bool fatCard = false;  // @T@/fat is a FAT image, filled as t/card is
  // Run as this user (only root can), whom the case's folder (0700, the
  // test's) keeps out; -1: the test's own.
  uid_t asUser = static_cast<uid_t>(-1);
};

// A folder t holding music/A/01.m4a (a tone) and a cover, list.m3u naming
// the tone, and card/ filled from it by a first run.
void setUp(const tempDir& t) {
  fs::create_directories(t / "music/A");
  ASSERT_TRUE(writeTone((t / "music/A/01.m4a").string(),
                        {.format = toneFormat::aac, .seconds = 0.3}));
  writeFile(t / "music/A/cover.txt", "not audio");
  writeFile(t / "list.m3u", "music/A/01.m4a\n");
  fs::create_directory(t / "card");
  ASSERT_EQ(
      testutil::runBrimvale({(t / "list.m3u").string(), t.str() + "/card"})
          .status,
      0);
}

// Runs each case in a fresh folder t; a case on FAT is passed over where
// no FAT image mounts, one as another user where the binary cannot be run
// as that user.
void expectSlips(std::span<const slipCase> cases) {
  for (const slipCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asUser != static_cast<uid_t>(-1) &&
        (getuid() != 0 || !testutil::runsAs(BRIMVALE_BIN, c.asUser, 1))) {
      continue;
    }
    tempDir t;
    setUp(t);
    tempDir image;
    std::unique_ptr<testutil::fatMount> fat;
    if (c.fatCard) {
      fs::create_directory(t / "fat");
      fat = std::make_unique<testutil::fatMount>(t / "fat", image / "fat.img",
                                                 8 << 20);
      if (!fat->mounted()) continue;
      ASSERT_EQ(
          testutil::runBrimvale({(t / "list.m3u").string(), t.str() + "/fat"})
              .status,
          0);
    }
    if (c.prepare) c.prepare(t);
    const auto before = treeHashes(t.path());
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(replaceAll(a, "@T@", t.str()));
    }
    const auto r = testutil::runProgram(BRIMVALE_BIN, args, c.asUser);
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str()));
    EXPECT_EQ(r.err, replaceAll(c.err, "@T@", t.str()));
    EXPECT_EQ(r.status, c.status);
    if (c.refused) {
      EXPECT_EQ(treeHashes(t.path()), before);
    }
  }
}

const std::string kOrder = "the order is brimvale PLAYLIST... CARD_DIR\n";
const std::string kMusicHint =
    "hint: @T@/music holds audio files and no card files: is it the music "
    "folder? The order is brimvale PLAYLIST... CARD_DIR\n";

void removeIndex(const tempDir& t) { fs::remove(t / "card/SD_F_000.MGR"); }

// The music folder again as a fresh user has it: the first run's card
// files moved out of it.
void toneOnFat(const tempDir& t) {
  for (const auto& e : fs::directory_iterator(t / "fat")) fs::remove(e.path());
  writeFile(t / "fat/01.m4a", readFile(t / "music/A/01.m4a"));
}

TEST(Slips, SwappedFoldersAreRefused) {
  NEEDS_AUDIO();
  const slipCase cases[] = {
      {.name = "card folder with its index, then the music folder",
       .args = {"@T@/card", "@T@/music"},
       .out = "@T@/card is a card folder, not a playlist: " + kOrder},
      {.name = "card folder with only track files",
       .args = {"@T@/card", "@T@/music"},
       .prepare = removeIndex,
       .out = "@T@/card is a card folder, not a playlist: " + kOrder},
      {.name = "card folder as a later input",
       .args = {"@T@/list.m3u", "@T@/card/", "@T@/music"},
       .out = "@T@/card/ is a card folder, not a playlist: " + kOrder},
      {.name = "swapped, with --update",
       .args = {"--update", "@T@/card", "@T@/music"},
       .out = "@T@/card is a card folder, not a playlist: " + kOrder},
      {.name = "music folder as the card: a hint, the run goes on",
       .args = {"@T@/list.m3u", "@T@/music"},
       .out = "1 titles are found\ncopied @T@/music/SDS_0000.3g2, 01\n",
       .err = kMusicHint,
       .status = 0,
       .refused = false},
      {.name = "music folder as the card of an update",
       .args = {"-u", "@T@/list.m3u", "@T@/music"},
       .out = "@T@/music/ is no card brimvale wrote: it holds audio files and "
              "no card files\n",
       .err = kMusicHint},
      {.name = "music folder as the card of an update's dry run",
       .args = {"-u", "-n", "@T@/list.m3u", "@T@/music"},
       .out = "@T@/music/ is no card brimvale wrote: it holds audio files and "
              "no card files\n",
       .err = kMusicHint},
      {.name = "FAT card folder as the input",
       .args = {"@T@/fat", "@T@/music"},
       .out = "@T@/fat is a card folder, not a playlist: " + kOrder,
       .fatCard = true},
      {.name = "FAT folder of audio as the card of an update",
       .args = {"-u", "@T@/list.m3u", "@T@/fat"},
       .prepare = toneOnFat,
       .out = "@T@/fat/ is no card brimvale wrote: it holds audio files and "
              "no card files\n",
       .err = "hint: @T@/fat holds audio files and no card files: is it the "
              "music folder? The order is brimvale PLAYLIST... CARD_DIR\n",
       .fatCard = true},
  };
  expectSlips(cases);
}

TEST(Slips, MissingAndWrongKindToldApart) {
  NEEDS_AUDIO();
  const slipCase cases[] = {
      {.name = "missing playlist",
       .args = {"@T@/none.m3u", "@T@/card"},
       .out = "@T@/none.m3u is not ordinary file.\n",
       .err = "hint: @T@/none.m3u does not exist\n"},
      {.name = "playlist in a missing folder",
       .args = {"@T@/gone/list.m3u", "@T@/card"},
       .out = "@T@/gone/list.m3u is not ordinary file.\n",
       .err = "hint: @T@/gone/list.m3u does not exist: there is no folder "
              "@T@/gone\n"},
      {.name = "playlist below a file",
       .args = {"@T@/list.m3u/list.m3u", "@T@/card"},
       .out = "@T@/list.m3u/list.m3u is not ordinary file.\n",
       .err = "hint: @T@/list.m3u/list.m3u does not exist: @T@/list.m3u is a "
              "file, not a folder\n"},
      {.name = "playlist that is a link to nothing",
       .args = {"@T@/link.m3u", "@T@/card"},
       .prepare =
           [](const tempDir& t) {
             fs::create_symlink(t / "gone.m3u", t / "link.m3u");
           },
       .out = "@T@/link.m3u is not ordinary file.\n",
       .err = "hint: @T@/link.m3u is a link to nothing\n"},
      {.name = "playlist in a folder its user cannot look into",
       .args = {"@T@/list.m3u", "@T@/card"},
       .out = "@T@/list.m3u is not ordinary file.\n",
       .err = "hint: @T@/list.m3u cannot be looked at: permission denied\n",
       .asUser = 65534},
      {.name = "playlist that is a device",
       .args = {"/dev/null", "@T@/card"},
       .out = "/dev/null is not ordinary file.\n",
       .err = "hint: /dev/null is neither a file nor a folder\n"},
      {.name = "a folder where --list-playlists wants an export",
       .args = {"--list-playlists", "@T@/music"},
       .out = "--list-playlists applies to a library export\n",
       .err = "hint: @T@/music is a folder, not a library export\n"},
      {.name = "a folder where --playlist wants an export",
       .args = {"-p", "Mix", "@T@/music", "@T@/card"},
       .out = "--playlist applies to a library export\n",
       .err = "hint: @T@/music is a folder, not a library export\n"},
      {.name = "a folder of playlists given for one of them",
       .args = {"@T@/lists", "@T@/card"},
       .prepare =
           [](const tempDir& t) {
             fs::create_directory(t / "lists");
             writeFile(t / "lists/list.m3u", "../music/A/01.m4a\n");
           },
       .out = "0 titles are found\n@T@/lists holds no audio files.\n"},
      {.name = "card path that is a file",
       .args = {"@T@/list.m3u", "@T@/list.m3u"},
       .out = "@T@/list.m3u/ is not directory.\n",
       .err = "hint: @T@/list.m3u is a file, not a folder\n"},
      {.name = "missing card folder",
       .args = {"@T@/list.m3u", "@T@/sd"},
       .out = "@T@/sd/ is not directory.\n",
       .err = "hint: @T@/sd does not exist\n"},
      {.name = "missing card parent",
       .args = {"@T@/list.m3u", "@T@/media/sd/"},
       .out = "@T@/media/sd/ is not directory.\n",
       .err = "hint: @T@/media/sd/ does not exist: there is no folder "
              "@T@/media\n"},
      {.name = "card path below a file",
       .args = {"@T@/list.m3u", "@T@/list.m3u/sd"},
       .out = "@T@/list.m3u/sd/ is not directory.\n",
       .err = "hint: @T@/list.m3u/sd does not exist: @T@/list.m3u is a file, "
              "not a folder\n"},
      {.name = "card path that is a device",
       .args = {"@T@/list.m3u", "/dev/null"},
       .out = "/dev/null/ is not directory.\n",
       .err = "hint: /dev/null is neither a file nor a folder\n"},
  };
  expectSlips(cases);
}

// What is no slip stays as it was: a music folder holding a card folder, a
// card holding what a killed run set aside, and cards that hold no card
// files yet but nothing of audio either.
TEST(Slips, OrdinaryFoldersPass) {
  NEEDS_AUDIO();
  const auto titles = [](const std::string& card) {
    return "1 titles are found\ncopied @T@/" + card + "/SDS_0000.3g2, 01\n";
  };
  const slipCase cases[] = {
      {.name = "a music folder holding the card",
       .args = {"@T@/music", "@T@/music/sd"},
       .prepare =
           [](const tempDir& t) { fs::rename(t / "card", t / "music/sd"); },
       .out = titles("music/sd"),
       .status = 0,
       .refused = false},
      {.name = "a card a killed run left with only a set-aside track",
       .args = {"@T@/list.m3u", "@T@/card"},
       .prepare =
           [](const tempDir& t) {
             fs::rename(t / "card/SDS_0000.3g2", t / "card/~BVH0000.TMP");
             fs::remove(t / "card/SD_F_000.MGR");
           },
       .out = titles("card"),
       .status = 0,
       .refused = false},
      {.name = "an empty card",
       .args = {"@T@/music", "@T@/sd"},
       .prepare = [](const tempDir& t) { fs::create_directory(t / "sd"); },
       .out = titles("sd"),
       .status = 0,
       .refused = false},
      {.name = "a card of photos and notes",
       .args = {"@T@/music", "@T@/sd"},
       .prepare =
           [](const tempDir& t) {
             fs::create_directories(t / "sd/DCIM");
             writeFile(t / "sd/DCIM/IMG_0001.JPG",
                       "\xFF\xD8\xFF\xE0 not audio");
             writeFile(t / "sd/notes.txt", "notes");
           },
       .out = titles("sd"),
       .status = 0,
       .refused = false},
  };
  expectSlips(cases);
}

}  // namespace
