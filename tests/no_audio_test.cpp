// A build without audio (-DBRIMVALE_AUDIO=OFF, where alone this is built):
// every run that needs audio is refused, in the same words, before it
// changes a byte of the card; a plain run still copies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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

struct refusedCase {
  const char* name;
  const char* program;  // BRIMVALE_BIN or BRIMVALE_CHECK_BIN
  // "@T@" is the run's folder: list.xml, list.m3u, music/ and card/ in it.
  std::vector<std::string> args;
  std::string out;  // standard output before the refusal's line
  std::string err;  // standard error
  int status;
};

const refusedCase kCases[] = {
    {.name = "-c",
     .program = BRIMVALE_BIN,
     .args = {"-c", "@T@/list.xml", "@T@/card"},
     .out = "",
     .err = "",
     .status = 1},
    {.name = "--convert --gain",
     .program = BRIMVALE_BIN,
     .args = {"--convert", "--gain", "album", "@T@/list.xml", "@T@/card"},
     .out = "",
     .err = "",
     .status = 1},
    {.name = "an update with -c",
     .program = BRIMVALE_BIN,
     .args = {"-u", "-c", "@T@/list.xml", "@T@/card"},
     .out = "",
     .err = "",
     .status = 1},
    {.name = "an update of a card written converting",
     .program = BRIMVALE_BIN,
     .args = {"-u", "@T@/converted.xml", "@T@/converted"},
     .out = "2 titles are found\n",
     .err = "hint: using the card's settings: --convert --bitrate 96\n",
     .status = 1},
    {.name = "a folder input",
     .program = BRIMVALE_BIN,
     .args = {"@T@/music", "@T@/card"},
     .out = "",
     .err = "",
     .status = 1},
    {.name = "a list whose files' tags are read",
     .program = BRIMVALE_BIN,
     .args = {"@T@/list.m3u", "@T@/card"},
     .out = "",
     .err = "",
     .status = 1},
    {.name = "brimvale-check",
     .program = BRIMVALE_CHECK_BIN,
     .args = {"@T@/card"},
     .out = "",
     .err = "",
     .status = 2},
};

// Tracks in music/, an export and an M3U naming them, and two cards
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
    m3u += (t / "music" / file).string() + "\n";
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

TEST(NoAudio, RunsThatNeedItAreRefusedAndChangeNothing) {
  for (const refusedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    tempDir t;
    makeRun(t);
    const auto card = folderBytes(t / "card");
    const auto converted = folderBytes(t / "converted");
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(replaceAll(a, "@T@", t.str()));
    const auto r = runProgram(c.program, args);
    EXPECT_EQ(r.out, c.out + kRefusal);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.summary, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(folderBytes(t / "card"), card);
    EXPECT_EQ(folderBytes(t / "converted"), converted);
  }
}

TEST(NoAudio, TheJsonReportNamesTheRefusal) {
  tempDir t;
  makeRun(t);
  const auto card = folderBytes(t / "card");
  const auto r = runProgram(
      BRIMVALE_BIN,
      {"--json", "-c", (t / "list.xml").string(), (t / "card").string()});
  const std::string first = r.out.substr(0, r.out.find('\n'));
  const auto refused = nlohmann::json::parse(first, nullptr, false);
  ASSERT_TRUE(refused.is_object()) << r.out;
  EXPECT_EQ(refused.value("event", ""), "refused");
  EXPECT_EQ(refused.value("reason", ""), "no-audio-built");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folderBytes(t / "card"), card);
}

TEST(NoAudio, APlainRunStillCopies) {
  tempDir t;
  makeRun(t);
  EXPECT_EQ(readFile(t / "card" / "SDS_0001.3g2"), "audio 2");
  EXPECT_EQ(readFile(t / "converted" / "SDS_0000.3g2"), "audio 2");
}

}  // namespace
