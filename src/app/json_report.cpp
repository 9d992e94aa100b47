#include "app/json_report.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "version.h"

namespace {

using json = nlohmann::json;

// In the order of the enums they name.
constexpr std::array<const char*, 10> kRefusals{
    "bad-value",       "export-only",     "not-ordinary-file",
    "cant-open-input", "not-directory",   "permission-denied",
    "in-use",          "card-unreadable", "not-enough-space",
    "audio-libraries"};
constexpr std::array<const char*, 11> kReadEnds{
    "playlist-not-found", "read-error", "too-many-tracks", "not-playlist",
    "bad-encoding",       "too-large",  "not-export",      "ends-early",
    "no-playlist",        "empty",      "too-many-in-all"};
constexpr std::array<const char*, 6> kResults{
    "copied", "converted", "kept", "moved", "failed", "left-out"};
constexpr std::array<const char*, 9> kFaults{
    "",           "cant-open",   "cant-convert", "cant-create",
    "read-error", "write-error", "no-location",  "location-error",
    "empty"};

// value's name; "other" for a value added to its enum but not here yet.
template <std::size_t N, class E>
const char* nameOf(const std::array<const char*, N>& names, E value) {
  const auto at = static_cast<std::size_t>(value);
  return at < N ? names[at] : "other";
}

// True when text is valid UTF-8, which JSON strings must be.
bool isUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

// Sets key to text. Text that is not valid UTF-8 (a file name's raw bytes)
// is written with U+FFFD for each byte that is not, and its bytes in hex
// under key + "Hex", so that nothing is lost.
void putText(json& j, const std::string& key, const std::string& text) {
  j[key] = text;
  if (isUtf8(text)) return;
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  j[key + "Hex"] = hex;
}

json object(const char* name) { return json{{"event", name}}; }

// The object of each event; null for those told on the status line alone.
struct objectOf {
  json operator()(const usageEvent& e) const {
    json j = object("usage");
    putText(j, "problem", e.problem);
    putText(j, "usage", "Usage : " + e.program + " " + e.operands);
    return j;
  }
  json operator()(const helpEvent& e) const {
    json j = object("help");
    putText(j, "usage", "Usage : " + e.program + " " + e.operands);
    j["inputs"] = e.inputs;
    j["options"] = json::array();
    for (const optionHelp& o : e.options) {
      j["options"].push_back(
          {{"letter", o.letter != 0 ? std::string(1, o.letter) : ""},
           {"name", o.longName},
           {"argument", o.argName},
           {"help", o.help}});
    }
    return j;
  }
  json operator()(const versionEvent& e) const {
    return {{"event", "version"}, {"name", e.name}, {"version", kVersion}};
  }
  json operator()(const refusedEvent& e) const {
    json j = object("refused");
    j["reason"] = nameOf(kRefusals, e.why);
    if (!e.path.empty()) putText(j, "path", e.path);
    if (!e.detail.empty()) putText(j, "detail", e.detail);
    if (e.why == refusal::notEnoughSpace) {
      j["needed"] = e.needed;
      j["available"] = e.available;
    }
    return j;
  }
  json operator()(const readEndEvent& e) const {
    json j = object("read");
    j["outcome"] = nameOf(kReadEnds, e.why);
    putText(j, "path", e.path);
    if (!e.detail.empty()) putText(j, "detail", e.detail);
    if (e.why == readEnd::tooMany || e.why == readEnd::tooManyInAll) {
      j["limit"] = e.limit;
    }
    if (e.why == readEnd::tooManyInAll) j["count"] = e.count;
    return j;
  }
  json operator()(const titlesFoundEvent& e) const {
    return {{"event", "titles"}, {"found", e.count}};
  }
  json operator()(const playlistListedEvent& e) const {
    json j = object("playlist");
    j["items"] = e.items;
    putText(j, "name", e.name);
    return j;
  }
  json operator()(const trackEvent& e) const;
  json operator()(const fileFaultEvent& e) const {
    json j = object("file-failed");
    j["fault"] = nameOf(kFaults, e.fault);
    putText(j, "path", e.path);
    return j;
  }
  json operator()(const indexFailedEvent& /*e*/) const {
    return object("index-failed");
  }
  json operator()(const removedEvent& e) const {
    json j = object("removed");
    putText(j, "path", e.path);
    j["planned"] = e.planned;
    return j;
  }
  json operator()(const updateSummaryEvent& e) const {
    return {{"event", "update"},        {"copied", e.copied},
            {"converted", e.converted}, {"kept", e.kept},
            {"moved", e.moved},         {"removed", e.removed},
            {"failed", e.failed},       {"bytes", e.bytes},
            {"estimated", e.estimated}, {"planned", e.planned}};
  }
  json operator()(const fitSummaryEvent& e) const {
    return {{"event", "fit"},
            {"leftOut", e.leftOut},
            {"needed", e.needed},
            {"card", e.card}};
  }
  json operator()(const spaceEvent& e) const {
    json j = object("space");
    putText(j, "path", e.path);
    j["needed"] = e.needed;
    j["available"] = e.available;
    return j;
  }
  json operator()(const repeatsHint& e) const {
    json j = hint("repeats");
    j["repeats"] = e.repeats;
    return j;
  }
  json operator()(const ratingHint& e) const {
    json j = hint("rating");
    j["stars"] = e.stars;
    j["leftOut"] = e.leftOut;
    return j;
  }
  json operator()(const cacheHint& e) const {
    json j = hint("cache");
    putText(j, "detail", e.problem);
    return j;
  }
  json operator()(const cacheEvent& e) const {
    static constexpr std::array<const char*, 3> kActions{"info", "cleared",
                                                         "unreadable"};
    json j = object("cache");
    j["action"] = nameOf(kActions, e.action);
    putText(j, "folder", e.folder);
    j["entries"] = e.entries;
    j["bytes"] = e.bytes;
    return j;
  }
  json operator()(const whichPlaylistHint& e) const {
    json j = hint("which-playlist");
    putText(j, "path", e.path);
    j["playlists"] = e.playlists;
    putText(j, "name", e.name);
    return j;
  }
  json operator()(const otherComputerHint& e) const {
    json j = hint("other-computer");
    putText(j, "path", e.path);
    putText(j, "root", e.root);
    j["musicFolderApplies"] = e.musicFolderApplies;
    return j;
  }
  json operator()(const cardSettingsHint& e) const {
    json j = hint("card-settings");
    j["bitrate"] = e.bitrateKbps;
    return j;
  }
  json operator()(const noTagsHint& e) const {
    json j = hint("no-tags");
    putText(j, "detail", e.error);
    return j;
  }
  json operator()(const checkStartEvent& /*e*/) const { return nullptr; }
  json operator()(const checkRowEvent& e) const {
    json j = object("record");
    j["number"] = e.number;
    j["size"] = e.size;
    j["codec"] = e.codec;
    j["seconds"] = e.seconds;
    if (e.title) putText(j, "title", *e.title);
    return j;
  }
  json operator()(const checkProblemEvent& e) const {
    json j = object("problem");
    putText(j, "text", e.text);
    return j;
  }
  json operator()(const checkSummaryEvent& /*e*/) const { return nullptr; }
  json operator()(const copyStartEvent& /*e*/) const { return nullptr; }
  json operator()(const trackStartEvent& /*e*/) const { return nullptr; }
  json operator()(const bytesEvent& /*e*/) const { return nullptr; }
  json operator()(const copyEndEvent& /*e*/) const { return nullptr; }
  json operator()(const runEndEvent& /*e*/) const { return nullptr; }

  static json hint(const char* name) {
    return {{"event", "hint"}, {"hint", name}};
  }
};

json objectOf::operator()(const trackEvent& e) const {
  json j = object("track");
  j["number"] = e.number;
  j["result"] = nameOf(kResults, e.result);
  if (!e.cardFile.empty()) {
    putText(j, "cardFile", e.cardFile);
    putText(j, "file", e.cardFile.substr(e.cardFile.rfind('/') + 1));
  }
  if (e.result != trackResult::failed || !e.title.empty()) {
    putText(j, "title", e.title);
  }
  if (e.result == trackResult::moved) putText(j, "from", e.from);
  if (e.fault != trackFault::none) j["fault"] = nameOf(kFaults, e.fault);
  if (!e.path.empty()) putText(j, "path", e.path);
  j["planned"] = e.planned;
  return j;
}

}  // namespace

void jsonReporter::tell(const event& e) {
  if (status_.follow(e)) return;
  status_.erase();
  if (const auto* track = std::get_if<trackEvent>(&e)) {
    ++counts_["tracks"];
    ++counts_[nameOf(kResults, track->result)];
  } else if (std::holds_alternative<removedEvent>(e)) {
    ++counts_["removed"];
  } else if (const auto* check = std::get_if<checkSummaryEvent>(&e)) {
    counts_["indexFiles"] = check->indexFiles;
    counts_["tracks"] = check->tracks;
    counts_["bytes"] = static_cast<int64_t>(check->bytes);
    counts_["problems"] = check->problems;
  }
  json j = std::visit(objectOf{}, e);
  if (const auto* end = std::get_if<runEndEvent>(&e)) {
    j = object("summary");
    for (const auto& [name, count] : counts_) j[name] = count;
    j["status"] = end->status;
  }
  if (j.is_null()) return;
  const std::string text =
      j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
}
