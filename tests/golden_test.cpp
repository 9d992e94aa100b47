// Whole runs of the real binary on fixture playlists: the exact output, the
// exit status and every byte written to the card.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "card/card_names.h"
#include "card/content_hash.h"
#include "card/run_record.h"
#include "test_util.h"

namespace {

using testutil::expectedMgr;
using testutil::firstDifference;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// The card's manifest records each track file written, no other, as it is
// (size and content hash) and what it was copied from.
void expectRecorded(std::map<std::string, std::string> card,
                    const std::map<std::string, std::string>& tracks,
                    const tempDir& t) {
  const auto rows = parseManifest(card[kManifestName]);
  ASSERT_TRUE(rows);
  std::map<std::string, std::string> recorded;
  for (const manifestRow& row : *rows) {
    const std::string name = trackFileName(row.slot.number);
    const std::string& bytes = card[name];
    EXPECT_EQ(row.slot.kind, slotKind::track) << name;
    EXPECT_EQ(row.cardSize, static_cast<int64_t>(bytes.size())) << name;
    EXPECT_EQ(row.hash, hashOf({reinterpret_cast<const uint8_t*>(bytes.data()),
                                bytes.size()}))
        << name;
    EXPECT_EQ(row.source.settings, kCopySettings) << name;
    recorded[name] = readFile(row.source.path);
    EXPECT_TRUE(row.source.path.starts_with((t / "music").string())) << name;
  }
  EXPECT_EQ(recorded, tracks);
}

const std::map<std::string, std::string> kSources = {
    {"a.m4a", "audio of a"},
    {"b b.m4a", std::string("audio\0of b b", 12)},
    {"\xE3\x81\x82.m4a", "audio of hiragana a"},
};

// Every file in folder and its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_directory()) continue;
    files[e.path().filename().string()] = readFile(e.path());
  }
  return files;
}

struct goldenCase {
  std::string fixture;  // in tests/fixtures; "@DIR@" is the run's folder
  std::string cardArg;  // the second argument, relative to the run's folder
  std::string out;      // "@T@" is the run's folder
  int status;
  std::map<std::string, std::string> tracks;  // the SDS files expected
  std::map<int, std::string> titles;  // copied records: Shift_JIS titles
  int indexFiles;
  std::string blocker{};  // a folder made in the card under this name
};

const goldenCase kCases[] = {
    {"mix.xml",
     "card",
     "4 titles are found\n"
     "copied @T@/card/SDS_0000.3g2, \xE9\x9D\x92\xE3\x81\x84\xE7\xA9\xBA\n"
     "copied @T@/card/SDS_0001.3g2, Hello\n"
     "copied @T@/card/SDS_0002.3g2, Hello\n"
     "location error http://radio.invalid/live.mp3\n"
     "copied @T@/card/SDS_0004.3g2, Rock & Roll\n",
     0,
     {{"SDS_0000.3g2", kSources.at("b b.m4a")},
      {"SDS_0001.3g2", kSources.at("a.m4a")},
      {"SDS_0002.3g2", kSources.at("a.m4a")},
      {"SDS_0004.3g2", kSources.at("\xE3\x81\x82.m4a")}},
     {{0, "\x90\xC2\x82\xA2\x8B\xF3"},
      {1, "Hello"},
      {2, "Hello"},
      {4, "Rock & Roll"}},
     1},
    {"short.xml",
     "card/",
     "3 titles are found\n"
     "can't open file @T@/music/missing.m4a\n"
     "no location for @T@/card/SDS_0001.3g2, (NO NAME)\n"
     "no location for @T@/card/SDS_0002.3g2, (NO NAME)\n"
     "@T@/list.xml: none of its 3 entries could be read; the card is "
     "unchanged\n",
     1,  // the one file named is missing: the card is left as it was
     {},
     {},
     0},
    {"no_tracks.xml",
     "card",
     "@T@/list.xml is not a playlist export.\n",
     1,
     {},
     {},
     0},
    {"empty.xml", "card", "0 titles are found\n", 0, {}, {}, 1},
    {"empty.xml",
     "card",
     "0 titles are found\n"
     "can't create file @T@/card/SD_F_000.MGR\nMGRfile output Failed\n",
     1,
     {},
     {},
     0,
     "SD_F_000.MGR"},
};

TEST(Golden, WholeRuns) {
  for (const goldenCase& c : kCases) {
    tempDir t;
    fs::create_directory(t / "music");
    fs::create_directory(t / "card");
    if (!c.blocker.empty()) fs::create_directory(t / "card" / c.blocker);
    for (const auto& [name, bytes] : kSources) {
      writeFile(t / "music" / name, bytes);
    }
    const std::string xml = readFile(fs::path(FIXTURE_DIR) / c.fixture);
    ASSERT_FALSE(xml.empty()) << c.fixture;
    writeFile(t / "list.xml", replaceAll(xml, "@DIR@", t.str()));

    const auto r =
        runBrimvale({(t / "list.xml").string(), (t / c.cardArg).string()});
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str())) << c.fixture;
    EXPECT_EQ(r.status, c.status) << c.fixture;
    EXPECT_EQ(r.err, "") << c.fixture;
    auto card = filesIn(t / "card");
    for (int f = 0; f < c.indexFiles; ++f) {
      const std::string name = "SD_F_00" + std::to_string(f) + ".MGR";
      EXPECT_EQ(firstDifference(card[name], expectedMgr(f, c.titles)), "")
          << c.fixture << " " << name;
      card.erase(name);
    }
    // A run that wrote its index records what it wrote.
    if (c.status == 0) expectRecorded(card, c.tracks, t);
    EXPECT_EQ(card.erase(kManifestName), c.status == 0 ? 1U : 0U) << c.fixture;
    card.erase(kRunRecordName);
    EXPECT_EQ(card, c.tracks) << c.fixture;
  }
}

}  // namespace
