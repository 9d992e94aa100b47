// The content hash of a card file: XXH3's 128-bit hash of its bytes, made
// while the file is written and checked when it is read back.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_io.h"

// A file's content hash.
struct contentHash {
  uint64_t high = 0;
  uint64_t low = 0;
  auto operator<=>(const contentHash&) const = default;
};

// The hash of bytes given piece by piece, in order.
class hashStream {
 public:
  hashStream();
  hashStream(hashStream&&) noexcept;
  hashStream& operator=(hashStream&&) noexcept;
  ~hashStream();
  // Adds the next bytes.
  void add(std::span<const uint8_t> bytes);
  // The hash of every byte added so far.
  contentHash digest() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// The hash of bytes at once.
contentHash hashOf(std::span<const uint8_t> bytes);
// The hash of everything file holds from its start (read at offsets, so its
// offset stays); nullopt when it cannot be read.
std::optional<contentHash> hashFile(fileRef file);
// The hash as 32 lower-case hex digits, high half first.
std::string hashText(const contentHash& hash);
// The hash hashText wrote; nullopt for any other text.
std::optional<contentHash> parseHashText(std::string_view text);
