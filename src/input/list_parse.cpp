#include "input/list_parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include "input/text_convert.h"
#include "text/ascii_case.h"
#include "text/utf8.h"

namespace {

// True when a head reads as no text at all: a NUL, or stray control bytes
// thick on the ground. A text with one such byte here and there is still
// read as text, and refused naming its line.
bool looksBinary(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return true;
  constexpr std::size_t kFewControls = 3;
  constexpr std::size_t kTextPerControl = 16;
  std::size_t controls = 0;
  for (std::string_view rest = head; const auto c = firstStrayControl(rest);) {
    ++controls;
    rest.remove_prefix(c->at + 1);
  }
  return controls > kFewControls && controls * kTextPerControl > head.size();
}

constexpr std::string_view kBlanks = " \t\r\n";
// Lines that may stand before a PLS's section line (a MIME type, a
// comment, a server's junk) when "FileN=" keys follow it.
constexpr int kLinesBeforePls = 4;
// Of a line longer than any path and title, what is kept.
constexpr std::size_t kMaxLineKept = 65536;

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// What ends a line: LF, CR or CRLF, mixed.
constexpr std::string_view kLineEnds = "\r\n";

// The length of the line end at text[at] (a CR or LF): 2 for CRLF.
std::size_t lineEndSize(std::string_view text, std::size_t at) {
  return text.substr(at).starts_with("\r\n") ? 2 : 1;
}

// Calls f with each line of text, without its end.
template <typename F>
void forEachLine(std::string_view text, F f) {
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(kLineEnds);
    f(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + lineEndSize(text, end));
  }
}

// Counts one more entry into out; true when it is one to keep, while out
// holds fewer than keep.
bool counted(listEntries& out, std::size_t keep) {
  ++out.count;
  return out.entries.size() < keep;
}

std::optional<std::string> textOrNone(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// An element's name without its namespace prefix.
std::string_view localName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The name of the tag that starts at xml[at] ('<'), prefix dropped.
std::string_view tagName(std::string_view xml, std::size_t at) {
  const std::size_t from = at + (xml.substr(at).starts_with("</") ? 2 : 1);
  const std::size_t end = xml.find_first_of(" \t\r\n/>", from);
  return localName(xml.substr(from, end == std::string_view::npos
                                        ? std::string_view::npos
                                        : end - from));
}

// Where the markup that starts at xml[at] ('<') ends, one past its '>';
// npos when it does not end. Comments, CDATA sections and quoted
// attribute values may hold '>'.
std::size_t markupEnd(std::string_view xml, std::size_t at) {
  const std::string_view rest = xml.substr(at);
  const auto after = [&](std::string_view close) {
    const std::size_t end = xml.find(close, at);
    return end == std::string_view::npos ? end : end + close.size();
  };
  if (rest.starts_with("<!--")) return after("-->");
  if (rest.starts_with("<![CDATA[")) return after("]]>");
  char quote = 0;
  for (std::size_t i = at + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The root element's name of the XML that starts at xml[0] ('<'); empty
// when head ends before it.
std::string_view rootName(std::string_view xml) {
  for (std::size_t at = 0; at < xml.size();) {
    at = xml.find('<', at);
    if (at == std::string_view::npos) break;
    if (xml.substr(at).starts_with("<?") || xml.substr(at).starts_with("<!")) {
      at = markupEnd(xml, at);
      continue;
    }
    return tagName(xml, at);
  }
  return {};
}

// A key of the form PREFIXN (prefix in any case) and its N.
std::optional<int64_t> numberedKey(std::string_view key,
                                   std::string_view prefix) {
  if (!startsWithNoCase(key, prefix) || key.size() == prefix.size()) {
    return std::nullopt;
  }
  int64_t n = 0;
  const char* end = key.data() + key.size();
  const auto [ptr, ec] = std::from_chars(key.data() + prefix.size(), end, n);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

using numberedText = std::pair<int64_t, std::string_view>;

// Sorted by number; of two with one number, the later one stays.
void sortKeepingLast(std::vector<numberedText>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const numberedText& a, const numberedText& b) {
                     return a.first < b.first;
                   });
  std::vector<numberedText> kept;
  kept.reserve(items.size());
  for (const numberedText& item : items) {
    if (!kept.empty() && kept.back().first == item.first) kept.pop_back();
    kept.push_back(item);
  }
  items = std::move(kept);
}

bool isPlsSection(std::string_view line) {
  return line.size() == 10 && startsWithNoCase(line, "[playlist]");
}

// True when head's first line that is not blank is "[playlist]", or one of
// the few after it is and a "FileN=" key follows.
bool startsPls(std::string_view head) {
  int before = 0;  // lines that are not blank before the section
  bool section = false;
  bool fileKey = false;
  forEachLine(head, [&](std::string_view raw) {
    const std::string_view line = trimmed(raw);
    if (line.empty() || before > kLinesBeforePls) return;
    if (!section) {
      section = isPlsSection(line);
      if (!section) ++before;
      return;
    }
    const std::size_t eq = line.find('=');
    fileKey = fileKey || (eq != std::string_view::npos &&
                          numberedKey(trimmed(line.substr(0, eq)), "file"));
  });
  return section && (before == 0 || fileKey);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAlnum(char c) {
  return isDigit(c) || (asciiLower(c) >= 'a' && asciiLower(c) <= 'z');
}

// True when line is an INI-style section ("[Name]") or key ("Name=...").
bool isIniLine(std::string_view line) {
  if (line.starts_with('[') && line.ends_with(']')) return true;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  const std::string_view key = trimmed(line.substr(0, eq));
  return !key.empty() && !isDigit(key[0]) &&
         std::all_of(key.begin(), key.end(),
                     [](char c) { return isAlnum(c) || c == '_' || c == '.'; });
}

// True when line holds a clock time ("12:34"), as a log's or a CUE sheet's
// lines do and no file name a player writes does.
bool holdsClockTime(std::string_view line) {
  for (std::size_t i = 0; i + 5 <= line.size(); ++i) {
    if (isDigit(line[i]) && isDigit(line[i + 1]) && line[i + 2] == ':' &&
        isDigit(line[i + 3]) && isDigit(line[i + 4])) {
      return true;
    }
  }
  return false;
}

// True when the last part of path ends in an extension: a dot and one to
// five letters or digits.
bool endsInExtension(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of("/\\") + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return !ext.empty() && ext.size() <= 5 &&
         std::all_of(ext.begin(), ext.end(), isAlnum);
}

// True when an M3U entry line reads as a location a playlist writes: a URL,
// a path from a root, a drive or the playlist's folder, or a file name.
bool readsAsLocation(std::string_view line) {
  if (isIniLine(line)) return false;
  const std::size_t scheme = line.find("://");
  if (scheme != std::string_view::npos && scheme > 0 &&
      std::all_of(line.begin(),
                  line.begin() + static_cast<std::ptrdiff_t>(scheme),
                  [](char c) {
                    return isAlnum(c) || c == '+' || c == '-' || c == '.';
                  })) {
    return true;
  }
  const bool drive = line.size() >= 3 && isAlnum(line[0]) && line[1] == ':' &&
                     (line[2] == '\\' || line[2] == '/');
  if (drive || line.starts_with('/') || line.starts_with('\\') ||
      line.starts_with('~') || line.starts_with("./") ||
      line.starts_with("../") || line.starts_with(".\\") ||
      line.starts_with("..\\")) {
    return true;
  }
  return !holdsClockTime(line) && endsInExtension(line);
}

bool equalsNoCase(std::string_view s, std::string_view word) {
  return s.size() == word.size() && startsWithNoCase(s, word);
}

// The first line of head that is not blank, trimmed.
std::string_view firstLine(std::string_view head) {
  std::string_view first;
  forEachLine(head, [&first](std::string_view raw) {
    if (first.empty()) first = trimmed(raw);
  });
  return first;
}

// A line's first word, and what follows it trimmed.
std::pair<std::string_view, std::string_view> splitCommand(
    std::string_view line) {
  const std::size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), trimmed(line.substr(blank))};
}

// The commands of a cue sheet.
constexpr std::array<std::string_view, 13> kCueCommands{
    "REM",        "CATALOG", "CDTEXTFILE", "PERFORMER", "TITLE",
    "SONGWRITER", "FILE",    "TRACK",      "INDEX",     "FLAGS",
    "ISRC",       "PREGAP",  "POSTGAP"};

bool isCueCommand(std::string_view word) {
  return std::any_of(
      kCueCommands.begin(), kCueCommands.end(),
      [word](std::string_view command) { return equalsNoCase(word, command); });
}

// True when head's lines are a cue sheet's commands up to a FILE and a
// TRACK, before any line that is not one.
bool startsCue(std::string_view head) {
  bool file = false;
  bool track = false;
  bool other = false;
  forEachLine(head, [&](std::string_view raw) {
    const std::string_view line = trimmed(raw);
    if (line.empty() || other || (file && track)) return;
    const std::string_view word = splitCommand(line).first;
    other = !isCueCommand(word);
    file = file || equalsNoCase(word, "FILE");
    track = track || equalsNoCase(word, "TRACK");
  });
  return file && track && !other;
}

// The kind of the XML whose root element is named root; head holds it.
listKind xmlKind(std::string_view head, std::string_view root) {
  if (root == "playlist") return listKind::xspf;
  if (equalsNoCase(root, "smil")) {
    const std::size_t declaration = head.find("<?zpl");
    return declaration != std::string_view::npos &&
                   declaration < head.find('<' + std::string(root))
               ? listKind::zpl
               : listKind::wpl;
  }
  if (equalsNoCase(root, "asx")) return listKind::asx;
  return listKind::libraryExport;
}

}  // namespace

listKind recogniseList(std::string_view head) {
  if (startsWithUtf16Bom(head)) {
    // The head may end inside a character, or a pair of them.
    for (std::size_t cut = 0; cut <= 3 && cut < head.size(); ++cut) {
      const auto text =
          convertText("UTF-8", kUtf16,
                      head.substr(0, (head.size() - cut) & ~std::size_t{1}));
      if (text) return recogniseList(*text);
    }
    return listKind::binary;
  }
  if (head.starts_with(kUtf8Bom)) head.remove_prefix(kUtf8Bom.size());
  const std::size_t start = head.find_first_not_of(kBlanks);
  if (start != std::string_view::npos && head[start] == '<') {
    return xmlKind(head, rootName(head.substr(start)));
  }
  if (looksBinary(head)) return listKind::binary;
  if (equalsNoCase(firstLine(head), "[reference]")) {
    return listKind::asxReference;
  }
  if (startsPls(head)) return listKind::pls;
  return startsCue(head) ? listKind::cue : listKind::m3u;
}

void m3uReader::line(std::string_view raw) {
  const std::string_view line = trimmed(raw);
  if (line.empty()) return;
  if (line.starts_with('#')) {
    extended_ = extended_ || startsWithNoCase(line, "#EXT");
    if (startsWithNoCase(line, "#EXTINF:")) {
      const std::size_t comma = line.find(',');
      title_ = comma == std::string_view::npos
                   ? std::string()
                   : std::string(trimmed(line.substr(comma + 1)));
    }
    return;
  }
  located_ = located_ || readsAsLocation(line);
  if (counted(out_, keep_)) {
    listEntry& entry = out_.entries.emplace_back();
    entry.location = line;
    entry.title = textOrNone(title_);
  }
  title_.clear();
}

void m3uReader::add(std::string_view piece) {
  if (piece.empty()) return;
  // A CRLF split between two pieces ends one line.
  if (afterCr_ && piece.starts_with('\n')) piece.remove_prefix(1);
  afterCr_ = false;
  for (;;) {
    const std::size_t end = piece.find_first_of(kLineEnds);
    if (end == std::string_view::npos) break;
    if (partial_.empty()) {
      line(piece.substr(0, end));
    } else {
      partial_.append(piece.substr(0, end));
      line(partial_);
      partial_.clear();
    }
    afterCr_ = end + 1 == piece.size() && piece[end] == '\r';
    piece.remove_prefix(end + lineEndSize(piece, end));
  }
  // No file name is that long: the rest of such a line is not kept.
  partial_.append(
      piece.substr(0, kMaxLineKept - std::min(partial_.size(), kMaxLineKept)));
}

listEntries m3uReader::finish() {
  if (!partial_.empty()) line(std::exchange(partial_, {}));
  out_.looksListed = extended_ || located_;
  return std::move(out_);
}

listEntries parseM3u(std::string_view text, std::size_t keep) {
  m3uReader reader(keep);
  reader.add(text);
  return reader.finish();
}

listEntries parsePls(std::string_view text, std::size_t keep) {
  std::vector<numberedText> files;
  std::vector<numberedText> titles;
  forEachLine(text, [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    if (const auto n = numberedKey(key, "file")) files.emplace_back(*n, value);
    if (const auto n = numberedKey(key, "title")) {
      titles.emplace_back(*n, value);
    }
  });
  sortKeepingLast(files);
  sortKeepingLast(titles);
  listEntries out;
  for (const auto& [n, file] : files) {
    const auto hit = std::lower_bound(titles.begin(), titles.end(),
                                      numberedText(n, std::string_view()));
    const bool titled = hit != titles.end() && hit->first == n;
    if (!counted(out, keep)) continue;
    listEntry& entry = out.entries.emplace_back();
    entry.location = file;
    if (titled) entry.title = textOrNone(hit->second);
  }
  return out;
}

listEntries parseAsxReference(std::string_view text, std::size_t keep) {
  std::vector<numberedText> refs;
  forEachLine(text, [&refs](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view value = trimmed(line.substr(eq + 1));
    // An empty ref, which some servers write as "", names nothing to
    // fall back from.
    if (value.empty() || value == "\"\"") return;
    if (const auto n = numberedKey(trimmed(line.substr(0, eq)), "ref")) {
      refs.emplace_back(*n, value);
    }
  });
  sortKeepingLast(refs);
  listEntries out;
  if (!refs.empty() && counted(out, keep)) {
    out.entries.emplace_back().location = refs.front().second;
  }
  return out;
}

namespace {

// A cue sheet's value: a quoted text without its quotes, else the words.
std::string_view cueValue(std::string_view rest) {
  if (!rest.starts_with('"')) return rest;
  rest.remove_prefix(1);
  return rest.substr(0, rest.find('"'));
}

// A FILE command's name: quoted, else all but its last word (the type).
std::string_view cueFileName(std::string_view rest) {
  if (rest.starts_with('"')) return cueValue(rest);
  const std::size_t blank = rest.find_last_of(" \t");
  return blank == std::string_view::npos ? rest
                                         : trimmed(rest.substr(0, blank));
}

// "MM:SS:FF" in frames; nullopt when it is no such time.
std::optional<int64_t> cueFrames(std::string_view time) {
  std::array<int64_t, 3> parts{};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const char* end = time.data() + time.size();
    const auto [ptr, ec] = std::from_chars(time.data(), end, parts[k]);
    if (ec != std::errc() || parts[k] < 0) return std::nullopt;
    time.remove_prefix(static_cast<std::size_t>(ptr - time.data()));
    if (k + 1 < parts.size()) {
      if (!time.starts_with(':')) return std::nullopt;
      time.remove_prefix(1);
    }
  }
  constexpr int64_t kMaxMinutes = int64_t{1} << 32;
  if (!time.empty() || parts[0] > kMaxMinutes || parts[1] >= 60 ||
      parts[2] >= kSpanFramesPerSecond) {
    return std::nullopt;
  }
  return (parts[0] * 60 + parts[1]) * kSpanFramesPerSecond + parts[2];
}

struct cueTrack {
  std::string file;
  int64_t fileCommand = 0;  // of the sheet's FILE commands, counted from 1
  std::string number;       // as its TRACK command writes it
  std::optional<std::string> title{};
  std::optional<std::string> performer{};
  std::optional<int64_t> index0{};
  std::optional<int64_t> index1{};
};

// What a cue sheet says, read line by line.
struct cueRead {
  std::optional<std::string> title;
  std::optional<std::string> performer;
  std::string file;
  int64_t fileCommand = 0;
  std::vector<cueTrack> tracks;
  bool inTrack = false;  // an AUDIO track is being read
  bool beforeTracks = true;

  void line(std::string_view command, std::string_view rest) {
    if (equalsNoCase(command, "FILE")) {
      file = cueFileName(rest);
      ++fileCommand;
    } else if (equalsNoCase(command, "TRACK")) {
      beforeTracks = false;
      const auto [number, type] = splitCommand(rest);
      inTrack = equalsNoCase(type, "AUDIO");
      if (inTrack) {
        tracks.push_back({.file = file,
                          .fileCommand = fileCommand,
                          .number = std::string(number)});
      }
    } else if (equalsNoCase(command, "TITLE") ||
               equalsNoCase(command, "PERFORMER")) {
      const bool title = equalsNoCase(command, "TITLE");
      std::optional<std::string>* text = nullptr;
      if (inTrack) {
        text = title ? &tracks.back().title : &tracks.back().performer;
      } else if (beforeTracks) {
        text = title ? &this->title : &performer;
      }
      if (text != nullptr) *text = textOrNone(cueValue(rest));
    } else if (equalsNoCase(command, "INDEX") && inTrack) {
      const auto [number, time] = splitCommand(rest);
      const auto frames = cueFrames(time);
      if (!frames) return;
      if (number == "01" || number == "1") {
        tracks.back().index1 = frames;
        tracks.back().file = file;  // where the track begins
        tracks.back().fileCommand = fileCommand;
      } else if (number == "00" || number == "0") {
        tracks.back().index0 = frames;
      }
    }
  }
};

}  // namespace

listEntries parseCue(std::string_view text, std::size_t keep) {
  cueRead r;
  forEachLine(text, [&r](std::string_view raw) {
    const auto [command, rest] = splitCommand(trimmed(raw));
    r.line(command, rest);
  });
  // A file named by two FILE commands is two files to a sheet.
  std::map<int64_t, int64_t> perFile;
  for (const cueTrack& t : r.tracks) ++perFile[t.fileCommand];
  listEntries out;
  for (std::size_t k = 0; k < r.tracks.size(); ++k) {
    const cueTrack& t = r.tracks[k];
    if (!counted(out, keep)) continue;
    listEntry& entry = out.entries.emplace_back();
    entry.location = t.file;
    entry.title = t.title;
    // A part of a file has no name of its own to fall back on.
    if (!entry.title && perFile[t.fileCommand] > 1) {
      entry.title = "Track " + t.number;
    }
    entry.artist = t.performer ? t.performer : r.performer;
    entry.album = r.title;
    entry.tracksInFile = perFile[t.fileCommand];
    sourceSpan span;
    span.from = t.index1.value_or(t.index0.value_or(0));
    if (k + 1 < r.tracks.size() &&
        r.tracks[k + 1].fileCommand == t.fileCommand) {
      const cueTrack& next = r.tracks[k + 1];
      span.to = next.index1.value_or(next.index0.value_or(span.from));
    }
    entry.span = span;
  }
  return out;
}
