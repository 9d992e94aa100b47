#include "report/report.h"

bool isProgress(const event& e) {
  return std::holds_alternative<copyStartEvent>(e) ||
         std::holds_alternative<trackStartEvent>(e) ||
         std::holds_alternative<bytesEvent>(e) ||
         std::holds_alternative<copyEndEvent>(e);
}

const char* lossName(cardLoss why) {
  switch (why) {
    case cardLoss::readOnly:
      return "read-only";
    case cardLoss::full:
      return "full";
    case cardLoss::gone:
      return "gone";
  }
  return "";
}

std::string shownArgument(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next =
        i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // U+0080 to U+009F, the C1 controls, as UTF-8 writes them.
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // One "?" stands for both bytes: C2 85 becomes "?", while C2 A9 is kept whole.
      out += '?';
      ++i;
    } else {
      // Bytes from 0x80 up pass unchanged, which keeps other UTF-8 characters intact.
      out += byte < 0x20 || byte == 0x7F ? '?' : text[i];
    }
  }
  return out;
}
