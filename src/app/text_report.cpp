#include "app/text_report.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdarg>

#include "app/cli.h"
#include "platform/program.h"
#include "version.h"

namespace {

// One line, written whole: a console of Windows is given its characters.
__attribute__((format(printf, 2, 3))) void line(std::FILE* to,
                                                const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  writeText(to, text);
}

const char* faultWords(trackFault fault) {
  switch (fault) {
    case trackFault::none:
    case trackFault::empty:
      return "";
    case trackFault::cantOpen:
      return "can't open file";
    case trackFault::cantConvert:
      return "can't convert";
    case trackFault::cantCreate:
      return "can't create file";
    case trackFault::cantRemove:
      return "can't remove file";
    case trackFault::readError:
      return "read error";
    case trackFault::writeError:
      return "write error";
    case trackFault::noLocation:
      return "no location for";
    case trackFault::locationError:
      return "location error";
  }
  return "";
}

// name as a listing shows it: quoted when it begins or ends with a space,
// so that it can be given to --playlist exactly.
std::string listedName(const std::string& name) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  // The empty test comes first because front and back need at least one character. A tab at either
  // end brings the quotes too; blanks inside the name do not.
  if (!name.empty() && (isBlank(name.front()) || isBlank(name.back()))) {
    return '"' + name + '"';
  }
  return name;
}

// seconds as "M:SS.S", or "-" when unknown.
std::string lengthText(double seconds) {
  // Written as a negated test so that NaN, for which any comparison with 0 is false, also gives
  // "-".
  if (!(seconds > 0)) return "-";
  // A stated length beyond any real one would not fit the integer.
  const long long tenths = std::llround(std::min(seconds, 1e9) * 10);
  std::array<char, 32> text{};
  // A minute is 600 tenths: 75.2 seconds is 752 tenths, which splits into 1, 15 and 2 and prints
  // as "1:15.2". Rounding to tenths before the split turns 59.96 into "1:00.0", not "0:60.0".
  std::snprintf(text.data(), text.size(), "%lld:%02lld.%lld", tenths / 600,
                tenths / 10 % 60, tenths % 10);
  return text.data();
}

void usageLines(std::FILE* out, const usageEvent& e) {
  if (!e.problem.empty()) line(out, "%s\n", shownArgument(e.problem).c_str());
  line(out, "Usage : %s %s\n", shownArgument(e.program).c_str(),
       shownArgument(e.operands).c_str());
  line(out, "version %s\n", kVersion);
}

void helpLines(std::FILE* out, const helpEvent& e) {
  line(out, "Usage : %s %s\n", shownArgument(e.program).c_str(),
       shownArgument(e.operands).c_str());
  if (!e.inputs.empty()) line(out, "%s\n", e.inputs.c_str());
  for (const optionHelp& o : e.options) {
    // Four spaces stand in for a missing "-x, ", so that the long names line up.
    std::string flags = o.letter != 0 ? std::string("-") + o.letter + ", --"
                                      : std::string("    --");
    flags += o.longName;
    if (!o.argName.empty()) flags += " " + o.argName;
    // Flags longer than 26 characters are not cut; they push their help text to the right.
    line(out, "  %-26s %s\n", flags.c_str(), o.help.c_str());
  }
}

void cacheLine(std::FILE* out, const cacheEvent& e) {
  // Cast to the exact types that %lld and %llu expect, whatever widths the event's own fields
  // have.
  const auto entries = static_cast<long long>(e.entries);
  const auto bytes = static_cast<unsigned long long>(e.bytes);
  // There is no default, so a compiler that warns of unhandled enum values points here when an
  // action is added; without a case it would print nothing. The switches on refusals, path
  // troubles and read ends are built the same way.
  switch (e.action) {
    case cacheAction::info:
      return line(out, "%s: %lld entries, %llu bytes\n",
                  shownArgument(e.folder).c_str(), entries, bytes);
    case cacheAction::cleared:
      return line(out, "cleared %s: %lld entries, %llu bytes\n",
                  shownArgument(e.folder).c_str(), entries, bytes);
    case cacheAction::unreadable:
      return line(out, "can't read %s\n", shownArgument(e.folder).c_str());
  }
}

void refusedLine(std::FILE* out, const refusedEvent& e) {
  const std::string shownPath = shownArgument(e.path);
  const std::string shownDetail = shownArgument(e.detail);
  const char* path = shownPath.c_str();
  const char* detail = shownDetail.c_str();
  switch (e.why) {
    case refusal::badValue:
      return line(out, "%s\n", detail);
    case refusal::exportOnly:
      return line(out, "%s applies to a library export\n", detail);
    case refusal::notOrdinaryFile:
      return line(out, "%s is not ordinary file.\n", path);
    case refusal::cantOpenInput:
      return line(out, "could not open file %s\n", path);
    case refusal::notDirectory:
      return line(out, "%s is not directory.\n", path);
    case refusal::permissionDenied:
      return line(out, "permission denied. %s\n", path);
    case refusal::inUse:
      return line(out, "%s is in use by another run\n", path);
    case refusal::cardUnreadable:
      return line(out, "%s cannot be read\n", path);
    case refusal::notEnoughSpace:
      return line(out,
                  "not enough space on %s: %lld bytes needed, %lld free; %s "
                  "keeps the first tracks that fit\n",
                  path, static_cast<long long>(e.needed),
                  static_cast<long long>(e.available),
                  e.plain ? "--fit" : "a plain run with --fit");
    case refusal::audioLibraries:
      return line(out, "can't load the audio libraries: %s\n", detail);
    case refusal::noAudioBuilt:
      return line(out, "brimvale was built without audio support\n");
    case refusal::cardAsInput:
      return line(out, "%s is a card folder, not a playlist: the order is %s\n",
                  path, kBrimvaleSynopsis.order);
    case refusal::notOwnCard:
      return line(out,
                  "%s is no card brimvale wrote: it holds audio files and no "
                  "card files\n",
                  path);
    case refusal::untrustedCache:
      return line(out, "%s: give --cache a folder of your own\n", detail);
    case refusal::inputGone:
      return line(out,
                  "%s was filled from %s, which is gone: give the inputs "
                  "again\n",
                  detail, path);
  }
}

void pathHintLine(std::FILE* err, const pathHint& h) {
  // other is used in two cases: it names the folder that is missing, or the file met where a
  // folder was needed.
  const std::string shownPath = shownArgument(h.path);
  const std::string shownOther = shownArgument(h.other);
  const char* path = shownPath.c_str();
  const char* other = shownOther.c_str();
  switch (h.trouble) {
    case pathTrouble::missing:
      return line(err, "hint: %s does not exist\n", path);
    case pathTrouble::folderMissing:
      return line(err, "hint: %s does not exist: there is no folder %s\n", path,
                  other);
    case pathTrouble::fileOnTheWay:
      return line(err, "hint: %s does not exist: %s is a file, not a folder\n",
                  path, other);
    case pathTrouble::denied:
      return line(err, "hint: %s cannot be looked at: permission denied\n",
                  path);
    case pathTrouble::brokenLink:
      return line(err, "hint: %s is a link to nothing\n", path);
    case pathTrouble::isFile:
      return line(err, "hint: %s is a file, not a folder\n", path);
    case pathTrouble::isFolder:
      return line(err, "hint: %s is a folder, not a library export\n", path);
    case pathTrouble::isOther:
      return line(err, "hint: %s is neither a file nor a folder\n", path);
  }
}

// path as a line shows it: one too long to read is cut in its middle,
// keeping where it starts and what it ends in.
std::string middleShortened(std::string_view path) {
  constexpr std::size_t kKept = 40;  // bytes at each end
  if (path.size() <= 2 * kKept + 3) return std::string(path);
  std::size_t head = kKept;
  std::size_t tail = path.size() - kKept;
  // Not inside a UTF-8 character.
  while (head > 0 && (static_cast<unsigned char>(path[head]) & 0xC0) == 0x80) {
    --head;
  }
  while (tail < path.size() &&
         (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80) {
    ++tail;
  }
  return std::string(path.substr(0, head)) + "..." +
         std::string(path.substr(tail));
}

void readEndLine(std::FILE* out, const readEndEvent& e) {
  const std::string shownPath = shownArgument(e.path);
  const char* path = shownPath.c_str();
  switch (e.why) {
    case readOutcome::notFound:
      return line(out, "no playlist named %s in %s\n",
                  shownArgument(e.detail).c_str(), path);
    case readOutcome::readError:
      return line(out, "read error %s\n", path);
    case readOutcome::tooManyTracks:
    case readOutcome::tooManyItems:
      return line(out, "ABORT! track num over %d.\n", e.limit);
    case readOutcome::notPlaylist:
      return line(out, "%s is not a playlist.\n", path);
    case readOutcome::pathTooLong:
      return line(out, "%s: path too long\n", middleShortened(path).c_str());
    case readOutcome::strayControl:
      return line(out, "%s %s: not a playlist\n", path,
                  shownArgument(e.detail).c_str());
    case readOutcome::badEncoding:
      return line(out, "%s is not valid %s text.\n", path,
                  shownArgument(e.detail).c_str());
    case readOutcome::tooLarge:
      return line(out, "%s is too large for a playlist.\n", path);
    case readOutcome::notExport:
      return line(out, "%s is not a playlist export.\n", path);
    case readOutcome::endsInTracks:
    case readOutcome::endsInItems:
    case readOutcome::endsInList:
      return line(out, "%s ends before its playlist is complete.\n", path);
    case readOutcome::noPlaylist:
      return line(out, "%s holds no playlist.\n", path);
    case readOutcome::emptyFile:
      return line(out, "%s is empty.\n", path);
    case readOutcome::noAudio:
      return line(out, "%s holds no audio files.\n", path);
    case readOutcome::cueImage:
      return line(out,
                  "%s is a cue sheet of one file holding %lld tracks: give "
                  "--convert to cut it into tracks\n",
                  path, static_cast<long long>(e.count));
    case readOutcome::tooManyInAll:
      return line(out, "ABORT! %lld tracks in all, more than %d.\n",
                  static_cast<long long>(e.count), e.limit);
    case readOutcome::noneReadable:
      return line(out,
                  "%s: none of its %lld entries could be read; the card is "
                  "unchanged\n",
                  path, static_cast<long long>(e.count));
    case readOutcome::ok:
    case readOutcome::noAudioLibraries:
      return;  // no end of a run
  }
}

void doneLine(std::FILE* out, const char* done, const trackEvent& e) {
  line(out, "%s %s, %s\n", done, shownArgument(e.cardFile).c_str(),
       shownArgument(e.title).c_str());
}

void trackLine(std::FILE* out, const trackEvent& e) {
  switch (e.result) {
    case trackResult::moved:
      return line(out, "moved %s to %s, %s\n", shownArgument(e.from).c_str(),
                  shownArgument(e.cardFile).c_str(),
                  shownArgument(e.title).c_str());
    case trackResult::failed:
      if (e.fault == trackFault::noLocation) {
        return line(out, "%s %s, %s\n", faultWords(e.fault),
                    shownArgument(e.cardFile).c_str(),
                    shownArgument(e.title).c_str());
      }
      if (e.fault == trackFault::empty) {
        return line(out, "%s is empty\n", shownArgument(e.path).c_str());
      }
      return line(out, "%s %s\n", faultWords(e.fault),
                  shownArgument(e.path).c_str());
    case trackResult::leftOut:
      return line(out, "left out %s, %s\n", shownArgument(e.path).c_str(),
                  shownArgument(e.title).c_str());
    case trackResult::copied:
      return doneLine(out, "copied", e);
    case trackResult::converted:
      return doneLine(out, "converted", e);
    case trackResult::kept:
      return doneLine(out, "kept", e);
  }
}

void summaryLine(std::FILE* out, const updateSummaryEvent& e) {
  line(out,
       "%d copied, %d converted, %d kept, %d moved, %d removed, %d failed, "
       "%s%lld bytes written\n",
       e.copied, e.converted, e.kept, e.moved, e.removed, e.failed,
       e.estimated ? "about " : "", static_cast<long long>(e.bytes));
}

void checkRowLine(std::FILE* out, const checkRowEvent& e) {
  // The widths match the heading printed for the check's start, so change both together. The
  // strings from shownArgument are temporaries that last until line returns, which keeps their
  // c_str pointers valid.
  line(out, "%5d %12lld  %-9s %7s  %s\n", e.number,
       static_cast<long long>(e.size),
       e.codec.empty() ? "-" : shownArgument(e.codec).c_str(),
       lengthText(e.seconds).c_str(),
       e.title ? shownArgument(*e.title).c_str() : "?");
}

}  // namespace

std::string shownBytes(int64_t bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"kB", "MB", "GB", "TB",
                                                        "PB"};
  // Small counts are shown exactly, without a decimal. Negative values also leave here, so the
  // scaling below sees positive ones.
  if (bytes < 1000) return std::to_string(bytes) + " B";
  // Units go by 1000, not 1024: 1500000 starts as 1500.0 kB, is divided once more and prints as
  // "1.5 MB". The loop ends at PB, so larger values just grow in that unit.
  double value = static_cast<double>(bytes) / 1000;
  std::size_t u = 0;
  // 999.95 would show as 1000.0 of the smaller unit.
  while (value >= 999.95 && u + 1 < kUnits.size()) {
    value /= 1000;
    ++u;
  }
  std::array<char, 32> text{};
  // For 999960 bytes the loop has turned 999.96 kB into 0.99996 MB, which rounds to "1.0 MB" here.
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[u]);
  return text.data();
}

namespace {

// Prints the line of each event; progress moves the status line alone
// (textReporter::progress).
struct lineOf {
  std::FILE* out;
  std::FILE* err;
  void operator()(const usageEvent& u) const { usageLines(out, u); }
  void operator()(const helpEvent& h) const { helpLines(out, h); }
  void operator()(const versionEvent& v) const {
    line(out, "%s %s\n", v.name.c_str(), kVersion);
  }
  void operator()(const refusedEvent& r) const { refusedLine(out, r); }
  void operator()(const readEndEvent& r) const { readEndLine(out, r); }
  void operator()(const notPlayedHint& h) const {
    std::string kinds;
    for (const auto& [kind, count] : h.kinds) {
      kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " +
               shownArgument(kind);
    }
    line(err,
         "hint: %d track%s copied %s not AAC in MP4, which alone the player "
         "plays (%s); --convert converts them\n",
         static_cast<int>(h.tracks), h.tracks == 1 ? "" : "s",
         h.tracks == 1 ? "is" : "are", kinds.c_str());
  }
  void operator()(const titlesInputHint& h) const {
    line(err, "hint: the %d title%s found %s in %s%s%s\n",
         static_cast<int>(h.count), h.count == 1 ? "" : "s",
         h.count == 1 ? "is" : "are", h.path.c_str(),
         h.playlist.empty() ? "" : ", playlist ", h.playlist.c_str());
  }
  void operator()(const titlesFoundEvent& t) const {
    line(out, "%d titles are found\n", static_cast<int>(t.count));
  }
  void operator()(const playlistListedEvent& p) const {
    line(out, "%" PRId64 " %s\n", p.items,
         shownArgument(listedName(p.name)).c_str());
  }
  void operator()(const trackEvent& t) const { trackLine(out, t); }
  void operator()(const fileFaultEvent& f) const {
    line(out, "%s %s\n", faultWords(f.fault), shownArgument(f.path).c_str());
  }
  void operator()(const indexFailedEvent&) const {
    line(out, "MGRfile output Failed\n");
  }
  void operator()(const cardLostEvent& c) const {
    line(out, "%s is %s\n", shownArgument(c.path).c_str(), lossName(c.why));
  }
  void operator()(const removedEvent& r) const {
    line(out, "removed %s\n", shownArgument(r.path).c_str());
  }
  void operator()(const updateSummaryEvent& s) const { summaryLine(out, s); }
  void operator()(const fitSummaryEvent& s) const {
    line(err, "%s left out: %s more than the card's %s\n",
         countedWord(s.leftOut, "track").c_str(),
         shownBytes(std::max<int64_t>(s.needed - s.card, 0)).c_str(),
         shownBytes(std::max<int64_t>(s.card, 0)).c_str());
  }
  void operator()(const spaceEvent& s) const {
    line(out, "space on %s: %lld bytes needed, %lld free\n",
         shownArgument(s.path).c_str(), static_cast<long long>(s.needed),
         static_cast<long long>(s.available));
  }
  void operator()(const whichPlaylistHint& h) const {
    line(err,
         "hint: %s holds %d playlists; copying the first, %s; see "
         "--list-playlists\n",
         shownArgument(h.path).c_str(), static_cast<int>(h.playlists),
         shownArgument(h.name).c_str());
  }
  void operator()(const otherComputerHint& h) const {
    line(err, "hint: %s names files of another computer (%s...); see %s\n",
         shownArgument(h.path).c_str(), shownArgument(h.root).c_str(),
         h.musicFolderApplies ? "--music-folder and --map" : "--map");
  }
  void operator()(const cardSettingsHint& h) const {
    line(err, "hint: using the card's settings: --convert --bitrate %d%s\n",
         h.bitrateKbps, h.gain.c_str());
  }
  void operator()(const cacheHint& h) const {
    line(err, "hint: the conversion cache: %s\n",
         shownArgument(h.problem).c_str());
  }
  void operator()(const cacheOthersHint& h) const {
    constexpr std::size_t kNamed = 5;
    std::string names;
    for (std::size_t i = 0; i < h.names.size() && i < kNamed; ++i) {
      names += (i == 0 ? "" : ", ") + shownArgument(h.names[i]);
    }
    if (h.names.size() > kNamed) {
      names += " and " + std::to_string(h.names.size() - kNamed) + " more";
    }
    line(err,
         "hint: %s holds %zu file%s the cache did not make, left as %s: %s\n",
         shownArgument(h.folder).c_str(), h.names.size(),
         h.names.size() == 1 ? "" : "s",
         h.names.size() == 1 ? "it is" : "they are", names.c_str());
  }
  void operator()(const pathHint& h) const { pathHintLine(err, h); }
  void operator()(const noRecordHint& h) const {
    line(err,
         "hint: %s records no inputs: give them once, as in %s, and --update "
         "%s alone runs them again\n",
         shownArgument(h.card).c_str(), kBrimvaleSynopsis.order,
         shownArgument(h.card).c_str());
  }
  void operator()(const recalledEvent& e) const {
    line(out, "would run: %s\n", shownArgument(e.command).c_str());
  }
  void operator()(const musicAsCardHint& h) const {
    line(err,
         "hint: %s holds audio files and no card files: is it the music "
         "folder? The order is %s\n",
         shownArgument(h.path).c_str(), kBrimvaleSynopsis.order);
  }
  void operator()(const heldFileHint& h) const {
    if (h.foreign) {
      line(err,
           "hint: %s is not read in place of a track: it is not a copy the "
           "card's manifest vouches for with no other name; left as it is\n",
           shownArgument(h.held).c_str());
    } else if (h.readInstead) {
      line(err,
           "hint: %s is read from %s, where a run that stopped set it "
           "aside\n",
           shownArgument(h.origin).c_str(), shownArgument(h.held).c_str());
    } else if (!h.origin.empty()) {
      line(err,
           "hint: %s is %s as it was before a run that stopped set it "
           "aside; the next run onto the card uses or removes it\n",
           shownArgument(h.held).c_str(), shownArgument(h.origin).c_str());
    } else {
      line(err,
           "hint: %s is a card file a run that stopped set aside; the "
           "next run onto the card uses or removes it\n",
           shownArgument(h.held).c_str());
    }
  }
  void operator()(const cacheEvent& c) const { cacheLine(out, c); }
  void operator()(const noTagsHint& h) const {
    if (!h.built) {
      return line(err,
                  "hint: brimvale was built without audio support; the titles "
                  "are the playlist's\n");
    }
    line(err,
         "hint: can't load the audio libraries: %s; the titles are the "
         "playlist's\n",
         shownArgument(h.error).c_str());
  }
  void operator()(const repeatsHint& h) const {
    line(err,
         "hint: %d entries name a file an earlier entry names; each is "
         "copied again\n",
         static_cast<int>(h.repeats));
  }
  void operator()(const unnamedNumbersHint& h) const {
    line(
        err, "hint: %s no location and %s empty on the card\n",
        (countedWord(h.numbers, "number") + (h.numbers == 1 ? " has" : " have"))
            .c_str(),
        h.numbers == 1 ? "stays" : "stay");
  }
  void operator()(const interruptedEvent& e) const {
    line(out,
         "interrupted: %s from entry %d on %s not on the card; run the same "
         "command again to finish\n",
         countedWord(e.missing, "track").c_str(), static_cast<int>(e.from),
         e.missing == 1 ? "is" : "are");
  }
  void operator()(const missingTracksHint& h) const {
    const std::string room =
        h.toFree > 0 ? "free " + shownBytes(h.toFree) : "make room";
    line(err,
         "hint: %s from entry %d on %s not on the card; %s keeps the first "
         "tracks that fit, or %s and run again with --update\n",
         countedWord(h.missing, "track").c_str(), static_cast<int>(h.from),
         h.missing == 1 ? "is" : "are",
         h.plain ? "--fit" : "a plain run with --fit", room.c_str());
  }
  void operator()(const ratingHint& h) const {
    line(err, "hint: tracks rated below %d stars left out: %d\n", h.stars,
         static_cast<int>(h.leftOut));
  }
  void operator()(const checkStartEvent&) const {
    line(out, "  No.         Size  Codec      Length  Title\n");
  }
  void operator()(const checkRowEvent& r) const { checkRowLine(out, r); }
  void operator()(const checkProblemEvent& p) const {
    line(out, "problem: %s\n", shownArgument(p.text).c_str());
  }
  void operator()(const checkRecordEvent& r) const {
    for (const auto& [kind, path] : r.inputs) {
      line(out, "filled from %s %s\n", kind.c_str(),
           shownArgument(path).c_str());
    }
    line(out, "with options: %s\n",
         r.options.empty() ? "none" : shownArgument(r.options).c_str());
  }
  void operator()(const checkSummaryEvent& s) const {
    line(out, "%d index files, %s, %llu bytes\n", s.indexFiles,
         countedWord(s.tracks, "track").c_str(),
         static_cast<unsigned long long>(s.bytes));
    if (s.problems == 0) {
      line(out, "no problems: %d track%s in %d index file%s\n", s.tracks,
           s.tracks == 1 ? "" : "s", s.indexFiles,
           s.indexFiles == 1 ? "" : "s");
    }
  }
  void operator()(const copyStartEvent& /*e*/) const {}
  void operator()(const trackStartEvent& /*e*/) const {}
  void operator()(const bytesEvent& /*e*/) const {}
  void operator()(const copyEndEvent& /*e*/) const {}
  // The summary is the reporter's own (textReporter::tell).
  void operator()(const runEndEvent& /*e*/) const {}
};

// The summary of a run that copied nothing: a dry run, or one that ended
// before its first track.
std::string nothingCopied(const runEndEvent& end) {
  // A dry run that failed is told by its exit status like any other run, so that the failure is
  // not hidden behind "nothing written".
  if (end.dryRun && end.status == 0) return "dry run, nothing written";
  return "nothing copied, exit status " + std::to_string(end.status);
}

}  // namespace

void textReporter::tell(const event& e) {
  if (status_.follow(e, tally_)) return;
  status_.erase();
  tally_.count(e);
  usage_ = usage_ || std::holds_alternative<usageEvent>(e);
  // Last, so that a log ends with what the run did.
  const auto* end = std::get_if<runEndEvent>(&e);
  const auto& summary = status_.summary();
  if (end != nullptr && !end->quiet && !usage_ && (summary || end->cardRun)) {
    line(err_, "brimvale: %s\n",
         summary ? summary->c_str() : nothingCopied(*end).c_str());
  }
  std::visit(lineOf{out_, err_}, e);
}
