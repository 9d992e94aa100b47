#include "input/path_rules.h"

#include <algorithm>
#include <vector>

namespace {

// Windows' prefix of a path the system takes as it is, and of a share's.
constexpr std::string_view kVerbatim = "\\\\?\\";
constexpr std::string_view kVerbatimShare = "\\\\?\\UNC\\";

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when path begins with a drive letter and its colon.
bool hasDrive(std::string_view path) {
  return path.size() >= 2 && isLetter(path[0]) && path[1] == ':';
}

// Where the part of path that begins at from ends: at the next separator,
// or path's end.
std::size_t partEnd(pathStyle style, std::string_view path, std::size_t from) {
  while (from < path.size() && !isPathSeparator(style, path[from])) ++from;
  return from;
}

// The root of a share's path, "\\server\share\" with its separator at the
// end when there is one; start is where the server's name begins.
std::string_view shareRoot(std::string_view path, std::size_t start) {
  const pathStyle w = pathStyle::windows;
  const std::size_t server = partEnd(w, path, start);
  const std::size_t share =
      server < path.size() ? partEnd(w, path, server + 1) : server;
  return path.substr(0, std::min(share + 1, path.size()));
}

std::string_view windowsRoot(std::string_view path) {
  const pathStyle w = pathStyle::windows;
  if (path.starts_with(kVerbatimShare)) {
    return shareRoot(path, kVerbatimShare.size());
  }
  if (path.starts_with(kVerbatim)) {
    const std::string_view rest = path.substr(kVerbatim.size());
    const std::size_t drive = hasDrive(rest) ? 2 : 0;
    const bool sep = rest.size() > drive && rest[drive] == '\\';
    return path.substr(0, kVerbatim.size() + drive + (sep ? 1 : 0));
  }
  if (path.size() >= 3 && isPathSeparator(w, path[0]) &&
      isPathSeparator(w, path[1]) && !isPathSeparator(w, path[2])) {
    return shareRoot(path, 2);
  }
  if (hasDrive(path)) {
    return path.substr(0,
                       path.size() > 2 && isPathSeparator(w, path[2]) ? 3 : 2);
  }
  return path.substr(0, !path.empty() && isPathSeparator(w, path[0]) ? 1 : 0);
}

// True when a ".." right after root cannot go higher: root names a folder
// of its own, not a current one.
bool rootStops(pathStyle style, std::string_view root) {
  return !root.empty() &&
         !(style == pathStyle::windows && root.size() == 2 && hasDrive(root));
}

// root with style's separators, but for a path the system takes verbatim.
std::string nativeRoot(pathStyle style, std::string_view root) {
  std::string out(root);
  if (style == pathStyle::windows && !root.starts_with(kVerbatim)) {
    std::replace(out.begin(), out.end(), '/', '\\');
  }
  if (style == pathStyle::posix && !out.empty()) out = "/";
  return out;
}

}  // namespace

bool isPathSeparator(pathStyle style, char c) {
  return c == '/' || (style == pathStyle::windows && c == '\\');
}

char pathSeparator(pathStyle style) {
  return style == pathStyle::windows ? '\\' : '/';
}

std::string_view pathRoot(pathStyle style, std::string_view path) {
  if (style == pathStyle::windows) return windowsRoot(path);
  return path.substr(0, path.starts_with('/') ? 1 : 0);
}

bool isAbsolutePath(pathStyle style, std::string_view path) {
  const std::string_view root = pathRoot(style, path);
  if (style == pathStyle::posix) return !root.empty();
  // A drive's root, or a share; "\" and "C:" hang on the current drive
  // and folder.
  return root.size() >= 3;
}

char pathDrive(pathStyle style, std::string_view path) {
  if (style != pathStyle::windows) return 0;
  std::string_view root = pathRoot(style, path);
  if (root.starts_with(kVerbatim)) root.remove_prefix(kVerbatim.size());
  return hasDrive(root) ? upper(root[0]) : '\0';
}

std::string normalPath(pathStyle style, std::string_view path) {
  const std::string_view root = pathRoot(style, path);
  std::vector<std::string_view> parts;
  for (std::size_t at = root.size(); at < path.size();) {
    const std::size_t end = partEnd(style, path, at);
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    const bool up = part == "..";
    if (up && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!up || !rootStops(style, root)) {
      parts.push_back(part);
    }
  }
  std::string out = nativeRoot(style, root);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += pathSeparator(style);
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(pathStyle style, std::string_view base,
                     std::string_view rel) {
  if (isAbsolutePath(style, rel)) return std::string(rel);
  const std::string_view root = pathRoot(style, rel);
  if (root.size() == 1) {
    // "\x": on base's drive, or its share.
    std::string_view baseRoot = pathRoot(style, base);
    if (hasDrive(baseRoot)) baseRoot = baseRoot.substr(0, 2);
    if (baseRoot.size() < 2) return std::string(rel);
    if (isPathSeparator(style, baseRoot.back())) baseRoot.remove_suffix(1);
    return std::string(baseRoot) + std::string(rel);
  }
  if (root.size() == 2) {
    // "D:x": from base when base is on D:, else from D:'s root.
    const std::string_view rest = rel.substr(2);
    if (pathDrive(style, base) == upper(rel[0])) {
      return joinPath(style, base, rest);
    }
    return std::string(rel.substr(0, 2)) + pathSeparator(style) +
           std::string(rest);
  }
  std::string out(base);
  if (!out.empty() && !isPathSeparator(style, out.back())) {
    out += pathSeparator(style);
  }
  return out + std::string(rel);
}

std::string parentPath(pathStyle style, std::string_view path) {
  const std::string_view root = pathRoot(style, path);
  std::size_t end = path.size();
  while (end > root.size() && !isPathSeparator(style, path[end - 1])) --end;
  while (end > root.size() && isPathSeparator(style, path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

std::string lastPathPart(pathStyle style, std::string_view path) {
  std::size_t from = path.size();
  while (from > 0 && !isPathSeparator(style, path[from - 1])) --from;
  return std::string(path.substr(from));
}

std::string withSeparator(pathStyle style, std::string_view dir) {
  std::string out(dir);
  if (style == pathStyle::windows && out.size() == 2 && hasDrive(out)) {
    return out + '\\';
  }
  if (out.empty() || !isPathSeparator(style, out.back())) {
    out += pathSeparator(style);
  }
  return out;
}

std::string argumentPath(pathStyle style, std::string_view arg) {
  if (style == pathStyle::windows && arg.size() == 2 && hasDrive(arg)) {
    return std::string(arg) + '\\';
  }
  return std::string(arg);
}

std::string absoluteHostPath(std::string_view path) {
  const pathStyle style = hostPathStyle();
  if (isAbsolutePath(style, path)) return std::string(path);
  const std::string here = currentFolder();
  return here.empty() ? std::string(path) : joinPath(style, here, path);
}

std::string uriPathOf(pathStyle style, std::string_view path) {
  if (style == pathStyle::posix) return std::string(path);
  std::string out;
  if (path.starts_with(kVerbatimShare)) {
    out = "//" + std::string(path.substr(kVerbatimShare.size()));
  } else {
    out = path.substr(path.starts_with(kVerbatim) ? kVerbatim.size() : 0);
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  if (hasDrive(out)) out.insert(0, 1, '/');
  return out;
}

std::optional<std::string> pathOfUriPath(pathStyle style,
                                         std::string_view uriPath) {
  if (!uriPath.starts_with('/')) return std::nullopt;
  if (style == pathStyle::posix) return std::string(uriPath);
  std::string out(uriPath.substr(hasDrive(uriPath.substr(1)) ? 1 : 0));
  std::replace(out.begin(), out.end(), '/', '\\');
  return argumentPath(style, out);
}
