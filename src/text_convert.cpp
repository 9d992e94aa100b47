#include "text_convert.h"

#include <cerrno>

std::optional<std::string> convertText(const char* to, const char* from,
                                       std::string_view in) {
  const iconvHandle cd(to, from);
  if (!cd) return std::nullopt;
  // iconv takes a non-const input pointer but does not write through it.
  std::string input(in);
  char* inPtr = input.data();
  std::size_t inLeft = input.size();
  // Four bytes of UTF-8 for one input byte is the most any encoding gives.
  std::string out(4 * in.size() + 16, '\0');
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const auto failed = static_cast<std::size_t>(-1);
  if (iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) == failed ||
      inLeft != 0 ||
      iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft) == failed) {
    return std::nullopt;
  }
  out.resize(out.size() - outLeft);
  return out;
}

namespace {

// The length of the UTF-8 sequence starting at text[i], 0 when it is not a
// valid one.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  return overlong || surrogate || cp > 0x10FFFF ? 0 : n;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> listTextUtf8(std::string bytes,
                                        const std::string& encoding) {
  if (bytes.starts_with(kUtf8Bom)) bytes.erase(0, kUtf8Bom.size());
  if (isValidUtf8(bytes)) return bytes;
  return convertText("UTF-8", encoding.c_str(), bytes);
}
