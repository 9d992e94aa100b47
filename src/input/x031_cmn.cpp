// The line tag scanner, number and text decoders, and the per-line track
// detail reader.
#include "input/x031_cmn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/utf8.h"

namespace {

// Forms "<element>" or "</element>" in buf; empty when it does not fit.
// Runs for every search on every line, so it copies the few bytes itself
// rather than call memcpy.
std::string_view formTag(std::array<char, kTagSize>& buf,
                         std::string_view element, bool closing) {
  const std::size_t len = element.size() + (closing ? 3 : 2);
  if (element.empty() || len >= kTagSize) return {};
  char* p = buf.data();
  *p++ = '<';
  if (closing) *p++ = '/';
  for (const char c : element) *p++ = c;
  *p = '>';
  return {buf.data(), len};
}

// True when the bytes at p match needle but for its second and third byte,
// which the caller has compared.
bool continuesAt(const char* p, std::string_view needle) {
  if (p[0] != needle[0]) return false;
  for (std::size_t k = 3; k < needle.size(); ++k) {
    if (p[k] != needle[k]) return false;
  }
  return true;
}

// Position of the first occurrence of needle in text, or npos; needle is a
// tag of at least three bytes. Every line is searched several times, and the
// library searches spend more on setting up than a line takes to scan, so
// this looks for the tag's second and third bytes ("/d" of "</dict>", which
// are rarer than its "<"), 16 places at a time where SSE2 is there.
std::size_t findText(std::string_view text, std::string_view needle) {
  const std::size_t n = needle.size();
  if (text.size() < n) return std::string_view::npos;
  const char* const s = text.data();
  const std::size_t starts = text.size() - n + 1;  // places it can start
#if defined(__SSE2__)
  if (starts >= 16) {
    const __m128i second = _mm_set1_epi8(needle[1]);
    const __m128i third = _mm_set1_epi8(needle[2]);
    // Each round tries 16 starts; the last round overlaps the one before
    // rather than falling back to bytes. Its loads end at s[i + 17], inside
    // text because needle has at least three bytes.
    for (std::size_t i = 0;; i += 16) {
      i = std::min(i, starts - 16);
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 2));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(a, second), _mm_cmpeq_epi8(b, third))));
      for (; mask != 0; mask &= mask - 1) {
        const auto at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (continuesAt(s + at, needle)) return at;
      }
      if (i == starts - 16) return std::string_view::npos;
    }
  }
#endif
  for (std::size_t i = 0; i < starts; ++i) {
    if (s[i + 1] == needle[1] && s[i + 2] == needle[2] &&
        continuesAt(s + i, needle)) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // the C locale's white space
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A reference decodes only to a character that can stand in a title or a
// path: no control character, which could end a line or reach a terminal,
// and nothing XML does not count as a character.
bool isDecodable(uint32_t cp) {
  const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  const bool notXml = (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
                      cp == 0xFFFF || cp > 0x10FFFF;
  return !control && !notXml;
}

// Tab, line feed and carriage return are white space in XML text.
bool isXmlSpace(uint32_t cp) { return cp == '\t' || cp == '\n' || cp == '\r'; }

// Decodes the reference at the start of ref ("&...;") into out; returns the
// bytes it used, or 0 when it is not one that is decoded.
std::size_t decodeReference(std::string_view ref, std::string& out) {
  struct entity {
    std::string_view name;
    char text;
  };
  static constexpr std::array<entity, 5> kEntities{
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  const std::size_t semi = ref.find(';');
  if (semi == std::string_view::npos) return 0;
  const std::string_view body = ref.substr(1, semi - 1);
  for (const entity& e : kEntities) {
    if (body == e.name) {
      out += e.text;
      return semi + 1;
    }
  }
  if (body.size() < 2 || body[0] != '#') return 0;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  const uint32_t base = hex ? 16 : 10;
  if (digits.empty()) return 0;
  uint32_t cp = 0;
  for (const char c : digits) {
    const auto d = static_cast<uint32_t>(digitValue(c));
    if (d >= base) return 0;
    cp = cp * base + d;
    if (cp > 0x10FFFF) return 0;
  }
  if (isXmlSpace(cp)) {
    out += ' ';
  } else if (isDecodable(cp)) {
    appendUtf8(out, cp);
  } else {
    return 0;
  }
  return semi + 1;
}

}  // namespace

std::optional<std::string_view> readLine(readState& state) {
  // fgets would do, but costs more per line than all the tag searches on it;
  // this hands out lines from a block read ahead instead.
  std::size_t len = 0;
  while (len < kLineSize - 1) {
    if (state.blockPos == state.blockEnd) {
      state.blockStart += static_cast<int64_t>(state.blockEnd);
      state.blockPos = 0;
      state.blockEnd =
          std::fread(state.block.data(), 1, state.block.size(), state.in.get());
      if (std::ferror(state.in.get()) != 0) {
        state.failed = true;
        return std::nullopt;
      }
      if (state.blockEnd == 0 && len == 0) return std::nullopt;
      if (state.blockEnd == 0) break;  // the last line has no newline
    }
    const char* from = state.block.data() + state.blockPos;
    const std::size_t room =
        std::min(kLineSize - 1 - len, state.blockEnd - state.blockPos);
    const auto* newline =
        static_cast<const char*>(std::memchr(from, '\n', room));
    const std::size_t take = newline != nullptr
                                 ? static_cast<std::size_t>(newline - from) + 1
                                 : room;
    std::memcpy(state.line.data() + len, from, take);
    len += take;
    state.blockPos += take;
    if (newline != nullptr) break;
  }
  state.line[len] = '\0';
  const std::string_view line(state.line.data(), len);
  return line.substr(0, line.find('\0'));  // a line ends at its first NUL
}

int64_t readOffset(const readState& state) {
  return state.blockStart + static_cast<int64_t>(state.blockPos);
}

bool seekLine(readState& state, int64_t offset) {
  // Within the block read ahead, no read is needed at all.
  if (offset >= state.blockStart &&
      offset <= state.blockStart + static_cast<int64_t>(state.blockEnd)) {
    state.blockPos = static_cast<std::size_t>(offset - state.blockStart);
    return true;
  }
  if (fseeko(state.in.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    state.failed = true;
    return false;
  }
  state.blockStart = offset;
  state.blockPos = 0;
  state.blockEnd = 0;
  return true;
}

bool containsText(std::string_view line, std::string_view text) {
  return text.size() >= 3 && findText(line, text) != std::string_view::npos;
}

int tagSearch(std::string_view line, std::string_view element, char kind) {
  std::array<char, kTagSize> buf;  // formTag fills what is used
  const std::string_view tag = formTag(buf, element, kind != 'S');
  return !tag.empty() && findText(line, tag) != std::string_view::npos ? 1 : 0;
}

std::optional<std::string_view> findValue(std::string_view line,
                                          std::string_view element) {
  std::array<char, kTagSize> openBuf;  // formTag fills what is used
  std::array<char, kTagSize> closeBuf;
  const std::string_view open = formTag(openBuf, element, false);
  const std::string_view close = formTag(closeBuf, element, true);
  if (open.empty()) return std::nullopt;
  const std::size_t openAt = findText(line, open);
  if (openAt == std::string_view::npos) return std::nullopt;
  const std::size_t closeAt = findText(line, close);
  if (closeAt == std::string_view::npos) return std::nullopt;
  const std::size_t start = openAt + open.size();
  // A closing tag that starts inside or before the opening one ("<key</key>>")
  // encloses no text.
  if (closeAt < start) return std::nullopt;
  return line.substr(start, closeAt - start);
}

int getValue(std::string_view line, std::string_view element, xmlValue& out) {
  const auto text = findValue(line, element);
  if (!text || text->size() >= kValueSize) return 0;
  out.tag.fill('\0');
  std::memcpy(out.tag.data(), element.data(), element.size());
  // The buffer is zero behind its text already: clearing only what the last
  // value used keeps this cheap on every line.
  const std::size_t used = std::strlen(out.value.data());
  std::memcpy(out.value.data(), text->data(), text->size());
  if (used > text->size()) {
    std::memset(out.value.data() + text->size(), 0, used - text->size());
  } else {
    out.value[text->size()] = '\0';
  }
  return 1;
}

std::string_view valueText(const xmlValue& found) {
  return {found.value.data()};
}

int32_t parseInteger(std::string_view text, int base) {
  // Large enough for the most negative int32_t, small enough never to
  // overflow while digits are added.
  constexpr int64_t kLimit = int64_t{1} << 31;
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = digitValue(text[i]);
    if (d >= base) break;
    value = std::min(value * base + d, kLimit);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int32_t parseDecimal(std::string_view text) { return parseInteger(text, 10); }

std::string decodeEntities(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '&') {
      if (const std::size_t used = decodeReference(raw.substr(i), out)) {
        i += used;
        continue;
      }
    }
    out += raw[i++];
  }
  return out;
}

std::string convLocation(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    char c = source[i];
    if (c == '%') {
      // An escape always uses the "%" and the two bytes after it, whatever
      // they hold.
      c = static_cast<char>(parseInteger(source.substr(i + 1, 2), 16) & 0xFF);
      i += 3;
    } else {
      ++i;
    }
    if (c == '\0') break;
    out += c;
  }
  return out;
}

int getDetail(std::string_view line, trackInfo& track) {
  const auto key = findValue(line, "key");
  if (!key) return 0;
  const auto item = findValue(line, "string");
  if (!item) return 0;
  for (const storedKey& stored : kStoredKeys) {
    if (*key != stored.key) continue;
    std::string text = decodeEntities(*item);
    if (stored.field == &trackInfo::location) text = convLocation(text);
    track.*stored.field = std::move(text);
    break;
  }
  return 1;
}
