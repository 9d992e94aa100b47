#include "input/folder_walk.h"

#include <algorithm>
#include <optional>

#include "input/path_rules.h"
#include "platform/file_io.h"
#include "platform/folder_ops.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char lowerAscii(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// The run of digits at s[i], without its leading zeros, and where it ends.
std::string_view digitRun(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  std::string_view run = s.substr(start, i - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

// Three-way comparison of the numbers two runs of digits spell.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// True for names a folder of music holds that are none of its music: hidden
// ones, and the file system's own folder of recovered pieces, which only
// root may read at the top of a disk.
bool isPassedOver(const std::string& name) {
  return name.starts_with('.') || name == "lost+found";
}

// True when path is the folder leaveOut.
bool isLeftOut(const std::string& path,
               const std::optional<fileStatus>& leaveOut) {
  const auto st = statusOf(path);
  return leaveOut && st && sameFile(*st, *leaveOut);
}

// Adds dir's files to out; false, with out.unreadable set, at the first
// folder that cannot be read to its end.
bool walk(const std::string& dir, const std::optional<fileStatus>& leaveOut,
          folderListing& out) {
  auto names = listFolder(dir);
  if (!names) {
    out.unreadable = dir;
    out.tooLong = lastPathTooLong();
    return false;
  }
  std::erase_if(*names, [](const std::string& name) {
    return name == "." || name == ".." || isPassedOver(name);
  });
  std::sort(names->begin(), names->end(), naturalLess);
  const pathStyle style = hostPathStyle();
  for (const std::string& name : *names) {
    const std::string path = joinPath(style, dir, name);
    const auto entry = linkStatusOf(path);
    if (!entry && lastPathTooLong()) {
      // Deeper than paths reach: not passed over without a word.
      out.unreadable = path;
      out.tooLong = true;
      return false;
    }
    if (!entry) continue;
    // Links to files are taken, links to folders are not.
    const auto st = entry->kind == fileKind::link ? statusOf(path) : entry;
    if (!st) continue;
    if (entry->kind == fileKind::folder) {
      if (!isLeftOut(path, leaveOut) && !walk(path, leaveOut, out)) {
        return false;
      }
    } else if (st->kind == fileKind::regular) {
      out.files.push_back(path);
    }
  }
  return true;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  int tie = 0;  // the first difference in case or leading zeros
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::size_t startA = i;
      const std::size_t startB = j;
      const int cmp = compareNumbers(digitRun(a, i), digitRun(b, j));
      if (cmp != 0) return cmp < 0;
      if (tie == 0 && i - startA != j - startB) {
        tie = i - startA < j - startB ? -1 : 1;
      }
      continue;
    }
    const unsigned char ca = lowerAscii(a[i]);
    const unsigned char cb = lowerAscii(b[j]);
    if (ca != cb) return ca < cb;
    if (tie == 0 && a[i] != b[j]) {
      tie = static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j])
                ? -1
                : 1;
    }
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  return tie < 0;
}

folderListing folderFiles(const std::string& dir, const std::string& leaveOut) {
  folderListing out;
  const auto left = leaveOut.empty() ? std::nullopt : statusOf(leaveOut);
  if (!walk(dir, left, out)) out.files.clear();
  return out;
}
