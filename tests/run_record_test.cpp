// The card's record of the run that filled it: its text read back, and what
// a run leaves on the card and brimvale-check shows of it.
#include "card/run_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "card/manifest.h"
#include "mount_util.h"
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

// The manifest's rows but for the card files' times, which no two runs
// share.
std::vector<manifestRow> rowsWithoutTimes(const fs::path& card) {
  auto rows = parseManifest(readFile(card / kManifestName))
                  .value_or(std::vector<manifestRow>{});
  for (manifestRow& row : rows) row.cardMtimeNs = 0;
  return rows;
}

// An export of two playlists whose locations --map moves, an M3U and a
// folder in t, each track a real tone (the MP3 ones converted).
void writeToneSources(const tempDir& t) {
  fs::create_directories(t / "music");
  fs::create_directories(t / "tunes");
  const auto tone = [&t](const std::string& name, toneFormat format,
                         double seconds) {
    ASSERT_TRUE(
        writeTone((t / name).string(), {.format = format, .seconds = seconds}));
  };
  tone("music/a.mp3", toneFormat::mp3, 0.6);
  tone("music/b.m4a", toneFormat::aac, 0.4);
  tone("tunes/c.mp3", toneFormat::mp3, 0.3);
  tone("tunes/d.m4a", toneFormat::aac, 0.5);
  const std::string loc = "file://localhost/Old/Music/";
  writeFile(t / "list.xml",
            exportXml({{1, {{"Name", "Ay"}, {"Location", loc + "a.mp3"}}},
                       {2, {{"Name", "Bee"}, {"Location", loc + "b.m4a"}}}},
                      {{"One", {1}}, {"Road Trip", {2, 1}}}));
  writeFile(t / "two.m3u", "music/b.m4a\n");
}

class Remembered : public ::testing::TestWithParam<bool> {};

// An update given the card alone writes what the whole command would: on
// two cards filled alike, after the sources changed (a track edited, one
// added to the M3U).
TEST_P(Remembered, AnUpdateOfTheCardAloneIsTheWholeCommand) {
  NEEDS_AUDIO();
  const tempDir t;
  writeToneSources(t);
  const fs::path alone = t / "alone";
  const fs::path whole = t / "whole";
  fs::create_directories(alone);
  fs::create_directories(whole);
  std::unique_ptr<testutil::fatMount> fatAlone;
  std::unique_ptr<testutil::fatMount> fatWhole;
  if (GetParam()) {
    fatAlone = std::make_unique<testutil::fatMount>(alone, t / "a.img",
                                                    std::size_t{8} << 20);
    fatWhole = std::make_unique<testutil::fatMount>(whole, t / "w.img",
                                                    std::size_t{8} << 20);
    if (!fatAlone->mounted() || !fatWhole->mounted()) {
      GTEST_SKIP() << "no FAT image mounts here";
    }
  }
  const std::vector<std::string> command = {
      "--convert",
      "--bitrate",
      "160",
      "--gain",
      "album",
      "--map",
      "file://localhost/Old/Music/=" + t.str() + "/music/",
      "-p",
      "Road Trip",
      "-p",
      "One",
      (t / "list.xml").string(),
      (t / "two.m3u").string(),
      (t / "tunes").string()};
  const auto onto = [&command](std::vector<std::string> first,
                               const fs::path& card) {
    first.insert(first.end(), command.begin(), command.end());
    first.push_back(card.string());
    return testutil::runBrimvale(first);
  };
  ASSERT_EQ(onto({}, alone).status, 0);
  ASSERT_EQ(onto({}, whole).status, 0);
  ASSERT_TRUE(writeTone((t / "tunes" / "d.m4a").string(),
                        {.format = toneFormat::aac, .seconds = 0.7}));
  writeFile(t / "two.m3u", "music/b.m4a\ntunes/c.mp3\n");

  const auto recalled = testutil::runBrimvale({"--update", alone.string()});
  const auto typed = onto({"--update"}, whole);
  ASSERT_EQ(recalled.status, 0) << recalled.out << recalled.err;
  ASSERT_EQ(typed.status, 0) << typed.out << typed.err;
  EXPECT_EQ(replaceAll(recalled.out, alone.string(), "CARD"),
            replaceAll(typed.out, whole.string(), "CARD"));
  EXPECT_NE(recalled.out.find("converted"), std::string::npos) << recalled.out;
  EXPECT_EQ(testutil::folderBytes(alone, kManifestName),
            testutil::folderBytes(whole, kManifestName));
  EXPECT_EQ(rowsWithoutTimes(alone), rowsWithoutTimes(whole));
}

INSTANTIATE_TEST_SUITE_P(OnAFolderAndOnFat, Remembered, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "fat" : "folder";
                         });

// An update given the card alone, as the card's record allows it or not.
TEST(Remembered, WhatTheCardRecordsDecides) {
  NEEDS_AUDIO();
  struct recallCase {
    const char* name;
    std::function<void(const tempDir&)> change;
    std::vector<std::string> args;  // "@T@" is the case's folder
    std::string out;
    std::string err;
    int status = 0;
    bool cardKept = false;  // every byte of the card as the first run left
    std::string record{};   // the record after, when it changes
  };
  const std::string first =
      "brimvale run record 1\n"
      "input export @T@/list.xml\n"
      "option playlist One\n"
      "end\n";
  const std::vector<recallCase> cases = {
      {.name = "a recorded input gone",
       .change = [](const tempDir& t) { fs::remove(t / "list.xml"); },
       .args = {"--update", "card"},
       .out = "card was filled from @T@/list.xml, which is gone: give the "
              "inputs again\n",
       .status = 1,
       .cardKept = true},
      {.name = "a card without a record",
       .change =
           [](const tempDir& t) { fs::remove(t / "card" / kRunRecordName); },
       .args = {"-u", "card"},
       .out = "Usage : @B@ [Playlist xml File] [Output Directory]\n",
       .err = "hint: card records no inputs: give them once, as in brimvale "
              "PLAYLIST... CARD_DIR, and --update card alone runs them again\n",
       .status = 1},
      {.name = "a dry run shows the command",
       .args = {"-n", "-u", "card"},
       .out = "would run: brimvale --playlist One --dry-run --update "
              "@T@/list.xml card\n"
              "1 titles are found\nkept card/SDS_0000.3g2, Ay\n"
              "0 copied, 0 converted, 1 kept, 0 moved, 0 removed, 0 failed, "
              "0 bytes written\n",
       .cardKept = true},
      {.name = "an option given now overrides the record",
       .args = {"-u", "--playlist", "Road Trip", "card"},
       .out = "2 titles are found\ncopied card/SDS_0000.3g2, Bee\n"
              "moved card/SDS_0000.3g2 to card/SDS_0001.3g2, Ay\n",
       .record = "brimvale run record 1\n"
                 "input export @T@/list.xml\n"
                 "option playlist Road Trip\n"
                 "end\n"},
  };
  for (const recallCase& c : cases) {
    const tempDir t;
    writeSources(t);
    ASSERT_EQ(runProgram(BRIMVALE_BIN, {"-p", "One", "list.xml", "card"},
                         static_cast<uid_t>(-1), t.str())
                  .status,
              0);
    EXPECT_EQ(readFile(t / "card" / kRunRecordName),
              replaceAll(first, "@T@", t.str()));
    if (c.change) c.change(t);
    const auto before = testutil::folderBytes(t / "card");
    const auto r =
        runProgram(BRIMVALE_BIN, c.args, static_cast<uid_t>(-1), t.str());
    EXPECT_EQ(r.status, c.status) << c.name;
    const std::string out =
        replaceAll(replaceAll(c.out, "@T@", t.str()), "@B@", BRIMVALE_BIN);
    EXPECT_TRUE(r.out.starts_with(out)) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (c.cardKept)
      EXPECT_EQ(testutil::folderBytes(t / "card"), before) << c.name;
    if (!c.record.empty()) {
      EXPECT_EQ(readFile(t / "card" / kRunRecordName),
                replaceAll(c.record, "@T@", t.str()))
          << c.name;
    }
  }
}

}  // namespace
