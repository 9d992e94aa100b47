// Telling a playlist's kind from its bytes, and reading the entries of
// M3U, PLS, XSPF, WPL, ZPL, ASX and cue sheet texts.
#include "input/list_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bytes of a literal that holds NULs, without its closing one.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
  // N counts the closing NUL, so N - 1 bytes are taken and inner NULs stay. Built from the pointer
  // alone, the string would end at the first NUL: "\xFF\xFE/\0a\0\n\0" would shrink to its first
  // three bytes. A UTF-16LE literal must therefore spell out the zero half of its last character,
  // as only the implied NUL is dropped.
  return std::string(literal, N - 1);
}

TEST(ListKind, ToldFromContentNotName) {
  struct kindCase {
    const char* name;
    std::string head;
    listKind kind;
  };
  const kindCase cases[] = {
      {"library export",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//x//y\" "
       "\"z.dtd\">\n<plist version=\"1.0\">\n",
       listKind::libraryExport},
      {"export holding a NUL byte",
       std::string("<plist>\n<string>N\0ul</string>", 29),
       listKind::libraryExport},
      {"other XML is the export reader's", "<rss><channel>",
       listKind::libraryExport},
      {"XML cut before its root", "<?xml version=\"1.0\"?>\n<!-- a",
       listKind::libraryExport},
      {"XSPF with its namespace",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
       "xmlns=\"http://xspf.org/ns/0/\">",
       listKind::xspf},
      {"XSPF without it", "<playlist version=\"1\">\n<trackList>",
       listKind::xspf},
      {"XSPF with a prefix", "<x:playlist xmlns:x=\"http://xspf.org/ns/0/\">",
       listKind::xspf},
      {"XSPF after a comment, BOM and blanks",
       "\xEF\xBB\xBF\n  <!-- <plist> -->\n<playlist>", listKind::xspf},
      {"PLS", "[playlist]\nFile1=a.mp3\n", listKind::pls},
      {"PLS after blank lines, any case", "\r\n\n  [Playlist]  \r\n",
       listKind::pls},
      {"PLS header not first", "a.mp3\n[playlist]\n", listKind::m3u},
      {"PLS behind a MIME line and a comment, FileN= after it",
       "audio/x-scpls\n; by a server\n\n[playlist]\nNumberOfEntries=1\n"
       "File1=a\n",
       listKind::pls},
      {"PLS behind too many lines", "1\n2\n3\n4\n5\n[playlist]\nFile1=a\n",
       listKind::m3u},
      {"PLS with lines ended by CR alone", "x\r[playlist]\rFile1=a\r",
       listKind::pls},
      {"extended M3U", "#EXTM3U\n#EXTINF:12,A\na.mp3\n", listKind::m3u},
      {"plain M3U in Windows-1252", "Caf\xE9.mp3\r\n", listKind::m3u},
      {"M3U8 with a BOM", "\xEF\xBB\xBF/music/a.mp3\n", listKind::m3u},
      {"empty", "", listKind::m3u},
      {"binary", std::string("ID3\3\0\0\0\0\0\x21", 10), listKind::binary},
      // One stray control byte is a text's, refused later naming its line.
      {"control byte late in text", "a.mp3\nb.mp3\x01\n", listKind::m3u},
      {"control bytes thick on the ground", "\x01\x02\x03\x04\x05\x06abc\n",
       listKind::binary},
      {"old end-of-file mark", "a.mp3\r\n\x1A", listKind::m3u},
      {"UTF-16LE M3U", bytesOf("\xFF\xFE/\0a\0\n\0"), listKind::m3u},
      {"UTF-16BE PLS", bytesOf("\xFE\xFF\0[\0p\0l\0a\0y\0l\0i\0s\0t\0]"),
       listKind::pls},
      {"UTF-16LE XSPF cut inside a character",
       bytesOf("\xFF\xFE<\0p\0l\0a\0y\0l\0i\0s\0t\0>\0\x3D"), listKind::xspf},
      {"WPL", "<?wpl version=\"1.0\"?>\n<smil>\n<head>", listKind::wpl},
      {"SMIL in upper case, no declaration", "<SMIL><body>", listKind::wpl},
      {"ZPL", "\xEF\xBB\xBF<?zpl version=\"2.0\"?>\n<smil>", listKind::zpl},
      {"ZPL named only after the root is no ZPL", "<smil><!-- <?zpl --></smil>",
       listKind::wpl},
      {"ASX, any case", "<Asx version=\"3.0\">", listKind::asx},
      {"ASX as INI text", "\r\n[Reference]\r\nRef1=http://a/b\r\n",
       listKind::asxReference},
      {"a [Reference] line not first", "x\n[Reference]\nRef1=a\n",
       listKind::m3u},
      {"cue sheet",
       "REM GENRE Rock\nPERFORMER \"A\"\nFILE \"a.wav\" WAVE\n"
       "  TRACK 01 AUDIO\n",
       listKind::cue},
      {"cue sheet in lower case, CRLF",
       "file a.wav wave\r\n  track 01 audio\r\n", listKind::cue},
      {"cue commands without a TRACK", "TITLE \"x\"\nFILE a.wav WAVE\n",
       listKind::m3u},
      {"a path before the commands is an M3U",
       "a.mp3\nFILE \"a.wav\" WAVE\nTRACK 01 AUDIO\n", listKind::m3u},
      {"UTF-16 holding a NUL character",
       std::string("\xFF\xFE"
                   "a\0\0\0",
                   6),
       listKind::binary},
  };
  for (const kindCase& c : cases) {
    EXPECT_EQ(recogniseList(c.head), c.kind) << c.name;
  }
}

// An entry's texts, "-" standing for an absent one.
std::string shown(const listEntry& e) {
  // An absent text and a text that is really "-" look the same here, so no row should use "-" as a
  // title. A text that is present but empty would show as nothing between the bars, which is how
  // the rows tell that an empty title is read as absent.
  const auto text = [](const std::optional<std::string>& s) {
    return s.value_or("-");
  };
  // The order is location, title, artist, album, and the expected strings in the tables rely on
  // it. The entry's bases are left out and are checked in XspfBases.
  return e.location + "|" + text(e.title) + "|" + text(e.artist) + "|" +
         text(e.album);
}

// Keeps the order of the list, so comparing two results also compares the order of entries. It
// covers the kept entries alone; the tests check count separately.
std::vector<std::string> shown(const listEntries& list) {
  std::vector<std::string> out;
  for (const listEntry& e : list.entries) out.push_back(shown(e));
  return out;
}

// Shared by the M3U, PLS and XSPF tables. entries holds the expected list in the form shown()
// gives, one string per entry.
struct parseCase {
  const char* name;
  std::string text;
  std::vector<std::string> entries;
};

// Covers how a title travels in M3U: an EXTINF line holds it back until the next entry takes it,
// and then it is gone.
TEST(ListParse, M3u) {
  // The title begins after the first comma of the EXTINF line, so ",A, B" gives "A, B", and no
  // text there means no title. Another # line in between does not use the title up: First still
  // reaches a.mp3 past EXTGENRE, and b.mp3 gets none. Locations come out as written, with %20 and
  // backslashes untouched, since turning them into paths is a later step.
  const parseCase cases[] = {
      {"extended",
       "#EXTM3U\n#EXTINF:123,Artist - Song\n/m/a.mp3\n#EXTINF:-1,Other\n"
       "b.mp3\n",
       {"/m/a.mp3|Artist - Song|-|-", "b.mp3|Other|-|-"}},
      {"plain, CRLF, blank lines and comments",
       "a.mp3\r\n\r\n# a comment\r\n  \r\nsub/b c.mp3\r\n",
       {"a.mp3|-|-|-", "sub/b c.mp3|-|-|-"}},
      {"a title names the next entry only",
       "#EXTINF:1,First\n#EXTGENRE:x\na.mp3\nb.mp3\n",
       {"a.mp3|First|-|-", "b.mp3|-|-|-"}},
      {"EXTINF without a comma or text",
       "#EXTINF:5\na\n#EXTINF:5,\nb\n",
       {"a|-|-|-", "b|-|-|-"}},
      {"a title with commas", "#extinf:5 tvg=\"x\",A, B\na\n", {"a|A, B|-|-"}},
      {"an entry listed twice",
       "a.mp3\na.mp3\n",
       {"a.mp3|-|-|-", "a.mp3|-|-|-"}},
      {"URIs and Windows paths as written",
       "file:///m/a%20b.mp3\nC:\\Music\\c.mp3\nhttp://x/y\n",
       {"file:///m/a%20b.mp3|-|-|-", "C:\\Music\\c.mp3|-|-|-",
        "http://x/y|-|-|-"}},
      {"no newline at the end", "a", {"a|-|-|-"}},
      {"lines ended by CR alone, CRLF and LF, mixed",
       "#EXTINF:1,A\ra\rb\r\nc\n\rd",
       {"a|A|-|-", "b|-|-|-", "c|-|-|-", "d|-|-|-"}},
  };
  for (const parseCase& c : cases) {
    // Keeping up to 100 is more than any row holds, so here count must equal the number of entries
    // returned.
    const listEntries list = parseM3u(c.text, 100);
    EXPECT_EQ(shown(list), c.entries) << c.name;
    EXPECT_EQ(list.count, static_cast<int64_t>(c.entries.size())) << c.name;
  }
}

// A text reads as a list when an "#EXT" line says so or one of its lines
// reads as a location; the lines of logs, INI-style files and CUE sheets
// do not.
TEST(ListParse, M3uThatIsNoList) {
  const struct {
    const char* name;
    std::string text;
    bool listed;
  } cases[] = {
      {"file names", "One.mp3\nTwo.flac\n", true},
      {"a name without extension among others", "Intro\nTwo.m4a\n", true},
      {"absolute, drive, relative and home paths",
       "/m/a\nC:\\b\n..\\c\n./d\n~/e\n", true},
      {"a URL", "http://radio.invalid:8000/live\n", true},
      {"a header alone", "#EXTM3U\n", true},
      {"an extended list of odd lines", "#EXTM3U\nIntro\nOutro\n", true},
      {"a log",
       "2027-01-04 22:31:07 INFO started\n[22:31:09] WARN disk 90% full\n",
       false},
      {"a log line ending in a file name", "12:00:01 loaded a.so\n", false},
      {"an INI-style file", "[Reference]\nRef1=http://x/y.asf\nRef2 = z.mp3\n",
       false},
      {"a CUE sheet",
       "FILE \"Band.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false},
      {"names without extensions", "Intro\nOutro\n", false},
      {"comments alone", "# a\n#b\n", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseM3u(c.text, 100).looksListed, c.listed) << c.name;
  }
}

// Read piece by piece, split anywhere, a text gives what it gives whole;
// a line longer than any name keeps its start and stays one entry.
TEST(ListParse, M3uInPieces) {
  // The text mixes CRLF, LF and CR alone, has a two-byte character in a title, and ends without a
  // newline, so cuts fall inside line ends, inside a character and inside the EXTINF tag.
  const std::string text =
      "#EXTM3U\r\n#EXTINF:1,T\xC3\xA9 1\r\n/m/a.mp3\r\n\r\n# c\nb.mp3\r"
      "#EXTINF:2,C\rc.mp3";
  const std::vector<std::string> whole = shown(parseM3u(text, 100));
  // Stops the test if the reference itself is wrong; otherwise the pieces could agree with a list
  // that lost entries.
  ASSERT_EQ(whole.size(), 3U);
  // cut and cut2 make three pieces and may be equal or stand at either end, so empty pieces are
  // tried too. The 65 bytes of text give 66 * 67 / 2 = 2211 pairs.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
      // A fresh reader for each pair, as a reader carries its unfinished line and waiting title
      // from one add to the next. The pieces must go in order, and finish comes last because c.mp3
      // has no line end to complete it.
      m3uReader reader(100);
      reader.add(std::string_view(text).substr(0, cut));
      reader.add(std::string_view(text).substr(cut, cut2 - cut));
      reader.add(std::string_view(text).substr(cut2));
      EXPECT_EQ(shown(reader.finish()), whole) << cut << " " << cut2;
    }
  }
  m3uReader reader(100);
  const std::string longName(100000, 'x');
  // 100000 bytes in steps of 4096 make 25 pieces, the last of 1696 bytes; substr shortens it by
  // itself. No newline arrives until the loop is done, so the line grows across all the pieces.
  for (std::size_t at = 0; at < longName.size(); at += 4096) {
    reader.add(std::string_view(longName).substr(at, 4096));
  }
  reader.add("\nb\n");
  const listEntries list = reader.finish();
  ASSERT_EQ(list.count, 2);
  // The first 65536 bytes are kept and the other 34464 dropped. Dropping them must not start a
  // second entry, hence the count of 2, and the newline must still end the long line, so that b is
  // read as its own entry.
  EXPECT_EQ(list.entries[0].location, longName.substr(0, 65536));
  EXPECT_EQ(list.entries[1].location, "b");
}

TEST(ListParse, Pls) {
  // Entries are ordered by N as a number, not as text: 1, 2, 10 rather than 1, 10, 2. N also joins
  // a title to its file, whichever comes first, and Title3 without a File3 makes no entry. FileX
  // and File have no number and are ignored. The value starts after the first =, so a later =
  // stays part of it.
  const parseCase cases[] = {
      {"in the order of N, titled",
       "[playlist]\nNumberOfEntries=3\nFile2=b.mp3\nTitle2=Bee\n"
       "File1=a.mp3\nFile10=j.mp3\nTitle10=Jay\nLength1=-1\nVersion=2\n",
       {"a.mp3|-|-|-", "b.mp3|Bee|-|-", "j.mp3|Jay|-|-"}},
      {"keys of any case, blanks around",
       "[playlist]\r\n file1 = /m/a.mp3 \r\nTITLE1=A\r\n",
       {"/m/a.mp3|A|-|-"}},
      {"lines ended by CR alone",
       "[playlist]\rFile1=a\rTitle1=A\r\nFile2=b\n",
       {"a|A|-|-", "b|-|-|-"}},
      {"the later of two with one N",
       "[playlist]\nFile1=a\nFile1=b\n",
       {"b|-|-|-"}},
      {"a title without its file, keys that are no entries",
       "[playlist]\nTitle3=x\nFileX=y\nFile=z\nFile4=d\n",
       {"d|-|-|-"}},
      {"a value holding =",
       "[playlist]\nFile1=http://h/?a=b\n",
       {"http://h/?a=b|-|-|-"}},
  };
  for (const parseCase& c : cases) {
    const listEntries list = parsePls(c.text, 100);
    EXPECT_EQ(shown(list), c.entries) << c.name;
    EXPECT_EQ(list.count, static_cast<int64_t>(c.entries.size())) << c.name;
  }
}

TEST(ListParse, Xspf) {
  // The playlist has a title of its own here. It must not leak into a track, which the row with
  // the empty title would show.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
      "  <title>The list</title>\n  <trackList>\n";
  const std::string tail = "  </trackList>\n</playlist>\n";
  // XML entities are decoded but the URI's %20 is not: &#26085; is U+65E5, the bytes E6 97 A5,
  // while a%20b.mp3 stays as written. Text broken up by CDATA and a comment is joined to one
  // title. What stands inside an extension is skipped, even a whole track. A track counts when it
  // closes, so the one cut off in the last row is absent, yet a closed track without a location is
  // kept with an empty one.
  const parseCase cases[] = {
      {"every field, entities decoded",
       head +
           "<track><location>file:///m/a%20b.mp3</location>"
           "<title>Rock &amp; Roll &#26085;</title><creator>Me</creator>"
           "<album>Al</album><duration>1</duration></track>\n" +
           tail,
       {"file:///m/a%20b.mp3|Rock & Roll \xE6\x97\xA5|Me|Al"}},
      {"without the namespace, plain paths, blanks around",
       "<playlist><trackList>\n<track>\n  <location>\n  /m/a.mp3\n  "
       "</location>\n</track>\n<track><location>rel/b.ogg</location>"
       "</track></trackList></playlist>",
       {"/m/a.mp3|-|-|-", "rel/b.ogg|-|-|-"}},
      {"with a prefix",
       "<x:playlist xmlns:x=\"http://xspf.org/ns/0/\"><x:trackList><x:track>"
       "<x:location>a</x:location><x:title>T</x:title></x:track>"
       "</x:trackList></x:playlist>",
       {"a|T|-|-"}},
      {"the first location, CDATA and comments, extensions passed over",
       head +
           "<track><location>a</location><location>b</location>"
           "<title><![CDATA[x < y & z]]><!-- c --> w</title>"
           "<extension application=\"p\"><title>no</title>"
           "<track><location>no</location></track></extension>"
           "<image/></track>\n" +
           tail,
       {"a|x < y & z w|-|-"}},
      {"a track without a location, an empty title",
       head + "<track><title></title></track>\n" + tail,
       {"|-|-|-"}},
      {"tracks outside the track list are none",
       "<playlist><track><location>a</location></track><trackList>"
       "<track><location>b</location></track></trackList></playlist>",
       {"b|-|-|-"}},
      {"an attribute holding '>'",
       head + "<track a=\"x>y\"><location>a</location></track>" + tail,
       {"a|-|-|-"}},
      {"cut short inside a track",
       head + "<track><location>a</location></track><track><locat",
       {"a|-|-|-"}},
  };
  for (const parseCase& c : cases) {
    const listEntries list = parseXspf(c.text, 100);
    EXPECT_EQ(shown(list), c.entries) << c.name;
    EXPECT_EQ(list.count, static_cast<int64_t>(c.entries.size())) << c.name;
  }
}

// Each track keeps the xml:base values of the playlist, its track list and
// itself, outermost first; bases elsewhere count for nothing.
TEST(ListParse, XspfBases) {
  // The bases come back as written, "../../three/" included, because parseXspf does not resolve
  // them. The extension's base stands before the location on purpose: it must be gone again when
  // the location is read.
  const listEntries list = parseXspf(
      "<playlist xml:base=\"one/\"><trackList xml:base=\"two/\">"
      "<track xml:base=\"../../three/\"><location>four</location></track>"
      "<track><extension xml:base=\"no/\"/><location>five</location>"
      "</track></trackList></playlist>",
      10);
  // The lines below index the entries, so a wrong size has to end the test here.
  ASSERT_EQ(list.entries.size(), 2U);
  EXPECT_EQ(list.entries[0].bases,
            (std::vector<std::string>{"one/", "two/", "../../three/"}));
  EXPECT_EQ(list.entries[1].bases, (std::vector<std::string>{"one/", "two/"}));
  EXPECT_TRUE(parseXspf("<playlist><trackList><track><location>a</location>"
                        "</track></trackList></playlist>",
                        10)
                  .entries[0]
                  .bases.empty());
}

// What expat makes of XML that is broken, or asks for more than its text.
TEST(ListParse, XspfSyntaxAndEntities) {
  // Entity a is plain text and each later one names the one before it ten times. From b to k that
  // is ten steps, so &k; stands for 10,000,000,000 copies of a, though the document itself stays
  // small.
  std::string bomb =
      "<!DOCTYPE playlist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  // e - 1 is the letter before e, so b is built from a and k from j. Adding the char e to a string
  // appends the letter, not its number.
  for (char e = 'b'; e <= 'k'; ++e) {
    const std::string before(1, static_cast<char>(e - 1));
    bomb += std::string("<!ENTITY ") + e + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&" + before + ";";
    bomb += "\">";
  }
  // The declarations alone expand nothing; the reference in the title sets the growth off.
  bomb +=
      "]><playlist><trackList><track><title>&k;</title></track>"
      "</trackList></playlist>";
  struct syntaxCase {
    const char* name;
    std::string text;
    bool wellFormed;
    std::vector<std::string> entries;
  };
  // A bare & stops the parse before its track closes, so there is no entry. Junk behind the closed
  // root changes nothing. The text is read as UTF-8 whatever its declaration says: taken as
  // ISO-8859-1, the bytes C3 A9 would become two characters. References outside the text add
  // nothing and are no error, so the title made of &x; is simply absent.
  const syntaxCase cases[] = {
      {"a bare & in a location",
       "<playlist><trackList><track><location>a&b</location></track>"
       "</trackList></playlist>",
       false,
       {}},
      {"junk after a whole list",
       "<playlist><trackList><track><location>a</location></track>"
       "</trackList></playlist><junk",
       true,
       {"a|-|-|-"}},
      {"a declared encoding the text is not in",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><playlist><trackList>"
       "<track><title>Caf\xC3\xA9</title></track></trackList></playlist>",
       true,
       {"|Caf\xC3\xA9|-|-"}},
      {"an external entity is not read",
       "<!DOCTYPE playlist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
       "<playlist><trackList><track><location>a</location><title>&x;</title>"
       "</track></trackList></playlist>",
       true,
       {"a|-|-|-"}},
      {"an external DTD is not read",
       "<!DOCTYPE playlist SYSTEM \"file:///etc/hostname\"><playlist>"
       "<trackList><track><location>a</location></track></trackList>"
       "</playlist>",
       true,
       {"a|-|-|-"}},
      {"entities that grow without bound", bomb, false, {}},
  };
  for (const syntaxCase& c : cases) {
    const listEntries list = parseXspf(c.text, 10);
    EXPECT_EQ(list.wellFormed, c.wellFormed) << c.name;
    EXPECT_EQ(shown(list), c.entries) << c.name;
  }
}

// An XSPF is whole once its track list or its root element closes; one
// cut before that may lack entries.
TEST(ListParse, XspfCutShort) {
  // The short texts below are cut out of this one by searching for its tags, so a change to it
  // must keep those tags.
  const std::string whole =
      "<?xml version=\"1.0\"?>\n<playlist><trackList><track><location>a.mp3"
      "</location></track></trackList></playlist>";
  struct cutCase {
    const char* name;
    std::string text;
    bool complete;
  };
  // find("List>") meets the opening trackList tag first, so that row ends in "<trackLi". Losing
  // the root's end is harmless once the track list has closed, as no entry can be missing then.
  // Without a track list, the root's own end decides.
  const cutCase cases[] = {
      {"whole", whole, true},
      {"without the root's end", whole.substr(0, whole.rfind("</playlist>")),
       true},
      {"cut inside the track list",
       whole.substr(0, whole.rfind("</trackList>")), false},
      {"cut inside a track", whole.substr(0, whole.find("</location>")), false},
      {"cut inside a tag", whole.substr(0, whole.find("List>") + 2), false},
      {"an empty track list", "<playlist><trackList/></playlist>", true},
      {"an empty root", "<playlist/>", true},
      {"no track list", "<playlist><title>x</title></playlist>", true},
      {"only the root's start", "<playlist>", false},
  };
  for (const cutCase& c : cases) {
    EXPECT_EQ(parseXspf(c.text, 10).complete, c.complete) << c.name;
  }
  // These formats have no closing mark that could be missing, so both count as complete even
  // without a last newline.
  EXPECT_TRUE(parseM3u("a", 10).complete);
  EXPECT_TRUE(parsePls("[playlist]\nFile1=a", 10).complete);
}

TEST(ListParse, WplAndZpl) {
  const parseCase cases[] = {
      {"WPL: relative, Windows and URI sources, head and smart lists passed "
       "over",
       "<?wpl version=\"1.0\"?>\n<smil><head><title>Mix</title>"
       "<meta name=\"ItemCount\" content=\"3\"/></head><body><seq>"
       "<media src=\"..\\Music\\a b.mp3\"/>"
       "<media src=\"\\\\server\\m\\c.wma\" tid=\"{x}\"/>"
       "<media src=\"file:///m/R%26B.mp3\"/>"
       "<smartPlaylist><media src=\"in a query\"/></smartPlaylist>"
       "</seq></body></smil>",
       {"..\\Music\\a b.mp3|-|-|-", "\\\\server\\m\\c.wma|-|-|-",
        "file:///m/R%26B.mp3|-|-|-", "in a query|-|-|-"}},
      {"entities, a src broken over lines, media outside the body",
       "<smil><media src=\"head.mp3\"/><body><seq><media src=\"\n  "
       "R&amp;B&#x2F;x.mp3\r\n\"/><media/></seq></body></smil>",
       {"R&B/x.mp3|-|-|-", "|-|-|-"}},
      {"ZPL: its track's texts as attributes",
       "<?zpl version=\"2.0\"?><smil><body><seq><media src=\"a.mp3\" "
       "albumTitle=\"Album\" albumArtist=\"AA\" trackTitle=\"Song\" "
       "trackArtist=\"Band\" duration=\"1\"/></seq></body></smil>",
       {"a.mp3|Song|Band|Album"}},
      {"upper case, closed in another case",
       "<SMIL><BODY><Seq><MEDIA "
       "SRC=\"a.mp3\"/></seq></Body></smil>",
       {"a.mp3|-|-|-"}},
  };
  for (const parseCase& c : cases) {
    const listEntries list = parseWpl(c.text, 100);
    EXPECT_EQ(shown(list), c.entries) << c.name;
    EXPECT_TRUE(list.complete && list.wellFormed) << c.name;
  }
}

TEST(ListParse, Asx) {
  const parseCase cases[] = {
      {"entries: the first ref, the title, the author as artist",
       "<asx version=\"3.0\"><title>The list's</title><author>Its</author>"
       "<entry><title> Song </title><author>Band</author>"
       "<ref href=\"a.mp3\"/><ref href=\"fallback.mp3\"/></entry>"
       "<entry><ref href=\"http://radio.example/live\"/></entry></asx>",
       {"a.mp3|Song|Band|-", "http://radio.example/live|-|-|-"}},
      {"any case, closed in another, spaces around =, a comment",
       "<ASX VERSION=\"3.0\">\n<Entry>\n<!-- <REF HREF=\"no\"/> -->\n"
       "<REF HREF = \"mms://h/a.asf\" />\n<TITLE>T</Title></ENTRY></asx>",
       {"mms://h/a.asf|T|-|-"}},
      {"an href broken over lines, a bare & in its query",
       "<asx><entry><ref href=\"http://h/a?x=1&y=2\n\"/></entry>"
       "<entry><ref href=\"b&amp;c.mp3\"/></entry></asx>",
       {"http://h/a?x=1&y=2|-|-|-", "b&c.mp3|-|-|-"}},
      {"an entryref names another playlist, kept apart; entries in a repeat",
       "<asx><entryref href=\" http://h/more.asx \"/><repeat count=\"2\">"
       "<entry><ref href=\"r.mp3\"/></entry></repeat><entry/></asx>",
       {"http://h/more.asx|-|-|-", "r.mp3|-|-|-", "|-|-|-"}},
      {"values without quotes",
       "<asx><entry><ref href=http://h/a?x=1&y=2/><title>T</title></entry>"
       "<entry><ref href = b.mp3 /></entry><entry><ref href=c.mp3></ref>"
       "</entry></asx>",
       {"http://h/a?x=1&y=2|T|-|-", "b.mp3|-|-|-", "c.mp3|-|-|-"}},
      {"an entry's own href",
       "<asx><entry href=\"a.mp3\"><ref href=\"not this\"/></entry></asx>",
       {"a.mp3|-|-|-"}},
      {"a title nested deeper is not the entry's",
       "<asx><entry><ref href=\"a\"/><param><title>no</title></param>"
       "</entry></asx>",
       {"a|-|-|-"}},
  };
  for (const parseCase& c : cases) {
    const listEntries list = parseAsx(c.text, 100);
    EXPECT_EQ(shown(list), c.entries) << c.name;
    EXPECT_TRUE(list.complete && list.wellFormed) << c.name;
  }
  const listEntries refs = parseAsx(
      "<asx><entryref href=\"a\"/><entry><ref href=\"b\"/></entry></asx>", 10);
  ASSERT_EQ(refs.entries.size(), 2U);
  EXPECT_TRUE(refs.entries[0].elsewhere);
  EXPECT_FALSE(refs.entries[1].elsewhere);
  EXPECT_FALSE(parseAsx("<asx><entry></asx>", 10).wellFormed);
  EXPECT_FALSE(parseAsx("<asx><entry>", 10).complete);
}

TEST(ListParse, AsxReference) {
  const parseCase cases[] = {
      {"Ref1 first, the others its fallbacks",
       "[Reference]\r\nRef2=http://b/\r\nRef1=http://a/?MSWMExt=.asf\r\n",
       {"http://a/?MSWMExt=.asf|-|-|-"}},
      {"blanks around the =, any case",
       "[reference]\n ref1 =  mms://a/b \n",
       {"mms://a/b|-|-|-"}},
      {"empty refs name nothing",
       "[Reference]\nRef1=\nRef2=\"\"\nRef3=file:///tmp/a\n",
       {"file:///tmp/a|-|-|-"}},
      {"no refs", "[Reference]\nBaseURL=x\n", {}},
  };
  for (const parseCase& c : cases) {
    EXPECT_EQ(shown(parseAsxReference(c.text, 10)), c.entries) << c.name;
  }
}

TEST(ListParse, CueSheets) {
  struct cueCase {
    const char* name;
    std::string text;
    // An entry's texts, its file's tracks and its span ("FROM-TO" frames).
    std::vector<std::string> entries;
  };
  const auto shownCue = [](const listEntries& list) {
    std::vector<std::string> out;
    for (const listEntry& e : list.entries) {
      std::string span = "-";
      if (e.span) {
        span = std::to_string(e.span->from) + "-" +
               (e.span->to ? std::to_string(*e.span->to) : "");
      }
      out.push_back(shown(e) + "|" + std::to_string(e.tracksInFile) + "|" +
                    span);
    }
    return out;
  };
  const cueCase cases[] = {
      {"a file per track: the sheet's performer stands in for a track's",
       "REM DATE 2001\nPERFORMER \"Band\"\nTITLE \"Album\"\n"
       "FILE \"01 One.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n"
       "    INDEX 01 00:00:00\nFILE \"02 Two.flac\" WAVE\n"
       "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PERFORMER \"Guest\"\n"
       "    INDEX 01 00:00:00\n",
       {"01 One.flac|One|Band|Album|1|0-", "02 Two.flac|Two|Guest|Album|1|0-"}},
      {"one file: each track up to the next one's INDEX 01",
       "FILE \"img.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
       "  TRACK 02 AUDIO\r\n    INDEX 00 01:00:00\r\n    INDEX 01 01:02:10\r\n"
       "  TRACK 03 AUDIO\r\n    INDEX 01 100:00:74\r\n",
       {"img.wav|Track 01|-|-|3|0-4660", "img.wav|Track 02|-|-|3|4660-450074",
        "img.wav|Track 03|-|-|3|450074-"}},
      {"data tracks passed over, a name without quotes, any case",
       "FILE disc image.bin BINARY\n  TRACK 01 MODE1/2352\n    TITLE \"Data\"\n"
       "    INDEX 01 00:00:00\nfile C:\\Music\\b.wav wave\n"
       "  track 02 audio\n    title Unquoted words\n    index 01 00:00:00\n",
       {"C:\\Music\\b.wav|Unquoted words|-|-|1|0-"}},
      {"a track's pregap in the file before it: the track is where its "
       "INDEX 01 is",
       "FILE \"1.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
       "TRACK 02 AUDIO\nINDEX 00 03:00:00\nFILE \"2.wav\" WAVE\n"
       "INDEX 01 00:00:00\n",
       {"1.wav|-|-|-|1|0-", "2.wav|-|-|-|1|0-"}},
      {"one name under two FILE commands is two files",
       "FILE \"t.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
       "FILE \"t.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       {"t.flac|-|-|-|1|0-", "t.flac|-|-|-|1|0-"}},
      {"a time that is none is passed over",
       "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:60:00\nINDEX 01 1:2\n"
       "INDEX 01 00:00:75\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
       {"a.wav|Track 01|-|-|2|0-75", "a.wav|Track 02|-|-|2|75-"}},
  };
  for (const cueCase& c : cases) {
    EXPECT_EQ(shownCue(parseCue(c.text, 100)), c.entries) << c.name;
  }
}

// Past keep, entries are counted but not kept.
TEST(ListParse, CountsAllKeepsFew) {
  std::string m3u;
  std::string pls = "[playlist]\n";
  std::string xspf = "<playlist><trackList>";
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    m3u += "#EXTINF:1," + n + "\n" + n + ".mp3\n";
    pls += "File" + n + "=" + n + ".mp3\n";
    xspf += "<track><location>" + n + ".mp3</location></track>";
  }
  xspf += "</trackList></playlist>";
  std::string wpl = "<smil><body><seq>";
  std::string asx = "<asx>";
  std::string cue;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    wpl += "<media src=\"" + n + ".mp3\"/>";
    asx += "<entry><ref href=\"" + n + ".mp3\"/></entry>";
    cue += "FILE " + n + ".mp3 MP3\nTRACK 0" + n + " AUDIO\n";
  }
  wpl += "</seq></body></smil>";
  asx += "</asx>";
  for (const listEntries& list :
       {parseM3u(m3u, 2), parsePls(pls, 2), parseXspf(xspf, 2),
        parseWpl(wpl, 2), parseAsx(asx, 2), parseCue(cue, 2)}) {
    EXPECT_EQ(list.count, 5);
    ASSERT_EQ(list.entries.size(), 2U);
    EXPECT_EQ(list.entries[1].location, "2.mp3");
  }
}

}  // namespace
