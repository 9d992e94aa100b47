// Runs that must say what went wrong: input that is not a playlist or is cut
// short, foreign locations, usage errors, summaries, and updates that keep
// the card's settings and count what they remove. End to end, through the
// real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testutil::exportXml;
using testutil::fakePlaylist;
using testutil::fakeTrack;
using testutil::readFile;
using testutil::replaceAll;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Every file of a folder and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] =
        e.is_directory() ? "(folder)" : readFile(e.path());
  }
  return out;
}

// A track of t/music/NAME, titled title.
fakeTrack song(int id, const std::string& title, const std::string& file) {
  return {id, {{"Name", title}, {"Location", "file://localhost@T@/" + file}}};
}

const std::vector<fakeTrack> kTwo = {song(1, "One", "music/1.m4a"),
                                     song(2, "Two", "music/2.m4a")};

// An export of kTwo with one playlist "Mix" of both.
std::string twoTracks() { return exportXml(kTwo, {{"Mix", {1, 2}}}); }

// text up to (not with) the first line that holds marker.
std::string cutBefore(const std::string& text, const std::string& marker,
                      int skip = 0) {
  std::size_t at = text.find(marker);
  while (skip-- > 0) at = text.find(marker, at + 1);
  return text.substr(0, text.rfind('\n', at) + 1);
}

struct runCase {
  std::string name;
  std::string xml;  // "@T@" is the case's folder
  std::vector<std::string> args;
  std::string out;  // "@T@" is the case's folder
  std::string err;
  int status;
  bool cardKept;  // the card must keep every byte
};

// A folder t with music/1.m4a and music/2.m4a, a card t/card filled from
// them by a first run, and list.xml holding the case's export.
void runCases(std::span<const runCase> cases) {
  for (const runCase& c : cases) {
    tempDir t;
    fs::create_directories(t / "music");
    fs::create_directories(t / "card");
    writeFile(t / "music/1.m4a", "audio one");
    writeFile(t / "music/2.m4a", "audio two");
    writeFile(t / "good.xml", replaceAll(twoTracks(), "@T@", t.str()));
    ASSERT_EQ(testutil::runBrimvale(
                  {"-u", (t / "good.xml").string(), (t / "card").string()})
                  .status,
              0);
    const auto before = snapshot(t / "card");
    writeFile(t / "list.xml", replaceAll(c.xml, "@T@", t.str()));
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(replaceAll(a, "@T@", t.str()));
    }
    const auto r = testutil::runBrimvale(args);
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str())) << c.name;
    EXPECT_EQ(r.err, replaceAll(c.err, "@T@", t.str())) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.cardKept) {
      EXPECT_EQ(snapshot(t / "card"), before) << c.name;
    }
  }
}

const std::string kNoTracks =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
    "\t<key>Playlists</key>\n\t<array>\n\t</array>\n</dict>\n</plist>\n";

TEST(Honest, InputThatIsNoPlaylistChangesNothing) {
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  const std::string whole = twoTracks();
  const std::string tracksOnly = cutBefore(whole, "<key>Playlists</key>");
  const std::string noPlaylists = tracksOnly + "</dict>\n</plist>\n";
  const std::string notExport = "@T@/list.xml is not a playlist export.\n";
  const std::string cut =
      "@T@/list.xml ends before its playlist is complete.\n";
  const runCase cases[] = {
      {"no Tracks section", kNoTracks, {list, card}, notExport, "", 1, true},
      {"no Tracks section, update",
       kNoTracks,
       {"-u", list, card},
       notExport,
       "",
       1,
       true},
      {"no Tracks section, listing",
       kNoTracks,
       {"-l", list},
       notExport,
       "",
       1,
       true},
      {"no Tracks section, by name",
       kNoTracks,
       {"-p", "Mix", list, card},
       notExport,
       "",
       1,
       true},
      {"cut inside a track",
       cutBefore(whole, "<key>Name</key>"),
       {list, card},
       cut,
       "",
       1,
       true},
      {"cut before the section closes",
       tracksOnly.substr(0, tracksOnly.rfind("\t</dict>")),
       {"-u", list, card},
       cut,
       "",
       1,
       true},
      {"cut inside a track, by name",
       cutBefore(whole, "<key>Name</key>"),
       {"-p", "Mix", list, card},
       cut,
       "",
       1,
       true},
      {"cut inside a track, listing",
       cutBefore(whole, "<key>Name</key>"),
       {"-l", list},
       cut,
       "",
       1,
       true},
      {"cut inside the items",
       cutBefore(whole, "<integer>2</integer>", 1),
       {list, card},
       "2 titles are found\n" + cut,
       "",
       1,
       true},
      {"cut inside the items, by name",
       cutBefore(whole, "<integer>2</integer>", 1),
       {"-p", "Mix", list, card},
       "1 titles are found\n" + cut,
       "",
       1,
       true},
      {"no playlist at all",
       noPlaylists,
       {list, card},
       "2 titles are found\n@T@/list.xml holds no playlist.\n",
       "",
       1,
       true},
      {"no playlist at all, update",
       noPlaylists,
       {"-u", "-n", list, card},
       "2 titles are found\n@T@/list.xml holds no playlist.\n",
       "",
       1,
       true},
  };
  runCases(cases);
}

TEST(Honest, AnEmptyPlaylistLeavesAnEmptyIndex) {
  for (const bool itemsKey : {true, false}) {
    tempDir t;
    fs::create_directories(t / "card");
    fakePlaylist empty{"Empty", {}};
    empty.itemsKey = itemsKey;
    writeFile(t / "list.xml", exportXml({}, {empty}));
    const auto r = testutil::runBrimvale(
        {(t / "list.xml").string(), (t / "card").string()});
    EXPECT_EQ(r.out, "0 titles are found\n") << itemsKey;
    EXPECT_EQ(r.status, 0) << itemsKey;
    EXPECT_EQ(testutil::firstDifference(readFile(t / "card/SD_F_000.MGR"),
                                        testutil::expectedMgr(0, {})),
              "")
        << itemsKey;
  }
}

// An export made on another computer, with the music folder key where it
// stands: before the tracks, or at the end, as newer exports write it.
std::string foreignExport(const std::string& prefix, bool folderAtEnd) {
  const std::vector<fakeTrack> tracks = {
      {1, {{"Name", "One"}, {"Location", prefix + "Music/1.m4a"}}},
      {2, {{"Name", "Two"}, {"Location", prefix + "Music/2.m4a"}}}};
  std::string xml = exportXml(tracks, {{"Mix", {1, 2}}},
                              folderAtEnd ? "" : prefix + "Music/");
  if (folderAtEnd) {
    xml = replaceAll(xml, "\t</array>\n</dict>\n</plist>",
                     "\t</array>\n\t<key>Music Folder</key><string>" + prefix +
                         "Music/</string>\n</dict>\n</plist>");
  }
  return xml;
}

TEST(Honest, OtherComputersFilesGetAHint) {
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  const std::string drive = "file://localhost/C:/Users/me/";
  const std::string copied =
      "2 titles are found\ncopied @T@/card/SDS_0000.3g2, One\n"
      "copied @T@/card/SDS_0001.3g2, Two\n";
  const std::string hint =
      "hint: @T@/list.xml names files of another computer "
      "(C:/...); see --music-folder and --map\n";
  const runCase cases[] = {
      {"a drive letter",
       foreignExport(drive, false),
       {list, card},
       "2 titles are found\n"
       "can't open file /C:/Users/me/Music/1.m4a\n"
       "can't open file /C:/Users/me/Music/2.m4a\n",
       hint,
       0,
       false},
      {"a drive letter, empty host",
       foreignExport("file:///D:/Users/me/", false),
       {list, card},
       "2 titles are found\n"
       "can't open file /D:/Users/me/Music/1.m4a\n"
       "can't open file /D:/Users/me/Music/2.m4a\n",
       "hint: @T@/list.xml names files of another computer "
       "(D:/...); see --music-folder and --map\n",
       0,
       false},
      {"a network share",
       foreignExport("file://localhost//nas/share/", false),
       {list, card},
       "2 titles are found\n"
       "can't open file //nas/share/Music/1.m4a\n"
       "can't open file //nas/share/Music/2.m4a\n",
       "hint: @T@/list.xml names files of another computer "
       "(//nas/...); see --music-folder and --map\n",
       0,
       false},
      {"mapped",
       foreignExport(drive, false),
       {"--map", drive + "Music/=@T@/music/", list, card},
       copied,
       "",
       0,
       false},
      {"the music folder",
       foreignExport(drive, false),
       {"--music-folder", "@T@/music", list, card},
       copied,
       "",
       0,
       false},
      {"the music folder named at the end",
       foreignExport(drive, true),
       {"--music-folder", "@T@/music", list, card},
       copied,
       "",
       0,
       false},
      {"the music folder named at the end, by name",
       foreignExport(drive, true),
       {"-p", "Mix", "--music-folder", "@T@/music", list, card},
       copied,
       "",
       0,
       false},
  };
  runCases(cases);
}

TEST(Honest, NonCharacterReferencesStayText) {
  const runCase cases[] = {
      {"listing",
       exportXml({}, {{"A&#xFFFE;B&#xFFFF;C&#xFFFD;", {}}}),
       {"-l", "@T@/list.xml"},
       "0 A&#xFFFE;B&#xFFFF;C\xEF\xBF\xBD\n",
       "",
       0,
       true},
  };
  runCases(cases);
}

}  // namespace
