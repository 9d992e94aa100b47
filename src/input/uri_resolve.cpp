#include "input/uri_resolve.h"

#include <uriparser/Uri.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// True for the bytes RFC 3986 lets stand in a URI as they are.
bool standsAsIs(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return c != '\0' && std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
}

// text with every byte a URI may not hold as its escape, and those of
// also; a '%' that begins an escape stays unless also holds it.
std::string escaped(std::string_view text, std::string_view also = {}) {
  constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool escape = c == '%' && i + 2 < text.size() && isHex(text[i + 1]) &&
                        isHex(text[i + 2]);
    if ((standsAsIs(c) || escape) && also.find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// One parsed URI, its members freed with it.
class parsedUri {
 public:
  parsedUri() = default;
  parsedUri(const parsedUri&) = delete;
  parsedUri& operator=(const parsedUri&) = delete;
  ~parsedUri() {
    if (owned_) uriFreeUriMembersA(&uri_);
  }
  // Parses text (kept alive by the caller while this is used).
  bool parse(const std::string& text) {
    const char* error = nullptr;
    owned_ = uriParseSingleUriA(&uri_, text.c_str(), &error) == URI_SUCCESS;
    return owned_;
  }
  // Sets this to reference resolved against base.
  bool resolve(const parsedUri& reference, const parsedUri& base) {
    owned_ = uriAddBaseUriA(&uri_, &reference.uri_, &base.uri_) == URI_SUCCESS;
    return owned_;
  }
  std::optional<std::string> text() const {
    int chars = 0;
    if (uriToStringCharsRequiredA(&uri_, &chars) != URI_SUCCESS) {
      return std::nullopt;
    }
    std::vector<char> buf(static_cast<std::size_t>(chars) + 1);
    if (uriToStringA(buf.data(), &uri_, chars + 1, nullptr) != URI_SUCCESS) {
      return std::nullopt;
    }
    return std::string(buf.data());
  }

 private:
  UriUriA uri_{};
  bool owned_ = false;
};

}  // namespace

std::optional<std::string> resolveReference(std::string_view base,
                                            std::string_view reference) {
  const std::string baseText = escaped(base);
  const std::string referenceText = escaped(reference);
  parsedUri baseUri;
  parsedUri referenceUri;
  parsedUri resolved;
  if (!baseUri.parse(baseText) || !referenceUri.parse(referenceText) ||
      !resolved.resolve(referenceUri, baseUri)) {
    return std::nullopt;
  }
  return resolved.text();
}

std::string fileUri(std::string_view path) {
  // In a path these are its own bytes, not a query, fragment or escape.
  return "file://" + escaped(path, "%?#[]");
}
