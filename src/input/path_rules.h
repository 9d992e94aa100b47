// Paths as text (UTF-8) under the rules of a system, POSIX or Windows
// (platform/host_paths.h): roots, joining, normalising, and the path part of
// a file:// URI. Pure but for absoluteHostPath, so that both systems' rules
// are tested anywhere.
//
// Windows roots: "C:\" (a drive; "C:/" too), "\\server\share\" (a share;
// "//server/share/" too), "\" (the root of the current drive) and "C:" (the
// current folder of drive C:). A path with none is relative.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host_paths.h"

// True when c separates the parts of a path under style.
bool isPathSeparator(pathStyle style, char c);
// The separator style writes.
char pathSeparator(pathStyle style);
// The root path begins with, as written (see above); "" when relative.
std::string_view pathRoot(pathStyle style, std::string_view path);
// True when path names one file whatever the current folder and drive: it
// begins with "/" (POSIX), a drive's root or a share (Windows).
bool isAbsolutePath(pathStyle style, std::string_view path);
// The drive letter of path's root, upper case; 0 when it has none.
char pathDrive(pathStyle style, std::string_view path);
// path with style's separators, one between two parts, no "." part and no
// "dir/.." pair; ".." above a root is dropped, leading ".." of a relative
// path kept; no separator at the end but a root's. "." for a relative path
// that comes to nothing.
std::string normalPath(pathStyle style, std::string_view path);
// rel taken from the folder base: rel when it is absolute; under Windows,
// one rooted without a drive ("\x") on base's drive, one on a drive's
// current folder ("D:x") from base when base is on that drive, else from
// that drive's root; any other from base, style's separator between them.
// Nothing else changes.
std::string joinPath(pathStyle style, std::string_view base,
                     std::string_view rel);
// The folder holding path: what comes before its last part, without the
// separators between them, the root kept; "" for a relative path of one
// part.
std::string parentPath(pathStyle style, std::string_view path);
// The last part of path, after its last separator; "" when it ends in one.
std::string lastPathPart(pathStyle style, std::string_view path);
// dir with style's separator at its end, unless it ends in a separator
// already; a Windows drive alone ("E:") as its root ("E:\"); "" as the
// root of the current drive ("/", "\").
std::string withSeparator(pathStyle style, std::string_view dir);
// The path a command-line argument names: a Windows drive alone ("E:")
// as its root, any other as given.
std::string argumentPath(pathStyle style, std::string_view arg);
// path made absolute from the current folder under the running system's
// rules (as given when the system does not tell the current folder).
std::string absoluteHostPath(std::string_view path);

// The path part of the file:// URI of the absolute path, decoded, as the
// record holds it after "file://localhost": "/m/a.mp3" (POSIX),
// "/C:/m/a.mp3", "//server/share/a.mp3" and "/m/a.mp3" for "\m\a.mp3"
// (Windows), with "/" between its parts.
std::string uriPathOf(pathStyle style, std::string_view path);
// The path a file:// URI's decoded path part names under style: the
// reverse of uriPathOf; nullopt when it does not begin with "/".
std::optional<std::string> pathOfUriPath(pathStyle style,
                                         std::string_view uriPath);
