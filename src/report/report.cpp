#include "report/report.h"

bool isProgress(const event& e) {
  return std::holds_alternative<copyStartEvent>(e) ||
         std::holds_alternative<trackStartEvent>(e) ||
         std::holds_alternative<bytesEvent>(e) ||
         std::holds_alternative<copyEndEvent>(e);
}

std::string shownArgument(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}
