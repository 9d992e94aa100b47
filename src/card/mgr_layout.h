// The index file's one home: its layout, where each field of a record lies,
// the big-endian reading and writing of records, what makes a record one
// the player can read (for the checker and the fuzz harness), and the
// writing of a run's index files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card/card_dir.h"
#include "report/report.h"
#include "x000_records.h"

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

inline constexpr char kMgrHeadHex[] =
    "434E544D00100000000025A00060006400000000000000000000000000000000";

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

// The whole file as written to the card.
using mgrImage = std::array<uint8_t, kMgrFileSize>;

// Stores value big-endian into out[0..3].
void putBE32(uint8_t* out, int32_t value);
// Reads a big-endian value from in[0..3].
int32_t getBE32(const uint8_t* in);
// The fixed header, from its hexadecimal text.
mgrHead buildMgrHead();
// Writes record as its 96 big-endian bytes.
void putMgrData(const mgrData& record, std::span<uint8_t, kMgrDataSize> out);
// Reads a record back from its 96 bytes.
mgrData getMgrData(std::span<const uint8_t, kMgrDataSize> in);
// The 96 bytes of record k in image.
std::span<uint8_t, kMgrDataSize> mgrRecordBytes(mgrImage& image, std::size_t k);
std::span<const uint8_t, kMgrDataSize> mgrRecordBytes(const mgrImage& image,
                                                      std::size_t k);
// The whole file image of file.
mgrImage serializeMgr(const mgrFile& file);
// True when namelen lies within the name field and counts exactly the bytes
// before the first zero, with only zeros behind them.
bool nameMatchesLength(const mgrData& record);
// The record's title in UTF-8, or nullopt when its namelen is out of range
// or its bytes are not whole, valid Shift_JIS.
std::optional<std::string> readTitle(const mgrData& record);
// Every reason why record, found as record number, would mislead the
// player: one line each, without a line end; empty for a sound record.
std::vector<std::string> recordProblems(const mgrData& record, int32_t number);

class titleConverter;  // title_codec.h

// Fills record for entry numbered number: the title and its flags when the
// entry was copied, only the number otherwise.
void setMgrData(const trackInfo& entry, mgrData& record, int32_t number);
// The same with titles, the converter of a run's many records.
void setMgrData(const trackInfo& entry, mgrData& record, int32_t number,
                titleConverter& titles);
// Writes image as index file fileNum. 1 when all of it was written, 0 after
// telling out why not.
int outputFile(const mgrFile& image, cardDir& card, int32_t fileNum,
               reporter& out);
// The index files for the first trackNum entries of sorted, 100 records a
// file.
std::vector<mgrFile> buildMgrFiles(const trackTable& sorted, int32_t trackNum);
// Writes the index files for the first trackNum entries of sorted, 100
// records a file, telling out of each failure (of the first, once the card
// takes no more writes). 0 when every file was written, 1 otherwise.
int outputMgrFile(const trackTable& sorted, cardDir& card, int32_t trackNum,
                  reporter& out);
// The same with each record of kept (by number, below trackNum) in place of
// the one its entry gives: an older index's record of a file still there.
int outputMgrFile(const trackTable& sorted, cardDir& card, int32_t trackNum,
                  reporter& out, const std::map<int32_t, mgrData>& kept);
// The index files that tracks track numbers take: one for every started
// kMgrRecords, and one for none.
int32_t indexFileCount(int32_t tracks);
