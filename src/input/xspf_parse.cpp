// XSPF's entries through expat, declared in list_parse.h.

#include <algorithm>
#include <array>
#include <utility>

#include "input/list_parse.h"
#include "input/xml_read.h"

namespace {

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
  const std::string_view value = trimmedXml(r.text);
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
  appendXmlText(r.text, s, len);
}

}  // namespace

listEntries parseXspf(std::string_view text, std::size_t keep) {
  xspfRead r;
  r.keep = keep;
  r.out.complete = false;
  const xmlEnd end = parseXml(
      text, &r, {.start = startElement, .end = endElement, .text = characters});
  // What follows a closed list (junk after the root) cannot take from it.
  if (end == xmlEnd::broken && !r.out.complete) r.out.wellFormed = false;
  return std::move(r.out);
}
