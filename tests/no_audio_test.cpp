// A build without audio (-DBRIMVALE_AUDIO=OFF, where alone this is built):
// every run that needs audio is refused, in the same words, before it
// changes a byte of the card; a list whose files' tags would be read is
// copied with the playlist's titles, after a hint; a plain run still copies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "card/manifest.h"
#include "test_util.h"

namespace {

using testutil::folderBytes;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runProgram;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

constexpr char kRefusal[] = "brimvale was built without audio support\n";

struct runCase {
  const char* name;
  const char* program;  // BRIMVALE_BIN or BRIMVALE_CHECK_BIN
  // "@T@" is the run's folder: list.xml, list.m3u, music/ and card/ in it.
  std::vector<std::string> args;
  std::string out;  // standard output, "@T@" as above
  std::string err;  // standard error
  int status;
  bool refused = true;  // else it copies list.m3u's two tracks, reversed
};

const runCase kCases[] = {
    {.name = "-c",
     .program = BRIMVALE_BIN,
     .args = {"-c", "@T@/list.xml", "@T@/card"},
     .out = kRefusal,
     .err = "",
     .status = 1},
    {.name = "--convert --gain",
     .program = BRIMVALE_BIN,
     .args = {"--convert", "--gain", "album", "@T@/list.xml", "@T@/card"},
     .out = kRefusal,
     .err = "",
     .status = 1},
    {.name = "an update with -c",
     .program = BRIMVALE_BIN,
     .args = {"-u", "-c", "@T@/list.xml", "@T@/card"},
     .out = kRefusal,
     .err = "",
     .status = 1},
    {.name = "an update of a card written converting",
     .program = BRIMVALE_BIN,
     .args = {"-u", "@T@/converted.xml", "@T@/converted"},
     .out = std::string("2 titles are found\n") + kRefusal,
     .err = "hint: using the card's settings: --convert --bitrate 96\n",
     .status = 1},
    {.name = "a folder input",
     .program = BRIMVALE_BIN,
     .args = {"@T@/music", "@T@/card"},
     .out = kRefusal,
     .err = "",
     .status = 1},
    {.name = "a list whose files' tags would be read",
     .program = BRIMVALE_BIN,
     .args = {"@T@/list.m3u", "@T@/card"},
     .out = "2 titles are found\n"
            "copied @T@/card/SDS_0000.3g2, song2\n"
            "copied @T@/card/SDS_0001.3g2, song1\n",
     .err = "hint: brimvale was built without audio support; the titles are "
            "the playlist's\n",
     .status = 0,
     .refused = false},
    {.name = "brimvale-check",
     .program = BRIMVALE_CHECK_BIN,
     .args = {"@T@/card"},
     .out = kRefusal,
     .err = "",
     .status = 2},
};

// Tracks in music/, an export and an M3U naming them (the other way
// round), and two cards
// written without converting: card/ and converted/, whose manifest then
// says that it was written converting at 96 kb/s.
void makeRun(const tempDir& t) {
  fs::create_directories(t / "music");
  std::vector<testutil::fakeTrack> tracks;
  std::string m3u;
  for (const int n : {1, 2}) {
    const std::string file = "song" + std::to_string(n) + ".m4a";
    writeFile(t / "music" / file, "audio " + std::to_string(n));
    tracks.push_back(
        {n,
         {{"Name", "Song " + std::to_string(n)},
          {"Location", "file://localhost" + (t / "music" / file).string()}}});
    m3u.insert(0, (t / "music" / file).string() + "\n");  // reversed
  }
  writeFile(t / "list.xml", testutil::playlistXml(tracks, {1, 2}));
  writeFile(t / "converted.xml", testutil::playlistXml(tracks, {2}));
  writeFile(t / "list.m3u", m3u);
  // A plain run for one card, an update (which leaves a manifest) for the
  // other.
  for (const auto& args : {std::vector<std::string>{"@T@/list.xml", "@T@/card"},
                           {"-u", "@T@/converted.xml", "@T@/converted"}}) {
    std::vector<std::string> run;
    for (const std::string& a : args)
      run.push_back(replaceAll(a, "@T@", t.str()));
    fs::create_directories(run.back());
    const auto r = testutil::runBrimvale(run);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  const fs::path manifest = t / "converted" / kManifestName;
  const auto rows = parseManifest(readFile(manifest));
  ASSERT_TRUE(rows);
  writeFile(manifest, formatManifest(*rows, "aac-lc 96"));
}

TEST(NoAudio, RefusedRunsChangeNothingAndListsGoOnWithoutTags) {
  for (const runCase& c : kCases) {
    SCOPED_TRACE(c.name);
    tempDir t;
    makeRun(t);
    const auto card = folderBytes(t / "card");
    const auto converted = folderBytes(t / "converted");
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(replaceAll(a, "@T@", t.str()));
    const auto r = runProgram(c.program, args);
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str()));
    EXPECT_EQ(r.err, c.err);
    // A refused run of brimvale says it copied nothing; the checker has none.
    const std::string summary =
        !c.refused ? "brimvale: 2 tracks: 2 copied, "
        : std::string(c.program) == BRIMVALE_BIN
            ? "brimvale: nothing copied, exit status 1\n"
            : "";
    EXPECT_EQ(r.summary.substr(0, summary.size()), summary) << r.summary;
    EXPECT_EQ(r.summary.empty(), summary.empty()) << r.summary;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(folderBytes(t / "converted"), converted);
    if (c.refused) {
      EXPECT_EQ(folderBytes(t / "card"), card);
    } else {
      EXPECT_EQ(readFile(t / "card" / "SDS_0000.3g2"), "audio 2");
      EXPECT_EQ(readFile(t / "card" / "SDS_0001.3g2"), "audio 1");
    }
  }
}

// --json names the refusal of -c and the hint of a list's tags by the
// build's own words.
TEST(NoAudio, TheJsonReportNamesIt) {
  struct jsonCase {
    std::string input;
    std::vector<std::string> options;
    std::string event;
    std::string member;
    std::string value;
    int status;
  };
  const jsonCase cases[] = {
      {.input = "list.xml",
       .options = {"-c"},
       .event = "refused",
       .member = "reason",
       .value = "no-audio-built",
       .status = 1},
      {.input = "list.m3u",
       .options = {},
       .event = "hint",
       .member = "hint",
       .value = "no-audio-built",
       .status = 0},
  };
  for (const jsonCase& c : cases) {
    SCOPED_TRACE(c.input);
    tempDir t;
    makeRun(t);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((t / c.input).string());
    args.push_back((t / "card").string());
    const auto r = runProgram(BRIMVALE_BIN, args);
    int found = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const auto object = nlohmann::json::parse(line, nullptr, false);
      ASSERT_TRUE(object.is_object()) << line;
      found += object.value("event", "") == c.event &&
                       object.value(c.member, "") == c.value
                   ? 1
                   : 0;
    }
    EXPECT_EQ(found, 1) << r.out;
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(NoAudio, APlainRunStillCopies) {
  tempDir t;
  makeRun(t);
  EXPECT_EQ(readFile(t / "card" / "SDS_0001.3g2"), "audio 2");
  EXPECT_EQ(readFile(t / "converted" / "SDS_0000.3g2"), "audio 2");
}

}  // namespace
