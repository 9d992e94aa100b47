#include "card/title_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/utf8.h"

namespace {

// A character's Shift_JIS form that is not one character of its own length:
// a nearest form ("(C)" for U+00A9, "?" for none), and the room the form
// needs, which is more than its length where a longer form is tried first.
struct titleForm {
  std::string_view bytes;
  std::size_t room;
};

// Code points from first up to the next run's first: all the same code, a
// code counting up by one, or listed from kTitleListed[code] on. A code
// below kFirstForm is a byte, from kFirstDoubleByte on a double byte, and
// between the two kTitleForms[code - kFirstForm].
struct titleRun {
  enum kind : uint8_t { same, counting, listed };
  char32_t first;
  kind how;
  uint16_t code;
};
constexpr uint16_t kFirstForm = 0x100;
constexpr uint16_t kFirstDoubleByte = 0x8140;

// A byte (below kFirstForm) or double byte and the code point it reads as:
// for a code that several code points are written as (a character and its
// nearest forms), the character's own.
struct titleDecoded {
  uint16_t code;
  char32_t cp;
};

#include "card/sjis_table.inc"

uint16_t codeOf(char32_t cp) {
  const auto next = std::upper_bound(
      kTitleRuns.begin(), kTitleRuns.end(), cp,
      [](char32_t c, const titleRun& run) { return c < run.first; });
  const titleRun& run = *std::prev(next);
  const auto offset = static_cast<uint16_t>(cp - run.first);
  switch (run.how) {
    case titleRun::same:
      return run.code;
    case titleRun::counting:
      return static_cast<uint16_t>(run.code + offset);
    case titleRun::listed:
      break;
  }
  return kTitleListed[std::size_t{run.code} + offset];
}

// Appends cp's form to name at used when it fits whole; false when not.
bool putForm(char32_t cp, std::span<uint8_t> name, std::size_t& used) {
  const uint16_t code = codeOf(cp);
  std::array<uint8_t, 2> own{};
  std::span<const uint8_t> bytes;
  std::size_t room = 0;
  if (code < kFirstForm || code >= kFirstDoubleByte) {
    own = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    bytes = code < kFirstForm ? std::span(own).subspan(1) : std::span(own);
    room = bytes.size();
  } else {
    const titleForm& form = kTitleForms[code - kFirstForm];
    bytes = std::span(reinterpret_cast<const uint8_t*>(form.bytes.data()),
                      form.bytes.size());
    room = form.room;
  }
  if (name.size() - used < room) return false;
  std::copy(bytes.begin(), bytes.end(),
            name.begin() + static_cast<std::ptrdiff_t>(used));
  used += bytes.size();
  return true;
}

// The code point that code reads as; nullopt when it is no byte or double
// byte of Shift_JIS.
std::optional<char32_t> decodedAt(uint16_t code) {
  const auto at = std::lower_bound(
      kTitleDecoded.begin(), kTitleDecoded.end(), code,
      [](const titleDecoded& d, uint16_t c) { return d.code < c; });
  if (at == kTitleDecoded.end() || at->code != code) return std::nullopt;
  return at->cp;
}

}  // namespace

std::string mapToSjisForms(std::string_view utf8) {
  struct swap {
    std::string_view from;
    std::string_view to;
  };
  static constexpr std::array<swap, 7> kSwaps{{
      {"\xEF\xBD\x9E", "\xE3\x80\x9C"},  // fullwidth tilde -> wave dash
      {"\xE2\x88\xA5", "\xE2\x80\x96"},  // parallel to -> double vertical line
      {"\xEF\xBC\x8D", "\xE2\x88\x92"},  // fullwidth hyphen-minus -> minus
      {"\xE2\x80\x94", "\xE2\x80\x95"},  // em dash -> horizontal bar
      {"\xEF\xBF\xA0", "\xC2\xA2"},      // fullwidth cent sign
      {"\xEF\xBF\xA1", "\xC2\xA3"},      // fullwidth pound sign
      {"\xEF\xBF\xA2", "\xC2\xAC"},      // fullwidth not sign
  }};
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::string_view rest = utf8.substr(i);
    const auto hit =
        std::find_if(kSwaps.begin(), kSwaps.end(),
                     [&](const swap& s) { return rest.starts_with(s.from); });
    if (hit == kSwaps.end()) {
      out += utf8[i++];
    } else {
      out += hit->to;
      i += hit->from.size();
    }
  }
  return out;
}

std::size_t convertTitle(std::string_view utf8, std::span<uint8_t> name) {
  std::fill(name.begin(), name.end(), 0);
  const std::string text = mapToSjisForms(utf8);
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = codePointAt(text, i);
    if (!cp || !putForm(cp->value, name, used)) break;
    i += cp->length;
  }
  return used;
}

std::optional<std::string> decodeTitle(std::span<const uint8_t> sjis) {
  std::string out;
  for (std::size_t i = 0; i < sjis.size();) {
    // A byte that reads as itself, else the lead of a double byte.
    auto cp = decodedAt(sjis[i]);
    std::size_t length = 1;
    if (!cp && i + 1 < sjis.size()) {
      cp = decodedAt(static_cast<uint16_t>(sjis[i] << 8 | sjis[i + 1]));
      length = 2;
    }
    if (!cp) return std::nullopt;
    appendUtf8(out, *cp);
    i += length;
  }
  return out;
}
