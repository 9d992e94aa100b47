// Whole runs with the conversion cache: a second card is copied from it
// byte for byte, whatever run fills it, on a folder or a FAT card; a
// damaged or half-written entry is never used; two runs share it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "card/card_names.h"
#include "card/manifest.h"
#include "mount_util.h"
#include "test_util.h"
#include "write/convert_cache.h"

namespace {

using testutil::fakeTrack;
using testutil::playlistXml;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runResult;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// MP3 tones of their own pitch each in t/music and a playlist of them in
// t/list.xml.
struct library {
  explicit library(int tracks, double seconds = 1) {
    fs::create_directories(t / "music");
    std::vector<fakeTrack> entries;
    std::vector<int> items;
    for (int n = 0; n < tracks; ++n) {
      const fs::path path = t / "music" / (std::to_string(n) + ".mp3");
      EXPECT_TRUE(writeTone(path.string(), {.format = toneFormat::mp3,
                                            .seconds = seconds,
                                            .frequency = 440.0 + 50 * n}));
      entries.push_back({n + 1,
                         {{"Name", "T" + std::to_string(n)},
                          {"Location", "file://localhost" + path.string()}}});
      items.push_back(n + 1);
    }
    writeFile(t / "list.xml", playlistXml(entries, items));
  }
  std::string list() const { return (t / "list.xml").string(); }
  std::string cache() const { return (t / "cache").string(); }
  // A fresh empty folder t/name.
  fs::path card(const std::string& name) const {
    fs::create_directories(t / name);
    return t / name;
  }
  tempDir t;
};

// Runs brimvale with args, with the variables env ("NAME=VALUE") set.
runResult brimvale(const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
  std::vector<std::string> words = env;
  words.emplace_back(BRIMVALE_BIN);
  words.insert(words.end(), args.begin(), args.end());
  return testutil::runProgram("/usr/bin/env", words);
}

// "" when the two cards hold the same files, byte for byte; else the first
// name that differs.
std::string difference(const fs::path& a, const fs::path& b) {
  const auto fa = testutil::folderBytes(a, kManifestName);
  const auto fb = testutil::folderBytes(b, kManifestName);
  for (const auto& [name, bytes] : fa) {
    const auto other = fb.find(name);
    if (other == fb.end() || other->second != bytes) return name;
  }
  return fa.size() == fb.size() ? "" : "the number of files";
}

void expectClean(const fs::path& card) {
  const auto check = testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string()});
  EXPECT_EQ(check.status, 0) << check.out;
}

// A TMPDIR where nothing can be written: a run that converts anything fails
// that track, one that finds every conversion in the cache does not.
std::string noScratch(const library& lib) {
  return "TMPDIR=" + (lib.t / "none").string();
}

// The entries the cache folder holds, each whole: a cache opened on it
// finds every one (a damaged one it would remove).
std::vector<std::string> wholeEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  conversionCache cache(folder + "/", kDefaultCacheBytes);
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".m4a")) continue;
    EXPECT_TRUE(cache.find(name.substr(0, 32))) << name;
    EXPECT_TRUE(fs::exists(e.path())) << name << " was damaged";
    names.push_back(name);
  }
  return names;
}

TEST(Cache, ASecondCardIsCopiedFromItWhateverRunFillsIt) {
  const library lib(3);
  const fs::path first = lib.card("first");
  const auto cold =
      brimvale({"-c", "--cache", lib.cache(), lib.list(), first.string()});
  ASSERT_EQ(cold.status, 0) << cold.out;
  EXPECT_EQ(wholeEntries(lib.cache()).size(), 3U);
  const struct {
    std::string name;
    std::vector<std::string> options;
    bool fat = false;
  } runs[] = {
      {"a plain run", {"-c"}},
      {"an update", {"-u", "-c"}},
      {"a plain run onto a FAT image", {"-c"}, true},
      {"an update onto a FAT image", {"-u", "-c"}, true},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    const tempDir scratch;
    const fs::path card = scratch / "card";
    fs::create_directory(card);
    std::unique_ptr<testutil::fatMount> fat;
    if (r.fat) {
      fat = std::make_unique<testutil::fatMount>(card, scratch / "fat.img",
                                                 16 << 20);
      if (!fat->mounted()) continue;  // no FAT here; the folder was tried
    }
    std::vector<std::string> args = r.options;
    args.insert(args.end(),
                {"--cache", lib.cache(), lib.list(), card.string()});
    const auto warm = brimvale(args, {noScratch(lib)});
    EXPECT_EQ(warm.status, 0);
    if (args[0] != "-u") {
      EXPECT_EQ(replaceAll(warm.out, card.string(), first.string()), cold.out);
    }
    EXPECT_EQ(difference(card, first), "");
    expectClean(card);
  }
  // Without it, the same run converts, and cannot here.
  const fs::path uncached = lib.card("uncached");
  const auto r = brimvale({"-c", "--no-cache", "--cache", lib.cache(),
                           lib.list(), uncached.string()},
                          {noScratch(lib)});
  EXPECT_NE(r.out.find("write error " + (lib.t / "none").string() + "/\n"),
            std::string::npos)
      << r.out;
}

// An entry whose bytes no longer match is converted again and made anew;
// a source changed since is converted again.
TEST(Cache, WhatNoLongerMatchesIsConvertedAgain) {
  const library lib(2);
  const fs::path first = lib.card("first");
  ASSERT_EQ(brimvale({"-c", "--cache", lib.cache(), lib.list(), first.string()})
                .status,
            0);
  const auto entries = wholeEntries(lib.cache());
  ASSERT_EQ(entries.size(), 2U);
  for (const std::string& name : entries) {
    const fs::path entry = fs::path(lib.cache()) / name;
    std::string bytes = readFile(entry);
    bytes[bytes.size() / 2] ^= 1;
    writeFile(entry, bytes);
  }
  const fs::path second = lib.card("second");
  EXPECT_EQ(
      brimvale({"-c", "--cache", lib.cache(), lib.list(), second.string()})
          .status,
      0);
  EXPECT_EQ(difference(second, first), "");
  EXPECT_EQ(wholeEntries(lib.cache()), entries);
  // The same bytes under a newer time are another source.
  fs::last_write_time(
      lib.t / "music/0.mp3",
      fs::last_write_time(lib.t / "music/0.mp3") + std::chrono::seconds(5));
  const fs::path third = lib.card("third");
  const auto r =
      brimvale({"-c", "--cache", lib.cache(), lib.list(), third.string()},
               {noScratch(lib)});
  EXPECT_NE(r.out.find("write error"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(third / trackFileName(0)));
  EXPECT_EQ(readFile(third / trackFileName(1)),
            readFile(first / trackFileName(1)));
}

// Two runs at once into two cards with one cache both end clean, each card
// what a run without the cache writes.
TEST(Cache, TwoRunsAtOnceShareIt) {
  const library lib(8);
  const fs::path alone = lib.card("alone");
  ASSERT_EQ(brimvale({"-c", "--no-cache", lib.list(), alone.string()}).status,
            0);
  for (int round = 0; round < 2; ++round) {  // into an empty cache, then full
    SCOPED_TRACE(round == 0 ? "an empty cache" : "a full cache");
    std::vector<pid_t> runs;
    std::vector<fs::path> cards;
    for (const char* name : {"a", "b"}) {
      cards.push_back(lib.card(name + std::to_string(round)));
      const pid_t pid = fork();
      if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        execl(BRIMVALE_BIN, BRIMVALE_BIN, "-c", "--jobs", "2", "--cache",
              lib.cache().c_str(), lib.list().c_str(), cards.back().c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      runs.push_back(pid);
    }
    for (const pid_t pid : runs) {
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const fs::path& card : cards) {
      EXPECT_EQ(difference(card, alone), "") << card;
      expectClean(card);
    }
    EXPECT_EQ(wholeEntries(lib.cache()).size(), 8U);
  }
}

// A converting run killed at each step leaves in the cache only whole
// entries; the next run, with that cache, writes what an unbroken run
// writes.
TEST(Cache, AKilledRunLeavesOnlyWholeEntries) {
  const library lib(1);
  const fs::path whole = lib.card("whole");
  ASSERT_EQ(brimvale({"-c", "--no-cache", lib.list(), whole.string()}).status,
            0);
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  bool sawTemporary = false;  // a kill between writing an entry and naming it
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at step " + std::to_string(at));
    fs::remove_all(lib.cache());
    const tempDir cards;
    fs::create_directories(cards / "killed");
    fs::create_directories(cards / "next");
    const auto killed =
        brimvale({"-c", "--jobs", "1", "--cache", lib.cache(), lib.list(),
                  (cards / "killed").string()},
                 {"LD_PRELOAD=" + std::string(KILL_SHIM),
                  "BRIMVALE_KILL_AT=" + std::to_string(at),
                  "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0"});
    const std::size_t kept = wholeEntries(lib.cache()).size();
    if (fs::exists(lib.cache())) {
      for (const auto& e : fs::directory_iterator(lib.cache())) {
        sawTemporary |= e.path().filename().string().starts_with("tmp_");
      }
    }
    const auto next = brimvale(
        {"-c", "--cache", lib.cache(), lib.list(), (cards / "next").string()});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(difference(cards / "next", whole), "");
    expectClean(cards / "next");
    if (killed.status != -1) {
      EXPECT_EQ(kept, 1U);
      EXPECT_TRUE(sawTemporary);
      break;  // the run ended on its own
    }
    ASSERT_LT(at, 1000) << "the run never ends";
  }
}

}  // namespace

// Another user's folder that anyone may write, holding entries planted
// under the right keys (each another track's conversion, named by its own
// size and hash): it is never read, whether it is the default folder or
// named by --cache, and never cleared.
TEST(Cache, AFolderOthersMayWriteIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder away";
  const library lib(3);
  const fs::path fresh = lib.card("fresh");
  ASSERT_EQ(brimvale({"-c", "--no-cache", lib.list(), fresh.string()}).status,
            0);
  const fs::path shared = lib.t / "shared" / "brimvale";
  fs::create_directories(shared);
  const auto first = brimvale({"-c", "--cache", shared.string(), lib.list(),
                               lib.card("first").string()});
  ASSERT_EQ(first.status, 0) << first.out;
  const std::vector<std::string> entries = wholeEntries(shared.string());
  ASSERT_EQ(entries.size(), 3U);
  const std::string planted = entries[0].substr(32);  // _SIZE_HASH.m4a
  for (std::size_t i = 1; i < entries.size(); ++i) {
    fs::remove(shared / entries[i]);
    fs::copy_file(shared / entries[0],
                  shared / (entries[i].substr(0, 32) + planted));
  }
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  fs::permissions(shared, fs::perms::all);
  const auto before = testutil::folderBytes(shared);
  const std::string why =
      shared.string() +
      "/ is owned by nobody with mode 0777, not private to you";

  const fs::path byDefault = lib.card("default");
  const auto run = brimvale({"-c", lib.list(), byDefault.string()},
                            {"XDG_CACHE_HOME=" + (lib.t / "shared").string()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err,
            "hint: the conversion cache: " + why + ": converting without it\n");
  EXPECT_EQ(difference(byDefault, fresh), "");

  const fs::path named = lib.card("named");
  const auto refused =
      brimvale({"-c", "--cache", shared.string(), lib.list(), named.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, why + ": give --cache a folder of your own\n");
  EXPECT_TRUE(fs::is_empty(named));

  const auto clear = brimvale({"--cache-clear", "--cache", shared.string()});
  EXPECT_EQ(clear.status, 1);
  EXPECT_EQ(clear.out, why + ": give --cache a folder of your own\n");
  EXPECT_EQ(testutil::folderBytes(shared), before);
}

// --cache-info and --cache-clear name what the cache did not make, once,
// and leave it.
TEST(Cache, ClearingNamesAndLeavesWhatIsNotTheCaches) {
  const library lib(1);
  ASSERT_EQ(brimvale({"-c", "--cache", lib.cache(), lib.list(),
                      lib.card("card").string()})
                .status,
            0);
  const fs::path cache = lib.cache();
  writeFile(cache / "tmp_notes.txt", "mine");
  fs::create_directory(cache / "tmp_dir");
  const std::string hint = "hint: " + lib.cache() +
                           "/ holds 2 files the cache did not make, left as "
                           "they are: tmp_dir, tmp_notes.txt\n";
  const auto info = brimvale({"--cache-info", "--cache", lib.cache()});
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_EQ(info.err, hint);
  const auto clear = brimvale({"--cache-clear", "--cache", lib.cache()});
  EXPECT_EQ(clear.status, 0) << clear.out;
  EXPECT_EQ(clear.err, hint);
  EXPECT_TRUE(fs::exists(cache / "tmp_notes.txt"));
  EXPECT_TRUE(fs::exists(cache / "tmp_dir"));
  EXPECT_TRUE(wholeEntries(lib.cache()).empty());
}
