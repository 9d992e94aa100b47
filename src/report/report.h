// The one seam through which every stage of a run tells what happens: plain
// event structs, told to a reporter where they are detected. The reporters
// (text, JSON) live with the command line; nothing below it prints.
//
// To report: `out.tell(titlesFoundEvent{rec.titlesFound});`. To add an
// event: a struct here, one alternative in `event`, and its case in each
// reporter (a missing case does not compile).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// ---- The command line -------------------------------------------------------

// A command line that cannot be used: the problem (empty when there is
// none to tell), then the usage lines.
struct usageEvent {
  std::string problem{};
  std::string program{};
  std::string operands{};
};
// One option as the help shows it.
struct optionHelp {
  char letter = 0;  // 0: long only
  std::string longName{};
  std::string argName{};  // empty when it takes no value
  std::string help{};
};
// --help: the usage line, what the operands may be (when not empty), and
// one line for each option.
struct helpEvent {
  std::string program{};
  std::string operands{};
  std::string inputs{};
  std::vector<optionHelp> options{};
};
// --version.
struct versionEvent {
  std::string name{};
};

// ---- Refusals: the run ends before it changes anything
// ------------------------

enum class refusal {
  badValue,          // detail: the option's problem, worded
  exportOnly,        // detail: the option that needs a library export
  notOrdinaryFile,   // path: the input
  cantOpenInput,     // path: the input
  notDirectory,      // path: the card folder
  permissionDenied,  // path: the card folder
  inUse,             // path: the card folder, locked by another run
  cardUnreadable,    // path: the card folder, not listed
  notEnoughSpace,    // path: the card folder; needed, available
  audioLibraries,    // detail: why the audio libraries do not load
  noAudioBuilt,      // the build has no audio, which the run needs
  cardAsInput,       // path: an input that is a card folder
  notOwnCard,        // path: the card folder of an update, which holds
                     // audio files and no card files
  untrustedCache,    // detail: whose the --cache folder is, and its mode
  inputGone,         // path: an input the card records, now missing;
                     // detail: the card folder as given
};
struct refusedEvent {
  refusal why{};
  std::string path{};
  std::string detail{};
  int64_t needed = 0;
  int64_t available = 0;
  bool plain = true;  // notEnoughSpace: a plain run, which --fit can fill
};

// ---- Reading the input ------------------------------------------------------

// How reading an input ended: ok, or why the run ends there (a
// readEndEvent), or noAudioLibraries, told by the audio refusal instead.
enum class readOutcome {
  ok,
  tooManyTracks,     // more than the table's slots of tracks
  tooManyItems,      // more than the table's slots of playlist items
  notFound,          // no playlist of the name asked for
  readError,         // path: what could not be read
  notPlaylist,       // a binary file that is no playlist
  badEncoding,       // text not valid in the encoding it is read in
  noAudioLibraries,  // a folder, which needs them to tell audio files
  notExport,         // no "Tracks" section
  endsInTracks,      // the input ends inside the "Tracks" section
  endsInItems,       // the input ends inside the playlist's items
  noPlaylist,        // no playlist items and no playlist at all
  tooLarge,          // a PLS or XSPF longer than any playlist of a card
  endsInList,        // a text playlist that ends inside its list
  emptyFile,         // nothing but white space (or a BOM)
  tooManyInAll,      // several inputs: count entries in all, more than limit
  noAudio,           // a folder input without an audio file
  noneReadable,      // count: the input's entries, none of which opens
  cueImage,          // count: the tracks of a cue sheet's one file, which
                     // only --convert cuts
  strayControl,      // detail: the line of a text's stray control byte
  pathTooLong,       // path: what is longer than the system takes
};
// Reading ended the run: detail is the playlist name asked for (notFound)
// or the encoding (badEncoding); limit the table's slots (tooMany*).
struct readEndEvent {
  readOutcome why{};
  std::string path{};
  std::string detail{};
  int limit = 0;
  int64_t count = 0;
};
// The input's tracks were counted.
struct titlesFoundEvent {
  int32_t count = 0;
};
// A run without --convert put tracks on the card that the player does not
// play: how many, and of which kinds how many each.
struct notPlayedHint {
  int32_t tracks = 0;
  std::vector<std::pair<std::string, int32_t>> kinds{};  // most first
};
// Of several inputs, the one the titles just found were counted in.
struct titlesInputHint {
  int32_t count = 0;
  std::string path{};
  std::string playlist{};  // of an export read for --playlist; "" else
};
// --list-playlists: one playlist of the export.
struct playlistListedEvent {
  int64_t items = 0;
  std::string name{};
};

// ---- Tracks and card files --------------------------------------------------

// What became of a track number.
enum class trackResult { copied, converted, kept, moved, failed, leftOut };
// Why a track number, or a card file, got no file.
enum class trackFault {
  none,
  cantOpen,       // path: the source
  cantConvert,    // path: the source
  cantCreate,     // path: the card file
  readError,      // path: the source
  writeError,     // path: the card file or the scratch folder
  noLocation,     // the entry names no file (cardFile, title)
  locationError,  // path: a location that names no local file
  empty,          // path: the source, which holds nothing
  cantRemove,     // path: an old index file the card keeps
};
// One track number's line; planned when a dry run says what it would do.
struct trackEvent {
  int32_t number = 0;
  trackResult result = trackResult::failed;
  trackFault fault = trackFault::none;
  std::string cardFile{};  // as shown: the card folder's name and the file's
  std::string title{};
  std::string path{};  // the fault's path; left out: the source
  std::string from{};  // moved: the card file it was
  bool planned = false;
  std::optional<int64_t> bytes{};  // written: the size of its card file
};
// A card file other than a track's that could not be written (an index
// file, the manifest).
struct fileFaultEvent {
  trackFault fault = trackFault::none;
  std::string path{};
};
// --fit left out the tracks from a number on: they and the others need
// needed bytes of the card's room, which holds card bytes.
struct fitSummaryEvent {
  int32_t leftOut = 0;
  int64_t needed = 0;
  int64_t card = 0;
};
// A plain dry run: what the run needs of the card folder path and what the
// card has for it, in bytes.
struct spaceEvent {
  std::string path{};
  int64_t needed = 0;
  int64_t available = 0;
};
// Not every index file could be written.
struct indexFailedEvent {};
// Why the card takes no more writes.
enum class cardLoss { readOnly, full, gone };
// why as every reporter names it: "read-only", "full", "gone".
const char* lossName(cardLoss why);
// The card took no more writes, the run ends there; path: the card folder
// as the user gave it.
struct cardLostEvent {
  cardLoss why = cardLoss::full;
  std::string path{};
};
// A card file an update removed (or, planned, would remove).
struct removedEvent {
  std::string path{};
  bool planned = false;
};
// An update's (or a dry run's) counts.
struct updateSummaryEvent {
  int copied = 0;
  int converted = 0;
  int kept = 0;
  int moved = 0;
  int removed = 0;
  int failed = 0;
  int64_t bytes = 0;
  bool estimated = false;  // bytes counts conversions not made yet
  bool planned = false;
};

// ---- Hints: what the user may want to do next
// ---------------------------------

struct whichPlaylistHint {
  std::string path{};
  int32_t playlists = 0;
  std::string name{};  // the one copied
};
struct otherComputerHint {
  std::string path{};
  std::string root{};
  bool musicFolderApplies = false;
};
struct cardSettingsHint {
  int bitrateKbps = 0;
  std::string gain{};  // " --gain track" or " --gain album"; "" for none
};
struct noTagsHint {
  std::string error{};  // why the audio libraries do not load
  bool built = true;    // false: the build has none, and error is empty
};
// Several inputs: entries that name a file an earlier entry names.
struct repeatsHint {
  int32_t repeats = 0;
};
// --min-rating STARS left out rated tracks.
struct ratingHint {
  int stars = 0;
  int32_t leftOut = 0;
};
// What is wrong with a path given, told after the refusal of it: missing
// (or a folder on its way is), or of a kind the run does not want there;
// or a folder input read as no tracks at all.
enum class pathTrouble {
  missing,
  folderMissing,  // other: the first folder on its way that is missing
  fileOnTheWay,   // other: the file on its way where a folder should be
  denied,         // cannot be looked at
  brokenLink,     // a link to nothing
  isFile,
  isFolder,
  isOther,  // neither a file nor a folder: a device, pipe or socket
};
struct pathHint {
  pathTrouble trouble{};
  std::string path{};  // as given
  std::string other{};
};
// The card folder holds audio files and no card files: perhaps the
// music folder, given in the card's place.
// An update given the card alone, of a card that records no inputs.
struct noRecordHint {
  std::string card{};
};
// The command a dry run of an update given the card alone would run.
struct recalledEvent {
  std::string command{};
};
struct musicAsCardHint {
  std::string path{};
};
// Numbers of the card that no location names (the empty ones behind an
// export's playlist, an entry without a location): no tracks, left empty.
struct unnamedNumbersHint {
  int32_t numbers = 0;
};
// The card filled up mid-run: missing tracks, from the playlist's entry
// from (counted from 1) on, are not on it; freeing toFree bytes of the card
// (0: not known) would take them. plain: the run was a plain one, which
// --fit can fill with the first tracks that fit.
struct missingTracksHint {
  int32_t missing = 0;
  int32_t from = 0;
  int64_t toFree = 0;
  bool plain = true;
};
// A stop request (an interrupt, a terminate or a hang-up) ended the run:
// missing tracks, from the playlist's entry from (counted from 1) on, are
// not on the card, whose index names the whole tracks it holds.
struct interruptedEvent {
  int32_t missing = 0;
  int32_t from = 0;
};
// The conversion cache could not be used or written (its problem names
// the folder); the run converted without it.
struct cacheHint {
  std::string problem{};
};
// Files in the cache folder that the cache did not make, left as they are.
struct cacheOthersHint {
  std::string folder{};              // ending in "/"
  std::vector<std::string> names{};  // in order
};
// A card file a run that stopped set aside (held, a ~BVH name): what the
// track file origin held before it, when its name tells ("" when not).
// Read in origin's place by this run, or only found (brimvale-check).
struct heldFileHint {
  std::string held{};
  std::string origin{};
  bool readInstead = false;
  bool foreign = false;  // not the card's own copy: neither read nor trusted
};

// ---- The conversion cache -------------------------------------------------

enum class cacheAction { info, cleared, unreadable };
// --cache-info or --cache-clear: what the cache folder holds (or held).
struct cacheEvent {
  cacheAction action = cacheAction::info;
  std::string folder{};  // as shown, ending in "/"
  int64_t entries = 0;
  uint64_t bytes = 0;
};

// ---- Progress: the status line ----------------------------------------------

// The copying begins: tracks of these sizes, the status line shown or not.
struct copyStartEvent {
  std::vector<uint64_t> sizes{};
  bool shown = false;
};
struct trackStartEvent {
  std::size_t index = 0;
  // What its file takes, once known (a conversion's once it is made).
  std::optional<std::uint64_t> bytes{};
};
// bytes of the current track are copied.
struct bytesEvent {
  uint64_t bytes = 0;
};
struct copyEndEvent {};
// The run is over and exits with status; quiet: the user wants no summary.
// cardRun: the run was to fill a card, so its end is summed up even when
// nothing was copied (refused, or a dry run).
struct runEndEvent {
  int status = 0;
  bool quiet = false;
  bool cardRun = false;
  bool dryRun = false;
};

// ---- The card check ---------------------------------------------------------

struct checkStartEvent {};
// One copied record's track file.
struct checkRowEvent {
  int32_t number = 0;
  int64_t size = 0;
  std::string codec{};  // empty when unknown
  double seconds = 0;
  std::optional<std::string> title{};  // nullopt when unreadable
};
struct checkProblemEvent {
  std::string text{};
};
// The card's record of the run that filled it, when it has one.
struct checkRecordEvent {
  std::vector<std::pair<std::string, std::string>> inputs{};  // kind, path
  std::string options{};  // as a command line gives them; empty for none
};
struct checkSummaryEvent {
  int indexFiles = 0;
  int tracks = 0;
  uint64_t bytes = 0;
  int problems = 0;
};

using event = std::variant<
    usageEvent, helpEvent, versionEvent, refusedEvent, readEndEvent,
    titlesFoundEvent, titlesInputHint, notPlayedHint, playlistListedEvent,
    trackEvent, fileFaultEvent, indexFailedEvent, cardLostEvent, removedEvent,
    updateSummaryEvent, fitSummaryEvent, spaceEvent, whichPlaylistHint,
    otherComputerHint, cardSettingsHint, noTagsHint, repeatsHint, ratingHint,
    unnamedNumbersHint, missingTracksHint, interruptedEvent, cacheHint,
    cacheOthersHint, pathHint, musicAsCardHint, noRecordHint, recalledEvent,
    heldFileHint, cacheEvent,
    copyStartEvent, trackStartEvent, bytesEvent, copyEndEvent, runEndEvent,
    checkStartEvent, checkRowEvent, checkProblemEvent, checkRecordEvent,
    checkSummaryEvent>;

// Where a run's events go.
class reporter {
 public:
  reporter() = default;
  reporter(const reporter&) = delete;
  reporter& operator=(const reporter&) = delete;
  virtual ~reporter() = default;
  // Tells e; never fails the run.
  virtual void tell(const event& e) = 0;
};

// True for the events that only move the status line along.
bool isProgress(const event& e);
// text as a message shows it: each control character (C0, DEL, and C1 as
// UTF-8 writes it) as "?", so that the message stays one line and writes
// nothing but text to a terminal. Every reporter shows each path, title
// and name so.
std::string shownArgument(std::string_view text);
