// Start-up: reads the command line and checks the two arguments.
#include "app/x020_init.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "app/cli.h"
#include "card/card_dir.h"
#include "card/run_record.h"
#include "input/list_parse.h"
#include "input/list_read.h"
#include "input/location_map.h"
#include "input/path_rules.h"
#include "input/playlist_read.h"
#include "platform/file_io.h"
#include "platform/iconv_handle.h"
#include "platform/program.h"
#include "write/convert_ahead.h"
#include "write/convert_cache.h"

namespace {

// The help's line on what the playlist operand may be.
inline constexpr char kInputKinds[] =
    "Playlist: a library export (XML), an M3U or M3U8, PLS or XSPF "
    "playlist, or a folder of music";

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

optionResult usageProblem(std::string problem) {
  return {optionResult::usage, std::move(problem)};
}

// Stores the number value into to when it lies within [low, high].
optionResult numberOption(const char* option, const std::string& value, int low,
                          int high, int& to, reporter& out) {
  if (readNumber(option, value, low, high, to, out)) return {};
  return {optionResult::told, {}};
}

optionResult setMusicFolder(const std::string& value, runOptions& o,
                            reporter& /*out*/) {
  // Absolute, so that every location it gives is a local path.
  if (value.empty()) return usageProblem("--music-folder wants DIR");
  o.moved.musicFolder = absoluteHostPath(argumentPath(hostPathStyle(), value));
  return {};
}

optionResult setEncoding(const std::string& value, runOptions& o,
                         reporter& out) {
  // iconv takes an empty name as the locale's, which no message names.
  if (value.empty()) return usageProblem("--encoding wants NAME");
  if (!iconvHandle("UTF-8", value.c_str())) {
    out.tell(
        refusedEvent{.why = refusal::badValue,
                     .detail = "unknown encoding " + shownArgument(value)});
    return {optionResult::told, {}};
  }
  o.encoding = value;
  return {};
}

optionResult addMap(const std::string& value, runOptions& o,
                    reporter& /*out*/) {
  auto mapping = parseMapping(value);
  if (!mapping) {
    return usageProblem("--map wants FROM=TO, not " + shownArgument(value));
  }
  o.moved.maps.push_back(std::move(*mapping));
  return {};
}

optionResult badValue(std::string problem, reporter& out) {
  out.tell(
      refusedEvent{.why = refusal::badValue, .detail = std::move(problem)});
  return {optionResult::told, {}};
}

// value as a size in bytes: digits, then K, M or G for so many KiB, MiB or
// GiB; nullopt otherwise.
std::optional<uint64_t> sizeIn(const std::string& value) {
  constexpr std::string_view kUnits = "KMG";
  const std::size_t digits = value.find_first_not_of("0123456789");
  const std::string_view unit =
      digits == std::string::npos ? "" : std::string_view(value).substr(digits);
  if (digits == 0 || value.empty() || digits > 12 || unit.size() > 1 ||
      (unit.size() == 1 && kUnits.find(unit[0]) == std::string_view::npos)) {
    return std::nullopt;
  }
  const uint64_t n = std::stoull(value.substr(0, digits));
  return unit.empty() ? n : n << (10 * (kUnits.find(unit[0]) + 1));
}

optionResult setGain(const std::string& value, runOptions& o, reporter& out) {
  if (value != "track" && value != "album") {
    return badValue(
        "--gain must be track or album, not " + shownArgument(value), out);
  }
  o.encode.gain = value == "track" ? gainMode::track : gainMode::album;
  o.gainGiven = true;
  return {};
}

optionResult setCache(const std::string& value, runOptions& o,
                      reporter& /*out*/) {
  if (value.empty()) return usageProblem("--cache wants DIR");
  const pathStyle style = hostPathStyle();
  o.cacheFolder =
      withSeparator(style, absoluteHostPath(argumentPath(style, value)));
  o.cacheChosen = true;
  return {};
}

optionResult setCacheSize(const std::string& value, runOptions& o,
                          reporter& out) {
  const auto size = sizeIn(value);
  if (!size) {
    return badValue("--cache-size must be a size such as 500M or 4G, not " +
                        shownArgument(value),
                    out);
  }
  o.cacheBytes = *size;
  return {};
}

optionResult setBitrate(const std::string& value, runOptions& o,
                        reporter& out) {
  o.bitrateGiven = true;
  return numberOption("--bitrate", value, kMinBitrateKbps, kMaxBitrateKbps,
                      o.encode.bitrateKbps, out);
}

optionResult setJobs(const std::string& value, runOptions& o, reporter& out) {
  return numberOption("--jobs", value, 1, static_cast<int>(kMaxJobs), o.jobs,
                      out);
}

optionResult addPlaylist(const std::string& value, runOptions& o,
                         reporter& /*out*/) {
  o.playlists.push_back(value);
  return {};
}

optionResult setMinRating(const std::string& value, runOptions& o,
                          reporter& out) {
  return numberOption("--min-rating", value, 0, kMaxStars, o.minRating, out);
}

// Every option of a run, in the order --help lists them: one row each, a
// flag's --no- derived from it. Adding an option is one row here and the
// field it sets in runOptions.
constexpr auto kRunOptions = optionTable(
    helpAndVersion<runOptions>(),
    flagAndNo<&runOptions::convert>(
        'c', "convert", "convert tracks the player cannot play to AAC in MP4",
        "with --update: copy as they are, not as the card was written"),
    valued<runOptions>(0, "bitrate", "KBPS",
                       "bitrate of a conversion (default 128)", setBitrate),
    valued<runOptions>(0, "jobs", "N",
                       "conversions at once (default: processors)", setJobs),
    valued<runOptions>(
        0, "gain", "MODE",
        "track or album: even out loudness by ReplayGain tags or measured",
        setGain),
    valued<runOptions>(0, "cache", "DIR",
                       "keep conversions in DIR (default ~/.cache/brimvale)",
                       setCache),
    flag<&runOptions::noCache>(0, "no-cache", "convert without the cache"),
    valued<runOptions>(0, "cache-size", "SIZE",
                       "bound the cache to SIZE bytes, K, M or G (default 4G)",
                       setCacheSize),
    flag<&runOptions::cacheInfo>(0, "cache-info",
                                 "print the cache's size and entries and exit"),
    flag<&runOptions::cacheClear>(0, "cache-clear", "empty the cache and exit"),
    valued<runOptions>('p', "playlist", "NAME",
                       "copy the export's playlist NAME (repeatable, in order)",
                       addPlaylist),
    flag<&runOptions::listPlaylists>(
        'l', "list-playlists",
        "list the export's playlists and exit; no card folder"),
    valued<runOptions>(0, "music-folder", "DIR",
                       "find the export's music folder's files in DIR",
                       setMusicFolder),
    valued<runOptions>(
        0, "map", "FROM=TO",
        "read a location starting FROM as starting TO (repeatable)", addMap),
    valued<runOptions>(0, "min-rating", "STARS",
                       "leave out tracks rated below STARS (0 to 5)",
                       setMinRating),
    valued<runOptions>(
        0, "encoding", "NAME",
        "read a text playlist that is not UTF-8 in NAME (default Windows-1252)",
        setEncoding),
    flagAndNo<&runOptions::progress>(
        0, "progress", "show the status line even if not on a terminal",
        "never show the status line"),
    flag<&runOptions::quiet>(0, "quiet", "no summary line at the end"),
    flag<&runOptions::strict>(0, "strict", "exit 3 when any track failed"),
    flag<&runOptions::update>(
        'u', "update", "keep what the card holds, write only what changed"),
    flag<&runOptions::dryRun>('n', "dry-run",
                              "print what the run would do, change nothing"),
    flag<&runOptions::fit>(
        0, "fit",
        "copy the tracks in order while they fit the card, leave out the rest"),
    flag<&runOptions::json>(
        0, "json",
        "report as JSON Lines on standard output, one object per event"));

// The options that chose or shaped a run's tracks, which the card records.
constexpr std::array<std::string_view, 10> kShapingOptions = {
    "playlist", "map",     "music-folder", "encoding", "min-rating",
    "fit",      "convert", "no-convert",   "bitrate",  "gain"};

// The options of args that chose or shaped the tracks, in order; a folder
// made absolute, as the card records it.
std::vector<recordedOption> shapingOptions(
    const parsedArgs& args, const std::vector<optionEntry>& entries) {
  std::vector<recordedOption> shaping;
  for (const auto& [row, value] : args.options) {
    const std::string name = entries[row].name();
    if (std::find(kShapingOptions.begin(), kShapingOptions.end(), name) ==
        kShapingOptions.end()) {
      continue;
    }
    shaping.push_back(
        {name, name == "music-folder"
                   ? absoluteHostPath(argumentPath(hostPathStyle(), value))
                   : value});
  }
  return shaping;
}

// The kind of an input as the card's record names it.
std::string kindName(const inputLook& look) {
  if (look.folder) return "folder";
  switch (look.list) {
    case listKind::libraryExport:
      return "export";
    case listKind::xspf:
      return "xspf";
    case listKind::wpl:
      return "wpl";
    case listKind::zpl:
      return "zpl";
    case listKind::asx:
      return "asx";
    case listKind::asxReference:
      return "asx-reference";
    case listKind::cue:
      return "cue";
    case listKind::pls:
      return "pls";
    case listKind::m3u:
      return "m3u";
    case listKind::binary:
      break;
  }
  return "other";
}

// The options that choose how to convert, which an update that chose none
// takes from the card.
bool convertingOption(const recordedOption& option) {
  return option.name == "convert" || option.name == "no-convert" ||
         option.name == "bitrate" || option.name == "gain";
}

// What the card records of the run of info and options: an update that
// chose no conversion keeps the card's recorded one, as it converts so.
runRecord recordOf(const fileInfo& info, const runOptions& options) {
  runRecord record{
      .inputs = {{kindName(info.look), absoluteHostPath(info.inXmlFilename)}},
      .options = options.shaping};
  const auto old = options.update && !conversionChosen(options)
                       ? readRunRecord(info.outputDirname)
                       : std::nullopt;
  if (old) {
    std::copy_if(old->options.begin(), old->options.end(),
                 std::back_inserter(record.options), convertingOption);
  }
  for (const runInput& input : info.laterInputs) {
    record.inputs.push_back(
        {kindName(input.look), absoluteHostPath(input.path)});
  }
  return record;
}

// What is wrong with the options taken together, or nullptr.
const char* crossProblem(const runOptions& options) {
  if (options.fit && options.update) return "--fit needs a plain run";
  const bool convert = options.convert.value_or(false);
  if (options.bitrateGiven && !convert) return "--bitrate needs --convert";
  if (options.gainGiven && !convert) return "--gain needs --convert";
  return nullptr;
}

// The first option given that only a library export takes, or nullptr.
const char* exportOnlyOption(const runOptions& options) {
  if (!options.playlists.empty()) return "--playlist";
  if (options.listPlaylists) return "--list-playlists";
  if (options.moved.musicFolder) return "--music-folder";
  return nullptr;
}

// The path of info's first input that is a folder, or nullptr.
const std::string* firstFolderInput(const fileInfo& info) {
  if (info.look.folder) return &info.inXmlFilename;
  for (const runInput& input : info.laterInputs) {
    if (input.look.folder) return &input.path;
  }
  return nullptr;
}

// False after telling out why not when options ask for what only a library
// export has and no input, as each was looked at, is one.
bool optionsFitInputs(const fileInfo& info, const runOptions& options,
                      reporter& out) {
  const char* option = exportOnlyOption(options);
  if (option == nullptr || readsAsExport(info.look)) return true;
  for (const runInput& input : info.laterInputs) {
    if (readsAsExport(input.look)) return true;
  }
  out.tell(refusedEvent{.why = refusal::exportOnly, .detail = option});
  if (const std::string* folder = firstFolderInput(info)) {
    out.tell(pathHint{pathTrouble::isFolder, *folder});
  }
  return false;
}

// The row of entries named name, or entries.size() when none is.
std::size_t rowNamed(const std::vector<optionEntry>& entries,
                     std::string_view name) {
  std::size_t row = 0;
  while (row < entries.size() && entries[row].name() != name) ++row;
  return row;
}

bool given(const parsedArgs& args, const std::vector<optionEntry>& entries,
           std::string_view name) {
  const std::size_t row = rowNamed(entries, name);
  return std::any_of(args.options.begin(), args.options.end(),
                     [row](const auto& option) { return option.first == row; });
}

// True when args is an update given the card folder alone, which runs the
// card's recorded inputs and options again.
bool recallsRecord(const parsedArgs& args,
                   const std::vector<optionEntry>& entries) {
  return args.operands.size() == 1 && given(args, entries, "update") &&
         !given(args, entries, "list-playlists") &&
         !given(args, entries, "cache-info") &&
         !given(args, entries, "cache-clear");
}

// True when the recorded option is one an option given now replaces: the
// same one, or, for the conversion, any that chooses it. An update cannot
// --fit, so a plain run's --fit is not run again.
bool replacedNow(const recordedOption& option, const parsedArgs& args,
                 const std::vector<optionEntry>& entries) {
  const std::string& name = option.name;
  if (name == "fit") return true;
  if (name == "convert" || name == "no-convert") {
    return given(args, entries, "convert") ||
           given(args, entries, "no-convert");
  }
  if ((name == "bitrate" || name == "gain") &&
      given(args, entries, "no-convert")) {
    return true;
  }
  return given(args, entries, name);
}

// args with the card's recorded inputs before its card folder and the
// recorded options that no option given now replaces before those given.
parsedArgs recalled(const parsedArgs& args,
                    const std::vector<optionEntry>& entries,
                    const runRecord& record) {
  parsedArgs out;
  for (const recordedOption& option : record.options) {
    const std::size_t row = rowNamed(entries, option.name);
    if (row < entries.size() && !replacedNow(option, args, entries)) {
      out.options.emplace_back(row, option.value);
    }
  }
  out.options.insert(out.options.end(), args.options.begin(),
                     args.options.end());
  for (const recordedInput& input : record.inputs) {
    out.operands.push_back(input.path);
  }
  out.operands.push_back(args.operands.back());
  return out;
}

// The command args gives, as a line a shell reads back.
std::string commandOf(const char* program, const parsedArgs& args,
                      const std::vector<optionEntry>& entries) {
  std::vector<recordedOption> options;
  for (const auto& [row, value] : args.options) {
    options.push_back({entries[row].name(), value});
  }
  std::string line = std::string(program) + " " + optionsLine(options);
  for (const std::string& operand : args.operands) {
    line += " " + shellWord(operand);
  }
  return line;
}

// An update given the card folder alone: args as the card's record gives
// them, those given now in their place. Returns the exit status when the
// run ends here, after telling out why: the card records nothing, or a
// recorded input is gone.
std::optional<int> recallArgs(parsedArgs& args, const char* program,
                              const std::vector<optionEntry>& entries,
                              reporter& out) {
  const std::string& card = args.operands.back();
  const auto record = readRunRecord(
      withSeparator(hostPathStyle(), argumentPath(hostPathStyle(), card)));
  if (!record || record->inputs.empty()) {
    out.tell(usageEvent{{}, program, kBrimvaleSynopsis.operands});
    out.tell(noRecordHint{card});
    return 1;
  }
  for (const recordedInput& input : record->inputs) {
    if (!statusOf(input.path)) {
      out.tell(refusedEvent{.why = refusal::inputGone,
                            .path = shownArgument(input.path),
                            .detail = shownArgument(card)});
      return 1;
    }
  }
  args = recalled(args, entries, *record);
  if (given(args, entries, "dry-run")) {
    out.tell(
        recalledEvent{commandOf(kBrimvaleSynopsis.program, args, entries)});
  }
  return std::nullopt;
}

// Reads the options of args into options; the exit status when one ends
// the run, nullopt to go on.
std::optional<int> applyOptions(const parsedArgs& args, const char* program,
                                runOptions& options, reporter& out) {
  const optionResult applied =
      applyRows<runOptions>(args, kRunOptions, options, out);
  if (applied.kind == optionResult::told) return 1;
  if (applied.kind == optionResult::usage) {
    out.tell(usageEvent{applied.problem, program, kBrimvaleSynopsis.operands});
    return 1;
  }
  if (const char* problem = crossProblem(options)) {
    out.tell(usageEvent{problem, program, kBrimvaleSynopsis.operands});
    return 1;
  }
  return std::nullopt;
}

// Opens the input named path into file and looks at it; false after
// telling out why not.
bool openInput(const std::string& path, filePtr& file, inputLook& look,
               reporter& out) {
  // A folder is read as its audio files.
  const auto input = statusOf(path);
  if (!input ||
      !(input->kind == fileKind::regular || input->kind == fileKind::folder)) {
    out.tell(refusedEvent{.why = refusal::notOrdinaryFile,
                          .path = shownArgument(path)});
    hintPathTrouble(path, out);
    return false;
  }
  // A folder is no stream on every system: it is listed, not read.
  if (input->kind != fileKind::folder) {
    file = openStreamToRead(path);
    if (!file) {
      out.tell(refusedEvent{.why = refusal::cantOpenInput,
                            .path = shownArgument(path)});
      return false;
    }
  }
  look = lookAtInput(file.get(), path);
  // A card's own files read as a playlist would fill the music folder
  // with the card.
  if (look.folder && holdsCardFiles(path)) {
    out.tell(
        refusedEvent{.why = refusal::cardAsInput, .path = shownArgument(path)});
    return false;
  }
  return true;
}

// Opens and looks at every input of info, in order; false after telling
// out why not.
bool openInputs(fileInfo& info, reporter& out) {
  if (!openInput(info.inXmlFilename, info.inXmlFp, info.look, out)) {
    return false;
  }
  for (runInput& input : info.laterInputs) {
    if (!openInput(input.path, input.file, input.look, out)) return false;
  }
  return true;
}

// Checks the card folder operand; false after telling out why not.
bool checkCardFolder(const std::string& operand, const std::string& folder,
                     bool update, reporter& out) {
  // An empty argument would make the card the root folder.
  const std::string shownCard = shownArgument(folder);
  if (operand.empty()) {
    out.tell(refusedEvent{.why = refusal::notDirectory, .path = shownCard});
    return false;
  }
  if (!checkDirectory(folder, out)) {
    hintPathTrouble(operand, out);
    return false;
  }
  // Only the owner-write bit is asked; whether this user may write is not.
  const auto card = statusOf(folder);
  if (!card || !card->ownerWrites) {
    out.tell(refusedEvent{.why = refusal::permissionDenied, .path = shownCard});
    return false;
  }
  // Audio files and nothing a run leaves: likely the music folder, the
  // operands swapped. An update wants a card this tool wrote.
  if (!holdsRunFiles(folder) && holdsAudioFiles(folder)) {
    out.tell(musicAsCardHint{operand});
    if (update) {
      out.tell(refusedEvent{.why = refusal::notOwnCard, .path = shownCard});
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<int> readCommandLine(int argc, char* argv[], commandLine& cmd,
                                   reporter& out) {
  const char* program = programName(argc, argv, kBrimvaleSynopsis.program);
  const std::vector<optionEntry> entries = entriesOf<runOptions>(kRunOptions);
  parsedArgs args = parseArgs(argc, argv, entries);
  if (args.bad) {
    out.tell(usageEvent{args.problem, program, kBrimvaleSynopsis.operands});
    return 1;
  }
  if (answerHelpOrVersion(args, program, kBrimvaleSynopsis.program,
                          kBrimvaleSynopsis.operands, kInputKinds, entries,
                          out)) {
    return 0;
  }
  if (recallsRecord(args, entries)) {
    if (const auto status = recallArgs(args, program, entries, out)) {
      return status;
    }
  }
  if (const auto status = applyOptions(args, program, cmd.options, out)) {
    return status;
  }
  if (cmd.options.noCache) {
    cmd.options.cacheFolder.reset();
  } else if (!cmd.options.cacheFolder) {
    cmd.options.cacheFolder = defaultCacheFolder();
  }
  // With --json, standard error shows the status line only when asked.
  if (!cmd.options.progress) {
    cmd.options.progress = isTerminal(stderr) && !cmd.options.json;
  }
  cmd.options.shaping = shapingOptions(args, entries);
  cmd.program = program;
  cmd.operands = args.operands;
  return std::nullopt;
}

bool jsonAsked(int argc, char* argv[]) {
  return optionGiven(argc, argv, entriesOf<runOptions>(kRunOptions), "json");
}

int initProc(const commandLine& cmd, fileInfo& info, reporter& out) {
  const bool listing = cmd.options.listPlaylists;
  const std::size_t operands = cmd.operands.size();
  if (listing ? operands != 1 : operands < 2) {
    out.tell(usageEvent{
        {},
        cmd.program,
        listing ? kBrimvaleSynopsis.listOperands : kBrimvaleSynopsis.operands});
    return 1;
  }
  // The inputs, then the card folder.
  // A drive alone ("E:") names its root.
  const pathStyle style = hostPathStyle();
  const std::size_t inputs = listing ? 1 : operands - 1;
  info.inXmlFilename = argumentPath(style, cmd.operands[0]);
  for (std::size_t k = 1; k < inputs; ++k) {
    info.laterInputs.push_back(
        {argumentPath(style, cmd.operands[k]), filePtr(), inputLook{}});
  }
  if (!listing) {
    info.outputDirname = withSeparator(style, cmd.operands.back());
  }
  if (!listing) info.card.argument = shownArgument(cmd.operands.back());
  if (!openInputs(info, out) || !optionsFitInputs(info, cmd.options, out)) {
    return 1;
  }
  if (listing) return 0;  // a listing writes nothing: no card folder
  info.record = recordOf(info, cmd.options);
  return checkCardFolder(cmd.operands.back(), info.outputDirname,
                         cmd.options.update, out)
             ? 0
             : 1;
}
