// The entries of WPL, ZPL and ASX texts through expat, declared in
// list_parse.h.
#include <algorithm>
#include <utility>

#include "input/list_parse.h"
#include "input/xml_read.h"

namespace {

// What the parsers of both kinds keep between events.
struct xmlListRead {
  std::size_t keep = 0;
  listEntries out;
  std::size_t depth = 0;  // of the element open
};

// Counts entry into r, kept while r holds fewer than asked for.
void addEntry(xmlListRead& r, listEntry&& entry) {
  ++r.out.count;
  if (r.out.entries.size() < r.keep) r.out.entries.push_back(std::move(entry));
}

void closeElement(xmlListRead& r) {
  if (r.depth == 1) r.out.complete = true;
  --r.depth;
}

std::optional<std::string> textOrNone(std::optional<std::string_view> s) {
  if (!s || s->empty()) return std::nullopt;
  return std::string(*s);
}

// Parses lenient text with the handlers over r.
listEntries parsedList(std::string_view text, std::size_t keep, xmlListRead& r,
                       const xmlHandlers& handlers) {
  r.keep = keep;
  r.out.complete = false;
  const xmlEnd end = parseXml(lenientXml(text), &r, handlers);
  // What follows a closed list (junk after the root) cannot take from it.
  if (end == xmlEnd::broken && !r.out.complete) r.out.wellFormed = false;
  return std::move(r.out);
}

// ---- WPL and ZPL: <smil><body><seq><media src="..."/> --------------------

struct smilRead : xmlListRead {
  std::size_t bodyDepth = 0;  // of the open <body>; 0 outside it
};

void XMLCALL smilStart(void* data, const XML_Char* name,
                       const XML_Char** attributes) {
  auto& r = *static_cast<smilRead*>(data);
  ++r.depth;
  const std::string_view local = localName(name);
  if (r.bodyDepth == 0 && local == "body") r.bodyDepth = r.depth;
  if (r.bodyDepth == 0 || local != "media") return;
  listEntry entry;
  entry.location = attributeOf(attributes, "src").value_or("");
  entry.title = textOrNone(attributeOf(attributes, "tracktitle"));
  entry.artist = textOrNone(attributeOf(attributes, "trackartist"));
  entry.album = textOrNone(attributeOf(attributes, "albumtitle"));
  addEntry(r, std::move(entry));
}

void XMLCALL smilEnd(void* data, const XML_Char* /*name*/) {
  auto& r = *static_cast<smilRead*>(data);
  if (r.depth == r.bodyDepth) r.bodyDepth = 0;
  closeElement(r);
}

// ---- ASX: <asx><entry><title/><ref href="..."/></entry> --------------------

struct asxRead : xmlListRead {
  std::size_t entryDepth = 0;  // of the open <entry>; 0 outside one
  listEntry entry;
  bool refSeen = false;
  bool titleSeen = false;
  bool authorSeen = false;
  std::optional<std::string> listEntry::*field = nullptr;  // being read
  std::string text;
};

// Begins an element inside the open entry.
void entryChild(asxRead& r, std::string_view local,
                const XML_Char** attributes) {
  if (r.depth != r.entryDepth + 1) return;
  if (local == "ref" && !r.refSeen) {
    r.refSeen = true;
    r.entry.location = attributeOf(attributes, "href").value_or("");
  }
  bool* seen = local == "title"    ? &r.titleSeen
               : local == "author" ? &r.authorSeen
                                   : nullptr;
  if (seen == nullptr || *seen) return;
  *seen = true;
  r.field = local == "title" ? &listEntry::title : &listEntry::artist;
  r.text.clear();
}

void XMLCALL asxStart(void* data, const XML_Char* name,
                      const XML_Char** attributes) {
  auto& r = *static_cast<asxRead*>(data);
  ++r.depth;
  const std::string_view local = localName(name);
  if (r.entryDepth != 0) {
    entryChild(r, local, attributes);
  } else if (local == "entry") {
    r.entryDepth = r.depth;
    r.entry = listEntry{};
    r.titleSeen = r.authorSeen = false;
    // Some write the entry's location on the entry itself.
    const auto href = attributeOf(attributes, "href");
    r.refSeen = href.has_value();
    r.entry.location = href.value_or("");
  } else if (local == "entryref") {
    listEntry entry;
    entry.location = attributeOf(attributes, "href").value_or("");
    entry.elsewhere = true;
    addEntry(r, std::move(entry));
  }
}

void XMLCALL asxEnd(void* data, const XML_Char* /*name*/) {
  auto& r = *static_cast<asxRead*>(data);
  if (r.field != nullptr && r.depth == r.entryDepth + 1) {
    const std::string_view value = trimmedXml(r.text);
    if (!value.empty()) r.entry.*r.field = std::string(value);
    r.field = nullptr;
  }
  if (r.entryDepth != 0 && r.depth == r.entryDepth) {
    addEntry(r, std::exchange(r.entry, listEntry{}));
    r.entryDepth = 0;
  }
  closeElement(r);
}

void XMLCALL asxText(void* data, const XML_Char* s, int len) {
  auto& r = *static_cast<asxRead*>(data);
  if (r.field == nullptr || r.depth != r.entryDepth + 1) return;
  appendXmlText(r.text, s, len);
}

}  // namespace

listEntries parseWpl(std::string_view text, std::size_t keep) {
  smilRead r;
  return parsedList(text, keep, r, {.start = smilStart, .end = smilEnd});
}

listEntries parseAsx(std::string_view text, std::size_t keep) {
  asxRead r;
  return parsedList(text, keep, r,
                    {.start = asxStart, .end = asxEnd, .text = asxText});
}
