#include "input/text_convert.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text/utf8.h"

std::optional<std::string> convertText(const char* to, const char* from,
                                       std::string_view in) {
  iconvHandle cd(to, from);
  if (!cd) return std::nullopt;
  // iconv takes a non-const input pointer but does not write through it.
  std::string input(in);
  char* inPtr = input.data();
  std::size_t inLeft = input.size();
  // Four bytes of UTF-8 for one input byte is the most any encoding gives.
  std::string out(4 * in.size() + 16, '\0');
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  // Anything but a full conversion fails, a character cut at the end of in included, so no partial
  // text is returned.
  if (cd.convert(inPtr, inLeft, outPtr, outLeft) != iconvHandle::stop::done ||
      inLeft != 0 || !cd.finish(outPtr, outLeft)) {
    return std::nullopt;
  }
  // Drops the unused tail: 3 bytes in give a buffer of 28, and if 5 are written, outLeft is 23 and
  // 5 remain.
  out.resize(out.size() - outLeft);
  return out;
}

bool startsWithUtf16Bom(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

listTextDecoder::listTextDecoder(bool utf8, const std::string& encoding)
    : utf8_(utf8), cd_("UTF-8", utf8 ? "UTF-8" : encoding.c_str()) {}

bool listTextDecoder::add(std::string_view piece, std::string& out) {
  if (!first_) return convert(piece, out);
  // The BOM is looked for in the first three bytes, in however many pieces.
  head_.append(piece);
  // The bytes so far could still become a BOM, so nothing is given out yet.
  if (head_.size() < kUtf8Bom.size() && kUtf8Bom.starts_with(head_)) {
    return true;
  }
  first_ = false;
  // Held bytes and the new piece go on as one: EF, then BB BF 41, converts just 41. The BOM is
  // dropped even when the rest is not UTF-8.
  const std::string head = std::exchange(head_, {});
  return convert(std::string_view(head).substr(
                     head.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0),
                 out);
}

bool listTextDecoder::convert(std::string_view piece, std::string& out) {
  if (utf8_) {
    out.append(piece);
    return true;
  }
  // Bytes left from the last piece come first, so a split character is whole again.
  pending_.append(piece);
  // iconv takes a non-const input pointer but does not write through it.
  char* in = pending_.data();
  std::size_t inLeft = pending_.size();
  std::array<char, 16384> block;
  while (inLeft > 0) {
    char* to = block.data();
    std::size_t toLeft = block.size();
    const iconvHandle::stop stop = cd_.convert(in, inLeft, to, toLeft);
    out.append(block.data(), block.size() - toLeft);
    if (stop == iconvHandle::stop::done) break;
    if (stop == iconvHandle::stop::cut) break;  // the piece cut a character
    // A full block has just been emptied into out, so the loop goes on from where in now stands;
    // any other stop is invalid input.
    if (stop != iconvHandle::stop::full) return false;
  }
  // Keeps just the inLeft unread bytes, the start of a cut character, for the next call.
  pending_.erase(0, pending_.size() - inLeft);
  return true;
}

bool listTextDecoder::finish(std::string& out) {
  // Still being at the start means the text was empty or a mere beginning of a BOM, such as EF BB;
  // those bytes are then text of their own.
  if (std::exchange(first_, false) && !convert(head_, out)) return false;
  if (utf8_) return true;
  if (!pending_.empty()) return false;
  std::array<char, 64> block;
  char* to = block.data();
  std::size_t toLeft = block.size();
  if (!cd_.finish(to, toLeft)) {
    return false;
  }
  out.append(block.data(), block.size() - toLeft);
  return true;
}

namespace {

// The encoding bytes that are not UTF-8 are read in.
std::string encodingOf(std::string_view head, const std::string& encoding) {
  return startsWithUtf16Bom(head) ? std::string(kUtf16) : encoding;
}

constexpr std::size_t kPieceSize = 65536;

// Calls f with each piece of the file f from its start; false on a read
// error.
template <typename F>
bool forEachPiece(std::FILE* file, F f) {
  // Seeking also clears the end-of-file state, which lets a second pass follow the first.
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  std::string piece(kPieceSize, '\0');
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), file);
    if (n > 0) f(std::string_view(piece).substr(0, n));
    // A short read means the end or an error, which ferror tells apart below.
    if (n < piece.size()) break;
  }
  return std::ferror(file) == 0;
}

}  // namespace

std::optional<std::string> listTextUtf8(std::string bytes,
                                        const std::string& encoding) {
  const bool utf8 = isValidUtf8(std::string_view(bytes).substr(
      bytes.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0));
  listTextDecoder decoder(utf8, encodingOf(bytes, encoding));
  std::string out;
  if (!decoder || !decoder.add(bytes, out) || !decoder.finish(out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<strayControl> firstStrayControl(std::string_view text) {
  const auto at = std::find_if(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' &&
           b != '\r' && b != 0x1A;
  });
  if (at == text.end()) return std::nullopt;
  return strayControl{static_cast<std::size_t>(at - text.begin()),
                      static_cast<unsigned char>(*at)};
}

bool holdsBinaryBytes(std::string_view text) {
  return firstStrayControl(text).has_value();
}

listTextEnd streamListText(std::FILE* f, std::string& encoding,
                           const std::function<void(std::string_view)>& sink,
                           strayControlLine* stray) {
  utf8Check check;
  std::string head;
  const bool read = forEachPiece(f, [&](std::string_view piece) {
    if (head.empty()) head = piece.substr(0, 2);
    check.add(piece);
  });
  if (!read) return listTextEnd::readError;
  if (!check.valid()) encoding = encodingOf(head, encoding);
  listTextDecoder decoder(check.valid(), encoding);
  if (!decoder) return listTextEnd::badEncoding;
  listTextEnd end = listTextEnd::ok;
  std::string text;
  int64_t lines = 1;  // the line the next piece starts on
  const auto give = [&](bool good) {
    if (!good) end = listTextEnd::badEncoding;
    const auto control =
        end == listTextEnd::ok ? firstStrayControl(text) : std::nullopt;
    if (control) {
      end = listTextEnd::holdsBinary;
      if (stray != nullptr) {
        const auto before = std::string_view(text).substr(0, control->at);
        *stray = {lines + std::count(before.begin(), before.end(), '\n'),
                  control->value};
      }
    }
    lines += std::count(text.begin(), text.end(), '\n');
    if (end == listTextEnd::ok) sink(text);
    text.clear();
  };
  if (!forEachPiece(f, [&](std::string_view piece) {
        if (end == listTextEnd::ok) give(decoder.add(piece, text));
      })) {
    return listTextEnd::readError;
  }
  if (end == listTextEnd::ok) give(decoder.finish(text));
  return end;
}
