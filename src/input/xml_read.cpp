#include "input/xml_read.h"

#include <algorithm>
#include <memory>
#include <type_traits>

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
// Entities may give at most this many bytes per byte of the text, counted
// once they have given a MiB: ample for any playlist, none for a bomb.
constexpr float kMaxAmplification = 8.0F;
constexpr unsigned long long kAmplificationFrom = 1ULL << 20;
// Of a text longer than any path and title, what is kept.
constexpr std::size_t kMaxFieldText = 65536;
// expat takes an int's worth of bytes at a time.
constexpr std::size_t kChunk = std::size_t{1} << 20;

struct parserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using xmlParser =
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, parserFree>;

// An external entity is not read: its reference stands for nothing.
int XMLCALL skipExternalEntity(XML_Parser /*p*/, const XML_Char* /*context*/,
                               const XML_Char* /*base*/,
                               const XML_Char* /*systemId*/,
                               const XML_Char* /*publicId*/) {
  return XML_STATUS_OK;
}

// The errors of a text that ends too soon, not of one that is broken.
bool endsTooSoon(XML_Error error) {
  return error == XML_ERROR_NO_ELEMENTS || error == XML_ERROR_UNCLOSED_TOKEN ||
         error == XML_ERROR_PARTIAL_CHAR ||
         error == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

xmlParser makeParser(void* data, const xmlHandlers& handlers) {
  // The text is UTF-8 by now, whatever its declaration says.
  xmlParser p(XML_ParserCreate("UTF-8"));
  if (!p) return p;
  XML_SetUserData(p.get(), data);
  XML_SetElementHandler(p.get(), handlers.start, handlers.end);
  XML_SetCharacterDataHandler(p.get(), handlers.text);
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(p.get(), skipExternalEntity);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p.get(),
                                                           kMaxAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p.get(),
                                                          kAmplificationFrom);
  return p;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when rest (what follows an '&') is a reference: "#N;", "#xH;" or
// "NAME;".
bool beginsReference(std::string_view rest) {
  std::size_t at = 0;
  bool (*digit)(char) = nullptr;
  if (rest.starts_with("#x")) {
    at = 2;
    digit = isHexDigit;
  } else if (rest.starts_with('#')) {
    at = 1;
    digit = isDigit;
  }
  const std::size_t first = at;
  for (; at < rest.size(); ++at) {
    const char c = rest[at];
    const bool part =
        digit != nullptr
            ? digit(c)
            : isAsciiLetter(c) || c == '_' || c == ':' ||
                  (at > first && (isDigit(c) || c == '.' || c == '-'));
    if (!part) break;
  }
  return at > first && at < rest.size() && rest[at] == ';';
}

// Appends text[at], an '&', to out as it stands or escaped.
void appendAmpersand(std::string_view text, std::size_t at, std::string& out) {
  out += beginsReference(text.substr(at + 1)) ? "&" : "&amp;";
}

// Where the markup that begins at text[at] with open ends, one past close;
// the text's end when it does not.
std::size_t passed(std::string_view text, std::size_t at,
                   std::string_view close) {
  const std::size_t end = text.find(close, at);
  return end == std::string_view::npos ? text.size() : end + close.size();
}

// Where a declaration or processing instruction at text[at] ends: its '>'
// outside quotes and an internal subset's brackets.
std::size_t declarationEnd(std::string_view text, std::size_t at) {
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      return i + 1;
    }
  }
  return text.size();
}

// Appends text[i] of an attribute's value to out.
void appendValueChar(std::string_view text, std::size_t i, std::string& out) {
  if (text[i] == '&') {
    appendAmpersand(text, i, out);
  } else {
    out += text[i];
  }
}

// Appends the value without quotes that begins at text[at] (href=a.mp3)
// to out in quotes; returns where it ends: at a blank, or at the tag's end
// ("/>" or ">").
std::size_t appendBareValue(std::string_view text, std::size_t at,
                            std::string& out) {
  std::size_t end = at;
  while (end < text.size() &&
         kBlanks.find(text[end]) == std::string_view::npos &&
         text[end] != '>' && !text.substr(end).starts_with("/>")) {
    ++end;
  }
  out += '"';
  for (std::size_t i = at; i < end; ++i) {
    if (text[i] == '"') {
      out += "&quot;";
    } else {
      appendValueChar(text, i, out);
    }
  }
  out += '"';
  return end;
}

// Appends the tag at text[at] ('<') to out, its names in lower case and
// its values in quotes; returns where it ends.
std::size_t appendTag(std::string_view text, std::size_t at, std::string& out) {
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      appendValueChar(text, i, out);
      continue;
    }
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (c == '"' || c == '\'') quote = c;
    if (c == '>') return i + 1;
    if (c != '=') continue;
    const std::size_t value = text.find_first_not_of(kBlanks, i + 1);
    if (value == std::string_view::npos) return text.size();
    out.append(text.substr(i + 1, value - i - 1));
    const char first = text[value];
    if (first == '"' || first == '\'' || first == '>') {
      i = value - 1;
    } else {
      i = appendBareValue(text, value, out) - 1;
    }
  }
  return text.size();
}

}  // namespace

xmlEnd parseXml(std::string_view text, void* data,
                const xmlHandlers& handlers) {
  const xmlParser p = makeParser(data, handlers);
  if (!p) return xmlEnd::broken;
  XML_Status status = XML_STATUS_OK;
  do {
    const std::string_view chunk = text.substr(0, kChunk);
    text.remove_prefix(chunk.size());
    status = XML_Parse(p.get(), chunk.data(), static_cast<int>(chunk.size()),
                       text.empty() ? 1 : 0);
  } while (status == XML_STATUS_OK && !text.empty());
  if (status == XML_STATUS_OK) return xmlEnd::whole;
  return endsTooSoon(XML_GetErrorCode(p.get())) ? xmlEnd::cut : xmlEnd::broken;
}

void appendXmlText(std::string& text, const XML_Char* s, int len) {
  const std::size_t room = kMaxFieldText - std::min(text.size(), kMaxFieldText);
  text.append(s, std::min(static_cast<std::size_t>(std::max(len, 0)), room));
}

std::string_view localName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view trimmedXml(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string lenientXml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '&') {
      appendAmpersand(text, at++, out);
      continue;
    }
    if (c != '<') {
      out += c;
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    std::size_t end = 0;
    if (rest.starts_with("<!--")) {
      end = passed(text, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      end = passed(text, at, "]]>");
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      end = declarationEnd(text, at);
    } else {
      at = appendTag(text, at, out);
      continue;
    }
    out.append(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::optional<std::string_view> attributeOf(const XML_Char** attributes,
                                            std::string_view name) {
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    if (localName(a[0]) == name) return trimmedXml(a[1]);
  }
  return std::nullopt;
}
