// The card's manifest: what each of brimvale's files on the card was written
// from, so that a later --update can tell which files it may keep.
//
// A text file: a version line, the card's settings when it has some, one
// line per card file, and a check line whose count and CRC-32 cover
// everything before it. Version 2 rows also give the card file's
// modification time and content hash; version 1 rows, read as rows whose
// hash is not known, lack both. Lines appended after
// the check line each add one row and carry their own CRC-32; they record
// the copies of a run still under way.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "card/content_hash.h"

// The manifest's name in the card folder: 8.3 and upper case, so that FAT
// stores it as a plain short name whatever the driver's case rules; the
// player looks only at the SDS_ and SD_F_ names.
inline constexpr char kManifestName[] = "BRIMVALE.MAN";
// The settings of a byte-for-byte copy; a conversion names its own.
inline constexpr char kCopySettings[] = "copy";
// The most rows a manifest of a card holds: every track number and a
// staging name for each moved file. More is no manifest brimvale wrote.
inline constexpr std::size_t kMaxManifestRows = 2048;
// The longest manifest read: those rows with long paths, and little enough
// that reading one keeps an update small.
inline constexpr std::int64_t kMaxManifestBytes = std::int64_t{4} << 20;

// Where a card file lives: under its track number, or under a staging name
// while it is being moved to another number.
enum class slotKind { track, staged };
struct cardSlot {
  slotKind kind = slotKind::track;
  int32_t number = 0;
  auto operator<=>(const cardSlot&) const = default;
};

// A source file as it was when a card file was written from it, and how.
struct sourceId {
  std::string path;
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
  std::string settings;
  auto operator<=>(const sourceId&) const = default;
};

// One card file: where it is, what it was written from, its size,
// modification time and content hash then.
struct manifestRow {
  cardSlot slot;
  sourceId source;
  int64_t cardSize = 0;
  int64_t cardMtimeNs = 0;            // 0 when the hash is not known
  std::optional<contentHash> hash{};  // not known in a version 1 manifest
  bool operator==(const manifestRow&) const = default;
};

// The text of a manifest holding rows, in the order given, and the card's
// conversion settings when not empty: a card written with them records
// them before its first file, so that an update after a kill goes on
// converting.
std::string formatManifest(std::span<const manifestRow> rows,
                           std::string_view settings = {});
// The line that, appended to a manifest, adds row to it.
std::string formatAddedRow(const manifestRow& row);
// The rows of a manifest text, the added ones after the others. An added
// line that is cut short or fails its check ends the text there. nullopt
// when the text is of another version, damaged or cut before its check
// line, names a slot twice or holds more than kMaxManifestRows rows: then
// nothing in it can be trusted.
std::optional<std::vector<manifestRow>> parseManifest(std::string_view text);
// True when the manifest text is the one a run writes once it ended: whole,
// in the current version, nothing added after its check line (a run under
// way adds its copies there) and no file under a staging name (moves under
// way). Its rows' files are then as that run left them.
bool manifestEnded(std::string_view text);
// The card's settings a manifest text records; nullopt when it records none
// or, as parseManifest would, cannot be trusted.
std::optional<std::string> manifestSettings(std::string_view text);

// The card settings a conversion with encode is recorded under: "aac-lc
// 128", and " gain track" or " gain album" after it with a gain, and
// " span FROM-TO" for a part of its source (a cue sheet's track).
std::string conversionSettings(const encodeSettings& encode);
// The conversion settings name, as conversionSettings writes them, without
// a span; nullopt when they name none.
std::optional<encodeSettings> conversionOf(std::string_view settings);
// The conversion a manifest (its text, parsed into rows) records: its
// settings line's, else the first converted file's; nullopt when it records
// none.
std::optional<encodeSettings> recordedConversion(
    std::string_view text, const std::vector<manifestRow>& rows);
// The name of gain as the settings and the command line give it; empty for
// none.
std::string_view gainName(gainMode gain);
