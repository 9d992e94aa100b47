// Writes src/card/sjis_table.inc: the Shift_JIS bytes of every code point as
// glibc's SJIS//TRANSLIT writes them in the C.UTF-8 locale, as runs, and the
// code point that glibc's SJIS reads back for each byte and double byte they
// hold. Run once where that converter is the reference; the table is data
// from then on.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "iconv_oracle.h"

namespace {

constexpr char32_t kLast = 0x10FFFF;
constexpr std::size_t kRoom = 64;

// One code point's form: its bytes and the room the converter needs to
// write them (more than their length where it tries a longer form first).
struct form {
  std::string bytes;
  std::size_t room = 0;
  auto operator<=>(const form&) const = default;
};

form formOf(iconvOracle& writing, char32_t c) {
  const std::string text = utf8Of(c);
  form f{writing.convert(text, kRoom).first, 0};
  while (!writing.convert(text, f.room).second) ++f.room;
  return f;
}

// The table's code for a form: the byte or double byte itself when the
// form is one character of its own length, else kFirstForm + its place
// among the other forms.
constexpr uint16_t kFirstForm = 0x100;

uint16_t codeOf(const form& f, std::map<form, uint16_t>& forms,
                std::vector<form>& order) {
  const auto byte = [&f](std::size_t i) {
    return static_cast<uint8_t>(f.bytes[i]);
  };
  if (f.room == f.bytes.size() && f.bytes.size() == 1) return byte(0);
  if (f.room == f.bytes.size() && f.bytes.size() == 2 && byte(0) >= 0x81) {
    return static_cast<uint16_t>(byte(0) << 8 | byte(1));
  }
  const auto [it, added] =
      forms.emplace(f, static_cast<uint16_t>(kFirstForm + order.size()));
  if (added) order.push_back(f);
  return it->second;
}

bool isDirect(uint16_t code) { return code < kFirstForm || code >= 0x8140; }

// The code point the converter reads from the byte or double byte code.
char32_t decoded(iconvOracle& reading, uint16_t code) {
  std::string in;
  if (code >= kFirstForm) in += static_cast<char>(code >> 8);
  in += static_cast<char>(code & 0xFF);
  const auto [out, whole] = reading.convert(in, 4);
  if (!whole || out.size() != 4) {
    std::fprintf(stderr, "0x%04X does not read back\n", unsigned{code});
    std::exit(1);
  }
  const auto byte = [&out](std::size_t i) {
    return char32_t{static_cast<unsigned char>(out[i])};
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// Every byte and double byte of codes with the code point it reads back as:
// "{code, code point}" rows, as many to a line as fit.
std::string decodedRows(const std::vector<uint16_t>& codes) {
  iconvOracle reading("UTF-32LE", "SJIS");
  if (!reading.ready()) std::exit(1);
  std::vector<uint16_t> direct;
  std::copy_if(codes.begin(), codes.end(), std::back_inserter(direct),
               isDirect);
  std::sort(direct.begin(), direct.end());
  direct.erase(std::unique(direct.begin(), direct.end()), direct.end());
  std::string rows;
  for (std::size_t i = 0; i < direct.size(); ++i) {
    std::array<char, 32> row{};
    std::snprintf(row.data(), row.size(), "%s{0x%04X, 0x%04X},",
                  i % 4 == 0 ? "\n    " : " ", unsigned{direct[i]},
                  static_cast<unsigned>(decoded(reading, direct[i])));
    rows += row.data();
  }
  return std::to_string(direct.size()) + "> kTitleDecoded{{" + rows;
}

// bytes as the text of a C++ string literal: printable ASCII as it is,
// the rest as hex escapes.
std::string literal(const std::string& bytes) {
  std::string out;
  bool afterEscape = false;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    const bool plain = b >= 0x20 && b < 0x7F && c != '"' && c != '\\';
    if (plain) {
      // A hex digit would continue the escape before it.
      if (afterEscape && std::isxdigit(b) != 0) out += "\" \"";
      out += c;
    } else {
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02X", unsigned{b});
      out += hex.data();
    }
    afterEscape = !plain;
  }
  return out;
}

}  // namespace

int main() {
  iconvOracle writing("SJIS//TRANSLIT", "UTF-8");
  if (!writing.ready()) return 1;
  std::map<form, uint16_t> forms;
  std::vector<form> order;
  std::vector<uint16_t> codes;
  for (char32_t c = 0; c <= kLast; ++c) {
    // Surrogates are no UTF-8, and never looked up: they repeat the code
    // before them.
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    codes.push_back(surrogate ? codes.back()
                              : codeOf(formOf(writing, c), forms, order));
  }
  // Runs: a code repeated, a code counting up by one, or a list.
  constexpr std::size_t kMinRun = 4;
  std::vector<uint16_t> listed;
  std::string runs;
  bool listing = false;
  const auto emit = [&](std::size_t first, const char* kind, unsigned code) {
    std::array<char, 64> line{};
    std::snprintf(line.data(), line.size(), "    {0x%06zX, %s, 0x%04X},\n",
                  first, kind, code);
    runs += line.data();
  };
  for (std::size_t i = 0; i < codes.size();) {
    std::size_t same = 1;
    while (i + same < codes.size() && codes[i + same] == codes[i]) ++same;
    std::size_t up = 1;
    while (i + up < codes.size() && isDirect(codes[i]) &&
           codes[i + up] == codes[i] + up && isDirect(codes[i + up])) {
      ++up;
    }
    if (same >= kMinRun || up >= kMinRun) {
      listing = false;
      emit(i, same >= up ? "titleRun::same" : "titleRun::counting", codes[i]);
      i += std::max(same, up);
      continue;
    }
    if (!listing) emit(i, "titleRun::listed", listed.size());
    listing = true;
    listed.push_back(codes[i++]);
  }
  std::printf(
      "// Generated by tools/make_sjis_table.cpp from SJIS//TRANSLIT in the\n"
      "// C.UTF-8 locale of glibc 2.36, and SJIS read back; checked against\n"
      "// them by tests/title_table_test.cpp. Do not edit.\n\n");
  std::printf("inline constexpr std::array<titleForm, %zu> kTitleForms{{\n",
              order.size());
  for (const form& f : order) {
    std::printf("    {\"%s\", %zu},\n", literal(f.bytes).c_str(), f.room);
  }
  std::printf("}};\n\n");
  std::printf("inline constexpr std::array<uint16_t, %zu> kTitleListed{{",
              listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    std::printf("%s0x%04X,", i % 10 == 0 ? "\n    " : " ", listed[i]);
  }
  std::printf("\n}};\n\n");
  const std::size_t runCount =
      static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
  std::printf(
      "inline constexpr std::array<titleRun, %zu> kTitleRuns{{\n%s}};\n",
      runCount, runs.c_str());
  std::printf("\ninline constexpr std::array<titleDecoded, %s\n}};\n",
              decodedRows(codes).c_str());
  return 0;
}
