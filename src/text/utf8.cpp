#include "text/utf8.h"

#include <utility>

std::optional<codePoint> codePointAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return codePoint{lead, 1};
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
    return std::nullopt;
  }
  if (i + n > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF) return std::nullopt;
  return codePoint{cp, n};
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = codePointAt(text, i);
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

std::string readableUtf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = codePointAt(text, i);
    out += cp ? text.substr(i, cp->length) : std::string_view("?");
    i += cp ? cp->length : 1;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  const auto byte = [&out](uint32_t b) { out += static_cast<char>(b); };
  if (cp < 0x80) {
    byte(cp);
  } else if (cp < 0x800) {
    byte(0xC0 | (cp >> 6));
    byte(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    byte(0xE0 | (cp >> 12));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  } else {
    byte(0xF0 | (cp >> 18));
    byte(0x80 | ((cp >> 12) & 0x3F));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  }
}

void utf8Check::add(std::string_view piece) {
  if (failed_) return;
  std::string joined = std::exchange(carry_, {});
  joined.append(piece);
  // A lead byte among the last three whose sequence runs past the end
  // waits for the next piece.
  std::size_t cut = joined.size();
  for (std::size_t back = 1; back <= 3 && back <= joined.size(); ++back) {
    const auto b = static_cast<unsigned char>(joined[joined.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > back) cut = joined.size() - back;
    break;
  }
  carry_ = joined.substr(cut);
  failed_ = !isValidUtf8(std::string_view(joined).substr(0, cut));
}
