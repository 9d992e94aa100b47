#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/iconv_handle.h"
#include "platform/windows_util.h"

namespace {

// UTF-16 is read here, not by the system, which has no code page for it
// that its calls take.
enum class form { codePage, utf16Marked, utf16Little, utf16Big };

struct encodingName {
  std::string_view name;  // upper case, without '-', '_' and spaces
  form kind;
  UINT codePage;
};

constexpr UINT kUtf8 = CP_UTF8;
constexpr std::array kNames{
    encodingName{"UTF8", form::codePage, kUtf8},
    encodingName{"UTF16", form::utf16Marked, 0},
    encodingName{"UTF16LE", form::utf16Little, 0},
    encodingName{"UTF16BE", form::utf16Big, 0},
    encodingName{"SHIFTJIS", form::codePage, 932},
    encodingName{"SJIS", form::codePage, 932},
    encodingName{"MSKANJI", form::codePage, 932},
    encodingName{"WINDOWS31J", form::codePage, 932},
    encodingName{"CSSHIFTJIS", form::codePage, 932},
    encodingName{"EUCJP", form::codePage, 20932},
    encodingName{"GBK", form::codePage, 936},
    encodingName{"GB2312", form::codePage, 936},
    encodingName{"GB18030", form::codePage, 54936},
    encodingName{"BIG5", form::codePage, 950},
    encodingName{"EUCKR", form::codePage, 949},
    encodingName{"UHC", form::codePage, 949},
    encodingName{"KOI8R", form::codePage, 20866},
    encodingName{"KOI8U", form::codePage, 21866},
    encodingName{"LATIN1", form::codePage, 28591},
    encodingName{"L1", form::codePage, 28591},
    encodingName{"ASCII", form::codePage, 20127},
    encodingName{"USASCII", form::codePage, 20127},
    encodingName{"MACINTOSH", form::codePage, 10000},
    encodingName{"MAC", form::codePage, 10000},
};
// Names of a family, followed by the code page's number: "CP932",
// "WINDOWS-1251", "ISO-8859-5" (28590 + 5).
struct numberedName {
  std::string_view prefix;
  UINT base;
};
constexpr std::array kNumbered{
    numberedName{"CP", 0}, numberedName{"WINDOWS", 0}, numberedName{"IBM", 0},
    numberedName{"MSCP", 0}, numberedName{"ISO8859", 28590}};

// Bytes Windows-1252 leaves undefined, which iconv refuses and the
// system's page passes on as control characters.
constexpr std::string_view kUndefinedIn1252 = "\x81\x8D\x8F\x90\x9D";

std::string normalized(const char* name) {
  std::string out;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '-' || *c == '_' || *c == ' ') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  return out;
}

std::optional<encodingName> encodingOf(const char* name) {
  const std::string key = normalized(name);
  for (const encodingName& known : kNames) {
    if (known.name == key) return known;
  }
  for (const numberedName& family : kNumbered) {
    if (!key.starts_with(family.prefix) || key.size() == family.prefix.size()) {
      continue;
    }
    const std::string digits = key.substr(family.prefix.size());
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(c) != 0; }) ||
        digits.size() > 5) {
      return std::nullopt;
    }
    const auto page = static_cast<UINT>(family.base + std::stoul(digits));
    if (IsValidCodePage(page)) return encodingName{key, form::codePage, page};
    return std::nullopt;
  }
  return std::nullopt;
}

// The UTF-16 code units of bytes, in the order bigEndian says.
std::wstring unitsOf(std::string_view bytes, bool bigEndian) {
  std::wstring out(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = static_cast<wchar_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  return out;
}

bool isHigh(wchar_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(wchar_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// How the UTF-16 units end: whole (true), or inside a pair (false);
// nullopt when a surrogate stands alone before the end.
std::optional<bool> wholeUnits(std::wstring_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (isHigh(units[i])) {
      if (i + 1 == units.size()) return false;
      if (!isLow(units[++i])) return std::nullopt;
    } else if (isLow(units[i])) {
      return std::nullopt;
    }
  }
  return true;
}

// bytes of a code page as UTF-16; nullopt when they are not valid text in
// it (a character cut at the end too).
std::optional<std::wstring> decodedPage(UINT page, std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  if (page == 1252 &&
      bytes.find_first_of(kUndefinedIn1252) != std::string_view::npos) {
    return std::nullopt;
  }
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(),
                                    size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size,
                      out.data(), n);
  return out;
}

// The most bytes one character takes in the page.
std::size_t longestCharacter(UINT page) {
  CPINFO info{};
  return GetCPInfo(page, &info) ? std::max<UINT>(info.MaxCharSize, 1) : 4;
}

// The most bytes of UTF-8 one byte of input becomes, in any encoding here.
constexpr std::size_t kOutPerByte = 3;

}  // namespace

struct iconvHandle::converter {
  bool usable = false;
  form kind = form::codePage;
  UINT page = 0;
  bool bigEndian = false;  // UTF-16 without a mark, as iconv reads it here
  bool markRead = false;
};

iconvHandle::iconvHandle(const char* to, const char* from)
    : cd_(std::make_unique<converter>()) {
  const auto target = encodingOf(to);
  const auto source = encodingOf(from);
  if (!target || target->kind != form::codePage || target->codePage != kUtf8 ||
      !source) {
    return;
  }
  cd_->usable = true;
  cd_->kind = source->kind;
  cd_->page = source->codePage;
  cd_->bigEndian = source->kind == form::utf16Big;
  cd_->markRead = source->kind != form::utf16Marked;
}

iconvHandle::~iconvHandle() = default;

iconvHandle::operator bool() const { return cd_->usable; }

namespace {

// The units of the longest whole prefix of bytes in UTF-16 and its
// length; nullopt when none of it is valid.
std::optional<std::pair<std::wstring, std::size_t>> decodedUnits(
    std::string_view bytes, bool bigEndian) {
  std::wstring units = unitsOf(bytes, bigEndian);
  const auto whole = wholeUnits(units);
  if (!whole) return std::nullopt;
  if (!*whole) units.pop_back();
  return std::pair{units, units.size() * 2};
}

// The same for a code page: a shorter prefix is tried when the end cuts a
// character.
std::optional<std::pair<std::wstring, std::size_t>> decodedChars(
    UINT page, std::string_view bytes) {
  const std::size_t longest = longestCharacter(page);
  for (std::size_t cut = 0; cut < longest && cut <= bytes.size(); ++cut) {
    const std::string_view head = bytes.substr(0, bytes.size() - cut);
    if (auto units = decodedPage(page, head)) {
      return std::pair{std::move(*units), head.size()};
    }
  }
  return std::nullopt;
}

}  // namespace

iconvHandle::stop iconvHandle::convert(char*& in, std::size_t& inLeft,
                                       char*& out, std::size_t& outLeft) {
  converter& c = *cd_;
  if (!c.markRead && inLeft >= 2) {
    const auto a = static_cast<unsigned char>(in[0]);
    const auto b = static_cast<unsigned char>(in[1]);
    if ((a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE)) {
      c.bigEndian = a == 0xFE;
      in += 2;
      inLeft -= 2;
    }
    c.markRead = true;
  }
  if (inLeft == 0) return stop::done;
  if (!c.markRead) return stop::cut;
  // As much input as surely fits the output once converted.
  const std::size_t window = std::min(inLeft, outLeft / kOutPerByte);
  if (window == 0) return stop::full;
  const std::string_view bytes(in, window);
  const auto decoded = c.kind == form::codePage
                           ? decodedChars(c.page, bytes)
                           : decodedUnits(bytes, c.bigEndian);
  if (!decoded) return stop::invalid;
  const std::string text = utf8Of(decoded->first);
  std::memcpy(out, text.data(), text.size());
  out += text.size();
  outLeft -= text.size();
  in += decoded->second;
  inLeft -= decoded->second;
  if (inLeft == 0) return stop::done;
  if (window < inLeft + decoded->second) return stop::full;
  return stop::cut;
}

bool iconvHandle::finish(char*& /*out*/, std::size_t& /*outLeft*/) {
  return true;
}

#endif
