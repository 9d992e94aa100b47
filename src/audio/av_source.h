// What both FFmpeg modules (audio and loudness) read a source with: a
// demuxer over a descriptor from a place of its own, the audio stream, its
// decoder, and the small helpers both need. Compiled into each module.
#pragma once

#include <optional>
#include <string>

#include "audio/av_handles.h"

// A demuxer's place in the file it reads, so that the caller's offset stays
// as it was.
struct filePlace {
  int fd = -1;
  int64_t pos = 0;
};

// A demuxer reading a descriptor from its own place in the file, so that
// the caller's offset stays as it was. Stays where it is made: the
// contexts point into it.
struct sourceInput {
  filePlace place;
  customIoPtr io;
  inputPtr fmt;  // last, so that it goes first
};

// Opens the demuxer on fd and reads the file's header; false when the file
// is not one it can read.
bool openHeader(int fd, sourceInput& in);
// openHeader, then the streams' parameters from their first packets.
bool openInput(int fd, sourceInput& in);
// The best audio stream with a known codec, or null.
AVStream* audioStream(AVFormatContext& in);
// Whether the stream is protected (its own sample entry, or common
// encryption's marks).
bool streamEncrypted(const AVStream& st);
// A decoder opened for st, on one thread; null when there is none.
codecPtr openDecoder(const AVStream& st);
// A layout that names only its number of channels (a WAV without a mask)
// becomes the usual one for that number.
void settleLayout(AVChannelLayout& layout);
// The number a ReplayGain tag or a meter's value begins with ("-6.20 dB",
// "+3 dB", "0.98"); nullopt when it begins with none.
std::optional<double> tagNumber(std::string text);
// "Lavc59.37.100" for libavcodec 59.37.100, as the libraries name themselves.
std::string versionName(const char* prefix, unsigned version);
