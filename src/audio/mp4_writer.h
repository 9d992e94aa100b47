// Writing one AAC track as an .m4a file whose index (moov) comes before its
// data, laid out byte for byte as the FFmpeg libraries' own muxer lays it
// out with the index moved to the front. The packets and their sizes wait
// in scratch files, not in memory, so that memory does not grow with the
// track's length; the file is written front to back once, never read back.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/file_io.h"

// The track as its sample entry describes it.
struct mp4Audio {
  int sampleRate = 0;         // Hz, also the track's time scale
  std::string decoderConfig;  // the AudioSpecificConfig
  int64_t bitRate = 0;        // the stream's stated bits per second, or 0
};

// Tags by the FFmpeg libraries' names: title, artist, album_artist, album,
// date, encoding_tool, genre, track and disc ("3" or "3/12"); others are
// left out. Empty values are left out too.
using mp4Tags = std::map<std::string, std::string>;

class mp4Writer {
 public:
  // Keeps the packets in data and their sizes in table: empty files open
  // for reading and writing, owned from now on.
  mp4Writer(mp4Audio audio, uniqueFd data, uniqueFd table);
  // Adds one packet, with its times in 1/sampleRate units. False when a
  // scratch file could not be written, or the track grows past what a
  // file with 32-bit offsets (4 GiB) holds.
  bool add(std::span<const uint8_t> packet, int64_t pts, int64_t dts,
           int64_t duration);
  // Writes the whole file with tags onto out at its offset, front to back.
  // False when nothing was added, a write failed or the track is too large.
  bool finish(fileRef out, const mp4Tags& tags);
  // True once add or finish refused the track for outgrowing the file's
  // 32-bit fields (4 GiB, or 2^31 ticks: about 12 hours at 48 kHz), which
  // no scratch space mends.
  bool tooLarge() const { return tooLarge_; }

 private:
  struct chunk {
    uint64_t pos = 0;      // in the data
    uint32_t samples = 0;  // packets in it
    uint64_t size = 0;     // bytes
  };
  struct run {
    uint32_t count = 0;
    int64_t delta = 0;
  };
  bool bufferTo(std::vector<uint8_t>& buf, fileRef fd, const uint8_t* bytes,
                std::size_t n);
  bool flushBuffers();
  std::vector<run> sampleTimes() const;
  std::string timeToSample() const;   // the stts payload
  std::string sampleToChunk() const;  // the stsc payload
  std::string moovBytes(const mp4Tags& tags, uint64_t dataStart,
                        std::size_t& tableAt) const;

  mp4Audio audio_;
  uniqueFd data_;
  uniqueFd table_;
  std::vector<uint8_t> dataBuf_;
  std::vector<uint8_t> tableBuf_;
  std::vector<chunk> chunks_;
  std::vector<run> deltas_;  // dts steps between consecutive packets
  uint64_t samples_ = 0;
  uint64_t bytes_ = 0;
  uint32_t firstSize_ = 0;
  bool sameSizes_ = true;
  int64_t startDts_ = 0;
  int64_t startCts_ = 0;  // pts - dts of the first packet
  int64_t lastDts_ = 0;
  int64_t lastDuration_ = 0;
  int64_t endPts_ = 0;  // the latest pts + duration
  bool failed_ = false;
  bool tooLarge_ = false;
};
