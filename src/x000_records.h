// Record types, fixed sizes and the functions of each stage of a brimvale run.
//
// A run reads one playlist export line by line, copies every track's file
// onto the card under its number and writes the player's index files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "card/card_dir.h"
#include "platform/file_io.h"
#include "report/report.h"

// ---- Fixed sizes and names ------------------------------------------------

inline constexpr char kOperands[] = "[Playlist xml File] [Output Directory]";
inline constexpr char kListOperands[] = "--list-playlists [Playlist xml File]";

inline constexpr std::size_t kLineSize = 1024;  // one read holds <= 1023 bytes
inline constexpr std::size_t kReadBlockSize = 65536;  // playlist read-ahead
inline constexpr std::size_t kTagSize = 32;      // "<name>" / "</name>" buffers
inline constexpr std::size_t kValueSize = 1024;  // text between two tags
inline constexpr std::size_t kTableSlots = 1024;
inline constexpr int32_t kMaxTracks = 1023;  // more aborts the run

inline constexpr std::string_view kLocalPrefix = "file://localhost";
inline constexpr std::string_view kFileScheme = "file://";
inline constexpr char kNoName[] = "(NO NAME)";
// What a text playlist that is not UTF-8 is read in without --encoding.
inline constexpr char kDefaultListEncoding[] = "Windows-1252";

// A card file name: a prefix, a number in digits digits (zeros first, as
// many more as it needs), a suffix. Formed and read only in card_names.
struct cardNameForm {
  std::string_view prefix;
  int digits;
  std::string_view suffix;
};
inline constexpr cardNameForm kTrackFileName{"SDS_", 4, ".3g2"};
inline constexpr cardNameForm kIndexFileName{"SD_F_", 3, ".MGR"};
// Apart from createCardFile's names: a manifest may describe a staged file,
// never a half-written one.
inline constexpr cardNameForm kStagedFileName{"~BVS", 4, ".TMP"};

constexpr int32_t largestNumberIn(int digits) {
  int32_t n = 1;
  for (int i = 0; i < digits; ++i) n *= 10;
  return n - 1;
}
// The highest number a track file name or a staging name holds.
inline constexpr int32_t kMaxSlotNumber =
    largestNumberIn(kTrackFileName.digits);
static_assert(kStagedFileName.digits == kTrackFileName.digits);

// Management file layout: a 32-byte header and 100 records of 96 bytes, every
// integer a big-endian signed 32-bit number.
inline constexpr std::size_t kMgrHeadSize = 32;
inline constexpr std::size_t kMgrDataSize = 96;
inline constexpr int32_t kMgrRecords = 100;
inline constexpr std::size_t kMgrFileSize =
    kMgrHeadSize + kMgrDataSize * kMgrRecords;  // 9632

inline constexpr std::size_t kMgrLangSize = 8;
inline constexpr std::size_t kMgrNameSize = 40;
inline constexpr std::size_t kMgrWork3Size = 32;

// ---- Records --------------------------------------------------------------

// One --map FROM=TO: a decoded location beginning with from begins with to.
struct locationMapping {
  std::string from;
  std::string to;
};

// When the status line is shown: automatic shows it when standard error is
// a terminal.
enum class progressMode { automatic, on, off };

// What the options of a run asked for.
struct runOptions {
  bool convert = false;  // --convert: what the player cannot play
  encodeSettings encode;
  // --convert, --bitrate or --no-convert given: an update does not take
  // the card's recorded settings.
  bool conversionChosen = false;
  int jobs = 0;  // conversions at once; 0: one per processor
  std::optional<std::string> playlist;     // --playlist NAME
  bool listPlaylists = false;              // --list-playlists
  std::optional<std::string> musicFolder;  // --music-folder DIR, absolute
  std::vector<locationMapping> maps;       // --map FROM=TO, in given order
  progressMode progress = progressMode::automatic;  // --[no-]progress
  bool update = false;  // --update: write only what changed on the card
  bool dryRun = false;  // --dry-run: print what an update would do
  std::string encoding = kDefaultListEncoding;  // --encoding NAME
};

// The run context. Filled by initProc, released by endProc.
struct fileInfo {
  std::string inXmlFilename;  // the playlist path as given
  filePtr inXmlFp;            // the playlist, open for reading, or null
  std::string outputDirname;  // the output directory, always ending in "/"
  cardDir card;               // the output directory, open and locked
  runOptions options;
};

// One track. A value-initialised trackInfo is the empty entry.
struct trackInfo {
  int32_t trackID = 0;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> name;
  std::optional<std::string> location;  // decoded, keeps "file://localhost"
  int32_t avail = 0;                    // 1 once copied in this run
};
using trackTable = std::array<trackInfo, kTableSlots>;

// The property keys stored from a track's dict, and where each goes.
struct storedKey {
  std::string_view key;
  std::optional<std::string> trackInfo::*field;
};
inline constexpr std::array<storedKey, 4> kStoredKeys{{
    {"Name", &trackInfo::name},
    {"Artist", &trackInfo::artist},
    {"Album", &trackInfo::album},
    {"Location", &trackInfo::location},
}};

// The result of one tag lookup; both texts are zero-filled behind.
struct xmlValue {
  std::array<char, kTagSize> tag{};
  std::array<char, kValueSize> value{};
};

// The playlist reader: owns the stream, so that every line of it passes
// through readLine, and holds what both reading phases share: the current
// line, the latest lookup, and the part read ahead but not yet handed out.
struct readState {
  filePtr in;  // the playlist, open for reading
  std::array<char, kLineSize> line{};
  xmlValue found{};
  std::array<char, kReadBlockSize> block;  // filled before it is read
  std::size_t blockPos = 0;                // next byte of block to hand out
  std::size_t blockEnd = 0;                // end of what block holds
  int64_t blockStart = 0;                  // file offset of block[0]
  bool failed = false;                     // a read error ended the input
  std::string musicFolder;    // the export's "Music Folder" URL, decoded
  bool tracksFound = false;   // the "Tracks" key was read
  bool tracksClosed = false;  // and its section's dict closed after it
};

// One management record as the player reads it (big-endian on disk).
struct mgrData {
  int32_t fileindex = 0;
  int32_t work1 = 0;
  int32_t work2 = 0;
  std::array<uint8_t, kMgrLangSize> lang{};
  int32_t namelen = 0;
  std::array<uint8_t, kMgrNameSize> name{};
  std::array<uint8_t, kMgrWork3Size> work3{};
};
struct mgrHead {
  std::array<uint8_t, kMgrHeadSize> dat{};
};
struct mgrFile {
  mgrHead head;
  std::array<mgrData, kMgrRecords> data;
};

// ---- Run control ----------------------------------------------------------

// A command line read for a run: the program name, then the operands; and
// the options.
struct commandLine {
  std::vector<std::string> words;
  runOptions options;
  // The words as an argument vector, valid while this lives.
  std::vector<const char*> argv() const {
    std::vector<const char*> out;
    for (const std::string& w : words) out.push_back(w.c_str());
    out.push_back(nullptr);
    return out;
  }
};

// Reads the options into cmd. Returns the exit status when the run ends
// here (help, version, a bad option), after telling out; nullopt to go on.
std::optional<int> readCommandLine(int argc, char* argv[], commandLine& cmd,
                                   reporter& out);
// Checks the arguments and both paths, fills info and opens the playlist;
// with info.options.listPlaylists, one argument and the playlist alone.
// Returns 0 to go on, 1 after telling out why not.
int initProc(int argc, const char* const* argv, fileInfo& info, reporter& out);
// Runs the reading, copying and index phases, telling out what happens.
// Returns the exit status.
int mainProc(fileInfo& info, reporter& out);
// Closes the playlist and releases the context's texts. Returns 0.
int endProc(fileInfo& info);

// ---- Playlist reading -----------------------------------------------------

// Reads the next line into state.line as fgets with a 1024-byte buffer does
// (at most 1023 bytes, up to and with its newline); returns it up to its
// first NUL byte, or nullopt at the end of input or on a read error (which
// also sets state.failed).
std::optional<std::string_view> readLine(readState& state);
// The file offset of the next line readLine hands out.
int64_t readOffset(const readState& state);
// Makes readLine go on from offset (one readOffset gave); false, with
// state.failed set, when the stream cannot seek there.
bool seekLine(readState& state, int64_t offset);
// True when line holds text, which has at least three bytes.
bool containsText(std::string_view line, std::string_view text);
// 1 when line holds "<element>" (kind 'S') or "</element>" (any other kind).
int tagSearch(std::string_view line, std::string_view element, char kind);
// The text between the first opening and the first closing tag of element
// on line, as a view into line; nullopt when either is missing.
std::optional<std::string_view> findValue(std::string_view line,
                                          std::string_view element);
// 1 and out filled with the text between the first opening and the first
// closing tag of element on line; 0 with out untouched otherwise.
int getValue(std::string_view line, std::string_view element, xmlValue& out);
// The text of a lookup's value, up to its terminator.
std::string_view valueText(const xmlValue& found);
// Reads a leading integer like atoi (white space, one sign, digits of base),
// saturating to the int32_t range; 0 when there are no digits.
int32_t parseInteger(std::string_view text, int base);
// parseInteger in base 10.
int32_t parseDecimal(std::string_view text);
// Appends code point cp to out as UTF-8.
void appendUtf8(std::string& out, char32_t cp);
// Replaces the five predefined XML entities and numeric character references
// of valid non-zero code points; anything else stays as written.
std::string decodeEntities(std::string_view raw);
// Percent-decodes a location; the result ends at the first decoded zero byte.
std::string convLocation(std::string_view source);
// Stores Name, Artist, Album or Location from a property line into track.
// 1 when the line held both a key and a string element, 0 otherwise.
int getDetail(std::string_view line, trackInfo& track);

// ---- Management files -----------------------------------------------------

class titleConverter;  // title_codec.h

// Fills record for entry numbered number: the title and its flags when the
// entry was copied, only the number otherwise.
void setMgrData(const trackInfo& entry, mgrData& record, int32_t number);
// The same with titles, the converter of a run's many records.
void setMgrData(const trackInfo& entry, mgrData& record, int32_t number,
                titleConverter& titles);
// Writes bytes durably as the card file name; false after telling out why
// not.
bool writeCardFile(cardDir& card, const std::string& name,
                   std::span<const uint8_t> bytes, reporter& out);
// Writes image as index file fileNum. 1 when all of it was written, 0 after
// telling out why not.
int outputFile(const mgrFile& image, fileInfo& info, int32_t fileNum,
               reporter& out);
// The index files for the first trackNum entries of sorted, 100 records a
// file.
std::vector<mgrFile> buildMgrFiles(const trackTable& sorted, int32_t trackNum);
// Writes the index files for the first trackNum entries of sorted, 100
// records a file, telling out of each failure. 0 when every file was
// written, 1 otherwise.
int outputMgrFile(const trackTable& sorted, fileInfo& info, int32_t trackNum,
                  reporter& out);
