// A cue sheet of one file holding several tracks, cut into them by
// --convert: each track where its INDEX 01 says, converted, cached and
// checked like any other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "card/card_names.h"
#include "decode_util.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::readFile;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kSamplesPerFrame = kRate / 75;  // of a cue sheet's 1/75 s

// One part of the disc image: a tone of its own, so that a track shows
// which part it was cut from.
struct part {
  int frames;  // its length in 1/75 s
  double hz;
};
// 2 s, then 3 s and 37 frames, then 2.5 s: boundaries off the second.
const std::vector<part> kParts{{150, 300}, {262, 1200}, {188, 600}};

// The bytes of n as a little-endian field of width bytes.
std::string le(uint32_t n, int width) {
  std::string out;
  for (int k = 0; k < width; ++k)
    out += static_cast<char>((n >> (8 * k)) & 0xFF);
  return out;
}

// A mono 16-bit WAV of the parts, one after the other.
std::string discImage() {
  std::string samples;
  for (const part& p : kParts) {
    for (int i = 0; i < p.frames * kSamplesPerFrame; ++i) {
      const double x = 0.5 * std::sin(2 * M_PI * p.hz * i / kRate);
      samples += le(
          static_cast<uint32_t>(static_cast<int16_t>(std::lround(x * 32767))),
          2);
    }
  }
  const auto size = static_cast<uint32_t>(samples.size());
  return "RIFF" + le(36 + size, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
         le(1, 2) + le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2) +
         "data" + le(size, 4) + samples;
}

// "MM:SS:FF" of frames.
std::string cueTime(int frames) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 75 / 60,
                frames / 75 % 60, frames % 75);
  return text;
}

// A sheet of the image in t, each track titled by titles (none when empty).
std::string sheet(const std::vector<std::string>& titles) {
  std::string out =
      "PERFORMER \"Band\"\r\nTITLE \"Disc\"\r\n"
      "FILE \"disc image.wav\" WAVE\r\n";
  int at = 0;
  for (std::size_t k = 0; k < kParts.size(); ++k) {
    out += "  TRACK 0" + std::to_string(k + 1) + " AUDIO\r\n";
    if (!titles.empty()) out += "    TITLE \"" + titles[k] + "\"\r\n";
    if (k > 0) out += "    INDEX 00 " + cueTime(at - 10) + "\r\n";
    out += "    INDEX 01 " + cueTime(at) + "\r\n";
    at += kParts[k].frames;
  }
  return out;
}

// The image and a sheet of it titled by titles in t, and t's card folder.
void writeDisc(const tempDir& t, const std::vector<std::string>& titles) {
  writeFile(t / "disc image.wav", discImage());
  writeFile(t / "disc.cue", sheet(titles));
  fs::create_directories(t / "card");
}

// Zero crossings a second of samples [from, from + n).
double crossingRate(const std::vector<float>& x, std::size_t from,
                    std::size_t n, int rate) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < from + n && i < x.size(); ++i) {
    crossings += (x[i - 1] < 0) != (x[i] < 0) ? 1 : 0;
  }
  return crossings * static_cast<double>(rate) / (2.0 * static_cast<double>(n));
}

// Checks that card file number k holds part k and no other: its length
// within 1/75 s (and the encoder's padding of its last frame), and its tone
// in its first and last hundredth of a second.
void expectPart(const fs::path& card, std::size_t k) {
  SCOPED_TRACE(k);
  const auto got = testutil::cleanlyDecoded(
      (card / trackFileName(static_cast<int32_t>(k))).string());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->rate, kRate);
  const double want = kParts[k].frames / 75.0;
  constexpr double kEncoderFrame = 1024.0 / kRate;
  EXPECT_GE(got->seconds, want - 1.0 / 75);
  EXPECT_LE(got->seconds, want + 1.0 / 75 + kEncoderFrame);
  const std::size_t window = kRate / 100;
  const std::size_t edge = kRate / 500;  // past the encoder's ramps
  const auto length = static_cast<std::size_t>(kParts[k].frames) *
                      static_cast<std::size_t>(kSamplesPerFrame);
  ASSERT_GE(got->first.size(), length - kSamplesPerFrame);
  for (const std::size_t from : {edge, length - window - edge}) {
    EXPECT_NEAR(crossingRate(got->first, from, window, kRate), kParts[k].hz,
                kParts[k].hz * 0.1)
        << "at sample " << from;
  }
}

TEST(CueConvert, EachTrackIsItsPartOfTheImage) {
  NEEDS_AUDIO();
  tempDir t;
  writeDisc(t, {"Low", "High", "Mid"});
  const std::string card = (t / "card").string();
  const auto refused = runBrimvale({(t / "disc.cue").string(), card});
  EXPECT_EQ(refused.out, (t / "disc.cue").string() +
                             " is a cue sheet of one file holding 3 tracks: "
                             "give --convert to cut it into tracks\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(fs::is_empty(t / "card"));
  const auto r = runBrimvale({"--convert", (t / "disc.cue").string(), card});
  EXPECT_EQ(r.out,
            "3 titles are found\n"
            "converted " +
                card +
                "/SDS_0000.3g2, Low\n"
                "converted " +
                card +
                "/SDS_0001.3g2, High\n"
                "converted " +
                card + "/SDS_0002.3g2, Mid\n");
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> titles{"Low", "High", "Mid"};
  for (std::size_t k = 0; k < kParts.size(); ++k) {
    expectPart(t / "card", k);
    const taggedAudio tags = readAudioTags(
        (t / "card" / trackFileName(static_cast<int32_t>(k))).string());
    EXPECT_EQ(tags.tags, (audioTags{titles[k], "Band", "Disc"})) << k;
  }
  const auto check = testutil::runProgram(BRIMVALE_CHECK_BIN, {card});
  EXPECT_EQ(check.out.find("problem: "), std::string::npos) << check.out;
  EXPECT_EQ(check.status, 0);
  // An update of the same sheet finds every track as it is.
  const auto u =
      runBrimvale({"--update", "--convert", (t / "disc.cue").string(), card});
  EXPECT_EQ(u.out,
            "3 titles are found\n"
            "kept " +
                card +
                "/SDS_0000.3g2, Low\n"
                "kept " +
                card +
                "/SDS_0001.3g2, High\n"
                "kept " +
                card +
                "/SDS_0002.3g2, Mid\n"
                "0 copied, 0 converted, 3 kept, 0 moved, 0 removed, 0 "
                "failed, 0 bytes written\n");
  EXPECT_EQ(u.status, 0);
}

// Tracks of one file of the same title share their tags: only their parts
// tell their conversions apart, in the run and in the cache.
TEST(CueConvert, TracksOfOneTitleAreTheirOwnConversions) {
  NEEDS_AUDIO();
  tempDir t;
  writeDisc(t, {"Same", "Same", "Same"});
  const std::string cache = (t / "cache").string();
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    fs::create_directories(t / name);
    const auto r =
        runBrimvale({"--convert", "--cache", cache, (t / "disc.cue").string(),
                     (t / name).string()});
    EXPECT_EQ(r.status, 0) << r.out;
    for (std::size_t k = 0; k < kParts.size(); ++k) expectPart(t / name, k);
  }
  int entries = 0;
  for (const auto& e : fs::directory_iterator(cache)) {
    entries += e.path().extension() == ".m4a" ? 1 : 0;
  }
  EXPECT_EQ(entries, 3);
}

TEST(CueConvert, OntoAFatCard) {
  NEEDS_AUDIO();
  tempDir t;
  writeDisc(t, {"Low", "High", "Mid"});
  const testutil::fatMount mount(t / "card", t / "card.img",
                                 std::size_t{16} * 1024 * 1024);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a FAT image here";
  const auto r = runBrimvale(
      {"--convert", (t / "disc.cue").string(), (t / "card").string()});
  EXPECT_EQ(r.status, 0) << r.out;
  for (std::size_t k = 0; k < kParts.size(); ++k) expectPart(t / "card", k);
  EXPECT_EQ(
      testutil::runProgram(BRIMVALE_CHECK_BIN, {(t / "card").string()}).status,
      0);
}

}  // namespace
