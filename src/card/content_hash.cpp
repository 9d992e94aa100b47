#include "card/content_hash.h"

#include <charconv>
#include <vector>

#include "card/xxh3.h"

namespace {

inline constexpr std::size_t kHashReadSize = std::size_t{1} << 20;
inline constexpr std::size_t kHalfDigits = 16;

std::optional<uint64_t> parseHalf(std::string_view text) {
  uint64_t value = 0;
  for (const char ch : text) {
    // from_chars takes upper case too; the text is written lower case.
    if ((ch < '0' || ch > '9') && (ch < 'a' || ch > 'f')) return std::nullopt;
  }
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Empty text fails in from_chars; sixteen digits, as parseHashText passes, just fill 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

struct hashStream::state {
  xxh3StatePtr xxh{XXH3_createState()};
};

hashStream::hashStream() : state_(std::make_unique<state>()) {
  // XXH3_createState returns null when it gets no memory.
  if (!state_->xxh) throw std::bad_alloc();
  XXH3_128bits_reset(state_->xxh.get());
}
// Defaulted here because unique_ptr needs the complete state to delete it. A stream moved from
// holds no state, so add and digest must not be called on it.
hashStream::hashStream(hashStream&&) noexcept = default;
hashStream& hashStream::operator=(hashStream&&) noexcept = default;
hashStream::~hashStream() = default;

void hashStream::add(std::span<const uint8_t> bytes) {
  XXH3_128bits_update(state_->xxh.get(), bytes.data(), bytes.size());
}

contentHash hashStream::digest() const {
  // The digest leaves the state as it is, so more bytes may be added afterwards.
  const XXH128_hash_t h = XXH3_128bits_digest(state_->xxh.get());
  return {h.high64, h.low64};
}

contentHash hashOf(std::span<const uint8_t> bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.high64, h.low64};
}

std::optional<contentHash> hashFile(fileRef file) {
  hashStream hash;
  std::vector<uint8_t> buf(kHashReadSize);
  for (int64_t at = 0;;) {
    // A short read only moves the offset on by what came; zero marks the end, so an empty file
    // yields the hash of no bytes.
    const int64_t got = readAt(file, buf.data(), buf.size(), at);
    if (got < 0) return std::nullopt;
    if (got == 0) return hash.digest();
    hash.add({buf.data(), static_cast<std::size_t>(got)});
    at += got;
  }
}

std::string hashText(const contentHash& hash) {
  std::string out(2 * kHalfDigits, '0');
  const uint64_t halves[] = {hash.high, hash.low};
  for (std::size_t at = 0; at < out.size(); ++at) {
    const uint64_t half = halves[at / kHalfDigits];
    // The highest digit comes first: at 0 shifts by 60, at 15 by 0, and at 16 starts the low half
    // at 60 again.
    const std::size_t shift = 4 * (kHalfDigits - 1 - at % kHalfDigits);
    out[at] = "0123456789abcdef"[(half >> shift) & 0xFU];
  }
  return out;
}

std::optional<contentHash> parseHashText(std::string_view text) {
  // The exact length gives both halves sixteen digits and keeps the second substr in range.
  if (text.size() != 2 * kHalfDigits) return std::nullopt;
  const auto high = parseHalf(text.substr(0, kHalfDigits));
  const auto low = parseHalf(text.substr(kHalfDigits));
  if (!high || !low) return std::nullopt;
  return contentHash{*high, *low};
}
