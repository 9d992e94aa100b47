// Playlists written as XML, read through expat: the parser every such
// reader uses, set up against external entities and entity bombs, and the
// text made fit for it.
#pragma once

// Debian's expat is built with DTD support, whose entity-expansion bounds
// its header declares only when told so.
#define XML_DTD
#include <expat.h>

#include <optional>
#include <string>
#include <string_view>

// What one reader does with each event of a text.
struct xmlHandlers {
  XML_StartElementHandler start = nullptr;
  XML_EndElementHandler end = nullptr;
  XML_CharacterDataHandler text = nullptr;
};

// How a text ended under expat.
enum class xmlEnd {
  whole,   // well-formed to its end
  cut,     // it ends inside an element, token or character
  broken,  // it breaks XML's syntax (or no parser could be made)
};

// Parses text (UTF-8, whatever its declaration says) with handlers, which
// are given data. External entities and DTDs are not loaded, entity
// expansion is bounded.
xmlEnd parseXml(std::string_view text, void* data, const xmlHandlers& handlers);

// Appends the len bytes at s (an element's text, as expat gives it piece
// by piece) to text, of which no more than a path or title needs is kept.
void appendXmlText(std::string& text, const XML_Char* s, int len);

// An element's or attribute's name without its namespace prefix.
std::string_view localName(std::string_view name);

// text with leading and trailing white space removed.
std::string_view trimmedXml(std::string_view text);

// text as XML that playlists written by hand or by older software mean:
// element and attribute names in lower case (such files close <Entry> with
// </ENTRY>), an attribute's value without quotes in quotes, and an '&'
// that begins no reference as "&amp;" (a URL's query). Comments, CDATA
// sections and declarations stay as they are.
std::string lenientXml(std::string_view text);

// The value of the attribute named name (compared without its prefix) among
// expat's attributes, trimmed; nullopt when there is none.
std::optional<std::string_view> attributeOf(const XML_Char** attributes,
                                            std::string_view name);
