// Start-up: checks the two arguments and fills the run context.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/cli.h"
#include "app/progress.h"
#include "input/location_map.h"
#include "input/playlist_read.h"
#include "input/text_convert.h"
#include "write/convert_ahead.h"
#include "x000_records.h"

namespace {

enum : int {
  kOptBitrate = 256,
  kOptJobs,
  kOptMusicFolder,
  kOptMap,
  kOptProgress,
  kOptNoProgress,
  kOptEncoding,
  kOptNoConvert
};
inline constexpr int kOptConvert = 'c';
inline constexpr int kOptPlaylist = 'p';
inline constexpr int kOptListPlaylists = 'l';
inline constexpr int kOptUpdate = 'u';
inline constexpr int kOptDryRun = 'n';

// The help's line on what the playlist operand may be.
inline constexpr char kInputKinds[] =
    "Playlist: a library export (XML), an M3U or M3U8, PLS or XSPF "
    "playlist, or a folder of music";

inline constexpr optionEntry kOptions[] = {
    kHelpOption,
    kVersionOption,
    {kOptConvert, "convert", nullptr,
     "convert tracks the player cannot play to AAC in MP4"},
    {kOptNoConvert, "no-convert", nullptr,
     "with --update: copy as they are, not as the card was written"},
    {kOptBitrate, "bitrate", "KBPS", "bitrate of a conversion (default 128)"},
    {kOptJobs, "jobs", "N", "conversions at once (default: processors)"},
    {kOptPlaylist, "playlist", "NAME", "copy the export's playlist NAME"},
    {kOptListPlaylists, "list-playlists", nullptr,
     "list the export's playlists and exit; no card folder"},
    {kOptMusicFolder, "music-folder", "DIR",
     "find the export's music folder's files in DIR"},
    {kOptMap, "map", "FROM=TO",
     "read a location starting FROM as starting TO (repeatable)"},
    {kOptEncoding, "encoding", "NAME",
     "read a text playlist that is not UTF-8 in NAME (default Windows-1252)"},
    {kOptProgress, "progress", nullptr,
     "show the status line even if not on a terminal"},
    {kOptNoProgress, "no-progress", nullptr, "never show the status line"},
    {kOptUpdate, "update", nullptr,
     "keep what the card holds, write only what changed"},
    {kOptDryRun, "dry-run", nullptr,
     "with --update: print what it would do, change nothing"},
};

// value read as a whole number within [low, high]; nullopt otherwise.
std::optional<int> numberIn(const std::string& value, int low, int high) {
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int n = std::stoi(value);
  return n >= low && n <= high ? std::optional<int>(n) : std::nullopt;
}

// Stores value into to when it is a whole number within [low, high];
// false after telling out why not.
bool readNumber(const char* option, const std::string& value, int low, int high,
                int& to, reporter& out) {
  const auto n = numberIn(value, low, high);
  if (!n) {
    out.tell(refusedEvent{
        refusal::badValue,
        {},
        std::string(option) + " must be a number from " + std::to_string(low) +
            " to " + std::to_string(high) + ", not " + shownArgument(value)});
    return false;
  }
  to = *n;
  return true;
}

// What applying one option gave.
struct optionResult {
  enum { ok, told, usage } kind = ok;  // told: a value out of its range
  std::string problem;  // usage: what is wrong; the usage lines follow
};

optionResult usageProblem(std::string problem) {
  return {optionResult::usage, std::move(problem)};
}

// Applies one option of a run to options. Each option is one row of
// kOptions and one case here.
optionResult applyOption(int id, const std::string& value, runOptions& options,
                         reporter& out) {
  const auto number = [&](const char* option, int low, int high, int& to) {
    return readNumber(option, value, low, high, to, out)
               ? optionResult{}
               : optionResult{optionResult::told, {}};
  };
  switch (id) {
    case kOptConvert:
    case kOptNoConvert:
      options.convert = id == kOptConvert;
      options.conversionChosen = true;
      return {};
    case kOptBitrate:
      options.conversionChosen = true;
      return number("--bitrate", kMinBitrateKbps, kMaxBitrateKbps,
                    options.encode.bitrateKbps);
    case kOptJobs:
      return number("--jobs", 1, static_cast<int>(kMaxJobs), options.jobs);
    case kOptPlaylist:
      options.playlist = value;
      return {};
    case kOptListPlaylists:
      options.listPlaylists = true;
      return {};
    case kOptProgress:
      options.progress = progressMode::on;
      return {};
    case kOptNoProgress:
      options.progress = progressMode::off;
      return {};
    case kOptUpdate:
      options.update = true;
      return {};
    case kOptDryRun:
      options.dryRun = true;
      return {};
    case kOptMusicFolder: {
      // Absolute, so that every location it gives is a local path.
      std::error_code ec;
      const std::filesystem::path dir = std::filesystem::absolute(value, ec);
      if (value.empty() || ec) return usageProblem("--music-folder wants DIR");
      options.musicFolder = dir.string();
      return {};
    }
    case kOptEncoding:
      // iconv takes an empty name as the locale's, which no message names.
      if (value.empty()) return usageProblem("--encoding wants NAME");
      if (!iconvHandle("UTF-8", value.c_str())) {
        out.tell(refusedEvent{
            refusal::badValue, {}, "unknown encoding " + shownArgument(value)});
        return {optionResult::told, {}};
      }
      options.encoding = value;
      return {};
    case kOptMap: {
      auto mapping = parseMapping(value);
      if (!mapping) {
        return usageProblem("--map wants FROM=TO, not " + shownArgument(value));
      }
      options.maps.push_back(std::move(*mapping));
      return {};
    }
    default:
      return {};
  }
}

// What is wrong with the options taken together, or nullptr.
const char* crossProblem(const parsedArgs& args, const runOptions& options) {
  if (options.dryRun && !options.update) return "--dry-run needs --update";
  const bool bitrate = std::any_of(
      args.options.begin(), args.options.end(),
      [](const auto& option) { return option.first == kOptBitrate; });
  if (bitrate && !options.convert) return "--bitrate needs --convert";
  return nullptr;
}

// The first option given that only a library export takes, or nullptr.
const char* exportOnlyOption(const runOptions& options) {
  if (options.playlist) return "--playlist";
  if (options.listPlaylists) return "--list-playlists";
  if (options.musicFolder) return "--music-folder";
  return nullptr;
}

// False after telling out why not when the options ask for what only a
// library export has and info's input is not one.
bool optionsFitInput(fileInfo& info, reporter& out) {
  const char* option = exportOnlyOption(info.options);
  if (option == nullptr) return true;
  readerInput in;
  in.file = std::move(info.inXmlFp);
  in.path = info.inXmlFilename;
  const bool fits = readsAsExport(in);
  info.inXmlFp = std::move(in.file);
  if (!fits)
    out.tell(refusedEvent{.why = refusal::exportOnly, .detail = option});
  return fits;
}

}  // namespace

std::optional<int> readCommandLine(int argc, char* argv[], commandLine& cmd,
                                   reporter& out) {
  const char* program = programName(argc, argv, "brimvale");
  const parsedArgs args = parseArgs(argc, argv, kOptions);
  if (args.bad) {
    out.tell(usageEvent{args.problem, program, kOperands});
    return 1;
  }
  if (answerHelpOrVersion(args, program, "brimvale", kOperands, kInputKinds,
                          kOptions, out)) {
    return 0;
  }
  for (const auto& [id, value] : args.options) {
    const optionResult applied = applyOption(id, value, cmd.options, out);
    if (applied.kind == optionResult::told) return 1;
    if (applied.kind == optionResult::usage) {
      out.tell(usageEvent{applied.problem, program, kOperands});
      return 1;
    }
  }
  if (const char* problem = crossProblem(args, cmd.options)) {
    out.tell(usageEvent{problem, program, kOperands});
    return 1;
  }
  if (cmd.options.progress == progressMode::automatic) {
    cmd.options.progress =
        stderrIsTerminal() ? progressMode::on : progressMode::off;
  }
  cmd.words = {program};
  cmd.words.insert(cmd.words.end(), args.operands.begin(), args.operands.end());
  return std::nullopt;
}

int initProc(int argc, const char* const* argv, fileInfo& info, reporter& out) {
  const bool listing = info.options.listPlaylists;
  if (argc != (listing ? 2 : 3)) {
    out.tell(usageEvent{{},
                        programName(argc, argv, "brimvale"),
                        listing ? kListOperands : kOperands});
    return 1;
  }
  info.inXmlFilename = argv[1];
  if (!listing) info.outputDirname = withTrailingSlash(argv[2]);

  struct stat st {};
  // A folder is read as its audio files.
  if (stat(info.inXmlFilename.c_str(), &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    out.tell(refusedEvent{.why = refusal::notOrdinaryFile,
                          .path = shownArgument(info.inXmlFilename)});
    return 1;
  }
  info.inXmlFp.reset(std::fopen(info.inXmlFilename.c_str(), "r"));
  if (!info.inXmlFp) {
    out.tell(refusedEvent{.why = refusal::cantOpenInput,
                          .path = shownArgument(info.inXmlFilename)});
    return 1;
  }
  if (!optionsFitInput(info, out)) return 1;
  if (listing) return 0;  // a listing writes nothing: no card folder
  // An empty argument would make the card the root folder.
  const std::string shownCard = shownArgument(info.outputDirname);
  if (*argv[2] == '\0') {
    out.tell(refusedEvent{.why = refusal::notDirectory, .path = shownCard});
    return 1;
  }
  if (!checkDirectory(info.outputDirname, out)) return 1;
  // Only the owner-write bit is asked; whether this user may write is not.
  if (stat(info.outputDirname.c_str(), &st) != 0 ||
      (st.st_mode & S_IWUSR) == 0) {
    out.tell(refusedEvent{.why = refusal::permissionDenied, .path = shownCard});
    return 1;
  }
  return 0;
}
