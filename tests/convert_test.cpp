// Whole runs with --convert over real audio made at test time: what plays
// is copied byte for byte, the rest is converted or fails cleanly, and the
// lines keep the playlist's order whatever the number of jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio_gen.h"
#include "card/card_names.h"
#include "card/manifest.h"
#include "decode_util.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::fakeTrack;
using testutil::playlistXml;
using testutil::readFile;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// One source of the playlist and what the run must make of it.
struct source {
  std::string file;        // in t/music
  toneSettings tone;       // written unless damage says otherwise
  std::string damage;      // "half": cut in two; "text": not audio at all
  std::string line;        // "converted", "copied" or "can't convert"
  bool rewrapped = false;  // converted with its own audio packets
};

const source kSources[] = {
    {"mp3.mp3", {.format = toneFormat::mp3, .seconds = 2}, "", "converted"},
    {"aac.m4a", {.format = toneFormat::aac, .seconds = 1}, "", "copied"},
    {"mono8k.wav",
     {.format = toneFormat::wav,
      .seconds = 1,
      .sampleRate = 8000,
      .channels = 1},
     "",
     "converted"},
    {"surround.flac",
     {.format = toneFormat::flac,
      .seconds = 1,
      .sampleRate = 96000,
      .channels = 6},
     "",
     "converted"},
    {"lossless.alac.m4a",
     {.format = toneFormat::alac, .seconds = 1},
     "",
     "converted"},
    {"cut.mp3",
     {.format = toneFormat::mp3, .seconds = 4},
     "half",
     "can't convert"},
    {"locked.m4a",
     {.format = toneFormat::aac, .seconds = 1, .encrypted = true},
     "",
     "can't convert"},
    {"notes.mp3", {}, "text", "can't convert"},
    {"late48k.m4a",
     {.format = toneFormat::aac,
      .seconds = 1,
      .sampleRate = 48000,
      .indexAfterData = true},
     "",
     "converted",
     true},
    {"six.m4a",
     {.format = toneFormat::aac, .seconds = 1, .channels = 6, .amplitude = 0.2},
     "",
     "converted"},
    {"mono96k.m4a",
     {.format = toneFormat::aac,
      .seconds = 1,
      .sampleRate = 96000,
      .channels = 1},
     "",
     "converted"},
    {"raw.aac",
     {.format = toneFormat::adts, .seconds = 1},
     "",
     "converted",
     true},
    {"blip.wav",
     {.format = toneFormat::wav, .seconds = 1.0 / 44100},
     "",
     "can't convert"},
};

// Writes every source into t/music and a playlist of them in order.
void makeSources(const tempDir& t) {
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  std::vector<fakeTrack> tracks;
  std::vector<int> items;
  for (const source& s : kSources) {
    const fs::path path = t / "music" / s.file;
    if (s.damage == "text") {
      writeFile(path, "not a song\n");
    } else {
      ASSERT_TRUE(writeTone(path.string(), s.tone)) << s.file;
    }
    if (s.damage == "half") fs::resize_file(path, fs::file_size(path) / 2);
    const int id = static_cast<int>(tracks.size()) + 1;
    tracks.push_back({id,
                      {{"Name", "T" + std::to_string(id)},
                       {"Location", "file://localhost" + path.string()}}});
    items.push_back(id);
  }
  writeFile(t / "list.xml", playlistXml(tracks, items));
}

// Every card file holds its source's bytes.
void expectEveryTrackCopiedAsItIs(const tempDir& t) {
  for (std::size_t i = 0; i < std::size(kSources); ++i) {
    const fs::path card = t / "card" / trackFileName(static_cast<int>(i));
    EXPECT_TRUE(readFile(card) == readFile(t / "music" / kSources[i].file))
        << kSources[i].file;
  }
}

TEST(Convert, EachKindOfSource) {
  for (const std::string jobs : {"1", "3"}) {
    tempDir t;
    makeSources(t);
    const auto r =
        runBrimvale({"--convert", "--jobs", jobs, (t / "list.xml").string(),
                     (t / "card").string()});
    std::string want =
        std::to_string(std::size(kSources)) + " titles are found\n";
    std::map<int, std::string> titles;
    for (std::size_t i = 0; i < std::size(kSources); ++i) {
      const source& s = kSources[i];
      const int n = static_cast<int>(i);
      const fs::path card = t / "card" / trackFileName(n);
      const std::string title = "T" + std::to_string(n + 1);
      if (s.line == "can't convert") {
        want += "can't convert " + (t / "music" / s.file).string() + "\n";
        EXPECT_FALSE(fs::exists(card)) << s.file;
        continue;
      }
      want += s.line + " " + card.string() + ", " + title + "\n";
      titles[n] = title;
      EXPECT_EQ(probeAudio(card.string()).kind, audioKind::playsAsIs) << s.file;
      const auto seconds = testutil::cleanlyDecodedSeconds(card.string());
      ASSERT_TRUE(seconds) << s.file;
      EXPECT_NEAR(*seconds, s.tone.seconds, 0.050) << s.file;
      if (s.rewrapped) {
        const auto packets = testutil::audioPayloads(card.string());
        EXPECT_FALSE(packets.empty()) << s.file;
        EXPECT_TRUE(packets ==
                    testutil::audioPayloads((t / "music" / s.file).string()))
            << s.file;
      }
      if (s.line == "copied") {
        EXPECT_TRUE(readFile(card) == readFile(t / "music" / s.file)) << s.file;
      }
    }
    EXPECT_EQ(r.out, want) << "jobs " << jobs;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testutil::firstDifference(readFile(t / "card" / "SD_F_000.MGR"),
                                        testutil::expectedMgr(0, titles)),
              "");
    for (const auto& e : fs::directory_iterator(t / "card")) {
      EXPECT_FALSE(e.path().filename().string().starts_with("~")) << e.path();
    }
  }
}

TEST(Convert, WithoutTheOptionEverythingIsCopiedAsItIs) {
  tempDir t;
  makeSources(t);
  const auto r =
      runBrimvale({(t / "list.xml").string(), (t / "card").string()});
  EXPECT_EQ(r.status, 0);
  expectEveryTrackCopiedAsItIs(t);
}

// A surround source comes out as loud as the command line tool mixes it
// ("ffmpeg -ac 2": centre and surround at -3 dB, LFE left out), and the
// source's own numbers, year, genre and album artist stay with it.
TEST(Convert, SurroundPlaysAsLoudAndTheSourcesTagsStay) {
  tempDir t;
  fs::create_directories(t / "card");
  const double minus3dB = std::sqrt(0.5);
  const std::vector<std::pair<std::string, std::string>> own{
      {"track", "3/12"},
      {"disc", "1/2"},
      {"date", "1999"},
      {"genre", "Jazz"},
      {"album_artist", "Various Artists"}};
  const struct {
    std::string file;
    int channels;
    double gain;  // of the front channels, against the stereo source
  } cases[] = {{"stereo.wav", 2, 1},
               {"five.flac", 6, 1 + 2 * minus3dB},
               {"seven.wav", 8, 1 + 3 * minus3dB}};
  std::vector<fakeTrack> tracks;
  std::vector<int> items;
  for (const auto& c : cases) {
    const fs::path path = t / c.file;
    toneSettings tone{.format = *toneFormatFor(c.file),
                      .seconds = 1.5,
                      .sampleRate = 48000,
                      .channels = c.channels,
                      .amplitude = 0.15};
    if (c.channels == 6) tone.tags = own;  // FLAC keeps them all
    ASSERT_TRUE(writeTone(path.string(), tone)) << c.file;
    const int id = static_cast<int>(tracks.size()) + 1;
    tracks.push_back(
        {id,
         {{"Name", c.file}, {"Location", "file://localhost" + path.string()}}});
    items.push_back(id);
  }
  writeFile(t / "list.xml", playlistXml(tracks, items));
  const auto r =
      runBrimvale({"-c", (t / "list.xml").string(), (t / "card").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto stereo =
      testutil::cleanlyDecoded((t / "card" / trackFileName(0)).string());
  ASSERT_TRUE(stereo);
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    const std::string card =
        (t / "card" / trackFileName(static_cast<int32_t>(i))).string();
    const auto decoded = testutil::cleanlyDecoded(card);
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(20 * std::log10(decoded->rms / stereo->rms),
                20 * std::log10(cases[i].gain), 0.5);
  }
  auto tags = testutil::fileTags((t / "card" / trackFileName(1)).string());
  for (const auto& [key, value] : own) EXPECT_EQ(tags[key], value) << key;
  EXPECT_EQ(tags["title"], "five.flac");
}

// Small hardware decoders play noise substitution as squeaks: no band of
// a conversion is coded as noise, even of noise at the lowest bitrate, where
// the encoder would substitute most.
TEST(Convert, NoBandIsCodedAsNoise) {
  tempDir t;
  fs::create_directories(t / "card");
  const fs::path wav = t / "noise.wav";
  ASSERT_TRUE(writeTone(wav.string(), {.format = toneFormat::wav,
                                       .seconds = 3,
                                       .channels = 1,
                                       .amplitude = 0.3,
                                       .noise = true}));
  writeFile(t / "list.xml",
            playlistXml({{1,
                          {{"Name", "noise"},
                           {"Location", "file://localhost" + wav.string()}}}},
                        {1}));
  const auto r =
      runBrimvale({"-c", "--bitrate", std::to_string(kMinBitrateKbps),
                   (t / "list.xml").string(), (t / "card").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto frames =
      testutil::audioPayloads((t / "card" / trackFileName(0)).string());
  ASSERT_GT(frames.size(), 100U);
  int read = 0;
  int noisy = 0;
  for (const std::string& frame : frames) {
    const auto noise = testutil::substitutesNoise(frame);
    read += noise ? 1 : 0;
    noisy += noise.value_or(false) ? 1 : 0;
  }
  EXPECT_GT(read, static_cast<int>(frames.size()) * 9 / 10);
  EXPECT_EQ(noisy, 0);
}

// The status line of a converting run counts what it writes, estimated from
// the sources' lengths and the bitrate, not the sources' own sizes (WAV
// here, ten times the AAC).
TEST(Convert, TheStatusLineCountsWhatIsWritten) {
  tempDir t;
  fs::create_directories(t / "card");
  std::vector<fakeTrack> tracks;
  std::vector<int> items;
  for (int n = 1; n <= 3; ++n) {
    const fs::path wav = t / ("t" + std::to_string(n) + ".wav");
    ASSERT_TRUE(writeTone(
        wav.string(),
        {.format = toneFormat::wav, .seconds = 10, .frequency = 300.0 * n}));
    tracks.push_back({n,
                      {{"Name", wav.filename().string()},
                       {"Location", "file://localhost" + wav.string()}}});
    items.push_back(n);
  }
  writeFile(t / "list.xml", playlistXml(tracks, items));
  const auto r = runBrimvale(
      {"-c", "--progress", (t / "list.xml").string(), (t / "card").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  double written = 0;
  for (int n = 0; n < 3; ++n) {
    written +=
        static_cast<double>(fs::file_size(t / "card" / trackFileName(n)));
  }
  const std::regex drawing(R"(track [0-9]+/3  ([0-9.]+)/([0-9.]+) MB)");
  int drawings = 0;
  for (std::sregex_iterator m(r.err.begin(), r.err.end(), drawing), end;
       m != end; ++m, ++drawings) {
    const double total = std::stod((*m)[2]) * 1e6;
    EXPECT_GT(total, written * 0.8) << (*m)[0];
    EXPECT_LT(total, written * 1.3) << (*m)[0];
  }
  EXPECT_GT(drawings, 0) << r.err;
}

// A track listed twice gets the one conversion under both numbers.
TEST(Convert, ATrackListedTwiceGetsTheSameFileTwice) {
  tempDir t;
  fs::create_directories(t / "card");
  const fs::path mp3 = t / "a.mp3";
  ASSERT_TRUE(
      writeTone(mp3.string(), {.format = toneFormat::mp3, .seconds = 2}));
  const std::vector<fakeTrack> tracks{
      {1,
       {{"Name", "Twice"}, {"Location", "file://localhost" + mp3.string()}}}};
  writeFile(t / "list.xml", playlistXml(tracks, {1, 1}));
  const auto r = runBrimvale(
      {"-c", "--jobs", "2", (t / "list.xml").string(), (t / "card").string()});
  const fs::path first = t / "card" / "SDS_0000.3g2";
  const fs::path second = t / "card" / "SDS_0001.3g2";
  EXPECT_EQ(r.out, "1 titles are found\nconverted " + first.string() +
                       ", Twice\nconverted " + second.string() + ", Twice\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(readFile(first) == readFile(second));
  const auto seconds = testutil::cleanlyDecodedSeconds(second.string());
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 2.0, 0.050);
}

// Conversions are written under TMPDIR first; where that fails, the track
// fails with the folder named, and the card is left alone.
TEST(Convert, AConversionThatCannotBeWrittenUnderTmpdirFailsItsTrack) {
  tempDir t;
  makeSources(t);
  const fs::path missing = t / "none";
  const auto r = testutil::runProgram(
      "/usr/bin/env", {"TMPDIR=" + missing.string(), BRIMVALE_BIN, "-c",
                       (t / "list.xml").string(), (t / "card").string()});
  EXPECT_EQ(r.status, 0);
  for (std::size_t i = 0; i < std::size(kSources); ++i) {
    const source& s = kSources[i];
    if (s.line != "converted") continue;
    EXPECT_FALSE(
        fs::exists(t / "card" / trackFileName(static_cast<int32_t>(i))))
        << s.file;
  }
  EXPECT_NE(r.out.find("write error " + missing.string() + "/\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("copied " + (t / "card" / "SDS_0001.3g2").string()),
            std::string::npos)
      << r.out;
}

// The checker holds a card to the profile that --convert writes by: what a
// plain copy left outside it is named, and the converted card is clean.
TEST(Convert, TheCheckerNamesWhatConvertingMends) {
  tempDir t;
  makeSources(t);
  const std::string card = (t / "card").string();
  ASSERT_EQ(runBrimvale({(t / "list.xml").string(), card}).status, 0);
  const auto plain = testutil::runProgram(BRIMVALE_CHECK_BIN, {card});
  const std::string tail = "; the player plays AAC in MP4 (brimvale --convert)";
  for (const std::string fault :
       {"track 0: MP3 audio", "track 8: AAC with the index after the data",
        "track 9: AAC with 6 channels", "track 10: AAC at 96000 Hz",
        "track 11: AAC audio (ADTS)"}) {
    EXPECT_NE(plain.out.find("problem: " + fault + tail + "\n"),
              std::string::npos)
        << fault << "\n"
        << plain.out;
  }
  EXPECT_EQ(plain.status, 1);
  ASSERT_EQ(runBrimvale({"--convert", (t / "list.xml").string(), card}).status,
            0);
  const auto converted = testutil::runProgram(BRIMVALE_CHECK_BIN, {card});
  EXPECT_TRUE(
      converted.out.ends_with("\nno problems: 9 tracks in 1 index file\n"))
      << converted.out;
  EXPECT_EQ(converted.status, 0);
}

TEST(Convert, SourcesOnTheCardAreConvertedAsTheyWere) {
  tempDir t;
  makeSources(t);
  // The card holds two MP3s whose numbers the new playlist swaps.
  for (const int n : {0, 1}) {
    ASSERT_TRUE(writeTone((t / "card" / trackFileName(n)).string(),
                          {.format = toneFormat::mp3, .seconds = 1.0 + n}));
  }
  std::vector<fakeTrack> tracks;
  for (const int n : {1, 0}) {
    tracks.push_back(
        {static_cast<int>(tracks.size()) + 1,
         {{"Name", "S" + std::to_string(n)},
          {"Location",
           "file://localhost" + (t / "card" / trackFileName(n)).string()}}});
  }
  writeFile(t / "list.xml", playlistXml(tracks, {1, 2}));
  const auto r =
      runBrimvale({"-c", (t / "list.xml").string(), (t / "card").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  // Number 0 now holds the two-second track, number 1 the one-second one.
  for (const int n : {0, 1}) {
    const auto probe = probeAudio((t / "card" / trackFileName(n)).string());
    EXPECT_EQ(probe.kind, audioKind::playsAsIs);
    EXPECT_NEAR(probe.seconds, 2.0 - n, 0.1) << n;
  }
}

// Every card file the manifest in card records, checked against the
// source its row names (seconds: each source's length): a conversion
// plays whole and as long as that source, a copy holds its bytes. The
// numbers recorded from sources of the new playlist, list.
std::set<int32_t> expectRecordedFilesInPlace(
    const fs::path& card, const std::map<std::string, double>& seconds,
    const std::vector<fs::path>& list) {
  std::set<int32_t> recorded;
  if (!fs::exists(card / kManifestName)) return recorded;
  const auto rows = parseManifest(readFile(card / kManifestName));
  EXPECT_TRUE(rows) << "a damaged manifest";
  if (!rows) return recorded;
  for (const manifestRow& row : *rows) {
    if (row.slot.kind != slotKind::track) continue;
    const fs::path file = card / trackFileName(row.slot.number);
    SCOPED_TRACE(file.string() + " from " + row.source.path);
    const auto length = seconds.find(row.source.path);
    if (length == seconds.end() || !fs::exists(file)) {
      ADD_FAILURE() << "recorded, but no such source or file";
      continue;
    }
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(file)), row.cardSize);
    if (row.source.settings == kCopySettings) {
      EXPECT_TRUE(readFile(file) == readFile(row.source.path));
    } else {
      EXPECT_EQ(probeAudio(file.string()).kind, audioKind::playsAsIs);
      const auto played = testutil::cleanlyDecodedSeconds(file.string());
      EXPECT_TRUE(played && std::abs(*played - length->second) <= 0.050)
          << "does not play as long as its source";
    }
    if (std::find(list.begin(), list.end(), row.source.path) != list.end()) {
      recorded.insert(row.slot.number);
    }
  }
  return recorded;
}

// Killed at each step in turn (each write, flush, rename and removal, the
// conversions' own writes under TMPDIR included), an update or a plain run
// that converts, rewraps and copies over a card of older tracks records
// only what is in place (never an old file under a number it writes), and
// the next update, given no options, keeps that and finishes the card as an
// unbroken run writes it, converting as it did. On a FAT
// image too, every few steps: each step there costs the mount's slowness.
// Four tracks to convert (t/list.xml), older ones a second longer of the
// same names (t/old.xml), and a card the whole conversion wrote.
struct killedRunMusic {
  tempDir music;
  std::vector<fs::path> sources;
  std::map<std::string, double> seconds;  // of every source, new and old
  std::string list;
  std::string oldList;
  tempDir whole;
};

void makeKilledRunMusic(killedRunMusic& m) {
  const struct {
    std::string file;
    toneSettings tone;
  } kinds[] = {
      {"a.mp3", {.format = toneFormat::mp3, .seconds = 2}},
      {"b.aac", {.format = toneFormat::adts, .seconds = 2}},
      {"c.m4a", {.format = toneFormat::aac, .seconds = 1}},
      {"d.flac", {.format = toneFormat::flac, .seconds = 1, .channels = 6}},
  };
  std::vector<fakeTrack> tracks;
  std::vector<fakeTrack> oldTracks;
  for (const auto& k : kinds) {
    m.sources.push_back(m.music / k.file);
    m.seconds[m.sources.back().string()] = k.tone.seconds;
    ASSERT_TRUE(writeTone(m.sources.back().string(), k.tone)) << k.file;
    tracks.push_back(
        {static_cast<int>(tracks.size()) + 1,
         {{"Name", k.file},
          {"Location", "file://localhost" + m.sources.back().string()}}});
    const fs::path old = m.music / ("old-" + k.file);
    toneSettings longer = k.tone;
    longer.seconds += 1;
    ASSERT_TRUE(writeTone(old.string(), longer)) << k.file;
    m.seconds[old.string()] = longer.seconds;
    oldTracks.push_back(
        {static_cast<int>(oldTracks.size()) + 1,
         {{"Name", k.file}, {"Location", "file://localhost" + old.string()}}});
  }
  m.list = (m.music / "list.xml").string();
  writeFile(m.list, playlistXml(tracks, {1, 2, 3, 4}));
  m.oldList = (m.music / "old.xml").string();
  writeFile(m.oldList, playlistXml(oldTracks, {1, 2, 3, 4}));
  ASSERT_EQ(runBrimvale({"-u", "-c", m.list, m.whole.str()}).status, 0);
}

// A run killed at steps first, first + stride, ... until it ends on its
// own; each row its own test, so that they run side by side.
struct killedRunCase {
  const char* name;
  bool fat;         // the card a FAT image, else a folder
  const char* run;  // killed: "-u" an update, "" a plain run
  int first;        // the first step a kill is tried at
  int stride;       // every how many steps after
};

// A row as the test's name shows it.
void PrintTo(const killedRunCase& c, std::ostream* os) { *os << c.name; }

class KilledRuns : public testing::TestWithParam<killedRunCase> {};

TEST_P(KilledRuns, RecordOnlyWhatIsInPlace) {
  const killedRunCase& c = GetParam();
  killedRunMusic m;
  ASSERT_NO_FATAL_FAILURE(makeKilledRunMusic(m));
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  const tempDir t;
  const fs::path card = t / "card";
  fs::create_directory(card);
  std::unique_ptr<testutil::fatMount> fat;
  if (c.fat) {
    fat = std::make_unique<testutil::fatMount>(card, t / "fat.img", 16 << 20);
    if (!fat->mounted()) GTEST_SKIP() << "no FAT image mounts here";
  }
  for (int at = c.first;; at += c.stride) {
    SCOPED_TRACE("killed at step " + std::to_string(at));
    // Each number starts with an older track's file, which the manifest
    // must never name for the new one.
    for (const auto& e : fs::directory_iterator(card)) fs::remove(e.path());
    ASSERT_EQ(runBrimvale({"-u", "-c", m.oldList, card.string()}).status, 0);
    std::vector<std::string> args{
        "LD_PRELOAD=" + std::string(KILL_SHIM),
        "BRIMVALE_KILL_AT=" + std::to_string(at),
        "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0",
        BRIMVALE_BIN,
        "-c",
        "--jobs",
        "2",
        m.list,
        card.string()};
    if (*c.run != 0) args.emplace_back(c.run);
    const auto killed = testutil::runProgram("/usr/bin/env", args);
    const auto recorded =
        expectRecordedFilesInPlace(card, m.seconds, m.sources);
    // As the README advises: an update with no options, which writes as
    // the card was written.
    const auto next = runBrimvale({"-u", m.list, card.string()});
    EXPECT_EQ(next.status, 0) << next.out;
    for (const int32_t n : recorded) {
      EXPECT_NE(next.out.find("kept " + (card / trackFileName(n)).string()),
                std::string::npos)
          << n << "\n"
          << next.out;
    }
    for (std::size_t i = 0; i < m.sources.size(); ++i) {
      const std::string name = trackFileName(static_cast<int32_t>(i));
      EXPECT_EQ(testutil::firstDifference(readFile(card / name),
                                          readFile(m.whole / name)),
                "")
          << name;
    }
    EXPECT_EQ(testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string()}).status,
              0);
    if (killed.status != -1) break;  // the run ended on its own
    ASSERT_LT(at, 2000) << "the run never ends";
  }
}

// Every step of an update in a folder (odd and even ones apart), every
// other step of a plain run, every ninth on FAT.
INSTANTIATE_TEST_SUITE_P(
    Convert, KilledRuns,
    testing::Values(killedRunCase{"UpdateInAFolderOddSteps", false, "-u", 1, 2},
                    killedRunCase{"UpdateInAFolderEvenSteps", false, "-u", 2,
                                  2},
                    killedRunCase{"PlainRunInAFolder", false, "", 1, 2},
                    killedRunCase{"UpdateOnFat", true, "-u", 1, 9}),
    [](const testing::TestParamInfo<killedRunCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace

// The first word of each line of out that names a track, in order.
std::vector<std::string> verbs(const std::string& out) {
  std::vector<std::string> words;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    for (const char* verb : {"kept", "moved", "copied", "converted", "can't"}) {
      if (line.starts_with(std::string(verb) + " ")) words.emplace_back(verb);
    }
  }
  return words;
}

TEST(Convert, UpdatesConvertOnlyWhatIsNotAlreadyOnTheCardAsAsked) {
  tempDir t;
  makeSources(t);
  const auto update = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"--update", (t / "list.xml").string(),
                                   (t / "card").string()});
    return runBrimvale(options);
  };
  std::vector<std::string> first;
  for (const source& s : kSources) {
    first.push_back(s.line == "can't convert" ? "can't" : s.line);
  }
  const std::vector<std::string> kept = [&] {
    auto v = first;
    for (auto& w : v) w = w == "can't" ? w : "kept";
    return v;
  }();
  const std::vector<std::string> reconverted = [&] {
    auto v = first;
    for (auto& w : v) w = w == "copied" ? "kept" : w;
    return v;
  }();
  const std::vector<std::string> recopied = [&] {
    auto v = first;
    for (auto& w : v) w = w == "copied" ? "kept" : "copied";
    return v;
  }();
  const struct {
    const char* what;
    std::vector<std::string> options;
    const std::vector<std::string>& want;
  } kRuns[] = {
      {"first", {"--convert"}, first},
      {"same settings", {"--convert"}, kept},
      {"another bit rate", {"--convert", "--bitrate", "96"}, reconverted},
      {"the card's settings", {}, kept},
      {"no conversion", {"--no-convert"}, recopied},
  };
  for (const auto& run : kRuns) {
    const auto r = update(run.options);
    EXPECT_EQ(verbs(r.out), run.want) << run.what << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << run.what;
  }
  // Without conversion every source is copied as it is, even those that
  // could not be converted.
  expectEveryTrackCopiedAsItIs(t);
}

// A card too small for the conversions is refused before anything changes
// (plain and FAT alike). Where TMPDIR fills up, the tracks that do not fit
// fail with the place named, no file is left under their numbers, and what
// the run says it wrote is on the card whole: the checker calls it clean.
TEST(Convert, AFullCardOrTmpdirFailsOnlyWhatDoesNotFit) {
  const tempDir music;
  std::vector<fakeTrack> tracks;
  for (int i = 0; i < 4; ++i) {
    const fs::path mp3 = music / ("t" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(
        writeTone(mp3.string(), {.format = toneFormat::mp3, .seconds = 20}));
    tracks.push_back({i + 1,
                      {{"Name", "T" + std::to_string(i)},
                       {"Location", "file://localhost" + mp3.string()}}});
  }
  const std::string list = (music / "list.xml").string();
  writeFile(list, playlistXml(tracks, {1, 2, 3, 4}));
  const struct {
    std::string name;
    std::string full;  // "card" or "tmpdir"
    bool fat;          // the card a FAT image
  } cases[] = {
      {"a full card", "card", false},
      {"a full FAT card", "card", true},
      {"a full TMPDIR", "tmpdir", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tempDir t;
    const fs::path card = t / "card";
    const fs::path scratch = t / "tmp";
    fs::create_directory(card);
    fs::create_directory(scratch);
    // Room for two conversions of about 320 kB, not for four.
    std::unique_ptr<testutil::fatMount> fat;
    std::unique_ptr<testutil::smallCard> small;
    if (c.fat) {
      fat =
          std::make_unique<testutil::fatMount>(card, t / "fat.img", 800 << 10);
    } else {
      small = std::make_unique<testutil::smallCard>(
          c.full == "card" ? card : scratch,
          c.full == "card" ? "size=720k" : "size=100k");
    }
    if (fat ? !fat->mounted() : !small->mounted()) continue;
    const auto before = testutil::folderBytes(card);
    const auto r = testutil::runProgram(
        "/usr/bin/env", {"TMPDIR=" + scratch.string(), BRIMVALE_BIN, "-c",
                         "--jobs", "2", list, card.string()});
    // No conversion fits a full TMPDIR either: nothing reaches the card.
    EXPECT_EQ(r.status, 1);
    if (c.full == "card") {
      EXPECT_TRUE(std::regex_match(
          r.out, std::regex(testutil::notEnoughSpace(4, card.string()))))
          << r.out;
      EXPECT_TRUE(testutil::folderBytes(card) == before);
      continue;
    }
    const std::string failure =
        c.full == "card" ? "write error " + card.string() + "/SDS_000"
                         : "write error " + scratch.string() + "/\n";
    // For the card: "write error CARD/SDS_000N.3g2".
    int failed = 0;
    for (int32_t n = 0; n < 4; ++n) {
      const fs::path file = card / trackFileName(n);
      const std::string done =
          "converted " + file.string() + ", T" + std::to_string(n) + "\n";
      if (r.out.find(done) != std::string::npos) {
        const auto played = testutil::cleanlyDecodedSeconds(file.string());
        EXPECT_TRUE(played && std::abs(*played - 20) <= 0.050) << file;
      } else {
        EXPECT_FALSE(fs::exists(file)) << file;
        ++failed;
      }
    }
    EXPECT_GT(failed, 0) << r.out;
    // Each number that got no file says where the writing failed.
    int errors = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("write error ")) continue;
      EXPECT_TRUE((line + "\n").starts_with(failure)) << line;
      ++errors;
    }
    EXPECT_EQ(errors, failed) << r.out;
    EXPECT_EQ(testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string()}).status,
              0);
  }
}

// A card a plain run converted stays converted: an update without options
// keeps every file and converts as that run did, saying so.
TEST(Convert, AnUpdateAfterAConvertingRunKeepsItsConversions) {
  for (const std::string bitrate : {"128", "96"}) {
    SCOPED_TRACE(bitrate);
    tempDir t;
    makeSources(t);
    const std::string list = (t / "list.xml").string();
    const std::string card = (t / "card").string();
    ASSERT_EQ(runBrimvale({"-c", "--bitrate", bitrate, list, card}).status, 0);
    const std::string mp3 = readFile(t / "card" / trackFileName(0));
    std::vector<std::string> kept;
    for (const source& s : kSources) {
      kept.emplace_back(s.line == "can't convert" ? "can't" : "kept");
    }
    const auto u = runBrimvale({"-u", list, card});
    EXPECT_EQ(verbs(u.out), kept) << u.out;
    EXPECT_EQ(u.err, "hint: using the card's settings: --convert --bitrate " +
                         bitrate + "\n");
    EXPECT_EQ(u.status, 0);
    EXPECT_TRUE(readFile(t / "card" / trackFileName(0)) == mp3);
    EXPECT_EQ(testutil::runProgram(BRIMVALE_CHECK_BIN, {card}).status, 0);
  }
}

// A converting run that cannot record its settings says so and fails
// before it changes anything: the card an earlier run wrote still plays.
TEST(Convert, AManifestThatCannotBeWrittenFailsTheRunBeforeAnyChange) {
  tempDir t;
  makeSources(t);
  const fs::path card = t / "card";
  const std::string list = (t / "list.xml").string();
  ASSERT_EQ(runBrimvale({list, card.string()}).status, 0);
  fs::remove(card / kManifestName);
  fs::create_directory(card / kManifestName);  // a folder where it goes
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(card)) {
    if (e.is_regular_file()) before[e.path().string()] = readFile(e.path());
  }
  const auto r = runBrimvale({"-c", list, card.string()});
  EXPECT_TRUE(r.out.ends_with("titles are found\ncan't create file " +
                              (card / kManifestName).string() + "\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(card)) {
    if (e.is_regular_file()) after[e.path().string()] = readFile(e.path());
  }
  EXPECT_TRUE(after == before);
}

TEST(Convert, WithoutTheAudioModuleOnlyConvertingStops) {
  // The programs alone in a folder, with no audio module beside them nor
  // where an installation puts it.
  tempDir t;
  makeSources(t);
  fs::create_directories(t / "bin");
  for (const char* bin : {BRIMVALE_BIN, BRIMVALE_CHECK_BIN}) {
    fs::copy_file(bin, t / "bin" / fs::path(bin).filename());
  }
  const std::string brimvale = (t / "bin" / "brimvale").string();
  const std::string list = (t / "list.xml").string();
  const std::string card = (t / "card").string();
  const std::string cantLoad = "can't load the audio libraries: ";
  for (const auto& args : {std::vector<std::string>{"--convert", list, card},
                           {"-u", "-c", list, card}}) {
    const auto r = testutil::runProgram(brimvale, args);
    EXPECT_TRUE(r.out.starts_with(cantLoad)) << r.out;
    EXPECT_NE(r.out.find("brimvale-audio.so"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(" (Debian's package brimvale holds it)\n"))
        << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_empty(t / "card"));
  }
  const auto plain = testutil::runProgram(brimvale, {list, card});
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_TRUE(readFile(t / "card" / "SDS_0000.3g2") ==
              readFile(t / "music" / kSources[0].file));
  const auto check =
      testutil::runProgram((t / "bin" / "brimvale-check").string(), {card});
  EXPECT_TRUE(check.out.starts_with(cantLoad)) << check.out;
  EXPECT_EQ(check.status, 2);
}
