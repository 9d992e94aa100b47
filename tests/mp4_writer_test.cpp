// The .m4a writer against the FFmpeg libraries' own muxer (with its index
// moved to the front): the same packets and tags give the same bytes.
#include "audio/mp4_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/av_handles.h"
#include "audio_gen.h"
#include "platform/scratch_file.h"
#include "test_util.h"

namespace {

using testutil::readFile;
using testutil::tempDir;
namespace fs = std::filesystem;

// One packet, its times in 1/rate units.
struct packet {
  std::string data;
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
};

// An AAC track as a demuxer hands it over.
struct track {
  mp4Audio audio;
  // This is kept apart from audio because writtenFile hands the writer audio alone, while the
  // libraries' muxer has to be told the channel count.
  int channels = 0;
  std::vector<packet> packets;
};

// The audio packets of the file at path, ADTS headers left out.
track readTrack(const std::string& path) {
  // A file that cannot be opened or probed gives a track without packets, so callers can tell
  // failure by that. The context is owned by inputPtr once it is open; when opening fails, the
  // library has already freed it.
  track t;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return t;
  const inputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return t;
  const AVStream& st = *in->streams[0];
  const AVCodecParameters& par = *st.codecpar;
  t.audio = {.sampleRate = par.sample_rate,
             .decoderConfig =
                 std::string(reinterpret_cast<const char*>(par.extradata),
                             static_cast<std::size_t>(par.extradata_size)),
             .bitRate = par.bit_rate};
  t.channels = par.ch_layout.nb_channels;
  // In this unit a time counts samples, so an AAC frame of 1024 samples lasts 1024 ticks at
  // whatever rate.
  const AVRational rate{1, par.sample_rate};
  const packetPtr pkt(av_packet_alloc());
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    // The demuxer counts in the stream's own time base, which need not be the sample rate, so the
    // times are converted before they are copied.
    av_packet_rescale_ts(pkt.get(), st.time_base, rate);
    int skip = 0;
    // An ADTS header starts with 0xFF and takes 7 bytes when it has no CRC, so a 300 byte packet
    // yields 293 bytes. The size test makes sure that something is left behind the header.
    if (pkt->size > 7 && pkt->data[0] == 0xFF) skip = 7;  // ADTS, no CRC
    t.packets.push_back(
        {std::string(reinterpret_cast<const char*>(pkt->data) + skip,
                     static_cast<std::size_t>(pkt->size - skip)),
         pkt->pts, pkt->dts, pkt->duration});
    // The packet's buffer is released here for the next read, which is why the bytes were copied
    // into a string first.
    av_packet_unref(pkt.get());
  }
  // A stream may come without a decoder configuration. The writer and the reference muxer then
  // both get these same bytes, so the comparison still rests on equal input.
  if (t.audio.decoderConfig.empty()) t.audio.decoderConfig = "\x12\x10";
  return t;
}

// The file that the libraries' muxer writes of t, as a converted file
// asks it to.
std::string referenceFile(const track& t, const mp4Tags& tags,
                          const fs::path& path) {
  AVFormatContext* raw = nullptr;
  // The container is chosen by the name "a.m4a", whatever path is called. The path still matters
  // to the context, because moving the index to the front makes the muxer read its own output
  // again under that name.
  if (avformat_alloc_output_context2(&raw,
                                     av_guess_format(nullptr, "a.m4a", nullptr),
                                     nullptr, path.c_str()) < 0) {
    return "";
  }
  const outputPtr out(raw);
  AVStream* st = avformat_new_stream(out.get(), nullptr);
  AVCodecParameters& par = *st->codecpar;
  par.codec_type = AVMEDIA_TYPE_AUDIO;
  par.codec_id = AV_CODEC_ID_AAC;
  par.sample_rate = t.audio.sampleRate;
  par.frame_size = 1024;
  par.bit_rate = t.audio.bitRate;
  av_channel_layout_default(&par.ch_layout, t.channels);
  // The context frees this block itself, so it must come from the library's allocator, and the
  // library expects zeroed padding behind the bytes.
  par.extradata = static_cast<uint8_t*>(
      av_mallocz(t.audio.decoderConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(t.audio.decoderConfig.begin(), t.audio.decoderConfig.end(),
            par.extradata);
  par.extradata_size = static_cast<int>(t.audio.decoderConfig.size());
  st->time_base = AVRational{1, t.audio.sampleRate};
  for (const auto& [key, value] : tags) {
    // The muxer writes this tag by itself with its own identification, so it is not passed on. The
    // writer is given the same text through its tags.
    if (key != "encoding_tool") {
      av_dict_set(&out->metadata, key.c_str(), value.c_str(), 0);
    }
  }
  AVIOContext* io = nullptr;
  if (avio_open(&io, path.c_str(), AVIO_FLAG_WRITE) < 0) return "";
  out->pb = io;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  // The header call takes out the options it used and leaves the others in the dictionary, which
  // therefore has to be freed whether or not the call succeeded.
  bool ok = avformat_write_header(out.get(), &options) >= 0;
  av_dict_free(&options);
  const packetPtr pkt(av_packet_alloc());
  for (const packet& p : t.packets) {
    if (!ok) break;
    ok = av_new_packet(pkt.get(), static_cast<int>(p.data.size())) == 0;
    std::copy(p.data.begin(), p.data.end(), pkt->data);
    pkt->pts = p.pts;
    pkt->dts = p.dts;
    pkt->duration = p.duration;
    // Writing the header may change the stream's time base, so the conversion uses the value found
    // there now, not the one set above.
    av_packet_rescale_ts(pkt.get(), AVRational{1, t.audio.sampleRate},
                         st->time_base);
    ok = ok && av_write_frame(out.get(), pkt.get()) >= 0;
    av_packet_unref(pkt.get());
  }
  // The trailer writes the index and moves it forward, so it needs the output still open. Closing
  // then flushes what is buffered, and the file can be read back.
  ok = ok && av_write_trailer(out.get()) >= 0;
  avio_closep(&io);
  return ok ? readFile(path) : "";
}

// What the writer makes of t, or "" when it fails.
std::string writtenFile(const track& t, const mp4Tags& tags,
                        const fs::path& path) {
  mp4Writer writer(t.audio, openScratchFile(), openScratchFile());
  for (const packet& p : t.packets) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(p.data.data());
    // The first refused packet ends the attempt, and the empty result makes the comparison fail,
    // since the reference is known not to be empty.
    if (!writer.add(std::span(bytes, p.data.size()), p.pts, p.dts,
                    p.duration)) {
      return "";
    }
  }
  // The cases write to the same path one after another. Without truncation a shorter file would
  // keep the tail of a longer one before it.
  const uniqueFd out(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return writer.finish(out, tags) ? readFile(path) : "";
}

// The identification comes from the FFmpeg headers this test is built with, so the expected bytes
// follow the library's version and no fixed text has to be kept up to date.
const mp4Tags kPlaylistTags{{"title", "\xE9\x9D\x92\xE3\x81\x84 Sky"},
                            {"artist", "Artist & Co"},
                            {"album", "An Album"},
                            {"encoding_tool", LIBAVFORMAT_IDENT}};

TEST(Mp4Writer, WritesTheBytesOfTheLibrariesMuxer) {
  const tempDir dir;
  // The lambda returns a value, so gtest's ASSERT macros cannot be used inside it. A tone that
  // could not be made gives a track without packets, which the loop below stops at.
  const auto made = [&](const std::string& name, toneSettings settings) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(writeTone(path, settings)) << name;
    return readTrack(path);
  };
  mp4Tags allTags = kPlaylistTags;
  allTags.insert({{"track", "3/12"},
                  {"disc", "2"},
                  {"date", "2001"},
                  {"genre", "Jazz"},
                  {"album_artist", "Various Artists"}});
  const track stereo = made("a.m4a", {.format = toneFormat::aac, .seconds = 1});
  // Packets of one size, which the index states once.
  track sameSizes = stereo;
  // Just the bytes are replaced. Times and durations stay as they were, so the sizes are what
  // differs from the first case.
  for (packet& p : sameSizes.packets) p.data = stereo.packets[1].data;
  // The first packet later than the start: an empty edit before it.
  track late = stereo;
  for (packet& p : late.packets) {
    // 4096 ticks are four frames of 1024. Moving both times by the same amount keeps their
    // distance and the order of the packets.
    p.pts += 4096;
    p.dts += 4096;
  }
  // Each case changes one thing that shapes the index: the tags, the rate and channels, the number
  // of packets, their sizes or the start time. The long one has 75 * 48000 / 1024, or about 3516,
  // packets.
  const struct {
    std::string name;
    track t;
    mp4Tags tags;
  } cases[] = {
      {"encoder's packets", stereo, kPlaylistTags},
      {"every tag", stereo, allTags},
      {"no title", stereo, {{"encoding_tool", LIBAVFORMAT_IDENT}}},
      {"mono 8 kHz",
       made("b.m4a", {.format = toneFormat::aac,
                      .seconds = 2,
                      .sampleRate = 8000,
                      .channels = 1}),
       kPlaylistTags},
      {"several chunks",
       made("c.m4a",
            {.format = toneFormat::aac, .seconds = 75, .sampleRate = 48000}),
       kPlaylistTags},
      {"ADTS, from time 0",
       made("d.aac", {.format = toneFormat::adts, .seconds = 1.5}),
       kPlaylistTags},
      {"one size", sameSizes, kPlaylistTags},
      {"starting late", late, kPlaylistTags},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.t.packets.empty());
    const std::string want = referenceFile(c.t, c.tags, dir / "want.m4a");
    // Both functions return an empty string on failure, so two failures would compare equal.
    // Stopping here keeps that from passing as a match.
    ASSERT_FALSE(want.empty());
    const std::string got = writtenFile(c.t, c.tags, dir / "got.m4a");
    EXPECT_EQ(testutil::firstDifference(got, want), "");
  }
}

TEST(Mp4Writer, RefusesWhatItCannotWrite) {
  const tempDir dir;
  const std::string path = (dir / "a.m4a").string();
  ASSERT_TRUE(writeTone(path, {.format = toneFormat::aac, .seconds = 1}));
  const track t = readTrack(path);
  // The shift is added to both times, so a packet can be placed anywhere on the time line without
  // changing its bytes or duration.
  const auto add = [](mp4Writer& w, const packet& p, int64_t shift) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(p.data.data());
    return w.add(std::span(bytes, p.data.size()), p.pts + shift, p.dts + shift,
                 p.duration);
  };
  const uniqueFd out(
      ::open((dir / "b.m4a").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // One tick past 2^31 at the track's rate: about 12 hours at 48 kHz.
  const int64_t pastTicks = int64_t{1} << 31;
  const struct {
    std::string name;
    std::function<bool(mp4Writer&)> use;
    bool tooLarge;  // a fault of the track, not of the disk
  } cases[] = {
      {"no packets", [](mp4Writer& w) { return w.finish(fileRef(-1), {}); },
       false},
      {"a full disk",
       [&](mp4Writer& w) {
         // What add returns is not looked at here: the packets are handed over as usual, and the
         // refusal is expected from finish.
         for (const packet& p : t.packets) add(w, p, 0);
         // Writes to this Linux device fail with "no space left", so a full disk can be had
         // without filling one.
         const uniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
         return w.finish(full, kPlaylistTags);
       },
       false},
      {"a track longer than its time fields hold",
       [&](mp4Writer& w) {
         // Any of the three steps may be the one that refuses, as the chain is false either way.
         // What counts is that the reason is then reported as the track's length.
         return add(w, t.packets.front(), 0) &&
                add(w, t.packets.back(), pastTicks) &&
                w.finish(out, kPlaylistTags);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new writer with its own scratch files, so neither packets nor the tooLarge
    // state carry over.
    mp4Writer writer(t.audio, openScratchFile(), openScratchFile());
    EXPECT_FALSE(c.use(writer));
    // This is asked after the refusal because the calls made by use are what set the answer.
    EXPECT_EQ(writer.tooLarge(), c.tooLarge);
  }
}

}  // namespace
