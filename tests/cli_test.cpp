// Start-up checks, run end to end through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <span>
#include <sstream>
#include <string>

#include "app/x020_init.h"
#include "recording_reporter.h"
#include "test_util.h"
#include "x000_records.h"

namespace {

using testutil::fakeTrack;
using testutil::noSetup;
using testutil::playlistXml;
using testutil::replaceAll;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

using testutil::kUsage;

// Every case gets a folder holding list.xml (an empty playlist) and the
// folder card/; "@T@" in args and output stands for that folder.
struct cliCase {
  // Shown with the results, to tell which case failed.
  std::string name;
  // Runs after list.xml and card/ are made, so it may change, link to or add to them.
  std::function<void(const tempDir&)> setup;
  std::vector<std::string> args;
  // The whole of standard output, not an excerpt.
  std::string out;
  int status;
  // Left out, it is empty, and the run must then print nothing on standard error.
  std::string err{};  // the hint lines
};

// Runs each case in a fresh folder and compares everything it said.
void expectRuns(std::span<const cliCase> cases) {
  for (const cliCase& c : cases) {
    // A new folder per case, so a changed mode or an added file doesn't reach the next one.
    tempDir t;
    writeFile(t / "list.xml", playlistXml({}, {}));
    fs::create_directory(t / "card");
    c.setup(t);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      // The folder's name is known only at run time, so the marks are filled in here and again in
      // the expected texts below.
      args.push_back(replaceAll(a, "@T@", t.str()));
    }
    // The user id -1 leaves the user as it is. The last argument makes the case's folder the
    // working directory, which lets a case name a file without its path.
    const auto r = testutil::runProgram(BRIMVALE_BIN, args,
                                        static_cast<uid_t>(-1), t.str());
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str())) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, replaceAll(c.err, "@T@", t.str())) << c.name;
  }
}

// The order is: number of operands, inputs from left to right, the folder's existence, its
// owner-write bit, and only then the playlist's contents. The first failure ends the run with
// status 1, so cases with two faults show which check comes first. An empty folder argument is
// printed as "/" but must not be accepted as the root directory.
TEST(Cli, StartUpChecksInOrder) {
  const cliCase cases[] = {
      {"no arguments", noSetup, {}, kUsage, 1},
      {"one argument", noSetup, {"@T@/list.xml"}, kUsage, 1},
      {"three operands: two inputs, then the folder",
       noSetup,
       {"@T@/list.xml", "@T@/card", "x"},
       "x/ is not directory.\n",
       1,
       "hint: x does not exist\n"},
      {"every input checked, in order, before the folder",
       noSetup,
       {"@T@/list.xml", "@T@/none.m3u", "@T@/gone.m3u", "@T@/none"},
       "@T@/none.m3u is not ordinary file.\n",
       1,
       "hint: @T@/none.m3u does not exist\n"},
      {"a later input that is a device",
       noSetup,
       {"@T@/list.xml", "/dev/null", "@T@/card"},
       "/dev/null is not ordinary file.\n",
       1,
       "hint: /dev/null is neither a file nor a folder\n"},
      {"missing playlist",
       noSetup,
       {"@T@/none.xml", "@T@/card"},
       "@T@/none.xml is not ordinary file.\n",
       1,
       "hint: @T@/none.xml does not exist\n"},
      {"playlist is a device",
       noSetup,
       {"/dev/null", "@T@/card"},
       "/dev/null is not ordinary file.\n",
       1,
       "hint: /dev/null is neither a file nor a folder\n"},
      {"playlist checked before the folder",
       noSetup,
       {"@T@/none.xml", "@T@/none"},
       "@T@/none.xml is not ordinary file.\n",
       1,
       "hint: @T@/none.xml does not exist\n"},
      {"symbolic link to a playlist",
       [](const tempDir& t) {
         // An input may be a link, since the check looks at what the link leads to.
         fs::create_symlink(t / "list.xml", t / "link.xml");
       },
       {"@T@/link.xml", "@T@/card"},
       "0 titles are found\n",
       0},
      {"missing folder shows the slash",
       noSetup,
       {"@T@/list.xml", "@T@/out"},
       "@T@/out/ is not directory.\n",
       1,
       "hint: @T@/out does not exist\n"},
      {"slash kept",
       noSetup,
       {"@T@/list.xml", "@T@/out/"},
       "@T@/out/ is not directory.\n",
       1,
       "hint: @T@/out/ does not exist\n"},
      {"double slash kept",
       noSetup,
       {"@T@/list.xml", "@T@/out//"},
       "@T@/out// is not directory.\n",
       1,
       "hint: @T@/out// does not exist\n"},
      {"folder is a file",
       noSetup,
       {"@T@/list.xml", "@T@/list.xml"},
       "@T@/list.xml/ is not directory.\n",
       1,
       "hint: @T@/list.xml is a file, not a folder\n"},
      {"owner-write bit clear",
       [](const tempDir& t) { chmod((t / "card").c_str(), 0555); },
       {"@T@/list.xml", "@T@/card"},
       "permission denied. @T@/card/\n",
       1},
      {"empty folder argument is not the root",
       noSetup,
       {"@T@/list.xml", ""},
       "/ is not directory.\n",
       1},
      {"folder with slash",
       noSetup,
       {"@T@/list.xml", "@T@/card/"},
       "0 titles are found\n",
       0},
  };
  expectRuns(cases);
}

// The help text: the usage line, the line on what the operands may be
// when inputs is not empty, then one line for each option, each naming its
// long form and saying what it does.
void expectHelp(const std::string& out, const std::string& usage,
                const std::string& inputs,
                const std::vector<std::string>& options) {
  // Reads the text in one pass: the usage line, the inputs line if there is one, and whatever is
  // left as option lines.
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  // getline drops the line end, while usage includes it.
  EXPECT_EQ(line + "\n", usage);
  // The checker's help has no such line and passes an empty string; reading one anyway would
  // swallow its first option.
  if (!inputs.empty()) {
    std::getline(lines, line);
    EXPECT_EQ(line, inputs);
  }
  // Two spaces, then a short option with its comma or four spaces in its place, the long option,
  // perhaps a value in capitals, and a description after at least one space. Both "  -n, --dry-run
  // text" and "      --fit  text" match.
  static const std::regex kOption(
      R"(  (-[a-zA-Z], |    )--[a-z-]+( [A-Z]+)? +\S.*)");
  std::string seen;
  // No other kind of line is allowed here, so a blank line or a wrapped description fails the
  // test.
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, kOption)) << line;
    seen += line + "\n";
  }
  for (const std::string& o : options) {
    // The added space keeps a longer option from passing for a shorter one: "--fit" must not be
    // found in a name that merely begins with it.
    EXPECT_NE(seen.find(o + " "), std::string::npos) << o;
  }
}

TEST(Cli, Help) {
  // The usage line names the program by the path it was started with.
  const std::string usage = std::string("Usage : ") + BRIMVALE_BIN +
                            " [Playlist xml File] [Output Directory]\n";
  // Both spellings must give the same text. The list of options below needn't be complete: those
  // not in it are still held to the line format.
  for (const std::string flag : {"--help", "-h"}) {
    const auto r = runBrimvale({flag});
    // Every kind of input is named, in the words a newcomer knows.
    expectHelp(
        r.out, usage,
        "Playlist: a library export (XML), an M3U or M3U8, PLS or XSPF "
        "playlist, or a folder of music",
        {"-h, --help", "-V, --version", "--progress", "--no-progress",
         "-u, --update", "-n, --dry-run", "--fit", "--min-rating STARS"});
    // Help that was asked for is a success, whereas the usage text after a mistake comes with
    // status 1.
    EXPECT_EQ(r.status, 0);
  }
  const auto check = testutil::runProgram(BRIMVALE_CHECK_BIN, {"--help"});
  expectHelp(
      check.out,
      std::string("Usage : ") + BRIMVALE_CHECK_BIN + " [Card Directory]\n", "",
      {"-h, --help", "-V, --version"});
  // An empty inputs argument tells expectHelp that options follow the usage line directly.
  EXPECT_EQ(check.status, 0);
}

TEST(Cli, Options) {
  const std::string listUsage = std::string("Usage : ") + BRIMVALE_BIN +
                                " --list-playlists [Playlist xml File]\n"
                                "version " +
                                kVersion + "\n";
  const std::string version = std::string("brimvale ") + kVersion + "\n";
  const cliCase cases[] = {
      {"version", noSetup, {"--version"}, version, 0},
      {"between operands",
       noSetup,
       {"@T@/list.xml", "-V", "@T@/card"},
       version,
       0},
      {"after operands",
       noSetup,
       {"@T@/list.xml", "@T@/card", "--version"},
       version,
       0},
      {"missing option argument",
       noSetup,
       {"@T@/list.xml", "@T@/card", "--jobs"},
       "--jobs wants N\n" + kUsage,
       1},
      {"bitrate out of range",
       noSetup,
       {"--bitrate", "16", "@T@/list.xml", "@T@/card"},
       "--bitrate must be a number from 32 to 320, not 16\n",
       1},
      {"jobs not a number",
       noSetup,
       {"--jobs=many", "@T@/list.xml", "@T@/card"},
       "--jobs must be a number from 1 to 256, not many\n",
       1},
      {"gain not a mode",
       noSetup,
       {"-c", "--gain", "loud", "@T@/list.xml", "@T@/card"},
       "--gain must be track or album, not loud\n",
       1},
      {"gain of a plain copy",
       noSetup,
       {"--gain", "track", "@T@/list.xml", "@T@/card"},
       "--gain needs --convert\n" + kUsage,
       1},
      {"cache size not a size",
       noSetup,
       {"-c", "--cache-size", "4T", "@T@/list.xml", "@T@/card"},
       "--cache-size must be a size such as 500M or 4G, not 4T\n",
       1},
      {"cache info with operands",
       noSetup,
       {"--cache-info", "@T@/list.xml", "@T@/card"},
       "--cache-info takes no playlist or card\n" + kUsage,
       1},
      {"unknown option",
       noSetup,
       {"--frobnicate", "@T@/list.xml", "@T@/card"},
       "unknown option --frobnicate\n" + kUsage,
       1},
      {"a prefix of two options",
       noSetup,
       {"--no", "@T@/list.xml", "@T@/card"},
       "--no is ambiguous: --no-convert, --no-cache, --no-progress\n" + kUsage,
       1},
      {"a prefix of two options with a value",
       noSetup,
       {"--m=/x", "@T@/list.xml", "@T@/card"},
       "--m is ambiguous: --music-folder, --map, --min-rating\n" + kUsage,
       1},
      {"a prefix of one option is that option",
       noSetup,
       {"--no-prog", "@T@/list.xml", "@T@/card"},
       "0 titles are found\n",
       0},
      {"unknown short option",
       noSetup,
       {"-Z", "@T@/list.xml", "@T@/card"},
       "unknown option -Z\n" + kUsage,
       1},
      {"argument to a flag",
       noSetup,
       {"--help=x"},
       "--help takes no value\n" + kUsage,
       1},
      {"fit is for a plain run",
       noSetup,
       {"--fit", "-u", "@T@/list.xml", "@T@/card"},
       "--fit needs a plain run\n" + kUsage,
       1},
      {"dash-named playlist after --",
       [](const tempDir& t) {
         writeFile(t / "-list.xml", playlistXml({}, {}));
       },
       {"--", "-list.xml", "@T@/card"},
       "0 titles are found\n",
       0},
      {"after --, --help is the card folder",
       noSetup,
       {"--", "@T@/list.xml", "@T@/card", "--help"},
       "--help/ is not directory.\n",
       1,
       "hint: --help does not exist\n"},
      {"min-rating out of range",
       noSetup,
       {"--min-rating", "6", "@T@/list.xml", "@T@/card"},
       "--min-rating must be a number from 0 to 5, not 6\n",
       1},
      {"playlist wants an export among the inputs",
       [](const tempDir& t) { writeFile(t / "a.m3u", "a.mp3\n"); },
       {"-p", "Mix", "@T@/a.m3u", "@T@/a.m3u", "@T@/card"},
       "--playlist applies to a library export\n",
       1},
      {"playlist names a playlist of each export among the inputs",
       [](const tempDir& t) { writeFile(t / "a.m3u", "#EXTM3U\n"); },
       {"-p", "Mix", "-p", "Mix", "@T@/a.m3u", "@T@/list.xml", "@T@/card"},
       "0 titles are found\n0 titles are found\n0 titles are found\n",
       0,
       "hint: the 0 titles found are in @T@/a.m3u\n"
       "hint: the 0 titles found are in @T@/list.xml, playlist Mix\n"
       "hint: the 0 titles found are in @T@/list.xml, playlist Mix\n"},
      {"a playlist missing from the export",
       noSetup,
       {"-p", "Mix", "-p", "Rock", "@T@/list.xml", "@T@/card"},
       "0 titles are found\nno playlist named Rock in @T@/list.xml\n",
       1,
       "hint: the 0 titles found are in @T@/list.xml, playlist Mix\n"},
      {"missing playlist name",
       noSetup,
       {"@T@/list.xml", "@T@/card", "-p"},
       "-p wants NAME\n" + kUsage,
       1},
      {"map without =",
       noSetup,
       {"--map", "/a", "@T@/list.xml", "@T@/card"},
       "--map wants FROM=TO, not /a\n" + kUsage,
       1},
      {"map from nothing",
       noSetup,
       {"--map", "=/a", "@T@/list.xml", "@T@/card"},
       "--map wants FROM=TO, not =/a\n" + kUsage,
       1},
      {"empty music folder",
       noSetup,
       {"--music-folder=", "@T@/list.xml", "@T@/card"},
       "--music-folder wants DIR\n" + kUsage,
       1},
      {"empty encoding",
       noSetup,
       {"--encoding=", "@T@/list.xml", "@T@/card"},
       "--encoding wants NAME\n" + kUsage,
       1},
      {"a plain run still wants two operands",
       noSetup,
       {"-p", "Mix", "@T@/list.xml"},
       kUsage,
       1},
      {"listing takes no card folder",
       noSetup,
       {"-l", "@T@/list.xml", "@T@/card"},
       listUsage,
       1},
      {"listing wants a playlist", noSetup, {"--list-playlists"}, listUsage, 1},
      {"listing a missing playlist",
       noSetup,
       {"-l", "@T@/none.xml"},
       "@T@/none.xml is not ordinary file.\n",
       1,
       "hint: @T@/none.xml does not exist\n"},
      {"listing after the operand",
       noSetup,
       {"@T@/list.xml", "--list-playlists"},
       "0 Mix\n",
       0},
  };
  expectRuns(cases);
}

TEST(Cli, CheckerOptions) {
  const auto version = testutil::runProgram(BRIMVALE_CHECK_BIN, {"-V"});
  EXPECT_EQ(version.out, std::string("brimvale-check ") + kVersion + "\n");
  EXPECT_EQ(version.status, 0);
  const auto bad = testutil::runProgram(BRIMVALE_CHECK_BIN, {"-x", "card"});
  EXPECT_EQ(bad.out, std::string("Usage : ") + BRIMVALE_CHECK_BIN +
                         " [Card Directory]\nversion " + kVersion + "\n");
  EXPECT_EQ(bad.status, 2);
}

TEST(Cli, UnreadablePlaylist) {
  // Root reads any file, so as root the binary runs as the user "nobody".
  const uid_t nobody = 65534;
  // A user other than root is kept, as mode 0 stops even the file's owner.
  const uid_t user = geteuid() == 0 ? nobody : static_cast<uid_t>(-1);
  // 1 is the status brimvale gives when run without operands.
  if (!testutil::runsAs(BRIMVALE_BIN, user, 1)) {
    GTEST_SKIP() << "the binary cannot be run as another user from here";
  }
  tempDir t;
  // The other user must be able to search the folder; otherwise the playlist couldn't even be
  // looked up and an earlier check would fail.
  chmod(t.path().c_str(), 0755);
  writeFile(t / "list.xml", "");
  // Finding out that it is an ordinary file needs no read permission on it, so the run passes the
  // start-up checks and fails at opening. The file can be empty because its contents are never
  // reached.
  chmod((t / "list.xml").c_str(), 0);
  const auto r = testutil::runProgram(
      BRIMVALE_BIN, {(t / "list.xml").string(), t.str()}, user);
  // No hint about a missing file here: the message comes from opening the playlist, not from the
  // check of its kind.
  EXPECT_EQ(r.out, "could not open file " + (t / "list.xml").string() + "\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, TrackCountLimit) {
  // The two sides of the limit: 1023 titles are accepted, and 1024 already abort, whatever the
  // wording of the message suggests.
  for (const int count : {1023, 1024}) {
    tempDir t;
    std::vector<fakeTrack> tracks;
    // Track numbers start at 1, so the last one equals the count.
    for (int i = 0; i < count; ++i) tracks.push_back({i + 1, {}});
    writeFile(t / "list.xml", playlistXml(tracks, {}));
    // The folder that holds list.xml also serves as the card.
    const auto r = runBrimvale({(t / "list.xml").string(), t.str()});
    if (count == 1023) {
      // 22 is the length of "1023 titles are found" with its line end; the output about the tracks
      // that follows is not compared.
      EXPECT_EQ(r.out.substr(0, 22), "1023 titles are found\n");
      EXPECT_EQ(r.status, 0);
    } else {
      // Nothing is copied or written after the abort.
      EXPECT_EQ(r.out, "ABORT! track num over 1024.\n");
      EXPECT_EQ(r.status, 1);
      // A default-made iterator marks the end, so this counts the folder's entries. The one left
      // is list.xml, which shows that no index or track file was written.
      EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), {}), 1);
    }
  }
}

TEST(InitProc, FillsTheRunContext) {
  const std::pair<std::string, std::string> dirs[] = {
      {"out", "out/"}, {"out/", "out/"}, {"out//", "out//"}, {"", "/"}};
  for (const auto& [given, formed] : dirs) {
    fileInfo info;
    const commandLine cmd{"brimvale", {"list.xml", given}, {}};
    testutil::recordingReporter out;  // the missing list's lines unread
    initProc(cmd, info, out);
    EXPECT_EQ(info.outputDirname, formed) << given;
    EXPECT_EQ(info.inXmlFilename, "list.xml");
  }
}

}  // namespace
