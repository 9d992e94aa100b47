// Conversion of the tracks the player cannot play, several at once, ahead
// of the track being written, so that lines and copies keep their order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "write/convert_cache.h"

// What became of one source looked at for conversion.
struct convertedTrack {
  audioProbe probe;
  convertOutcome outcome = convertOutcome::cantDecode;  // when convertible
  // The converted file: unnamed, under $TMPDIR, to be copied onto the card
  // from its start. Empty when the source was not converted or no such file
  // could be made.
  uniqueFd file;
};

// One source to look at: open on fd (not owned, open until the result is
// taken), converted when it is audio the player cannot play, or when its
// gain asks for it.
struct conversionJob {
  int fd = -1;
  encodeSettings settings;  // its gainDb is chosen for the source
  audioTags tags;
  conversionCache* cache = nullptr;  // not owned; null: none
};

// The settings entry is converted with: encode, for entry's span alone.
encodeSettings encodingOf(const encodeSettings& encode, const trackInfo& entry);

// Probes the job's source and converts it when it needs it: into a scratch
// file, or, when the job's cache holds that very conversion, a copy of
// that (the cache's file itself); a conversion made is kept in the cache.
// A source the player takes as it is (or whose packets a conversion keeps)
// is encoded anew only for a gain beyond kReencodeBeyondDb.
convertedTrack convertTrack(const conversionJob& job);

// A copy of track whose file is a second descriptor of the same file (its
// offset shared); empty when none can be made.
convertedTrack copyOf(const convertedTrack& track);

inline constexpr std::ptrdiff_t kMaxJobs = 256;

// At most slots holders at once, let in strictly in the order their tickets
// were drawn: conversions then finish about in track order, and the track
// to be written next is never kept waiting while later ones take the slots.
class orderedSlots {
 public:
  explicit orderedSlots(std::ptrdiff_t slots) : free_(slots) {}
  // The next place in line.
  uint64_t draw();
  // Waits until every earlier ticket is in and a slot is free, and takes it.
  void acquire(uint64_t ticket);
  // Gives a slot back.
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::ptrdiff_t free_;
  uint64_t drawn_ = 0;
  uint64_t next_ = 0;  // the ticket let in next
};

// Runs conversions on threads of their own, at most jobs at once, started
// in the order of start(), and hands each result out by its track number.
// A job whose source is the same file with the same tags as an earlier
// one's (a track listed twice) is not run again: its number gets a copy of
// the earlier one's result.
class convertAhead {
 public:
  explicit convertAhead(std::ptrdiff_t jobs) : slots_(jobs) {}
  // Starts job for number; it waits for a free slot on its own thread.
  void start(int32_t number, conversionJob job);
  // number's result, once it is done; nullopt when it was never started.
  std::optional<convertedTrack> take(int32_t number);

 private:
  // What identifies a job's work: its source file and its tags.
  struct work {
    uint64_t device = 0;
    uint64_t inode = 0;
    audioTags tags;
    std::optional<sourceSpan> span{};
    bool operator==(const work& other) const = default;
  };
  // Waits for number's job and keeps its result, and a copy for each later
  // number of the same work, in done_.
  void finish(int32_t number);

  orderedSlots slots_;
  std::vector<std::pair<work, int32_t>> firsts_;  // the first number of each
  std::map<int32_t, int32_t> sameAs_;  // a later number: the first one
  std::map<int32_t, convertedTrack> done_;
  std::map<int32_t, std::future<convertedTrack>> started_;  // after slots_:
                                                            // goes first
};
