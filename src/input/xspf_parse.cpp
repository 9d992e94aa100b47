// XSPF's entries through expat, declared in list_parse.h.

// Debian's expat is built with DTD support, whose entity-expansion bounds
// its header declares only when told so.
#define XML_DTD
#include <expat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
#include <utility>

#include "input/list_parse.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
// Of a text longer than any path and title, what is kept.
constexpr std::size_t kMaxFieldText = 65536;
// Entities may give at most this many bytes per byte of the text, counted
// once they have given a MiB: ample for any playlist, none for a bomb.
constexpr float kMaxAmplification = 8.0F;
constexpr unsigned long long kAmplificationFrom = 1ULL << 20;
// expat takes an int's worth of bytes at a time.
constexpr std::size_t kChunk = std::size_t{1} << 20;

struct parserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using xmlParser =
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, parserFree>;

// Where XSPF keeps each of a track's texts.
struct xspfField {
  std::string_view element;
  std::string listEntry::*text = nullptr;
  std::optional<std::string> listEntry::*optionalText = nullptr;
};
constexpr std::array<xspfField, 4> kXspfFields{{
    {"location", &listEntry::location, nullptr},
    {"title", nullptr, &listEntry::title},
    {"creator", nullptr, &listEntry::artist},
    {"album", nullptr, &listEntry::album},
}};

// The elements whose xml:base counts, by depth from the root.
constexpr std::array<std::string_view, 3> kTrackPath{"playlist", "trackList",
                                                     "track"};

std::string_view localName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

struct xspfRead {
  std::size_t keep = 0;
  listEntries out;
  std::vector<std::string> open;  // local names of the open elements
  // xml:base values of the open elements on the track path, and the depth
  // of each.
  std::vector<std::pair<std::size_t, std::string>> bases;
  listEntry track;
  std::array<bool, kXspfFields.size()> seen{};
  std::optional<std::size_t> field;  // of kXspfFields, being read
  std::string text;
};

// True when the open elements begin the track path, as deep as they are.
bool onTrackPath(const std::vector<std::string>& open) {
  return open.size() <= kTrackPath.size() &&
         std::equal(open.begin(), open.end(), kTrackPath.begin());
}

bool inTrack(const std::vector<std::string>& open) {
  return open.size() == kTrackPath.size() && onTrackPath(open);
}

void XMLCALL startElement(void* data, const XML_Char* name,
                          const XML_Char** attributes) {
  auto& r = *static_cast<xspfRead*>(data);
  if (inTrack(r.open)) {
    const std::string_view local = localName(name);
    for (std::size_t k = 0; k < kXspfFields.size(); ++k) {
      if (kXspfFields[k].element == local && !r.seen[k]) {
        r.seen[k] = true;
        r.field = k;
        r.text.clear();
      }
    }
  }
  r.open.emplace_back(localName(name));
  if (!onTrackPath(r.open)) return;
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    if (std::string_view(a[0]) == "xml:base") {
      r.bases.emplace_back(r.open.size(), a[1]);
    }
  }
  if (inTrack(r.open)) {
    r.track = listEntry{};
    r.seen = {};
    for (const auto& [depth, base] : r.bases) r.track.bases.push_back(base);
  }
}

// Stores the field just read into the track.
void storeField(xspfRead& r) {
  const xspfField& field = kXspfFields[*r.field];
  const std::string_view value = trimmed(r.text);
  if (field.text != nullptr) r.track.*field.text = std::string(value);
  if (field.optionalText != nullptr && !value.empty()) {
    r.track.*field.optionalText = std::string(value);
  }
  r.field.reset();
}

void XMLCALL endElement(void* data, const XML_Char* /*name*/) {
  auto& r = *static_cast<xspfRead*>(data);
  const std::size_t depth = r.open.size();
  if (r.field && depth == kTrackPath.size() + 1) storeField(r);
  if (inTrack(r.open)) {
    ++r.out.count;
    if (r.out.entries.size() < r.keep) {
      r.out.entries.push_back(std::exchange(r.track, listEntry{}));
    }
  }
  if (depth == 1 || (depth == 2 && onTrackPath(r.open))) {
    r.out.complete = true;
  }
  if (!r.bases.empty() && r.bases.back().first == depth) r.bases.pop_back();
  r.open.pop_back();
}

void XMLCALL characters(void* data, const XML_Char* s, int len) {
  auto& r = *static_cast<xspfRead*>(data);
  if (!r.field || r.open.size() != kTrackPath.size() + 1) return;
  const std::size_t room =
      kMaxFieldText - std::min(r.text.size(), kMaxFieldText);
  r.text.append(s, std::min(static_cast<std::size_t>(len), room));
}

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

xmlParser makeParser(xspfRead& r) {
  // The text is UTF-8 by now, whatever its declaration says.
  xmlParser p(XML_ParserCreate("UTF-8"));
  if (!p) return p;
  XML_SetUserData(p.get(), &r);
  XML_SetElementHandler(p.get(), startElement, endElement);
  XML_SetCharacterDataHandler(p.get(), characters);
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(p.get(), skipExternalEntity);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p.get(),
                                                           kMaxAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p.get(),
                                                          kAmplificationFrom);
  return p;
}

}  // namespace

listEntries parseXspf(std::string_view text, std::size_t keep) {
  xspfRead r;
  r.keep = keep;
  r.out.complete = false;
  const xmlParser p = makeParser(r);
  if (!p) {
    r.out.wellFormed = false;
    return std::move(r.out);
  }
  XML_Status status = XML_STATUS_OK;
  do {
    const std::string_view chunk = text.substr(0, kChunk);
    text.remove_prefix(chunk.size());
    status = XML_Parse(p.get(), chunk.data(), static_cast<int>(chunk.size()),
                       text.empty() ? 1 : 0);
  } while (status == XML_STATUS_OK && !text.empty());
  // What follows a closed list (junk after the root) cannot take from it.
  if (status != XML_STATUS_OK && !r.out.complete &&
      !endsTooSoon(XML_GetErrorCode(p.get()))) {
    r.out.wellFormed = false;
  }
  return std::move(r.out);
}
