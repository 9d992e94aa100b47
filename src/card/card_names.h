// The names of brimvale's files in the card folder, each spelled once:
// track files, index files, the staging names of moved files, the
// temporary names of files being written, and their parsers. Names only:
// nothing here touches the card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "x000_records.h"

// A card file name: a prefix, a number in digits digits (zeros first, as
// many more as it needs), a suffix. Formed and read only here.
struct cardNameForm {
  std::string_view prefix;
  int digits;
  std::string_view suffix;
};
inline constexpr cardNameForm kTrackFileName{"SDS_", 4, ".3g2"};
inline constexpr cardNameForm kIndexFileName{"SD_F_", 3, ".MGR"};
// Apart from the temporary names: a manifest may describe a staged file,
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

// createCardFile's temporary names: a serial of five digits. Short enough
// for a FAT 8.3 name; "~" keeps them apart from any name the player or a
// user would give.
inline constexpr cardNameForm kTempFileName{"~BV", 5, ".TMP"};
// Where a run holds a card file that is the source of a number it has not
// written yet, rather than replace or remove it; no temporary name, so a
// killed run's stay for the user.
inline constexpr cardNameForm kHeldFileName{"~BVH", 4, ".TMP"};

// The file that holds a run's lock where the system locks files, not
// folders; removed when the run ends, a killed one too.
inline constexpr char kLockFileName[] = "~BVLOCK.TMP";

// Track file number's name, "SDS_0012.3g2".
std::string trackFileName(int32_t number);
// The number in a track file name, nullopt for other names.
std::optional<int32_t> trackFileNumber(std::string_view name);
// Index file number's name, "SD_F_001.MGR".
std::string indexFileName(int32_t number);
// The number in an index file name, nullopt for other names.
std::optional<int32_t> indexFileNumber(std::string_view name);
// True when name is a track or index file name: a file of a card this
// tool wrote.
bool isCardFileName(std::string_view name);
// The staging name of number: where an update keeps a track file on its
// way to another number.
std::string stagedFileName(int32_t number);
// The number in a staging name, nullopt for other names.
std::optional<int32_t> stagedFileNumber(std::string_view name);
// Temporary name serial's name, "~BV00012.TMP".
std::string temporaryFileName(int32_t serial);
// The held name of serial, "~BVH0003.TMP".
std::string heldFileName(int32_t serial);
// The serial in a held name, nullopt for other names.
std::optional<int32_t> heldFileNumber(std::string_view name);
// The track number whose file the held name of serial holds: a serial below
// kMaxTracks is the number; those above tell none.
std::optional<int32_t> heldOrigin(int32_t serial);
// True when name is one of the temporary names createCardFile uses, or a
// staging name.
bool isTemporaryName(std::string_view name);
// True when name is a card file name, a temporary, staging or held name:
// what a run, a killed one too, leaves in the card folder.
bool isRunFileName(std::string_view name);
