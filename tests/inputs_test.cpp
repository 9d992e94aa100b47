// Several inputs onto one card, end to end through the real binary: mixed
// kinds numbered on in order, one export's playlists one after another,
// tracks left out by rating, and more entries in all than the card holds.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "card/card_names.h"
#include "card/run_record.h"
#include "test_util.h"

namespace {

using testutil::expectedMgr;
using testutil::exportXml;
using testutil::fakeTrack;
using testutil::firstDifference;
using testutil::folderBytes;
using testutil::readFile;
using testutil::replaceAll;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// The sources every case finds in @T@/music, by name.
const std::map<std::string, std::string> kMusic = {
    {"a.m4a", "audio of a"},
    {"b.m4a", "audio of b"},
    {"c.m4a", "audio of c"},
    {"d.m4a", "audio of d"},
};

// The location keeps @T@, since the folder is not known here; writeInputs puts the real path in
// once the whole export is built.
fakeTrack song(int id, const std::string& title, const std::string& file) {
  return {id,
          {{"Name", title}, {"Location", "file://localhost@T@/music/" + file}}};
}

// The inputs every case may name, in @T@: an export of two playlists, an
// M3U, an XSPF, an export with ratings, and an M3U of 600 entries.
void writeInputs(const tempDir& t) {
  fs::create_directory(t / "music");
  // Each file is a short text of its own, so the bytes found under a card number tell which source
  // was copied there.
  for (const auto& [name, bytes] : kMusic) writeFile(t / "music" / name, bytes);
  // Track 1 is in both playlists, so a run that names both meets a.m4a twice and expects a hint
  // for one repeat. Two lists track 3 ahead of track 1, which tells playlist order from the order
  // of the ids.
  const std::string xml =
      exportXml({song(1, "Ay", "a.m4a"), song(2, "Bee", "b.m4a"),
                 song(3, "Sea", "c.m4a")},
                {{"One", {1, 2}}, {"Two", {3, 1}}});
  writeFile(t / "list.xml", replaceAll(xml, "@T@", t.str()));
  // d.m4a has a title line and b.m4a has none, so the cases expect Dee for the first and the
  // file's bare name, b, for the second.
  writeFile(t / "two.m3u",
            "#EXTM3U\n#EXTINF:10,Dee\nmusic/d.m4a\nmusic/b.m4a\n");
  // The ./ in the location makes this a second spelling of music/a.m4a; the mixed case still
  // counts it among the entries that name an earlier file.
  writeFile(t / "one.xspf",
            "<?xml version=\"1.0\"?>\n<playlist version=\"1\" "
            "xmlns=\"http://xspf.org/ns/0/\"><trackList>\n<track><location>"
            "music/./a.m4a</location><title>Ay again</title></track>\n"
            "</trackList></playlist>\n");
  const std::string rated = readFile(fs::path(FIXTURE_DIR) / "rated.xml");
  writeFile(t / "rated.xml", replaceAll(rated, "@DIR@", t.str()));
  std::string big;
  // 600 entries stay under the limit of 1023 for one input, while the same list given twice makes
  // 1200 and goes over it.
  for (int i = 0; i < 600; ++i) big += "music/a.m4a\n";
  writeFile(t / "big.m3u", big);
}

// One run and what it must leave behind. The tables fill these by field name, and C++ wants such
// names in the order declared here, so moving a field means reordering the cases as well. @T@ may
// stand in out, err and before too.
struct inputsCase {
  std::string name;
  std::vector<std::string> args;  // "@T@" is the case's folder
  std::string out;
  std::string err;
  // This also decides how the card is judged: expectRuns builds the wanted card from the card
  // field for 0, and otherwise wants it as it was before the run.
  int status = 0;
  // The card's tracks in order: the source each number holds, and its
  // title in the index ("" for a number without a file).
  std::vector<std::pair<std::string, std::string>> card{};
  std::vector<std::string> before{};  // the arguments of a run made first
};

// The card a case expects: each number's source bytes, and the index.
std::map<std::string, std::string> expectedCard(const inputsCase& c) {
  std::map<std::string, std::string> files;
  std::map<int, std::string> titles;
  for (std::size_t n = 0; n < c.card.size(); ++n) {
    const auto& [source, title] = c.card[n];
    // An empty source uses up its number but gives neither a file nor a title. In mixedCard number
    // 2 is such a gap, so Dee stays at number 3.
    if (source.empty()) continue;
    // A copy keeps the source's bytes unchanged. at() throws on a name that kMusic lacks, so a
    // mistyped case fails rather than expecting an empty file.
    files[trackFileName(static_cast<int32_t>(n))] = kMusic.at(source);
    titles[static_cast<int>(n)] = title;
  }
  files["SD_F_000.MGR"] = expectedMgr(0, titles);
  return files;
}

std::vector<std::string> inFolder(const std::vector<std::string>& args,
                                  const tempDir& t) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    out.push_back(replaceAll(a, "@T@", t.str()));
  }
  return out;
}

// Runs each case in a fresh folder: its lines, its status, and every byte
// of the card (as it was before, for a refused run).
void expectRuns(const std::vector<inputsCase>& cases) {
  for (const inputsCase& c : cases) {
    tempDir t;
    writeInputs(t);
    fs::create_directory(t / "card");
    if (!c.before.empty()) {
      ASSERT_EQ(testutil::runBrimvale(inFolder(c.before, t)).status, 0)
          << c.name;
    }
    const auto was = folderBytes(t / "card");
    const auto r = testutil::runBrimvale(inFolder(c.args, t));
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str())) << c.name;
    EXPECT_EQ(r.err, replaceAll(c.err, "@T@", t.str())) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    auto card = folderBytes(t / "card");
    auto want = c.status == 0 ? expectedCard(c) : was;
    EXPECT_EQ(firstDifference(card["SD_F_000.MGR"], want["SD_F_000.MGR"]), "")
        << c.name;
    card.erase("SD_F_000.MGR");
    want.erase("SD_F_000.MGR");
    // What an update's manifest holds is the update tests' own.
    if (c.status == 0) {
      card.erase("BRIMVALE.MAN");
      card.erase(kRunRecordName);
    }
    EXPECT_EQ(card, want) << c.name;
  }
}

// Expected when the export is read and no -p or --playlist picks one of its playlists; the cases
// that do pick one have no such line.
const std::string kWhich =
    "hint: @T@/list.xml holds 2 playlists; copying the first, One; see "
    "--list-playlists\n";

// The hint after each count of several inputs, naming what it counted.
std::string countedIn(int count, const std::string& input,
                      const std::string& playlist = "") {
  return "hint: the " + std::to_string(count) +
         (count == 1 ? " title found is in " : " titles found are in ") +
         input + (playlist.empty() ? "" : ", playlist " + playlist) + "\n";
}

TEST(Inputs, SeveralOntoOneCard) {
  NEEDS_AUDIO();
  const std::string mixedOut =
      "3 titles are found\n2 titles are found\n1 titles are found\n"
      "copied @T@/card/SDS_0000.3g2, Ay\n"
      "copied @T@/card/SDS_0001.3g2, Bee\n"
      "copied @T@/card/SDS_0002.3g2, Dee\n"
      "copied @T@/card/SDS_0003.3g2, b\n"
      "copied @T@/card/SDS_0004.3g2, Ay again\n";
  // The export's playlist has two items of its three tracks: it gives the
  // card its items alone, no empty number before the next input's.
  const std::vector<std::pair<std::string, std::string>> mixedCard = {
      {"a.m4a", "Ay"},
      {"b.m4a", "Bee"},
      {"d.m4a", "Dee"},
      {"b.m4a", "b"},
      {"a.m4a", "Ay again"}};
  const std::vector<std::string> mixed = {"@T@/list.xml", "@T@/two.m3u",
                                          "@T@/one.xspf", "@T@/card"};
  std::vector<std::string> update = mixed;
  update.insert(update.begin(), "--update");
  expectRuns({
      {.name = "an export, an M3U and an XSPF",
       .args = mixed,
       .out = mixedOut,
       .err = countedIn(3, "@T@/list.xml") + kWhich +
              countedIn(2, "@T@/two.m3u") + countedIn(1, "@T@/one.xspf") +
              "hint: 2 entries name a file an earlier entry names; each is "
              "copied again\n",
       .card = mixedCard},
      {.name = "an update given the same inputs again keeps every file",
       .args = update,
       .out = replaceAll(mixedOut, "copied", "kept") +
              "0 copied, 0 converted, 5 kept, 0 moved, 0 removed, 0 failed, "
              "0 bytes written\n",
       .err = countedIn(3, "@T@/list.xml") + kWhich +
              countedIn(2, "@T@/two.m3u") + countedIn(1, "@T@/one.xspf") +
              "hint: 2 entries name a file an earlier entry names; each is "
              "copied again\n",
       .card = mixedCard,
       .before = update},
      {.name = "two playlists of one export, in the order named",
       .args = {"-p", "Two", "--playlist=One", "@T@/list.xml", "@T@/card"},
       .out = "2 titles are found\n2 titles are found\n"
              "copied @T@/card/SDS_0000.3g2, Sea\n"
              "copied @T@/card/SDS_0001.3g2, Ay\n"
              "copied @T@/card/SDS_0002.3g2, Ay\n"
              "copied @T@/card/SDS_0003.3g2, Bee\n",
       .err = countedIn(2, "@T@/list.xml", "Two") +
              countedIn(2, "@T@/list.xml", "One") +
              "hint: 1 entries name a file an earlier entry names; each is "
              "copied again\n",
       .card = {{"c.m4a", "Sea"},
                {"a.m4a", "Ay"},
                {"a.m4a", "Ay"},
                {"b.m4a", "Bee"}}},
      {.name = "a playlist named is read out of each export, not the M3U",
       .args = {"-p", "Two", "@T@/two.m3u", "@T@/list.xml", "@T@/card"},
       .out = "2 titles are found\n2 titles are found\n"
              "copied @T@/card/SDS_0000.3g2, Dee\n"
              "copied @T@/card/SDS_0001.3g2, b\n"
              "copied @T@/card/SDS_0002.3g2, Sea\n"
              "copied @T@/card/SDS_0003.3g2, Ay\n",
       .err = countedIn(2, "@T@/two.m3u") + countedIn(2, "@T@/list.xml", "Two"),
       .card = {{"d.m4a", "Dee"},
                {"b.m4a", "b"},
                {"c.m4a", "Sea"},
                {"a.m4a", "Ay"}}},
      {.name = "more entries in all than the card holds change nothing",
       .args = {"@T@/big.m3u", "@T@/big.m3u", "@T@/card"},
       .out = "600 titles are found\n600 titles are found\n"
              "ABORT! 1200 tracks in all, more than 1023.\n",
       .err = countedIn(600, "@T@/big.m3u") + countedIn(600, "@T@/big.m3u"),
       .status = 1,
       .before = mixed},
      {.name = "a refused input ends the run before the next is read",
       .args = {"-p", "Three", "@T@/list.xml", "@T@/big.m3u", "@T@/card"},
       .out = "no playlist named Three in @T@/list.xml\n",
       .err = "",
       .status = 1,
       .before = mixed},
  });
}

TEST(Inputs, MinRating) {
  NEEDS_AUDIO();
  const std::string found = "4 titles are found\n2 titles are found\n";
  const std::string counted =
      countedIn(4, "@T@/rated.xml") + countedIn(2, "@T@/two.m3u");
  const std::vector<std::string> inputs = {"@T@/rated.xml", "@T@/two.m3u",
                                           "@T@/card"};
  const auto with = [&inputs](const std::string& stars) {
    std::vector<std::string> args = {"--min-rating", stars};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
  };
  expectRuns({
      {.name = "0 stars keeps every track",
       .args = with("0"),
       .out = found + "copied @T@/card/SDS_0000.3g2, One\n"
                      "copied @T@/card/SDS_0001.3g2, Five\n"
                      "copied @T@/card/SDS_0002.3g2, Unrated\n"
                      "copied @T@/card/SDS_0003.3g2, Three\n"
                      "copied @T@/card/SDS_0004.3g2, Dee\n"
                      "copied @T@/card/SDS_0005.3g2, b\n",
       .err = counted +
              "hint: 2 entries name a file an earlier entry names; each is "
              "copied again\n",
       .card = {{"d.m4a", "One"},
                {"a.m4a", "Five"},
                {"c.m4a", "Unrated"},
                {"b.m4a", "Three"},
                {"d.m4a", "Dee"},
                {"b.m4a", "b"}}},
      {.name = "3 stars: a rating of 60 stays, 20 goes, unrated stay",
       .args = with("3"),
       .out = found + "copied @T@/card/SDS_0000.3g2, Five\n"
                      "copied @T@/card/SDS_0001.3g2, Unrated\n"
                      "copied @T@/card/SDS_0002.3g2, Three\n"
                      "copied @T@/card/SDS_0003.3g2, Dee\n"
                      "copied @T@/card/SDS_0004.3g2, b\n",
       .err = counted +
              "hint: 1 entries name a file an earlier entry names; each is "
              "copied again\nhint: tracks rated below 3 stars left out: 1\n",
       .card = {{"a.m4a", "Five"},
                {"c.m4a", "Unrated"},
                {"b.m4a", "Three"},
                {"d.m4a", "Dee"},
                {"b.m4a", "b"}}},
      {.name = "5 stars: the album's rating is not the track's",
       .args = with("5"),
       .out = found + "copied @T@/card/SDS_0000.3g2, Five\n"
                      "copied @T@/card/SDS_0001.3g2, Unrated\n"
                      "copied @T@/card/SDS_0002.3g2, Dee\n"
                      "copied @T@/card/SDS_0003.3g2, b\n",
       .err = counted + "hint: tracks rated below 5 stars left out: 2\n",
       .card = {{"a.m4a", "Five"},
                {"c.m4a", "Unrated"},
                {"d.m4a", "Dee"},
                {"b.m4a", "b"}}},
  });
}

// With --fit, the entries past the card's numbers are left out in order,
// each with its line, instead of refusing the run.
TEST(Inputs, FitLeavesOutWhatIsPastTheCardsNumbers) {
  tempDir t;
  writeInputs(t);
  fs::create_directory(t / "card");
  const auto r = testutil::runBrimvale(
      inFolder({"--fit", "@T@/big.m3u", "@T@/big.m3u", "@T@/card"}, t));
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  int copied = 0;
  int leftOut = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("copied ")) {
      EXPECT_EQ(leftOut, 0) << "a copy after a track left out";
      ++copied;
    }
    // The whole line is matched, with the title taken from the file's name because big.m3u has no
    // title lines.
    if (line == "left out " + (t / "music/a.m4a").string() + ", a") ++leftOut;
  }
  EXPECT_EQ(copied, 1023);
  // 600 + 600 entries less the 1023 that fit leaves 177.
  EXPECT_EQ(leftOut, 177);
  EXPECT_NE(r.err.find("\n177 tracks left out: "), std::string::npos) << r.err;
  // Numbers start at 0, so 1022 is the last of 1023.
  EXPECT_TRUE(fs::exists(t / "card" / trackFileName(1022)));
  EXPECT_FALSE(fs::exists(t / "card" / trackFileName(1023)));
  // The index covers the 1023 numbers: eleven files.
  EXPECT_TRUE(fs::exists(t / "card" / "SD_F_010.MGR"));
  EXPECT_FALSE(fs::exists(t / "card" / "SD_F_011.MGR"));
}

}  // namespace
