// Decoding a playlist's text, finding a music folder's files and resolving
// the locations a text playlist gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/folder_walk.h"
#include "input/list_location.h"
#include "input/location_map.h"
#include "input/text_convert.h"
#include "input/uri_resolve.h"
#include "test_util.h"
#include "text/utf8.h"

namespace {

using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Validity covers more than the shape of the bytes: each form that UTF-8 forbids has a row.
TEST(ListText, Utf8Validity) {
  struct utf8Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // C0 AF and E0 80 AF are longer spellings of the slash, which has to be the single byte 2F. ED
  // A0 80 would be U+D800, half of a surrogate pair, and F4 90 80 80 would be U+110000, one past
  // the last code point. E9 announces two more bytes, and in "Caf\xE9" none follow.
  const utf8Case cases[] = {
      {"ASCII", "abc", true},
      {"two, three and four bytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB5",
       true},
      {"lone continuation byte", "a\x80", false},
      {"cut short", "\xE6\x97", false},
      {"overlong", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"Windows-1252 e acute", "Caf\xE9", false},
  };
  for (const utf8Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.name;
  }
}

TEST(ListText, DecodedToUtf8) {
  // text is nullopt where decoding must fail as a whole; no partly decoded text is returned.
  struct decodeCase {
    const char* name;
    std::string bytes;
    std::string encoding;
    std::optional<std::string> text;
  };
  // The order of choice shows in the rows: a UTF-16 BOM wins over the named encoding, and so does
  // valid UTF-8, which is why E6 97 A5 survives under CP932. The named encoding serves for the
  // rest. A BOM is not part of the result. Where a literal is split after \xFE, the next letter is
  // a hex digit that would otherwise join the escape.
  const decodeCase cases[] = {
      {"UTF-8 as it is", "\xE6\x97\xA5.mp3", "CP932", "\xE6\x97\xA5.mp3"},
      {"a BOM left out", "\xEF\xBB\xBFx", "CP932", "x"},
      {"Windows-1252", "Caf\xE9 \x80", "Windows-1252",
       "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"CP932", "\x93\xFA\x96\x7B.mp3", "CP932",
       "\xE6\x97\xA5\xE6\x9C\xAC.mp3"},
      {"not CP932", "\x81", "CP932", std::nullopt},
      {"a byte Windows-1252 leaves undefined", "a\x81", "Windows-1252",
       std::nullopt},
      {"an encoding iconv does not know", "\xE9", "NO-SUCH-CODE", std::nullopt},
      {"UTF-16LE after its BOM, whatever --encoding says",
       std::string("\xFF\xFE"
                   "a\0\xE5\x65",
                   6),
       "CP932", "a\xE6\x97\xA5"},
      {"UTF-16BE after its BOM", std::string("\xFE\xFF\0a\x65\xE5", 6),
       "Windows-1252", "a\xE6\x97\xA5"},
      {"UTF-16 cut inside a character",
       "\xFF\xFE"
       "a",
       "Windows-1252", std::nullopt},
  };
  for (const decodeCase& c : cases) {
    EXPECT_EQ(listTextUtf8(c.bytes, c.encoding), c.text) << c.name;
  }
}

// Given in pieces split anywhere, validity and decoding come out as for the
// whole text: a character split between two pieces is judged whole.
TEST(ListText, PiecesJudgedWhole) {
  // Holds no expected result: whatever the whole bytes give is what the pieces must give, failures
  // included.
  struct pieceCase {
    std::string bytes;
    std::string encoding;
  };
  // "=" is the byte 3D, so the UTF-16 row holds D83D DFB5, a surrogate pair. A cut can fall inside
  // a unit or between the two halves, and both must wait for the next piece. A lone 93 starts a
  // CP932 character that never ends, which can be known only at the finish.
  const pieceCase cases[] = {
      {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB5z", "Windows-1252"},
      {"\xEF\xBB\xBF\xE6\x97\xA5", "Windows-1252"},
      {"a\xE6\x97", "Windows-1252"},
      {"\xC3\xA9\x80", "Windows-1252"},
      {"\xF4\x90\x80\x80", "Windows-1252"},
      {"\x93\xFA\x96\x7B.mp3", "CP932"},
      {"\x93", "CP932"},
      {std::string("\xFF\xFE=\xD8\xB5\xDF"
                   "a\0",
                   8),
       "CP932"},
      {"Caf\xE9", "Windows-1252"},
  };
  for (const pieceCase& c : cases) {
    const std::string_view all(c.bytes);
    const std::optional<std::string> whole = listTextUtf8(c.bytes, c.encoding);
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      // The check carries an unfinished character from one add to the next. valid() is asked after
      // the last piece, where an unfinished one makes the text invalid.
      utf8Check check;
      check.add(all.substr(0, cut));
      check.add(all.substr(cut));
      EXPECT_EQ(check.valid(), isValidUtf8(all)) << c.bytes << " " << cut;
      const bool utf8 =
          isValidUtf8(all.substr(all.starts_with(kUtf8Bom) ? 3 : 0));
      // The decoder has to be told what the text is before it gets the first piece, so validity is
      // settled over the whole text first. The two arguments cannot contradict each other: a
      // UTF-16 BOM holds the byte FF, which valid UTF-8 cannot contain.
      listTextDecoder decoder(
          utf8, startsWithUtf16Bom(all) ? std::string(kUtf16) : c.encoding);
      std::string out;
      // The && stops at the first failure. finish is part of the result, as it finds a character
      // still waiting for its end.
      const bool good = decoder.add(all.substr(0, cut), out) &&
                        decoder.add(all.substr(cut), out) &&
                        decoder.finish(out);
      // After a failure out may hold the start of the text, so it is dropped and compared as
      // nullopt.
      EXPECT_EQ(good ? std::optional(out) : std::nullopt, whole)
          << c.bytes << " " << cut;
    }
  }
}

TEST(FolderWalk, NaturalOrder) {
  struct orderCase {
    const char* a;
    const char* b;
    bool less;
  };
  // Runs of digits compare by value, so 007 comes before 8. Leading zeros decide only when the
  // rest is equal: 1 before 01, yet "01 a" before "1 b". Case works the same way, with A before a
  // as the last resort. The 20-digit number is too large for 64 bits, so values cannot be compared
  // as integers. Equal names give false in both directions, as sorting requires.
  const orderCase cases[] = {
      {"2 x.mp3", "10 y.mp3", true},
      {"10 y.mp3", "2 x.mp3", false},
      {"track9", "track10", true},
      {"a1b2", "a1b10", true},
      {"007", "8", true},
      {"1", "01", true},
      {"01", "1", false},
      {"01 a", "1 b", true},
      {"a", "a", false},
      {"a", "ab", true},
      {"B", "a", false},
      {"a", "B", true},
      {"A", "a", true},
      {"a", "A", false},
      {"Caf\xC3\xA9", "caf\xC3\xA9", true},
      {"b", "Caf\xC3\xA9", true},
      {"99999999999999999999", "100000000000000000000", true},
  };
  for (const orderCase& c : cases) {
    EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

TEST(FolderWalk, RecursiveHiddenSkippedFolderLinksNotFollowed) {
  tempDir t;
  const fs::path m = t / "m";
  // Creating the inner folders also creates m. The folder elsewhere lies beside m, so its file can
  // be reached from m through a link alone.
  for (const char* dir :
       {"m/10 b", "m/2 a", "m/.hidden", "m/lost+found", "elsewhere"}) {
    fs::create_directories(t / dir);
  }
  for (const char* file :
       {"m/10 b/1.mp3", "m/2 a/10.mp3", "m/2 a/9.mp3", "m/.hidden/x.mp3",
        "m/lost+found/#12.mp3", "m/.dot.mp3", "m/3.mp3", "elsewhere/e.mp3"}) {
    writeFile(t / file, "x");
  }
  // Followed, this link would put e.mp3 at the head of the list. The link to a file below it is
  // listed, under the link's own name.
  fs::create_directory_symlink(t / "elsewhere", m / "1 link");
  fs::create_symlink(t / "elsewhere" / "e.mp3", m / "4 e.mp3");
  // Files and folders of one level are ordered together by name: folder 2 a, then 3.mp3 and 4
  // e.mp3, then folder 10 b. Inside 2 a, 9 comes before 10.
  const std::vector<std::string> want = {
      (m / "2 a/9.mp3").string(), (m / "2 a/10.mp3").string(),
      (m / "3.mp3").string(), (m / "4 e.mp3").string(),
      (m / "10 b/1.mp3").string()};
  EXPECT_EQ(folderFiles(m.string()).files, want);
  // The card folder, named any way, is left out.
  const std::vector<std::string> withoutCard = {(m / "3.mp3").string(),
                                                (m / "4 e.mp3").string(),
                                                (m / "10 b/1.mp3").string()};
  // The path goes through 10 b and back and ends in a slash, so comparing it as text with "m/2 a"
  // would not match.
  EXPECT_EQ(folderFiles(m.string(), (m / "10 b/../2 a/").string()).files,
            withoutCard);
  // A folder that is not there gives no files and is named in unreadable, which tells it from an
  // empty folder.
  const folderListing none = folderFiles((t / "none").string());
  EXPECT_EQ(none.files, std::vector<std::string>{});
  EXPECT_EQ(none.unreadable, (t / "none").string());
}

TEST(ListLocation, Resolved) {
  struct locationCase {
    const char* written;
    const char* location;
  };
  const locationCase cases[] = {
      {"/m/a.mp3", "file://localhost/m/a.mp3"},
      {"sub/a b.mp3", "file://localhost/lists/sub/a b.mp3"},
      {"../m/a%20b.mp3", "file://localhost/lists/../m/a%20b.mp3"},
      {"file:///m/a%20b.mp3", "file://localhost/m/a b.mp3"},
      {"file://localhost/m/%E6%97%A5.mp3",
       "file://localhost/m/\xE6\x97\xA5.mp3"},
      {"FILE:///m/a.mp3", "file://localhost/m/a.mp3"},
      {"file:///C:/Music/a%20b.mp3", "C:/Music/a b.mp3"},
      {"file://server/share/a.mp3", "//server/share/a.mp3"},
      {"C:\\Music\\a.mp3", "C:/Music/a.mp3"},
      {"d:/Music/a.mp3", "d:/Music/a.mp3"},
      {"\\\\server\\share\\a.mp3", "//server/share/a.mp3"},
      {"Music\\a.mp3", "file://localhost/lists/Music/a.mp3"},
      {"http://radio.example/stream", "http://radio.example/stream"},
      {"a:b.mp3", "file://localhost/lists/a:b.mp3"},
  };
  for (const locationCase& c : cases) {
    EXPECT_EQ(entryLocation(c.written, "/lists", pathStyle::posix), c.location)
        << c.written;
  }
}

// Under Windows rules a drive, a share or a rooted path is a file of this
// machine, and the record holds it as its file:// URI's path.
TEST(ListLocation, ResolvedUnderWindowsRules) {
  struct locationCase {
    const char* written;
    const char* location;
    const char* path;  // what the copy opens
  };
  const locationCase cases[] = {
      {"\xE9\x9F\xB3\xE6\xA5\xBD/\xE9\x9D\x92.m4a",
       "file://localhost/Z:/tmp/t/\xE9\x9F\xB3\xE6\xA5\xBD/\xE9\x9D\x92.m4a",
       "Z:\\tmp\\t\\\xE9\x9F\xB3\xE6\xA5\xBD\\\xE9\x9D\x92.m4a"},
      {"sub\\a b.mp3", "file://localhost/Z:/tmp/t/sub/a b.mp3",
       "Z:\\tmp\\t\\sub\\a b.mp3"},
      {"..\\m\\a.mp3", "file://localhost/Z:/tmp/t/../m/a.mp3",
       "Z:\\tmp\\t\\..\\m\\a.mp3"},
      {"C:\\Music\\a.mp3", "file://localhost/C:/Music/a.mp3",
       "C:\\Music\\a.mp3"},
      {"d:/Music/a.mp3", "file://localhost/d:/Music/a.mp3", "d:\\Music\\a.mp3"},
      {"\\\\server\\share\\a.mp3", "file://localhost//server/share/a.mp3",
       "\\\\server\\share\\a.mp3"},
      {"\\m\\a.mp3", "file://localhost/Z:/m/a.mp3", "Z:\\m\\a.mp3"},
      {"/m/a.mp3", "file://localhost/Z:/m/a.mp3", "Z:\\m\\a.mp3"},
      {"file:///C:/Music/a%20b.mp3", "file://localhost/C:/Music/a b.mp3",
       "C:\\Music\\a b.mp3"},
      {"file:///m/a.mp3", "file://localhost/Z:/m/a.mp3", "Z:\\m\\a.mp3"},
      {"file://server/share/a.mp3", "file://localhost//server/share/a.mp3",
       "\\\\server\\share\\a.mp3"},
      {"E:a.mp3", "file://localhost/E:/a.mp3", "E:\\a.mp3"},
  };
  for (const locationCase& c : cases) {
    const std::string location =
        entryLocation(c.written, "Z:\\tmp\\t", pathStyle::windows);
    EXPECT_EQ(location, c.location) << c.written;
    EXPECT_EQ(localPath(location, pathStyle::windows), c.path) << c.written;
  }
  EXPECT_EQ(
      entryLocation("http://radio.example/s", "Z:\\t", pathStyle::windows),
      "http://radio.example/s");
  EXPECT_EQ(localPath("file://localhost/m/a.mp3", pathStyle::windows),
            "\\m\\a.mp3");
}

// xml:base resolution as RFC 3986 reads it, on what playlists write.
TEST(ListLocation, ReferencesResolvedAgainstABase) {
  struct referenceCase {
    const char* base;
    const char* reference;
    std::optional<std::string> resolved;
  };
  // The base loses what follows its last slash, so d;p?q gives way to g. More .. than there are
  // folders stop at the root. Characters a URI cannot hold are escaped, but an escape already
  // there is kept: a%20b stays, while the % in "100%." becomes %25. A base without a scheme, such
  // as one/, gives nullopt, so it has to be made absolute first.
  const referenceCase cases[] = {
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"file:///m/lists/", "one/two/../a%20b.mp3",
       "file:///m/lists/one/a%20b.mp3"},
      {"file:///m/lists/", "a b.mp3", "file:///m/lists/a%20b.mp3"},
      {"file:///m/", "Caf\xC3\xA9 100%.mp3",
       "file:///m/Caf%C3%A9%20100%25.mp3"},
      {"file:///m/", "file:///n/a.mp3", "file:///n/a.mp3"},
      {"one/", "a.mp3", std::nullopt},
  };
  for (const referenceCase& c : cases) {
    EXPECT_EQ(resolveReference(c.base, c.reference), c.resolved)
        << c.base << " " << c.reference;
  }
  // fileUri is given a path, not a reference, so a % is always an ordinary character and becomes
  // %25. Left bare, # and ? would end the path part of the URI.
  EXPECT_EQ(fileUri("/m/a b#1?%.mp3"), "file:///m/a%20b%231%3F%25.mp3");
}

TEST(ListLocation, OtherComputerRoot) {
  struct rootCase {
    const char* location;
    std::optional<std::string> root;
  };
  const rootCase cases[] = {
      {"C:/Music/a.mp3", "C:/"},
      {"//server/share/a.mp3", "//server/"},
      {"file://localhost/C:/Users/me/a.m4a", "C:/"},
      {"file:///D:/a.m4a", "D:/"},
      {"file://localhost//nas/share/a.m4a", "//nas/"},
      {"file:////nas/share/a.m4a", "//nas/"},
      {"file://localhost/m/a.mp3", std::nullopt},
      {"/m/a.mp3", std::nullopt},
      {"///m/a.mp3", std::nullopt},
      {"C:a.mp3", std::nullopt},
      {"http://x/y", std::nullopt},
  };
  for (const rootCase& c : cases) {
    EXPECT_EQ(otherComputerRoot(c.location), c.root) << c.location;
  }
}

// A file of another computer under Windows rules is one on a drive or share
// this computer does not have.
TEST(ListLocation, ForeignRootUnderWindowsRules) {
  const auto present = [](const std::string& root) {
    return root == "C:\\" || root == "\\\\nas\\music\\";
  };
  struct rootCase {
    const char* location;
    std::optional<std::string> root;
  };
  const rootCase cases[] = {
      {"file://localhost/C:/Music/a.mp3", std::nullopt},
      {"file://localhost/Q:/Music/a.mp3", "Q:\\"},
      {"file://localhost//nas/music/a.mp3", std::nullopt},
      {"file://localhost//nas/films/a.mp3", "\\\\nas\\"},
      {"file://localhost/m/a.mp3", std::nullopt},
  };
  for (const rootCase& c : cases) {
    EXPECT_EQ(foreignRoot(c.location, pathStyle::windows, present), c.root)
        << c.location;
  }
  EXPECT_EQ(foreignRoot("C:/Music/a.mp3", pathStyle::posix, present), "C:/");
}

TEST(ListLocation, WindowsPathsMapInSlashForm) {
  relocation options;
  options.maps = {{"C:/Music/", "/mnt/music/"}};
  EXPECT_EQ(relocate(entryLocation("C:\\Music\\a b.mp3", "/l"), "", options),
            "file://localhost/mnt/music/a b.mp3");
  EXPECT_EQ(relocate(entryLocation("D:\\x.mp3", "/l"), "", options),
            "D:/x.mp3");
}

}  // namespace
