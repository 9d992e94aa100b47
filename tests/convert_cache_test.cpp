// The conversion cache's folder: entries found whole or not at all, the
// least recently used going first beyond the cap, and clearing only its
// own files.
#include "write/convert_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/scratch_file.h"
#include "test_util.h"

namespace {

using testutil::readFile;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// A key as the cache names its entries.
std::string keyOf(char c) { return std::string(32, c); }

// An unnamed file holding bytes, its offset at its end as a conversion
// leaves it.
uniqueFd fileOf(const std::string& bytes) {
  uniqueFd fd = openScratchFile();
  EXPECT_TRUE(writeAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()),
                       bytes.size()));
  return fd;
}

// All of the file open on fd, read from its start.
std::string contentOf(int fd) {
  std::string out;
  std::array<char, 4096> buf{};
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buf.data(), buf.size(), at);
    if (got <= 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(got));
    at += got;
  }
}

constexpr const char* kTag = "CACHEDIR.TAG";

// The names of dir's files but the cache's tag.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  names.erase(kTag);
  return names;
}

TEST(ConvertCache, KeepsAndFindsWholeEntriesOnly) {
  const tempDir t;
  const std::string folder = (t / "a/b/cache").string() + "/";
  const std::string bytes = testutil::randomBytes(100000, 7);
  {
    conversionCache cache(folder, kDefaultCacheBytes);
    const uniqueFd made = fileOf(bytes);
    ASSERT_TRUE(cache.keep(keyOf('a'), made.get()));
    EXPECT_EQ(::lseek(made.get(), 0, SEEK_CUR), 100000) << "offset moved";
    EXPECT_EQ(contentOf(cache.find(keyOf('a')).get()), bytes);
    EXPECT_FALSE(cache.find(keyOf('b')));
    EXPECT_EQ(cache.problem(), "");
  }
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all);
  const fs::path entry = fs::path(folder) / *namesIn(folder).begin();
  // What a later run finds, after each way an entry can be damaged.
  const struct {
    std::string name;
    std::string bytes;  // written over the entry
  } damages[] = {{"whole", bytes},
                 {"one byte changed", "x" + bytes.substr(1)},
                 {"cut short", bytes.substr(0, 4096)},
                 {"longer", bytes + "x"}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    writeFile(entry, d.bytes);
    conversionCache later(folder, kDefaultCacheBytes);
    const uniqueFd found = later.find(keyOf('a'));
    EXPECT_EQ(static_cast<bool>(found), d.bytes == bytes);
    if (found) {
      EXPECT_EQ(contentOf(found.get()), bytes);
    }
    EXPECT_EQ(fs::exists(entry), d.bytes == bytes) << "a damaged one goes";
    if (!found) {
      const uniqueFd again = fileOf(bytes);
      ASSERT_TRUE(later.keep(keyOf('a'), again.get()));
    }
  }
}

TEST(ConvertCache, TheLeastRecentlyUsedGoFirstBeyondTheCap) {
  const tempDir t;
  const std::string folder = t.str() + "/";
  const std::string bytes(1000, 'x');
  conversionCache cache(folder, 2500);
  for (const char key : {'a', 'b'}) {
    ASSERT_TRUE(cache.keep(keyOf(key), fileOf(bytes).get()));
  }
  // Used times apart, so that the order is told by the clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(cache.find(keyOf('a')));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(cache.keep(keyOf('c'), fileOf(bytes).get()));
  EXPECT_TRUE(cache.find(keyOf('a')));
  EXPECT_FALSE(cache.find(keyOf('b')));
  EXPECT_TRUE(cache.find(keyOf('c')));
  EXPECT_EQ(namesIn(t.path()).size(), 2U);
  // One larger than the cap is not kept at all.
  conversionCache tiny(folder, 500);
  EXPECT_TRUE(tiny.keep(keyOf('d'), fileOf(bytes).get()));
  EXPECT_FALSE(tiny.find(keyOf('d')));
  EXPECT_TRUE(namesIn(t.path()).empty());
}

TEST(ConvertCache, MeasurementsAreKeptBesideTheEntries) {
  const tempDir t;
  const std::string folder = t.str() + "/";
  conversionCache(folder, kDefaultCacheBytes)
      .keepLoudness(keyOf('e'), {.lufs = -12.04, .peak = 0.25});
  conversionCache later(folder, kDefaultCacheBytes);
  const auto found = later.findLoudness(keyOf('e'));
  ASSERT_TRUE(found);
  EXPECT_DOUBLE_EQ(found->lufs, -12.04);
  EXPECT_DOUBLE_EQ(found->peak, 0.25);
  EXPECT_FALSE(later.findLoudness(keyOf('f')));
}

// Clearing removes entries, measurements and a stopped run's temporary
// files, and nothing else of a folder that may be any folder.
TEST(ConvertCache, InfoAndClearCountEntriesAndTouchNothingElse) {
  const tempDir t;
  const std::string folder = t.str() + "/";
  EXPECT_EQ(summarizeCache(folder + "none/")->entries, 0);
  {
    conversionCache cache(folder, kDefaultCacheBytes);
    ASSERT_TRUE(cache.keep(keyOf('a'), fileOf("12345").get()));
    ASSERT_TRUE(cache.keep(keyOf('b'), fileOf("678").get()));
    cache.keepLoudness(keyOf('c'), {.lufs = -20, .peak = 0.5});
  }
  writeFile(t / ("tmp_" + keyOf('d') + "_0.part"), "part of an entry");
  // Names a user may give files, some shaped like the cache's own.
  const std::string key = keyOf('a');
  const std::set<std::string> others{
      "notes.txt",
      "a_1_2.m4a",
      key + "_5_x.m4a",
      key + "_5_0123456789abcdeg.m4a",
      key + "_05_0123456789abcdef.m4a",
      std::string(32, 'A') + "_5_0123456789abcdef.m4a",
      key + "_-5_0.r128",
      "tmp_",
      "tmp_notes.txt",
      "tmp_" + key + "_x.part",
      "tmp_dir"};
  for (const std::string& name : others) writeFile(t / name, "mine");
  fs::remove(t / "tmp_dir");
  fs::create_directory(t / "tmp_dir");
  writeFile(t / "tmp_dir" / "inside", "mine");
  const std::vector<std::string> listed(others.begin(), others.end());
  const auto info = summarizeCache(folder);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->entries, 2);
  EXPECT_EQ(info->bytes, 8U);
  EXPECT_EQ(info->others, listed);
  const auto cleared = clearCache(folder);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->entries, 2);
  EXPECT_EQ(cleared->others, listed);
  EXPECT_EQ(namesIn(t.path()), others);
  EXPECT_TRUE(fs::exists(t / "tmp_dir" / "inside"));
}

// Whoever else may write the folder could plant an entry under any key, so
// such a folder is not used at all; and an entry that is not a regular
// file of the user's own is never read (nor removed: it is not the cache's).
TEST(ConvertCache, TrustsOnlyWhatIsItsUsersOwn) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    fs::perms folderMode;
    bool folderNobody;
    const char* entryIs;  // "file", "link", "folder" or "nobody's"
    bool found;
  } cases[] = {
      {"a folder of the user's own", fs::perms::owner_all, false, "file", true},
      {"a folder all may write", fs::perms::all, false, "file", false},
      {"a folder its group may write",
       fs::perms::owner_all | fs::perms::group_all, false, "file", false},
      {"another user's folder", fs::perms::owner_all, true, "file", false},
      {"an entry that is a link", fs::perms::owner_all, false, "link", false},
      {"an entry that is a folder", fs::perms::owner_all, false, "folder",
       false},
      {"another user's entry", fs::perms::owner_all, false, "nobody's", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool needsRoot =
        c.folderNobody || std::string_view(c.entryIs) == "nobody's";
    if (needsRoot && !root) continue;  // only root gives files away
    const tempDir t;
    const std::string folder = (t / "cache").string() + "/";
    const std::string bytes = testutil::randomBytes(5000, 3);
    conversionCache(folder, kDefaultCacheBytes)
        .keep(keyOf('a'), fileOf(bytes).get());
    const fs::path entry = fs::path(folder) / *namesIn(folder).begin();
    const std::string kind = c.entryIs;
    if (kind == "link" || kind == "folder") {
      fs::rename(entry, t / "elsewhere");
      if (kind == "link") fs::create_symlink(t / "elsewhere", entry);
      if (kind == "folder") fs::create_directory(entry);
    }
    if (kind == "nobody's") {
      ASSERT_EQ(::chown(entry.c_str(), kNobody, 0), 0);
    }
    if (c.folderNobody) {
      ASSERT_EQ(::chown(folder.c_str(), kNobody, 0), 0);
    }
    fs::permissions(folder, c.folderMode);
    conversionCache later(folder, kDefaultCacheBytes);
    EXPECT_EQ(static_cast<bool>(later.find(keyOf('a'))), c.found);
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry))) << "left as it was";
    const bool trusted =
        !c.folderNobody && c.folderMode == fs::perms::owner_all;
    EXPECT_EQ(untrustedCache(folder).empty(), trusted);
    if (trusted) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(c.folderMode));
    if (root) {
      const std::string owner = c.folderNobody ? "nobody" : "root";
      EXPECT_EQ(untrustedCache(folder), folder + " is owned by " + owner +
                                            " with mode " + mode +
                                            ", not private to you");
    }
    EXPECT_FALSE(later.keep(keyOf('b'), fileOf(bytes).get()));
    EXPECT_EQ(later.problem(),
              untrustedCache(folder) + ": converting without it");
    EXPECT_EQ(namesIn(folder).size(), 1U) << "nothing written there";
  }
}

// A folder the cache uses is tagged as a cache, so that backups pass it
// over; a stopped run's temporary file goes once it is old, a user's file
// of any name stays.
TEST(ConvertCache, IsTaggedAndTrimsOnlyItsOwnLeftovers) {
  const tempDir t;
  const std::string folder = t.str() + "/";
  const std::string stale = "tmp_" + keyOf('d') + "_7.part";
  const std::set<std::string> users{"tmp_report.txt", "tmp_7.part", "tmp_"};
  for (const std::string& name : users) writeFile(t / name, "mine");
  writeFile(t / stale, "part of an entry");
  const auto threeDaysAgo =
      fs::file_time_type::clock::now() - std::chrono::hours(72);
  for (const auto& e : fs::directory_iterator(t.path())) {
    fs::last_write_time(e.path(), threeDaysAgo);
  }
  conversionCache cache(folder, 3);  // every keep trims, its own entry too
  ASSERT_TRUE(cache.keep(keyOf('a'), fileOf("12345").get()));
  EXPECT_EQ(namesIn(t.path()), users);
  EXPECT_TRUE(readFile(t / kTag).starts_with(
      "Signature: 8a477f597d28d172789f06886806bc55\n"));
}

// A folder that cannot be made is told once, naming it; nothing is found
// or kept there.
TEST(ConvertCache, AFolderThatCannotBeMadeIsTold) {
  const tempDir t;
  writeFile(t / "file", "");
  const std::string folder = (t / "file/cache").string() + "/";
  conversionCache cache(folder, kDefaultCacheBytes);
  EXPECT_FALSE(cache.find(keyOf('a')));
  EXPECT_FALSE(cache.keep(keyOf('a'), fileOf("x").get()));
  EXPECT_EQ(cache.problem(), "can't use " + folder + ": Not a directory");
}

TEST(ConvertCache, DefaultFolderFollowsTheEnvironment) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const std::string savedXdg = xdg != nullptr ? xdg : "";
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  const struct {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::optional<std::string> folder;
  } cases[] = {
      {"/x/cache", "/home/me", "/x/cache/brimvale/"},
      {"/x/cache/", "/home/me", "/x/cache/brimvale/"},
      {"relative", "/home/me", "/home/me/.cache/brimvale/"},
      {nullptr, "/home/me", "/home/me/.cache/brimvale/"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg != nullptr ? c.xdg : "(unset)");
    if (c.xdg != nullptr) {
      setenv("XDG_CACHE_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    setenv("HOME", c.home, 1);
    EXPECT_EQ(defaultCacheFolder(), c.folder);
  }
  setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
