#include "platform/os_branch.h"

#if !BRIMVALE_OS_WINDOWS
#include <iconv.h>

#include <cerrno>

#include "platform/iconv_handle.h"

namespace {

const auto kFailed = reinterpret_cast<iconv_t>(-1);
const auto kError = static_cast<std::size_t>(-1);

}  // namespace

struct iconvHandle::converter {
  iconv_t cd;
};

iconvHandle::iconvHandle(const char* to, const char* from)
    : cd_(std::make_unique<converter>(converter{iconv_open(to, from)})) {}

iconvHandle::~iconvHandle() {
  if (*this) iconv_close(cd_->cd);
}

iconvHandle::operator bool() const { return cd_->cd != kFailed; }

iconvHandle::stop iconvHandle::convert(char*& in, std::size_t& inLeft,
                                       char*& out, std::size_t& outLeft) {
  if (iconv(cd_->cd, &in, &inLeft, &out, &outLeft) != kError) {
    return stop::done;
  }
  if (errno == E2BIG) return stop::full;
  if (errno == EINVAL) return stop::cut;
  return stop::invalid;
}

bool iconvHandle::finish(char*& out, std::size_t& outLeft) {
  return iconv(cd_->cd, nullptr, nullptr, &out, &outLeft) != kError;
}

#endif
