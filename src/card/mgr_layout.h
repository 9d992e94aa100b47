// The index file's bytes: where each field of a record lies, the big-endian
// reading and writing of records, and what makes a record one the player
// can read. Used by the writer, the checker and the fuzz harness alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "x000_records.h"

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
