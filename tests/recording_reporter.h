// A reporter that keeps each event told, for the tests that run a stage in
// process: they compare what it told, not the lines a reporter makes of it.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "report/report.h"

namespace testutil {

// Event i of events when it is of kind E, else nullptr (also past the end).
template <class E>
const E* eventAt(const std::vector<event>& events, std::size_t i) {
  return i < events.size() ? std::get_if<E>(&events[i]) : nullptr;
}

class recordingReporter : public reporter {
 public:
  void tell(const event& e) override { events.push_back(e); }
  // The events of kind E told, in order.
  template <class E>
  std::vector<E> all() const {
    std::vector<E> found;
    for (const event& e : events) {
      if (const auto* one = std::get_if<E>(&e)) found.push_back(*one);
    }
    return found;
  }

  template <class E>
  const E* at(std::size_t i) const {
    return eventAt<E>(events, i);
  }

  std::vector<event> events;
};

}  // namespace testutil
