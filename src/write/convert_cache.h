// The conversion cache: every converted track kept in a folder on the
// computer, under a key of what decides its bytes, so that no run converts
// the same source with the same settings twice.
//
// An entry is one file, "KEY_SIZE_HASH.m4a": its key (32 hex digits), its
// size and a hash of its bytes (16 hex digits). It is written under a
// temporary name and renamed, so that an entry's name stands only for a
// whole file; one whose bytes no longer match its name is removed when it
// is found. A loudness measurement is an empty file "KEY_CENTILUFS_PEAK.r128"
// made at once under its name. Several runs may share the folder: what one
// writes is whole before the others can see it, and what one removes the
// others miss and make again. Only the user's own folder, which nobody
// else may write, is trusted: anyone who could write it could plant an
// entry under any key.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "platform/file_io.h"

inline constexpr uint64_t kDefaultCacheBytes = uint64_t{4} << 30;  // 4 GiB

// The cache folder without --cache, ending in "/": $XDG_CACHE_HOME/brimvale
// (when that is an absolute path), else $HOME/.cache/brimvale; nullopt when
// neither variable says.
std::optional<std::string> defaultCacheFolder();

// What a source is now, as the cache knows it.
struct sourceIdentity {
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
  std::string hash;     // of all its bytes: 32 hex digits
};
// The identity of the file open on fd, read through from its start without
// moving its offset; nullopt when it cannot be read.
std::optional<sourceIdentity> identify(int fd);

// The key of a conversion of source with settings (its gainDb chosen) and
// tags: everything that decides the converted bytes, the libraries'
// versions and this program's among them.
std::string conversionKey(const sourceIdentity& source,
                          const encodeSettings& settings,
                          const audioTags& tags);
// The key of a loudness measurement of source.
std::string loudnessKey(const sourceIdentity& source);

// The cache folder of one run, opened on first use; its functions may be
// called from several threads at once.
class conversionCache {
 public:
  // folder ends in "/"; capBytes bounds the entries' total size.
  conversionCache(std::string folder, uint64_t capBytes)
      : folder_(std::move(folder)), capBytes_(capBytes) {}
  const std::string& folder() const { return folder_; }
  // key's entry, open for reading and marked as used now; empty when there
  // is none that matches its name (such a one is removed).
  uniqueFd find(const std::string& key);
  // Keeps a copy of the file open on fd (read from its start, its offset
  // unmoved) as key's entry, then removes the least recently used entries
  // beyond the cap. False when it cannot be written.
  bool keep(const std::string& key, int fd);
  // The measurement kept under key, nullopt when there is none.
  std::optional<measuredLoudness> findLoudness(const std::string& key);
  // Keeps measured under key; quietly does nothing when it cannot.
  void keepLoudness(const std::string& key, const measuredLoudness& measured);
  // What went wrong first with the folder, naming it; "" while nothing did.
  std::string problem();

 private:
  // Opens (making it if need be) and lists the folder, once; false when it
  // cannot be used. Called with mutex_ held.
  bool ready();
  // Removes entries, least recently used first, until the rest fit the
  // cap. Called with mutex_ held.
  void trim();
  // A new temporary file for key's entry in the folder dir, named name;
  // empty when none can be made.
  uniqueFd temporary(fileRef dir, const std::string& key, std::string& name);
  // Notes what went wrong, when it is the first. Called with mutex_ held.
  void fail(const std::string& what, int err);

  std::mutex mutex_;
  std::string folder_;
  uint64_t capBytes_;
  bool opened_ = false;
  uniqueFd dir_;
  std::map<std::string, std::vector<std::string>> names_;  // by key
  std::map<std::string, measuredLoudness> loudness_;       // by key
  uint64_t bytes_ = 0;  // of the entries listed or kept
  unsigned serial_ = 0;
  std::string problem_;
};

// Why folder (ending in "/"), which exists, may not serve as a cache: it is
// another user's, or others may write it (naming its owner and mode); ""
// when it may, or does not exist.
std::string untrustedCache(const std::string& folder);

// What a cache folder holds: its entries (conversions) and their bytes, and
// the names of what the cache did not make (left alone, in order).
struct cacheSummary {
  int64_t entries = 0;
  uint64_t bytes = 0;
  std::vector<std::string> others;
};
// The summary of folder (ending in "/"); nothing when it does not exist.
// nullopt when it cannot be listed.
std::optional<cacheSummary> summarizeCache(const std::string& folder);
// Removes the cache's own files from folder: regular files of the user's
// with the exact names it writes, nothing else. Returns what was there;
// nullopt when it cannot be listed or one of those files stays.
std::optional<cacheSummary> clearCache(const std::string& folder);
