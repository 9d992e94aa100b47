// The card's record of its run, written and read.
#include "card/run_record.h"

#include <cstdio>

#include "platform/file_io.h"

namespace {

constexpr std::string_view kVersionLine = "brimvale run record 1";
constexpr std::string_view kEndLine = "end";
constexpr std::string_view kInputTag = "input ";
constexpr std::string_view kOptionTag = "option ";

std::string escaped(std::string_view field) {
  std::string out;
  for (const char c : field) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// field with its escapes undone; nullopt when one is not an escape
// formatRunRecord writes.
std::optional<std::string> unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    if (field[i] == '\\') {
      out += '\\';
    } else if (field[i] == 'n') {
      out += '\n';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// "HEAD REST" split at its first space: both unescaped; nullopt when a
// field is damaged or HEAD empty.
std::optional<std::pair<std::string, std::string>> twoFields(
    std::string_view line, bool restWanted) {
  const std::size_t space = line.find(' ');
  const std::string_view head = line.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? "" : line.substr(space + 1);
  auto first = unescaped(head);
  auto second = unescaped(rest);
  if (head.empty() || !first || !second || (restWanted && rest.empty())) {
    return std::nullopt;
  }
  return std::pair{std::move(*first), std::move(*second)};
}

}  // namespace

std::string formatRunRecord(const runRecord& record) {
  std::string text = std::string(kVersionLine) + "\n";
  for (const recordedInput& input : record.inputs) {
    text += std::string(kInputTag) + escaped(input.kind) + " " +
            escaped(input.path) + "\n";
  }
  for (const recordedOption& option : record.options) {
    text += std::string(kOptionTag) + escaped(option.name);
    if (!option.value.empty()) text += " " + escaped(option.value);
    text += "\n";
  }
  return text + std::string(kEndLine) + "\n";
}

std::optional<runRecord> parseRunRecord(std::string_view text) {
  runRecord record;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kVersionLine) return std::nullopt;
      first = false;
    } else if (line == kEndLine) {
      return text.empty() ? std::optional(record) : std::nullopt;
    } else if (line.starts_with(kInputTag)) {
      auto fields = twoFields(line.substr(kInputTag.size()), true);
      if (!fields) return std::nullopt;
      record.inputs.push_back(
          {std::move(fields->first), std::move(fields->second)});
    } else if (line.starts_with(kOptionTag)) {
      auto fields = twoFields(line.substr(kOptionTag.size()), false);
      if (!fields) return std::nullopt;
      record.options.push_back(
          {std::move(fields->first), std::move(fields->second)});
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> regularFileText(const std::string& path,
                                           std::int64_t limit) {
  const auto st = linkStatusOf(path);
  if (!st || st->kind != fileKind::regular) return std::nullopt;
  const filePtr in = openStreamToRead(path);
  if (st->size > limit || !in) return "";
  std::string text(static_cast<std::size_t>(st->size), '\0');
  if (std::fread(text.data(), 1, text.size(), in.get()) != text.size()) {
    return "";
  }
  return text;
}

std::optional<runRecord> readRunRecord(const std::string& dir) {
  const auto text = regularFileText(dir + kRunRecordName, kMaxRunRecordBytes);
  return text ? parseRunRecord(*text) : std::nullopt;
}

std::string shellWord(std::string_view value) {
  if (!value.empty() && value.find_first_of(" \t\n'\"\\$`*?[]#~;&|<>(){}!") ==
                            std::string_view::npos) {
    return std::string(value);
  }
  std::string out = "'";
  for (const char c : value)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string optionsLine(const std::vector<recordedOption>& options) {
  std::string line;
  for (const recordedOption& option : options) {
    if (!line.empty()) line += ' ';
    line += "--" + option.name;
    if (!option.value.empty()) line += " " + shellWord(option.value);
  }
  return line;
}
