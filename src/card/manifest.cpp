// Writing and reading the card's manifest text.
#include "card/manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "card/card_names.h"

namespace {

inline constexpr std::string_view kHeader = "brimvale manifest 2\n";
// Read still: rows without the card file's time and hash.
inline constexpr std::string_view kHeaderV1 = "brimvale manifest 1\n";
// Both headers must be equally long, because parseManifest and settingsLine skip kHeader.size()
// bytes whichever of the two the text begins with.
static_assert(kHeader.size() == kHeaderV1.size());
// A row begins with T or S and a tab, so none of these three tags can be mistaken for the start of
// a row.
inline constexpr std::string_view kEndTag = "end\t";
inline constexpr std::string_view kAddedTag = "+\t";
inline constexpr std::string_view kSettingsTag = "C\t";
inline constexpr std::string_view kHexDigits = "0123456789abcdef";
inline constexpr char kSeparator = '\t';
// Kind, number, path, size, time, settings and card size; version 2 adds the card file's time and
// hash. parseRow reads them by position, so rowFields has to keep this order.
inline constexpr std::size_t kRowFieldsV1 = 7;
inline constexpr std::size_t kRowFields = 9;
// The hash field of a row whose hash is not known.
inline constexpr std::string_view kNoHash = "-";
inline constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

// CRC-32 as zip and PNG use it (reflected, polynomial 0xEDB88320).
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < table.size(); ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Starts from all ones and inverts the result, as the standard asks; the nine bytes "123456789"
// give 0xCBF43926.
uint32_t crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFU;
  for (const char ch : bytes) {
    c = kCrcTable[(c ^ static_cast<uint8_t>(ch)) & 0xFFU] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFU;
}

// Fills the digits from the last one back, so small values keep their leading zeros: 0x1A2B
// becomes "00001a2b". parseHex8 relies on the fixed width.
std::string hex8(uint32_t value) {
  std::array<char, 8> out{};
  for (std::size_t i = out.size(); i-- > 0; value >>= 4) {
    out[i] = kHexDigits[value & 0xFU];
  }
  return {out.data(), out.size()};
}

// Exactly eight lower-case hex digits, as hex8 writes them.
std::optional<uint32_t> parseHex8(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (const char ch : text) {
    const std::size_t digit = kHexDigits.find(ch);
    if (digit == std::string_view::npos) return std::nullopt;
    // Eight digits of four bits fill the 32 bits exactly, so no digit is shifted out.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// The whole text must be one decimal number within min and max. Empty text, a leading space or
// plus sign, a value beyond 64 bits and trailing bytes as in "12x" all give nullopt.
std::optional<int64_t> parseNumber(std::string_view text, int64_t min,
                                   int64_t max) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Backslash, the C0 controls (tab and newline among them) and DEL become
// escapes, so a field never holds a separator whatever bytes a path has.
void appendEscaped(std::string_view field, std::string& out) {
  for (const char ch : field) {
    // Without the cast, a signed char of 0x80 or more would be negative and pass for a control, so
    // UTF-8 bytes would be escaped.
    const auto byte = static_cast<uint8_t>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Two digits are written even for small values, a tab becoming \x09, because unescape takes
      // exactly two.
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xFU];
    } else {
      out += ch;
    }
  }
}

// Undoes appendEscaped. A raw control byte means damage, since the writer leaves none in a field;
// a backslash must begin either a doubled backslash or \x with two hex digits.
std::optional<std::string> unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<uint8_t>(field[i]);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // At the last byte i + 1 equals the size, which substr allows; the escape is then empty and is
    // refused below.
    const std::string_view escape = field.substr(i + 1, 3);
    if (escape.starts_with('\\')) {
      out += '\\';
      i += 1;
      continue;
    }
    if (escape.size() < 3 || escape[0] != 'x') return std::nullopt;
    uint32_t value = 0;
    const char* hex = escape.data() + 1;
    const auto [ptr, ec] = std::from_chars(hex, hex + 2, value, 16);
    // The pointer shows whether both digits were taken: \x4g stops after the 4 and is refused.
    if (ec != std::errc() || ptr != hex + 2) return std::nullopt;
    out += static_cast<char>(value);
    // Skips the x and its two digits; the loop's own step passes the backslash.
    i += 3;
  }
  return out;
}

// Gives a row's fields without tag, check or line end, so that formatManifest and formatAddedRow
// can each wrap them. The fields are those of version 2, whatever version the row was read from.
std::string rowFields(const manifestRow& row) {
  std::string out = row.slot.kind == slotKind::track ? "T" : "S";
  out += kSeparator;
  out += std::to_string(row.slot.number);
  out += kSeparator;
  appendEscaped(row.source.path, out);
  for (const int64_t n : {row.source.size, row.source.mtimeNs}) {
    out += kSeparator;
    out += std::to_string(n);
  }
  out += kSeparator;
  appendEscaped(row.source.settings, out);
  out += kSeparator;
  out += std::to_string(row.cardSize);
  out += kSeparator;
  out += std::to_string(row.cardMtimeNs);
  out += kSeparator;
  out += row.hash ? hashText(*row.hash) : std::string(kNoHash);
  return out;
}

// Keeps empty fields, so n tabs give n + 1 fields and an empty line gives one. The views point
// into line's bytes and must not outlive them.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find(kSeparator, at);
    // At the last field tab is npos; the count is then larger than what is left, and substr cuts
    // it to the end of the line.
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

// The card file's time and hash fields of a version 2 row into row; false
// when they are damaged.
bool parseCardFields(std::string_view mtime, std::string_view hash,
                     manifestRow& row) {
  const auto ns = parseNumber(mtime, kMinInt64, kMaxInt64);
  if (!ns) return false;
  row.cardMtimeNs = *ns;
  // A dash is a sound field: the row keeps the time just read and has no hash. Any other text must
  // parse as a hash.
  if (hash == kNoHash) return true;
  row.hash = parseHashText(hash);
  return row.hash.has_value();
}

std::optional<manifestRow> parseRow(std::string_view line, bool v1) {
  const std::vector<std::string_view> f = splitFields(line);
  // The count must fit the version exactly, and it is checked before any later field is indexed.
  if (f.size() != (v1 ? kRowFieldsV1 : kRowFields) ||
      (f[0] != "T" && f[0] != "S")) {
    return std::nullopt;
  }
  const auto number = parseNumber(f[1], 0, kMaxSlotNumber);
  auto path = unescape(f[2]);
  const auto size = parseNumber(f[3], 0, kMaxInt64);
  // Times may be negative, for files dated before the epoch; sizes may not.
  const auto mtime = parseNumber(f[4], kMinInt64, kMaxInt64);
  auto settings = unescape(f[5]);
  const auto cardSize = parseNumber(f[6], 0, kMaxInt64);
  if (!number || !path || !size || !mtime || !settings || settings->empty() ||
      !cardSize) {
    return std::nullopt;
  }
  manifestRow row;
  row.slot = {f[0] == "T" ? slotKind::track : slotKind::staged,
              static_cast<int32_t>(*number)};
  row.source = {std::move(*path), *size, *mtime, std::move(*settings)};
  row.cardSize = *cardSize;
  // A version 1 row ends at f[6], so v1 has to be tested before f[7] and f[8] are touched.
  if (!v1 && !parseCardFields(f[7], f[8], row)) return std::nullopt;
  return row;
}

// An added line: its tag, the row's fields, then the CRC-32 of all before.
std::optional<manifestRow> parseAddedRow(std::string_view line, bool v1) {
  const std::size_t tab = line.rfind(kSeparator);
  if (!line.starts_with(kAddedTag) || tab == std::string_view::npos) {
    return std::nullopt;
  }
  const auto check = parseHex8(line.substr(tab + 1));
  // The tab before the check is not covered, just as formatAddedRow takes the CRC before it adds
  // that tab.
  if (!check || *check != crc32(line.substr(0, tab))) return std::nullopt;
  // If the tag's tab is the only one, this length wraps round and substr takes the rest of the
  // line, which parseRow refuses as a single field.
  return parseRow(line.substr(kAddedTag.size(), tab - kAddedTag.size()), v1);
}

// The end line checks the count of rows and every byte before it.
bool checkEnd(std::string_view line, std::string_view before,
              std::size_t rows) {
  // The line is the tag, the count and the check, such as end, 2 and eight hex digits for two
  // rows. The bytes in before run up to and including the line end of the last row.
  const std::vector<std::string_view> f = splitFields(line);
  if (f.size() != 3) return false;
  const auto count = parseNumber(f[1], 0, kMaxInt64);
  const auto check = parseHex8(f[2]);
  return count && check && static_cast<std::size_t>(*count) == rows &&
         *check == crc32(before);
}

// The settings on the line after text's header, when that is a settings
// line whose settings are not empty.
std::optional<std::string> settingsLine(std::string_view text) {
  // text must already be known to begin with a header: substr throws when text is shorter than
  // that.
  const std::string_view rest = text.substr(kHeader.size());
  const std::size_t nl = rest.find('\n');
  if (!rest.starts_with(kSettingsTag) || nl == std::string_view::npos) {
    return std::nullopt;
  }
  auto settings =
      unescape(rest.substr(kSettingsTag.size(), nl - kSettingsTag.size()));
  if (!settings || settings->empty()) return std::nullopt;
  return settings;
}

// Takes its own copy because it sorts, which brings equal slots side by side. The kind counts too,
// so track 5 and staged 5 are different slots.
bool namesSlotTwice(std::vector<cardSlot> slots) {
  std::sort(slots.begin(), slots.end());
  return std::adjacent_find(slots.begin(), slots.end()) != slots.end();
}

}  // namespace

std::string formatManifest(std::span<const manifestRow> rows,
                           std::string_view settings) {
  std::string out(kHeader);
  // Empty settings get no line at all, because a settings line with nothing in it makes
  // parseManifest refuse the text.
  if (!settings.empty()) {
    out += kSettingsTag;
    appendEscaped(settings, out);
    out += '\n';
  }
  for (const manifestRow& row : rows) {
    out += rowFields(row);
    out += '\n';
  }
  // The CRC is taken before the end tag is added, matching what checkEnd is given; with no rows it
  // covers the header and any settings line.
  const uint32_t check = crc32(out);
  out += kEndTag;
  out += std::to_string(rows.size());
  out += kSeparator;
  out += hex8(check);
  out += '\n';
  return out;
}

// The CRC covers this line alone, so a row can be appended without rewriting the end line before
// it.
std::string formatAddedRow(const manifestRow& row) {
  std::string out(kAddedTag);
  out += rowFields(row);
  const uint32_t check = crc32(out);
  out += kSeparator;
  out += hex8(check);
  out += '\n';
  return out;
}

bool manifestEnded(std::string_view text) {
  const auto rows = parseManifest(text);
  return rows &&
         std::none_of(rows->begin(), rows->end(),
                      [](const manifestRow& row) {
                        return row.slot.kind == slotKind::staged;
                      }) &&
         // Rows added after the check line would come back as plain rows.
         text == formatManifest(*rows, settingsLine(text).value_or(""));
}

// Parses the whole text first, so settings are not taken from a manifest whose rows or check are
// damaged.
std::optional<std::string> manifestSettings(std::string_view text) {
  if (!parseManifest(text)) return std::nullopt;
  return settingsLine(text);
}

// Reads in order the header, an optional settings line, the rows up to the end line, and the added
// lines. Damage up to the end line refuses the whole text, while a damaged added line only ends
// the reading.
std::optional<std::vector<manifestRow>> parseManifest(std::string_view text) {
  const bool v1 = text.starts_with(kHeaderV1);
  if (!v1 && !text.starts_with(kHeader)) return std::nullopt;
  std::vector<manifestRow> rows;
  std::size_t at = kHeader.size();
  if (text.substr(at).starts_with(kSettingsTag)) {
    if (!settingsLine(text)) return std::nullopt;
    // settingsLine has found this line's end, so find cannot return npos here.
    at = text.find('\n', at) + 1;
  }
  for (;;) {
    const std::size_t nl = text.find('\n', at);
    // Running out of lines before the end line means the text was cut short.
    if (nl == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, nl - at);
    if (line.starts_with(kEndTag)) {
      if (!checkEnd(line, text.substr(0, at), rows.size())) return std::nullopt;
      at = nl + 1;
      break;
    }
    auto row = parseRow(line, v1);
    // Tested before the row is added, so kMaxManifestRows rows pass and one more is refused.
    if (!row || rows.size() == kMaxManifestRows) return std::nullopt;
    rows.push_back(std::move(*row));
    at = nl + 1;
  }
  // Added lines only ever add knowledge: one cut short by an interrupted
  // append, and all behind it, are left out.
  for (std::size_t nl = text.find('\n', at); nl != std::string_view::npos;
       at = nl + 1, nl = text.find('\n', at)) {
    auto row = parseAddedRow(text.substr(at, nl - at), v1);
    if (!row) break;
    // Unlike a damaged added line, a sound one beyond the limit refuses the whole text.
    if (rows.size() == kMaxManifestRows) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  std::vector<cardSlot> slots;
  for (const manifestRow& row : rows) slots.push_back(row.slot);
  // Checked over both groups together: an added row cannot replace an earlier row for the same
  // slot.
  if (namesSlotTwice(std::move(slots))) return std::nullopt;
  return rows;
}

namespace {

inline constexpr std::string_view kConversionSettings = "aac-lc ";
inline constexpr std::string_view kGainSettings = " gain ";
inline constexpr std::array<std::string_view, 3> kGainNames{"", "track",
                                                            "album"};
inline constexpr std::string_view kSpanSettings = " span ";

}  // namespace

std::string_view gainName(gainMode gain) {
  return kGainNames[static_cast<std::size_t>(gain)];
}

std::string conversionSettings(const encodeSettings& encode) {
  std::string settings =
      std::string(kConversionSettings) + std::to_string(encode.bitrateKbps);
  if (encode.gain != gainMode::off) {
    settings += std::string(kGainSettings) + std::string(gainName(encode.gain));
  }
  if (encode.span) {
    settings += std::string(kSpanSettings) + spanText(*encode.span);
  }
  return settings;
}

std::optional<encodeSettings> conversionOf(std::string_view settings) {
  // A span is its track's, not the run's.
  settings = settings.substr(0, settings.find(kSpanSettings));
  if (!settings.starts_with(kConversionSettings)) return std::nullopt;
  settings.remove_prefix(kConversionSettings.size());
  encodeSettings encode;
  const auto [end, ec] = std::from_chars(
      settings.data(), settings.data() + settings.size(), encode.bitrateKbps);
  if (ec != std::errc() || encode.bitrateKbps < kMinBitrateKbps ||
      encode.bitrateKbps > kMaxBitrateKbps) {
    return std::nullopt;
  }
  settings.remove_prefix(static_cast<std::size_t>(end - settings.data()));
  if (settings.empty()) return encode;
  for (std::size_t mode = 1; mode < kGainNames.size(); ++mode) {
    if (settings ==
        std::string(kGainSettings) + std::string(kGainNames[mode])) {
      encode.gain = static_cast<gainMode>(mode);
      return encode;
    }
  }
  return std::nullopt;
}

std::optional<encodeSettings> recordedConversion(
    std::string_view text, const std::vector<manifestRow>& rows) {
  if (const auto settings = manifestSettings(text)) {
    if (auto conversion = conversionOf(*settings)) return conversion;
  }
  for (const manifestRow& row : rows) {
    if (auto conversion = conversionOf(row.source.settings)) return conversion;
  }
  return std::nullopt;
}
