// The audio module: probing with the demuxers and decoders, and conversion:
// decode, resample to 44.1 kHz float, queue whole encoder frames, encode
// AAC-LC, write an MP4. Built as a module of its own, loaded on first use.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "audio/av_handles.h"
#include "audio/av_source.h"
#include "audio/mp4_writer.h"
#include "platform/file_io.h"
#include "platform/scratch_file.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

constexpr int kProbePackets = 32;  // audio packets tried for a first frame
constexpr int kAdtsHeader = 7;     // without its CRC
// The AAC that the player decodes.
constexpr int kMinPlayedRate = 8000;   // Hz
constexpr int kMaxPlayedRate = 48000;  // Hz
constexpr int kMaxPlayedChannels = 2;
// The tags a converted file keeps from its source, beside the playlist's.
constexpr std::array<const char*, 5> kSourceTags{"track", "disc", "date",
                                                 "genre", "album_artist"};

bool packetEncrypted(const AVPacket& pkt) {
  return av_packet_get_side_data(&pkt, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) !=
         nullptr;
}

// The length the file states, or failing that the demuxer's guess; 0 when
// there is neither.
double knownSeconds(const AVFormatContext& in, const AVStream& st) {
  if (st.duration != AV_NOPTS_VALUE && st.duration > 0) {
    return static_cast<double>(st.duration) * av_q2d(st.time_base);
  }
  return in.duration > 0 ? static_cast<double>(in.duration) / AV_TIME_BASE : 0;
}

// The length the file's headers state, or nullopt when it is only guessed
// from the bitrate or not known.
std::optional<double> statedSeconds(const AVFormatContext& in,
                                    const AVStream& st) {
  const double seconds = knownSeconds(in, st);
  if (in.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE ||
      seconds <= 0) {
    return std::nullopt;
  }
  return seconds;
}

// ---- Naming --------------------------------------------------------------

// An MP4-family file: read by the MP4 demuxer, with a file type box that
// does not call it a MOV file ("qt  ").
bool isMp4Family(const AVFormatContext& in) {
  if (!std::string_view(in.iformat->name).starts_with("mov,mp4")) return false;
  const AVDictionaryEntry* brand =
      av_dict_get(in.metadata, "major_brand", nullptr, 0);
  return brand != nullptr && std::string_view(brand->value) != "qt  ";
}

// True when the file's top-level boxes hold its media data (mdat) before
// its index (moov): a player must read to the end before it can start.
bool indexAfterData(int fd) {
  constexpr std::size_t kBoxHead = 16;  // size, type, and a 64-bit size
  std::array<uint8_t, kBoxHead> head{};
  for (int64_t at = 0;;) {
    const int64_t got = readAt(fileRef(fd), head.data(), head.size(), at);
    if (got < 8) return false;
    const auto big = [&](std::size_t from, int n) {
      uint64_t v = 0;
      for (int k = 0; k < n; ++k) v = v << 8 | head[from + k];
      return v;
    };
    const std::string_view type(reinterpret_cast<const char*>(&head[4]), 4);
    if (type == "moov") return false;
    if (type == "mdat") return true;
    uint64_t size = big(0, 4);
    if (size == 1 && got >= static_cast<int64_t>(kBoxHead)) size = big(8, 8);
    if (size < 8 || size > uint64_t{INT64_MAX} - static_cast<uint64_t>(at)) {
      return false;  // the last box, or a broken one: the demuxer judges it
    }
    at += static_cast<int64_t>(size);
  }
}

// What keeps an AAC stream out of what the player plays; empty when
// nothing does.
std::vector<std::string> aacMisfits(const AVCodecParameters& par) {
  std::vector<std::string> misfits;
  const int p = par.profile;
  if (p != FF_PROFILE_AAC_LOW && p != FF_PROFILE_AAC_HE &&
      p != FF_PROFILE_AAC_HE_V2) {
    const char* name = avcodec_profile_name(par.codec_id, p);
    misfits.push_back(std::string("AAC ") +
                      (name != nullptr ? name : "of an unknown profile"));
  }
  if (par.sample_rate < kMinPlayedRate || par.sample_rate > kMaxPlayedRate) {
    misfits.push_back("AAC at " + std::to_string(par.sample_rate) + " Hz");
  }
  if (par.ch_layout.nb_channels > kMaxPlayedChannels) {
    misfits.push_back("AAC with " + std::to_string(par.ch_layout.nb_channels) +
                      " channels");
  }
  return misfits;
}

// True when the stream is AAC whose packets the player decodes as they are,
// wherever the file keeps them.
bool playedPackets(const AVCodecParameters& par) {
  return par.codec_id == AV_CODEC_ID_AAC && aacMisfits(par).empty();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += (all.empty() ? "" : ", ") + part;
  return all;
}

// "MOV", "ADTS", or the demuxer's first name ("matroska", "ogg").
std::string containerLabel(const AVFormatContext& in) {
  const std::string_view name = in.iformat->name;
  if (name.starts_with("mov,mp4")) return "MOV";
  if (name == "aac") return "ADTS";
  return std::string(name.substr(0, name.find(',')));
}

std::string audioName(const AVFormatContext& in, const AVCodecParameters& par) {
  struct codecLabel {
    AVCodecID id;
    const char* label;
  };
  static constexpr std::array<codecLabel, 6> kLabels{{
      {AV_CODEC_ID_AAC, "AAC"},
      {AV_CODEC_ID_MP3, "MP3"},
      {AV_CODEC_ID_ALAC, "ALAC"},
      {AV_CODEC_ID_FLAC, "FLAC"},
      {AV_CODEC_ID_VORBIS, "Vorbis"},
      {AV_CODEC_ID_OPUS, "Opus"},
  }};
  const std::string_view codec = avcodec_get_name(par.codec_id);
  const std::string_view demuxer = in.iformat->name;
  if (codec.starts_with("pcm_")) {  // named by its file, as people do
    if (demuxer == "wav") return "WAV audio";
    if (demuxer == "aiff") return "AIFF audio";
    return "PCM audio";
  }
  for (const codecLabel& l : kLabels) {
    if (l.id != par.codec_id) continue;
    std::string name = std::string(l.label) + " audio";
    if (l.id == AV_CODEC_ID_AAC && !isMp4Family(in)) {
      name += " (" + containerLabel(in) + ")";
    }
    return name;
  }
  return std::string(codec) + " audio";
}

enum class firstFrame { decoded, encrypted, failed };

// Reads the stream's first packets until one decodes into audio; passes
// over packets that do not decode, as a conversion does.
firstFrame decodeFirstFrame(AVFormatContext& in, const AVStream& st) {
  const codecPtr dec = openDecoder(st);
  const packetPtr pkt(av_packet_alloc());
  const framePtr frame(av_frame_alloc());
  if (!dec || !pkt || !frame) return firstFrame::failed;
  for (int tried = 0; tried < kProbePackets;) {
    const int read = av_read_frame(&in, pkt.get());
    if (read < 0) {
      avcodec_send_packet(dec.get(), nullptr);  // what it holds back
      return avcodec_receive_frame(dec.get(), frame.get()) == 0
                 ? firstFrame::decoded
                 : firstFrame::failed;
    }
    if (pkt->stream_index == st.index) {
      ++tried;
      if (packetEncrypted(*pkt)) return firstFrame::encrypted;
      if (avcodec_send_packet(dec.get(), pkt.get()) == 0 &&
          avcodec_receive_frame(dec.get(), frame.get()) == 0) {
        return firstFrame::decoded;
      }
    }
    av_packet_unref(pkt.get());
  }
  return firstFrame::failed;
}

// False when the stream's packets stop short of the length its headers
// state: reading on from a seek near that end finds no packet there. True
// when the file states no length or cannot seek.
bool reachesStatedEnd(AVFormatContext& in, const AVStream& st) {
  constexpr double kMaxTimestamp = 0x1p62;  // a file's own may be anything
  const auto stated = statedSeconds(in, st);
  if (!stated || *stated <= kShortfallSeconds) return true;
  const double start =
      st.start_time == AV_NOPTS_VALUE ? 0 : static_cast<double>(st.start_time);
  const double near = (*stated - kShortfallSeconds) / av_q2d(st.time_base);
  if (!(std::abs(start + near) < kMaxTimestamp) ||
      av_seek_frame(&in, st.index, static_cast<int64_t>(start + near),
                    AVSEEK_FLAG_BACKWARD) < 0) {
    return true;
  }
  const packetPtr pkt(av_packet_alloc());
  if (!pkt) return true;
  while (av_read_frame(&in, pkt.get()) >= 0) {  // the seek may land early
    const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (pkt->stream_index == st.index && at != AV_NOPTS_VALUE &&
        static_cast<double>(at) + static_cast<double>(pkt->duration) - start >=
            near) {
      return true;
    }
    av_packet_unref(pkt.get());
  }
  return false;
}

// ---- Writing to the caller's descriptor ------------------------------------

codecPtr openEncoder(int channels, const encodeSettings& settings) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return nullptr;
  codecPtr enc(avcodec_alloc_context3(codec));
  if (!enc) return nullptr;
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->sample_rate = kConvertedRate;
  av_channel_layout_default(&enc->ch_layout, channels);
  enc->bit_rate = int64_t{settings.bitrateKbps} * 1000;
  enc->profile = FF_PROFILE_AAC_LOW;
  enc->time_base = AVRational{1, kConvertedRate};
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps it in the index
  enc->thread_count = 1;
  // Noise substitution is AAC-LC, but small hardware decoders play it as
  // squeaks, and at these bitrates it saves little.
  if (av_opt_set_int(enc->priv_data, "aac_pns", 0, 0) < 0 ||
      avcodec_open2(enc.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  return enc;
}

// The playlist's tags, those of kSourceTags that the source has, and the
// libraries' name, as their muxer writes it.
mp4Tags tagsFor(const audioTags& tags, const AVFormatContext& in,
                const AVStream& st) {
  mp4Tags all{{"title", tags.title},
              {"artist", tags.artist},
              {"album", tags.album},
              {"encoding_tool", LIBAVFORMAT_IDENT}};
  for (const char* key : kSourceTags) {
    const AVDictionaryEntry* e = av_dict_get(in.metadata, key, nullptr, 0);
    if (e == nullptr) e = av_dict_get(st.metadata, key, nullptr, 0);
    if (e != nullptr) all[key] = e->value;
  }
  return all;
}

// A writer of the converted file with scratch files of its own; nullopt
// when they cannot be made.
std::optional<mp4Writer> openWriter(const AVCodecParameters& par,
                                    std::string decoderConfig) {
  uniqueFd data = openScratchFile();
  uniqueFd table = openScratchFile();
  if (!data || !table) return std::nullopt;
  return mp4Writer(mp4Audio{.sampleRate = par.sample_rate,
                            .decoderConfig = std::move(decoderConfig),
                            .bitRate = par.bit_rate},
                   std::move(data), std::move(table));
}

std::string extradata(const AVCodecParameters& par) {
  return {reinterpret_cast<const char*>(par.extradata),
          static_cast<std::size_t>(std::max(par.extradata_size, 0))};
}

bool addPacket(mp4Writer& writer, const AVPacket& pkt, int skip = 0) {
  const int64_t pts = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts;
  const int64_t dts = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pts;
  return pts != AV_NOPTS_VALUE &&
         writer.add(std::span(pkt.data + skip,
                              static_cast<std::size_t>(pkt.size - skip)),
                    pts, dts, pkt.duration);
}

// ---- Converting ----------------------------------------------------------

// Why writer refused: a track too large for the file, which a retry or
// more scratch space would not mend, or a failed write.
convertOutcome writeFault(const mp4Writer& writer) {
  return writer.tooLarge() ? convertOutcome::tooLong
                           : convertOutcome::cantWrite;
}

convertOutcome finished(mp4Writer& writer, int outFd, const mp4Tags& tags) {
  return writer.finish(fileRef(outFd), tags) ? convertOutcome::converted
                                             : writeFault(writer);
}

// What a source's audio packets decoded to.
struct decodeTally {
  double seconds = 0;
  int packets = 0;   // of the source's audio stream
  int rejected = 0;  // of those, the ones that did not decode
};

// One conversion under way, from decoded frames to written packets.
struct pipeline {
  AVCodecContext* dec = nullptr;
  AVCodecContext* enc = nullptr;
  mp4Writer* writer = nullptr;
  resamplerPtr resampler;
  fifoPtr queue;       // resampled samples not yet encoded
  framePtr decoded;    // one decoder frame at a time
  framePtr resampled;  // what the resampler made of it
  framePtr encoderFrame;
  packetPtr packet;  // one encoded packet at a time
  int64_t encodedSamples = 0;
  float gain = 1;  // every resampled sample is scaled by it
  decodeTally tally;
  // A span: its samples at the source's rate, and where the next decoded
  // sample lies; cut once a frame begins at or past its end.
  std::optional<sourceSpan> span;
  AVRational timeBase{};  // of the source's stream
  int64_t nextSample = 0;
  framePtr part;  // the span's part of a decoded frame
  bool cut = false;
  bool writeFailed = false;
  bool (*stopWanted)() = nullptr;  // polled before each packet
  bool stopped = false;
};

// True when stopWanted (may be null) asks the conversion to end.
bool stopAsked(bool (*stopWanted)()) {
  return stopWanted != nullptr && stopWanted();
}

bool makePipeline(pipeline& p, AVCodecContext* dec, AVCodecContext* enc,
                  mp4Writer* writer) {
  p.dec = dec;
  p.enc = enc;
  p.writer = writer;
  p.resampler.reset(swr_alloc());
  p.queue.reset(av_audio_fifo_alloc(
      AV_SAMPLE_FMT_FLTP, enc->ch_layout.nb_channels, enc->frame_size));
  p.decoded.reset(av_frame_alloc());
  p.resampled.reset(av_frame_alloc());
  p.encoderFrame.reset(av_frame_alloc());
  p.packet.reset(av_packet_alloc());
  if (!p.resampler || !p.queue || !p.decoded || !p.resampled ||
      !p.encoderFrame || !p.packet) {
    return false;
  }
  AVFrame& f = *p.encoderFrame;
  f.format = AV_SAMPLE_FMT_FLTP;
  f.sample_rate = kConvertedRate;
  f.nb_samples = enc->frame_size;
  return av_channel_layout_copy(&f.ch_layout, &enc->ch_layout) >= 0 &&
         av_frame_get_buffer(&f, 0) >= 0;
}

// Sends frame (null to drain) to the encoder and writes what comes out.
bool encode(pipeline& p, const AVFrame* frame) {
  if (avcodec_send_frame(p.enc, frame) < 0) return false;
  for (;;) {
    const int got = avcodec_receive_packet(p.enc, p.packet.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    // The encoder's time base is the track's.
    const bool added = addPacket(*p.writer, *p.packet);
    av_packet_unref(p.packet.get());
    if (!added) {
      p.writeFailed = true;
      return false;
    }
  }
}

// Encodes every whole frame's worth of queued samples; at the end, the rest.
bool encodeQueued(pipeline& p, bool atEnd) {
  AVFrame& f = *p.encoderFrame;
  for (;;) {
    const int queued = av_audio_fifo_size(p.queue.get());
    if (queued == 0 || (queued < p.enc->frame_size && !atEnd)) return true;
    f.nb_samples = p.enc->frame_size;
    if (av_frame_make_writable(&f) < 0) return false;
    f.nb_samples = std::min(queued, p.enc->frame_size);
    if (av_audio_fifo_read(p.queue.get(), reinterpret_cast<void**>(f.data),
                           f.nb_samples) != f.nb_samples) {
      return false;
    }
    f.pts = p.encodedSamples;
    p.encodedSamples += f.nb_samples;
    if (!encode(p, &f)) return false;
  }
}

// Scales every sample of frame, planar float, by gain.
void applyGain(AVFrame& frame, float gain) {
  if (gain == 1) return;
  for (int ch = 0; ch < frame.ch_layout.nb_channels; ++ch) {
    auto* x = reinterpret_cast<float*>(frame.extended_data[ch]);
    for (int i = 0; i < frame.nb_samples; ++i) x[i] *= gain;
  }
}

// Resamples frame (null to drain) and queues the result; a change in the
// input's format mid-stream drains the resampler and sets it up anew.
bool resample(pipeline& p, const AVFrame* frame) {
  AVFrame& out = *p.resampled;
  for (int attempt = 0; attempt < 2; ++attempt) {
    av_frame_unref(&out);
    out.format = AV_SAMPLE_FMT_FLTP;
    out.sample_rate = kConvertedRate;
    if (av_channel_layout_copy(&out.ch_layout, &p.enc->ch_layout) < 0) {
      return false;
    }
    const int done = swr_convert_frame(p.resampler.get(), &out, frame);
    if (done == AVERROR_INPUT_CHANGED && attempt == 0) {
      if (!resample(p, nullptr)) return false;
      swr_close(p.resampler.get());
      continue;
    }
    if (done < 0) return false;
    applyGain(out, p.gain);
    return out.nb_samples == 0 ||
           av_audio_fifo_write(p.queue.get(),
                               reinterpret_cast<void**>(out.extended_data),
                               out.nb_samples) == out.nb_samples;
  }
  return false;
}

// The sample of a frame's rate that frames of a cue sheet's span start at.
int64_t spanSample(int64_t frames, int rate) {
  return av_rescale(frames, rate, kSpanFramesPerSecond);
}

// What of frame f lies within p's span: f itself, a new frame of that
// part, or null for none (p.cut once f begins past the span's end).
const AVFrame* spanPart(pipeline& p, const AVFrame& f) {
  const int64_t pts = f.best_effort_timestamp;
  int64_t first = p.nextSample;
  if (pts != AV_NOPTS_VALUE) {
    first = av_rescale_q(pts, p.timeBase, AVRational{1, f.sample_rate});
  }
  p.nextSample = first + f.nb_samples;
  const int64_t from = spanSample(p.span->from, f.sample_rate);
  const int64_t to = p.span->to ? spanSample(*p.span->to, f.sample_rate)
                                : std::numeric_limits<int64_t>::max();
  if (first >= to) p.cut = true;
  const int64_t skip = std::max<int64_t>(from - first, 0);
  const int64_t keep = std::min<int64_t>(f.nb_samples, to - first) - skip;
  if (keep <= 0) return nullptr;
  if (skip == 0 && keep == f.nb_samples) return &f;
  AVFrame& part = *p.part;
  av_frame_unref(&part);
  part.format = f.format;
  part.sample_rate = f.sample_rate;
  part.nb_samples = static_cast<int>(keep);
  if (av_channel_layout_copy(&part.ch_layout, &f.ch_layout) < 0 ||
      av_frame_get_buffer(&part, 0) < 0 ||
      av_samples_copy(part.extended_data, f.extended_data, 0,
                      static_cast<int>(skip), part.nb_samples,
                      f.ch_layout.nb_channels,
                      static_cast<AVSampleFormat>(f.format)) < 0) {
    return nullptr;
  }
  return &part;
}

// Decodes packet (null to drain) and takes each frame through to the muxer.
// A packet that does not decode is counted and passed over.
bool decode(pipeline& p, const AVPacket* packet) {
  if (packet != nullptr) ++p.tally.packets;
  if (avcodec_send_packet(p.dec, packet) < 0) {
    ++p.tally.rejected;
    return packet != nullptr;
  }
  AVFrame& f = *p.decoded;
  for (;;) {
    const int got = avcodec_receive_frame(p.dec, &f);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0 || f.sample_rate <= 0) {
      ++p.tally.rejected;
      return packet != nullptr;
    }
    settleLayout(f.ch_layout);
    const AVFrame* kept = p.span ? spanPart(p, f) : &f;
    if (kept == nullptr) {
      av_frame_unref(&f);
      if (p.cut) return true;
      continue;
    }
    p.tally.seconds +=
        static_cast<double>(kept->nb_samples) / kept->sample_rate;
    const bool ok = resample(p, kept) && encodeQueued(p, false);
    av_frame_unref(&f);
    if (!ok) return false;
  }
}

// Reads the whole source through the pipeline and finishes the file.
bool run(pipeline& p, AVFormatContext& in, const AVStream& st) {
  const packetPtr pkt(av_packet_alloc());
  if (!pkt) return false;
  for (;;) {
    if (stopAsked(p.stopWanted)) {
      p.stopped = true;
      return false;
    }
    const int read = av_read_frame(&in, pkt.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return false;
    const bool ok = pkt->stream_index != st.index ||
                    (!packetEncrypted(*pkt) && decode(p, pkt.get()));
    av_packet_unref(pkt.get());
    if (!ok) return false;
    if (p.cut) break;
  }
  return decode(p, nullptr) && resample(p, nullptr) && encodeQueued(p, true) &&
         encode(p, nullptr);
}

// Sets the kind and name of audio that decodes: AAC in the player's profile,
// in an MP4-family file with its index first, plays as it is; the rest is
// converted, named by what keeps it out.
void classify(const AVFormatContext& in, const AVStream& st, int fd,
              const std::string& name, audioProbe& probe) {
  probe.kind = audioKind::convertible;
  probe.what = name;
  if (st.codecpar->codec_id != AV_CODEC_ID_AAC) return;
  std::vector<std::string> misfits = aacMisfits(*st.codecpar);
  const bool mp4 = isMp4Family(in);
  if (mp4 && indexAfterData(fd)) {
    misfits.emplace_back("AAC with the index after the data");
  }
  if (!misfits.empty()) {
    probe.what = mp4 ? joined(misfits) : name + ", " + joined(misfits);
  } else if (mp4) {
    probe.kind = audioKind::playsAsIs;
  }
  probe.rewrapped =
      probe.kind == audioKind::convertible && playedPackets(*st.codecpar);
}

audioProbe probeFd(int fd) {
  audioProbe probe;
  sourceInput source;
  if (!openInput(fd, source)) {
    probe.what = "not audio";
    return probe;
  }
  AVFormatContext* in = source.fmt.get();
  const AVStream* st = audioStream(*in);
  if (st == nullptr) {
    probe.what = "not audio";
    return probe;
  }
  probe.codec = avcodec_get_name(st->codecpar->codec_id);
  probe.seconds = knownSeconds(*in, *st);
  const std::string name = audioName(*in, *st->codecpar);
  const firstFrame first =
      streamEncrypted(*st) ? firstFrame::encrypted : decodeFirstFrame(*in, *st);
  if (first == firstFrame::encrypted) {
    probe.what = "encrypted " + name;
  } else if (first == firstFrame::failed || !reachesStatedEnd(*in, *st)) {
    probe.what = "damaged " + name;
  } else {
    classify(*in, *st, fd, name, probe);
  }
  return probe;
}

// True when what the source's packets decoded to fails it: nothing, too many
// packets that did not decode, or audio that ends short of the length its
// headers state.
bool fallsShort(const AVFormatContext& in, const AVStream& st,
                const decodeTally& tally,
                const std::optional<sourceSpan>& span = std::nullopt) {
  auto stated = statedSeconds(in, st);
  if (span) {
    const auto seconds = [](int64_t frames) {
      return static_cast<double>(frames) / kSpanFramesPerSecond;
    };
    if (span->to) {
      stated = seconds(*span->to - span->from);
    } else if (stated) {
      stated = *stated - seconds(span->from);
    }
  }
  return tally.seconds < kMinSeconds ||
         tally.rejected > kRejectedAllowance + tally.packets / 100 ||
         (stated && tally.seconds < *stated - kShortfallSeconds);
}

// Decodes packet (null to drain) only to count what it holds.
void tallyPacket(AVCodecContext& dec, const AVPacket* packet, AVFrame& frame,
                 decodeTally& tally) {
  if (packet != nullptr) ++tally.packets;
  if (avcodec_send_packet(&dec, packet) < 0) {
    ++tally.rejected;
    return;
  }
  for (;;) {
    const int got = avcodec_receive_frame(&dec, &frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    if (got < 0 || frame.sample_rate <= 0) {
      ++tally.rejected;
      return;
    }
    tally.seconds += static_cast<double>(frame.nb_samples) / frame.sample_rate;
    av_frame_unref(&frame);
  }
}

// Sets p to convert span alone, the source seeked to a place at or before
// its start (read from its start where it cannot seek).
bool startSpan(pipeline& p, AVFormatContext& in, const AVStream& st,
               const sourceSpan& span) {
  p.span = span;
  p.timeBase = st.time_base;
  p.part.reset(av_frame_alloc());
  if (!p.part) return false;
  if (span.from == 0) return true;
  const int64_t at = av_rescale_q(
      span.from, AVRational{1, kSpanFramesPerSecond}, st.time_base);
  if (avformat_seek_file(&in, st.index, INT64_MIN, at, at, 0) < 0) {
    return avformat_seek_file(&in, st.index, INT64_MIN, 0, 0, 0) >= 0;
  }
  avcodec_flush_buffers(p.dec);
  return true;
}

// Decodes the source and encodes it anew into writer.
convertOutcome reencode(AVFormatContext& in, const AVStream& st, int outFd,
                        const encodeSettings& settings, const mp4Tags& tags) {
  const codecPtr dec = openDecoder(st);
  if (!dec) return convertOutcome::cantDecode;
  const codecPtr enc =
      openEncoder(dec->ch_layout.nb_channels == 1 ? 1 : 2, settings);
  codecParamsPtr par(avcodec_parameters_alloc());
  if (!enc || !par ||
      avcodec_parameters_from_context(par.get(), enc.get()) < 0) {
    return convertOutcome::cantDecode;
  }
  auto writer = openWriter(*par, extradata(*par));
  if (!writer) return convertOutcome::cantWrite;
  pipeline p;
  if (!makePipeline(p, dec.get(), enc.get(), &*writer)) {
    return convertOutcome::cantDecode;
  }
  p.gain = static_cast<float>(std::pow(10.0, settings.gainDb / 20));
  p.stopWanted = settings.stopWanted;
  if (settings.span && !startSpan(p, in, st, *settings.span)) {
    return convertOutcome::cantDecode;
  }
  if (!run(p, in, st)) {
    if (p.stopped) return convertOutcome::stopped;
    return p.writeFailed ? writeFault(*writer) : convertOutcome::cantDecode;
  }
  if (fallsShort(in, st, p.tally, settings.span)) {
    return convertOutcome::cantDecode;
  }
  return finished(*writer, outFd, tags);
}

// The AudioSpecificConfig that an ADTS header stands for: object type,
// rate index and channels; empty for a header that sends its channels in
// the stream.
std::string adtsConfig(const AVPacket& pkt) {
  if (pkt.size < kAdtsHeader) return "";
  const uint8_t* h = pkt.data;
  const int object = (h[2] >> 6) + 1;
  const int rateIndex = (h[2] >> 2) & 0xF;
  const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
  if (channels == 0) return "";
  return {static_cast<char>(object << 3 | rateIndex >> 1),
          static_cast<char>((rateIndex & 1) << 7 | channels << 3)};
}

// The length of pkt's ADTS header, 0 when it has none.
int adtsHeaderSize(const AVPacket& pkt) {
  if (pkt.size < kAdtsHeader + 2 || pkt.data[0] != 0xFF ||
      (pkt.data[1] & 0xF6) != 0xF0) {
    return 0;
  }
  return (pkt.data[1] & 1) != 0 ? kAdtsHeader : kAdtsHeader + 2;  // CRC
}

// Writes the source's own packets into a new file: no second lossy pass.
// ADTS headers go, their settings move into the index.
convertOutcome rewrap(AVFormatContext& in, const AVStream& st, int outFd,
                      const mp4Tags& tags, bool (*stopWanted)()) {
  // The packets are decoded too, to judge the source as an encoding would.
  const codecPtr dec = openDecoder(st);
  const packetPtr pkt(av_packet_alloc());
  const framePtr frame(av_frame_alloc());
  if (!dec || !pkt || !frame) return convertOutcome::cantDecode;
  const AVRational track{1, st.codecpar->sample_rate};
  std::optional<mp4Writer> writer;
  decodeTally tally;
  for (;;) {
    if (stopAsked(stopWanted)) return convertOutcome::stopped;
    const int read = av_read_frame(&in, pkt.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return convertOutcome::cantDecode;
    if (pkt->stream_index != st.index) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (packetEncrypted(*pkt) ||
        (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE)) {
      return convertOutcome::cantDecode;  // no time to put it at
    }
    tallyPacket(*dec, pkt.get(), *frame, tally);
    const int header = adtsHeaderSize(*pkt);
    if (!writer) {
      std::string config =
          header > 0 ? adtsConfig(*pkt) : extradata(*st.codecpar);
      if (config.empty()) return convertOutcome::cantDecode;
      writer = openWriter(*st.codecpar, std::move(config));
      if (!writer) return convertOutcome::cantWrite;
    }
    av_packet_rescale_ts(pkt.get(), st.time_base, track);
    const bool added = addPacket(*writer, *pkt, header);
    av_packet_unref(pkt.get());
    if (!added) return writeFault(*writer);
  }
  tallyPacket(*dec, nullptr, *frame, tally);
  if (!writer || fallsShort(in, st, tally)) return convertOutcome::cantDecode;
  return finished(*writer, outFd, tags);
}

// The tag key of the container, else of the stream; "" when neither has it.
std::string tagValue(const AVFormatContext& in, const AVStream& st,
                     const char* key) {
  for (const AVDictionary* tags : {in.metadata, st.metadata}) {
    const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0);
    if (e != nullptr && *e->value != '\0') return e->value;
  }
  return "";
}

// The first audio stream of a known codec, as the header gives it (the best
// stream is not known before packets are read), or null.
const AVStream* firstAudioStream(const AVFormatContext& in) {
  for (unsigned i = 0; i < in.nb_streams; ++i) {
    const AVCodecParameters& par = *in.streams[i]->codecpar;
    if (par.codec_type == AVMEDIA_TYPE_AUDIO &&
        par.codec_id != AV_CODEC_ID_NONE) {
      return in.streams[i];
    }
  }
  return nullptr;
}

taggedAudio tagsFd(int fd) {
  sourceInput source;
  if (!openHeader(fd, source)) return {};
  const AVStream* st = firstAudioStream(*source.fmt);
  if (st == nullptr) return {};
  const AVFormatContext& in = *source.fmt;
  const bool played =
      st->codecpar->codec_id == AV_CODEC_ID_AAC && isMp4Family(in);
  return {true,
          {tagValue(in, *st, "title"), tagValue(in, *st, "artist"),
           tagValue(in, *st, "album")},
          played ? "" : audioName(in, *st->codecpar)};
}

convertOutcome convertFd(int sourceFd, int outFd,
                         const encodeSettings& settings,
                         const audioTags& tags) {
  sourceInput source;
  AVFormatContext* in =
      openInput(sourceFd, source) ? source.fmt.get() : nullptr;
  const AVStream* st = in != nullptr ? audioStream(*in) : nullptr;
  if (st == nullptr || streamEncrypted(*st)) return convertOutcome::cantDecode;
  const mp4Tags all = tagsFor(tags, *in, *st);
  const convertOutcome made =
      playedPackets(*st->codecpar) && settings.gainDb == 0 && !settings.span
          ? rewrap(*in, *st, outFd, all, settings.stopWanted)
          : reencode(*in, *st, outFd, settings, all);
  return made;
}

// ---- ReplayGain tags -----------------------------------------------------

replayGainTags gainTagsFd(int fd) {
  sourceInput source;
  if (!openHeader(fd, source)) return {};
  const AVStream* st = firstAudioStream(*source.fmt);
  if (st == nullptr) return {};
  const auto tag = [&](const char* key) {
    return tagNumber(tagValue(*source.fmt, *st, key));
  };
  return {tag("REPLAYGAIN_TRACK_GAIN"), tag("REPLAYGAIN_TRACK_PEAK"),
          tag("REPLAYGAIN_ALBUM_GAIN"), tag("REPLAYGAIN_ALBUM_PEAK")};
}

std::string versionsFd() {
  return "aac " + versionName("Lavc", avcodec_version()) + " " +
         versionName("Lavf", avformat_version()) + " " +
         versionName("Lswr", swresample_version()) + " " LIBAVFORMAT_IDENT;
}

}  // namespace

const audioModule* brimvaleAudioModule() {
  static const audioModule entries = [] {
    // The libraries' own messages would land on standard error.
    av_log_set_level(AV_LOG_QUIET);
    return audioModule{.probe = probeFd,
                       .convert = convertFd,
                       .tags = tagsFd,
                       .gainTags = gainTagsFd,
                       .versions = versionsFd};
  }();
  return &entries;
}
