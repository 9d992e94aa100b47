#include "audio_gen.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <string_view>

#include "audio/av_handles.h"

namespace {

struct formatInfo {
  toneFormat format;
  std::string_view suffix;
  const char* muxedAs;  // a name that FFmpeg picks the muxer by
  const char* encoder;
};

// ".alac.m4a" comes before ".m4a", which it also ends with.
constexpr std::array<formatInfo, 6> kFormats{{
    {toneFormat::wav, ".wav", "a.wav", "pcm_s16le"},
    {toneFormat::mp3, ".mp3", "a.mp3", "libmp3lame"},
    {toneFormat::flac, ".flac", "a.flac", "flac"},
    {toneFormat::alac, ".alac.m4a", "a.m4a", "alac"},
    {toneFormat::aac, ".m4a", "a.m4a", "aac"},
    {toneFormat::adts, ".aac", "a.aac", "aac"},
}};

constexpr int kPcmFrameSamples = 1024;  // for encoders that take any size
constexpr char kTestKey[] = "00112233445566778899aabbccddeeff";  // and its ID

// A format with no row falls back to the first one, WAV.
const formatInfo& infoFor(toneFormat format) {
  for (const formatInfo& info : kFormats) {
    if (info.format == format) return info;
  }
  return kFormats[0];
}

// A null list means the codec states no limit, so any positive rate passes here; otherwise the
// list ends at a 0 entry.
bool takesRate(const AVCodec* codec, int rate) {
  if (codec->supported_samplerates == nullptr) return rate > 0;
  for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
    if (*r == rate) return true;
  }
  return false;
}

// Sets the encoder's layout to the first one it takes with that many
// channels; false when it takes none.
bool pickLayout(const AVCodec* codec, int channels, AVChannelLayout& out) {
  if (codec->ch_layouts == nullptr) {
    av_channel_layout_default(&out, channels);
    return true;
  }
  // The list ends at an entry with no channels.
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
    if (l->nb_channels == channels) return av_channel_layout_copy(&out, l) == 0;
  }
  return false;
}

codecPtr openEncoder(const formatInfo& info, const toneSettings& settings,
                     bool globalHeader) {
  const AVCodec* codec = avcodec_find_encoder_by_name(info.encoder);
  // A codec that lists no sample formats is refused here because the first entry is read below.
  if (codec == nullptr || codec->sample_fmts == nullptr ||
      !takesRate(codec, settings.sampleRate)) {
    return nullptr;
  }
  codecPtr enc(avcodec_alloc_context3(codec));
  if (!enc || !pickLayout(codec, settings.channels, enc->ch_layout)) {
    return nullptr;
  }
  // Takes whichever format the encoder lists first; putSample converts to it.
  enc->sample_fmt = codec->sample_fmts[0];
  enc->sample_rate = settings.sampleRate;
  // One tick is one sample, so a frame's pts is simply the count of samples before it.
  enc->time_base = AVRational{1, settings.sampleRate};
  if (info.format == toneFormat::aac || info.format == toneFormat::adts) {
    enc->profile =
        settings.mainProfile ? FF_PROFILE_AAC_MAIN : FF_PROFILE_AAC_LOW;
  }
  // Has to be set before avcodec_open2: such containers keep the codec's setup data in their own
  // header, not in the packets.
  if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) return nullptr;
  return enc;
}

// Stores v (within -1 to 1) as sample i of channel ch in the frame's format.
void putSample(AVFrame& frame, int ch, int i, double v) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int width = av_get_bytes_per_sample(format);
  // Planar formats have one buffer per channel, packed ones interleave channels in buffer 0.
  // Sample 3 of channel 1 in 16-bit stereo is at index 3 of plane 1 (byte 6), or at index 3 * 2 +
  // 1 = 7 of the packed buffer (byte 14).
  const int index = planar ? i : i * frame.ch_layout.nb_channels + ch;
  uint8_t* at = frame.extended_data[planar ? ch : 0] +
                static_cast<std::ptrdiff_t>(index) * width;
  // Mapping to the packed twin lets one case serve both layouts.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16: {
      const auto s = static_cast<int16_t>(std::lrint(v * INT16_MAX));
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AV_SAMPLE_FMT_S32: {
      const auto s = static_cast<int32_t>(std::lrint(v * INT32_MAX));
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AV_SAMPLE_FMT_FLT: {
      const auto s = static_cast<float>(v);
      std::memcpy(at, &s, sizeof s);
      break;
    }
    default:
      std::memcpy(at, &v, sizeof v);  // the only format left is double
  }
}

// Sends frame (null to drain) and writes every packet the encoder gives back.
bool encodeAndWrite(AVCodecContext* enc, AVFormatContext* out,
                    const AVFrame* frame, AVPacket* pkt) {
  if (avcodec_send_frame(enc, frame) < 0) return false;
  for (;;) {
    const int got = avcodec_receive_packet(enc, pkt);
    // EAGAIN means the encoder wants another frame, EOF that a drain is complete; both are normal
    // ends.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    // Writing the header may have changed the stream's time base, so timestamps are converted from
    // the encoder's.
    av_packet_rescale_ts(pkt, enc->time_base, out->streams[0]->time_base);
    pkt->stream_index = 0;
    // This call takes over the packet's data and leaves pkt blank, ready for the next receive.
    if (av_interleaved_write_frame(out, pkt) < 0) return false;
  }
}

bool writeSamples(AVCodecContext* enc, AVFormatContext* out,
                  const toneSettings& settings) {
  const bool anySize =
      enc->frame_size == 0 ||
      (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  const int frameSize = anySize ? kPcmFrameSamples : enc->frame_size;
  const framePtr frame(av_frame_alloc());
  const packetPtr pkt(av_packet_alloc());
  if (!frame || !pkt) return false;
  frame->format = enc->sample_fmt;
  frame->sample_rate = enc->sample_rate;
  frame->nb_samples = frameSize;
  if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
      av_frame_get_buffer(frame.get(), 0) < 0) {
    return false;
  }
  const int64_t total = std::llround(settings.seconds * settings.sampleRate);
  const double step =
      2 * std::numbers::pi * settings.frequency / settings.sampleRate;
  uint32_t noise = 1;  // a linear congruential generator's state
  const auto sample = [&](int64_t at) {
    if (!settings.noise) {
      return settings.amplitude * std::sin(step * static_cast<double>(at));
    }
    noise = noise * 1664525U + 1013904223U;
    return settings.amplitude *
           (static_cast<double>(noise >> 8) / (1U << 23) - 1);
  };
  for (int64_t done = 0; done < total; done += frame->nb_samples) {
    if (av_frame_make_writable(frame.get()) < 0) return false;
    frame->nb_samples =
        static_cast<int>(std::min<int64_t>(frameSize, total - done));
    for (int i = 0; i < frame->nb_samples; ++i) {
      const double v = sample(done + i);
      for (int ch = 0; ch < settings.channels; ++ch) {
        putSample(*frame, ch, i, v);
      }
    }
    frame->pts = done;
    if (!encodeAndWrite(enc, out, frame.get(), pkt.get())) return false;
  }
  return encodeAndWrite(enc, out, nullptr, pkt.get());
}

}  // namespace

// The match is case-sensitive, and a path that is nothing but a suffix, such as ".wav", gives
// nullopt.
std::optional<toneFormat> toneFormatFor(std::string_view path) {
  for (const formatInfo& info : kFormats) {
    if (path.size() > info.suffix.size() && path.ends_with(info.suffix)) {
      return info.format;
    }
  }
  return std::nullopt;
}

namespace {

// Opens path as out's file and writes all of it: header, samples, trailer.
bool writeFile(AVFormatContext& out, AVCodecContext& enc,
               const std::string& path, const toneSettings& settings) {
  AVIOContext* io = nullptr;
  if (avio_open(&io, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  openedIoPtr file(io);
  out.pb = file.get();
  AVDictionary* options = nullptr;
  const bool mp4 =
      settings.format == toneFormat::alac || settings.format == toneFormat::aac;
  if (mp4 && !settings.indexAfterData) {
    av_dict_set(&options, "movflags", "+faststart", 0);  // as a library's own
  }
  for (const auto& [key, value] : settings.tags) {
    av_dict_set(&out.metadata, key.c_str(), value.c_str(), 0);
    // MP4 keeps a tag of no standard name, as ReplayGain's, only by name.
    if (mp4 && key.starts_with("REPLAYGAIN_")) {
      // Appending keeps an earlier value: "+faststart" becomes "+faststart+use_metadata_tags".
      av_dict_set(&options, "movflags", "+use_metadata_tags", AV_DICT_APPEND);
    }
  }
  if (settings.encrypted) {
    av_dict_set(&options, "encryption_scheme", "cenc-aes-ctr", 0);
    av_dict_set(&options, "encryption_key", kTestKey, 0);
    av_dict_set(&options, "encryption_kid", kTestKey, 0);
  }
  const int header = avformat_write_header(&out, &options);
  // The header call leaves the options it didn't use in the dictionary, so it is freed whether or
  // not that call succeeded.
  av_dict_free(&options);
  if (header < 0 || !writeSamples(&enc, &out, settings) ||
      av_write_trailer(&out) < 0) {
    return false;
  }
  // Ownership is taken back so that the result of closing can be checked: buffered bytes may reach
  // the disk only then.
  io = file.release();
  return avio_closep(&io) >= 0;
}

constexpr std::size_t kAdtsHeader = 7;  // without a CRC

// CRC-16 as ADTS uses it (polynomial 0x8005, all ones at the start).
uint16_t adtsCrc(std::string_view bytes) {
  uint16_t crc = 0xFFFF;
  for (const char c : bytes) {
    // Bytes enter at the top of the register and are shifted out highest bit first.
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>(crc << 1 ^ 0x8005)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Rewrites the ADTS file at path with a CRC field after each header: the
// header says so and counts the field in its frame length. The CRC covers
// the header alone (what it covers of the payload no decoder here checks).
bool addAdtsCrcs(const std::string& path) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return false;
  }
  std::string out;
  for (std::size_t at = 0; at + kAdtsHeader <= bytes.size();) {
    auto* h = reinterpret_cast<uint8_t*>(bytes.data() + at);
    // The 13-bit frame length, header included, spans three bytes: 2 bits, 8 bits, 3 bits. A
    // length of 371 is 0, 46 and 3; with the CRC field, 373 is 0, 46 and 5.
    const std::size_t length = (h[3] & 3U) << 11 | h[4] << 3 | h[5] >> 5;
    // A set low bit in byte 1 means the frame has no CRC, which the 7-byte header size relies on.
    // A length under 7 would make the payload size below wrap around.
    if ((h[1] & 1) == 0 || length < kAdtsHeader || at + length > bytes.size()) {
      return false;
    }
    const std::size_t longer = length + 2;
    // The flag and length are changed before the CRC is computed, since it has to cover the header
    // as written.
    h[1] &= 0xFE;
    h[3] = static_cast<uint8_t>((h[3] & 0xFC) | longer >> 11);
    h[4] = static_cast<uint8_t>(longer >> 3);
    h[5] = static_cast<uint8_t>((h[5] & 0x1F) | (longer & 7) << 5);
    const std::string_view header(bytes.data() + at, kAdtsHeader);
    const uint16_t crc = adtsCrc(header);
    out += header;
    out += static_cast<char>(crc >> 8);
    out += static_cast<char>(crc & 0xFF);
    out.append(bytes, at + kAdtsHeader, length - kAdtsHeader);
    at += length;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // Closing first flushes the stream, so a late write error shows in fail().
  file.close();
  return !file.fail();
}

bool makeTone(const std::string& path, const toneSettings& settings) {
  const formatInfo& info = infoFor(settings.format);
  if (settings.encrypted && settings.format != toneFormat::aac) return false;
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(
          &raw, av_guess_format(nullptr, info.muxedAs, nullptr), nullptr,
          path.c_str()) < 0) {
    return false;
  }
  const outputPtr out(raw);
  const codecPtr enc = openEncoder(
      info, settings, (out->oformat->flags & AVFMT_GLOBALHEADER) != 0);
  AVStream* st = enc ? avformat_new_stream(out.get(), nullptr) : nullptr;
  if (st == nullptr ||
      avcodec_parameters_from_context(st->codecpar, enc.get()) < 0) {
    return false;
  }
  st->time_base = enc->time_base;
  if (!writeFile(*out, *enc, path, settings)) return false;
  // A CRC request for another format fails only here, after the file is written; writeTone then
  // removes it.
  return !settings.adtsCrc ||
         (settings.format == toneFormat::adts && addAdtsCrcs(path));
}

}  // namespace

bool writeTone(const std::string& path, const toneSettings& settings) {
  // The level is global to FFmpeg's logging, so it stays quiet for the process after this call.
  av_log_set_level(AV_LOG_QUIET);  // the encoders' notes reach standard error
  if (makeTone(path, settings)) return true;
  std::error_code ignored;  // there may be nothing to remove
  // This also removes an older file at path when the failure came before the output was opened.
  std::filesystem::remove(path, ignored);
  return false;
}
