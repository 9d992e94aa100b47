#include "write/convert_cache.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "card/xxh3.h"
#include "platform/fast_copy.h"
#include "platform/folder_ops.h"
#include "platform/scratch_file.h"
#include "version.h"

namespace {

constexpr std::string_view kFolderName = "brimvale";
constexpr std::string_view kEntrySuffix = ".m4a";
constexpr std::string_view kLoudnessSuffix = ".r128";
constexpr std::string_view kTempPrefix = "tmp_";
constexpr std::string_view kTempSuffix = ".part";
// Marks the folder as a cache, so that backup tools pass it over.
constexpr std::string_view kTagName = "CACHEDIR.TAG";
constexpr std::string_view kTagText =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by brimvale.\n"
    "# For information about cache directory tags see "
    "https://bford.info/cachedir/\n";
constexpr char kSeparator = '_';
constexpr std::size_t kKeyDigits = 32;
constexpr std::size_t kNameHashDigits = 16;
constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr double kCentiUnits = 100;
constexpr double kMicroUnits = 1e6;
// A temporary file this old was left by a run that was stopped.
constexpr int64_t kStaleNs = int64_t{24} * 60 * 60 * 1'000'000'000;

// Filled from the last digit backwards, four bits at a time, so short values get leading zeros:
// hex(0x2f, 4) gives "002f".
std::string hex(uint64_t value, std::size_t digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out(digits, '0');
  for (std::size_t i = digits; i-- > 0; value >>= 4) {
    out[i] = kDigits[value & 0xFU];
  }
  return out;
}

std::string hex128(const XXH128_hash_t& h) {
  return hex(h.high64, 16) + hex(h.low64, 16);
}

// Feeds every byte of the file open on fd to state, read at its offsets so
// that the file's own offset stays; false on a read error.
bool hashFile(int fd, XXH3_state_t& state, bool wide) {
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
  // A short read only moves at on by what came; a read of 0 bytes is the end, so an empty file
  // hashes without error.
  for (int64_t at = 0;;) {
    const int64_t got = readAt(fileRef(fd), buf.get(), kReadSize, at);
    if (got < 0) return false;
    if (got == 0) return true;
    const auto n = static_cast<std::size_t>(got);
    if ((wide ? XXH3_128bits_update(&state, buf.get(), n)
              : XXH3_64bits_update(&state, buf.get(), n)) != XXH_OK) {
      return false;
    }
    at += got;
  }
}

// The hash of the file open on fd: 32 hex digits when wide, else 16.
std::optional<std::string> fileHash(int fd, bool wide) {
  const xxh3StatePtr state(XXH3_createState());
  if (!state ||
      (wide ? XXH3_128bits_reset(state.get())
            : XXH3_64bits_reset(state.get())) != XXH_OK ||
      !hashFile(fd, *state, wide)) {
    return std::nullopt;
  }
  return wide ? hex128(XXH3_128bits_digest(state.get()))
              : hex(XXH3_64bits_digest(state.get()), 16);
}

// text as one field of a key: its length first, so no two texts run into
// each other.
std::string field(std::string_view name, std::string_view text) {
  // For example, a title "Hi" becomes "title=2:Hi" and a newline. A tag that itself contains a
  // newline and "artist=" stays inside its counted length and cannot pass for another field.
  return std::string(name) + "=" + std::to_string(text.size()) + ":" +
         std::string(text) + "\n";
}

// Both kinds of key take these in, so a source with a new modification time misses the cache even
// when its bytes are unchanged.
std::string identityFields(const sourceIdentity& source) {
  return field("size", std::to_string(source.size)) +
         field("mtime", std::to_string(source.mtimeNs)) +
         field("hash", source.hash);
}

std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "-5" is taken, while "12x", an empty text and a
  // value beyond 64 bits give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// True when text is digits digits of lowercase hex, as this cache writes.
bool isHex(std::string_view text, std::size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// True when text is a count as std::to_string writes one: digits, no sign,
// no leading zero.
bool isCount(std::string_view text) {
  return !text.empty() && (text == "0" || text[0] != '0') &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A name of the cache split at its separators, its suffix taken off;
// empty unless it ends in suffix and has three fields, a key first.
std::vector<std::string_view> nameFields(std::string_view name,
                                         std::string_view suffix) {
  if (!name.ends_with(suffix)) return {};
  name.remove_suffix(suffix.size());
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t sep = name.find(kSeparator, at);
    fields.push_back(name.substr(at, sep - at));
    if (sep == std::string_view::npos) break;
    at = sep + 1;
  }
  if (fields.size() != 3 || !isHex(fields[0], kKeyDigits)) return {};
  return fields;
}

// An entry's name: its key, size and hash.
struct entryName {
  std::string key;
  uint64_t size = 0;
  std::string hash;
};

std::optional<entryName> parseEntry(std::string_view name) {
  const auto f = nameFields(name, kEntrySuffix);
  if (f.empty() || !isCount(f[1]) || !isHex(f[2], kNameHashDigits)) {
    return std::nullopt;
  }
  const auto size = number(f[1]);
  if (!size) return std::nullopt;
  return entryName{std::string(f[0]), static_cast<uint64_t>(*size),
                   std::string(f[2])};
}

// A measurement's name: its key and what it measured.
std::optional<std::pair<std::string, measuredLoudness>> parseLoudness(
    std::string_view name) {
  const auto f = nameFields(name, kLoudnessSuffix);
  if (f.empty()) return std::nullopt;
  const std::string_view lufs = f[1].starts_with('-') ? f[1].substr(1) : f[1];
  if (!isCount(lufs) || !isCount(f[2])) return std::nullopt;
  const auto centiLufs = number(f[1]);
  const auto microPeak = number(f[2]);
  if (!centiLufs || !microPeak || *microPeak <= 0) return std::nullopt;
  return std::pair{
      std::string(f[0]),
      measuredLoudness{static_cast<double>(*centiLufs) / kCentiUnits,
                       static_cast<double>(*microPeak) / kMicroUnits}};
}

// A temporary file's name: "tmp_KEY_SERIAL.part".
std::string formatTemporary(const std::string& key, unsigned serial) {
  return std::string(kTempPrefix) + key + kSeparator + std::to_string(serial) +
         std::string(kTempSuffix);
}

bool isTemporary(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) {
    return false;
  }
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  const std::size_t sep = name.find(kSeparator);
  return sep != std::string_view::npos &&
         isHex(name.substr(0, sep), kKeyDigits) &&
         isCount(name.substr(sep + 1));
}

// The inverse of parseEntry(). The two must change together, or entries written would no longer be
// listed, checked or trimmed.
std::string formatEntry(const entryName& e) {
  return e.key + kSeparator + std::to_string(e.size) + kSeparator + e.hash +
         std::string(kEntrySuffix);
}

// True for every name the cache writes: entries, measurements and
// temporary files.
bool isCacheName(std::string_view name) {
  return parseEntry(name) || parseLoudness(name) || isTemporary(name);
}

// True when the entry name of dir is a file the cache may read or remove:
// a regular file of the user's own with a name the cache writes.
bool isOwnFile(fileRef dir, const std::string& name) {
  if (!isCacheName(name)) return false;
  const auto st = entryStatusAt(dir, name);
  return st && st->kind == fileKind::regular && st->owner == currentUser();
}

// Copies all of the file open on from into to: a clone where the file
// system shares blocks, else the fast copy. from's offset is put back.
bool copyWhole(int from, int to) {
  const int64_t was = offsetOf(fileRef(from));
  if (was < 0 || !seekTo(fileRef(from), 0)) return false;
  const bool copied = copyData(fileRef(from), fileRef(to), {},
                               writeBack::left) == copyOutcome::done;
  // The seek stands first so that the offset is put back after a failed copy too; the other way
  // round, && would skip it.
  return seekTo(fileRef(from), was) && copied;
}

// Taken from the system clock, not a steady one, because trim() compares it with file modification
// times.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::string> defaultCacheFolder() {
  const auto root = userCacheRoot();
  if (!root) return std::nullopt;
  return withTrailingSlash(*root + std::string(kFolderName));
}

std::optional<sourceIdentity> identify(int fd) {
  const auto st = statusOf(fileRef(fd));
  // The 128-bit hash goes into keys, where a clash could give one source another's track; entry
  // names carry the 64-bit one to show damage.
  auto hash = st ? fileHash(fd, true) : std::nullopt;
  if (!hash) return std::nullopt;
  return sourceIdentity{st->size, st->mtimeNs, std::move(*hash)};
}

namespace {

// A span's field of a key; none for a whole source, whose keys stay as
// they were.
std::string spanField(const std::optional<sourceSpan>& span) {
  if (!span) return "";
  return field("span", spanText(*span));
}

}  // namespace

std::string conversionKey(const sourceIdentity& source,
                          const encodeSettings& settings,
                          const audioTags& tags) {
  std::array<char, 32> gain{};
  std::snprintf(gain.data(), gain.size(), "%.2f", settings.gainDb);
  const std::string text =
      "brimvale conversion\n" + field("version", kVersion) +
      field("libraries", audioLibraryVersions()) + identityFields(source) +
      field("profile", "aac-lc, no noise substitution") +
      field("bitrate", std::to_string(settings.bitrateKbps)) +
      field("channels", "mono as mono, else stereo") +
      field("rate", std::to_string(kConvertedRate)) +
      field("gain", std::to_string(static_cast<int>(settings.gain))) +
      field("gainDb", gain.data()) + field("title", tags.title) +
      field("artist", tags.artist) + field("album", tags.album) +
      spanField(settings.span);
  return hex128(XXH3_128bits(text.data(), text.size()));
}

std::string loudnessKey(const sourceIdentity& source) {
  const std::string text = "brimvale loudness\n" +
                           field("libraries", loudnessLibraryVersions()) +
                           identityFields(source);
  return hex128(XXH3_128bits(text.data(), text.size()));
}

namespace {

// Why the folder open on dir cannot be trusted as a cache: "" when it is a
// folder of the user's own that nobody else may write.
std::string distrust(fileRef dir, const std::string& folder) {
  const auto st = statusOf(dir);
  if (!st || privateToUser(*st)) return "";
  std::array<char, 8> mode{};
  std::snprintf(mode.data(), mode.size(), "%04o", st->permissions);
  return folder + " is owned by " + userName(st->owner) + " with mode " +
         mode.data() + ", not private to you";
}

// Marks the cache folder dir as one, once; quietly does nothing when it
// cannot.
void tagFolder(fileRef dir) {
  const createdFile made = createExclusive(dir, std::string(kTagName));
  if (!made.file) return;
  if (!writeAll(fileRef(made.file),
                reinterpret_cast<const uint8_t*>(kTagText.data()),
                kTagText.size())) {
    removeEntryAt(dir, std::string(kTagName));
  }
}

}  // namespace

std::string untrustedCache(const std::string& folder) {
  const uniqueFd dir = openFolder(folder);
  return dir ? distrust(fileRef(dir), folder) : "";
}

void conversionCache::fail(const std::string& what, int err) {
  if (problem_.empty()) problem_ = what + ": " + std::strerror(err);
}

bool conversionCache::ready() {
  if (opened_) return static_cast<bool>(dir_);
  opened_ = true;
  if (!makeFolders(folder_) || !(dir_ = openFolder(folder_))) {
    fail("can't use " + folder_, errno);
    return false;
  }
  if (std::string why = distrust(fileRef(dir_), folder_); !why.empty()) {
    if (problem_.empty()) problem_ = why + ": converting without it";
    dir_ = uniqueFd();
    return false;
  }
  const auto names = listFolder(fileRef(dir_));
  if (!names) {
    fail("can't read " + folder_, errno);
    dir_ = uniqueFd();
    return false;
  }
  tagFolder(fileRef(dir_));
  for (const std::string& name : *names) {
    if (!isOwnFile(fileRef(dir_), name)) continue;
    if (const auto e = parseEntry(name)) {
      names_[e->key].push_back(name);
      bytes_ += e->size;
    } else if (const auto m = parseLoudness(name)) {
      loudness_[m->first] = m->second;
    }
  }
  return true;
}

std::string conversionCache::problem() {
  const std::lock_guard lock(mutex_);
  return problem_;
}

uniqueFd conversionCache::find(const std::string& key) {
  std::vector<std::string> names;
  int dirFd = -1;
  {
    const std::lock_guard lock(mutex_);
    if (!ready()) return uniqueFd();
    dirFd = dir_.get();
    if (const auto it = names_.find(key); it != names_.end()) {
      names = it->second;
    }
  }
  const fileRef dir(dirFd);
  for (const std::string& name : names) {
    const auto e = parseEntry(name);
    uniqueFd fd = openEntryToRead(dir, name);
    const auto st = fd ? statusOf(fileRef(fd)) : std::nullopt;
    if (st && (st->kind != fileKind::regular || st->owner != currentUser())) {
      continue;  // not the cache's own: never read, never removed
    }
    if (st && static_cast<uint64_t>(st->size) == e->size &&
        fileHash(fd.get(), false) == e->hash) {
      touchNow(fileRef(fd));  // its use: the least recent goes first
      return fd;
    }
    if (fd) removeEntryAt(dir, name);  // damaged: made again
    const std::lock_guard lock(mutex_);
    std::erase(names_[key], name);
    bytes_ -= std::min(bytes_, e->size);
  }
  return uniqueFd();
}

// A new temporary file in the folder; empty when none can be made.
uniqueFd conversionCache::temporary(fileRef dir, const std::string& key,
                                    std::string& name) {
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      name = formatTemporary(key, serial_++);
    }
    createdFile made = createExclusive(dir, name);
    if (made.file || !made.nameTaken) return std::move(made.file);
  }
}

bool conversionCache::keep(const std::string& key, int fd) {
  const auto st = statusOf(fileRef(fd));
  const auto hash = st ? fileHash(fd, false) : std::nullopt;
  if (!hash) return false;
  const entryName entry{key, static_cast<uint64_t>(st->size), *hash};
  int dirFd = -1;
  {
    const std::lock_guard lock(mutex_);
    if (!ready()) return false;
    dirFd = dir_.get();
  }
  const fileRef dir(dirFd);
  std::string temp;
  const uniqueFd out = temporary(dir, key, temp);
  const std::string name = formatEntry(entry);
  const bool kept =
      out && copyWhole(fd, out.get()) && renameReplacing(dir, temp, name);
  const int err = errno;
  const std::lock_guard lock(mutex_);
  if (!kept) {
    if (out) removeEntryAt(dir, temp);
    fail("can't write " + folder_, err);
    return false;
  }
  auto& names = names_[key];
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(name);
    bytes_ += entry.size;
  }
  if (bytes_ > capBytes_) trim();
  return true;
}

namespace {

// One file of the cache as trimming weighs it.
struct usedFile {
  std::string name;
  int64_t usedNs = 0;  // its modification time: when it was last used
  uint64_t size = 0;
};

}  // namespace

void conversionCache::trim() {
  const fileRef dir(dir_);
  const auto names = listFolder(dir);
  if (!names) return;
  std::vector<usedFile> entries;
  const int64_t staleBefore = nowNs() - kStaleNs;
  for (const std::string& name : *names) {
    if (!isOwnFile(dir, name)) continue;
    const auto st = entryStatusAt(dir, name);
    if (!st) continue;
    if (isTemporary(name) && st->mtimeNs < staleBefore) {
      removeEntryAt(dir, name);  // left by a stopped run
    } else if (const auto e = parseEntry(name)) {
      entries.push_back({name, st->mtimeNs, e->size});
    }
  }
  std::sort(
      entries.begin(), entries.end(),
      [](const usedFile& a, const usedFile& b) { return a.usedNs < b.usedNs; });
  bytes_ = 0;
  for (const usedFile& e : entries) bytes_ += e.size;
  for (const usedFile& e : entries) {
    if (bytes_ <= capBytes_) break;
    if (!removeEntryAt(dir, e.name)) continue;
    bytes_ -= e.size;
    std::erase(names_[parseEntry(e.name)->key], e.name);
  }
}

std::optional<measuredLoudness> conversionCache::findLoudness(
    const std::string& key) {
  const std::lock_guard lock(mutex_);
  if (!ready()) return std::nullopt;
  const auto it = loudness_.find(key);
  if (it == loudness_.end()) return std::nullopt;
  return it->second;
}

void conversionCache::keepLoudness(const std::string& key,
                                   const measuredLoudness& measured) {
  // A loudness of -14.25 and a peak of 0.5 give "KEY_-1425_500000.r128". This object remembers the
  // exact values, while a later run reads the rounded ones from the name.
  const std::string name =
      key + kSeparator +
      std::to_string(std::lround(measured.lufs * kCentiUnits)) + kSeparator +
      std::to_string(std::lround(measured.peak * kMicroUnits)) +
      std::string(kLoudnessSuffix);
  const std::lock_guard lock(mutex_);
  if (!ready()) return;
  // Its name is all it says: made at once, it is whole or not there.
  const createdFile made = createExclusive(fileRef(dir_), name);
  // A name already taken states the same key and rounded values, so it counts as kept.
  if (made.file || made.nameTaken) loudness_[key] = measured;
}

namespace {

// What folder holds, the files that are not the cache's among it; with
// clear, the cache's own files removed. nullopt when it cannot be listed
// or one of the cache's files stays.
std::optional<cacheSummary> surveyCache(const std::string& folder, bool clear) {
  const uniqueFd dir = openFolder(folder);
  if (!dir) {
    return errno == ENOENT ? std::optional(cacheSummary{}) : std::nullopt;
  }
  const auto names = listFolder(fileRef(dir));
  if (!names) return std::nullopt;
  cacheSummary summary;
  for (const std::string& name : *names) {
    if (name == kTagName || name == "." || name == "..") continue;
    if (!isOwnFile(fileRef(dir), name)) {
      summary.others.push_back(name);
      continue;
    }
    if (const auto e = parseEntry(name)) {
      ++summary.entries;
      summary.bytes += e->size;
    }
    if (clear && !removeEntryAt(fileRef(dir), name)) return std::nullopt;
  }
  std::sort(summary.others.begin(), summary.others.end());
  return summary;
}

}  // namespace

std::optional<cacheSummary> summarizeCache(const std::string& folder) {
  return surveyCache(folder, false);
}

std::optional<cacheSummary> clearCache(const std::string& folder) {
  return surveyCache(folder, true);
}
