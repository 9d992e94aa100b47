// A run that goes on from a killed reorder of the card's own files: killed
// at each of its steps in turn, the same command again leaves every record
// holding the bytes of the track its title names, and no track lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "card/card_names.h"
#include "decode_util.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::folderBytes;
using testutil::readFile;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// An odd count: the middle number is its own source, and its line places
// the files written before it, so that a later number reuses the name of a
// file an earlier number, already in place, read.
constexpr int kTracks = 3;

struct resumeCase {
  const char* name;
  bool fat = false;
  bool update = false;
  int stride = 1;  // every so many kill points (a FAT image's are slow)
};

// Each record of the card's index as brimvale-check lists it: its number
// and title.
std::vector<std::pair<int, std::string>> records(const fs::path& card) {
  const auto checked =
      testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string() + "/"});
  static const std::regex kRow(R"(^ +(\d+) +\d+ +\S+ +\S+  (.*)$)");
  std::vector<std::pair<int, std::string>> rows;
  std::istringstream lines(checked.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kRow)) {
      rows.emplace_back(std::stoi(m[1]), m[2]);
    }
  }
  return rows;
}

// What the card holds, for a failure's message.
std::string describe(const fs::path& card) {
  std::string text;
  for (const auto& [name, bytes] : folderBytes(card)) {
    const auto tags = testutil::fileTags((card / name).string());
    const auto title = tags.find("title");
    text += "  " + name + ": " +
            (title == tags.end() ? std::to_string(bytes.size()) + " bytes"
                                 : title->second) +
            "\n";
  }
  return text;
}

void PrintTo(const resumeCase& c, std::ostream* os) { *os << c.name; }

class Resume : public testing::TestWithParam<resumeCase> {};

TEST_P(Resume, AKilledReorderOfTheCardsOwnFilesGoesOnTrue) {
  NEEDS_AUDIO();
  const resumeCase& c = GetParam();
  tempDir t;
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  std::unique_ptr<testutil::fatMount> fat;
  if (c.fat) {
    fat = std::make_unique<testutil::fatMount>(t / "card", t / "fat.img",
                                               16 << 20);
    if (!fat->mounted()) GTEST_SKIP() << "no FAT image mounts here";
  }
  std::vector<std::string> songs;
  std::string library;
  std::string reorder;
  for (int n = 0; n < kTracks; ++n) {
    const fs::path song = t / "music" / (std::to_string(n) + ".m4a");
    ASSERT_TRUE(writeTone(song.string(),
                          {.format = toneFormat::aac,
                           .seconds = 1.0 + 0.5 * n,
                           .tags = {{"title", "Song " + std::to_string(n)}}}));
    songs.push_back(readFile(song));
    library += song.string() + "\n";
    // Titles come from the files' tags: the list names none.
    reorder += (t / "card" / trackFileName(kTracks - 1 - n)).string() + "\n";
  }
  writeFile(t / "library.m3u", library);
  writeFile(t / "reorder.m3u", reorder);
  const std::string card = (t / "card").string();
  std::vector<std::string> again;
  if (c.update) again.emplace_back("-u");
  again.push_back((t / "reorder.m3u").string());
  again.push_back(card);
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  std::vector<std::string> killedArgs{
      "LD_PRELOAD=" + std::string(KILL_SHIM), "",
      "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0", BRIMVALE_BIN};
  killedArgs.insert(killedArgs.end(), again.begin(), again.end());
  for (int at = 1;; at += c.stride) {
    SCOPED_TRACE("killed at step " + std::to_string(at));
    for (const auto& e : fs::directory_iterator(t / "card")) {
      fs::remove(e.path());
    }
    ASSERT_EQ(runBrimvale({(t / "library.m3u").string(), card}).status, 0);
    killedArgs[1] = "BRIMVALE_KILL_AT=" + std::to_string(at);
    const auto killed = testutil::runProgram("/usr/bin/env", killedArgs);
    const bool whole = killed.status != -1;
    const auto next = whole ? killed : runBrimvale(again);
    EXPECT_EQ(next.status, 0) << killed.out << next.out << next.err;
    const auto rows = records(t / "card");
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kTracks))
        << next.out << describe(t / "card");
    // Each record holds the bytes of the track its title names.
    for (const auto& [number, title] : rows) {
      const fs::path file = t / "card" / trackFileName(number);
      EXPECT_EQ(testutil::fileTags(file.string())["title"], title)
          << "record " << number << "\n"
          << killed.out << next.out << describe(t / "card");
    }
    // No track is lost, and nothing set aside stays.
    std::set<std::string> held;
    for (const auto& [name, bytes] : folderBytes(t / "card")) {
      held.insert(bytes);
      EXPECT_FALSE(heldFileNumber(name)) << name << describe(t / "card");
    }
    for (int n = 0; n < kTracks; ++n) {
      EXPECT_EQ(held.count(songs[static_cast<std::size_t>(n)]), 1U)
          << "Song " << n << " lost\n"
          << killed.out << next.out << describe(t / "card");
    }
    if (whole) break;
    ASSERT_LT(at, 1000) << "the run never ends";
  }
}

INSTANTIATE_TEST_SUITE_P(
    OnAFolderAndOnFat, Resume,
    testing::Values(resumeCase{.name = "folder"},
                    resumeCase{.name = "folderUpdate", .update = true},
                    resumeCase{.name = "fat", .fat = true, .stride = 2},
                    resumeCase{.name = "fatUpdate",
                               .fat = true,
                               .update = true,
                               .stride = 2}),
    [](const testing::TestParamInfo<resumeCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
