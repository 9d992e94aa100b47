// What a decoder makes of a whole audio file, for tests that check a
// written track plays from end to end.
#pragma once

#include <optional>
#include <string>

#include "av_handles.h"

namespace testutil {

// The seconds of audio that every packet of path's audio stream decodes to,
// or nullopt when the file does not open or any packet fails to decode.
inline std::optional<double> cleanlyDecodedSeconds(const std::string& path) {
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
  double seconds = 0;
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
      seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
    }
  }
  return seconds;
}

}  // namespace testutil
