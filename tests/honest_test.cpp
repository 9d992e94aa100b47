// Runs that must say what went wrong: input that is not a playlist or is cut
// short, foreign locations, usage errors, summaries, and updates that keep
// the card's settings and count what they remove. End to end, through the
// real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "card/manifest.h"
#include "card/run_record.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::exportXml;
using testutil::fakePlaylist;
using testutil::fakeTrack;
using testutil::folderBytes;
using testutil::readFile;
using testutil::replaceAll;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

using testutil::kUsage;

// A track of t/music/NAME, titled title.
fakeTrack song(int id, const std::string& title, const std::string& file) {
  // The file is given relative to the case's folder, music/ included. The mark @T@ stays in the
  // location, so that tracks can be built before a folder exists; whoever writes the export to
  // disk must replace it first, as twoSongs, runCases and updateRig::run do.
  return {id, {{"Name", title}, {"Location", "file://localhost@T@/" + file}}};
}

// The IDs 1 and 2 are what the playlists in the cases refer to, and the files are the two that
// twoSongs writes, so a good run copies both.
const std::vector<fakeTrack> kTwo = {song(1, "One", "music/1.m4a"),
                                     song(2, "Two", "music/2.m4a")};

// An export of kTwo with one playlist "Mix" of both.
std::string twoTracks() { return exportXml(kTwo, {{"Mix", {1, 2}}}); }

// text up to (not with) the first line that holds marker.
std::string cutBefore(const std::string& text, const std::string& marker,
                      int skip = 0) {
  // With skip at 0 the first match counts, with 1 the second, and so on. The marker must occur
  // that often: a search that fails gives npos, and the cut then falls somewhere the case did not
  // mean.
  std::size_t at = text.find(marker);
  while (skip-- > 0) at = text.find(marker, at + 1);
  // Looks back from the marker to the newline before it and keeps that newline, so the result ends
  // with a whole line. If the marker stands in the first line, rfind gives npos, npos + 1 wraps to
  // 0 and the result is empty.
  return text.substr(0, text.rfind('\n', at) + 1);
}

// One run of the program and what it must answer. Both output streams are compared whole, so a
// line too many fails as surely as a missing one. The mark @T@ may also stand in args and err.
struct runCase {
  std::string name;
  std::string xml;  // "@T@" is the case's folder
  std::vector<std::string> args;
  std::string out;  // "@T@" is the case's folder
  std::string err;
  int status;
  // False leaves the card unchecked; it does not demand that the card changed.
  bool cardKept;  // the card must keep every byte
};

// t/music/1.m4a and t/music/2.m4a holding songs, an empty card folder
// t/card, and t/list holding xml with t's path for "@T@".
void twoSongs(const tempDir& t, const std::string& list, const std::string& xml,
              const std::array<std::string, 2>& songs = {"audio one",
                                                         "audio two"}) {
  // Makes both folders itself, so a fresh tempDir is enough. Bytes that are no audio will do for
  // runs without conversion, which copy the sources as they are.
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  writeFile(t / "music/1.m4a", songs[0]);
  writeFile(t / "music/2.m4a", songs[1]);
  // The name in list is relative to t and says nothing of the format: some tests put M3U text
  // under list.xml.
  writeFile(t / list, replaceAll(xml, "@T@", t.str()));
}

// A folder t with music/1.m4a and music/2.m4a, a card t/card filled from
// them by a first run, and list.xml holding the case's export. With fat,
// the card is a FAT image mounted there, whose every byte a case that
// keeps the card must keep too (none where nothing mounts).
void runCases(std::span<const runCase> cases, bool fat = false) {
  for (const runCase& c : cases) {
    tempDir t;
    twoSongs(t, "good.xml", twoTracks());
    std::unique_ptr<testutil::fatMount> mount;
    if (fat) {
      mount = std::make_unique<testutil::fatMount>(t / "card", t / "fat.img",
                                                   8 << 20);
      if (!mount->mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
    }
    ASSERT_EQ(testutil::runBrimvale(
                  {"-u", (t / "good.xml").string(), (t / "card").string()})
                  .status,
              0);
    const auto before = folderBytes(t / "card");
    const std::string image = fat ? readFile(t / "fat.img") : "";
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
      EXPECT_EQ(folderBytes(t / "card"), before) << c.name;
      EXPECT_TRUE(readFile(t / "fat.img") == image) << c.name;
    }
  }
}

// A complete plist, closed properly, that has a Playlists array but no Tracks key. It must be told
// apart from an export that was cut short, which gets another message.
const std::string kNoTracks =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
    "\t<key>Playlists</key>\n\t<array>\n\t</array>\n</dict>\n</plist>\n";

// Text lists refused whole, whatever their size: the filled card keeps
// every byte.
TEST(Honest, RefusedTextListsChangeNothing) {
  // Each list is refused for its size, its encoding, its end or its number of entries. Some cases
  // run as plain copies and some with -u, since both could harm the card.
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  std::string longPls = "[playlist]\n";
  // Stops at the first line that takes the text past 4 MiB, so the list is over the limit by less
  // than one line. The length so far serves as the entry number and keeps the keys distinct: the
  // header is 11 bytes, so the keys run File11, File24, File37 and on.
  while (longPls.size() <= (std::size_t{4} << 20)) {
    longPls += "File" + std::to_string(longPls.size()) + "=a.m4a\n";
  }
  std::string longXspf = "<playlist><trackList>";
  // The track list is left open on purpose of the case: the text is both too long and incomplete,
  // and the expected message is the one about size, so the size must be judged first.
  while (longXspf.size() <= (std::size_t{4} << 20)) {
    longXspf += "<track><location>a.m4a</location></track>\n";
  }
  std::string tooMany = "#EXTM3U\n";
  // Each entry takes 21 bytes, so 5000 of them make about 105 KB, far below the 4 MiB limit. It is
  // the count that refuses this list: the run reports 5000 titles, then stops because that is over
  // 1024.
  for (int i = 0; i < 5000; ++i) tooMany += "#EXTINF:1,T\n/m/x.mp3\n";
  const std::string tooLarge = "@T@/list.xml is too large for a playlist.\n";
  const std::string empty = "@T@/list.xml is empty.\n";
  // Two literals need care. The UTF-16 line end holds a NUL, so its string is built with an
  // explicit length of 4; without it the text would stop at the NUL. The cut UTF-16 text is
  // written as two literals, because an a directly after \xFE would be read as another hex digit.
  const runCase cases[] = {
      {"0 bytes", "", {list, card}, empty, "", 1, true},
      {"only blanks and line ends, update",
       " \r\n\t\n\v\f\r",
       {"-u", list, card},
       empty,
       "",
       1,
       true},
      {"only a BOM", "\xEF\xBB\xBF", {list, card}, empty, "", 1, true},
      {"only a UTF-16 BOM and a line end",
       std::string("\xFF\xFE\n\0", 4),
       {list, card},
       empty,
       "",
       1,
       true},
      {"a NUL past the first bytes looked at",
       "#" + std::string(70000, 'x') + "\n@T@/music/1.m4a" +
           std::string(1, '\0') + "x\n",
       {list, card},
       "@T@/list.xml is not a playlist.\n",
       "",
       1,
       true},
      {"PLS over 4 MiB", longPls, {list, card}, tooLarge, "", 1, true},
      {"XSPF cut inside its track list",
       "<playlist><trackList><track><location>@T@/music/1.m4a</location>"
       "</track>",
       {list, card},
       "@T@/list.xml ends before its playlist is complete.\n",
       "",
       1,
       true},
      {"XSPF over 4 MiB", longXspf, {"-u", list, card}, tooLarge, "", 1, true},
      {"UTF-16 cut inside a character",
       "\xFF\xFE"
       "a",
       {list, card},
       "@T@/list.xml is not valid UTF-16 text.\n",
       "",
       1,
       true},
      {"M3U8 of 5000 entries",
       tooMany,
       {"-u", list, card},
       "5000 titles are found\nABORT! track num over 1024.\n",
       "",
       1,
       true},
  };
  runCases(cases);
}

TEST(Honest, InputThatIsNoPlaylistChangesNothing) {
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  const std::string whole = twoTracks();
  // Ends just before the Playlists key, with the outer dict still open. As it stands this is a cut
  // export; with the closing tags added below it becomes a complete one that lacks playlists,
  // which has its own message.
  const std::string tracksOnly = cutBefore(whole, "<key>Playlists</key>");
  const std::string noPlaylists = tracksOnly + "</dict>\n</plist>\n";
  const std::string notExport = "@T@/list.xml is not a playlist export.\n";
  const std::string cut =
      "@T@/list.xml ends before its playlist is complete.\n";
  // The number of titles shows how far a run got. A plain run counts the library's tracks, so it
  // says 2 even when the cut is in the playlist. With -p the playlist's items are counted: 1 when
  // the cut falls before the second item, 0 when it falls before the items key. A cut inside the
  // tracks is refused before a count is printed. The skip of 1 passes over an earlier match of the
  // marker, so that the cut lands among the items.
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
      {"cut inside the playlist before its items",
       cutBefore(whole, "<key>Playlist Items</key>"),
       {list, card},
       "2 titles are found\n" + cut,
       "",
       1,
       true},
      {"cut inside the playlist before its items, by name",
       cutBefore(whole, "<key>Playlist Items</key>"),
       {"-p", "Mix", "-u", list, card},
       "0 titles are found\n" + cut,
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

// Inputs that name no file the run can read, refused before the card is
// touched: texts whose lines no playlist writes, and playlists whose every
// file is missing, each as a plain run, an update and a dry run.
std::vector<runCase> nothingReadableCases() {
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  const std::string notList = "@T@/list.xml is not a playlist.\n";
  const std::string none =
      ": none of its 2 entries could be read; the card is unchanged\n";
  const std::string log =
      "2027-01-04 22:31:07 INFO server started on port 8080\n"
      "2027-01-04 22:31:09 WARN cache.db is 90% full\n";
  const std::string ini = "[General]\nName = Mix\nPath=C:\\Music\\a.mp3\n";
  const std::string cue =
      "PERFORMER \"Band\"\nFILE \"Band.wav\" WAVE\n  TRACK 01 AUDIO\n"
      "    INDEX 01 00:00:00\n";
  const std::string missing = "@T@/music/gone.m4a\nnot here.mp3\n";
  // A text playlist's titles would come from its files' tags.
  const std::string noTags =
      BRIMVALE_TESTS_AUDIO ? ""
                           : "hint: brimvale was built without audio support; "
                             "the titles are the playlist's\n";
  const std::string missingOut =
      "2 titles are found\n"
      "can't open file @T@/music/gone.m4a\n"
      "can't open file @T@/not here.mp3\n"
      "@T@/list.xml" +
      none;
  const std::string missingExport =
      exportXml({song(1, "One", "gone/1.m4a"), song(2, "Two", "gone/2.m4a")},
                {{"Mix", {1, 2}}});
  return {
      {"a log", log, {list, card}, notList, "", 1, true},
      {"a log, update", log, {"-u", list, card}, notList, "", 1, true},
      {"an INI-style file", ini, {list, card}, notList, "", 1, true},
      {"a CUE sheet of a missing file",
       cue,
       {"-u", list, card},
       "1 titles are found\ncan't open file @T@/Band.wav\n@T@/list.xml: none "
       "of its 1 entries could be read; the card is unchanged\n",
       noTags,
       1,
       true},
      {"comments alone", "# a\n# b\n", {list, card}, notList, "", 1, true},
      {"only missing files",
       missing,
       {list, card},
       missingOut,
       noTags,
       1,
       true},
      {"only missing files, update",
       missing,
       {"-u", list, card},
       missingOut,
       noTags,
       1,
       true},
      {"only missing files, dry run",
       missing,
       {"-n", list, card},
       missingOut,
       noTags,
       1,
       true},
      {"an export of missing files, update",
       missingExport,
       {"-u", list, card},
       "2 titles are found\ncan't open file @T@/gone/1.m4a\n"
       "can't open file @T@/gone/2.m4a\n@T@/list.xml" +
           none,
       "",
       1,
       true},
  };
}

TEST(Honest, NothingReadableLeavesTheCardAsItWas) {
  NEEDS_AUDIO();  // an M3U's tags are looked for
  runCases(nothingReadableCases());
}

TEST(Honest, NothingReadableLeavesAFatCardAsItWas) {
  NEEDS_AUDIO();
  runCases(nothingReadableCases(), true);
}

// A run of t/list into t/card finds no titles and leaves an empty index.
void copiesNothing(const tempDir& t, const std::string& list) {
  // Needs the list and the folder t/card to be there already. Success is asked for, not just an
  // absence of copies: a playlist without entries is valid input.
  const auto r =
      testutil::runBrimvale({(t / list).string(), (t / "card").string()});
  EXPECT_EQ(r.out, "0 titles are found\n");
  EXPECT_EQ(r.status, 0);
  // An empty text from firstDifference means that the index matches, byte for byte, index file 0
  // with no titles in it.
  EXPECT_EQ(testutil::firstDifference(readFile(t / "card/SD_F_000.MGR"),
                                      testutil::expectedMgr(0, {})),
            "");
}

TEST(Honest, AnEmptyPlaylistLeavesAnEmptyIndex) {
  // A playlist without tracks may have an empty items array or no items key at all. Both are
  // complete files and must succeed, unlike the export that ends before its items key, which is
  // refused as cut.
  for (const bool itemsKey : {true, false}) {
    tempDir t;
    fs::create_directories(t / "card");
    fakePlaylist empty{"Empty", {}};
    empty.itemsKey = itemsKey;
    writeFile(t / "list.xml", exportXml({}, {empty}));
    // The checks sit in copiesNothing, so a failure there would not say which round of the loop it
    // came from.
    SCOPED_TRACE(itemsKey);
    copiesNothing(t, "list.xml");
  }
}

// A text list that says it is one and holds no entries is an empty
// playlist, as an export's is: it empties the card's index.
TEST(Honest, AnEmptyTextListLeavesAnEmptyIndex) {
  // One text for each kind of list: M3U, PLS and XSPF. They are all written under the same name,
  // list.txt, so it is the content that must tell them apart.
  for (const std::string text :
       {"#EXTM3U\n", "[playlist]\r\nNumberOfEntries=0\r\n",
        "<?xml version=\"1.0\"?>\n<playlist><trackList/></playlist>\n"}) {
    tempDir t;
    fs::create_directories(t / "card");
    // An index is already in place, so the run has to replace it. Leaving the old one alone, as a
    // refused list does, would fail the comparison.
    writeFile(t / "card/SD_F_000.MGR", "an older index");
    writeFile(t / "list.txt", text);
    SCOPED_TRACE(text);
    copiesNothing(t, "list.txt");
  }
}

// An export made on another computer, with the music folder key where it
// stands: before the tracks, or at the end, as newer exports write it.
std::string foreignExport(const std::string& prefix, bool folderAtEnd) {
  const std::vector<fakeTrack> tracks = {
      {1, {{"Name", "One"}, {"Location", prefix + "Music/1.m4a"}}},
      {2, {{"Name", "Two"}, {"Location", prefix + "Music/2.m4a"}}}};
  // An empty last argument leaves the folder out at its early place, so that the key is present
  // once, there or at the end.
  std::string xml = exportXml(tracks, {{"Mix", {1, 2}}},
                              folderAtEnd ? "" : prefix + "Music/");
  if (folderAtEnd) {
    // Finds the end of the playlists array by the exact closing lines that exportXml writes, tabs
    // included, and puts the key between the array and the outer dict's end. If those lines
    // changed, nothing would be replaced and the export would have no folder key.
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
  // Every file is another computer's: the card keeps every byte, exit 1.
  const runCase cases[] = {
      {"a drive letter",
       foreignExport(drive, false),
       {list, card},
       "2 titles are found\n"
       "can't open file /C:/Users/me/Music/1.m4a\n"
       "can't open file /C:/Users/me/Music/2.m4a\n"
       "@T@/list.xml: none of its 2 entries could be read; the card is "
       "unchanged\n",
       hint,
       1,
       true},
      {"a drive letter, empty host",
       foreignExport("file:///D:/Users/me/", false),
       {list, card},
       "2 titles are found\n"
       "can't open file /D:/Users/me/Music/1.m4a\n"
       "can't open file /D:/Users/me/Music/2.m4a\n"
       "@T@/list.xml: none of its 2 entries could be read; the card is "
       "unchanged\n",
       "hint: @T@/list.xml names files of another computer "
       "(D:/...); see --music-folder and --map\n",
       1,
       true},
      {"a network share",
       foreignExport("file://localhost//nas/share/", false),
       {list, card},
       "2 titles are found\n"
       "can't open file //nas/share/Music/1.m4a\n"
       "can't open file //nas/share/Music/2.m4a\n"
       "@T@/list.xml: none of its 2 entries could be read; the card is "
       "unchanged\n",
       "hint: @T@/list.xml names files of another computer "
       "(//nas/...); see --music-folder and --map\n",
       1,
       true},
      {"an update",
       foreignExport(drive, false),
       {"-u", list, card},
       "2 titles are found\n"
       "can't open file /C:/Users/me/Music/1.m4a\n"
       "can't open file /C:/Users/me/Music/2.m4a\n"
       "@T@/list.xml: none of its 2 entries could be read; the card is "
       "unchanged\n",
       hint,
       1,
       true},
      {"a dry run",
       foreignExport(drive, false),
       {"-u", "-n", list, card},
       "2 titles are found\n"
       "can't open file /C:/Users/me/Music/1.m4a\n"
       "can't open file /C:/Users/me/Music/2.m4a\n"
       "@T@/list.xml: none of its 2 entries could be read; the card is "
       "unchanged\n",
       hint,
       1,
       true},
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
  // XML allows U+FFFD but not U+FFFE or U+FFFF. The allowed reference is decoded, to the UTF-8
  // bytes EF BF BD, and the other two are printed as they were written. The leading 0 is the
  // number of items in the playlist.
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

TEST(Honest, UsageErrorsNameTheProblem) {
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  // The list and the card are good in all these cases, so the arguments alone can be the reason
  // for the refusal.
  const std::string xml = twoTracks();
  // The problem and the usage text go to standard output, and standard error stays empty. A
  // mistake in the options must be found before the card is touched, which is why the card is
  // compared too.
  const runCase cases[] = {
      {"a bit rate alone",
       xml,
       {"--bitrate", "96", list, card},
       "--bitrate needs --convert\n" + kUsage,
       "",
       1,
       true},
      {"a missing value, long",
       xml,
       {list, card, "--playlist"},
       "--playlist wants NAME\n" + kUsage,
       "",
       1,
       true},
      {"a value for a flag",
       xml,
       {"--list-playlists=x", list},
       "--list-playlists takes no value\n" + kUsage,
       "",
       1,
       true},
      {"the first problem only",
       xml,
       {"-q", "-n", list, card},
       "unknown option -q\n" + kUsage,
       "",
       1,
       true},
      {"a control character shown as ?",
       xml,
       {"-p", "x", "--map", "a\nb", list, card},
       "--map wants FROM=TO, not a?b\n" + kUsage,
       "",
       1,
       true},
  };
  runCases(cases);
}

// A line end or an escape character in an argument could break a message in two or steer the
// terminal. Each such character is shown as one question mark, so A, newline, B, escape comes out
// as A?B?. This holds for the messages on standard output and for the hints on standard error.
TEST(Honest, EchoedArgumentsStayOnOneLine) {
  const std::string list = "@T@/list.xml";
  const runCase cases[] = {
      {"a playlist name",
       twoTracks(),
       {"-p", "A\nB\x1b", list, "@T@/card"},
       "no playlist named A?B? in @T@/list.xml\n",
       "",
       1,
       true},
      {"a card folder",
       twoTracks(),
       {list, "@T@/card\nx"},
       "@T@/card?x/ is not directory.\n",
       "hint: @T@/card?x does not exist\n",
       1,
       true},
      {"a playlist path",
       twoTracks(),
       {"@T@/li\tst.xml", "@T@/card"},
       "@T@/li?st.xml is not ordinary file.\n",
       "hint: @T@/li?st.xml does not exist\n",
       1,
       true},
  };
  runCases(cases);
}

TEST(Honest, SeveralPlaylistsSayWhichIsCopied) {
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  const std::string several = exportXml(
      kTwo, {{"Mix", {2}}, {" Spaced ", {1, 2}}, {"Empty", {}, "", false}});
  const runCase cases[] = {
      {"the first is copied",
       several,
       {list, card},
       "2 titles are found\ncopied @T@/card/SDS_0000.3g2, Two\n"
       "no location for @T@/card/SDS_0001.3g2, (NO NAME)\n",
       "hint: @T@/list.xml holds 3 playlists; copying the first, Mix; see "
       "--list-playlists\n"
       "hint: 1 number has no location and stays empty on the card\n",
       0,
       false},
      {"a name with spaces is quoted",
       several,
       {"-l", list},
       "1 Mix\n2 \" Spaced \"\n0 Empty\n",
       "",
       0,
       true},
      {"and given as it is",
       several,
       {"-p", " Spaced ", list, card},
       "2 titles are found\ncopied @T@/card/SDS_0000.3g2, One\n"
       "copied @T@/card/SDS_0001.3g2, Two\n",
       "",
       0,
       false},
  };
  runCases(cases);
}

// A run ends with one summary line on standard error, status line or not,
// unless --quiet: a log tells 2 of 3 copied from 0 of 3.
TEST(Honest, EveryRunEndsWithASummary) {
  tempDir t;
  fs::create_directories(t / "music");
  writeFile(t / "music/1.m4a", std::string(300000, 'a'));
  writeFile(t / "list.xml",
            replaceAll(exportXml({kTwo[0], song(2, "Two", "music/none.m4a")},
                                 {{"Mix", {1, 2, 1}}}),
                       "@T@", t.str()));
  const std::string summary =
      "brimvale: 3 tracks: 2 copied, 0 converted, 1 failed, 0\\.6 MB in "
      "[0-9]+\\.[0-9] s\n";
  struct summaryCase {
    std::vector<std::string> options;
    std::string summary;  // a regular expression
    int status = 0;
    std::string playlist = "list.xml";
  };
  const summaryCase cases[] = {
      {{}, summary},
      {{"--progress"}, summary},
      {{"--no-progress"}, summary},
      {{"-u"}, summary},
      {{"-u", "--progress"}, summary},
      {{"--quiet"}, ""},
      {{"--quiet", "--progress", "-u"}, ""},
      // A dry run or a refused run copies nothing, and says so.
      {{"-u", "-n"}, "brimvale: dry run, nothing written\n"},
      {{"-n"}, "brimvale: dry run, nothing written\n"},
      {{}, "brimvale: nothing copied, exit status 1\n", 1, "none.xml"},
      {{"-u"}, "brimvale: nothing copied, exit status 1\n", 1, "none.xml"},
      {{"--quiet"}, "", 1, "none.xml"},
  };
  for (const summaryCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back((t / c.playlist).string());
    args.push_back((t / "card").string());
    fs::remove_all(t / "card");
    fs::create_directories(t / "card");
    const auto r = testutil::runBrimvale(args);
    std::string name = c.playlist + " ";
    for (const std::string& o : c.options) name += o + " ";
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_TRUE(std::regex_match(r.summary, std::regex(c.summary)))
        << name << ": " << r.summary;
    // Nothing else on standard error but the status line, when shown.
    EXPECT_EQ(r.err.find("tracks:"), std::string::npos) << name << r.err;
  }
  // A command line that is no run to make ends with its usage lines alone.
  const std::vector<std::string> usages[] = {
      {}, {(t / "list.xml").string()}, {"--bogus", "a", "b"}, {"-u"}};
  for (const auto& args : usages) {
    const auto r = testutil::runBrimvale(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.summary, "") << r.out;
    EXPECT_NE(r.out.find("Usage : "), std::string::npos) << r.out;
  }
}

// A run whose files all fail exits 1 (a card with an empty index is no
// success); --strict exits 3 when some of them fail.
TEST(Honest, TheExitStatusSaysWhetherTracksReachedTheCard) {
  const std::string list = "@T@/list.xml";
  const std::string card = "@T@/card";
  // A relative entry is looked up from the list's own folder, so one/1.m4a is reported as
  // @T@/one/1.m4a.
  const std::string m3u = "one/1.m4a\n@T@/music/2.m4a\n";  // one/ is missing
  const std::string none = "one/1.m4a\none/2.m4a\n";
  const std::string head =
      "2 titles are found\ncan't open file @T@/one/1.m4a\n";
  const std::string emptyMix =
      exportXml(kTwo, {{"Mix", {}}});  // tracks, but none in the playlist
  // The field list holds the text of the list, not its name; it is written under list.xml whatever
  // its format.
  struct statusCase {
    std::string name;
    std::string list;
    std::vector<std::string> options;
    int status;
  };
  // The status depends on what reached the card. With no file copied it is 1, with --strict or
  // without. With some copied it is 0, or 3 under --strict. A playlist that asks for nothing has
  // no failures, so it gives 0 even under --strict.
  const statusCase cases[] = {
      {"every file fails", none, {}, 1},
      {"every file fails, strict", none, {"--strict"}, 1},
      {"every file fails, update", none, {"-u"}, 1},
      {"every file fails, dry run", none, {"-u", "-n"}, 1},
      {"one of two fails", m3u, {}, 0},
      {"one of two fails, strict", m3u, {"--strict"}, 3},
      {"one of two fails, update, strict", m3u, {"-u", "--strict"}, 3},
      {"all copied, strict", "@T@/music/1.m4a\n", {"--strict"}, 0},
      {"a playlist without tracks empties the card", emptyMix, {"--strict"}, 0},
  };
  for (const statusCase& c : cases) {
    tempDir t;
    twoSongs(t, "list.xml", c.list);
    std::vector<std::string> args = c.options;
    args.push_back((t / "list.xml").string());
    args.push_back((t / "card").string());
    const auto r = testutil::runBrimvale(args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
    // Picks the rows by their text. Just the start is compared, because the rows differ in what
    // follows: an update, for one, adds its line of counts.
    if (c.list == none) {
      EXPECT_TRUE(r.out.starts_with(replaceAll(head, "@T@", t.str())))
          << c.name << ": " << r.out;
    }
  }
  // An update that keeps every track has every track on the card.
  tempDir t;
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  writeFile(t / "music/1.m4a", "audio one");
  writeFile(t / "list.m3u", (t / "music/1.m4a").string() + "\n");
  const std::vector<std::string> args = {
      "-u", "--strict", (t / "list.m3u").string(), (t / "card").string()};
  // The first update copies the track and records it on the card; the second, with the same
  // arguments, finds nothing to do. Its count of copies is 0, yet that must not be taken for a run
  // in which nothing reached the card.
  ASSERT_EQ(testutil::runBrimvale(args).status, 0);
  const auto again = testutil::runBrimvale(args);
  EXPECT_TRUE(again.out.find("kept ") != std::string::npos) << again.out;
  EXPECT_EQ(again.status, 0);
}

// A plain run of a shorter playlist leaves no track file of the longer one
// past its end, so that the checker calls the card clean; other files stay.
TEST(Honest, AShorterPlaylistLeavesNoOldTracksBehind) {
  NEEDS_AUDIO();
  for (const std::string first : {"", "-u"}) {
    tempDir t;
    fs::create_directories(t / "music");
    fs::create_directories(t / "card");
    std::string three;
    for (int n = 1; n <= 3; ++n) {
      const fs::path song = t / "music" / (std::to_string(n) + ".m4a");
      ASSERT_TRUE(writeTone(song.string(), {.format = toneFormat::aac}));
      three += song.string() + "\n";
    }
    writeFile(t / "three.m3u", three);
    writeFile(t / "one.m3u", (t / "music/2.m4a").string() + "\n");
    writeFile(t / "card/notes.txt", "mine");
    std::vector<std::string> args = {(t / "three.m3u").string(),
                                     (t / "card").string()};
    if (!first.empty()) args.insert(args.begin(), first);
    ASSERT_EQ(testutil::runBrimvale(args).status, 0) << first;
    const auto r = testutil::runBrimvale(
        {(t / "one.m3u").string(), (t / "card").string()});
    EXPECT_EQ(r.status, 0) << first;
    std::map<std::string, std::string> want = {
        {"SDS_0000.3g2", readFile(t / "music/2.m4a")}, {"notes.txt", "mine"}};
    auto card = folderBytes(t / "card");
    EXPECT_EQ(card.erase("SD_F_000.MGR"), 1U) << first;
    card.erase(kManifestName);  // an update's, left by the first run
    card.erase(kRunRecordName);
    EXPECT_EQ(card, want) << first;
    const auto check =
        testutil::runProgram(BRIMVALE_CHECK_BIN, {(t / "card").string()});
    EXPECT_EQ(check.status, 0) << first << check.out;
  }
}

// A library of three tracks in t/music and runs of its playlists.
struct updateRig {
  // The music and the card live as long as the rig, so each run starts from the card the one
  // before it left. Tests rely on that: they fill the card with a first run and look at what a
  // second one changes.
  tempDir t;
  updateRig() {
    fs::create_directories(t / "music");
    fs::create_directories(t / "card");
    for (int n = 1; n <= 3; ++n) {
      // The files are 106, 206 and 306 bytes long and differ in content, so the byte counts in the
      // summaries tell which were copied, and a track moved to the wrong number can be told by its
      // bytes.
      writeFile(t / "music" / (std::to_string(n) + ".m4a"),
                "audio " + std::string(static_cast<std::size_t>(n) * 100,
                                       static_cast<char>('0' + n)));
    }
  }
  // Runs brimvale with options on a playlist of the given track IDs.
  testutil::runResult run(const std::vector<int>& items,
                          std::vector<std::string> options) const {
    // The library always has all three tracks, whatever the playlist holds, and a plain run takes
    // its title count from the library. With a playlist of two, number 2 therefore has no location
    // and counts as one failure, which is why many expected outputs end that way.
    std::vector<fakeTrack> tracks;
    for (int n = 1; n <= 3; ++n) {
      tracks.push_back(song(n, "T" + std::to_string(n),
                            "music/" + std::to_string(n) + ".m4a"));
    }
    // Written anew for each run; the card and the sources are left alone, so the playlist is what
    // changes between runs.
    writeFile(t / "list.xml",
              replaceAll(exportXml(tracks, {{"Mix", items}}), "@T@", t.str()));
    options.push_back((t / "list.xml").string());
    options.push_back((t / "card").string());
    return testutil::runBrimvale(options);
  }
  std::string out(const std::string& text) const {
    // The slash is part of what @C@ stands for, so the expected texts write the file name directly
    // after it.
    return replaceAll(text, "@C@", t.str() + "/card/");
  }
};

TEST(Honest, UpdateCountsEveryFileItRemoves) {
  updateRig r;
  // Three numbers, the third a second copy of the first track.
  ASSERT_EQ(r.run({1, 2, 1}, {"-u"}).status, 0);
  const auto first = r.run({1, 3, 2}, {"-u"});
  EXPECT_EQ(first.out,
            r.out("3 titles are found\nremoved @C@SDS_0002.3g2\n"
                  "kept @C@SDS_0000.3g2, T1\n"
                  "copied @C@SDS_0001.3g2, T3\n"
                  "moved @C@SDS_0001.3g2 to @C@SDS_0002.3g2, T2\n"
                  "1 copied, 0 converted, 1 kept, 1 moved, 1 removed, 0 "
                  "failed, 9938 bytes written\n"));
  EXPECT_EQ(first.status, 0);
  // The dry run counts the same way.
  ASSERT_EQ(r.run({1, 2, 1}, {"-u"}).status, 0);
  const auto dry = r.run({1, 2}, {"-u", "-n"});
  EXPECT_EQ(dry.out, r.out("3 titles are found\nremoved @C@SDS_0002.3g2\n"
                           "kept @C@SDS_0000.3g2, T1\n"
                           "kept @C@SDS_0001.3g2, T2\n"
                           "no location for @C@SDS_0002.3g2, (NO NAME)\n"
                           "0 copied, 0 converted, 2 kept, 0 moved, 1 "
                           "removed, 0 failed, 9632 bytes written\n"));
}

TEST(Honest, StagingPassesOverTakenNames) {
  updateRig r;
  ASSERT_EQ(r.run({1, 2}, {"-u"}).status, 0);
  fs::create_directories(r.t / "card/~BVS0000.TMP");
  fs::create_directories(r.t / "card/~BVS0001.TMP");
  const auto swapped = r.run({2, 1}, {"-u"});
  EXPECT_EQ(swapped.out,
            r.out("3 titles are found\n"
                  "moved @C@SDS_0001.3g2 to @C@SDS_0000.3g2, T2\n"
                  "moved @C@SDS_0000.3g2 to @C@SDS_0001.3g2, T1\n"
                  "no location for @C@SDS_0002.3g2, (NO NAME)\n"
                  "0 copied, 0 converted, 0 kept, 2 moved, 0 removed, 0 "
                  "failed, 9632 bytes written\n"));
  EXPECT_EQ(readFile(r.t / "card/SDS_0000.3g2"), readFile(r.t / "music/2.m4a"));
  EXPECT_EQ(readFile(r.t / "card/SDS_0001.3g2"), readFile(r.t / "music/1.m4a"));
  EXPECT_TRUE(fs::is_directory(r.t / "card/~BVS0000.TMP"));
}

TEST(Honest, AManifestOfMoreRowsThanACardHoldsIsNotTrusted) {
  updateRig r;
  ASSERT_EQ(r.run({1, 2}, {"-u"}).status, 0);
  const fs::path path = r.t / "card" / kManifestName;
  auto rows = parseManifest(readFile(path));
  ASSERT_TRUE(rows);
  // Rows for staging names no card holds: each one sound, but more of them
  // than any update writes.
  for (int32_t n = 0; n < 3000; ++n) {
    rows->push_back({{slotKind::staged, n}, {"/none", 1, 1, "copy"}, 1});
  }
  writeFile(path, formatManifest(*rows));
  const auto again = r.run({1, 2}, {"-u"});
  EXPECT_EQ(again.out, r.out("3 titles are found\nremoved @C@SDS_0000.3g2\n"
                             "removed @C@SDS_0001.3g2\n"
                             "copied @C@SDS_0000.3g2, T1\n"
                             "copied @C@SDS_0001.3g2, T2\n"
                             "no location for @C@SDS_0002.3g2, (NO NAME)\n"
                             "2 copied, 0 converted, 0 kept, 0 moved, 2 "
                             "removed, 0 failed, 9944 bytes written\n"));
}

// Three tracks of audio the player cannot play as it is, in t/music.
void writeMp3s(const updateRig& r) {
  // Replaces the rig's text files, so it must come before the first run. The names keep their .m4a
  // ending although the content is MP3; the runs must go by the content to see that a conversion
  // is needed. A failed ASSERT leaves this helper but not the test that called it.
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(
        writeTone((r.t / "music" / (std::to_string(n) + ".m4a")).string(),
                  {.format = toneFormat::mp3, .seconds = 1}));
  }
}

TEST(Honest, ADryRunSaysItsConversionsAreEstimated) {
  NEEDS_AUDIO();
  updateRig r;
  writeMp3s(r);
  const auto dry = r.run({1, 2}, {"-u", "-n", "-c"});
  EXPECT_TRUE(std::regex_match(
      dry.out, std::regex(r.out("3 titles are found\n"
                                "converted @C@SDS_0000.3g2, T1\n"
                                "converted @C@SDS_0001.3g2, T2\n"
                                "no location for @C@SDS_0002.3g2, \\(NO "
                                "NAME\\)\n"
                                "0 copied, 2 converted, 0 kept, 0 moved, 0 "
                                "removed, 0 failed, about [0-9]+ bytes "
                                "written\n"))))
      << dry.out;
  // Copies alone are counted exactly.
  const auto copies = r.run({1, 2}, {"-u", "-n"});
  EXPECT_TRUE(std::regex_search(
      copies.out, std::regex("2 copied, .* 0 failed, [0-9]+ bytes written\n$")))
      << copies.out;
}

TEST(Honest, UpdateKeepsTheCardsConversionSettings) {
  NEEDS_AUDIO();
  updateRig r;
  writeMp3s(r);
  ASSERT_EQ(r.run({1, 2}, {"-u", "-c", "--bitrate", "96"}).status, 0);
  const auto card = folderBytes(r.t / "card");
  const std::string kept =
      "3 titles are found\nkept @C@SDS_0000.3g2, T1\n"
      "kept @C@SDS_0001.3g2, T2\n"
      "no location for @C@SDS_0002.3g2, (NO NAME)\n"
      "0 copied, 0 converted, 2 kept, 0 moved, 0 removed, 0 failed, 0 bytes "
      "written\n";
  const auto plain = r.run({1, 2}, {"-u"});
  EXPECT_EQ(plain.out, r.out(kept));
  EXPECT_EQ(plain.err,
            "hint: using the card's settings: --convert --bitrate 96\n"
            "hint: 1 number has no location and stays empty on the card\n");
  EXPECT_EQ(folderBytes(r.t / "card"), card);
  // A new track is converted as the others were; a dry run says the bytes
  // are an estimate.
  const auto dry = r.run({1, 2, 3}, {"-u", "-n"});
  EXPECT_TRUE(std::regex_search(
      dry.out, std::regex("converted .*SDS_0002.3g2, T3\n.*1 converted.* "
                          "about [0-9]+ bytes written\n")))
      << dry.out;
  // --no-convert drops them: every track is copied as it is.
  const auto dropped = r.run({1, 2}, {"-u", "--no-convert"});
  EXPECT_EQ(dropped.err,
            "hint: 1 number has no location and stays empty on the card\n");
  EXPECT_EQ(readFile(r.t / "card/SDS_0000.3g2"), readFile(r.t / "music/1.m4a"));
  EXPECT_TRUE(dropped.out.find("2 copied, 0 converted") != std::string::npos)
      << dropped.out;
}

// An empty source is no track, in a plain run, an update and its dry run
// alike: nothing under its number, and the checker finds the card whole.
TEST(Honest, AnEmptySourceIsRefused) {
  NEEDS_AUDIO();
  struct emptyCase {
    std::vector<std::string> options;
    std::string last;  // the run's last line
  };
  const emptyCase cases[] = {
      {{}, ""},
      {{"-u"}, "1 copied, 0 converted, 0 kept, 0 moved, 0 removed, 1 failed, "},
      {{"-u", "-n"},
       "1 copied, 0 converted, 0 kept, 0 moved, 0 removed, 1 failed, "},
  };
  for (const emptyCase& c : cases) {
    tempDir t;
    twoSongs(t, "list.xml", twoTracks(), {"", "audio two"});
    std::vector<std::string> args = c.options;
    args.push_back((t / "list.xml").string());
    args.push_back((t / "card").string());
    const auto r = testutil::runBrimvale(args);
    const std::string lines = replaceAll(
        "2 titles are found\n@T@/music/1.m4a is empty\n"
        "copied @T@/card/SDS_0001.3g2, Two\n",
        "@T@", t.str());
    EXPECT_EQ(r.out.substr(0, lines.size()), lines) << args[0];
    if (!c.options.empty()) {
      EXPECT_TRUE(r.out.substr(lines.size()).starts_with(c.last)) << r.out;
    }
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_FALSE(fs::exists(t / "card/SDS_0000.3g2")) << args[0];
    if (c.options.size() < 2) {
      // The second track's bytes are no audio; the first has no record.
      const auto check =
          testutil::runProgram(BRIMVALE_CHECK_BIN, {(t / "card").string()});
      EXPECT_EQ(check.out.find("track 0"), std::string::npos) << check.out;
      EXPECT_NE(check.out.find("1 track,"), std::string::npos) << check.out;
    }
  }
}

// A source cut by another program fails its copy, whether the cut comes
// while it is copied or after the run opened it and before its copy began.
TEST(Honest, ASourceThatShrinksFailsItsCopy) {
  // In both cases the cut file is the one that must fail, and the other track is copied in full.
  struct shrinkCase {
    const char* name;
    const char* cut;  // under the case's folder
    bool early;       // cut while the track before it is copied
    const char* out;
    const char* gone;  // the card file left out
  };
  const shrinkCase cases[] = {
      {.name = "while copied",
       .cut = "music/1.m4a",
       .early = false,
       .out = "2 titles are found\n"
              "read error @T@/music/1.m4a\n"
              "copied @T@/card/SDS_0001.3g2, Two\n",
       .gone = "card/SDS_0000.3g2"},
      {.name = "before its copy began",
       .cut = "music/2.m4a",
       .early = true,
       .out = "2 titles are found\n"
              "copied @T@/card/SDS_0000.3g2, One\n"
              "read error @T@/music/2.m4a\n",
       .gone = "card/SDS_0001.3g2"},
  };
  // A sanitized build lets the shim come first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Remembers whether the variable was set at all, since an empty value and none are restored
  // differently. The value is copied into a string because a later setenv may invalidate the
  // pointer that getenv returned.
  const bool hadAsan = asan != nullptr;
  const std::string asanBefore = hadAsan ? asan : "";
  for (const shrinkCase& c : cases) {
    tempDir t;
    // The same 3 MiB are the measure further down, where the file must have become shorter than
    // this.
    const std::string song = testutil::randomBytes(std::size_t{3} << 20, 7);
    twoSongs(t, "list.xml", twoTracks(), {song, song});
    // Adds to the options already set instead of replacing them, so the rest of them still apply
    // to the program that is run.
    setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(),
           1);
    // Acts on programs started from now on, as the loader reads it when a program starts; this
    // test process itself goes on without the shim.
    setenv("LD_PRELOAD", SHRINK_SHIM, 1);
    setenv("BRIMVALE_SHRINK", (t / c.cut).c_str(), 1);
    if (c.early) setenv("BRIMVALE_SHRINK_EARLY", "1", 1);
    const auto r = testutil::runBrimvale(
        {(t / "list.xml").string(), (t / "card").string()});
    // Cleared straight after the run, ahead of the checks: an ASSERT that fails leaves the test at
    // once, and the variables would then act on whatever later tests start.
    unsetenv("LD_PRELOAD");
    unsetenv("BRIMVALE_SHRINK");
    unsetenv("BRIMVALE_SHRINK_EARLY");
    if (hadAsan) {
      setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    // Shows that the cut really took place. If the program read the file in a way the shim does
    // not catch, the source would keep its full size, and this names the reason before the output
    // is compared.
    ASSERT_LT(fs::file_size(t / c.cut), std::size_t{3} << 20)
        << c.name << ": the copy went past the shim";
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str())) << c.name;
    // One of the two tracks was copied, so without --strict the run still counts as a success.
    EXPECT_EQ(r.status, 0) << c.name;
    // A copy that broke off must not leave its first part on the card under a track's name.
    EXPECT_FALSE(fs::exists(t / c.gone)) << c.name;
  }
}

}  // namespace
