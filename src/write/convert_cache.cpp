/*
 * Stores converted tracks and loudness measurements in one folder whose file names carry all the
 * bookkeeping, so there is no index to fall out of step. The first call that needs the folder
 * lists it into names_, loudness_ and bytes_, and later calls add this run's own changes. keep()
 * goes through a temporary file and a rename, then trims by modification time, which find() renews
 * on a hit. mutex_ guards the shared state, while the hashing and copying of tracks run outside
 * it. summarizeCache() and clearCache() work from the folder's names alone, without a cache
 * object.
 */
#include "write/convert_cache.h"

#include <xxhash.h>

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

#include "platform/fast_copy.h"
#include "platform/folder_ops.h"
#include "version.h"

namespace {

constexpr std::string_view kFolderName = "brimvale/";
constexpr std::string_view kEntrySuffix = ".m4a";
constexpr std::string_view kLoudnessSuffix = ".r128";
constexpr std::string_view kTempPrefix = "tmp_";
constexpr char kSeparator = '_';
constexpr std::size_t kKeyDigits = 32;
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

struct hashStateFreer {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};
using hashStatePtr = std::unique_ptr<XXH3_state_t, hashStateFreer>;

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
  const hashStatePtr state(XXH3_createState());
  // The null test must come before the reset, and the reset before the first update. The same wide
  // has to reach reset, update and digest, as the two widths use separate calls.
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

// A name of the cache split at its separators, its suffix taken off;
// empty when it does not end in suffix or begin with a key.
std::vector<std::string_view> nameFields(std::string_view name,
                                         std::string_view suffix) {
  // The fields returned are views into the caller's characters and must not outlive them.
  if (!name.ends_with(suffix)) return {};
  name.remove_suffix(suffix.size());
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t sep = name.find(kSeparator, at);
    // For the last field sep is npos, so the length wraps to a huge number and substr takes all
    // that is left.
    fields.push_back(name.substr(at, sep - at));
    if (sep == std::string_view::npos) break;
    at = sep + 1;
  }
  if (fields.size() != 3 || fields[0].size() != kKeyDigits) return {};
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
  const auto size = f.empty() ? std::nullopt : number(f[1]);
  // The sign is checked before the cast below, where a negative size would turn into a huge
  // unsigned one and swell the byte count.
  if (!size || *size < 0 || f[2].size() != 16) return std::nullopt;
  return entryName{std::string(f[0]), static_cast<uint64_t>(*size),
                   std::string(f[2])};
}

// A measurement's name: its key and what it measured.
std::optional<std::pair<std::string, measuredLoudness>> parseLoudness(
    std::string_view name) {
  const auto f = nameFields(name, kLoudnessSuffix);
  const auto centiLufs = f.empty() ? std::nullopt : number(f[1]);
  const auto microPeak = f.empty() ? std::nullopt : number(f[2]);
  if (!centiLufs || !microPeak || *microPeak <= 0) return std::nullopt;
  return std::pair{
      std::string(f[0]),
      measuredLoudness{static_cast<double>(*centiLufs) / kCentiUnits,
                       static_cast<double>(*microPeak) / kMicroUnits}};
}

// The inverse of parseEntry(). The two must change together, or entries written would no longer be
// listed, checked or trimmed.
std::string formatEntry(const entryName& e) {
  return e.key + kSeparator + std::to_string(e.size) + kSeparator + e.hash +
         std::string(kEntrySuffix);
}

// True for every name the cache writes: entries, measurements and
// temporary files.
bool isCacheFile(std::string_view name) {
  return parseEntry(name) || parseLoudness(name) ||
         name.starts_with(kTempPrefix);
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
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg == '/') {
    return withTrailingSlash(xdg) + std::string(kFolderName);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return withTrailingSlash(home) + ".cache/" + std::string(kFolderName);
}

std::optional<sourceIdentity> identify(int fd) {
  const auto st = statusOf(fileRef(fd));
  // The 128-bit hash goes into keys, where a clash could give one source another's track; entry
  // names carry the 64-bit one to show damage.
  auto hash = st ? fileHash(fd, true) : std::nullopt;
  if (!hash) return std::nullopt;
  return sourceIdentity{st->size, st->mtimeNs, std::move(*hash)};
}

std::string conversionKey(const sourceIdentity& source,
                          const encodeSettings& settings,
                          const audioTags& tags) {
  std::array<char, 32> gain{};
  // Rounded to two decimals, so gains of 1.231 and 1.234 both give "1.23" and can share an entry.
  std::snprintf(gain.data(), gain.size(), "%.2f", settings.gainDb);
  // Whatever changes the converted bytes must appear in this text, or find() would return a track
  // made with other settings. Rewording or reordering it turns existing entries into misses.
  const std::string text =
      "brimvale conversion\n" + field("version", kVersion) +
      field("libraries", audioLibraryVersions()) + identityFields(source) +
      field("profile", "aac-lc") +
      field("bitrate", std::to_string(settings.bitrateKbps)) +
      field("channels", "mono as mono, else stereo") +
      field("rate", std::to_string(kConvertedRate)) +
      field("gain", std::to_string(static_cast<int>(settings.gain))) +
      field("gainDb", gain.data()) + field("title", tags.title) +
      field("artist", tags.artist) + field("album", tags.album);
  return hex128(XXH3_128bits(text.data(), text.size()));
}

// Settings and tags stay out, so one measurement serves conversions of the source at different
// bitrates or with new titles.
std::string loudnessKey(const sourceIdentity& source) {
  const std::string text = "brimvale loudness\n" +
                           field("libraries", audioLibraryVersions()) +
                           identityFields(source);
  return hex128(XXH3_128bits(text.data(), text.size()));
}

void conversionCache::fail(const std::string& what, int err) {
  if (problem_.empty()) problem_ = what + ": " + std::strerror(err);
}

bool conversionCache::ready() {
  if (opened_) return static_cast<bool>(dir_);
  // Set before anything is tried: a folder that fails once is not tried again by this object, and
  // later calls return false at once.
  opened_ = true;
  if (!makeFolders(folder_) || !(dir_ = openFolder(folder_))) {
    fail("can't use " + folder_, errno);
    return false;
  }
  const auto names = listFolder(fileRef(dir_));
  if (!names) {
    fail("can't read " + folder_, errno);
    dir_ = uniqueFd();
    return false;
  }
  // Sizes come from the names and no entry is opened here; find() checks the bytes when one is
  // wanted. Temporary names match neither parser and are left to trim().
  for (const std::string& name : *names) {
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
    // Once ready() has succeeded dir_ is not replaced, so the descriptor can be used after the
    // lock is dropped.
    dirFd = dir_.get();
    if (const auto it = names_.find(key); it != names_.end()) {
      names = it->second;
    }
  }
  const fileRef dir(dirFd);
  // The names were copied under the lock, so a long hash here does not hold up other threads. A
  // key has several names when its conversion was kept with differing bytes.
  for (const std::string& name : names) {
    // Used below without a test: names_ holds names that parsed or that keep() built, which is why
    // a key must be 32 digits without a separator.
    const auto e = parseEntry(name);
    uniqueFd fd = openEntryToRead(dir, name);
    const auto st = fd ? statusOf(fileRef(fd)) : std::nullopt;
    // The size is compared first, which saves reading a file of the wrong length. The hash reads
    // at offsets, so fd is returned still at its start.
    if (st && static_cast<uint64_t>(st->size) == e->size &&
        fileHash(fd.get(), false) == e->hash) {
      touchNow(fileRef(fd));  // its use: the least recent goes first
      return fd;
    }
    if (fd) removeEntryAt(dir, name);  // damaged: made again
    const std::lock_guard lock(mutex_);
    std::erase(names_[key], name);
    // The min keeps the unsigned count from wrapping when trim() on another thread has already
    // lowered it.
    bytes_ -= std::min(bytes_, e->size);
  }
  return uniqueFd();
}

// A new temporary file in the folder; empty when none can be made.
uniqueFd conversionCache::temporary(fileRef dir, std::string& name) {
  // Tries tmp_0, tmp_1 and so on. The lock gives threads different numbers, and exclusive creation
  // passes over names other runs hold; a failure for another reason ends the loop.
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      name = std::string(kTempPrefix) + std::to_string(serial_++);
    }
    createdFile made = createExclusive(dir, name);
    if (made.file || !made.nameTaken) return std::move(made.file);
  }
}

bool conversionCache::keep(const std::string& key, int fd) {
  const auto st = statusOf(fileRef(fd));
  // The hash is taken from the given file, not from the copy, so a copy that came out different
  // fails its check in find().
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
  const uniqueFd out = temporary(dir, temp);
  const std::string name = formatEntry(entry);
  const bool kept =
      out && copyWhole(fd, out.get()) && renameReplacing(dir, temp, name);
  // Saved at once, since the removal below may change errno before it is reported.
  const int err = errno;
  const std::lock_guard lock(mutex_);
  if (!kept) {
    if (out) removeEntryAt(dir, temp);
    fail("can't write " + folder_, err);
    return false;
  }
  auto& names = names_[key];
  // The same key and bytes give the same name. The rename has then replaced the earlier file, and
  // counting its size again would make bytes_ too large.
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
  // The folder is listed afresh because other runs add and remove files that names_ does not know
  // of. Measurements are not weighed and stay.
  const auto names = listFolder(dir);
  if (!names) return;
  std::vector<usedFile> entries;
  const int64_t staleBefore = nowNs() - kStaleNs;
  for (const std::string& name : *names) {
    const auto st = entryStatusAt(dir, name);
    if (!st) continue;
    // A younger temporary file may belong to a run that is still writing it.
    if (name.starts_with(kTempPrefix) && st->mtimeNs < staleBefore) {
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
  // With a cap of 100 and entries of 50, 40 and 30, oldest first, the total of 120 falls to 70
  // after one removal and the loop stops. An entry larger than the cap can go as well, even one
  // just kept.
  for (const usedFile& e : entries) {
    if (bytes_ <= capBytes_) break;
    // A file that stays is still counted, so more recently used ones go in its stead.
    if (!removeEntryAt(dir, e.name)) continue;
    bytes_ -= e.size;
    // For another run's key this adds an empty list, which find() treats as no entry.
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

std::optional<cacheSummary> summarizeCache(const std::string& folder) {
  const uniqueFd dir = openFolder(folder);
  if (!dir) {
    return errno == ENOENT ? std::optional(cacheSummary{}) : std::nullopt;
  }
  const auto names = listFolder(fileRef(dir));
  if (!names) return std::nullopt;
  cacheSummary summary;
  for (const std::string& name : *names) {
    if (const auto e = parseEntry(name)) {
      ++summary.entries;
      summary.bytes += e->size;
    }
  }
  return summary;
}

std::optional<cacheSummary> clearCache(const std::string& folder) {
  auto summary = summarizeCache(folder);
  const uniqueFd dir = openFolder(folder);
  // For a folder that does not exist, summary is the empty one and is returned as it stands.
  if (!summary || !dir) return summary;
  const auto names = listFolder(fileRef(dir));
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    // Unlike trim(), this takes temporary files of whatever age. It stops at the first file that
    // cannot be removed, with those before it already gone.
    if (isCacheFile(name) && !removeEntryAt(fileRef(dir), name)) {
      return std::nullopt;
    }
  }
  return summary;
}
