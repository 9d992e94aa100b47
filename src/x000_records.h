// Record types, fixed sizes and the functions of each stage of a brimvale run.
//
// A run reads one playlist export line by line, copies every track's file
// onto the card under its number and writes the player's index files.
#pragma once

#include <iconv.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// ---- Fixed sizes and names ------------------------------------------------

inline constexpr char kVersion[] = "0.0.2";

inline constexpr std::size_t kLineSize = 1024;  // one read holds <= 1023 bytes
inline constexpr std::size_t kReadBlockSize = 65536;  // playlist read-ahead
inline constexpr std::size_t kTagSize = 32;      // "<name>" / "</name>" buffers
inline constexpr std::size_t kValueSize = 1024;  // text between two tags
inline constexpr std::size_t kTableSlots = 1024;
inline constexpr int32_t kMaxTracks = 1023;  // more aborts the run
inline constexpr std::size_t kCopyBufferSize = 8096;

inline constexpr std::string_view kLocalPrefix = "file://localhost";
inline constexpr std::string_view kFileScheme = "file://";
inline constexpr char kNoName[] = "(NO NAME)";

inline constexpr char kTrackFileFormat[] = "%sSDS_%04d.3g2";
inline constexpr char kMgrFileFormat[] = "%sSD_F_%03d.MGR";

// Management file layout: a 32-byte header and 100 records of 96 bytes, every
// integer a big-endian signed 32-bit number.
inline constexpr std::size_t kMgrHeadSize = 32;
inline constexpr std::size_t kMgrDataSize = 96;
inline constexpr int32_t kMgrRecords = 100;
inline constexpr std::size_t kMgrFileSize =
    kMgrHeadSize + kMgrDataSize * kMgrRecords;  // 9632
inline constexpr char kMgrHeadHex[] =
    "434E544D00100000000025A00060006400000000000000000000000000000000";

inline constexpr std::size_t kMgrLangSize = 8;
inline constexpr std::size_t kMgrNameSize = 40;
inline constexpr std::size_t kMgrWork3Size = 32;
inline constexpr std::size_t kOffFileindex = 0;
inline constexpr std::size_t kOffWork1 = 4;
inline constexpr std::size_t kOffWork2 = 8;
inline constexpr std::size_t kOffLang = 12;
inline constexpr std::size_t kOffNamelen = 20;
inline constexpr std::size_t kOffName = 24;
inline constexpr std::size_t kOffWork3 = 64;
inline constexpr int32_t kWork1Copied = 1;
inline constexpr int32_t kWork2Copied = 17;
inline constexpr char kLang[] = "ja_JP";
inline constexpr char kTitleFromCode[] = "UTF-8";
inline constexpr char kTitleToCode[] = "SJIS";

// ---- Owned resources ------------------------------------------------------

struct fileCloser {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

// Owns one POSIX file descriptor; -1 when empty.
class uniqueFd {
 public:
  explicit uniqueFd(int fd = -1) : fd_(fd) {}
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  ~uniqueFd() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false when the close reported an error (data may be lost).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Owns one iconv converter; check it with operator bool before use.
class iconvHandle {
 public:
  iconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  iconvHandle(const iconvHandle&) = delete;
  iconvHandle& operator=(const iconvHandle&) = delete;
  ~iconvHandle() {
    if (*this) iconv_close(cd_);
  }
  explicit operator bool() const { return cd_ != kFailed; }
  iconv_t get() const { return cd_; }

 private:
  static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_;
};

// ---- Records --------------------------------------------------------------

// The run context. Filled by initProc, released by endProc.
struct fileInfo {
  std::string inXmlFilename;  // the playlist path as given
  filePtr inXmlFp;            // the playlist, open for reading, or null
  std::string outputDirname;  // the output directory, always ending in "/"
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

// What both reading phases share: the current line, the latest lookup, and
// the part of the playlist read ahead but not yet handed out as lines.
struct readState {
  std::array<char, kLineSize> line{};
  xmlValue found{};
  std::array<char, kReadBlockSize> block;  // filled before it is read
  std::size_t blockPos = 0;                // next byte of block to hand out
  std::size_t blockEnd = 0;                // end of what block holds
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
using mgrImage = std::array<uint8_t, kMgrFileSize>;

// ---- Run control ----------------------------------------------------------

// Checks the arguments and both paths, fills info and opens the playlist.
// Returns 0 to go on, 1 after printing why not.
int initProc(int argc, const char* const* argv, fileInfo& info);
// Runs the reading, copying and index phases. Returns the exit status.
int mainProc(fileInfo& info);
// Closes the playlist and releases the context's texts. Returns 0.
int endProc(fileInfo& info);

// ---- Playlist reading -----------------------------------------------------

// Reads the next line into state.line as fgets with a 1024-byte buffer does
// (at most 1023 bytes, up to and with its newline); returns it up to its
// first NUL byte, or nullopt at the end of input or on a read error. The
// stream must be read through this alone.
std::optional<std::string_view> readLine(std::FILE* in, readState& state);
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
inline int32_t parseDecimal(std::string_view text) {
  return parseInteger(text, 10);
}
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
// Phase 1: reads the "Tracks" section into album; returns the track count
// (above kMaxTracks means the section held too many).
int32_t readTrackTable(std::FILE* in, readState& state, trackTable& album);
// Phase 2: reads the "Playlist Items" array on from where phase 1 stopped and
// fills sorted in playlist order with copies of album's tracks.
void readPlaylistOrder(std::FILE* in, readState& state, const trackTable& album,
                       int32_t trackNum, trackTable& sorted);
// Deep copy of src into dst; a text absent in src leaves dst's as it was.
void copyinfo(const trackInfo& src, trackInfo& dst);

// ---- Card writing ---------------------------------------------------------

// The text snprintf(format, dir, number) forms, in full whatever its length.
std::string formatPath(const char* format, const std::string& dir,
                       int32_t number);
// Writes all n bytes, retrying short writes; false on a write error.
bool writeAll(int fd, const uint8_t* data, std::size_t n);
// The local path that a location names, or nullopt for any other location.
std::optional<std::string_view> localPath(std::string_view location);
// Copies entry's file to the output folder under its number and sets its
// avail flag. Returns 0 when copied, 1 after printing why not.
int copyFiles(trackInfo& entry, const fileInfo& info, int32_t number);

// ---- Management files -----------------------------------------------------

inline void putBE32(uint8_t* out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(u >> 24);
  out[1] = static_cast<uint8_t>(u >> 16);
  out[2] = static_cast<uint8_t>(u >> 8);
  out[3] = static_cast<uint8_t>(u);
}
inline int32_t getBE32(const uint8_t* in) {
  return static_cast<int32_t>(uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 |
                              uint32_t{in[2]} << 8 | uint32_t{in[3]});
}
// The fixed header, from its hexadecimal text.
mgrHead buildMgrHead();
// Writes record as its 96 big-endian bytes.
void putMgrData(const mgrData& record, std::span<uint8_t, kMgrDataSize> out);
// Reads a record back from its 96 bytes.
mgrData getMgrData(std::span<const uint8_t, kMgrDataSize> in);
// The 96 bytes of record k in image.
inline std::span<uint8_t, kMgrDataSize> mgrRecordBytes(mgrImage& image,
                                                       std::size_t k) {
  return std::span<uint8_t, kMgrDataSize>(
      image.data() + kMgrHeadSize + k * kMgrDataSize, kMgrDataSize);
}
inline std::span<const uint8_t, kMgrDataSize> mgrRecordBytes(
    const mgrImage& image, std::size_t k) {
  return std::span<const uint8_t, kMgrDataSize>(
      image.data() + kMgrHeadSize + k * kMgrDataSize, kMgrDataSize);
}
// True when namelen lies within the name field and counts exactly the bytes
// before the first zero, with only zeros behind them.
bool nameMatchesLength(const mgrData& record);
// The whole file image as written to the card.
mgrImage serializeMgr(const mgrFile& file);
// Swaps the punctuation forms that some exports write for the ones that the
// Shift_JIS converter knows (U+FF5E to U+301C and the like).
std::string mapToSjisForms(std::string_view utf8);
// Converts a UTF-8 title into name, zero-filled behind, stopping at the
// first character that does not fit or cannot be converted; returns the
// bytes written.
std::size_t convertTitle(std::string_view utf8,
                         std::array<uint8_t, kMgrNameSize>& name);
// The first namelen bytes of a record's name in UTF-8, or nullopt when they
// are not whole, valid Shift_JIS.
std::optional<std::string> readTitle(const mgrData& record);
// Fills record for entry numbered number: the title and its flags when the
// entry was copied, only the number otherwise.
void setMgrData(const trackInfo& entry, mgrData& record, int32_t number);
// Writes image as index file fileNum. 1 when all of it was written, 0 after
// printing why not.
int outputFile(const mgrFile& image, const fileInfo& info, int32_t fileNum);
// Writes the index files for the first trackNum entries of sorted, 100
// records a file. 0 when every file was written, 1 otherwise.
int outputMgrFile(const trackTable& sorted, const fileInfo& info,
                  int32_t trackNum);
