/*
 * Forms and parses the card folder's file names, with no state of its own. Each name goes through
 * nameOf or numberIn with one of the cardNameForm constants, so writing and reading a form cannot
 * drift apart. The predicates combine the parsers into wider groups.
 */
#include "card/card_names.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

std::string nameOf(const cardNameForm& form, int32_t number) {
  std::array<char, 16> digits{};
  // The width comes from form.digits: 12 in four digits gives "0012", while 12345 keeps all five
  // and numberIn then rejects the name by its length.
  std::snprintf(digits.data(), digits.size(), "%0*d", form.digits, number);
  std::string name(form.prefix);
  name += digits.data();
  name += form.suffix;
  return name;
}

// The number in name when it is form's prefix, digits and suffix.
std::optional<int32_t> numberIn(std::string_view name,
                                const cardNameForm& form) {
  const auto digits = static_cast<std::size_t>(form.digits);
  if (name.size() != form.prefix.size() + digits + form.suffix.size() ||
      !name.starts_with(form.prefix) || !name.ends_with(form.suffix)) {
    return std::nullopt;
  }
  int32_t number = 0;
  for (const char c : name.substr(form.prefix.size(), digits)) {
    // This also separates forms of equal length: "~BVS0012.TMP" fits the temporary form's prefix,
    // suffix and size, but its digits would be "S0012".
    if (c < '0' || c > '9') return std::nullopt;
    // Five digits at most, as the forms have, cannot overflow int32_t.
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

std::string trackFileName(int32_t number) {
  return nameOf(kTrackFileName, number);
}

std::optional<int32_t> trackFileNumber(std::string_view name) {
  return numberIn(name, kTrackFileName);
}

std::string indexFileName(int32_t number) {
  return nameOf(kIndexFileName, number);
}

std::optional<int32_t> indexFileNumber(std::string_view name) {
  return numberIn(name, kIndexFileName);
}

bool isCardFileName(std::string_view name) {
  // The optionals are tested for holding a number, not for its value, so "SDS_0000.3g2" counts
  // too.
  return trackFileNumber(name) || indexFileNumber(name);
}

std::string stagedFileName(int32_t number) {
  return nameOf(kStagedFileName, number);
}

std::optional<int32_t> stagedFileNumber(std::string_view name) {
  return numberIn(name, kStagedFileName);
}

std::string heldFileName(int32_t serial) {
  return nameOf(kHeldFileName, serial);
}

std::optional<int32_t> heldFileNumber(std::string_view name) {
  return numberIn(name, kHeldFileName);
}

std::optional<int32_t> heldOrigin(int32_t serial) {
  return serial >= 0 && serial < kMaxTracks ? std::optional(serial)
                                            : std::nullopt;
}

std::string temporaryFileName(int32_t serial) {
  return nameOf(kTempFileName, serial);
}

bool isTemporaryName(std::string_view name) {
  // Held names match neither form: "~BVH0003.TMP" fails at the "H".
  return numberIn(name, kTempFileName) || stagedFileNumber(name);
}

bool isRunFileName(std::string_view name) {
  return isCardFileName(name) || isTemporaryName(name) ||
         numberIn(name, kHeldFileName);
}
