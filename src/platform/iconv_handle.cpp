/*
 * Wraps one iconv converter: the constructor opens it, convert is called as often as the input and
 * output buffers require, and finish comes last.
 */
#include "platform/iconv_handle.h"

#include <iconv.h>

#include <cerrno>

namespace {

iconv_t converterOf(void* cd) { return static_cast<iconv_t>(cd); }
// iconv_open reports failure as -1 cast to a pointer, not as null.
const auto kFailed = reinterpret_cast<void*>(-1);
const auto kError = static_cast<std::size_t>(-1);

}  // namespace

iconvHandle::iconvHandle(const char* to, const char* from)
    : cd_(iconv_open(to, from)) {}

iconvHandle::~iconvHandle() {
  if (*this) iconv_close(converterOf(cd_));
}

iconvHandle::operator bool() const { return cd_ != kFailed; }

iconvHandle::stop iconvHandle::convert(char*& in, std::size_t& inLeft,
                                       char*& out, std::size_t& outLeft) {
  if (iconv(converterOf(cd_), &in, &inLeft, &out, &outLeft) != kError) {
    return stop::done;
  }
  if (errno == E2BIG) return stop::full;
  if (errno == EINVAL) return stop::cut;
  return stop::invalid;
}

bool iconvHandle::finish(char*& out, std::size_t& outLeft) {
  // A null input makes iconv write any closing shift sequence and return to its initial state.
  return iconv(converterOf(cd_), nullptr, nullptr, &out, &outLeft) != kError;
}
