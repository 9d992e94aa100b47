#include "app/json_report.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "input/path_rules.h"
#include "platform/program.h"
#include "text/utf8.h"
#include "version.h"

namespace {

using json = nlohmann::json;

// The name each value has in the objects.
const char* nameOf(refusal why) {
  switch (why) {
    case refusal::badValue:
      return "bad-value";
    case refusal::exportOnly:
      return "export-only";
    case refusal::notOrdinaryFile:
      return "not-ordinary-file";
    case refusal::cantOpenInput:
      return "cant-open-input";
    case refusal::notDirectory:
      return "not-directory";
    case refusal::permissionDenied:
      return "permission-denied";
    case refusal::inUse:
      return "in-use";
    case refusal::cardUnreadable:
      return "card-unreadable";
    case refusal::notEnoughSpace:
      return "not-enough-space";
    case refusal::audioLibraries:
      return "audio-libraries";
    case refusal::noAudioBuilt:
      return "no-audio-built";
    case refusal::cardAsInput:
      return "card-as-input";
    case refusal::notOwnCard:
      return "not-own-card";
    case refusal::untrustedCache:
      return "untrusted-cache";
    case refusal::inputGone:
      return "input-gone";
  }
  return "";
}

const char* nameOf(pathTrouble trouble) {
  switch (trouble) {
    case pathTrouble::missing:
      return "missing";
    case pathTrouble::folderMissing:
      return "folder-missing";
    case pathTrouble::fileOnTheWay:
      return "file-on-the-way";
    case pathTrouble::denied:
      return "denied";
    case pathTrouble::brokenLink:
      return "broken-link";
    case pathTrouble::isFile:
      return "file";
    case pathTrouble::isFolder:
      return "folder";
    case pathTrouble::isOther:
      return "other";
  }
  return "";
}

const char* nameOf(readOutcome outcome) {
  switch (outcome) {
    case readOutcome::ok:
      return "ok";
    case readOutcome::noAudioLibraries:
      return "no-audio-libraries";
    case readOutcome::notFound:
      return "playlist-not-found";
    case readOutcome::readError:
      return "read-error";
    case readOutcome::tooManyTracks:
    case readOutcome::tooManyItems:
      return "too-many-tracks";
    case readOutcome::notPlaylist:
      return "not-playlist";
    case readOutcome::strayControl:
      return "control-character";
    case readOutcome::pathTooLong:
      return "path-too-long";
    case readOutcome::badEncoding:
      return "bad-encoding";
    case readOutcome::tooLarge:
      return "too-large";
    case readOutcome::notExport:
      return "not-export";
    case readOutcome::endsInTracks:
    case readOutcome::endsInItems:
    case readOutcome::endsInList:
      return "ends-early";
    case readOutcome::noPlaylist:
      return "no-playlist";
    case readOutcome::emptyFile:
      return "empty";
    case readOutcome::tooManyInAll:
      return "too-many-in-all";
    case readOutcome::noAudio:
      return "no-audio";
    case readOutcome::noneReadable:
      return "none-readable";
    case readOutcome::cueImage:
      return "cue-image";
  }
  return "";
}

const char* nameOf(trackResult result) {
  switch (result) {
    case trackResult::copied:
      return "copied";
    case trackResult::converted:
      return "converted";
    case trackResult::kept:
      return "kept";
    case trackResult::moved:
      return "moved";
    case trackResult::failed:
      return "failed";
    case trackResult::leftOut:
      return "left-out";
  }
  return "";
}

const char* nameOf(trackFault fault) {
  switch (fault) {
    case trackFault::none:
      return "";
    case trackFault::cantOpen:
      return "cant-open";
    case trackFault::cantConvert:
      return "cant-convert";
    case trackFault::cantCreate:
      return "cant-create";
    case trackFault::cantRemove:
      return "cant-remove";
    case trackFault::readError:
      return "read-error";
    case trackFault::writeError:
      return "write-error";
    case trackFault::noLocation:
      return "no-location";
    case trackFault::locationError:
      return "location-error";
    case trackFault::empty:
      return "empty";
  }
  return "";
}

const char* nameOf(cacheAction action) {
  switch (action) {
    case cacheAction::info:
      return "info";
    case cacheAction::cleared:
      return "cleared";
    case cacheAction::unreadable:
      return "unreadable";
  }
  return "";
}

// Sets key to text. Text that is not valid UTF-8 (a file name's raw bytes)
// is written with U+FFFD for each byte that is not, and its bytes in hex
// under key + "Hex", so that nothing is lost.
void putText(json& j, const std::string& key, const std::string& text) {
  j[key] = text;
  if (isValidUtf8(text)) return;  // as JSON strings must be
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  j[key + "Hex"] = hex;
}

// A braced list of pairs that start with a string becomes an object, not an array. This json type
// keeps its keys sorted, so the order in which members are added does not show in the output.
json object(const char* name) { return json{{"event", name}}; }
json hint(const char* name) { return {{"event", "hint"}, {"hint", name}}; }

// Text a member holds, written as putText writes it.
struct text {
  // A reference, so a text must not outlive the full expression it stands in. The usage object
  // joins its string as a temporary, which lasts until with has returned.
  const std::string& value;
};
using member = std::pair<const char*, std::variant<json, text>>;

// j with members added, in order.
json with(json j, std::initializer_list<member> members) {
  // j is the function's own copy, so a half-built object can be passed in and extended, as the
  // refusal for lack of space does.
  for (const auto& [key, value] : members) {
    // The type held decides the way in: text goes through putText and may add a Hex member, json
    // is stored as it is.
    if (const auto* t = std::get_if<text>(&value)) {
      putText(j, key, t->value);
    } else {
      j[key] = std::get<json>(value);
    }
  }
  return j;
}

// The object of each event; null for those told on the status line alone.
struct objectOf {
  json operator()(const usageEvent& e) const {
    return with(object("usage"),
                {{"problem", text{e.problem}},
                 {"usage", text{"Usage : " + e.program + " " + e.operands}}});
  }
  json operator()(const helpEvent& e) const {
    json options = json::array();
    for (const optionHelp& o : e.options) {
      options.push_back(
          {{"letter", o.letter != 0 ? std::string(1, o.letter) : ""},
           {"name", o.longName},
           {"argument", o.argName},
           {"help", o.help}});
    }
    return with(object("help"),
                {{"usage", text{"Usage : " + e.program + " " + e.operands}},
                 {"inputs", e.inputs},
                 {"options", options}});
  }
  json operator()(const versionEvent& e) const {
    return with(object("version"), {{"name", e.name}, {"version", kVersion}});
  }
  json operator()(const refusedEvent& e) const {
    json j = with(object("refused"), {{"reason", nameOf(e.why)}});
    if (!e.path.empty()) putText(j, "path", e.path);
    if (!e.detail.empty()) putText(j, "detail", e.detail);
    if (e.why != refusal::notEnoughSpace) return j;
    return with(j, {{"needed", e.needed}, {"available", e.available}});
  }
  json operator()(const readEndEvent& e) const {
    json j = with(object("read"),
                  {{"outcome", nameOf(e.why)}, {"path", text{e.path}}});
    if (!e.detail.empty()) putText(j, "detail", e.detail);
    if (e.limit != 0) j["limit"] = e.limit;
    if (e.why == readOutcome::tooManyInAll ||
        e.why == readOutcome::noneReadable || e.why == readOutcome::cueImage) {
      j["count"] = e.count;
    }
    return j;
  }
  json operator()(const notPlayedHint& e) const {
    json kinds = json::object();
    for (const auto& [kind, count] : e.kinds) kinds[kind] = count;
    return with(hint("not-played"), {{"tracks", e.tracks}, {"kinds", kinds}});
  }
  json operator()(const titlesInputHint& e) const {
    json j = with(hint("titles-input"),
                  {{"count", e.count}, {"path", text{e.path}}});
    if (!e.playlist.empty()) putText(j, "playlist", e.playlist);
    return j;
  }
  json operator()(const titlesFoundEvent& e) const {
    return with(object("titles"), {{"found", e.count}});
  }
  json operator()(const playlistListedEvent& e) const {
    return with(object("playlist"),
                {{"items", e.items}, {"name", text{e.name}}});
  }
  json operator()(const trackEvent& e) const;
  json operator()(const fileFaultEvent& e) const {
    return with(object("file-failed"),
                {{"fault", nameOf(e.fault)}, {"path", text{e.path}}});
  }
  json operator()(const indexFailedEvent& /*e*/) const {
    return object("index-failed");
  }
  json operator()(const cardLostEvent& e) const {
    return with(object("card-lost"),
                {{"reason", lossName(e.why)}, {"path", text{e.path}}});
  }
  json operator()(const removedEvent& e) const {
    return with(object("removed"),
                {{"path", text{e.path}}, {"planned", e.planned}});
  }
  json operator()(const updateSummaryEvent& e) const {
    return with(object("update"), {{"copied", e.copied},
                                   {"converted", e.converted},
                                   {"kept", e.kept},
                                   {"moved", e.moved},
                                   {"removed", e.removed},
                                   {"failed", e.failed},
                                   {"bytes", e.bytes},
                                   {"estimated", e.estimated},
                                   {"planned", e.planned}});
  }
  json operator()(const fitSummaryEvent& e) const {
    return with(
        object("fit"),
        {{"leftOut", e.leftOut}, {"needed", e.needed}, {"card", e.card}});
  }
  json operator()(const spaceEvent& e) const {
    return with(object("space"), {{"path", text{e.path}},
                                  {"needed", e.needed},
                                  {"available", e.available}});
  }
  json operator()(const repeatsHint& e) const {
    return with(hint("repeats"), {{"repeats", e.repeats}});
  }
  json operator()(const unnamedNumbersHint& e) const {
    return with(hint("no-location"), {{"numbers", e.numbers}});
  }
  json operator()(const interruptedEvent& e) const {
    return with(object("interrupted"),
                {{"missing", e.missing}, {"from", e.from}});
  }
  json operator()(const missingTracksHint& e) const {
    return with(
        hint("missing-tracks"),
        {{"missing", e.missing}, {"from", e.from}, {"toFree", e.toFree}});
  }
  json operator()(const ratingHint& e) const {
    return with(hint("rating"), {{"stars", e.stars}, {"leftOut", e.leftOut}});
  }
  json operator()(const cacheHint& e) const {
    return with(hint("cache"), {{"detail", text{e.problem}}});
  }
  json operator()(const cacheOthersHint& e) const {
    json names = json::array();
    for (const std::string& name : e.names) {
      json one;
      putText(one, "name", name);
      names.push_back(one["name"]);
    }
    return with(hint("cache-others"),
                {{"folder", text{e.folder}}, {"names", names}});
  }
  json operator()(const pathHint& e) const {
    json j = with(hint("path"),
                  {{"trouble", nameOf(e.trouble)}, {"path", text{e.path}}});
    if (!e.other.empty()) putText(j, "other", e.other);
    return j;
  }
  json operator()(const noRecordHint& e) const {
    return with(hint("no-record"), {{"card", text{e.card}}});
  }
  json operator()(const recalledEvent& e) const {
    return with(object("would-run"), {{"command", text{e.command}}});
  }
  json operator()(const musicAsCardHint& e) const {
    return with(hint("music-as-card"), {{"path", text{e.path}}});
  }
  json operator()(const heldFileHint& e) const {
    return with(hint("held-file"), {{"held", text{e.held}},
                                    {"origin", text{e.origin}},
                                    {"readInstead", e.readInstead},
                                    {"foreign", e.foreign}});
  }
  json operator()(const cacheEvent& e) const {
    return with(object("cache"), {{"action", nameOf(e.action)},
                                  {"folder", text{e.folder}},
                                  {"entries", e.entries},
                                  {"bytes", e.bytes}});
  }
  json operator()(const whichPlaylistHint& e) const {
    return with(hint("which-playlist"), {{"path", text{e.path}},
                                         {"playlists", e.playlists},
                                         {"name", text{e.name}}});
  }
  json operator()(const otherComputerHint& e) const {
    return with(hint("other-computer"),
                {{"path", text{e.path}},
                 {"root", text{e.root}},
                 {"musicFolderApplies", e.musicFolderApplies}});
  }
  json operator()(const cardSettingsHint& e) const {
    return with(hint("card-settings"), {{"bitrate", e.bitrateKbps}});
  }
  json operator()(const noTagsHint& e) const {
    if (!e.built) return hint("no-audio-built");
    return with(hint("no-tags"), {{"detail", text{e.error}}});
  }
  json operator()(const checkStartEvent& /*e*/) const { return nullptr; }
  json operator()(const checkRowEvent& e) const {
    json j = with(object("record"), {{"number", e.number},
                                     {"size", e.size},
                                     {"codec", e.codec},
                                     {"seconds", e.seconds}});
    if (e.title) putText(j, "title", *e.title);
    return j;
  }
  json operator()(const checkProblemEvent& e) const {
    return with(object("problem"), {{"text", text{e.text}}});
  }
  json operator()(const checkRecordEvent& e) const {
    json inputs = json::array();
    for (const auto& [kind, path] : e.inputs) {
      inputs.push_back(with(json{{"kind", kind}}, {{"path", text{path}}}));
    }
    return with(object("filled-from"),
                {{"inputs", inputs}, {"options", text{e.options}}});
  }
  json operator()(const checkSummaryEvent& /*e*/) const { return nullptr; }
  json operator()(const copyStartEvent& /*e*/) const { return nullptr; }
  json operator()(const trackStartEvent& /*e*/) const { return nullptr; }
  json operator()(const bytesEvent& /*e*/) const { return nullptr; }
  json operator()(const copyEndEvent& /*e*/) const { return nullptr; }
  json operator()(const runEndEvent& /*e*/) const { return nullptr; }
};

json objectOf::operator()(const trackEvent& e) const {
  json j = with(object("track"),
                {{"number", e.number}, {"result", nameOf(e.result)}});
  if (!e.cardFile.empty()) {
    putText(j, "cardFile", e.cardFile);
    putText(j, "file", lastPathPart(hostPathStyle(), e.cardFile));
  }
  if (e.result != trackResult::failed || !e.title.empty()) {
    putText(j, "title", e.title);
  }
  if (e.result == trackResult::moved) putText(j, "from", e.from);
  if (e.fault != trackFault::none) j["fault"] = nameOf(e.fault);
  if (!e.path.empty()) putText(j, "path", e.path);
  if (e.bytes) j["bytes"] = *e.bytes;
  j["planned"] = e.planned;
  return j;
}

// The summary of a run that ended with status: brimvale-check's counts, or
// brimvale's counts of its numbers that are not 0.
json summaryOf(const runTally& tally, int status) {
  json j = object("summary");
  if (const auto& check = tally.check()) {
    j = with(j, {{"indexFiles", check->indexFiles},
                 {"tracks", check->tracks},
                 {"bytes", check->bytes},
                 {"problems", check->problems}});
  } else {
    const trackCounts& n = tally.tracks();
    for (const auto& [name, count] : {std::pair{"tracks", n.tracks},
                                      {"copied", n.copied},
                                      {"converted", n.converted},
                                      {"kept", n.kept},
                                      {"moved", n.moved},
                                      {"failed", n.failed},
                                      {"left-out", n.leftOut},
                                      {"no-location", n.unnamed},
                                      {"removed", n.removed}}) {
      if (count != 0) j[name] = count;
    }
  }
  j["status"] = status;
  return j;
}

}  // namespace

void jsonReporter::tell(const event& e) {
  if (status_.follow(e, tally_)) return;
  status_.erase();
  tally_.count(e);
  const auto* end = std::get_if<runEndEvent>(&e);
  const json j = end != nullptr ? summaryOf(tally_, end->status)
                                : std::visit(objectOf{}, e);
  if (j.is_null()) return;
  const std::string text =
      j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  writeText(out_, text);
}
