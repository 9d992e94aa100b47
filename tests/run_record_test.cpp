// The card's record of the run that filled it: its text read back, and what
// a run leaves on the card and brimvale-check shows of it.
#include "card/run_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_gen.h"
#include "test_util.h"

namespace {

using testutil::exportXml;
using testutil::fakeTrack;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runProgram;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

TEST(RunRecord, ReadsBackWhatItWrites) {
  const runRecord record{.inputs = {{"export", "/home/me/Mix.xml"},
                                    {"folder", "/odd\\name/with\nbreak"}},
                         .options = {{"playlist", "Road Trip"},
                                     {"playlist", ""},
                                     {"convert", ""},
                                     {"map", "a\\n=b"}}};
  const std::string text = formatRunRecord(record);
  EXPECT_EQ(text,
            "brimvale run record 1\n"
            "input export /home/me/Mix.xml\n"
            "input folder /odd\\\\name/with\\nbreak\n"
            "option playlist Road Trip\n"
            "option playlist\n"
            "option convert\n"
            "option map a\\\\n=b\n"
            "end\n");
  EXPECT_EQ(parseRunRecord(text), record);
  EXPECT_EQ(parseRunRecord("brimvale run record 1\nend\n"), runRecord{});
}

TEST(RunRecord, RefusesWhatItDidNotWrite) {
  struct refusedCase {
    const char* name;
    std::string text;
  };
  const std::vector<refusedCase> cases = {
      {"empty", ""},
      {"another version", "brimvale run record 2\nend\n"},
      {"cut before its end", "brimvale run record 1\ninput m3u /a.m3u\n"},
      {"cut in a line", "brimvale run record 1\ninput m3u /a"},
      {"bytes after its end", "brimvale run record 1\nend\nx\n"},
      {"an input without a path", "brimvale run record 1\ninput m3u\nend\n"},
      {"an unknown line", "brimvale run record 1\nwhat\nend\n"},
      {"a bad escape", "brimvale run record 1\ninput m3u /a\\t\nend\n"},
      {"an escape cut short", "brimvale run record 1\noption map a\\\nend\n"},
  };
  for (const refusedCase& c : cases) {
    EXPECT_EQ(parseRunRecord(c.text), std::nullopt) << c.name;
  }
}

// An export of two playlists, an M3U and a folder of music (a real tone,
// which a folder's reading asks for) in t, named relative to t.
void writeSources(const tempDir& t) {
  fs::create_directories(t / "music");
  fs::create_directories(t / "tunes");
  fs::create_directories(t / "card");
  writeFile(t / "music" / "a.m4a", "audio of a");
  writeFile(t / "music" / "b.m4a", "audio of b");
  ASSERT_TRUE(writeTone((t / "tunes" / "c.m4a").string(),
                        {.format = toneFormat::aac, .seconds = 0.5}));
  const std::string loc = "file://localhost" + t.str() + "/music/";
  writeFile(t / "list.xml",
            exportXml({{1, {{"Name", "Ay"}, {"Location", loc + "a.m4a"}}},
                       {2, {{"Name", "Bee"}, {"Location", loc + "b.m4a"}}}},
                      {{"One", {1}}, {"Road Trip", {2, 1}}}));
  writeFile(t / "two.m3u", "music/b.m4a\n");
}

TEST(RunRecord, EveryRunThatWritesAnIndexRecordsItsInputsAndOptions) {
  NEEDS_AUDIO();
  const tempDir t;
  writeSources(t);
  const std::vector<std::string> args = {
      "-p",         "Road Trip", "--playlist", "One", "--min-rating",   "0",
      "--encoding", "UTF-8",     "--jobs",     "2",   "--music-folder", "music",
      "list.xml",   "two.m3u",   "tunes",      "card"};
  // A dry run and a refused one leave none.
  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "-n");
  ASSERT_EQ(
      runProgram(BRIMVALE_BIN, dry, static_cast<uid_t>(-1), t.str()).status, 0);
  EXPECT_FALSE(fs::exists(t / "card" / kRunRecordName));
  EXPECT_EQ(runProgram(BRIMVALE_BIN, {"gone.xml", "card"},
                       static_cast<uid_t>(-1), t.str())
                .status,
            1);
  EXPECT_FALSE(fs::exists(t / "card" / kRunRecordName));

  const auto r =
      runProgram(BRIMVALE_BIN, args, static_cast<uid_t>(-1), t.str());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string want =
      "brimvale run record 1\n"
      "input export @T@/list.xml\n"
      "input m3u @T@/two.m3u\n"
      "input folder @T@/tunes\n"
      "option playlist Road Trip\n"
      "option playlist One\n"
      "option min-rating 0\n"
      "option encoding UTF-8\n"
      "option music-folder @T@/music\n"
      "end\n";
  EXPECT_EQ(readFile(t / "card" / kRunRecordName),
            replaceAll(want, "@T@", t.str()));

  const auto check = runProgram(BRIMVALE_CHECK_BIN, {(t / "card").string()});
  const std::string lines =
      "filled from export @T@/list.xml\n"
      "filled from m3u @T@/two.m3u\n"
      "filled from folder @T@/tunes\n"
      "with options: --playlist 'Road Trip' --playlist One --min-rating 0 "
      "--encoding UTF-8 --music-folder @T@/music\n";
  EXPECT_NE(check.out.find(replaceAll(lines, "@T@", t.str())),
            std::string::npos)
      << check.out;
}

}  // namespace
