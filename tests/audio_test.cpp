// Probing and converting audio made at test time: sine tones in every format
// the player meets, and files that only look like audio.
#include "audio/audio.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/av_handles.h"
#include "audio_gen.h"
#include "decode_util.h"
#include "test_util.h"

namespace {

using testutil::readFile;
using testutil::runProgram;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// At 44100 Hz this is 2205 samples, a little over two AAC frames of 1024, which leaves room for a
// codec's padding but not for lost audio.
constexpr double kDurationTolerance = 0.050;  // seconds
// The tone must carry 1000 times the power of everything else, so a wrong pitch, a gap or clipping
// falls below it.
constexpr double kMinSnrDb = 30;
// A codec's delay and padding disturb the start and end of a tone. At 44100 Hz this leaves out
// 4410 samples on each side.
constexpr double kEdgeSeconds = 0.1;  // left out of the tone fit at each end

// GoogleTest builds a new fixture for each test, so each has its own dir object and tests can
// reuse names such as "a.mp3".
class AudioTest : public testing::Test {
 protected:
  // Writes the tone into the test's folder as name; returns its path.
  std::string tone(const std::string& name, const toneSettings& settings) {
    // A failed write marks the test as failed but does not stop it; the path is returned all the
    // same, and the checks that follow fail on it too.
    const std::string path = (dir / name).string();
    EXPECT_TRUE(writeTone(path, settings)) << name;
    return path;
  }

  tempDir dir;
};

// A fresh empty file opened for reading and writing, as the caller gives it.
uniqueFd freshFile(const fs::path& path) {
  // O_EXCL makes the open fail when the path exists, so a test cannot mistake an older output for
  // a new one. Each conversion within a test therefore needs its own output name.
  return uniqueFd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

// Converts source into out, a fresh file: the outcome, and what went to
// standard error meanwhile.
struct conversion {
  convertOutcome outcome;
  std::string err;
  std::string path;
};

// The capture covers the conversion alone, so anything in err came from convertAudio. GoogleTest's
// capture works on the whole process and cannot be nested, so threads must call convertAudio
// directly instead of this function.
conversion convert(const std::string& source, const fs::path& out,
                   const audioTags& tags = {}, int bitrateKbps = 128) {
  const uniqueFd fd = freshFile(out);
  testing::internal::CaptureStderr();
  const convertOutcome outcome = convertAudio(
      source, fd.get(), encodeSettings{.bitrateKbps = bitrateKbps}, tags);
  return {outcome, testing::internal::GetCapturedStderr(), out.string()};
}

// What a decoder makes of a converted file.
struct decodedFile {
  std::string codec;
  int profile = FF_PROFILE_UNKNOWN;
  int rate = 0;
  int channels = 0;
  // Kept apart from the number of decoded samples, because a file can state one length and hold
  // another; tests compare both.
  double statedSeconds = 0;  // from the file's index
  std::map<std::string, std::string> tags;
  std::vector<float> first;  // the first channel's samples
};

// Gives nullopt for a file that does not open, has more or less than one stream, or holds a packet
// that the decoder refuses, so a test that gets a value knows that the whole file was decodable.
std::optional<decodedFile> decodeFile(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    return std::nullopt;
  }
  // Ownership passes to the handle at once, so each return below closes the input. When the open
  // itself fails, FFmpeg has already freed the context and there is nothing to close.
  const inputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0 || in->nb_streams != 1) {
    return std::nullopt;
  }
  const AVStream& st = *in->streams[0];
  decodedFile file;
  file.codec = avcodec_get_name(st.codecpar->codec_id);
  file.profile = st.codecpar->profile;
  file.rate = st.codecpar->sample_rate;
  file.channels = st.codecpar->ch_layout.nb_channels;
  // FFmpeg states a container's duration in units of 1/AV_TIME_BASE second: 1500000 becomes 1.5.
  file.statedSeconds = static_cast<double>(in->duration) / AV_TIME_BASE;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry, and handing back the last one
  // found moves on to the next. Of entries with equal keys, the last stays in the map.
  for (const AVDictionaryEntry* e = nullptr;
       (e = av_dict_get(in->metadata, "", e, AV_DICT_IGNORE_SUFFIX)) !=
       nullptr;) {
    file.tags[e->key] = e->value;
  }
  const AVCodec* codec = avcodec_find_decoder(st.codecpar->codec_id);
  const codecPtr dec(avcodec_alloc_context3(codec));
  const packetPtr pkt(av_packet_alloc());
  const framePtr frame(av_frame_alloc());
  // The sample format is known once the decoder is open. It has to be planar float, because the
  // loop below reads data[0] as floats and takes that plane for the first channel alone;
  // interleaved samples would mix the channels.
  if (codec == nullptr || !dec || !pkt || !frame ||
      avcodec_parameters_to_context(dec.get(), st.codecpar) < 0 ||
      avcodec_open2(dec.get(), codec, nullptr) < 0 ||
      dec->sample_fmt != AV_SAMPLE_FMT_FLTP) {
    return std::nullopt;
  }
  dec->pkt_timebase = st.time_base;
  bool more = true;
  // The pass on which reading fails still runs: it sends a null packet, which tells the decoder to
  // hand out the frames it holds back. Leaving the loop before that would lose the end of the
  // audio.
  while (more) {
    more = av_read_frame(in.get(), pkt.get()) >= 0;
    if (avcodec_send_packet(dec.get(), more ? pkt.get() : nullptr) < 0) {
      return std::nullopt;
    }
    av_packet_unref(pkt.get());
    // One packet can give no frame or several. Taking all that are ready makes room in the
    // decoder, so that the next packet is not turned away.
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
      // nb_samples counts per channel, so this is the length of the one plane that is read.
      file.first.insert(file.first.end(), samples, samples + frame->nb_samples);
    }
  }
  return file;
}

// A sine of freq fitted to x by least squares in amplitude, phase and
// offset: its amplitude, and its ratio in dB to what is left of x once it is
// taken away. x's first and last kEdgeSeconds are left out.
struct toneFit {
  double amplitude = 0;
  double snrDb = -1;
};

// Sums up the equations in one pass, solves them for the three coefficients, then measures what
// the fitted sine leaves over in a second pass over the same samples.
toneFit fitTone(const std::vector<float>& x, int rate, double freq) {
  const auto edge = static_cast<std::size_t>(kEdgeSeconds * rate);
  // With both edges off, at least one more edge's length must remain, 13230 samples in all at
  // 44100 Hz. Shorter input gets the default -1 dB, which fails a comparison with kMinSnrDb.
  if (x.size() < 3 * edge) return {};
  // The angle that the tone moves on per sample: 1000 Hz at 44100 Hz gives about 0.1425 radians.
  const double w = 2 * std::numbers::pi * freq / rate;
  // Normal equations of x ~ a sin + b cos + c.
  std::array<std::array<double, 4>, 3> m{};
  for (std::size_t i = edge; i < x.size() - edge; ++i) {
    const std::array<double, 3> basis{std::sin(w * static_cast<double>(i)),
                                      std::cos(w * static_cast<double>(i)), 1};
    // Columns 0 to 2 of each row collect the products of the basis functions, and column 3 their
    // products with the samples, the right-hand side.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * x[i];
    }
  }
  // Each round clears column p in the other two rows. Afterwards only the diagonal and the
  // right-hand side matter, so each coefficient is a single division.
  for (int p = 0; p < 3; ++p) {  // Gauss-Jordan; the matrix is well posed
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double f = m[r][p] / m[p][p];
      for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
    }
  }
  const double a = m[0][3] / m[0][0];
  const double b = m[1][3] / m[1][1];
  const double c = m[2][3] / m[2][2];
  double signal = 0;
  double noise = 0;
  for (std::size_t i = edge; i < x.size() - edge; ++i) {
    // The offset c is left out of the signal and taken off the noise, so a constant shift of the
    // samples does not change the ratio.
    const double fit = a * std::sin(w * static_cast<double>(i)) +
                       b * std::cos(w * static_cast<double>(i));
    signal += fit * fit;
    noise += (x[i] - fit - c) * (x[i] - fit - c);
  }
  // hypot gives the peak of the sine whatever its phase: a = 0.3 and b = 0.4 make 0.5. The floor
  // under noise avoids a division by zero on a perfect fit; silence has no signal and gives minus
  // infinity, which also fails.
  return {std::hypot(a, b), 10 * std::log10(signal / std::max(noise, 1e-30))};
}

double toneSnrDb(const std::vector<float>& x, int rate, double freq) {
  return fitTone(x, rate, freq).snrDb;
}

// The n bytes at at, as a big-endian number.
uint64_t bigEndian(const std::string& bytes, std::size_t at, int n) {
  uint64_t v = 0;
  for (int k = 0; k < n; ++k) {
    // The cast keeps a byte from 0x80 up from being sign-extended over the bytes already read. The
    // bytes 00 00 01 02 give 258. The caller has to make sure that n bytes exist from at on.
    v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(k)]);
  }
  return v;
}

// The top-level box types of an MP4 file in order.
std::vector<std::string> topLevelBoxes(const std::string& bytes) {
  std::vector<std::string> types;
  std::size_t at = 0;
  // A box starts with four bytes of size and four of type, and its size includes those eight.
  // Fewer than eight bytes left over are ignored.
  while (at + 8 <= bytes.size()) {
    uint64_t size = bigEndian(bytes, at, 4);
    types.push_back(bytes.substr(at + 4, 4));
    // A size of 1 means that the real one follows in 64 bits, and 0 that the box runs to the end
    // of the file.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = bigEndian(bytes, at + 8, 8);
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    // A size under 8 would stop the walk from getting past the header, and one beyond the end has
    // no next box. The type is already in the list by then, so a cut-off last box is still named.
    if (size < 8 || size > bytes.size() - at) break;
    at += size;
  }
  return types;
}

// A type that is not there gives boxes.size(), one past the last index, so callers can tell a
// missing box by comparing with the size.
std::ptrdiff_t boxIndex(const std::vector<std::string>& boxes,
                        const std::string& type) {
  return std::find(boxes.begin(), boxes.end(), type) - boxes.begin();
}

// One source to convert, with the probe's expected wording in what and the expected channel count
// after conversion.
struct toneCase {
  std::string name;
  std::string file;
  toneSettings settings;
  std::string what;
  int channelsOut;
};

// The title mixes UTF-8 bytes beyond ASCII with plain letters, and the artist has an ampersand, so
// a tag that gets re-encoded or escaped on the way is noticed. The space after the last escape
// also ends it, since a hex escape takes in each hex digit that follows.
const audioTags kTags{.title = "\xE9\x9D\x92\xE3\x81\x84 Sky",
                      .artist = "Artist & Co",
                      .album = "An Album"};

// Surround tones are quieter: mixed down, their channels add up.
toneSettings toneOf(toneFormat format, int rate, int channels,
                    double seconds = 1.0) {
  // In a 5.1 downmix, front, centre and one side at -3 dB add up to 0.2 * (1 + 0.707 + 0.707),
  // about 0.48. At 0.5 the sum would be about 1.2, beyond full scale, and clipping would spoil the
  // fit.
  return {.format = format,
          .seconds = seconds,
          .sampleRate = rate,
          .channels = channels,
          .amplitude = channels > 2 ? 0.2 : 0.5};
}

// Takes each source through probe, conversion and an independent decode, then probes the result
// again. Rates on both sides of 44100 Hz make the resampler work in both directions.
TEST_F(AudioTest, ConvertsEveryFormatToAacAt44kHz) {
  using enum toneFormat;
  const toneCase cases[] = {
      {"WAV stereo", "a.wav", toneOf(wav, 44100, 2, 1.5), "WAV audio", 2},
      {"WAV mono 8 kHz", "b.wav", toneOf(wav, 8000, 1), "WAV audio", 1},
      {"WAV 5.1 96 kHz", "c.wav", toneOf(wav, 96000, 6), "WAV audio", 2},
      {"MP3 stereo", "d.mp3", toneOf(mp3, 44100, 2, 1.5), "MP3 audio", 2},
      {"MP3 mono 8 kHz", "e.mp3", toneOf(mp3, 8000, 1), "MP3 audio", 1},
      {"MP3 48 kHz", "f.mp3", toneOf(mp3, 48000, 2), "MP3 audio", 2},
      {"FLAC stereo", "g.flac", toneOf(flac, 44100, 2), "FLAC audio", 2},
      {"FLAC 5.1 96 kHz", "h.flac", toneOf(flac, 96000, 6), "FLAC audio", 2},
      {"FLAC mono 22 kHz", "i.flac", toneOf(flac, 22050, 1), "FLAC audio", 1},
      {"ALAC stereo", "j.m4a", toneOf(alac, 44100, 2), "ALAC audio", 2},
      {"ALAC 5.1 48 kHz", "k.m4a", toneOf(alac, 48000, 6), "ALAC audio", 2},
      {"ALAC mono 96 kHz", "l.m4a", toneOf(alac, 96000, 1), "ALAC audio", 1},
      {"AAC 5.1 48 kHz", "m.m4a", toneOf(aac, 48000, 6), "AAC with 6 channels",
       2},
      {"AAC mono", "n.m4a", toneOf(aac, 44100, 1), "AAC audio", 1},
  };
  for (const toneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = tone(c.file, c.settings);
    const audioProbe probe = probeAudio(source);
    EXPECT_EQ(probe.what, c.what);
    EXPECT_GE(probe.seconds, c.settings.seconds - 0.001);
    EXPECT_LE(probe.seconds,
              c.settings.seconds + 0.2);  // MP3 counts its padding

    const conversion done = convert(source, dir / (c.file + ".out"), kTags);
    ASSERT_EQ(done.outcome, convertOutcome::converted);
    EXPECT_EQ(done.err, "");
    const auto out = decodeFile(done.path);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->codec, "aac");
    EXPECT_EQ(out->profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(out->rate, 44100);
    EXPECT_EQ(out->channels, c.channelsOut);
    // The length that the file states and the length that comes out of the decoder are checked
    // separately, since either can be wrong alone.
    EXPECT_NEAR(out->statedSeconds, c.settings.seconds, kDurationTolerance);
    EXPECT_NEAR(static_cast<double>(out->first.size()) / 44100,
                c.settings.seconds, kDurationTolerance);
    // The fit uses the source's frequency at the new rate. Samples passed on without resampling
    // would have another pitch and fail here even if the length were right.
    EXPECT_GE(toneSnrDb(out->first, 44100, c.settings.frequency), kMinSnrDb);
    const std::map<std::string, std::string> wanted{{"title", kTags.title},
                                                    {"artist", kTags.artist},
                                                    {"album", kTags.album}};
    for (const auto& [key, value] : wanted) {
      // A missing tag compares as an empty string, so the failure names its key where at() would
      // throw.
      EXPECT_EQ(out->tags.contains(key) ? out->tags.at(key) : "", value) << key;
    }

    const std::string bytes = readFile(done.path);
    const auto boxes = topLevelBoxes(bytes);
    EXPECT_EQ(boxIndex(boxes, "ftyp"), 0);
    // Together with the next check this proves that both boxes exist: a missing moov would get the
    // index boxes.size(), which is not below that of mdat. The index has to come before the data
    // for the player to take the file as it is.
    EXPECT_LT(boxIndex(boxes, "moov"), boxIndex(boxes, "mdat"));
    EXPECT_LT(boxIndex(boxes, "mdat"),
              static_cast<std::ptrdiff_t>(boxes.size()));
    // The estimate has to be an upper bound, so only a file larger than it is wrong.
    EXPECT_LE(bytes.size(), estimatedConvertedSize(c.settings.seconds, {}));

    const audioProbe again = probeAudio(done.path);
    EXPECT_EQ(again.kind, audioKind::playsAsIs);
    EXPECT_EQ(again.what, "AAC audio");
  }
}

// bytes with the four bytes of from that first follow after replaced by to.
std::string patched(std::string bytes, const std::string& after,
                    const std::string& from, const std::string& to) {
  // The search for from starts at after, so earlier copies are skipped. If after is missing, the
  // second search starts at npos, finds nothing, and bytes comes back unchanged. Equal lengths of
  // from and to keep the box sizes valid.
  const std::size_t at = bytes.find(from, bytes.find(after));
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// bytes with everything from offset on overwritten by noise.
std::string scrambled(std::string bytes, std::size_t from) {
  // The fixed start gives the same noise on each run, so a failure can be repeated. The top byte
  // of the wrapping 32-bit state is used because the low bits of such a generator repeat after a
  // few steps.
  uint32_t state = 12345;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    state = state * 1103515245 + 12345;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The tags that MP3 files often carry at their end: an APEv2 tag with one
// item, then an ID3v1 tag.
std::string tagsBehind() {
  // Lowest byte first: 2000 becomes D0 07 00 00.
  const auto le32 = [](uint32_t v) {
    std::string b;
    for (int k = 0; k < 4; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
    return b;
  };
  // The explicit length of 11 keeps the zero byte between key and value, where a plain literal
  // would end after "Title". The leading 5 is the length of "Hello".
  const std::string item = le32(5) + le32(0) + std::string("Title\0Hello", 11);
  // An APEv2 footer takes 32 bytes, and its size field counts the items and the footer itself. The
  // item is 8 + 11 = 19 bytes, so the field says 51.
  const std::string ape = item + "APETAGEX" + le32(2000) +
                          le32(static_cast<uint32_t>(item.size() + 32)) +
                          le32(1) + le32(0) + std::string(8, '\0');
  // The fields have fixed widths and, with the one byte added on return, must come to the 128
  // bytes of an ID3v1 tag: 3 + 30 + 30 + 30 + 4 + 30 + 1.
  std::string id3 = "TAG" + std::string(30, 'T') + std::string(30, 'A') +
                    std::string(30, 'L') + "2001" + std::string(30, '\0');
  return ape + id3 + '\x0c';
}

// Files as music libraries hold them, which decode with a packet or two
// that does not: each still converts.
TEST_F(AudioTest, ConvertsMp3sWithStrayPackets) {
  const std::string a =
      readFile(tone("a.mp3", toneOf(toneFormat::mp3, 44100, 2, 1.5)));
  // Half the rate of the first file, so that in the joined case the sample rate changes in the
  // middle of the stream.
  const std::string b =
      readFile(tone("b.mp3", toneOf(toneFormat::mp3, 22050, 2, 1.0)));
  // The joined case expects 2.55 seconds: 1.5 and 1.0 of tone, and about 0.05 of padding.
  const struct {
    std::string name;
    std::string bytes;
    double seconds;
    bool oneTone;  // in phase throughout, so that its SNR can be measured
  } cases[] = {
      {"tags behind the audio", a + tagsBehind(), 1.5, true},
      // Each part keeps its encoder's padding at the join.
      {"two files of two rates joined", a + b, 2.55, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / (c.name + ".mp3");
    writeFile(source, c.bytes);
    EXPECT_EQ(probeAudio(source.string()).kind, audioKind::convertible);
    const conversion done = convert(source.string(), dir / (c.name + ".m4a"));
    ASSERT_EQ(done.outcome, convertOutcome::converted);
    const auto out = decodeFile(done.path);
    ASSERT_TRUE(out);
    EXPECT_NEAR(out->statedSeconds, c.seconds, kDurationTolerance);
    if (c.oneTone) {
      EXPECT_GE(toneSnrDb(out->first, 44100, 1000), kMinSnrDb);
    }
  }
}

// The sources that the bad files are made from.
struct goodFiles {
  std::string aac;
  std::string mp3;
  std::string encrypted;  // AAC under common encryption, as written
};

// The content is a function of the good files, so that the costly sources are made once and each
// case derives its own damage from them.
struct badCase {
  std::string name;
  std::string file;
  std::function<std::optional<std::string>(const goodFiles&)>
      bytes;  // of the file; nullopt for no file at all
  std::string what;
};

TEST_F(AudioTest, NamesWhatCannotBeConvertedAndRefusesIt) {
  toneSettings encrypted = toneOf(toneFormat::aac, 44100, 2);
  encrypted.encrypted = true;
  // The MP3 lasts three seconds, so even half of it is a good length of audio that decodes from
  // the start. Calling it damaged takes more than a look at the first packets.
  const goodFiles good{
      .aac = readFile(tone("t.m4a", toneOf(toneFormat::aac, 44100, 2))),
      .mp3 = readFile(tone("t.mp3", toneOf(toneFormat::mp3, 44100, 2, 3))),
      .encrypted = readFile(tone("e.m4a", encrypted))};
  using from = const goodFiles&;
  // The marked files swap four letters for four, which leaves the box layout intact. The
  // overwritten AAC is spoiled from just behind the letters "mdat", so the box header survives and
  // the fault lies in the audio data.
  const badCase cases[] = {
      {"sample entry marked encrypted", "enca.m4a",
       [](from g) { return patched(g.aac, "stsd", "mp4a", "enca"); },
       "encrypted AAC audio"},
      {"protected sample entry", "drms.m4p",
       [](from g) { return patched(g.aac, "stsd", "mp4a", "drms"); },
       "encrypted AAC audio"},
      {"encrypted samples", "cenc.m4a", [](from g) { return g.encrypted; },
       "encrypted AAC audio"},
      {"MP3 cut in half", "cut.mp3",
       [](from g) { return g.mp3.substr(0, g.mp3.size() / 2); },
       "damaged MP3 audio"},
      {"AAC cut in half", "cut.m4a",
       [](from g) { return g.aac.substr(0, g.aac.size() / 2); },
       "damaged AAC audio"},
      {"AAC data overwritten", "noise.m4a",
       [](from g) { return scrambled(g.aac, g.aac.find("mdat") + 4); },
       "damaged AAC audio"},
      {"MP3 second half overwritten", "half.mp3",
       [](from g) { return scrambled(g.mp3, g.mp3.size() / 2); },
       "damaged MP3 audio"},
      {"text named .mp3", "text.mp3",
       [](from) { return std::string("Not audio at all.\n"); }, "not audio"},
      {"empty file", "empty.m4a", [](from) { return std::string(); },
       "not audio"},
      {"no file", "missing.mp3",
       [](from) -> std::optional<std::string> { return std::nullopt; },
       "unreadable file"},
  };
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.file;
    // The case without content writes nothing, so the probe meets a path that does not exist.
    if (const auto bytes = c.bytes(good)) writeFile(source, *bytes);
    const audioProbe probe = probeAudio(source.string());
    EXPECT_EQ(probe.kind, audioKind::undecodable);
    EXPECT_EQ(probe.what, c.what);
    // Converts although the probe has said no: convertAudio has to refuse on its own, with the
    // outcome for a bad source and without a word on standard error.
    const conversion done = convert(source.string(), dir / (c.file + ".out"));
    EXPECT_EQ(done.outcome, convertOutcome::cantDecode);
    EXPECT_EQ(done.err, "");
  }
}

// The file type box names the family; only a MOV file is left out.
TEST_F(AudioTest, AacPlaysAsIsInEveryMp4Brand) {
  const std::string aac =
      readFile(tone("t.m4a", toneOf(toneFormat::aac, 44100, 2)));
  // Confirms the layout that the splice below relies on: four bytes of size, "ftyp", then the
  // four-letter brand at offset 8.
  ASSERT_EQ(aac.substr(4, 8), "ftypM4A ");
  const struct {
    std::string brand;
    audioKind kind;
    std::string what;
  } cases[] = {
      {"M4A ", audioKind::playsAsIs, "AAC audio"},
      {"mp42", audioKind::playsAsIs, "AAC audio"},
      {"isom", audioKind::playsAsIs, "AAC audio"},
      {"3gp4", audioKind::playsAsIs, "AAC audio"},
      {"3g2a", audioKind::playsAsIs, "AAC audio"},
      {"qt  ", audioKind::convertible, "AAC audio (MOV)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    const fs::path path = dir / "brand.m4a";
    // Replaces the brand alone. Each one has four characters, with spaces where needed, so the
    // offsets behind it stay right. The list of compatible brands later in the box is untouched,
    // so the result depends on the main brand.
    writeFile(path, aac.substr(0, 8) + c.brand + aac.substr(12));
    const audioProbe probe = probeAudio(path.string());
    EXPECT_EQ(probe.kind, c.kind);
    EXPECT_EQ(probe.what, c.what);
    EXPECT_EQ(probe.codec, "aac");
    EXPECT_NEAR(probe.seconds, 1.0, 0.001);
  }
}

// The source is a good one, so a failure can come only from the output side and must be reported
// as such.
TEST_F(AudioTest, WriteFailuresAreToldFromSourceFailures) {
  const std::string source = tone("t.flac", toneOf(toneFormat::flac, 44100, 2));
  // On Linux each write to /dev/full fails for lack of space, and a descriptor opened O_RDONLY
  // refuses writes altogether, so both failures come about without filling a disk.
  const struct {
    std::string name;
    std::string path;
    int flags;
  } cases[] = {
      {"full device", "/dev/full", O_RDWR},
      {"read-only descriptor", (dir / "ro.m4a").string(), O_RDONLY | O_CREAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // freshFile will not do here, because /dev/full already exists and each case needs its own
    // flags.
    const uniqueFd fd(::open(c.path.c_str(), c.flags | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    testing::internal::CaptureStderr();
    EXPECT_EQ(convertAudio(source, fd.get(), {}, kTags),
              convertOutcome::cantWrite);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Conversions side by side give the bytes that each gives alone.
TEST_F(AudioTest, ConversionsRunInParallel) {
  using enum toneFormat;
  // Four decoders, four sample rates and one, two and six channels run at once, so state shared by
  // mistake between conversions has a chance to show.
  const std::vector<std::string> sources{
      tone("a.mp3", toneOf(mp3, 44100, 2, 2)),
      tone("b.flac", toneOf(flac, 96000, 6, 2)),
      tone("c.wav", toneOf(wav, 8000, 1, 2)),
      tone("d.m4a", toneOf(alac, 48000, 2, 2)),
  };
  std::vector<std::string> alone;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const fs::path out = dir / ("alone" + std::to_string(k));
    ASSERT_EQ(convert(sources[k], out, kTags).outcome,
              convertOutcome::converted);
    alone.push_back(readFile(out));
  }
  // Has its full size before the first thread starts. Each thread writes just its own element, so
  // no lock is needed, but the vector must not grow while they run.
  std::vector<convertOutcome> outcomes(sources.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    // k is captured by value because the loop goes on changing it. What is captured by reference
    // outlives the threads, which are joined in this same scope.
    threads.emplace_back([&, k] {
      const uniqueFd fd(freshFile(dir / ("side" + std::to_string(k))));
      outcomes[k] = convertAudio(sources[k], fd.get(), {}, kTags);
    });
  }
  // The outcomes and files may be read only after this, when the threads have finished and closed
  // their outputs.
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < sources.size(); ++k) {
    SCOPED_TRACE(sources[k]);
    EXPECT_EQ(outcomes[k], convertOutcome::converted);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readFile(dir / ("side" + std::to_string(k))) == alone[k]);
  }
}

// White noise, the hardest to encode, as a 16-bit stereo WAV written by hand.
std::string noiseWav(int seconds) {
  constexpr int kRate = 44100;
  // Two channels of two bytes make four bytes per sample frame, so three seconds take 529200
  // bytes.
  const uint32_t dataBytes = static_cast<uint32_t>(seconds) * kRate * 4;
  std::string w;
  const auto le = [&w](uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) {
      w += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
  };
  w += "RIFF";
  // The RIFF size leaves out its own eight bytes: a 44-byte header less 8 is 36, plus the data.
  le(36 + dataBytes, 4);
  w += "WAVEfmt ";
  // The format chunk is 16 bytes long: the format, the channels, the sample rate, the bytes per
  // second, the bytes per frame and the bits per sample. These must agree with each other and with
  // dataBytes.
  le(16, 4);
  le(1, 2);  // PCM
  le(2, 2);
  le(kRate, 4);
  le(kRate * 4, 4);
  le(4, 2);
  le(16, 2);
  w += "data";
  le(dataBytes, 4);
  uint32_t state = 1;
  // One step for each 16-bit sample, with left and right taking turns, so the channels differ and
  // joint coding saves little. The upper half of the state is used, as its lower bits are less
  // random.
  for (uint32_t i = 0; i < dataBytes / 2; ++i) {
    state = state * 1664525 + 1013904223;
    le(state >> 16, 2);
  }
  return w;
}

TEST_F(AudioTest, SizeEstimateCoversHardMaterialAtEachBitrate) {
  constexpr int kSeconds = 3;
  const fs::path source = dir / "noise.wav";
  writeFile(source, noiseWav(kSeconds));
  // Both ends of the allowed range and a value between them, so that an estimate that holds at one
  // bitrate alone is caught.
  for (const int kbps : {kMinBitrateKbps, 128, kMaxBitrateKbps}) {
    SCOPED_TRACE(kbps);
    const conversion done =
        convert(source.string(), dir / std::to_string(kbps), kTags, kbps);
    ASSERT_EQ(done.outcome, convertOutcome::converted);
    const auto size = static_cast<double>(fs::file_size(done.path));
    EXPECT_LE(size, estimatedConvertedSize(kSeconds, {.bitrateKbps = kbps}));
    // Half the nominal size: at 128 kbit/s three seconds come to 48000 bytes, so at least 24000
    // are wanted. Noise gives the encoder no reason to fall that far short.
    EXPECT_GE(size, 0.5 * kSeconds * kbps * 1000 / 8);  // the rate was used
  }
}

// A relative name that starts like a URL still names a file.
TEST_F(AudioTest, NameThatLooksLikeAUrlIsAFile) {
  tone("http:tone.wav", toneOf(toneFormat::wav, 44100, 2));
  const fs::path before = fs::current_path();
  // The name has to be relative to begin with "http:", so the working folder is changed. It
  // belongs to the whole process and is put back before the first check, and nothing in between
  // returns early.
  fs::current_path(dir.path());
  const audioProbe probe = probeAudio("http:tone.wav");
  const conversion done = convert("http:tone.wav", dir / "out.m4a");
  fs::current_path(before);
  EXPECT_EQ(probe.what, "WAV audio");
  EXPECT_EQ(done.outcome, convertOutcome::converted);
}

// The tool that the build makes the example's tracks with.
TEST_F(AudioTest, MakeAudioToolWritesWhatItIsAskedFor) {
  // Runs the built program itself, so its argument handling, exit status and output are tested
  // along with the audio it writes.
  const auto made = [this](const std::vector<std::string>& args) {
    return runProgram(BRIMVALE_MAKE_AUDIO_BIN, args);
  };
  const std::string m4a = (dir / "t.m4a").string();
  const auto run = made({m4a, "1.5", "22050", "1", "440"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
  const auto out = decodeFile(m4a);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->codec, "aac");
  EXPECT_EQ(out->rate, 22050);
  EXPECT_EQ(out->channels, 1);
  // A closer tolerance than for conversions: the stated length must be what was asked for to
  // within a millisecond, with the codec's padding not counted.
  EXPECT_NEAR(out->statedSeconds, 1.5, 0.001);
  EXPECT_GE(toneSnrDb(out->first, 22050, 440), kMinSnrDb);
  EXPECT_EQ(probeAudio(m4a).kind, audioKind::playsAsIs);

  const struct {
    std::string file;
    std::string what;
  } formats[] = {{"t.wav", "WAV audio"},
                 {"t.mp3", "MP3 audio"},
                 {"t.flac", "FLAC audio"},
                 {"t.alac.m4a", "ALAC audio"}};
  // The ending selects the format, with ".alac.m4a" giving ALAC where ".m4a" alone gave AAC. The
  // rate, channels and frequency may be left out.
  for (const auto& f : formats) {
    SCOPED_TRACE(f.file);
    const std::string path = (dir / f.file).string();
    EXPECT_EQ(made({path, "1"}).status, 0);
    EXPECT_EQ(probeAudio(path).what, f.what);
  }

  // Each list has one mistake: no arguments, no length, an unknown ending, no duration, a
  // fractional rate, a word for a number, and one argument too many. Such calls give status 2 and
  // the usage.
  const std::vector<std::string> wrong[] = {
      {},
      {m4a},
      {(dir / "t.ogg").string(), "1"},
      {m4a, "0"},
      {m4a, "1", "44.1"},
      {m4a, "1", "44100", "two"},
      {m4a, "1", "44100", "2", "1000", "extra"},
  };
  for (const auto& args : wrong) {
    const auto refused = made(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.out.starts_with("usage: brimvale_make_audio"));
  }
  // The arguments are well formed but cannot be met, hence status 1. The loop above has already
  // made a t.mp3, so the last check also shows that a failed run leaves no older file behind under
  // that name.
  const auto cannot = made({(dir / "t.mp3").string(), "1", "96000"});
  EXPECT_EQ(cannot.status, 1);  // MP3 has no 96 kHz
  EXPECT_EQ(cannot.out, "can't make " + (dir / "t.mp3").string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "t.mp3"));
}

// What --convert does with each kind of AAC: what plays is left alone, AAC
// the player decodes in a file it cannot read gets a new file around the same
// packets, and AAC it cannot decode is encoded anew.
TEST_F(AudioTest, AacOutsideThePlayersProfile) {
  using enum toneFormat;
  const auto aacTone = [](int rate, int channels) {
    return toneOf(toneFormat::aac, rate, channels);
  };
  // Three sources that each differ from a plain one in a single setting, so a wrong result points
  // at that setting.
  toneSettings late = aacTone(48000, 2);
  late.indexAfterData = true;
  toneSettings main = aacTone(44100, 2);
  main.mainProfile = true;
  toneSettings crc = toneOf(adts, 44100, 2);
  crc.adtsCrc = true;
  // The expected treatment, which decides the checks in the loop: a file that plays as it is gets
  // no conversion, and the other two differ in packets, rate and size limit.
  enum class made { asIs, rewrapped, reencoded };
  const struct {
    std::string name;
    std::string file;
    toneSettings settings;
    std::string brand;  // replaces the file type box's, unless empty
    audioKind kind;
    std::string what;
    made result;
    int channelsOut;
  } cases[] = {
      {"AAC-LC stereo", "a.m4a", aacTone(44100, 2), "", audioKind::playsAsIs,
       "AAC audio", made::asIs, 2},
      {"AAC-LC 8 kHz mono", "b.m4a", aacTone(8000, 1), "", audioKind::playsAsIs,
       "AAC audio", made::asIs, 1},
      {"AAC-LC 48 kHz", "c.m4a", aacTone(48000, 2), "", audioKind::playsAsIs,
       "AAC audio", made::asIs, 2},
      {"index after the data", "d.m4a", late, "", audioKind::convertible,
       "AAC with the index after the data", made::rewrapped, 2},
      {"ADTS", "e.aac", toneOf(adts, 44100, 2), "", audioKind::convertible,
       "AAC audio (ADTS)", made::rewrapped, 2},
      {"ADTS with a CRC", "e2.aac", crc, "", audioKind::convertible,
       "AAC audio (ADTS)", made::rewrapped, 2},
      {"MOV", "f.m4a", aacTone(32000, 1), "qt  ", audioKind::convertible,
       "AAC audio (MOV)", made::rewrapped, 1},
      {"6 channels", "g.m4a", aacTone(48000, 6), "", audioKind::convertible,
       "AAC with 6 channels", made::reencoded, 2},
      {"96 kHz mono", "h.m4a", aacTone(96000, 1), "", audioKind::convertible,
       "AAC at 96000 Hz", made::reencoded, 1},
      {"AAC Main", "j.m4a", main, "", audioKind::convertible, "AAC Main",
       made::reencoded, 2},
      {"ADTS at 88.2 kHz", "k.aac", toneOf(adts, 88200, 2), "",
       audioKind::convertible, "AAC audio (ADTS), AAC at 88200 Hz",
       made::reencoded, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = tone(c.file, c.settings);
    // Overwrites the brand at offset 8 of the source before it is probed, so that the MOV case has
    // the same audio and boxes as an MP4 file.
    if (!c.brand.empty()) {
      const std::string bytes = readFile(source);
      writeFile(source, bytes.substr(0, 8) + c.brand + bytes.substr(12));
    }
    const audioProbe probe = probeAudio(source);
    EXPECT_EQ(probe.kind, c.kind);
    EXPECT_EQ(probe.what, c.what);
    if (c.result == made::asIs) continue;
    const conversion done = convert(source, dir / (c.file + ".out"), kTags);
    ASSERT_EQ(done.outcome, convertOutcome::converted);
    const auto out = decodeFile(done.path);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->channels, c.channelsOut);
    EXPECT_EQ(out->tags.contains("title") ? out->tags.at("title") : "",
              kTags.title);
    // Measured at the rate of the output itself, since a rewrapped file need not be at 44100 Hz.
    EXPECT_NEAR(static_cast<double>(out->first.size()) / out->rate,
                c.settings.seconds, kDurationTolerance);
    EXPECT_GE(toneSnrDb(out->first, out->rate, 1000), kMinSnrDb);
    EXPECT_EQ(probeAudio(done.path).kind, audioKind::playsAsIs);
    // Equal packets show that the audio was copied without loss. The result is compared with what
    // the case expects, so a needless encoding fails, and so does a copy of packets that the
    // player cannot decode.
    const std::vector<std::string> packets = testutil::audioPayloads(done.path);
    EXPECT_EQ(packets == testutil::audioPayloads(source),
              c.result == made::rewrapped);
    // The probe's forecast must match what the conversion then did, because callers can estimate
    // sizes from it before converting.
    EXPECT_EQ(probe.rewrapped, c.result == made::rewrapped);
    if (c.result == made::rewrapped) {
      EXPECT_LE(fs::file_size(done.path),
                estimatedRewrappedSize(fs::file_size(source)));
    }
    // Copied packets keep the source's rate, such as 32000 Hz in the MOV case, while encoding anew
    // brings 96000 Hz down to kConvertedRate.
    EXPECT_EQ(out->rate, c.result == made::rewrapped ? c.settings.sampleRate
                                                     : kConvertedRate);
  }
}

// Mixed down to stereo, a surround track plays as loud as the command line
// tool makes it ("ffmpeg -ac 2"): the centre and the surround channels at
// -3 dB beside the front ones, the LFE channel left out, no scaling back.
TEST_F(AudioTest, DownmixKeepsTheLevelOfEachChannel) {
  // Low enough that the loudest mix stays under full scale: 0.15 * (1 + 3 * 0.707) is about 0.47.
  constexpr double kAmplitude = 0.15;
  constexpr double kToleranceDb = 0.5;
  const double minus3dB = std::sqrt(0.5);
  // Converts a tone of the same amplitude in each layout and returns the level of the first output
  // channel. A failed decode gives 0. It returns a value, so it uses EXPECT, as ASSERT needs a
  // void function.
  const auto level = [&](const std::string& file, int channels) {
    toneSettings settings = toneOf(toneFormat::wav, 48000, channels, 1.5);
    settings.amplitude = kAmplitude;
    const conversion done =
        convert(tone(file, settings), dir / (file + ".out"));
    EXPECT_EQ(done.outcome, convertOutcome::converted);
    const auto out = decodeFile(done.path);
    return out ? fitTone(out->first, 44100, 1000).amplitude : 0.0;
  };
  // The reference for the ratios below, so that a small level change made by the encoder cancels
  // out. It must be close to 0.15 first, since a zero would make the ratios meaningless.
  const double stereo = level("stereo.wav", 2);
  ASSERT_NEAR(stereo, kAmplitude, kAmplitude * 0.06);  // the encoder's own
  const struct {
    std::string name;
    int channels;
    // For 5.1 the gain is 1 + 2 * 0.707 = 2.41, or 7.7 dB, and for 7.1 it is 3.12, or 9.9 dB. An
    // LFE channel mixed in at -3 dB would lift 5.1 to 9.9 dB, far outside the tolerance.
    double gain;  // on each front channel, of a tone in phase on all
  } cases[] = {
      {"5.1", 6, 1 + 2 * minus3dB},  // front, centre, one side
      {"7.1", 8, 1 + 3 * minus3dB},  // front, centre, one back, one side
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = level(c.name + ".wav", c.channels);
    EXPECT_NEAR(20 * std::log10(got / stereo), 20 * std::log10(c.gain),
                kToleranceDb);
  }
}

// Besides the playlist's title, artist and album, a converted file keeps the
// source's own numbers, year, genre and album artist, and nothing else.
TEST_F(AudioTest, KeepsTheSourcesOwnTags) {
  const std::vector<std::pair<std::string, std::string>> own{
      {"track", "3/12"},
      {"disc", "1/2"},
      {"date", "2001"},
      {"genre", "Jazz"},
      {"album_artist", "Various Artists"}};
  std::vector<std::pair<std::string, std::string>> all = own;
  // Two tags that must not come through: the old title gives way to the playlist's, and the
  // comment is dropped.
  all.insert(all.end(), {{"title", "Old Title"}, {"comment", "ripped"}});
  toneSettings mp3 = toneOf(toneFormat::mp3, 44100, 2);
  toneSettings late = toneOf(toneFormat::aac, 44100, 2);
  late.indexAfterData = true;
  // One source for each way of making the output, because encoding and rewrapping must treat tags
  // alike.
  const struct {
    std::string name;
    std::string file;
    toneSettings settings;
  } cases[] = {{"encoded anew", "a.mp3", mp3}, {"rewrapped", "b.m4a", late}};
  // A copy, so that the tags can be set on it.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.settings.tags = all;
    const conversion done =
        convert(tone(c.file, c.settings), dir / (c.file + ".out"), kTags);
    ASSERT_EQ(done.outcome, convertOutcome::converted);
    const auto out = decodeFile(done.path);
    ASSERT_TRUE(out);
    std::map<std::string, std::string> want(own.begin(), own.end());
    want.insert({{"title", kTags.title},
                 {"artist", kTags.artist},
                 {"album", kTags.album}});
    std::map<std::string, std::string> got = out->tags;
    // These entries describe the container and the software that wrote it, not the source, so they
    // are taken out before comparing.
    std::erase_if(got, [](const auto& tag) {
      return tag.first == "encoder" || tag.first == "major_brand" ||
             tag.first == "minor_version" || tag.first == "compatible_brands";
    });
    // Comparing whole maps catches a tag too many as well as one that is missing or changed.
    EXPECT_EQ(got, want);
  }
}

// A source that decodes to less than one encoder frame is refused: the
// checker would call what some of them make damaged. One frame's worth
// converts into a file the checker plays.
TEST_F(AudioTest, RefusesASourceOfNextToNothing) {
  toneSettings late = toneOf(toneFormat::aac, 44100, 2);
  late.indexAfterData = true;  // rewrapped, not encoded
  // The limit is the 1024 samples of an AAC-LC frame, so 1023 are refused and 1024 accepted.
  // Lengths are written as samples over the rate to hit these counts. The AAC cases show that
  // copied packets face the refusal too.
  const struct {
    std::string name;
    std::string file;
    toneSettings tone;
    double seconds;
    convertOutcome outcome;
  } cases[] = {
      {"one sample", "a.wav", toneOf(toneFormat::wav, 44100, 2), 1.0 / 44100,
       convertOutcome::cantDecode},
      {"ten samples", "b.wav", toneOf(toneFormat::wav, 44100, 2), 10.0 / 44100,
       convertOutcome::cantDecode},
      {"a sample short of a frame", "c.wav", toneOf(toneFormat::wav, 44100, 2),
       1023.0 / 44100, convertOutcome::cantDecode},
      {"one frame", "d.wav", toneOf(toneFormat::wav, 44100, 2), 1024.0 / 44100,
       convertOutcome::converted},
      {"a tenth of a second", "e.wav", toneOf(toneFormat::wav, 44100, 2), 0.1,
       convertOutcome::converted},
      {"AAC of one sample", "f.m4a", late, 1.0 / 44100,
       convertOutcome::cantDecode},
      {"AAC of a tenth of a second", "g.m4a", late, 0.1,
       convertOutcome::converted},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Each case keeps its length apart from its tone, so one AAC tone can serve for two lengths.
    c.tone.seconds = c.seconds;
    const conversion done =
        convert(tone(c.file, c.tone), dir / (c.file + ".out"));
    EXPECT_EQ(done.outcome, c.outcome);
    if (c.outcome == convertOutcome::converted) {
      EXPECT_EQ(probeAudio(done.path).kind, audioKind::playsAsIs);
    }
  }
}

}  // namespace

namespace {

// The file at path, open for reading.
uniqueFd openForReading(const std::string& path) {
  // The callers below use get() on the returned temporary inside the call that reads from it. It
  // lives to the end of that full expression, so the descriptor is open for as long as it is
  // needed.
  return uniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

// ReplayGain tags are read where the source has them, in either form they
// are written; the loudness of a tone without them is measured as R128
// defines it (a stereo sine of peak A reads 20 log A LUFS), and a gain
// given to a conversion scales the tone by as much.
TEST_F(AudioTest, ReadsGainTagsMeasuresLoudnessAndAppliesAGain) {
  // By the formula this amplitude should read about -12.04 LUFS.
  constexpr double kAmplitude = 0.25;
  constexpr double kToleranceDb = 0.3;
  const struct {
    std::string file;
    toneFormat format;
  } tagged[] = {{"tagged.mp3", toneFormat::mp3},
                {"tagged.flac", toneFormat::flac}};
  for (const auto& c : tagged) {
    SCOPED_TRACE(c.file);
    toneSettings settings = toneOf(c.format, 44100, 2);
    // The album peak is left out on purpose: it has to come back as absent and not as zero.
    settings.tags = {{"REPLAYGAIN_TRACK_GAIN", "+6.00 dB"},
                     {"REPLAYGAIN_TRACK_PEAK", "0.250000"},
                     {"REPLAYGAIN_ALBUM_GAIN", "-3.50 dB"}};
    const replayGainTags got =
        readReplayGain(openForReading(tone(c.file, settings)).get());
    // Exact comparison works here because 6.0, 0.25 and -3.5 have exact binary forms, so parsing
    // the text has nothing to round.
    EXPECT_EQ(got.trackGainDb, 6.0);
    EXPECT_EQ(got.trackPeak, 0.25);
    EXPECT_EQ(got.albumGainDb, -3.5);
    EXPECT_FALSE(got.albumPeak);
  }
  toneSettings plain = toneOf(toneFormat::wav, 44100, 2, 3);
  plain.amplitude = kAmplitude;
  const std::string source = tone("plain.wav", plain);
  // The same descriptor is used to read the tags and then to measure, so measuring has to work
  // wherever the first call left the file position.
  const uniqueFd fd = openForReading(source);
  EXPECT_FALSE(readReplayGain(fd.get()).trackGainDb);
  const auto measured = measureLoudness(fd.get());
  ASSERT_TRUE(measured);
  EXPECT_NEAR(measured->lufs, 20 * std::log10(kAmplitude), kToleranceDb);
  EXPECT_NEAR(measured->peak, kAmplitude, kAmplitude * 0.05);
  // Silence has no loudness to report, so the result must be empty. A number here could be turned
  // into an enormous gain.
  EXPECT_FALSE(measureLoudness(
      openForReading(tone("quiet.wav", {.amplitude = 0})).get()));

  const auto level = [&](double gainDb) {
    // The gain goes into the name because freshFile refuses a path that exists, and this runs once
    // for each gain.
    const fs::path out = dir / ("gain" + std::to_string(gainDb) + ".m4a");
    const uniqueFd outFd = freshFile(out);
    EXPECT_EQ(
        convertAudio(source, outFd.get(),
                     encodeSettings{.gain = gainMode::track, .gainDb = gainDb},
                     {}),
        convertOutcome::converted);
    const auto decoded = decodeFile(out.string());
    return decoded ? fitTone(decoded->first, 44100, 1000).amplitude : 0.0;
  };
  // Level at a gain of 0 dB, the reference that takes the encoder's own effect out of the ratios.
  // At +6 dB the peak of 0.25 becomes about 0.5, still below full scale, so clipping does not bend
  // the result.
  const double unchanged = level(0);
  for (const double gainDb : {6.0, -6.0}) {
    EXPECT_NEAR(20 * std::log10(level(gainDb) / unchanged), gainDb,
                kToleranceDb)
        << gainDb;
  }
}

// The library a loading error names, as the Debian package to install.
TEST(AudioLibraries, AMissingLibraryNamesItsDebianPackage) {
  const struct {
    const char* error;
    const char* package;
  } cases[] = {
      {"libavformat.so.59: cannot open shared object file: No such file",
       "libavformat59"},
      {"libswresample.so.4: cannot open shared object file", "libswresample4"},
      {"/usr/lib/x86_64-linux-gnu/libavcodec.so.59: file too short",
       "libavcodec59"},
      {"libmp3lame.so.0: cannot open", "libmp3lame0"},
      {"libx264.so.164: cannot open", "libx264-164"},
      {"/opt/b/lib/brimvale/brimvale-audio.so: cannot open", "brimvale"},
      {"brimvale-audio.so: cannot open shared object file", "brimvale"},
      {"libavformat.so: cannot open", ""},
      {"libavformat.so.59.27: cannot open", ""},
      {"undefined symbol: av_packet_alloc", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debianPackageOf(c.error), c.package) << c.error;
  }
}
