#include "audio/av_source.h"

#include <cerrno>
#include <charconv>
#include <cmath>

#include "platform/file_io.h"

namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr unsigned kIndexBytes = 64 * 1024;  // per stream, of a demuxer's own

int readPlace(void* opaque, uint8_t* buf, int size) {
  auto& place = *static_cast<filePlace*>(opaque);
  const int64_t got =
      readAt(fileRef(place.fd), buf, static_cast<std::size_t>(size), place.pos);
  if (got < 0) return AVERROR(errno);
  if (got == 0) return AVERROR_EOF;
  place.pos += got;
  return static_cast<int>(got);
}

int64_t seekPlace(void* opaque, int64_t offset, int whence) {
  auto& place = *static_cast<filePlace*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE || whence == SEEK_END) {
    const auto st = statusOf(fileRef(place.fd));
    if (!st) return AVERROR(errno);
    if (whence == AVSEEK_SIZE) return st->size;
    offset += st->size;
  } else if (whence == SEEK_CUR) {
    offset += place.pos;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  place.pos = offset;
  return offset;
}

customIoPtr placeIo(filePlace& place) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return nullptr;
  customIoPtr io(avio_alloc_context(buffer, kIoBufferSize, 0, &place, readPlace,
                                    nullptr, seekPlace));
  if (!io) av_free(buffer);
  return io;
}

}  // namespace

bool openHeader(int fd, sourceInput& in) {
  in.place = filePlace{.fd = fd};
  in.io = placeIo(in.place);
  if (!in.io) return false;
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return false;
  raw->pb = in.io.get();  // custom I/O: the library opens nothing by name
  // No conversion seeks far: memory stays the same for any length.
  raw->max_index_size = kIndexBytes;
  if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) {
    return false;  // raw is freed already
  }
  in.fmt.reset(raw);
  return true;
}

bool openInput(int fd, sourceInput& in) {
  return openHeader(fd, in) &&
         avformat_find_stream_info(in.fmt.get(), nullptr) >= 0;
}

AVStream* audioStream(AVFormatContext& in) {
  const int index =
      av_find_best_stream(&in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return nullptr;
  AVStream* st = in.streams[index];
  return st->codecpar->codec_id == AV_CODEC_ID_NONE ? nullptr : st;
}

bool streamEncrypted(const AVStream& st) {
  // Protected sample entries keep their own four-character code; common
  // encryption restores the plain one but marks the stream.
  const uint32_t tag = st.codecpar->codec_tag;
  return tag == MKTAG('e', 'n', 'c', 'a') || tag == MKTAG('d', 'r', 'm', 's') ||
         av_stream_get_side_data(&st, AV_PKT_DATA_ENCRYPTION_INIT_INFO,
                                 nullptr) != nullptr;
}

codecPtr openDecoder(const AVStream& st) {
  const AVCodec* codec = avcodec_find_decoder(st.codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  codecPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), st.codecpar) < 0) {
    return nullptr;
  }
  dec->pkt_timebase = st.time_base;
  dec->thread_count = 1;  // conversions run side by side instead
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  return dec;
}

void settleLayout(AVChannelLayout& layout) {
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
  const int channels = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  av_channel_layout_default(&layout, channels);
}

std::optional<double> tagNumber(std::string text) {
  if (text.starts_with('+')) text.erase(0, 1);
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string versionName(const char* prefix, unsigned version) {
  return std::string(prefix) + std::to_string(AV_VERSION_MAJOR(version)) + "." +
         std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}
