// Owners of the FFmpeg objects that the audio code uses: each pointer frees
// its object with the library's own function when it goes.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <memory>

struct inputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// A demuxer opened with avformat_open_input.
using inputPtr = std::unique_ptr<AVFormatContext, inputCloser>;

struct outputFreer {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
// A muxer from avformat_alloc_output_context2; its pb is not closed.
using outputPtr = std::unique_ptr<AVFormatContext, outputFreer>;

struct codecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using codecPtr = std::unique_ptr<AVCodecContext, codecFreer>;

struct resamplerFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using resamplerPtr = std::unique_ptr<SwrContext, resamplerFreer>;

struct frameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using framePtr = std::unique_ptr<AVFrame, frameFreer>;

struct packetFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using packetPtr = std::unique_ptr<AVPacket, packetFreer>;

struct fifoFreer {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using fifoPtr = std::unique_ptr<AVAudioFifo, fifoFreer>;

struct codecParamsFreer {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using codecParamsPtr = std::unique_ptr<AVCodecParameters, codecParamsFreer>;

struct customIoFreer {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);  // ours, perhaps replaced by the library since
    avio_context_free(&io);
  }
};
// An AVIOContext over callbacks, made with avio_alloc_context on a buffer
// from av_malloc.
using customIoPtr = std::unique_ptr<AVIOContext, customIoFreer>;

struct openedIoCloser {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};
// An AVIOContext opened by name with avio_open.
using openedIoPtr = std::unique_ptr<AVIOContext, openedIoCloser>;
