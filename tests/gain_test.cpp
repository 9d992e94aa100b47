// Whole runs with --gain: each converted track comes out louder or quieter
// by its ReplayGain tags (else by its measured loudness), never clipped; a
// track the player takes is encoded anew only for more than 1 dB; an
// update goes on with the gain the card was written with.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio_gen.h"
#include "card/card_names.h"
#include "decode_util.h"
#include "mount_util.h"
#include "test_util.h"
#include "write/track_gain.h"

namespace {

using testutil::fakeTrack;
using testutil::playlistXml;
using testutil::readFile;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

constexpr double kToleranceDb = 0.5;
constexpr double kQuarter = 0.25;  // a tone's peak, -12 dB

using tagList = std::vector<std::pair<std::string, std::string>>;

// One source and what --gain must make of it.
struct gainCase {
  std::string name;
  toneFormat format = toneFormat::mp3;
  double amplitude = kQuarter;
  tagList tags{};
  const char* mode = "track";
  std::string line = "converted";
  double gainDb = 0;      // how much louder the card's track is
  bool measured = false;  // gainDb: what the source's loudness asks
};

const gainCase kCases[] = {
    {.name = "tagged +6 dB",
     .tags = {{"REPLAYGAIN_TRACK_GAIN", "+6.00 dB"},
              {"REPLAYGAIN_TRACK_PEAK", "0.250000"}},
     .gainDb = 6},
    {.name = "tagged -6 dB",
     .tags = {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"},
              {"REPLAYGAIN_TRACK_PEAK", "0.250000"}},
     .gainDb = -6},
    {.name = "by its album",
     .tags = {{"REPLAYGAIN_TRACK_GAIN", "+6.00 dB"},
              {"REPLAYGAIN_ALBUM_GAIN", "-6.00 dB"},
              {"REPLAYGAIN_ALBUM_PEAK", "0.250000"}},
     .mode = "album",
     .gainDb = -6},
    // +12 dB would clip a tone at -6 dB: it goes up to -1 dB only.
    {.name = "held below full scale",
     .amplitude = 0.5,
     .tags = {{"REPLAYGAIN_TRACK_GAIN", "+12.00 dB"},
              {"REPLAYGAIN_TRACK_PEAK", "0.500000"}},
     .gainDb = kPeakCeilingDb + 20 * std::log10(2.0)},
    {.name = "untagged", .measured = true},
    {.name = "AAC within 1 dB",
     .format = toneFormat::aac,
     .tags = {{"REPLAYGAIN_TRACK_GAIN", "+0.80 dB"},
              {"REPLAYGAIN_TRACK_PEAK", "0.250000"}},
     .line = "copied"},
    {.name = "AAC beyond 1 dB",
     .format = toneFormat::aac,
     .tags = {{"REPLAYGAIN_TRACK_GAIN", "+6.00 dB"},
              {"REPLAYGAIN_TRACK_PEAK", "0.250000"}},
     .gainDb = 6},
};

// 20 log of the ratio of b's level to a's.
double levelDb(const testutil::decodedAudio& a,
               const testutil::decodedAudio& b) {
  return 20 * std::log10(b.rms / a.rms);
}

// Runs one case onto card: the source's level against the card track's.
void runCase(const gainCase& c, const fs::path& music, const fs::path& card) {
  const fs::path source =
      music / (c.format == toneFormat::mp3 ? "tone.mp3" : "tone.m4a");
  toneSettings tone{.format = c.format, .seconds = 2, .amplitude = c.amplitude};
  tone.tags = c.tags;
  ASSERT_TRUE(writeTone(source.string(), tone));
  const fs::path list = music / "list.xml";
  writeFile(list, playlistXml(
                      {{1,
                        {{"Name", "Tone"},
                         {"Location", "file://localhost" + source.string()}}}},
                      {1}));
  const auto r =
      runBrimvale({"-c", "--gain", c.mode, list.string(), card.string()});
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path track = card / trackFileName(0);
  EXPECT_EQ(r.out, "1 titles are found\n" + c.line + " " + track.string() +
                       ", Tone\n");
  if (c.line == "copied") {
    EXPECT_TRUE(readFile(track) == readFile(source));
    return;
  }
  double want = c.gainDb;
  if (c.measured) {
    const uniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    const auto loudness = measureLoudness(fd.get());
    ASSERT_TRUE(loudness);
    want = kReferenceLufs - loudness->lufs;
  }
  const auto before = testutil::cleanlyDecoded(source.string());
  const auto after = testutil::cleanlyDecoded(track.string());
  ASSERT_TRUE(before && after);
  EXPECT_NEAR(levelDb(*before, *after), want, kToleranceDb);
  EXPECT_LT(after->peak, 1.0) << "clipped";
  EXPECT_EQ(testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string()}).status,
            0);
}

TEST(Gain, EachTrackComesOutByItsGainUnclipped) {
  for (const bool onFat : {false, true}) {
    for (const gainCase& c : kCases) {
      SCOPED_TRACE(c.name + (onFat ? " onto a FAT image" : ""));
      const tempDir t;
      const fs::path card = t / "card";
      fs::create_directories(card);
      fs::create_directories(t / "music");
      std::unique_ptr<testutil::fatMount> fat;
      if (onFat) {
        fat =
            std::make_unique<testutil::fatMount>(card, t / "fat.img", 16 << 20);
        if (!fat->mounted()) GTEST_SKIP() << "no FAT image mounts here";
      }
      runCase(c, t / "music", card);
    }
  }
}

// An update without options converts with the gain the card records, and
// says so; without --gain a card written with it is converted anew.
TEST(Gain, AnUpdateGoesOnWithTheCardsGain) {
  const tempDir t;
  fs::create_directories(t / "card");
  const fs::path source = t / "tone.mp3";
  toneSettings tone{.format = toneFormat::mp3, .amplitude = kQuarter};
  tone.tags = {{"REPLAYGAIN_TRACK_GAIN", "+6.00 dB"}};
  ASSERT_TRUE(writeTone(source.string(), tone));
  const std::string list = (t / "list.xml").string();
  writeFile(list, playlistXml(
                      {{1,
                        {{"Name", "Tone"},
                         {"Location", "file://localhost" + source.string()}}}},
                      {1}));
  const std::string card = (t / "card").string();
  ASSERT_EQ(runBrimvale({"-c", "--gain", "track", list, card}).status, 0);
  const std::string gained = readFile(t / "card" / trackFileName(0));
  const auto u = runBrimvale({"-u", list, card});
  EXPECT_EQ(u.err,
            "hint: using the card's settings: --convert --bitrate 128 --gain "
            "track\n");
  EXPECT_TRUE(u.out.starts_with("1 titles are found\nkept ")) << u.out;
  const auto plain = runBrimvale({"-u", "-c", list, card});
  EXPECT_NE(plain.out.find("\nconverted "), std::string::npos) << plain.out;
  EXPECT_FALSE(readFile(t / "card" / trackFileName(0)) == gained);
}

}  // namespace
