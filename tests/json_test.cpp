// --json: every event of a run read back as JSON, one object a line, and
// standard error left to the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "test_util.h"

namespace {

using json = nlohmann::json;
using testutil::folderBytes;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runProgram;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// Each line of out parsed; a line that is no JSON object fails the test.
std::vector<json> parseLines(const std::string& out) {
  std::vector<json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    json j = json::parse(line);  // throws on anything but JSON
    // A line that parses but has no event name fails here and is kept all the same; the missing
    // name then shows up in namesOf as an empty string.
    EXPECT_TRUE(j.is_object() && j.contains("event")) << line;
    events.push_back(std::move(j));
  }
  return events;
}

std::vector<std::string> namesOf(const std::vector<json>& events) {
  std::vector<std::string> names;
  for (const json& e : events) names.push_back(e.value("event", ""));
  return names;
}

// The events named name.
std::vector<json> only(const std::vector<json>& events,
                       const std::string& name) {
  std::vector<json> out;
  for (const json& e : events) {
    if (e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

// One run of brimvale or brimvale-check and what its events must say. The test body goes through
// the fields in this order: first, prepare, the run with env and args, then status, events and
// more.
struct jsonCase {
  const char* name;
  // This run must exit with 0, which a run of setUp's list does despite its missing file.
  std::vector<std::string> first{};  // a brimvale run before, if any
  std::vector<std::string> args{};   // "@T@" is the case's folder
  // Words of the form NAME=value. They go ahead of the program's path, where /usr/bin/env takes
  // them as settings and not as arguments.
  std::vector<std::string> env{};    // for the run (a shim), "@T@" too
  bool check = false;                // brimvale-check rather than brimvale
  std::function<void(const tempDir&)> prepare{};  // after first, if any
  // Expected both as the exit status and as the status field of the summary event.
  int status = 0;
  // Compared whole, so an event too many, too few or out of place fails.
  std::vector<std::string> events{};  // the events' names, in order
  std::function<void(const tempDir&, const std::vector<json>&)> more{};
};

// Two tones and a missing file, listed in t/list.m3u; t/card.
void setUp(const tempDir& t) {
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  for (const char* file : {"music/a.m4a", "music/b.m4a"}) {
    ASSERT_EQ(
        runProgram(BRIMVALE_MAKE_AUDIO_BIN, {(t / file).string(), "1"}).status,
        0);
  }
  // gone.m4a is not made, which gives the runs of this list a third track that fails. There are no
  // title lines, so the titles of the others are a and b.
  writeFile(t / "list.m3u", "music/a.m4a\nmusic/b.m4a\nmusic/gone.m4a\n");
}

// Track j's bytes are the size of the card file it names.
void bytesAreFileSize(const json& j) {
  // operator[] on a const json must find its key, so this key is asserted before the lines below
  // read it.
  ASSERT_TRUE(j.contains("bytes")) << j;
  const fs::path file = j["cardFile"].get<std::string>();
  // Asked apart, since an empty card file with bytes 0 would pass the comparison of sizes.
  EXPECT_GT(j["bytes"].get<int64_t>(), 0) << j;
  EXPECT_EQ(j["bytes"].get<int64_t>(),
            static_cast<int64_t>(fs::file_size(file)))
      << j;
}

void tracksAsCopied(const tempDir& t, const std::vector<json>& events) {
  const auto tracks = only(events, "track");
  ASSERT_EQ(tracks.size(), 3U);
  EXPECT_EQ(tracks[0]["result"], "copied");
  EXPECT_EQ(tracks[0]["file"], "SDS_0000.3g2");
  bytesAreFileSize(tracks[0]);
  EXPECT_EQ(tracks[1]["title"], "b");
  bytesAreFileSize(tracks[1]);
  EXPECT_EQ(tracks[2]["result"], "failed");
  EXPECT_EQ(tracks[2]["fault"], "cant-open");
  EXPECT_EQ(tracks[2]["path"], (t / "music/gone.m4a").string());
  EXPECT_FALSE(tracks[2].contains("bytes"));
  // 2 copied and 1 failed add up to the three entries; the case still expects status 0.
  const json& summary = events.back();
  EXPECT_EQ(summary["copied"], 2);
  EXPECT_EQ(summary["failed"], 1);
}

const jsonCase kCases[] = {
    {.name = "plain run with a failing track",
     .args = {"--json", "@T@/list.m3u", "@T@/card"},
     .events = {"titles", "track", "track", "track", "summary"},
     .more = tracksAsCopied},
    {.name = "a number without a location: a hint, no track, no failure",
     .args = {"--json", "@T@/nowhere.xspf", "@T@/card"},
     .prepare =
         [](const tempDir& t) {
           writeFile(t / "nowhere.xspf",
                     "<playlist><trackList><track><location>music/a.m4a"
                     "</location></track><track><title>Nowhere</title>"
                     "</track></trackList></playlist>\n");
         },
     .events = {"titles", "track", "track", "hint", "summary"},
     .more =
         [](const tempDir&, const std::vector<json>& events) {
           EXPECT_EQ(only(events, "track")[1]["fault"], "no-location");
           EXPECT_EQ(only(events, "hint")[0]["hint"], "no-location");
           EXPECT_EQ(only(events, "hint")[0]["numbers"], 1);
           const json& summary = events.back();
           EXPECT_EQ(summary["tracks"], 1);
           EXPECT_EQ(summary["no-location"], 1);
           EXPECT_FALSE(summary.contains("failed")) << summary;
         }},
    {.name = "update of a card it wrote",
     .first = {"-u", "@T@/list.m3u", "@T@/card"},
     .args = {"--json", "-u", "@T@/list.m3u", "@T@/card"},
     .events = {"titles", "track", "track", "track", "update", "summary"},
     .more =
         [](const tempDir&, const std::vector<json>& events) {
           // The earlier run was an update too, so both files are found kept; the missing third
           // track does not count as kept.
           const auto tracks = only(events, "track");
           EXPECT_EQ(tracks[0]["result"], "kept");
           EXPECT_EQ(tracks[1]["result"], "kept");
           EXPECT_EQ(only(events, "update")[0]["kept"], 2);
           EXPECT_EQ(only(events, "update")[0]["planned"], false);
         }},
    {.name = "dry run",
     .args = {"--json", "-u", "-n", "@T@/list.m3u", "@T@/card"},
     .events = {"titles", "track", "track", "track", "update", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           for (const json& e : only(events, "track")) {
             EXPECT_EQ(e["planned"], true) << e;
             EXPECT_FALSE(e.contains("bytes")) << e;  // nothing written
           }
           EXPECT_TRUE(folderBytes(t / "card").empty());
         }},
    {.name = "refused input",
     .first = {"@T@/list.m3u", "@T@/card"},
     .args = {"--json", "@T@/nothing.m3u", "@T@/card"},
     .status = 1,
     .events = {"refused", "hint", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           // A missing path is refused for not being an ordinary file; the hint that follows is
           // what says it is missing.
           EXPECT_EQ(events[0]["reason"], "not-ordinary-file");
           EXPECT_EQ(events[0]["path"], (t / "nothing.m3u").string());
           EXPECT_EQ(events[1]["hint"], "path");
           EXPECT_EQ(events[1]["trouble"], "missing");
           EXPECT_EQ(events[1]["path"], (t / "nothing.m3u").string());
           EXPECT_EQ(events.back()["status"], 1);
         }},
    {.name = "a card in a missing folder",
     .args = {"--json", "@T@/list.m3u", "@T@/media/card"},
     .status = 1,
     .events = {"refused", "hint", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           EXPECT_EQ(events[0]["reason"], "not-directory");
           EXPECT_EQ(events[1]["trouble"], "folder-missing");
           EXPECT_EQ(events[1]["other"], (t / "media").string());
         }},
    {.name = "the card folder given as the playlist",
     .first = {"@T@/list.m3u", "@T@/card"},
     .args = {"--json", "@T@/card", "@T@/music"},
     .status = 1,
     .events = {"refused", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           // The earlier run matters here: it fills the folder with a written card, which is then
           // given where a playlist belongs.
           EXPECT_EQ(events[0]["reason"], "card-as-input");
           EXPECT_EQ(events[0]["path"], (t / "card").string());
         }},
    {.name = "the music folder given as the card of an update",
     .args = {"--json", "-u", "@T@/list.m3u", "@T@/music"},
     .status = 1,
     .events = {"hint", "refused", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           // The hint comes ahead of the refusal in this case, so the positions are the other way
           // round from the refusals above.
           EXPECT_EQ(events[0]["hint"], "music-as-card");
           EXPECT_EQ(events[0]["path"], (t / "music").string());
           EXPECT_EQ(events[1]["reason"], "not-own-card");
           EXPECT_EQ(events[1]["path"], (t / "music").string() + "/");
         }},
    {.name = "a hint is an event",
     .args = {"--json", "@T@/windows.m3u", "@T@/card"},
     .status = 1,  // its one track failed
     .events = {"titles", "track", "read", "hint", "summary"},
     .more =
         [](const tempDir&, const std::vector<json>& events) {
           EXPECT_EQ(events[2]["outcome"], "none-readable");
           EXPECT_EQ(events[2]["count"], 1);
           EXPECT_EQ(events[3]["hint"], "other-computer");
           EXPECT_EQ(events[3]["root"], "C:/");
         }},
    {.name = "a cue sheet of one file holding tracks, without --convert",
     .args = {"--json", "@T@/disc.cue", "@T@/card"},
     .prepare =
         [](const tempDir& t) {
           writeFile(t / "disc.cue",
                     "FILE \"disc.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 "
                     "00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n");
         },
     .status = 1,
     .events = {"read", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           EXPECT_EQ(events[0]["outcome"], "cue-image");
           EXPECT_EQ(events[0]["count"], 2);
           EXPECT_EQ(events[0]["path"], (t / "disc.cue").string());
         }},
    {.name = "a cache it cannot use: the hint before the one summary",
     .args = {"--json", "--convert", "--cache", "@T@/list.m3u/cache",
              "@T@/tone.m3u", "@T@/card"},
     .prepare =
         [](const tempDir& t) {
           // The cache path lies below list.m3u, a file, so no folder can be made there. The MP3
           // gives the run something to convert; it must still be converted, with status 0 and the
           // cache trouble told in a hint.
           ASSERT_TRUE(writeTone((t / "music/c.mp3").string(),
                                 {.format = toneFormat::mp3}));
           writeFile(t / "tone.m3u", "music/c.mp3\n");
         },
     .events = {"titles", "track", "hint", "summary"},
     .more =
         [](const tempDir&, const std::vector<json>& events) {
           EXPECT_EQ(events[1]["result"], "converted");
           bytesAreFileSize(events[1]);
           EXPECT_EQ(events[2]["hint"], "cache");
         }},
    {.name = "a card's own file as its track: its bytes, nothing written",
     .first = {"@T@/list.m3u", "@T@/card"},
     .args = {"--json", "@T@/self.m3u", "@T@/card"},
     .prepare =
         [](const tempDir& t) {
           // The list names the card's own number 0, and its one entry is again number 0, so
           // source and destination are the same file.
           writeFile(t / "self.m3u", "card/SDS_0000.3g2\n");
         },
     .events = {"titles", "track", "summary"},
     .more =
         [](const tempDir&, const std::vector<json>& events) {
           EXPECT_EQ(events[1]["result"], "copied");
           bytesAreFileSize(events[1]);
         }},
    {.name = "a stopped run's held file read in its track file's place",
     .first = {"@T@/list.m3u", "@T@/card"},
     .args = {"--json", "@T@/self.m3u", "@T@/card"},
     .prepare =
         [](const tempDir& t) {
           // Leaves the card without its index and with the first track's file under its held
           // name. The list still names SDS_0000.3g2, which is then absent, so the bytes have to
           // come from the held file.
           writeFile(t / "self.m3u", "card/SDS_0000.3g2\n");
           fs::remove(t / "card" / "SD_F_000.MGR");
           fs::rename(t / "card" / "SDS_0000.3g2", t / "card" / "~BVH0000.TMP");
         },
     .events = {"titles", "hint", "track", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           EXPECT_EQ(events[1]["hint"], "held-file");
           EXPECT_EQ(events[1]["held"], t.str() + "/card/~BVH0000.TMP");
           EXPECT_EQ(events[1]["origin"], t.str() + "/card/SDS_0000.3g2");
           EXPECT_EQ(events[1]["readInstead"], true);
           EXPECT_EQ(events[2]["result"], "copied");
           EXPECT_FALSE(fs::exists(t / "card" / "~BVH0000.TMP"));
         }},
    {.name = "with --progress, standard error has the status line alone",
     .args = {"--json", "--progress", "@T@/list.m3u", "@T@/card"},
     .events = {"titles", "track", "track", "track", "summary"}},
    {.name = "a card folder's name that is not UTF-8",
     .args = {"--json", "@T@/list.m3u", "@T@/card\xff"},
     .prepare = [](const tempDir& t) { fs::create_directory(t / "card\xff"); },
     .events = {"titles", "track", "track", "track", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           const json& first = events[1];
           // The byte 0xff is not valid UTF-8, so the replacement character takes its place here
           // and cardFileHex carries the exact bytes.
           EXPECT_EQ(first["cardFile"], t.str() + "/card\uFFFD/SDS_0000.3g2");
           std::string hex;
           // Read as unsigned, since a negative char would make a negative index. Each byte gives
           // its high half, then its low: the slash, 0x2f, becomes 2f and 0xff becomes ff.
           for (const unsigned char c : t.str() + "/card\xff/SDS_0000.3g2") {
             static const char* const kDigits = "0123456789abcdef";
             hex += kDigits[c >> 4];
             hex += kDigits[c & 15];
           }
           EXPECT_EQ(first["cardFileHex"], hex);
         }},
    {.name = "a run asked to stop",
     .args = {"--json", "@T@/list.m3u", "@T@/card"},
     .env = {"LD_PRELOAD=" KILL_SHIM, "BRIMVALE_KILL_AT=1",
             "BRIMVALE_KILL_SIGNAL=2"},
     .status = 130,
     .events = {"titles", "interrupted", "summary"},
     .more =
         [](const tempDir&, const std::vector<json>& events) {
           ASSERT_EQ(events.size(), 3U);
           EXPECT_EQ(events[1].value("missing", 0), 3);
           EXPECT_EQ(events[1].value("from", 0), 1);
           EXPECT_EQ(events[2]["tracks"], 3);
           EXPECT_EQ(events[2]["failed"], 3);
         }},
    {.name = "a card that fills up at once",
     .args = {"--json", "@T@/list.m3u", "@T@/card"},
     .env = {"LD_PRELOAD=" CARD_FAULT_SHIM, "BRIMVALE_FAULT_CARD=@T@/card",
             "BRIMVALE_FAULT_ERRNO=EDQUOT"},
     .status = 1,
     .events = {"titles", "track", "card-lost", "file-failed", "index-failed",
                "hint", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           // The comparison of names in the test body lets the case go on after a mismatch, so the
           // length is asserted before events are read by position.
           ASSERT_EQ(events.size(), 7U);
           EXPECT_EQ(events[1].value("fault", ""), "cant-create");
           EXPECT_EQ(events[2].value("reason", ""), "full");
           EXPECT_EQ(events[2].value("path", ""), (t / "card").string());
           EXPECT_EQ(events[5].value("hint", ""), "missing-tracks");
           EXPECT_EQ(events[5].value("missing", 0), 3);
           EXPECT_EQ(events[5].value("from", 0), 1);
           // One track event is expected, but the summary counts the whole list: the two tracks
           // without an event count as failed too.
           EXPECT_EQ(events.back()["tracks"], 3);
           EXPECT_EQ(events.back()["failed"], 3);
         }},
    {.name = "check of a written card",
     .first = {"@T@/list.m3u", "@T@/card"},
     .args = {"--json", "@T@/card"},
     .check = true,
     .events = {"record", "record", "filled-from", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           EXPECT_EQ(events[0]["codec"], "aac");
           const json& from = events[2];
           ASSERT_EQ(from["inputs"].size(), 1U);
           EXPECT_EQ(from["inputs"][0]["kind"], "m3u");
           EXPECT_EQ(from["inputs"][0]["path"], (t / "list.m3u").string());
           EXPECT_EQ(from["options"], "");
           EXPECT_EQ(events.back()["problems"], 0);
           EXPECT_EQ(events.back()["tracks"], 2);
         }},
    {.name = "check of a card holding a file a stopped run set aside",
     .first = {"@T@/list.m3u", "@T@/card"},
     .args = {"--json", "@T@/card"},
     .check = true,
     .prepare =
         [](const tempDir& t) {
           // Copied, not renamed, so the track file is still in its place: the held file earns a
           // hint with readInstead false, and problems stays 0.
           fs::copy_file(t / "card" / "SDS_0001.3g2",
                         t / "card" / "~BVH0001.TMP");
         },
     .events = {"record", "record", "hint", "filled-from", "summary"},
     .more =
         [](const tempDir& t, const std::vector<json>& events) {
           EXPECT_EQ(events[2]["hint"], "held-file");
           EXPECT_EQ(events[2]["held"], t.str() + "/card/~BVH0001.TMP");
           EXPECT_EQ(events[2]["origin"], t.str() + "/card/SDS_0001.3g2");
           EXPECT_EQ(events[2]["readInstead"], false);
           EXPECT_EQ(events.back()["problems"], 0);
         }},
    {.name = "check of a card missing a track file",
     .first = {"@T@/list.m3u", "@T@/card"},
     .args = {"--json", "@T@/card"},
     .check = true,
     .prepare =
         [](const tempDir& t) { fs::remove(t / "card" / "SDS_0001.3g2"); },
     .status = 1,
     .events = {"record", "problem", "filled-from", "summary"},
     .more =
         [](const tempDir&, const std::vector<json>& events) {
           // The text is searched for the file's stem alone, so the rest of its wording may change
           // without failing the case.
           EXPECT_NE(events[1]["text"].get<std::string>().find("SDS_0001"),
                     std::string::npos);
           EXPECT_EQ(events.back()["problems"], 1);
         }},
};

TEST(Json, EveryEventReadsBack) {
  NEEDS_AUDIO();
  for (const jsonCase& c : kCases) {
    tempDir t;
    setUp(t);
    writeFile(t / "windows.m3u", "C:\\Music\\a.mp3\n");
    const auto fill = [&t](std::vector<std::string> args) {
      for (std::string& a : args) a = replaceAll(a, "@T@", t.str());
      return args;
    };
    if (!c.first.empty()) {
      ASSERT_EQ(testutil::runBrimvale(fill(c.first)).status, 0) << c.name;
    }
    // Run after the first run, because some cases alter or remove the files that run wrote.
    if (c.prepare) c.prepare(t);
    // Taken after prepare, so what prepare changed is not laid to the run under test.
    const auto before = folderBytes(t / "card");
    std::vector<std::string> args = fill(c.env);
    args.emplace_back(c.check ? BRIMVALE_CHECK_BIN : BRIMVALE_BIN);
    for (const std::string& a : fill(c.args)) args.push_back(a);
    // A preloaded shim comes ahead of AddressSanitizer's own library, and a sanitizer build would
    // refuse to start like that without this option. The caller's options are kept in front;
    // getenv gives null when there are none, and the value is then just
    // ":verify_asan_link_order=0".
    const char* asan = std::getenv("ASAN_OPTIONS");
    args.insert(args.begin(), "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                  ":verify_asan_link_order=0");
    const auto r = runProgram("/usr/bin/env", args);
    EXPECT_EQ(r.status, c.status) << c.name;
    const bool progress =
        std::find(c.args.begin(), c.args.end(), "--progress") != c.args.end();
    if (progress) {
      // The status line draws and erases itself: it ends no line.
      EXPECT_EQ(r.err.find('\n'), std::string::npos) << c.name << r.err;
      // This is the terminal's erase-to-end-of-line sequence; finding it shows that a status line
      // was drawn at all.
      EXPECT_NE(r.err.find("\x1b[K"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(r.err, "") << c.name;
    }
    const std::vector<json> events = parseLines(r.out);
    // back() needs at least one event, so an empty output stops the test here.
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(namesOf(events), c.events) << c.name;
    EXPECT_EQ(events.back()["event"], "summary") << c.name;
    EXPECT_EQ(events.back()["status"], c.status) << c.name;
    // Goes by the first expected event, so each case must list its events.
    if (c.events.front() == "refused") {
      EXPECT_EQ(folderBytes(t / "card"), before) << c.name;
    }
    if (c.more) c.more(t, events);
  }
}

}  // namespace
