// The order conversions are let run in.
#include "write/convert_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_gen.h"
#include "test_util.h"

namespace {

// Waiters that arrive in the reverse of their tickets' order still get in
// by ticket, one at a time.
TEST(OrderedSlots, LetsWaitersInByTicketNotByArrival) {
  constexpr int kWaiters = 8;
  orderedSlots slots(1);
  slots.acquire(slots.draw());  // all wait behind this one
  std::vector<uint64_t> tickets;
  for (int i = 0; i < kWaiters; ++i) tickets.push_back(slots.draw());
  std::mutex mutex;
  std::vector<uint64_t> admitted;
  std::vector<std::thread> waiters;
  for (auto t = tickets.rbegin(); t != tickets.rend(); ++t) {
    waiters.emplace_back([&, ticket = *t] {
      slots.acquire(ticket);
      {
        const std::lock_guard lock(mutex);
        admitted.push_back(ticket);
      }
      slots.release();
    });
  }
  slots.release();
  for (std::thread& w : waiters) w.join();
  EXPECT_EQ(admitted, tickets);
}

ino_t inodeOf(const uniqueFd& fd) {
  struct stat st {};
  return fstat(fd.get(), &st) == 0 ? st.st_ino : 0;
}

// A track listed twice (its file under two numbers, with the same tags) is
// converted once: the later number gets the first one's file. Other tags
// make other work.
TEST(ConvertAhead, ATrackListedTwiceIsConvertedOnce) {
  NEEDS_AUDIO();
  const testutil::tempDir dir;
  const std::string mp3 = (dir / "a.mp3").string();
  ASSERT_TRUE(writeTone(mp3, {.format = toneFormat::mp3, .seconds = 1}));
  std::vector<uniqueFd> sources;
  for (int i = 0; i < 3; ++i) {
    sources.emplace_back(::open(mp3.c_str(), O_RDONLY | O_CLOEXEC));
  }
  const audioTags same{"A", "", ""};
  convertAhead ahead(2);
  ahead.start(0, {sources[0].get(), {}, same});
  ahead.start(1, {sources[1].get(), {}, same});
  ahead.start(2, {sources[2].get(), {}, {"B", "", ""}});
  std::map<int32_t, convertedTrack> done;
  for (const int32_t number : {1, 0, 2}) {  // in any order
    auto track = ahead.take(number);
    ASSERT_TRUE(track) << number;
    EXPECT_EQ(track->outcome, convertOutcome::converted) << number;
    ASSERT_TRUE(track->file) << number;
    done.emplace(number, std::move(*track));
  }
  EXPECT_EQ(inodeOf(done[1].file), inodeOf(done[0].file));
  EXPECT_NE(inodeOf(done[2].file), inodeOf(done[0].file));
  EXPECT_FALSE(ahead.take(1));
  EXPECT_FALSE(ahead.take(3));
}

}  // namespace
