// Real exports: one playlist out of a whole library, the list of its
// playlists, tracks listed twice, and a library that moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "card/run_record.h"
#include "input/location_map.h"
#include "input/playlist_select.h"
#include "test_util.h"
#include "x000_records.h"

namespace {

using testutil::expectedMgr;
using testutil::exportXml;
using testutil::fakePlaylist;
using testutil::fakeTrack;
using testutil::firstDifference;
using testutil::readerOver;
using testutil::readFile;
using testutil::replaceAll;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// ---- Reading ----------------------------------------------------------------

// What a read gives that a run shows: the outcome, the titles count, the
// card count and every card entry.
std::vector<std::string> describeRead(const playlistRecord& d) {
  // The outcome goes in as its number, so the wanted texts further down, such as "outcome 3",
  // depend on the order of the enum's values: adding one in the middle changes them.
  const readOutcome read = d.outcome;
  std::vector<std::string> out = {"outcome " +
                                  std::to_string(static_cast<int>(read))};
  if (read == readOutcome::tooManyTracks || read == readOutcome::notFound ||
      read == readOutcome::readError || read == readOutcome::notExport ||
      read == readOutcome::endsInTracks) {
    return out;  // a run prints no count
  }
  // Titles are the distinct tracks found, the card count is the playlist's items. A playlist of
  // 1007, 1003, 1007 and 2499 gives "titles 3" and "card 4".
  out.push_back("titles " + std::to_string(d.titlesFound));
  // With too many items the titles are still counted, but no card entries are compared.
  if (read == readOutcome::tooManyItems) return out;
  out.push_back("card " + std::to_string(d.trackCount));
  for (int32_t i = 0; i < d.trackCount; ++i) {
    const trackInfo& t = (*d.tracks)[static_cast<std::size_t>(i)];
    // A missing text shows as "-", which keeps it apart from a text that is there but empty. An
    // item that names no track in the library therefore reads "0|-|-|-|-".
    out.push_back(std::to_string(t.trackID) + "|" + t.name.value_or("-") + "|" +
                  t.artist.value_or("-") + "|" + t.album.value_or("-") + "|" +
                  t.location.value_or("-"));
  }
  return out;
}

// Reads without naming a playlist. The tests hold this against readNamed on an export with a
// single playlist, where both must give the same lines.
std::vector<std::string> readPlain(const std::string& xml) {
  const auto st = readerOver(xml);
  return describeRead(readExport(*st));
}

std::vector<std::string> readNamed(const std::string& xml,
                                   const std::string& name) {
  const auto st = readerOver(xml);
  return describeRead(readExport(*st, name));
}

// Artist and album follow from the ID, so a mixed-up entry shows in the comparison: 1100 gives
// "Artist 1" (1100 % 7) and "Album 0" (1100 % 5). The "%20" in the location must come back as a
// space. The name goes into the XML as given, so a caller escapes it.
fakeTrack song(int id, const std::string& name) {
  return {id,
          {{"Name", name},
           {"Artist", "Artist " + std::to_string(id % 7)},
           {"Album", "Album " + std::to_string(id % 5)},
           {"Location", "file://localhost/Music/" + std::to_string(id) + "%20" +
                            name + ".m4a"}}};
}

// Repeats ids until there are n items: cycle(5, {1, 2, 3}) gives 1, 2, 3, 1, 2. This makes a
// playlist long without giving it more titles. ids must not be empty unless n is 0, because of the
// remainder.
std::vector<int> cycle(std::size_t n, const std::vector<int>& ids) {
  std::vector<int> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ids[i % ids.size()]);
  return out;
}

// Extra lines for a playlist, with a value spread over several lines. The "Smart" playlist carries
// them to show that its name and its three items are still found.
const std::string kSmartInfo =
    "\t\t\t<key>Smart Info</key>\n\t\t\t<data>\n"
    "\t\t\tAQEAAwAAAAIAAAAZAAAAAAAAAAcAAAABAAAAAAAAAAAAAAAAAAAAAAAA\n"
    "\t\t\t</data>\n";

// A library of 1500 tracks (far more than a block read ahead), one ID
// given twice, and playlists of every kind an export holds.
struct library {
  // The order matters: when an ID is given twice, the earlier track is the one that counts.
  std::vector<fakeTrack> tracks;
  // Names are kept as the XML spells them, entities included, so "Rock &#38; Roll" has to be asked
  // for as "Rock & Roll".
  std::vector<fakePlaylist> playlists;
};

library makeLibrary() {
  library lib;
  std::vector<int> all;
  // IDs run from 1000 to 2499, and the title's number is the ID less 1000: track 1007 is "Song 7".
  for (int i = 0; i < 1500; ++i) {
    lib.tracks.push_back(song(1000 + i, "Song " + std::to_string(i)));
    all.push_back(1000 + i);
  }
  // Comes after the first 1003, so a reader that let the later track win would show "Second 1003"
  // where "Song 3" is wanted.
  lib.tracks.push_back(song(1003, "Second 1003"));
  std::vector<int> spread;
  // Counts down, against the library's order, so items cannot be matched in one pass side by side
  // with the tracks. From 2499 to 1001 in steps of 7 there are 215 IDs; with 77 added below, the
  // list test expects 216.
  for (int id = 2499; id >= 1000; id -= 7) spread.push_back(id);
  spread.push_back(77);  // no such track
  // The sizes sit around the limits. "Library" names 1500 different tracks, "Long" has 1100 items
  // but five titles, and "Exactly 1023" is the longest that fits. The two called "Mix" differ in
  // length, so it shows which one was read.
  lib.playlists = {
      {"Library", all,
       "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Visible</key><false/>\n"},
      {"Rock &#38; Roll", {1007, 1003, 1007, 2499}},
      {"Spread", spread},
      {"Long", cycle(1100, {1001, 1002, 1003, 1004, 1005})},
      {"Exactly 1023", cycle(1023, {2000, 2001, 2002})},
      {"Empty", {}, "", false},
      {"Empty array", {}},
      {"Smart", {1100, 55, 1000}, kSmartInfo},
      {"Folder", {}, "\t\t\t<key>Folder</key><true/>\n", false},
      {"Mix", {1010, 1011}},
      {"Mix", {1012}},
  };
  return lib;
}

// The export of playlist p alone: the first track of each ID it names that
// lib holds, in lib's order.
std::string exportOfOne(const library& lib, const fakePlaylist& p) {
  // Sets are enough here, since the order and the repeats of the items stay in p itself.
  const std::set<int> named(p.items.begin(), p.items.end());
  std::set<int> taken;
  std::vector<fakeTrack> tracks;
  for (const fakeTrack& t : lib.tracks) {
    // The ID is marked as taken when its first track is added, so "Second 1003" is left out. An ID
    // without a track, such as 77, adds nothing here but stays among p's items, and so must read
    // as an entry without a location.
    if (named.contains(t.id) && taken.insert(t.id).second) tracks.push_back(t);
  }
  return exportXml(tracks, {p});
}

TEST(NamedPlaylist, ReadsAsItsOwnExportDoes) {
  const library lib = makeLibrary();
  const std::string whole = exportXml(lib.tracks, lib.playlists);
  // Maps a name as the XML writes it to the name a user would ask for; a name not listed here is
  // the same in both forms.
  const std::map<std::string, std::string> decoded = {
      {"Rock &#38; Roll", "Rock & Roll"}};
  std::set<std::string> seen;
  for (const fakePlaylist& p : lib.playlists) {
    // Without this the second "Mix" would fail: the named read returns the first one's two items,
    // while exportOfOne would build an export of the second one's single item.
    if (!seen.insert(p.name).second) continue;  // the first of a name counts
    const auto name = decoded.contains(p.name) ? decoded.at(p.name) : p.name;
    EXPECT_EQ(readNamed(whole, name), readPlain(exportOfOne(lib, p))) << name;
  }
}

TEST(NamedPlaylist, Outcomes) {
  const std::string whole =
      exportXml(makeLibrary().tracks, makeLibrary().playlists);
  struct outcomeCase {
    std::string name;
    std::vector<std::string> headOfRead;  // its first lines
  };
  // Follows from song(): the track at position 100, with the "%20" of its location decoded.
  const std::string song1100 =
      "1100|Song 100|Artist 1|Album 0|file://localhost/Music/1100 Song 100.m4a";
  // The two limits are told apart: "Library" has too many different tracks and gives 1, while
  // "Long" has five titles in too many items and gives 2, with its titles counted. In "Smart" the
  // middle ID, 55, has no track: two titles, but three card entries, the second of them blank.
  const outcomeCase cases[] = {
      {"Nope", {"outcome 3"}},
      {"Rock &#38; Roll", {"outcome 3"}},  // names compare decoded
      {"rock & roll", {"outcome 3"}},
      {"Mix", {"outcome 0", "titles 2", "card 2"}},
      {"Library", {"outcome 1"}},
      {"Long", {"outcome 2", "titles 5"}},
      {"Exactly 1023", {"outcome 0", "titles 3", "card 1023"}},
      {"Rock & Roll",
       {"outcome 0", "titles 3", "card 4",
        "1007|Song 7|Artist 6|Album 2|file://localhost/Music/1007 Song 7.m4a",
        "1003|Song 3|Artist 2|Album 3|file://localhost/Music/1003 Song 3.m4a"}},
      {"Smart", {"outcome 0", "titles 2", "card 3", song1100, "0|-|-|-|-"}},
  };
  for (const outcomeCase& c : cases) {
    auto got = readNamed(whole, c.name);
    // Cuts the read down to the lines the case lists. The minimum keeps a read that is too short
    // from being padded with empty lines, so it fails with the lines it really gave.
    got.resize(std::min(got.size(), c.headOfRead.size()));
    EXPECT_EQ(got, c.headOfRead) << c.name;
  }
  const std::vector<std::string> notFound = {"outcome 3"};
  // An export without playlists is still an export, so the name is what is missing. An empty
  // input, below, is refused as no export at all, although a name was asked for there too.
  EXPECT_EQ(readNamed(exportXml({song(1, "A")}, {}), "Mix"), notFound);
  const std::vector<std::string> notExport = {"outcome 8"};
  EXPECT_EQ(readNamed("", "Mix"), notExport);
}

TEST(NamedPlaylist, OddExportsReadAsAPlainRunDoes) {
  // Each holds one playlist only, so that both readings must agree.
  const std::string oddTracks =
      "<key>Tracks</key>\n<dict>\n\t<key>7</key>\n\t<dict>\n"
      "\t\t<key>Name</key><string>Outer</string>\n"
      "\t\t<key>Extra</key>\n\t\t<dict>\n"
      "\t\t\t<key>Name</key><string>Inner</string>\n\t\t</dict>\n"
      "\t\t<key>Artist</key>\n\t\t<string>Next line</string>\n"
      "\t\t<key>Album</key><string>Kept</string><dict/>\n"
      "\t\t<key>Name</key><string>Later</string>\n"
      "\t</dict>\n\t<key>8</key><dict>\n\t</dict>\n"
      "\t<key>9</key>\n\t<key>10</key>\n\t<dict>\n"
      "\t\t<key>Location</key><string>file://localhost/a%20b</string>\n"
      "\t</dict>\n</dict>\n";
  // The items differ in layout: a whole item on one line, a number with a space before it and a
  // letter after it, a number on a line of its own, and a 0. No wanted entries are written down
  // for them; the test asks that both ways of reading agree.
  const std::string oddItems =
      "<key>Playlists</key>\n<array>\n<dict>\n"
      "<key>Name</key><string>Odd</string>\n"
      "<key>Playlist Items</key>\n<array>\n"
      "<dict><key>Track ID</key><integer>10</integer></dict>\n"
      "<dict>\n<key>Track ID</key><integer> 7x</integer>\n</dict>\n"
      "<dict>\n<key>Track ID</key>\n<integer>8</integer>\n</dict>\n"
      "<dict>\n<key>Track ID</key><integer>0</integer>\n</dict>\n"
      "</array>\n</dict>\n</array>\n";
  const std::string head = "\t\t\t<key>Name</key><string>";
  // Sized to a line length: head takes 26 characters and "</string>" 9, so 988 letters make a line
  // of 1023 before its line end. The second track's name below has one letter more and makes 1024.
  // Its artist, "After", shows whether the lines behind the long one are still read properly.
  const std::string longName(1023 - head.size() - 9, 'n');
  const std::string normal =
      exportXml({song(1, "A &#38; B"), song(2, "B"), song(3, "C")},
                {{"Odd", {3, 1, 2, 3}}});
  // Moves the playlist's name behind its items, so a named read passes the items before it can
  // know that they are the ones asked for. Both replacements rely on the exact text exportXml
  // writes; if that changes, this quietly becomes the same as normal.
  const std::string nameLast = replaceAll(
      replaceAll(normal, "\t\t\t<key>Name</key><string>Odd</string>\n", ""),
      "\t\t\t</array>\n",
      "\t\t\t</array>\n<key>Name</key><string>Odd</string>\n");
  // Besides the odd layouts these cover Windows line ends, a name that follows its items, an input
  // that stops before the items array closes, and lines around 1023 characters.
  const std::string cases[] = {
      oddTracks + oddItems,
      replaceAll(normal, "\n", "\r\n"),
      nameLast,
      normal.substr(0, normal.find("\t\t\t</array>")),  // cut in its items
      exportXml({{1, {{"Name", longName}}},
                 {2, {{"Name", longName + "x"}, {"Artist", "After"}}}},
                {{"Odd", {2, 1}}}),
  };
  for (const std::string& xml : cases) {
    const auto plain = readPlain(xml);
    // Outcome, titles and card count make three lines, so more than three means at least one card
    // entry. This keeps two reads that both failed from passing as equal.
    EXPECT_GT(plain.size(), 3U) << xml;
    EXPECT_EQ(readNamed(xml, "Odd"), plain) << xml;
  }
}

TEST(PlaylistList, EveryPlaylistInOrder) {
  const auto st =
      readerOver(exportXml(makeLibrary().tracks, makeLibrary().playlists));
  std::vector<std::string> got;
  for (const playlistEntry& p : readPlaylistList(*st)) {
    // The count is of items as listed, repeats and IDs without a track included: "Rock & Roll" has
    // 4 although it names three tracks.
    got.push_back(std::to_string(p.items) + " " + p.name.value_or("-"));
    // The list gives counts; the IDs themselves are not handed out with it.
    EXPECT_TRUE(p.ids.empty());
  }
  const std::vector<std::string> want = {
      "1500 Library",      "4 Rock & Roll", "216 Spread",    "1100 Long",
      "1023 Exactly 1023", "0 Empty",       "0 Empty array", "3 Smart",
      "0 Folder",          "2 Mix",         "1 Mix"};
  EXPECT_EQ(got, want);
}

TEST(Reader, SeeksBackToAnyLine) {
  // Lines of every length, some longer than a line read, over many blocks.
  std::string text;
  // Lengths go through 0 to 2099 in a scattered order, as i * 37 % 2100, and the letter changes
  // from line to line, so landing on a neighbouring line is noticed.
  for (int i = 0; i < 4000; ++i) {
    text += std::string(static_cast<std::size_t>(i * 37 % 2100),
                        static_cast<char>('a' + i % 26));
    text += '\n';
  }
  const auto st = readerOver(text);
  std::vector<std::pair<int64_t, std::string>> lines;
  for (;;) {
    // The offset is taken before the read, so it is the place where the following piece starts and
    // can later be given to seekLine.
    const int64_t at = readOffset(*st);
    const auto line = readLine(*st);
    if (!line) break;
    lines.emplace_back(at, std::string(*line));
  }
  // The text has 4000 line ends, so more pieces than that proves that some long lines came back in
  // several parts, and that the seeks below also land inside a line.
  ASSERT_GT(lines.size(), 4000U);
  // The last piece must end exactly where the text does. That holds when the offsets count bytes
  // of the input and a piece keeps its line end.
  EXPECT_EQ(
      lines.back().first + static_cast<int64_t>(lines.back().second.size()),
      static_cast<int64_t>(text.size()));
  // The step picks at most 97 values of k. Each is used from the end and then from the start, so
  // the first seeks jump almost the whole text and later ones get shorter until the two positions
  // pass each other.
  for (std::size_t k = 0; k < lines.size(); k += lines.size() / 97 + 1) {
    for (const std::size_t at : {lines.size() - 1 - k, k}) {
      ASSERT_TRUE(seekLine(*st, lines[at].first));
      EXPECT_EQ(readLine(*st), lines[at].second) << at;
      // Reads one piece further to check that reading goes on from the new place, not from where
      // it was before the seek. The last piece has nothing after it.
      if (at + 1 < lines.size()) {
        EXPECT_EQ(readLine(*st), lines[at + 1].second) << at;
      }
    }
  }
}

// ---- Locations
// ----------------------------------------------------------------

TEST(Relocate, FirstMatchThenTheMusicFolder) {
  relocation opts;
  // The order counts. The "Live/" rule must stand before the wider "Music/" rule, or Live/a.m4a
  // would end up under /mnt/music/.
  opts.maps = {{"file://localhost/C:/Users/me/Music/Live/", "/mnt/live/"},
               {"file://localhost/C:/Users/me/Music/", "file:///mnt/music/"},
               {"http://radio/", "smb://nas/"}};
  opts.musicFolder = "/home/me/Music";
  const std::string folder = "file://localhost/D:/Media";  // no "/" at its end
  struct relocateCase {
    std::string location;
    std::string want;
  };
  const relocateCase cases[] = {
      {"file://localhost/C:/Users/me/Music/Live/a.m4a",
       "file://localhost/mnt/live/a.m4a"},
      {"file://localhost/C:/Users/me/Music/b.m4a", "file:///mnt/music/b.m4a"},
      {"http://radio/x", "smb://nas/x"},
      {"file://localhost/D:/Media/c d.m4a",
       "file://localhost/home/me/Music/c d.m4a"},
      {"file://localhost/D:/Media2/e.m4a", "file://localhost/D:/Media2/e.m4a"},
      {"file://localhost/C:/Users/me/Musi",
       "file://localhost/C:/Users/me/Musi"},
  };
  for (const relocateCase& c : cases) {
    EXPECT_EQ(relocate(c.location, folder, opts), c.want) << c.location;
  }
  // When the export names no folder of its own there is nothing to replace, so the music folder
  // option leaves the location alone.
  EXPECT_EQ(relocate("file://localhost/D:/Media/c.m4a", "", opts),
            "file://localhost/D:/Media/c.m4a");
  // The split is at the first "=", so a target may contain more of them. An empty left side or a
  // text without "=" is refused.
  EXPECT_EQ(parseMapping("a=b=c")->to, "b=c");
  EXPECT_FALSE(parseMapping("=b"));
  EXPECT_FALSE(parseMapping("ab"));
}

// ---- Whole runs ------------------------------------------------------------

struct runCase {
  std::string name;
  std::vector<std::string> args;  // "@T@" is the run's folder
  std::string out;                // "@C@" is the card folder with its "/"
  // 0 also when some tracks failed, provided at least one was copied; the cases where every track
  // failed expect 1.
  int status;
  std::map<std::string, std::string> tracks;  // SDS file -> its source file
  // Keyed by record number, which is the track's place in the playlist. A place whose track was
  // not copied is left out, so the numbers may have gaps.
  std::map<int, std::string> titles;  // copied records: Shift_JIS titles
  // With 0, an index file on the card fails the run, as it would be left over in the final
  // comparison.
  int indexFiles;
  // A case that leaves this out demands that nothing was written to standard error.
  std::string err{};  // standard error; "@T@" is the run's folder
};

// Runs each case on t/list.xml with card folder t/card (both made fresh),
// with the given files under t, and compares everything it said and wrote.
void expectRuns(const std::string& xml,
                const std::map<std::string, std::string>& files,
                const std::vector<runCase>& cases) {
  for (const runCase& c : cases) {
    tempDir t;
    fs::create_directory(t / "card");
    for (const auto& [path, bytes] : files) {
      fs::create_directories((t / path).parent_path());
      writeFile(t / path, bytes);
    }
    writeFile(t / "list.xml", replaceAll(xml, "@T@", t.str()));
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(replaceAll(a, "@T@", t.str()));
    }
    const auto r = testutil::runProgram(BRIMVALE_BIN, args,
                                        static_cast<uid_t>(-1), t.str());
    const std::string card = (t / "card").string() + "/";
    EXPECT_EQ(r.out, replaceAll(replaceAll(c.out, "@C@", card), "@T@", t.str()))
        << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, replaceAll(c.err, "@T@", t.str())) << c.name;
    std::map<std::string, std::string> written;
    for (const auto& e : fs::directory_iterator(t / "card")) {
      written[e.path().filename().string()] = readFile(e.path());
    }
    for (int f = 0; f < c.indexFiles; ++f) {
      const std::string name = "SD_F_00" + std::to_string(f) + ".MGR";
      EXPECT_EQ(firstDifference(written[name], expectedMgr(f, c.titles)), "")
          << c.name << " " << name;
      written.erase(name);
    }
    written.erase(kManifestName);  // its rows: the golden test's
    written.erase(kRunRecordName);
    std::map<std::string, std::string> want;
    for (const auto& [sds, source] : c.tracks) want[sds] = files.at(source);
    EXPECT_EQ(written, want) << c.name;
  }
}

// "@T@" stands right behind the host because the folder it becomes begins with "/". The location
// is usable once expectRuns has filled it in.
fakeTrack localSong(int id, const std::string& name) {
  return {id,
          {{"Name", name},
           {"Location",
            "file://localhost@T@/music/" + std::to_string(id) + ".m4a"}}};
}

// The contents are all different, so comparing the bytes tells which source a card file came from.
// They are not real audio; these runs copy bytes as they are.
const std::map<std::string, std::string> kSongFiles = {
    {"music/1.m4a", "one"},  {"music/2.m4a", "two"},  {"music/3.m4a", "three"},
    {"music/4.m4a", "four"}, {"music/5.m4a", "five"}, {"music/6.m4a", "six"},
};

TEST(WholeRuns, OnePlaylistOfALibrary) {
  const std::string xml = exportXml(
      {localSong(1, "Sem Esse Cora\xC3\xA7\xC3\xA3o"), localSong(2, "Two"),
       localSong(3, "Three"), localSong(4, "Four"), localSong(5, "Five"),
       localSong(6, "Six")},
      {{"Library", {1, 2, 3, 4, 5, 6}, "\t\t\t<key>Master</key><true/>\n"},
       {"Rock &#38; Roll", {3, 1, 3, 6}},
       {"Empty", {}, "", false},
       {"Mix", {2, 99, 4}}});
  const std::string ptList = "@T@/list.xml";
  expectRuns(
      xml, kSongFiles,
      {
          {"list",
           {"-l", ptList},
           "6 Library\n4 Rock & Roll\n0 Empty\n3 Mix\n",
           0,
           {},
           {},
           0},
          {"a name with an entity",
           {"--playlist", "Rock & Roll", ptList, "@T@/card"},
           "3 titles are found\n"
           "copied @C@SDS_0000.3g2, Three\n"
           "copied @C@SDS_0001.3g2, Sem Esse Cora\xC3\xA7\xC3\xA3o\n"
           "copied @C@SDS_0002.3g2, Three\n"
           "copied @C@SDS_0003.3g2, Six\n",
           0,
           {{"SDS_0000.3g2", "music/3.m4a"},
            {"SDS_0001.3g2", "music/1.m4a"},
            {"SDS_0002.3g2", "music/3.m4a"},
            {"SDS_0003.3g2", "music/6.m4a"}},
           {{0, "Three"}, {1, "Sem Esse Coracao"}, {2, "Three"}, {3, "Six"}},
           1},
          {"an item naming no track",
           {ptList, "-p", "Mix", "@T@/card"},
           "2 titles are found\n"
           "copied @C@SDS_0000.3g2, Two\n"
           "no location for @C@SDS_0001.3g2, (NO NAME)\n"
           "copied @C@SDS_0002.3g2, Four\n",
           0,
           {{"SDS_0000.3g2", "music/2.m4a"}, {"SDS_0002.3g2", "music/4.m4a"}},
           {{0, "Two"}, {2, "Four"}},
           1,
           "hint: 1 number has no location and stays empty on the card\n"},
          {"an empty playlist",
           {"-p", "Empty", ptList, "@T@/card"},
           "0 titles are found\n",
           0,
           {},
           {},
           1},
          {"no such playlist",
           {"-p", "Nope", ptList, "@T@/card"},
           "no playlist named Nope in @T@/list.xml\n",
           1,
           {},
           {},
           0},
          {"the name as written is not its name",
           {"-p", "Rock &#38; Roll", ptList, "@T@/card"},
           "no playlist named Rock &#38; Roll in @T@/list.xml\n",
           1,
           {},
           {},
           0},
      });
}

TEST(WholeRuns, TracksListedTwice) {
  const std::vector<fakeTrack> three = {localSong(1, "A"), localSong(2, "B"),
                                        localSong(3, "C")};
  expectRuns(exportXml(three, {{"Mix", {1, 2, 1, 3}}}), kSongFiles,
             {{"every item gets its number",
               {"@T@/list.xml", "@T@/card"},
               "3 titles are found\n"
               "copied @C@SDS_0000.3g2, A\n"
               "copied @C@SDS_0001.3g2, B\n"
               "copied @C@SDS_0002.3g2, A\n"
               "copied @C@SDS_0003.3g2, C\n",
               0,
               {{"SDS_0000.3g2", "music/1.m4a"},
                {"SDS_0001.3g2", "music/2.m4a"},
                {"SDS_0002.3g2", "music/1.m4a"},
                {"SDS_0003.3g2", "music/3.m4a"}},
               {{0, "A"}, {1, "B"}, {2, "A"}, {3, "C"}},
               1}});
  // 1024 items are one more than fit. The run stops before anything is written to the card, so
  // neither tracks nor index files are expected.
  const runCase tooMany = {"more than 1023 items",
                           {"@T@/list.xml", "@T@/card"},
                           "3 titles are found\nABORT! track num over 1024.\n",
                           1,
                           {},
                           {},
                           0};
  expectRuns(exportXml(three, {{"Mix", cycle(1024, {1, 2, 3})}}), kSongFiles,
             {tooMany});
  // Takes over the status and the empty card from tooMany. The count is now 2, since it covers the
  // tracks the chosen playlist names, not the three in the library.
  runCase chosen = tooMany;
  chosen.args = {"-p", "Long", "@T@/list.xml", "@T@/card"};
  chosen.out = "2 titles are found\nABORT! track num over 1024.\n";
  expectRuns(exportXml(three, {{"Mix", {1}}, {"Long", cycle(5000, {3, 1})}}),
             kSongFiles, {chosen});
}

TEST(WholeRuns, At1023ItemsTheCardIsFull) {
  tempDir t;
  writeFile(t / "music.m4a", "m");
  // This test does not go through expectRuns, so the real folder is written into the location
  // instead of "@T@".
  const std::vector<fakeTrack> one = {
      {1,
       {{"Name", "A"},
        {"Location", "file://localhost" + t.str() + "/music.m4a"}}}};
  writeFile(t / "list.xml", exportXml(one, {{"Mix", cycle(1023, {1})}}));
  fs::create_directory(t / "card");
  const auto r =
      testutil::runBrimvale({(t / "list.xml").string(), (t / "card").string()});
  EXPECT_EQ(r.status, 0);
  // The first 19 characters are the whole first line with its line end.
  EXPECT_EQ(r.out.substr(0, 19), "1 titles are found\n");
  // One line for the count and one for each of the 1023 items.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1024);
  // Numbers start at 0, so the last of 1023 items is 1022. Its record falls in index file 010, and
  // no file 011 may be started.
  EXPECT_EQ(readFile(t / "card" / "SDS_1022.3g2"), "m");
  EXPECT_EQ(fs::file_size(t / "card" / "SD_F_010.MGR"), 9632U);
  EXPECT_FALSE(fs::exists(t / "card" / "SD_F_011.MGR"));
}

TEST(WholeRuns, AHundredThousandTrackLibrary) {
  std::vector<fakeTrack> tracks;
  std::vector<int> all;
  tracks.reserve(100000);
  for (int id = 1; id <= 100000; ++id) {
    tracks.push_back({id,
                      {{"Name", "T" + std::to_string(id)},
                       {"Location", "file://localhost/srv/library/" +
                                        std::to_string(id) + ".m4a"}}});
    all.push_back(id);
  }
  // Its own folder, not the run's, so that nothing in it is replaced.
  const std::string xml = exportXml(
      tracks,
      {{"Library", all}, {"Picks", {100000, 1, 50000, 1, 99999, 123456}}},
      "file://localhost/srv/library/");
  const std::map<std::string, std::string> files = {
      {"music/1.m4a", "first"},
      {"music/50000.m4a", "middle"},
      {"music/99999.m4a", "next to last"},
      {"music/100000.m4a", "last"}};
  expectRuns(
      xml, files,
      {{"picks",
        {"-p", "Picks", "--music-folder", "@T@/music", "@T@/list.xml",
         "@T@/card"},
        "4 titles are found\n"
        "copied @C@SDS_0000.3g2, T100000\n"
        "copied @C@SDS_0001.3g2, T1\n"
        "copied @C@SDS_0002.3g2, T50000\n"
        "copied @C@SDS_0003.3g2, T1\n"
        "copied @C@SDS_0004.3g2, T99999\n"
        "no location for @C@SDS_0005.3g2, (NO NAME)\n",
        0,
        {{"SDS_0000.3g2", "music/100000.m4a"},
         {"SDS_0001.3g2", "music/1.m4a"},
         {"SDS_0002.3g2", "music/50000.m4a"},
         {"SDS_0003.3g2", "music/1.m4a"},
         {"SDS_0004.3g2", "music/99999.m4a"}},
        {{0, "T100000"}, {1, "T1"}, {2, "T50000"}, {3, "T1"}, {4, "T99999"}},
        1,
        "hint: 1 number has no location and stays empty on the card\n"},
       {"list",
        {"-l", "@T@/list.xml"},
        "100000 Library\n6 Picks\n",
        0,
        {},
        {},
        0},
       {"the library itself",
        {"-p", "Library", "@T@/list.xml", "@T@/card"},
        "ABORT! track num over 1024.\n",
        1,
        {},
        {},
        0}});
}

TEST(WholeRuns, ALibraryMadeOnAnotherMachine) {
  const std::string xml = exportXml(
      {{1,
        {{"Name", "One"},
         {"Location",
          "file://localhost/C:/Users/me/My%20Music/Band/01%20One.m4a"}}},
       {2,
        {{"Name", "Two"},
         {"Location", "file://localhost/C:/Users/me/My%20Music2/two.m4a"}}},
       {3,
        {{"Name", "Three"}, {"Location", "file://localhost/D:/Other/3.m4a"}}},
       {4, {{"Name", "Four"}, {"Location", "http://radio.invalid/live.mp3"}}}},
      {{"Mix", {1, 2, 3, 4}}}, "file://localhost/C:/Users/me/My%20Music/");
  const std::map<std::string, std::string> files = {
      {"music/Band/01 One.m4a", "one"},
      {"music2/two.m4a", "two"},
      {"other/3.m4a", "three"}};
  const std::string head = "4 titles are found\n";
  const std::string copied1 = "copied @C@SDS_0000.3g2, One\n";
  const std::string open2 = "can't open file /C:/Users/me/My Music2/two.m4a\n";
  const std::string open3 = "can't open file /D:/Other/3.m4a\n";
  const std::string radio = "location error http://radio.invalid/live.mp3\n";
  const std::string none =
      "@T@/list.xml: none of its 4 entries could be read; the card is "
      "unchanged\n";
  const std::vector<std::string> list = {"@T@/list.xml", "@T@/card"};
  const auto with = [&list](std::vector<std::string> options) {
    options.insert(options.end(), list.begin(), list.end());
    return options;
  };
  const std::string mapMusic2 =
      "file://localhost/C:/Users/me/My Music2/=file://@T@/music2/";
  const auto hint = [](const std::string& root) {
    return "hint: @T@/list.xml names files of another computer (" + root +
           "...); see --music-folder and --map\n";
  };
  const std::string hint2 = hint("C:/");
  expectRuns(
      xml, files,
      {
          {"as it is",
           list,
           head + "can't open file /C:/Users/me/My Music/Band/01 One.m4a\n" +
               open2 + open3 + radio + none,
           1,  // nothing could be read: the card keeps its old index
           {},
           {},
           0,
           hint("C:/")},
          {"music folder",
           with({"--music-folder", "@T@/music"}),
           head + copied1 + open2 + open3 + radio,
           0,
           {{"SDS_0000.3g2", "music/Band/01 One.m4a"}},
           {{0, "One"}},
           1,
           hint2},
          {"music folder relative to the working folder",
           with({"--music-folder=music/"}),
           head + copied1 + open2 + open3 + radio,
           0,
           {{"SDS_0000.3g2", "music/Band/01 One.m4a"}},
           {{0, "One"}},
           1,
           hint2},
          {"maps and the music folder",
           with({"--map", "file://localhost/D:/Other/=@T@/other/",
                 "--music-folder", "@T@/music", "--map", mapMusic2, "--map",
                 "http://radio.invalid/=smb://nas/"}),
           head + copied1 + "copied @C@SDS_0001.3g2, Two\n" +
               "copied @C@SDS_0002.3g2, Three\n" +
               "location error smb://nas/live.mp3\n",
           0,
           {{"SDS_0000.3g2", "music/Band/01 One.m4a"},
            {"SDS_0001.3g2", "music2/two.m4a"},
            {"SDS_0002.3g2", "other/3.m4a"}},
           {{0, "One"}, {1, "Two"}, {2, "Three"}},
           1},
          {"the first map that matches",
           with({"--map", "file://localhost/C:/Users/me/=@T@/nowhere/", "--map",
                 "file://localhost/C:/Users/me/My Music/=@T@/music/"}),
           head + "can't open file @T@/nowhere/My Music/Band/01 One.m4a\n" +
               "can't open file @T@/nowhere/My Music2/two.m4a\n" + open3 +
               radio + none,
           1,  // nothing could be read
           {},
           {},
           0,
           hint("D:/")},
          {"a map before the music folder",
           with({"--music-folder", "@T@/nowhere", "--map",
                 "file://localhost/C:/Users/me/My Music/=@T@/music/"}),
           head + copied1 + open2 + open3 + radio,
           0,
           {{"SDS_0000.3g2", "music/Band/01 One.m4a"}},
           {{0, "One"}},
           1,
           hint2},
      });
}

}  // namespace
