// The card's record of the run that filled it: its inputs, made absolute,
// in order with their kinds, and the options that chose or shaped its
// tracks, so that an update with no input can run it again.
//
// A text file of its own beside the manifest: a version line, one line per
// input ("input KIND PATH") and per option ("option NAME VALUE", a flag
// without its value), and an end line; a backslash and a line break in a
// field are written "\\" and "\n".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The record's name in the card folder: 8.3 and upper case, as the
// manifest's; the player looks only at the SDS_ and SD_F_ names.
inline constexpr char kRunRecordName[] = "BRIMVALE.RUN";
// The longest record read: many inputs with long paths, no more.
inline constexpr std::int64_t kMaxRunRecordBytes = std::int64_t{1} << 20;

// One input as the run was given it, made absolute, and its kind.
struct recordedInput {
  std::string kind;  // "export", "m3u", "folder", …
  std::string path;
  bool operator==(const recordedInput&) const = default;
};

// One option that chose or shaped the tracks: its long name and its value
// (empty for a flag).
struct recordedOption {
  std::string name;
  std::string value;
  bool operator==(const recordedOption&) const = default;
};

struct runRecord {
  std::vector<recordedInput> inputs;
  std::vector<recordedOption> options;
  bool operator==(const runRecord&) const = default;
};

// The text of record.
std::string formatRunRecord(const runRecord& record);
// The record a text holds; nullopt when it is of another version, damaged
// or cut short.
std::optional<runRecord> parseRunRecord(std::string_view text);
// The whole of the regular file at path (a link is none), up to limit
// bytes; nullopt when there is none, empty when it cannot be read whole.
std::optional<std::string> regularFileText(const std::string& path,
                                           std::int64_t limit);
// The record of the card folder dir (ending in a separator); nullopt when
// it has none or it cannot be trusted.
std::optional<runRecord> readRunRecord(const std::string& dir);
// value as one word a shell reads back: as it is, or quoted.
std::string shellWord(std::string_view value);
// The options of record as one line: "--name value" each, a value with
// spaces or quotes quoted.
std::string optionsLine(const std::vector<recordedOption>& options);
