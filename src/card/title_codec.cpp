#include "card/title_codec.h"

#include <locale.h>

#include <algorithm>
#include <memory>

#include "input/text_convert.h"

namespace {

inline constexpr char kUtf8[] = "UTF-8";
inline constexpr char kSjis[] = "SJIS";
// Writes the nearest form of a character Shift_JIS lacks, "?" for none.
inline constexpr char kSjisTranslit[] = "SJIS//TRANSLIT";

// Owns the character type of one locale, the C locale's where that one
// does not exist; empty when neither can be made.
class ownedLocale {
 public:
  explicit ownedLocale(const char* name)
      : loc_(newlocale(LC_CTYPE_MASK, name, locale_t{})) {
    if (loc_ == locale_t{}) loc_ = newlocale(LC_CTYPE_MASK, "C", locale_t{});
  }
  ownedLocale(const ownedLocale&) = delete;
  ownedLocale& operator=(const ownedLocale&) = delete;
  ~ownedLocale() {
    if (loc_ != locale_t{}) freelocale(loc_);
  }
  locale_t get() const { return loc_; }

 private:
  locale_t loc_;
};

// Makes loc the calling thread's locale while it lives (nothing when loc is
// empty); restores the thread's own.
class localeInUse {
 public:
  explicit localeInUse(locale_t loc)
      : previous_(loc != locale_t{} ? uselocale(loc) : locale_t{}) {}
  localeInUse(const localeInUse&) = delete;
  localeInUse& operator=(const localeInUse&) = delete;
  ~localeInUse() {
    if (previous_ != locale_t{}) uselocale(previous_);
  }

 private:
  locale_t previous_;
};

}  // namespace

struct titleConverter::state {
  explicit state(const char* localeName)
      : locale(localeName), cd(kSjisTranslit, kUtf8) {}
  ownedLocale locale;
  iconvHandle cd;
};

titleConverter::titleConverter(const char* localeName)
    : state_(std::make_unique<state>(localeName)) {}

titleConverter::~titleConverter() = default;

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
  return titleConverter().convert(utf8, name);
}

std::size_t convertTitleIn(const char* localeName, std::string_view utf8,
                           std::span<uint8_t> name) {
  return titleConverter(localeName).convert(utf8, name);
}

std::size_t titleConverter::convert(std::string_view utf8,
                                    std::span<uint8_t> name) {
  std::fill(name.begin(), name.end(), 0);
  if (!state_->cd) return 0;
  // The nearest forms come from the locale's tables, read while converting.
  const localeInUse locale(state_->locale.get());
  iconv(state_->cd.get(), nullptr, nullptr, nullptr, nullptr);
  std::string in = mapToSjisForms(utf8);
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = reinterpret_cast<char*>(name.data());
  std::size_t outLeft = name.size();
  // Its result is not needed: on a character that does not fit, on invalid
  // input or at the end, iconv stops and reports how much it wrote.
  iconv(state_->cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
  // Only what iconv reports as written is kept: some converters leave the
  // first half of a double-byte character, or of a nearest form ("(C" of
  // "(C)"), that did not fit behind it.
  const std::size_t written = name.size() - outLeft;
  std::fill(name.begin() + static_cast<std::ptrdiff_t>(written), name.end(), 0);
  return written;
}

std::optional<std::string> decodeTitle(std::span<const uint8_t> sjis) {
  return convertText(
      kUtf8, kSjis,
      std::string_view(reinterpret_cast<const char*>(sjis.data()),
                       sjis.size()));
}
