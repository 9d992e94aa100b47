// URI references resolved against a base (RFC 3986, through uriparser):
// what XSPF's xml:base asks of a location.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// reference resolved against the absolute URI base, dot segments removed;
// a byte that may not stand in a URI (a space, a non-ASCII byte, a '%'
// that begins no escape) counts as its escape. nullopt when either does
// not parse, or base is not absolute.
std::optional<std::string> resolveReference(std::string_view base,
                                            std::string_view reference);
// The file URI of the absolute path, escaped where a URI needs it.
std::string fileUri(std::string_view path);
