// What a decoder makes of a whole audio file, for tests that check a
// written track plays from end to end.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/av_handles.h"

namespace testutil {

// What every packet of a file's audio stream decodes to.
struct decodedAudio {
  double seconds = 0;
  double rms = 0;   // of the first channel, full scale 1
  double peak = 0;  // the highest magnitude on any channel
  int rate = 0;
  std::vector<float> first;  // the first channel's samples, when planar float
};

// What path's audio decodes to, or nullopt when the file does not open or
// any packet fails to decode.
inline std::optional<decodedAudio> cleanlyDecoded(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    return std::nullopt;
  }
  const inputPtr in(raw);
  const int audio = avformat_find_stream_info(in.get(), nullptr) < 0
                        ? -1
                        : av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1,
                                              -1, nullptr, 0);
  if (audio < 0) return std::nullopt;
  const AVCodecParameters& par = *in->streams[audio]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par.codec_id);
  const codecPtr dec(avcodec_alloc_context3(codec));
  const packetPtr pkt(av_packet_alloc());
  const framePtr frame(av_frame_alloc());
  if (codec == nullptr || !dec || !pkt || !frame ||
      avcodec_parameters_to_context(dec.get(), &par) < 0 ||
      avcodec_open2(dec.get(), codec, nullptr) < 0) {
    return std::nullopt;
  }
  dec->pkt_timebase = in->streams[audio]->time_base;
  decodedAudio out;
  double squares = 0;
  int64_t samples = 0;
  for (bool more = true; more;) {
    more = av_read_frame(in.get(), pkt.get()) >= 0;
    if (more && pkt->stream_index != audio) {
      av_packet_unref(pkt.get());
      continue;
    }
    const int sent = avcodec_send_packet(dec.get(), more ? pkt.get() : nullptr);
    av_packet_unref(pkt.get());
    if (sent < 0) return std::nullopt;
    for (;;) {
      const int got = avcodec_receive_frame(dec.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
      if (got < 0) return std::nullopt;
      out.seconds +=
          static_cast<double>(frame->nb_samples) / frame->sample_rate;
      if (frame->format == AV_SAMPLE_FMT_FLTP) {
        const auto* x = reinterpret_cast<const float*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) squares += x[i] * x[i];
        out.first.insert(out.first.end(), x, x + frame->nb_samples);
        out.rate = frame->sample_rate;
        samples += frame->nb_samples;
        for (int ch = 0; ch < frame->ch_layout.nb_channels; ++ch) {
          const auto* y =
              reinterpret_cast<const float*>(frame->extended_data[ch]);
          for (int i = 0; i < frame->nb_samples; ++i) {
            out.peak = std::max(out.peak, static_cast<double>(std::abs(y[i])));
          }
        }
      }
    }
  }
  out.rms = samples > 0 ? std::sqrt(squares / static_cast<double>(samples)) : 0;
  return out;
}

inline std::optional<double> cleanlyDecodedSeconds(const std::string& path) {
  const auto decoded = cleanlyDecoded(path);
  return decoded ? std::optional<double>(decoded->seconds) : std::nullopt;
}

// The payload of each audio packet of the file at path, in order; ADTS
// headers are left out, as a rewrap into MP4 drops them.
inline std::vector<std::string> audioPayloads(const std::string& path) {
  std::vector<std::string> packets;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    return packets;
  }
  const inputPtr in(raw);
  const packetPtr pkt(av_packet_alloc());
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return packets;
  const int audio =
      av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  while (pkt && audio >= 0 && av_read_frame(in.get(), pkt.get()) >= 0) {
    std::string data(reinterpret_cast<const char*>(pkt->data),
                     static_cast<std::size_t>(pkt->size));
    const bool adts = data.size() > 9 &&
                      static_cast<uint8_t>(data[0]) == 0xFF &&
                      (static_cast<uint8_t>(data[1]) & 0xF0) == 0xF0;
    if (adts) data.erase(0, (data[1] & 1) != 0 ? 7 : 9);  // CRC or not
    if (pkt->stream_index == audio) packets.push_back(std::move(data));
    av_packet_unref(pkt.get());
  }
  return packets;
}

// Whether a raw AAC-LC frame that opens with one channel's element (mono)
// codes any band of it as noise (perceptual noise substitution: the section
// codebook 13); nullopt when the frame does not open so or ends too soon.
inline std::optional<bool> substitutesNoise(const std::string& frame) {
  std::size_t at = 0;  // in bits
  const auto bits = [&](int n) -> std::optional<unsigned> {
    if (at + static_cast<std::size_t>(n) > 8 * frame.size())
      return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++at) {
      v = (v << 1) |
          ((static_cast<uint8_t>(frame[at / 8]) >> (7 - at % 8)) & 1U);
    }
    return v;
  };
  constexpr unsigned kSingleChannel = 0;
  constexpr unsigned kEightShort = 2;
  constexpr unsigned kNoiseCodebook = 13;
  const auto element = bits(3);
  const auto windows = element == kSingleChannel && bits(4 + 8 + 1)
                           ? bits(2)
                           : std::nullopt;  // after the tag, gain, reserved bit
  if (!windows || !bits(1)) return std::nullopt;  // the window shape
  const bool eightShort = *windows == kEightShort;
  const auto maxBand = bits(eightShort ? 4 : 6);
  const auto grouping = bits(eightShort ? 7 : 1);  // else: no predictor
  if (!maxBand || !grouping || (!eightShort && *grouping != 0))
    return std::nullopt;
  int groups = 1;
  for (int b = 0; eightShort && b < 7; ++b)
    if ((*grouping >> b & 1U) == 0) ++groups;
  const int lengthBits = eightShort ? 3 : 5;
  const unsigned escape = (1U << lengthBits) - 1;
  bool noise = false;
  for (int g = 0; g < groups; ++g) {
    for (unsigned band = 0; band < *maxBand;) {
      const auto codebook = bits(4);
      if (!codebook) return std::nullopt;
      noise = noise || *codebook == kNoiseCodebook;
      unsigned length = 0;
      for (auto more = bits(lengthBits);; more = bits(lengthBits)) {
        if (!more) return std::nullopt;
        length += *more;
        if (*more != escape) break;
      }
      if (length == 0) return std::nullopt;
      band += length;
    }
  }
  return noise;
}

// The file-level tags of path, by their library names.
inline std::map<std::string, std::string> fileTags(const std::string& path) {
  std::map<std::string, std::string> tags;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    return tags;
  }
  const inputPtr in(raw);
  for (const AVDictionaryEntry* e = nullptr;
       (e = av_dict_get(in->metadata, "", e, AV_DICT_IGNORE_SUFFIX)) !=
       nullptr;) {
    tags[e->key] = e->value;
  }
  return tags;
}

}  // namespace testutil
