// The order conversions are let run in.
#include "convert_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
