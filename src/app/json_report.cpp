/*
 * Turns the events of a run into JSON objects, one to a line, and closes with a summary. An event
 * goes first to the status line, which takes the progress events; the rest update the counts and
 * then pass through a visitor that builds the object, or gives null when there is nothing to
 * print. Enum values become names through tables indexed by value. Raw file name bytes are stored
 * as they are and become valid UTF-8 at the final dump. The run's end must come after the events
 * it sums up, since the summary prints the counts as they stand.
 */
#include "app/json_report.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "version.h"

namespace {

using json = nlohmann::json;

// In the order of the enums they name.
constexpr std::array<const char*, 13> kRefusals{
    "bad-value",       "export-only",     "not-ordinary-file",
    "cant-open-input", "not-directory",   "permission-denied",
    "in-use",          "card-unreadable", "not-enough-space",
    "audio-libraries", "no-audio-built",  "card-as-input",
    "not-own-card"};
// Found by position: an enumerator inserted in the middle needs its name at the same place here,
// or the later values are reported under a neighbour's name.
constexpr std::array<const char*, 8> kPathTroubles{
    "missing",     "folder-missing", "file-on-the-way", "denied",
    "broken-link", "file",           "folder",          "other"};
constexpr std::array<const char*, 12> kReadEnds{
    "playlist-not-found", "read-error", "too-many-tracks", "not-playlist",
    "bad-encoding",       "too-large",  "not-export",      "ends-early",
    "no-playlist",        "empty",      "too-many-in-all", "no-audio"};
// These names are also the keys of the summary's counts, so renaming one changes both the track
// objects and the summary. tell spells out "failed" itself and must stay in step.
constexpr std::array<const char*, 6> kResults{
    "copied", "converted", "kept", "moved", "failed", "left-out"};
// A track event whose fault is none leaves the member out, so the empty first name does not reach
// its object.
constexpr std::array<const char*, 9> kFaults{
    "",           "cant-open",   "cant-convert", "cant-create",
    "read-error", "write-error", "no-location",  "location-error",
    "empty"};

// value's name; "other" for a value added to its enum but not here yet.
template <std::size_t N, class E>
const char* nameOf(const std::array<const char*, N>& names, E value) {
  // A negative value turns into a huge size_t here, so the one test below keeps it out of the
  // array too.
  const auto at = static_cast<std::size_t>(value);
  return at < N ? names[at] : "other";
}

// True when text is valid UTF-8, which JSON strings must be.
bool isUtf8(const std::string& text) {
  // Building the json value checks nothing; it is dump, with its default strict handler, that
  // throws type_error on bad UTF-8. The text it returns is dropped.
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
  // The raw bytes go in even when they are invalid. The U+FFFD appears later, when tell dumps with
  // the replace handler; a plain dump of this object would throw.
  j[key] = text;
  if (isUtf8(text)) return;
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    // Through unsigned char, because a plain char may be negative and would index before the
    // digits. Byte 0xE9 gives 14 and 9, written "e9".
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  // For the key "path" the bytes go under "pathHex". Its presence tells a reader that the plain
  // member is not exact.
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
      // An option without a letter gets an empty string; letter 0 would otherwise become a string
      // holding one NUL character.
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
    json j = with(object("refused"), {{"reason", nameOf(kRefusals, e.why)}});
    if (!e.path.empty()) putText(j, "path", e.path);
    if (!e.detail.empty()) putText(j, "detail", e.detail);
    // The two sizes belong to this refusal alone; the others leave them out.
    if (e.why != refusal::notEnoughSpace) return j;
    return with(j, {{"needed", e.needed}, {"available", e.available}});
  }
  json operator()(const readEndEvent& e) const {
    json j = with(object("read"), {{"outcome", nameOf(kReadEnds, e.why)},
                                   {"path", text{e.path}}});
    if (!e.detail.empty()) putText(j, "detail", e.detail);
    // limit goes with both overruns, count with the one over all inputs. A reader must not expect
    // either with another outcome.
    if (e.why == readEnd::tooMany || e.why == readEnd::tooManyInAll) {
      j["limit"] = e.limit;
    }
    if (e.why == readEnd::tooManyInAll) j["count"] = e.count;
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
                {{"fault", nameOf(kFaults, e.fault)}, {"path", text{e.path}}});
  }
  json operator()(const indexFailedEvent& /*e*/) const {
    return object("index-failed");
  }
  json operator()(const cardLostEvent& e) const {
    static constexpr std::array<const char*, 3> kCauses{"read-only", "full",
                                                        "gone"};
    return with(object("card-lost"),
                {{"reason", nameOf(kCauses, e.why)}, {"path", text{e.path}}});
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
  json operator()(const missingTracksHint& e) const {
    return with(hint("missing-tracks"),
                {{"missing", e.missing}, {"from", e.from}});
  }
  json operator()(const ratingHint& e) const {
    return with(hint("rating"), {{"stars", e.stars}, {"leftOut", e.leftOut}});
  }
  json operator()(const cacheHint& e) const {
    return with(hint("cache"), {{"detail", text{e.problem}}});
  }
  json operator()(const pathHint& e) const {
    json j = with(hint("path"), {{"trouble", nameOf(kPathTroubles, e.trouble)},
                                 {"path", text{e.path}}});
    if (!e.other.empty()) putText(j, "other", e.other);
    return j;
  }
  json operator()(const musicAsCardHint& e) const {
    return with(hint("music-as-card"), {{"path", text{e.path}}});
  }
  json operator()(const heldFileHint& e) const {
    return with(hint("held-file"), {{"held", text{e.held}},
                                    {"origin", text{e.origin}},
                                    {"readInstead", e.readInstead}});
  }
  json operator()(const cacheEvent& e) const {
    static constexpr std::array<const char*, 3> kActions{"info", "cleared",
                                                         "unreadable"};
    return with(object("cache"), {{"action", nameOf(kActions, e.action)},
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
    // Without audio support there is no library error to pass on, so this becomes a hint of
    // another name with no detail.
    if (!e.built) return hint("no-audio-built");
    return with(hint("no-tags"), {{"detail", text{e.error}}});
  }
  // Null makes tell print nothing; the text report prints its column heading for this event.
  json operator()(const checkStartEvent& /*e*/) const { return nullptr; }
  json operator()(const checkRowEvent& e) const {
    json j = with(object("record"), {{"number", e.number},
                                     {"size", e.size},
                                     {"codec", e.codec},
                                     {"seconds", e.seconds}});
    // An unknown title is told by leaving the member out; an empty one is still written.
    if (e.title) putText(j, "title", *e.title);
    return j;
  }
  json operator()(const checkProblemEvent& e) const {
    return with(object("problem"), {{"text", text{e.text}}});
  }
  // tell has already put these numbers into the counts, which come out in the summary object.
  json operator()(const checkSummaryEvent& /*e*/) const { return nullptr; }
  // These overloads must exist although they print nothing: std::visit needs one for each type an
  // event can hold.
  json operator()(const copyStartEvent& /*e*/) const { return nullptr; }
  json operator()(const trackStartEvent& /*e*/) const { return nullptr; }
  json operator()(const bytesEvent& /*e*/) const { return nullptr; }
  json operator()(const copyEndEvent& /*e*/) const { return nullptr; }
  // tell builds this object itself, as the counts are out of the visitor's reach.
  json operator()(const runEndEvent& /*e*/) const { return nullptr; }
};

json objectOf::operator()(const trackEvent& e) const {
  json j = with(object("track"),
                {{"number", e.number}, {"result", nameOf(kResults, e.result)}});
  if (!e.cardFile.empty()) {
    putText(j, "cardFile", e.cardFile);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
    // "A/B.c" gives "B.c".
    putText(j, "file", e.cardFile.substr(e.cardFile.rfind('/') + 1));
  }
  // A failed track may have no title to tell. For other results the member is written even when
  // empty, so a reader can count on it.
  if (e.result != trackResult::failed || !e.title.empty()) {
    putText(j, "title", e.title);
  }
  if (e.result == trackResult::moved) putText(j, "from", e.from);
  if (e.fault != trackFault::none) j["fault"] = nameOf(kFaults, e.fault);
  if (!e.path.empty()) putText(j, "path", e.path);
  // Tests for presence, not for zero: a size of 0 is written.
  if (e.bytes) j["bytes"] = *e.bytes;
  j["planned"] = e.planned;
  return j;
}

}  // namespace

void jsonReporter::tell(const event& e) {
  if (status_.follow(e)) return;
  // Off the screen before the object is written, or on a shared terminal the object would land
  // behind the status text.
  status_.erase();
  if (const auto* track = std::get_if<trackEvent>(&e)) {
    // A new key starts at 0, and one that is never touched stays out of the summary instead of
    // showing as 0.
    ++counts_["tracks"];
    ++counts_[nameOf(kResults, track->result)];
  } else if (std::holds_alternative<removedEvent>(e)) {
    ++counts_["removed"];
  } else if (const auto* missing = std::get_if<missingTracksHint>(&e)) {
    // The tracks after the one the run stopped at have no event of their
    // own.
    const int64_t unsaid = std::max<int64_t>(missing->missing - 1, 0);
    // With 5 missing, 4 are added to both counts, as the track the run stopped at has its own
    // event. With 0 or 1 nothing is added.
    counts_["tracks"] += unsaid;
    counts_["failed"] += unsaid;
  } else if (const auto* check = std::get_if<checkSummaryEvent>(&e)) {
    // Assigned, not added: a check brings its totals in one event.
    counts_["indexFiles"] = check->indexFiles;
    counts_["tracks"] = check->tracks;
    counts_["bytes"] = static_cast<int64_t>(check->bytes);
    counts_["problems"] = check->problems;
  }
  json j = std::visit(objectOf{}, e);
  if (const auto* end = std::get_if<runEndEvent>(&e)) {
    // Replaces the null that the visitor returned for this event.
    j = object("summary");
    for (const auto& [name, count] : counts_) j[name] = count;
    j["status"] = end->status;
  }
  if (j.is_null()) return;
  // Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so the
  // newline added here is the only one. The replace handler copes with the invalid text putText
  // let through.
  const std::string text =
      j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
}
