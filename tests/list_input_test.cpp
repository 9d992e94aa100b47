// Runs of the real binary on playlists other software writes (M3U, M3U8,
// PLS, XSPF, WPL, ZPL, ASX, cue sheets) and on folders of music: the card's
// files, its index and the lines printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio_gen.h"
#include "card/card_names.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::expectedMgr;
using testutil::fatMount;
using testutil::firstDifference;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// A short AAC tone in .m4a at path with the given tags ("" for none).
void writeTagged(const fs::path& path, const std::string& title = "",
                 const std::string& artist = "", const std::string& album = "",
                 toneFormat format = toneFormat::aac) {
  fs::create_directories(path.parent_path());
  std::vector<std::pair<std::string, std::string>> tags;
  // An empty value adds no tag at all, so a tone written with the defaults has nothing of its own
  // to show and its title must come from the playlist or the file name.
  for (const auto& [key, value] :
       {std::pair{"title", title}, {"artist", artist}, {"album", album}}) {
    if (!value.empty()) tags.emplace_back(key, value);
  }
  // ASSERT_TRUE only returns from this helper, which is why the helper returns void: the failure
  // is recorded, but the calling test carries on to its next line.
  ASSERT_TRUE(writeTone(path.string(),
                        {.format = format, .seconds = 0.2, .tags = tags}));
}

// The music every case draws on, under t/music; the lists go to t/lists
// and the card is t/card.
void writeMusic(const tempDir& t) {
  // Only this file has tags. Wherever a list names it, the expected title is "Tag A", even if the
  // list offers another; the files below show the list's title or else their own name without the
  // extension.
  writeTagged(t / "music" / "a.m4a", "Tag A", "Artist A", "Album A");
  writeTagged(t / "music" / "b.m4a");
  // The space in the name makes a URI write it as "c%20d.m4a", so the copy succeeds only if the
  // escape is decoded.
  writeTagged(t / "music" / "sub" / "c d.m4a");
  // The name is in UTF-8 here; the CP932 list reaches the same file through the bytes 93 FA 96 7B,
  // so it must be converted before the file is opened.
  writeTagged(t / "music" / "\xE6\x97\xA5\xE6\x9C\xAC.m4a");
  writeTagged(t / "music" / "Caf\xC3\xA9.m4a");
  fs::create_directories(t / "lists");
  fs::create_directories(t / "card");
}

// "@T@" in text as the test's folder; "@TU@" the same percent-escaped as a
// URI writes it (the folder names hold no byte that needs it).
std::string withFolder(const tempDir& t, const std::string& text) {
  // The folder is new in each run, so the tables cannot spell out its path and hold the mark
  // instead.
  return replaceAll(text, "@T@", t.str());
}

// One run of the binary with what it must leave behind. The mark "@T@" is replaced in content,
// options, out and err; sources are plain paths relative to the test's folder.
struct listCase {
  const char* name;
  const char* file;  // under t/lists, or "" for the music folder itself
  // Written to the list file byte for byte apart from the mark, so line ends and encodings are the
  // case's own; unused when file is "".
  std::string content;
  std::vector<std::string> options;
  std::string out;
  std::string err;
  // Per card number, the source file under t, or "" for none on the card.
  std::vector<std::string> sources;
  // A number absent here has no title in the expected index. In the first case entry 3 cannot be
  // opened, so the keys are 0, 1, 2 and 4.
  std::map<int, std::string> titles;  // the index's, in Shift_JIS
};

// Runs c and checks its lines, its card files' bytes and its index.
void expectListRun(const listCase& c) {
  // Every case gets a folder and card of its own, so no track or index of one case can satisfy or
  // upset the next.
  tempDir t;
  writeMusic(t);
  std::string list = (t / "music").string();
  if (*c.file != '\0') {
    list = (t / "lists" / c.file).string();
    writeFile(list, withFolder(t, c.content));
  }
  std::vector<std::string> args;
  // Options need the replacement too: --map carries a path into the test's folder. They go ahead
  // of the two positional arguments, the list and then the card.
  for (const std::string& o : c.options) args.push_back(withFolder(t, o));
  args.push_back(list);
  args.push_back((t / "card").string());
  const auto r = runBrimvale(args);
  EXPECT_EQ(r.out, withFolder(t, c.out)) << c.name;
  EXPECT_EQ(r.err, withFolder(t, c.err)) << c.name;
  // Entries that cannot be opened, or that have no usable location, are reported in the output but
  // do not make the run fail.
  EXPECT_EQ(r.status, 0) << c.name;
  // The position in sources is the number on the card: index 3 is checked as SDS_0003.3g2. Files
  // numbered past the end of sources are not looked at here, so a case should list its failed
  // entries too.
  for (std::size_t n = 0; n < c.sources.size(); ++n) {
    const fs::path card = t / "card" / trackFileName(static_cast<int32_t>(n));
    // A failed entry leaves a gap, and the tracks after it keep their numbers: with entry 3
    // missing, the fifth entry is still SDS_0004.3g2.
    if (c.sources[n].empty()) {
      EXPECT_FALSE(fs::exists(card)) << c.name << " " << n;
    } else {
      // The comparison is made inside EXPECT_TRUE, so a mismatch reports the case and number
      // rather than printing two whole audio files.
      EXPECT_TRUE(readFile(card) == readFile(t / c.sources[n]))
          << c.name << " " << n;
    }
  }
  // The expected index is built from the titles alone, so a title that is missing, extra, under
  // the wrong number or in the wrong encoding shows up as a difference.
  EXPECT_EQ(firstDifference(readFile(t / "card" / "SD_F_000.MGR"),
                            expectedMgr(0, c.titles)),
            "")
      << c.name;
}

TEST(ListInput, EachKindAsItsPlayersWriteIt) {
  NEEDS_AUDIO();
  const std::string xspfHead =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
      "  <trackList>\n";
  const listCase cases[] = {
      {"extended M3U8: absolute, relative, URI, missing, listed twice",
       "mix.m3u8",
       "#EXTM3U\n#EXTINF:1,Playlist A\n@T@/music/a.m4a\n#EXTINF:2,Bee\n"
       "../music/b.m4a\nfile://@T@/music/sub/c%20d.m4a\n"
       "#EXTINF:3,Gone\nmissing.m4a\n@T@/music/a.m4a\n",
       {},
       "5 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Tag A\n"
       "copied @T@/card/SDS_0001.3g2, Bee\n"
       "copied @T@/card/SDS_0002.3g2, c d\n"
       "can't open file @T@/lists/missing.m4a\n"
       "copied @T@/card/SDS_0004.3g2, Tag A\n",
       "",
       {"music/a.m4a", "music/b.m4a", "music/sub/c d.m4a", "", "music/a.m4a"},
       {{0, "Tag A"}, {1, "Bee"}, {2, "c d"}, {4, "Tag A"}}},
      {"plain M3U with Windows paths, --map and another scheme",
       "win.m3u",
       "C:\\Music\\b.m4a\r\nc:/music/a.m4a\r\n\\\\server\\share\\x.m4a\r\n"
       "http://radio.example/live\r\n",
       {"--map", "C:/Music/=@T@/music/"},
       "4 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, b\n"
       "can't open file c:/music/a.m4a\n"
       "can't open file //server/share/x.m4a\n"
       "location error http://radio.example/live\n",
       "hint: @T@/lists/win.m3u names files of another computer "
       "(c:/...); see --map\n",
       {"music/b.m4a", "", "", ""},
       {{0, "b"}}},
      {"CP932 M3U",
       "jp.m3u",
       "#EXTM3U\r\n#EXTINF:5,\x93\xFA\x96\x7B\x82\xCC\x89\xCC\r\n"
       "..\\music\\\x93\xFA\x96\x7B.m4a\r\n",
       {"--encoding", "CP932"},
       "1 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, "
       "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\xAD\x8C\n",
       "",
       {"music/\xE6\x97\xA5\xE6\x9C\xAC.m4a"},
       {{0, "\x93\xFA\x96\x7B\x82\xCC\x89\xCC"}}},
      {"Windows-1252 M3U by default",
       "w.m3u",
       "#EXTINF:5,Caf\xE9 \x96 Live\r\n@T@/music/Caf\xE9.m4a\r\n",
       {},
       "1 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Caf\xC3\xA9 \xE2\x80\x93 Live\n",
       "",
       {"music/Caf\xC3\xA9.m4a"},
       {{0, "Cafe - Live"}}},
      {"PLS in the order of its numbers",
       "radio.pls",
       "[playlist]\nNumberOfEntries=3\nFile2=../music/b.m4a\nTitle2=Second\n"
       "File1=@T@/music/a.m4a\nTitle1=First\nFile3=file://@T@/music/b.m4a\n"
       "Version=2\n",
       {},
       "3 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Tag A\n"
       "copied @T@/card/SDS_0001.3g2, Second\n"
       "copied @T@/card/SDS_0002.3g2, b\n",
       "",
       {"music/a.m4a", "music/b.m4a", "music/b.m4a"},
       {{0, "Tag A"}, {1, "Second"}, {2, "b"}}},
      {"XSPF with its namespace: URIs, titles, entities",
       "list.xspf",
       xspfHead +
           "<track><location>file://@T@/music/sub/c%20d.m4a</location>"
           "<title>Rock &amp; Roll</title><creator>Band</creator></track>\n"
           "<track><location>file://@T@/music/a.m4a</location>"
           "<title>Not this</title></track>\n"
           "<track><title>Nowhere</title></track>\n"
           "</trackList></playlist>\n",
       {},
       "3 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Rock & Roll\n"
       "copied @T@/card/SDS_0001.3g2, Tag A\n"
       "no location for @T@/card/SDS_0002.3g2, Nowhere\n",
       "hint: 1 number has no location and stays empty on the card\n",
       {"music/sub/c d.m4a", "music/a.m4a", ""},
       {{0, "Rock & Roll"}, {1, "Tag A"}}},
      {"XSPF without it, plain paths and relative URIs",
       "plain.xspf",
       "<playlist><trackList><track><location>../music/b.m4a</location>"
       "</track><track><location>../music/sub/c%20d.m4a</location></track>"
       "<track><location>../music/no%20such.m4a</location></track>"
       "</trackList></playlist>",
       {},
       "3 titles are found\ncopied @T@/card/SDS_0000.3g2, b\n"
       "copied @T@/card/SDS_0001.3g2, c d\n"
       "can't open file @T@/music/no%20such.m4a\n",
       "",
       {"music/b.m4a", "music/sub/c d.m4a", ""},
       {{0, "b"}, {1, "c d"}}},
      {"M3U and PLS paths with % escapes, read decoded where only that "
       "names a file; a missing one shown normalised",
       "escaped.m3u",
       "../music/sub/c%20d.m4a\n@T@/music/Caf%C3%A9.m4a\n"
       "./../music/./sub/../no%20such.m4a\n",
       {},
       "3 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, c d\n"
       "copied @T@/card/SDS_0001.3g2, Caf\xC3\xA9\n"
       "can't open file @T@/music/no%20such.m4a\n",
       "",
       {"music/sub/c d.m4a", "music/Caf\xC3\xA9.m4a", ""},
       {{0, "c d"}, {1, "Cafe"}}},
      {"PLS paths with % escapes",
       "escaped.pls",
       "[playlist]\nFile1=../music/sub/c%20d.m4a\n"
       "File2=@T@/music/%E6%97%A5%E6%9C%AC.m4a\n",
       {},
       "2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, c d\n"
       "copied @T@/card/SDS_0001.3g2, \xE6\x97\xA5\xE6\x9C\xAC\n",
       "",
       {"music/sub/c d.m4a", "music/\xE6\x97\xA5\xE6\x9C\xAC.m4a"},
       {{0, "c d"}, {1, "\x93\xFA\x96\x7B"}}},
      {"texts holding line breaks and tabs keep each message one line",
       "breaks.xspf",
       "<playlist><trackList><track><location>../music/b.m4a</location>"
       "<title>Two\r\nLines\tand a tab</title></track>"
       "<track><location>../music/sub/c%20d.m4a</location>"
       "<title>Rock&#10;Roll</title></track>"
       "</trackList></playlist>",
       {},
       "2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Two Lines and a tab\n"
       "copied @T@/card/SDS_0001.3g2, Rock Roll\n",
       "",
       {"music/b.m4a", "music/sub/c d.m4a"},
       {{0, "Two Lines and a tab"}, {1, "Rock Roll"}}},
      {"PLS behind a MIME line, a comment and blanks, CR and LF mixed",
       "served.pls",
       "audio/x-scpls\r\n; written by a server\r\n\r\n[Playlist]\r"
       "NumberOfEntries=2\rFile1=../music/b.m4a\r\nTitle1=Bee\n"
       "File2=@T@/music/a.m4a\r",
       {},
       "2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Bee\n"
       "copied @T@/card/SDS_0001.3g2, Tag A\n",
       "",
       {"music/b.m4a", "music/a.m4a"},
       {{0, "Bee"}, {1, "Tag A"}}},
      {"M3U with lines ended by CR alone",
       "mac.m3u",
       "#EXTM3U\r#EXTINF:1,Bee\r../music/b.m4a\r@T@/music/a.m4a\r",
       {},
       "2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Bee\n"
       "copied @T@/card/SDS_0001.3g2, Tag A\n",
       "",
       {"music/b.m4a", "music/a.m4a"},
       {{0, "Bee"}, {1, "Tag A"}}},
      {"XSPF under nested xml:base values, one of them elsewhere",
       "based.xspf",
       "<playlist xml:base=\"../\"><trackList xml:base=\"music/\">"
       "<track xml:base=\"sub/\"><location>c%20d.m4a</location></track>"
       "<track><location>b.m4a</location></track>"
       "<track xml:base=\"file://@T@/music/sub/\">"
       "<location>../a.m4a</location></track>"
       "<track xml:base=\"http://media.example/x/\">"
       "<location>b.m4a</location></track>"
       "</trackList></playlist>",
       {},
       "4 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, c d\n"
       "copied @T@/card/SDS_0001.3g2, b\n"
       "copied @T@/card/SDS_0002.3g2, Tag A\n"
       "location error http://media.example/x/b.m4a\n",
       "",
       {"music/sub/c d.m4a", "music/b.m4a", "music/a.m4a", ""},
       {{0, "c d"}, {1, "b"}, {2, "Tag A"}}},
      {"WPL: backslashes, an escaped name, a file URI, a stream",
       "mix.wpl",
       "<?wpl version=\"1.0\"?>\r\n<smil>\r\n<head><title>Mix</title></head>"
       "\r\n<body><seq>\r\n<media src=\"..\\music\\b.m4a\"/>\r\n"
       "<media src=\"..\\music\\sub\\c%20d.m4a\" tid=\"{1}\"/>\r\n"
       "<media src=\"file://@T@/music/Caf%C3%A9.m4a\"/>\r\n"
       "<media src=\"http://radio.example/live\"/>\r\n"
       "</seq></body></smil>\r\n",
       {},
       "4 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, b\n"
       "copied @T@/card/SDS_0001.3g2, c d\n"
       "copied @T@/card/SDS_0002.3g2, Caf\xC3\xA9\n"
       "location error http://radio.example/live\n",
       "",
       {"music/b.m4a", "music/sub/c d.m4a", "music/Caf\xC3\xA9.m4a", ""},
       {{0, "b"}, {1, "c d"}, {2, "Cafe"}}},
      {"ZPL: its titles after the file's own",
       "mix.zpl",
       "<?zpl version=\"2.0\"?>\n<smil><body><seq>"
       "<media src=\"../music/b.m4a\" trackTitle=\"Bee\"/>"
       "<media src=\"@T@/music/a.m4a\" trackTitle=\"Not this\"/>"
       "</seq></body></smil>",
       {},
       "2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Bee\n"
       "copied @T@/card/SDS_0001.3g2, Tag A\n",
       "",
       {"music/b.m4a", "music/a.m4a"},
       {{0, "Bee"}, {1, "Tag A"}}},
      {"ASX: titles, a stream, another playlist never fetched",
       "mix.asx",
       "<ASX version=\"3.0\">\n<Title>Mix</Title>\n"
       "<Entry><Title>Bee</Title><Ref href=\"..\\music\\b.m4a\n\"/>"
       "</ENTRY>\n<entry><title>Not this</title>"
       "<ref HREF=\"file://@T@/music/a.m4a\"/></entry>\n"
       "<entry><ref href=\"mms://media.example/a.asf\"/></entry>\n"
       "<entryref href=\"more.asx\"/>\n</asx>\n",
       {},
       "4 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Bee\n"
       "copied @T@/card/SDS_0001.3g2, Tag A\n"
       "location error mms://media.example/a.asf\n"
       "location error more.asx\n",
       "",
       {"music/b.m4a", "music/a.m4a", "", ""},
       {{0, "Bee"}, {1, "Tag A"}}},
      {"ASX as INI text: one entry, its later refs fallbacks",
       "one.asx",
       "[Reference]\r\nRef1 = ../music/b.m4a\r\nRef2=http://x.example/\r\n",
       {},
       "1 titles are found\ncopied @T@/card/SDS_0000.3g2, b\n",
       "",
       {"music/b.m4a"},
       {{0, "b"}}},
      {"a cue sheet of a file per track",
       "album.cue",
       "PERFORMER \"Band\"\r\nTITLE \"Album\"\r\n"
       "FILE \"..\\music\\b.m4a\" MP4\r\n  TRACK 01 AUDIO\r\n"
       "    TITLE \"Bee\"\r\n    INDEX 01 00:00:00\r\n"
       "FILE \"../music/a.m4a\" MP4\r\n  TRACK 02 AUDIO\r\n"
       "    TITLE \"Not this\"\r\n    INDEX 01 00:00:00\r\n",
       {},
       "2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Bee\n"
       "copied @T@/card/SDS_0001.3g2, Tag A\n",
       "",
       {"music/b.m4a", "music/a.m4a"},
       {{0, "Bee"}, {1, "Tag A"}}},
      {"a folder: natural order, recursive, only audio",
       "",
       "",
       {},
       "5 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Tag A\n"
       "copied @T@/card/SDS_0001.3g2, b\n"
       "copied @T@/card/SDS_0002.3g2, Caf\xC3\xA9\n"
       "copied @T@/card/SDS_0003.3g2, c d\n"
       "copied @T@/card/SDS_0004.3g2, \xE6\x97\xA5\xE6\x9C\xAC\n",
       "",
       {"music/a.m4a", "music/b.m4a", "music/Caf\xC3\xA9.m4a",
        "music/sub/c d.m4a", "music/\xE6\x97\xA5\xE6\x9C\xAC.m4a"},
       {{0, "Tag A"},
        {1, "b"},
        {2, "Cafe"},
        {3, "c d"},
        {4, "\x93\xFA\x96\x7B"}}},
  };
  for (const listCase& c : cases) expectListRun(c);
}

// The playlist of kind ("m3u", "pls", "xspf" or "export") that names
// the one file written.
std::string listNaming(const std::string& kind, const std::string& written) {
  if (kind == "m3u") return written + "\n";
  if (kind == "pls") return "[playlist]\nFile1=" + written + "\n";
  if (kind == "xspf") {
    return "<playlist><trackList><track><location>" + written +
           "</location></track></trackList></playlist>\n";
  }
  const std::string media = "<body><seq><media src=\"" + written + "\"/>";
  if (kind == "wpl") return "<smil>" + media + "</seq></body></smil>\n";
  if (kind == "zpl") {
    return "<?zpl version=\"2.0\"?><smil>" + media + "</seq></body></smil>\n";
  }
  if (kind == "asx") {
    return "<asx><entry><ref href=\"" + written + "\"/></entry></asx>\n";
  }
  if (kind == "ref") return "[Reference]\r\nRef1=" + written + "\r\n";
  if (kind == "cue") {
    return "FILE \"" + written +
           "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  }
  return testutil::exportXml({{1, {{"Name", "A"}, {"Location", written}}}},
                             {{"Mix", {1}}});
}

// --map moves every form a location of a file takes, in every reader, from
// every form its FROM takes.
TEST(ListInput, MapMovesEveryFormOfLocationInEveryReader) {
  NEEDS_AUDIO();
  struct mapCase {
    const char* written;
    const char* from;
  };
  const mapCase cases[] = {
      {"/old/music/a.m4a", "/old/music/"},
      {"/old/music/a.m4a", "file://localhost/old/music/"},
      {"file:///old/music/a.m4a", "/old/music/"},
      {"file://localhost/old/music/a.m4a", "file:///old/music/"},
      {"file:///old/My%20Music/a.m4a", "/old/My Music/"},
      {"/old/My Music/a.m4a", "file:///old/My%20Music/"},
      {"C:\\Music\\a.m4a", "C:/Music/"},
      {"C:/Music/a.m4a", "C:\\Music\\"},
      {"file:///C:/Music/a.m4a", "C:\\Music\\"},
      {"file://localhost/C:/Music/a.m4a", "file:///C:/Music/"},
      {"\\\\nas\\share\\a.m4a", "//nas/share/"},
      {"file://nas/share/a.m4a", "\\\\nas\\share\\"},
  };
  tempDir t;
  writeMusic(t);
  for (const char* kind :
       {"m3u", "pls", "xspf", "wpl", "zpl", "asx", "ref", "cue", "export"}) {
    for (const mapCase& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.written + " from " + c.from);
      const fs::path list = t / "lists" / (std::string("l.") + kind);
      writeFile(list, listNaming(kind, c.written));
      fs::remove_all(t / "card");
      fs::create_directories(t / "card");
      const auto r = runBrimvale(
          {"--map", std::string(c.from) + "=" + (t / "music").string() + "/",
           list.string(), (t / "card").string()});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(readFile(t / "card" / trackFileName(0)) ==
                  readFile(t / "music" / "a.m4a"))
          << r.out;
    }
  }
}

// Numbers for what the playlists name: an export's playlist of fewer items
// than its library has tracks gives one of several inputs its items alone;
// alone, it keeps one number per track, the empty ones no failed tracks.
// On a card folder and on a FAT card.
TEST(ListInput, NumbersOnlyForWhatThePlaylistsName) {
  NEEDS_AUDIO();
  struct numberCase {
    const char* name;
    std::vector<std::string> inputs;  // under t, "@T@" the test's folder
    std::string out;
    std::string err;
    std::string summary;  // up to its bytes
    std::vector<std::string> sources;
    std::map<int, std::string> titles;
  };
  const std::string exportOf3 = testutil::exportXml(
      {{1, {{"Name", "Ay"}, {"Location", "file://localhost@T@/music/a.m4a"}}},
       {2, {{"Name", "Bee"}, {"Location", "file://localhost@T@/music/b.m4a"}}},
       {3,
        {{"Name", "Sea"},
         {"Location", "file://localhost@T@/music/sub/c%20d.m4a"}}}},
      {{"Mix", {2}}});
  const numberCase cases[] = {
      {"an export, an M3U and a folder: no empty number between them",
       {"lists/lib.xml", "lists/one.m3u", "more"},
       "3 titles are found\n1 titles are found\n2 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Bee\n"
       "copied @T@/card/SDS_0001.3g2, Tag A\n"
       "copied @T@/card/SDS_0002.3g2, x\n"
       "copied @T@/card/SDS_0003.3g2, y\n",
       "hint: the 3 titles found are in @T@/lists/lib.xml\n"
       "hint: the 1 title found is in @T@/lists/one.m3u\n"
       "hint: the 2 titles found are in @T@/more\n",
       "brimvale: 4 tracks: 4 copied, 0 converted, 0 failed, ",
       {"music/b.m4a", "music/a.m4a", "more/x.m4a", "more/y.m4a", ""},
       {{0, "Bee"}, {1, "Tag A"}, {2, "x"}, {3, "y"}}},
      {"the export alone: a number per track, the empty ones no failure",
       {"lists/lib.xml"},
       "3 titles are found\n"
       "copied @T@/card/SDS_0000.3g2, Bee\n"
       "no location for @T@/card/SDS_0001.3g2, (NO NAME)\n"
       "no location for @T@/card/SDS_0002.3g2, (NO NAME)\n",
       "hint: 2 numbers have no location and stay empty on the card\n",
       "brimvale: 1 track: 1 copied, 0 converted, 0 failed, ",
       {"music/b.m4a", "", ""},
       {{0, "Bee"}}},
  };
  for (const bool fat : {false, true}) {
    for (const numberCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fat ? ", FAT" : ""));
      tempDir t;
      writeMusic(t);
      writeTagged(t / "more" / "x.m4a");
      writeTagged(t / "more" / "y.m4a");
      writeFile(t / "lists" / "lib.xml", withFolder(t, exportOf3));
      writeFile(t / "lists" / "one.m3u", "../music/a.m4a\n");
      std::unique_ptr<fatMount> mount;
      if (fat) {
        mount = std::make_unique<fatMount>(t / "card", t / "card.img",
                                           std::size_t{16} << 20);
        if (!mount->mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
      }
      std::vector<std::string> args;
      for (const std::string& in : c.inputs) args.push_back((t / in).string());
      args.push_back((t / "card").string());
      const auto r = runBrimvale(args);
      EXPECT_EQ(r.out, withFolder(t, c.out));
      EXPECT_EQ(r.err, withFolder(t, c.err));
      EXPECT_EQ(r.summary.substr(0, c.summary.size()), c.summary);
      EXPECT_EQ(r.status, 0);
      for (std::size_t n = 0; n < c.sources.size(); ++n) {
        const fs::path file =
            t / "card" / trackFileName(static_cast<int32_t>(n));
        if (c.sources[n].empty()) {
          EXPECT_FALSE(fs::exists(file)) << n;
        } else {
          EXPECT_TRUE(readFile(file) == readFile(t / c.sources[n])) << n;
        }
      }
      EXPECT_EQ(firstDifference(readFile(t / "card" / "SD_F_000.MGR"),
                                expectedMgr(0, c.titles)),
                "");
    }
  }
}

// A folder's order compares digits as numbers, name by name (a folder
// before a file whose name it begins), and passes over hidden and
// non-audio files and the card folder.
TEST(ListInput, FolderOrderAndWhatIsSkipped) {
  NEEDS_AUDIO();
  tempDir t;
  // The expected order is "2 x.m4a", "10 y/1.mp3", "10 y.m4a": 2 is less than 10 although "1"
  // sorts before "2" as text, and the folder "10 y" comes before the file whose name starts with
  // it.
  writeTagged(t / "m" / "10 y.m4a");
  writeTagged(t / "m" / "2 x.m4a");
  writeTagged(t / "m" / ".hidden.m4a");
  writeTagged(t / "m" / ".cache" / "z.m4a");
  writeTagged(t / "m" / "10 y" / "1.mp3", "", "", "", toneFormat::mp3);
  // A run of FF bytes contains the eleven set bits that open an MPEG audio frame, so a test for
  // those bits alone would take this picture for music.
  writeFile(t / "m" / "cover.jpg", std::string(4000, '\xFF'));
  writeFile(t / "m" / "notes.txt", "not audio\n");
  // The card lies inside the folder being read. If it were not passed over, this file would be a
  // fourth title, and a later run would take the tracks of an earlier one as its sources.
  writeTagged(t / "m" / "card" / "not brimvale's.m4a");
  const auto r = runBrimvale({(t / "m").string(), (t / "m" / "card").string()});
  EXPECT_EQ(r.out, withFolder(t,
                              "3 titles are found\n"
                              "copied @T@/m/card/SDS_0000.3g2, 2 x\n"
                              "copied @T@/m/card/SDS_0001.3g2, 1\n"
                              "copied @T@/m/card/SDS_0002.3g2, 10 y\n"));
  EXPECT_EQ(r.status, 0);
  // Without --convert an MP3 is copied unchanged, although its name on the card ends in .3g2.
  EXPECT_TRUE(readFile(t / "m" / "card" / "SDS_0001.3g2") ==
              readFile(t / "m" / "10 y" / "1.mp3"));
}

// Runs that end before anything is written, and leave the card empty.
TEST(ListInput, RefusedInputsWriteNothing) {
  std::string tooMany;
  for (int i = 0; i < 1024; ++i) tooMany += "t" + std::to_string(i) + ".m4a\n";
  struct refusedCase {
    const char* name;
    std::string bytes;  // the list, at t/list.m3u; empty for t/music
    std::vector<std::string> options;
    std::string out;
  };
  const refusedCase cases[] = {
      {"binary", std::string("\0\1\2\3", 4), {}, "@L@ is not a playlist.\n"},
      {"not CP932",
       "a\x81\n",
       {"--encoding", "CP932"},
       "@L@ is not valid CP932 text.\n"},
      {"not Windows-1252",
       "a\x81\n",
       {},
       "@L@ is not valid Windows-1252 text.\n"},
      {"an encoding iconv lacks",
       "a\n",
       {"--encoding", "NO-SUCH"},
       "unknown encoding NO-SUCH\n"},
      {"--playlist",
       "a\n",
       {"--playlist", "Mix"},
       "--playlist applies to a library export\n"},
      {"--music-folder on a folder",
       "",
       {"--music-folder", "/m"},
       "--music-folder applies to a library export\n"},
      {"a cue sheet of one file holding tracks, without --convert",
       "FILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n",
       {},
       "@L@ is a cue sheet of one file holding 2 tracks: give --convert to "
       "cut it into tracks\n"},
      {"XML of no known kind",
       "<rss><channel><item/></channel></rss>",
       {},
       "@L@ is not a playlist export.\n"},
      {"an ASX that breaks XML",
       "<asx><entry><ref href=\"a.mp3\"></entry></asx>",
       {},
       "@L@ is not a playlist.\n"},
      {"over 1023 entries",
       tooMany,
       {},
       "1024 titles are found\nABORT! track num over 1024.\n"},
  };
  for (const refusedCase& c : cases) {
    tempDir t;
    fs::create_directories(t / "card");
    fs::create_directories(t / "music");
    const fs::path list = c.bytes.empty() ? t / "music" : t / "list.m3u";
    if (!c.bytes.empty()) writeFile(list, c.bytes);
    std::vector<std::string> args = c.options;
    args.push_back(list.string());
    args.push_back((t / "card").string());
    const auto r = runBrimvale(args);
    EXPECT_EQ(r.out, replaceAll(c.out, "@L@", list.string())) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(fs::is_empty(t / "card")) << c.name;
  }
  tempDir t;
  writeFile(t / "list.m3u", "a\n");
  const auto listing = runBrimvale({"-l", (t / "list.m3u").string()});
  EXPECT_EQ(listing.out, "--list-playlists applies to a library export\n");
  EXPECT_EQ(listing.status, 1);
}

// An update over a card an M3U filled changes nothing when nothing did.
TEST(ListInput, UpdateOverAnM3uCardKeepsEverything) {
  NEEDS_AUDIO();
  tempDir t;
  writeMusic(t);
  const std::string list = (t / "lists" / "l.m3u").string();
  // The same file is listed first and last. The update must recognise both copies, at 0 and 2, as
  // being in place already; treating them as one would show up as a move, a removal or a new copy.
  writeFile(list, "../music/a.m4a\n../music/b.m4a\n../music/a.m4a\n");
  const std::string card = (t / "card").string();
  // The first run fills the empty card and is asserted, since the second one proves nothing unless
  // it succeeded.
  ASSERT_EQ(runBrimvale({"-u", list, card}).status, 0);
  const auto again = runBrimvale({"-u", list, card});
  // The summary is compared in full, so "0 bytes written" also rules out an index rewritten with
  // the same content and counted.
  EXPECT_EQ(
      again.out,
      withFolder(
          t,
          "3 titles are found\n"
          "kept @T@/card/SDS_0000.3g2, Tag A\n"
          "kept @T@/card/SDS_0001.3g2, b\n"
          "kept @T@/card/SDS_0002.3g2, Tag A\n"
          "0 copied, 0 converted, 3 kept, 0 moved, 0 removed, 0 failed, 0 "
          "bytes written\n"));
  EXPECT_EQ(again.status, 0);
}

// --convert: the converted file carries the title, artist and album the
// tags or else the playlist give.
TEST(ListInput, ConvertTakesTagsElseThePlaylists) {
  NEEDS_AUDIO();
  tempDir t;
  // The three files cover the three outcomes: x.mp3 has no tags and takes everything from the
  // list, y.mp3 lacks only an album, and z.m4a needs no conversion.
  writeTagged(t / "m" / "x.mp3", "", "", "", toneFormat::mp3);
  writeTagged(t / "m" / "y.mp3", "Tagged", "Tag Artist", "", toneFormat::mp3);
  writeTagged(t / "m" / "z.m4a");
  fs::create_directories(t / "card");
  // The list lies beside the music, so its bare file names resolve within t/m.
  const fs::path list = t / "m" / "l.xspf";
  writeFile(list,
            "<playlist><trackList>"
            "<track><location>x.mp3</location><title>Ex</title>"
            "<creator>Cre</creator><album>Alb</album></track>"
            "<track><location>y.mp3</location><creator>No</creator>"
            "<album>Alb Y</album></track>"
            "<track><location>z.m4a</location></track>"
            "</trackList></playlist>");
  const auto r =
      runBrimvale({"--convert", list.string(), (t / "card").string()});
  EXPECT_EQ(r.out, withFolder(t,
                              "3 titles are found\n"
                              "converted @T@/card/SDS_0000.3g2, Ex\n"
                              "converted @T@/card/SDS_0001.3g2, Tagged\n"
                              "copied @T@/card/SDS_0002.3g2, z\n"));
  EXPECT_EQ(r.status, 0);
  struct tagsCase {
    int number;
    audioTags tags;
  };
  // The choice is made field by field. The second track keeps its own title and artist, so the
  // list's creator "No" is dropped, but takes "Alb Y" because its album tag is missing.
  const tagsCase cases[] = {{0, {"Ex", "Cre", "Alb"}},
                            {1, {"Tagged", "Tag Artist", "Alb Y"}}};
  for (const tagsCase& c : cases) {
    // The tags are read back from the finished file on the card, so this checks what was stored
    // and not just what was printed.
    const taggedAudio got =
        readAudioTags((t / "card" / trackFileName(c.number)).string());
    EXPECT_TRUE(got.audio) << c.number;
    EXPECT_EQ(got.tags.title, c.tags.title) << c.number;
    EXPECT_EQ(got.tags.artist, c.tags.artist) << c.number;
    EXPECT_EQ(got.tags.album, c.tags.album) << c.number;
  }
  // Even with --convert, an AAC file in .m4a is copied byte for byte, as its "copied" line says.
  EXPECT_TRUE(readFile(t / "card" / "SDS_0002.3g2") ==
              readFile(t / "m" / "z.m4a"));
}

// An M3U onto a card's own file system.
// A folder of which a part cannot be read is refused, naming that part: a
// card filled from the rest would lose its tracks without a word. A file
// that cannot be read may be music: it is such a part.
TEST(ListInput, AnUnreadablePartChangesNothing) {
  NEEDS_AUDIO();
  // Root reads anything, so as root the binary runs as the user "nobody".
  const uid_t user = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
  // Without a user who is bound by file permissions, mode 0 would hide nothing and the run would
  // simply succeed, so the test is skipped rather than failed.
  if (!testutil::runsAs(BRIMVALE_BIN, user, 1)) {
    GTEST_SKIP() << "the binary cannot be run as another user from here";
  }
  // A folder, a file at the top and a file one level down: the refusal must not depend on the kind
  // of the unreadable part or its depth.
  for (const char* part : {"music/sub", "music/b.m4a", "music/sub/c d.m4a"}) {
    tempDir t;
    writeMusic(t);
    // The other user has to pass through these folders, and must be able to write to the card.
    // Otherwise the run could fail for want of access, and an untouched card would prove nothing.
    for (const fs::path& dir :
         {t.path(), t / "music", t / "music" / "sub", t / "card"}) {
      chmod(dir.c_str(), 0777);
    }
    // This is the name the first track copied would get, so a run that starts copying before it
    // has read the whole folder would overwrite it.
    writeFile(t / "card" / "SDS_0000.3g2", "a track of an earlier run");
    chmod((t / part).c_str(), 0);
    const auto r = testutil::runProgram(
        BRIMVALE_BIN, {(t / "music").string(), (t / "card").string()}, user);
    // The mode is restored before the checks, whatever they find: a folder of mode 0 cannot be
    // listed even by its owner, so the tree could not be removed afterwards.
    chmod((t / part).c_str(), 0755);
    // The error is the whole output. There is no "titles are found" line, so the run ends before
    // it has a list to work from.
    EXPECT_EQ(r.out,
              withFolder(t, "read error @T@/" + std::string(part) + "\n"))
        << part;
    EXPECT_EQ(r.status, 1) << part;
    EXPECT_TRUE(readFile(t / "card" / "SDS_0000.3g2") ==
                "a track of an earlier run")
        << part;
    // Exactly one entry, the earlier track, so neither an index nor a temporary file was left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "card"), {}), 1) << part;
  }
}

// A file name that is not UTF-8 is the title with each such byte as "?",
// its readable part kept in the line and the index.
TEST(ListInput, NamesNotInUtf8KeepTheirReadablePart) {
  NEEDS_AUDIO();
  tempDir t;
  // The literal is split because a hex escape takes in every hex digit that follows: joined,
  // "\xFE" would run on into "abc". In the next name "y" is no hex digit, so no split is needed.
  writeTagged(t / "m" /
              "\xFF\xFE"
              "abc.m4a");
  writeTagged(t / "m" / "x\xE9y.m4a");
  fs::create_directories(t / "card");
  const auto r = runBrimvale({(t / "m").string(), (t / "card").string()});
  EXPECT_EQ(r.out, withFolder(t,
                              "2 titles are found\n"
                              "copied @T@/card/SDS_0000.3g2, x?y\n"
                              "copied @T@/card/SDS_0001.3g2, ??abc\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(firstDifference(readFile(t / "card" / "SD_F_000.MGR"),
                            expectedMgr(0, {{0, "x?y"}, {1, "??abc"}})),
            "");
}

TEST(ListInput, OntoAFatCard) {
  NEEDS_AUDIO();
  tempDir t;
  writeMusic(t);
  // The mount covers t/card, which writeMusic has already created, and is backed by a 16 MiB
  // image. Being declared after t, it is destroyed first, while the folder holding the image and
  // the mount point still exists.
  const fatMount mount(t / "card", t / "card.img",
                       std::size_t{16} * 1024 * 1024);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
  const std::string list = (t / "lists" / "l.m3u8").string();
  writeFile(list, "#EXTM3U\n#EXTINF:1,Bee\n../music/b.m4a\n../music/a.m4a\n");
  const auto r = runBrimvale({list, (t / "card").string()});
  EXPECT_EQ(r.out, withFolder(t,
                              "2 titles are found\n"
                              "copied @T@/card/SDS_0000.3g2, Bee\n"
                              "copied @T@/card/SDS_0001.3g2, Tag A\n"));
  EXPECT_EQ(r.status, 0);
  // The files are read back through the mounted file system, so these checks must stay within the
  // lifetime of mount.
  EXPECT_TRUE(readFile(t / "card" / "SDS_0000.3g2") ==
              readFile(t / "music" / "b.m4a"));
  EXPECT_TRUE(readFile(t / "card" / "SDS_0001.3g2") ==
              readFile(t / "music" / "a.m4a"));
  EXPECT_EQ(firstDifference(readFile(t / "card" / "SD_F_000.MGR"),
                            expectedMgr(0, {{0, "Bee"}, {1, "Tag A"}})),
            "");
}

}  // namespace

// A plain run without --convert copies what the player does not play as it
// is; one hint says how many such tracks of which kinds, from the look the
// reading takes at their tags, and names --convert. AAC in MP4 alone is
// played: a run of only that, a converting run and a dry run say nothing.
TEST(ListInput, APlainRunNamesWhatThePlayerDoesNotPlay) {
  NEEDS_AUDIO();
  tempDir t;
  const struct {
    const char* file;
    toneFormat format;
  } sources[] = {{"a.mp3", toneFormat::mp3}, {"b.flac", toneFormat::flac},
                 {"c.wav", toneFormat::wav}, {"d.m4a", toneFormat::aac},
                 {"e.mp3", toneFormat::mp3}, {"f.aac", toneFormat::adts},
                 {"g.m4a", toneFormat::alac}};
  for (const auto& s : sources) {
    ASSERT_TRUE(writeTone((t / s.file).string(), {.format = s.format}));
  }
  writeFile(t / "all.m3u",
            "a.mp3\nb.flac\nc.wav\nd.m4a\ne.mp3\nf.aac\ng.m4a\n");
  writeFile(t / "played.m3u", "d.m4a\nd.m4a\n");
  const std::string mixed =
      "hint: 6 tracks copied are not AAC in MP4, which alone the player plays "
      "(2 MP3 audio, 1 AAC audio (ADTS), 1 ALAC audio, 1 FLAC audio, 1 WAV "
      "audio); --convert converts them\n";
  const struct {
    std::vector<std::string> options;
    const char* list;
    std::string err;
  } cases[] = {
      {{}, "all.m3u", mixed},  {{"--progress"}, "all.m3u", mixed},
      {{}, "played.m3u", ""},  {{"-n"}, "all.m3u", ""},
      {{"-c"}, "all.m3u", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back((t / c.list).string());
    args.push_back((t / "card").string());
    fs::remove_all(t / "card");
    fs::create_directory(t / "card");
    const auto r = runBrimvale(args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string hints;  // the status line aside
    for (std::size_t at = 0;
         (at = r.err.find("hint: ", at)) != std::string::npos;) {
      const std::size_t end = r.err.find('\n', at) + 1;
      hints += r.err.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(hints, c.err)
        << c.list << " " << (c.options.empty() ? "" : c.options[0]);
  }
}

// A folder input deeper than the system's paths reach is refused naming
// why, its path cut in the middle so that the line stays readable.
TEST(ListInput, AFolderTooDeepSaysSo) {
  NEEDS_AUDIO();
  tempDir t;
  fs::create_directory(t / "music");
  ASSERT_TRUE(
      writeTone((t / "music" / "a.m4a").string(), {.format = toneFormat::aac}));
  const std::string part(200, 'd');
  std::string deep = (t / "music").string();
  int dir = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  while (deep.size() <= 5000) {  // beyond PATH_MAX, made a step at a time
    ASSERT_EQ(::mkdirat(dir, part.c_str(), 0755), 0);
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    deep += "/" + part;
  }
  ::close(dir);
  fs::create_directory(t / "card");
  const auto r = runBrimvale({(t / "music").string(), (t / "card").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(": path too long\n")) << r.out.substr(0, 300);
  EXPECT_TRUE(
      r.out.starts_with((t / "music" / part).string().substr(0, 40) + "..."))
      << r.out.substr(0, 300);
  EXPECT_LT(r.out.size(), 200U);
  EXPECT_TRUE(fs::is_empty(t / "card"));
  // What a test leaves must go: paths reach only so deep, so the tree is
  // taken apart from its top, its next level moved up each time.
  const fs::path top = t / "music" / part;
  while (fs::exists(top / part)) {
    fs::rename(top / part, t / "up");
    fs::remove(top);
    fs::rename(t / "up", top);
  }
  fs::remove(top);
}
