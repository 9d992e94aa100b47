// The loudness module: a track's loudness measured with libavfilter's EBU
// R128 meter, for --gain. A module of its own (brimvale-loudness.so), loaded
// only when a gain needs a measurement, so that no other run maps libavfilter
// and the many libraries it pulls in.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "audio/audio.h"
#include "audio/av_handles.h"
#include "audio/av_source.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace {

struct filterGraphFreer {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
// A filter graph with the filters made in it.
using filterGraphPtr = std::unique_ptr<AVFilterGraph, filterGraphFreer>;

// A loudness meter: decoded frames in, the EBU R128 filter's frames out.
struct meterGraph {
  filterGraphPtr graph;
  AVFilterContext* in = nullptr;   // owned by graph
  AVFilterContext* out = nullptr;  // owned by graph
  double lufs = 0;                 // the latest integrated loudness
  double peak = 0;
};

// A meter for frames as dec makes them; false when it cannot be made.
bool openMeter(const AVCodecContext& dec, meterGraph& m) {
  m.graph.reset(avfilter_graph_alloc());
  if (!m.graph) return false;
  AVChannelLayout settled{};
  std::array<char, 128> layout{};
  if (av_channel_layout_copy(&settled, &dec.ch_layout) < 0) return false;
  settleLayout(settled);
  const int described =
      av_channel_layout_describe(&settled, layout.data(), layout.size());
  av_channel_layout_uninit(&settled);
  if (described < 0) return false;
  const std::string args =
      "time_base=1/" + std::to_string(dec.sample_rate) +
      ":sample_rate=" + std::to_string(dec.sample_rate) +
      ":sample_fmt=" + av_get_sample_fmt_name(dec.sample_fmt) +
      ":channel_layout=" + layout.data();
  AVFilterContext* meter = nullptr;
  AVFilterGraph* g = m.graph.get();
  return avfilter_graph_create_filter(&m.in, avfilter_get_by_name("abuffer"),
                                      "in", args.c_str(), nullptr, g) >= 0 &&
         avfilter_graph_create_filter(&meter, avfilter_get_by_name("ebur128"),
                                      "meter", "metadata=1", nullptr, g) >= 0 &&
         avfilter_graph_create_filter(&m.out,
                                      avfilter_get_by_name("abuffersink"),
                                      "out", nullptr, nullptr, g) >= 0 &&
         avfilter_link(m.in, 0, meter, 0) >= 0 &&
         avfilter_link(meter, 0, m.out, 0) >= 0 &&
         avfilter_graph_config(g, nullptr) >= 0;
}

// The highest magnitude among frame's samples, which the meter hands out
// as doubles.
double framePeak(const AVFrame& frame) {
  const auto fmt = static_cast<AVSampleFormat>(frame.format);
  if (av_get_packed_sample_fmt(fmt) != AV_SAMPLE_FMT_DBL) return 0;
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const int channels = frame.ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int perPlane = frame.nb_samples * (planar ? 1 : channels);
  double peak = 0;
  for (int p = 0; p < planes; ++p) {
    const auto* x = reinterpret_cast<const double*>(frame.extended_data[p]);
    for (int i = 0; i < perPlane; ++i) peak = std::max(peak, std::abs(x[i]));
  }
  return peak;
}

// Sends frame (null at the end) through the meter and reads what it says.
bool meterFrame(meterGraph& m, AVFrame* frame, AVFrame& measured) {
  if (av_buffersrc_add_frame_flags(m.in, frame, 0) < 0) return false;
  for (;;) {
    const int got = av_buffersink_get_frame(m.out, &measured);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    const AVDictionaryEntry* e =
        av_dict_get(measured.metadata, "lavfi.r128.I", nullptr, 0);
    if (e != nullptr) m.lufs = tagNumber(e->value).value_or(m.lufs);
    m.peak = std::max(m.peak, framePeak(measured));
    av_frame_unref(&measured);
  }
}

// Decodes every packet of st into the meter, then drains it.
bool meterStream(AVFormatContext& in, const AVStream& st, AVCodecContext& dec,
                 meterGraph& m) {
  const packetPtr pkt(av_packet_alloc());
  const framePtr frame(av_frame_alloc());
  const framePtr measured(av_frame_alloc());
  if (!pkt || !frame || !measured) return false;
  for (bool more = true; more;) {
    more = av_read_frame(&in, pkt.get()) >= 0;
    if (more && pkt->stream_index != st.index) {
      av_packet_unref(pkt.get());
      continue;
    }
    const int sent = avcodec_send_packet(&dec, more ? pkt.get() : nullptr);
    av_packet_unref(pkt.get());
    if (sent < 0) continue;  // passed over, as a conversion does
    while (avcodec_receive_frame(&dec, frame.get()) == 0) {
      settleLayout(frame->ch_layout);
      const bool ok = meterFrame(m, frame.get(), *measured);
      av_frame_unref(frame.get());
      if (!ok) return false;
    }
  }
  return meterFrame(m, nullptr, *measured);
}

std::optional<measuredLoudness> loudnessFd(int fd) {
  constexpr double kSilenceLufs = -70;  // the meter's floor
  sourceInput source;
  AVFormatContext* in = openInput(fd, source) ? source.fmt.get() : nullptr;
  const AVStream* st = in != nullptr ? audioStream(*in) : nullptr;
  if (st == nullptr || streamEncrypted(*st)) return std::nullopt;
  const codecPtr dec = openDecoder(*st);
  meterGraph m;
  m.lufs = kSilenceLufs;
  if (!dec || !openMeter(*dec, m) || !meterStream(*in, *st, *dec, m) ||
      m.lufs <= kSilenceLufs || m.peak <= 0) {
    return std::nullopt;
  }
  return measuredLoudness{m.lufs, m.peak};
}

// The meter's library and the decoding's, which decide a measurement.
std::string versionsFd() {
  return versionName("Lavfi", avfilter_version()) + " " +
         versionName("Lavc", avcodec_version()) + " " +
         versionName("Lavf", avformat_version());
}

}  // namespace

const loudnessModule* brimvaleLoudnessModule() {
  static const loudnessModule entries = [] {
    // The libraries' own messages would land on standard error.
    av_log_set_level(AV_LOG_QUIET);
    return loudnessModule{.loudness = loudnessFd, .versions = versionsFd};
  }();
  return &entries;
}
