// brimvale --update, end to end: it leaves the card a plain run into an
// empty folder leaves, writes only what changed, trusts nothing it cannot
// vouch for, checks the space first, and a killed update is finished by the
// next one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "card/card_names.h"
#include "mount_util.h"
#include "test_util.h"
#include "x000_records.h"

namespace {

using testutil::fakeTrack;
using testutil::playlistXml;
using testutil::randomBytes;
using testutil::readFile;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

inline constexpr char kManifest[] = "BRIMVALE.MAN";

// Library track n: distinct bytes, a size of its own unless size is given.
std::string trackBytes(int n, std::size_t size = 0) {
  const std::string head = "track " + std::to_string(n) + "\n";
  const std::size_t length =
      size != 0 ? size : 1000 + 37 * static_cast<std::size_t>(n);
  return head + randomBytes(length - head.size(), static_cast<uint32_t>(n) + 1);
}

// A folder's files and their bytes, the manifest left out.
std::map<std::string, std::string> files(const fs::path& dir) {
  return testutil::folderBytes(dir, kManifest);
}

// "" when two folders' files are equal, otherwise the names that differ.
std::string difference(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::string>& want) {
  std::string out;
  for (const auto& [name, bytes] : got) {
    const auto w = want.find(name);
    if (w == want.end()) out += name + " is extra; ";
    if (w != want.end() && w->second != bytes) out += name + " differs; ";
  }
  for (const auto& [name, bytes] : want) {
    if (got.count(name) == 0) out += name + " is missing; ";
  }
  return out;
}

// A library in t/music, a card folder t/card, and runs between them.
class rig {
 public:
  rig() {
    fs::create_directories(t / "music");
    fs::create_directories(t / "card");
  }
  fs::path music(int n) const {
    return t / "music" / (std::to_string(n) + ".m4a");
  }
  fs::path card() const { return t / "card"; }
  fs::path cardTrack(int number) const {
    return card() / trackFileName(number);
  }
  std::string cardDir() const { return card().string() + "/"; }
  const tempDir& dir() const { return t; }

  void makeLibrary(int count, std::size_t size = 0) const {
    for (int n = 0; n < count; ++n) writeFile(music(n), trackBytes(n, size));
  }

  // A playlist of library tracks in order, titled "T<n>". A track listed
  // twice adds a filler track, so that the track count covers every item.
  std::string playlist(const std::vector<int>& order) const {
    std::vector<fakeTrack> tracks;
    std::set<int> seen;
    for (const int n : order) {
      if (!seen.insert(n).second) continue;
      tracks.push_back(
          {n + 1,
           {{"Name", "T" + std::to_string(n)},
            {"Location", "file://localhost" + music(n).string()}}});
    }
    for (int filler = 5000; tracks.size() < order.size(); ++filler) {
      tracks.push_back({filler, {}});
    }
    std::vector<int> items;
    for (const int n : order) items.push_back(n + 1);
    return playlistXml(tracks, items);
  }

  // Runs brimvale with options on a playlist of order into folder.
  testutil::runResult run(const std::vector<int>& order,
                          std::vector<std::string> options,
                          const fs::path& folder) const {
    writeFile(t / "list.xml", playlist(order));
    options.push_back((t / "list.xml").string());
    options.push_back(folder.string());
    return testutil::runProgram(BRIMVALE_BIN, options, user_);
  }
  testutil::runResult update(const std::vector<int>& order,
                             std::vector<std::string> options = {"-u"}) const {
    return run(order, std::move(options), card());
  }
  // Makes the following runs run as user, with the folders theirs.
  void runAs(uid_t user) {
    user_ = user;
    chmod(t.path().c_str(), 0755);
    for (const fs::path& dir : {t.path(), card()}) {
      if (chown(dir.c_str(), user, static_cast<gid_t>(-1)) != 0) {
        ADD_FAILURE() << "can't hand " << dir << " over";
      }
    }
  }

  // What a plain run leaves in an empty folder.
  std::map<std::string, std::string> plainCard(
      const std::vector<int>& order) const {
    const tempDir fresh;
    EXPECT_EQ(run(order, {}, fresh.path()).status, 0);
    return files(fresh.path());
  }

 private:
  tempDir t;
  uid_t user_ = static_cast<uid_t>(-1);
};

// The identity of every file in a folder: inode and modification time.
std::map<std::string, std::pair<ino_t, int64_t>> identities(
    const fs::path& dir) {
  std::map<std::string, std::pair<ino_t, int64_t>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    out[e.path().filename().string()] = {
        st.st_ino, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// The lines of out that begin with word.
std::vector<std::string> linesStarting(const std::string& out,
                                       const std::string& word) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(word)) lines.push_back(line);
  }
  return lines;
}

// The numbers of the tracks an update's out says it copied into r's card,
// in order, as "0 3".
std::string copiedNumbers(const std::string& out, const rig& r) {
  std::string copied;
  for (const std::string& line : linesStarting(out, "copied ")) {
    copied +=
        (copied.empty() ? "" : " ") +
        std::to_string(std::stoi(line.substr(7 + r.cardDir().size() + 4, 4)));
  }
  return copied;
}

std::string lastLine(const std::string& out) {
  const std::vector<std::string> lines = linesStarting(out, "");
  return lines.empty() ? "" : lines.back();
}

struct checkResult {
  bool consistent = false;  // no problem but the tracks not being audio
  std::string out;
};

// brimvale-check on dir. The tests' tracks are not audio, which it reports;
// every other problem makes the card inconsistent.
checkResult checkCard(const fs::path& dir) {
  const auto check = testutil::runProgram(BRIMVALE_CHECK_BIN, {dir.string()});
  checkResult result{check.status == 0 || check.status == 1, check.out};
  for (const std::string& line : linesStarting(check.out, "problem: ")) {
    if (!line.starts_with("problem: track ")) result.consistent = false;
  }
  return result;
}

TEST(Update, IntoAnEmptyFolderEqualsAPlainRun) {
  NEEDS_AUDIO();
  const rig r;
  r.makeLibrary(5);
  const std::vector<int> order = {3, 1, 4, 0, 2};
  const tempDir fresh;
  const auto plain = r.run(order, {}, fresh.path());
  const auto u = r.update(order);
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(u.err, "");
  EXPECT_EQ(difference(files(r.card()), files(fresh.path())), "");
  int64_t bytes = 9632;
  for (const int n : order) bytes += static_cast<int64_t>(trackBytes(n).size());
  EXPECT_EQ(
      u.out,
      testutil::replaceAll(plain.out, fresh.str(), r.card().string()) +
          "5 copied, 0 converted, 0 kept, 0 moved, 0 removed, 0 failed, " +
          std::to_string(bytes) + " bytes written\n");
  EXPECT_TRUE(fs::is_regular_file(r.card() / kManifest));
  const auto check = checkCard(r.card());
  EXPECT_TRUE(check.consistent) << check.out;
}

TEST(Update, SecondUpdateWritesNothing) {
  const rig r;
  r.makeLibrary(4);
  ASSERT_EQ(r.update({0, 1, 2, 3}).status, 0);
  const auto before = identities(r.card());
  const std::string manifest = readFile(r.card() / kManifest);
  const auto u = r.update({0, 1, 2, 3});
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(identities(r.card()), before);
  EXPECT_EQ(readFile(r.card() / kManifest), manifest);
  const std::string c = r.cardDir();
  EXPECT_EQ(u.out, "4 titles are found\nkept " + c + "SDS_0000.3g2, T0\nkept " +
                       c + "SDS_0001.3g2, T1\nkept " + c +
                       "SDS_0002.3g2, T2\nkept " + c + "SDS_0003.3g2, T3\n" +
                       "0 copied, 0 converted, 4 kept, 0 moved, 0 removed, 0 "
                       "failed, 0 bytes written\n");
}

// The track files of a folder by the inode that holds them.
std::map<ino_t, std::string> trackFilesByInode(const fs::path& dir) {
  std::map<ino_t, std::string> out;
  for (const auto& [name, id] : identities(dir)) {
    if (name.starts_with("SDS_")) out[id.first] = readFile(dir / name);
  }
  return out;
}

TEST(Update, ReorderedPlaylistsMoveFilesInsteadOfCopyingThem) {
  const struct {
    std::string name;
    std::vector<int> before;
    std::vector<int> after;
    std::string summary;  // the summary line up to its byte count
  } cases[] = {
      {"shuffled",
       {0, 1, 2, 3, 4, 5},
       {4, 2, 5, 0, 3, 1},
       "0 copied, 0 converted, 0 kept, 6 moved, 0 removed, 0 failed"},
      {"two swapped",
       {0, 1, 2},
       {0, 2, 1},
       "0 copied, 0 converted, 1 kept, 2 moved, 0 removed, 0 failed"},
      {"reversed",
       {0, 1, 2, 3, 4},
       {4, 3, 2, 1, 0},
       "0 copied, 0 converted, 1 kept, 4 moved, 0 removed, 0 failed"},
      {"shortened",
       {0, 1, 2, 3, 4},
       {0, 1, 2},
       "0 copied, 0 converted, 3 kept, 0 moved, 2 removed, 0 failed"},
      {"extended",
       {0, 1},
       {0, 1, 2, 3},
       "2 copied, 0 converted, 2 kept, 0 moved, 0 removed, 0 failed"},
      {"one inserted in front",
       {0, 1, 2},
       {5, 0, 1, 2},
       "1 copied, 0 converted, 0 kept, 3 moved, 0 removed, 0 failed"},
      {"shuffled, shortened and extended",
       {0, 1, 2, 3, 4, 5, 6, 7},
       {5, 8, 1, 9, 3},
       "2 copied, 0 converted, 0 kept, 3 moved, 5 removed, 0 failed"},
      {"listed twice",
       {0, 1},
       {1, 0, 1},
       "1 copied, 0 converted, 0 kept, 2 moved, 0 removed, 0 failed"},
      {"listed twice before, once now",
       {0, 0, 1},
       {1, 0},
       "0 copied, 0 converted, 1 kept, 1 moved, 1 removed, 0 failed"},
      {"emptied",
       {0, 1, 2},
       {},
       "0 copied, 0 converted, 0 kept, 0 moved, 3 removed, 0 failed"},
      {"past a hundred tracks",
       {0, 1},
       [] {
         std::vector<int> order(101, 2);
         order[0] = 1;
         order[1] = 0;
         return order;
       }(),
       "99 copied, 0 converted, 0 kept, 2 moved, 0 removed, 0 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rig r;
    r.makeLibrary(10);
    writeFile(r.card() / "notes.txt", "not brimvale's");
    ASSERT_EQ(r.update(c.before).status, 0);
    const auto before = trackFilesByInode(r.card());
    const auto u = r.update(c.after);
    EXPECT_EQ(u.status, 0);
    auto want = r.plainCard(c.after);
    want["notes.txt"] = "not brimvale's";
    EXPECT_EQ(difference(files(r.card()), want), "");
    // A track that was on the card is the same file still: kept or moved.
    const auto after = trackFilesByInode(r.card());
    std::size_t reused = 0;
    for (const auto& [inode, bytes] : after) {
      const auto old = before.find(inode);
      reused += old != before.end() && old->second == bytes ? 1 : 0;
    }
    const auto copied = linesStarting(u.out, "copied ");
    EXPECT_EQ(reused + copied.size(), c.after.size());
    int64_t bytes = int64_t{c.after.size() > 100 ? 2 : 1} * 9632;
    for (const std::string& line : copied) {
      bytes += static_cast<int64_t>(
          fs::file_size(r.card() / line.substr(7 + r.cardDir().size(), 12)));
    }
    EXPECT_EQ(lastLine(u.out),
              c.summary + ", " + std::to_string(bytes) + " bytes written");
  }
}

TEST(Update, AFolderUnderATrackNameStays) {
  // Number 1 cannot get its track, as in a plain run; nothing is left over.
  const rig r;
  r.makeLibrary(3);
  ASSERT_EQ(r.update({0, 1, 2}).status, 0);
  fs::remove(r.cardTrack(1));
  fs::create_directory(r.cardTrack(1));
  fs::create_directory(r.cardTrack(7));
  const auto u = r.update({2, 0, 1});
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(
      linesStarting(u.out, "can't create file "),
      std::vector<std::string>{"can't create file " + r.cardTrack(1).string()});
  EXPECT_TRUE(fs::is_directory(r.cardTrack(1)));
  EXPECT_TRUE(fs::is_directory(r.cardTrack(7)));
  for (const auto& e : fs::directory_iterator(r.card())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("~")) << e.path();
  }
  EXPECT_EQ(readFile(r.cardTrack(0)), trackBytes(2));
  EXPECT_EQ(readFile(r.cardTrack(2)), trackBytes(1));
}

// Sets path's modification time delta nanoseconds later.
void touchLater(const fs::path& path, long delta) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += delta / 1'000'000'000;
  times[1].tv_nsec += delta % 1'000'000'000;
  if (times[1].tv_nsec >= 1'000'000'000) {
    times[1].tv_nsec -= 1'000'000'000;
    ++times[1].tv_sec;
  }
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every track has one size, so that no size tells them apart.
TEST(Update, WhatCannotBeVouchedForIsCopiedAgain) {
  const struct {
    std::string name;
    std::function<void(const rig&)> change;
    std::string copied;  // the numbers copied again
  } cases[] = {
      {"source touched: same size, a nanosecond later",
       [](const rig& r) { touchLater(r.music(1), 1); }, "1"},
      {"source rewritten: same bytes, new size",
       [](const rig& r) { writeFile(r.music(2), trackBytes(2, 4096) + "x"); },
       "2"},
      {"source rewritten: same size, new time",
       [](const rig& r) {
         writeFile(r.music(0), trackBytes(9, 4096));
         touchLater(r.music(0), 2'000'000'000);
       },
       "0"},
      {"card file changed behind the manifest's back",
       [](const rig& r) { writeFile(r.cardTrack(3), "short"); }, "3"},
      {"card file replaced by a link to its source",
       [](const rig& r) {
         fs::remove(r.cardTrack(1));
         fs::create_symlink(r.music(1), r.cardTrack(1));
       },
       "1"},
      {"card file missing", [](const rig& r) { fs::remove(r.cardTrack(2)); },
       "2"},
      {"manifest with one byte changed",
       [](const rig& r) {
         std::string text = readFile(r.card() / kManifest);
         text[text.size() / 2] ^= 0x01;
         writeFile(r.card() / kManifest, text);
       },
       "0 1 2 3"},
      {"manifest cut short",
       [](const rig& r) {
         fs::resize_file(r.card() / kManifest,
                         fs::file_size(r.card() / kManifest) - 3);
       },
       "0 1 2 3"},
      {"manifest removed",
       [](const rig& r) { fs::remove(r.card() / kManifest); }, "0 1 2 3"},
      {"manifest replaced by a link",
       [](const rig& r) {
         fs::rename(r.card() / kManifest, r.dir() / "saved");
         fs::create_symlink(r.dir() / "saved", r.card() / kManifest);
       },
       "0 1 2 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rig r;
    r.makeLibrary(4, 4096);
    ASSERT_EQ(r.update({0, 1, 2, 3}).status, 0);
    c.change(r);
    const auto u = r.update({0, 1, 2, 3});
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(copiedNumbers(u.out, r), c.copied);
    EXPECT_EQ(difference(files(r.card()), r.plainCard({0, 1, 2, 3})), "");
    EXPECT_FALSE(fs::is_symlink(r.cardTrack(1)));
    // Now the card is known again.
    EXPECT_EQ(linesStarting(r.update({0, 1, 2, 3}).out, "kept ").size(), 4U);
  }
}

// Other bytes of the same size planted in a card file: the update copies
// that number again instead of keeping the file, or moving it where its row
// says it belongs; with the file's time put back too, after a run that
// stopped (its manifest added to). After a run that ended, a file whose
// size and time are the recorded ones is taken at its word, as a kept file
// always was: only then is it moved unread. The checker names it, unless
// told not to read the tracks.
TEST(Update, PlantedBytesAreNeitherKeptNorMoved) {
  NEEDS_AUDIO();
  const struct {
    std::string name;
    bool timePutBack;
    bool runStopped;         // the manifest as a run under way leaves it
    std::vector<int> order;  // of the second update
    std::string copied;
  } cases[] = {
      {"kept in place, new time", false, false, {0, 1, 2}, "1"},
      {"wanted elsewhere, new time", false, false, {1, 0, 2}, "0"},
      {"wanted elsewhere, time put back, after a run that stopped",
       true,
       true,
       {1, 0, 2},
       "0"},
      {"wanted elsewhere, time put back, after a run that ended",
       true,
       false,
       {1, 0, 2},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rig r;
    r.makeLibrary(3, 4096);
    ASSERT_EQ(r.update({0, 1, 2}).status, 0);
    struct stat before {};
    ASSERT_EQ(stat(r.cardTrack(1).c_str(), &before), 0);
    writeFile(r.cardTrack(1), randomBytes(4096, 77));
    if (c.timePutBack) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, r.cardTrack(1).c_str(), times, 0), 0);
    }
    if (c.runStopped) {
      // A copy that landed for a number past these, as a run adds it.
      manifestRow landed{{slotKind::track, 9}, {"/gone", 1, 1, "copy"}, 1};
      std::ofstream(r.card() / kManifest, std::ios::app)
          << formatAddedRow(landed);
    }
    const std::string named = "problem: track 1: " + r.cardTrack(1).string() +
                              " holds other bytes than BRIMVALE.MAN records\n";
    const auto check =
        testutil::runProgram(BRIMVALE_CHECK_BIN, {r.card().string()});
    EXPECT_NE(check.out.find(named), std::string::npos) << check.out;
    EXPECT_EQ(check.status, 1);
    const auto quick = testutil::runProgram(BRIMVALE_CHECK_BIN,
                                            {"--quick", r.card().string()});
    EXPECT_EQ(quick.out.find(named), std::string::npos) << quick.out;
    const auto u = r.update(c.order);
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(copiedNumbers(u.out, r), c.copied) << u.out;
    const auto after =
        testutil::runProgram(BRIMVALE_CHECK_BIN, {r.card().string()});
    if (!c.copied.empty()) {
      EXPECT_EQ(difference(files(r.card()), r.plainCard(c.order)), "");
      EXPECT_EQ(after.out.find("holds other bytes"), std::string::npos)
          << after.out;
    } else {
      // Moved where its row said, where the checker still finds it.
      EXPECT_EQ(readFile(r.cardTrack(0)), randomBytes(4096, 77));
      EXPECT_NE(after.out.find("problem: track 0: " + r.cardTrack(0).string() +
                               " holds other bytes than BRIMVALE.MAN records"),
                std::string::npos)
          << after.out;
    }
  }
}

TEST(Update, DryRunPrintsTheRunAndChangesNothing) {
  const rig r;
  r.makeLibrary(8);
  ASSERT_EQ(r.update({0, 1, 2, 3, 4, 5}).status, 0);
  const auto before = identities(r.card());
  const auto bytes = files(r.card());
  const std::vector<int> after = {5, 7, 1, 0};
  const auto dry = r.update(after, {"--update", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(identities(r.card()), before);
  EXPECT_EQ(difference(files(r.card()), bytes), "");
  EXPECT_EQ(r.update(after, {"-un"}).out, dry.out);
  const auto real = r.update(after);
  EXPECT_EQ(real.out, dry.out);
  EXPECT_EQ(linesStarting(dry.out, "removed ").size(), 3U);
  EXPECT_EQ(linesStarting(dry.out, "moved ").size(), 3U);
}

// Sources are looked at before they are opened: one that cannot be read
// fails its copy alike in the plan and in the run, while a file the card
// holds already is kept.
TEST(Update, UnreadableSources) {
  // Root reads any file, so as root the runs run as the user "nobody".
  const uid_t user = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
  if (!testutil::runsAs(BRIMVALE_BIN, user, 1)) {
    GTEST_SKIP() << "the binary cannot be run as another user from here";
  }
  rig r;
  r.runAs(user);
  r.makeLibrary(3);
  ASSERT_EQ(r.update({0, 1, 2}).status, 0);
  writeFile(r.music(2), trackBytes(7));
  for (const int n : {1, 2}) chmod(r.music(n).c_str(), 0);
  const auto dry = r.update({0, 1, 2}, {"-un"});
  const auto real = r.update({0, 1, 2});
  EXPECT_EQ(real.out, dry.out);
  EXPECT_EQ(linesStarting(real.out, "kept ").size(), 2U) << real.out;
  EXPECT_EQ(linesStarting(real.out, "can't open file " + r.music(2).string()),
            std::vector<std::string>{"can't open file " + r.music(2).string()});
  EXPECT_FALSE(fs::exists(r.cardTrack(2)));
  EXPECT_EQ(real.status, 0);
}

// Under a limit on open files below the number of tracks, the sources not
// held open are copied in their turn and recorded like the others.
TEST(Update, UnderALimitOnOpenFiles) {
  constexpr int kTracks = 150;
  const rig r;
  r.makeLibrary(kTracks);
  std::vector<int> order(kTracks);
  std::iota(order.begin(), order.end(), 0);
  writeFile(r.dir() / "list.xml", r.playlist(order));
  const auto first = testutil::runProgram(
      "sh", {"-c", "ulimit -n 160 && exec \"$0\" -u \"$1\" \"$2\"",
             BRIMVALE_BIN, (r.dir() / "list.xml").string(), r.card().string()});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(linesStarting(first.out, "copied ").size(),
            static_cast<std::size_t>(kTracks));
  EXPECT_EQ(difference(files(r.card()), r.plainCard(order)), "");
  const auto again = r.update(order);
  EXPECT_EQ(lastLine(again.out),
            "0 copied, 0 converted, 150 kept, 0 moved, 0 removed, 0 failed, 0 "
            "bytes written");
}

// A plain run records what it wrote once it ends, so that the first update
// after it keeps or moves what the card holds instead of copying it again.
TEST(Update, APlainRunIsRecordedForTheFirstUpdate) {
  // One size for every track: only the manifest could tell them apart.
  const rig r;
  r.makeLibrary(3, 2048);
  ASSERT_EQ(r.update({0, 1, 2}).status, 0);
  ASSERT_EQ(r.update({2, 1, 0}, {}).status, 0);
  const auto same = r.update({2, 1, 0});
  EXPECT_EQ(lastLine(same.out),
            "0 copied, 0 converted, 3 kept, 0 moved, 0 removed, 0 failed, 0 "
            "bytes written");
  const auto u = r.update({0, 1, 2});
  EXPECT_EQ(linesStarting(u.out, "copied ").size(), 0U) << u.out;
  EXPECT_EQ(linesStarting(u.out, "moved ").size(), 2U) << u.out;
  EXPECT_EQ(difference(files(r.card()), r.plainCard({0, 1, 2})), "");
}

TEST(Update, TooSmallACardChangesNothing) {
  const rig r;
  const testutil::smallCard small(r.card(), "size=256k");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  r.makeLibrary(7, std::size_t{40} * 1024);
  ASSERT_EQ(r.update({0, 1, 2}).status, 0);
  const auto before = identities(r.card());
  const auto bytes = files(r.card());
  const auto u = r.update({0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(u.status, 1);
  std::smatch m;
  const std::regex line("7 titles are found\nnot enough space on " +
                        r.cardDir() +
                        ": (\\d+) bytes needed, (\\d+) free; a plain run with "
                        "--fit keeps the first tracks that fit\n");
  ASSERT_TRUE(std::regex_match(u.out, m, line)) << u.out;
  EXPECT_GT(std::stoll(m[1]), std::stoll(m[2]));
  EXPECT_GE(std::stoll(m[1]), 4 * 40 * 1024);
  EXPECT_EQ(identities(r.card()), before);
  EXPECT_EQ(difference(files(r.card()), bytes), "");
}

TEST(Update, WhatTheRemovalsFreeCounts) {
  // The new tracks fit only in the room the old ones leave.
  const rig r;
  const testutil::smallCard small(r.card(), "size=256k");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  r.makeLibrary(8, std::size_t{40} * 1024);
  ASSERT_EQ(r.update({0, 1, 2, 3}).status, 0);
  const auto u = r.update({4, 5, 6, 7});
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_EQ(difference(files(r.card()), r.plainCard({4, 5, 6, 7})), "");
}

// Starts brimvale with args, its output going to log, with the variables
// env in its environment.
pid_t startBrimvale(const std::vector<std::string>& args, const fs::path& log,
                    const std::map<std::string, std::string>& env = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr) _exit(127);
    for (const auto& [name, value] : env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::string> words{BRIMVALE_BIN};
    words.insert(words.end(), args.begin(), args.end());
    testutil::execWords(std::move(words));
  }
  return pid;
}

// When brimvale-check calls the card consistent, every record's title must
// name the track its file holds.
void expectNoLie(const rig& r, std::size_t size) {
  const auto check = checkCard(r.card());
  if (!check.consistent) return;
  std::size_t checked = 0;
  // "    7        65536  -               -  T3": number, size, codec,
  // length, title.
  static const std::regex kRow(R"(\s*(\d+)\s+\d+\s+\S+\s+\S+\s+T(\d+))");
  for (const std::string& row : linesStarting(check.out, " ")) {
    std::smatch m;
    if (!std::regex_match(row, m, kRow)) continue;
    const int number = std::stoi(m[1]);
    EXPECT_TRUE(readFile(r.cardTrack(number)) ==
                trackBytes(std::stoi(m[2]), size))
        << "record " << number << " says T" << m[2];
    ++checked;
  }
  EXPECT_GT(checked, 0U) << check.out;
}

// The titles on the lines of out that begin with word.
std::set<std::string> titlesOn(const std::string& out,
                               const std::string& word) {
  std::set<std::string> titles;
  for (const std::string& line : linesStarting(out, word)) {
    titles.insert(line.substr(line.rfind(", ") + 2));
  }
  return titles;
}

// An update from a full card to a playlist as long in which eight tracks
// move, four are new and four go; the killed run's output goes to t/log.
class killedUpdate {
 public:
  static constexpr std::size_t kSize = std::size_t{64} * 1024;
  static constexpr int kFirstNew = 12;

  // On a tmpfs when inMemory and the machine allows: flushes cost nothing
  // there, and what a kill leaves is the same.
  explicit killedUpdate(bool inMemory)
      : memory(inMemory
                   ? std::make_unique<testutil::smallCard>(r.card(), "size=16m")
                   : nullptr) {
    r.makeLibrary(kFirstNew + 4, kSize);
    for (int n = 0; n < kFirstNew; ++n) before.push_back(n);
    for (int n = 11; n >= 4; --n) after.push_back(n);
    for (int n = kFirstNew; n < kFirstNew + 4; ++n) after.push_back(n);
    wantBefore = r.plainCard(before);
    wantAfter = r.plainCard(after);
  }
  // Fills the card from before and starts the update to after.
  pid_t start(const std::map<std::string, std::string>& env = {}) const {
    EXPECT_EQ(r.update(before).status, 0);
    EXPECT_EQ(difference(files(r.card()), wantBefore), "");
    writeFile(r.dir() / "list.xml", r.playlist(after));
    return startBrimvale(
        {"-u", (r.dir() / "list.xml").string(), r.card().string()}, log(), env);
  }
  // Checks the card the killed run left, and the update that finishes it.
  void finish() const {
    expectNoLie(r, kSize);
    const auto u = r.update(after);
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(difference(files(r.card()), wantAfter), "");
    // Only the new tracks are ever copied, and none twice.
    const auto copied = titlesOn(u.out, "copied ");
    for (const std::string& title : copied) {
      EXPECT_GE(std::stoi(title.substr(1)), kFirstNew)
          << title << " copied again";
    }
    for (const std::string& title : titlesOn(readFile(log()), "copied ")) {
      EXPECT_EQ(copied.count(title), 0U) << title << " copied twice";
    }
  }
  fs::path log() const { return r.dir() / "log"; }

  rig r;
  std::unique_ptr<testutil::smallCard> memory;
  std::vector<int> before;
  std::vector<int> after;
  std::map<std::string, std::string> wantBefore;
  std::map<std::string, std::string> wantAfter;
};

TEST(Update, KilledAtEachStepIsFinishedByTheNext) {
  const killedUpdate u(true);
  const std::string asan =
      std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  int steps = 0;
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at step " + std::to_string(at));
    const pid_t pid =
        u.start({{"LD_PRELOAD", KILL_SHIM},
                 {"BRIMVALE_KILL_AT", std::to_string(at)},
                 {"ASAN_OPTIONS", asan + ":verify_asan_link_order=0"}});
    int status = 0;
    waitpid(pid, &status, 0);
    u.finish();
    if (!WIFSIGNALED(status)) break;
    ++steps;
    ASSERT_LT(at, 1000) << "the run never ends";
  }
  // Each move, copy and manifest is a step or more of its own.
  EXPECT_GT(steps, 8 * 2 + 4 + 3);
}

TEST(Update, KilledAtAnyMomentIsFinishedByTheNext) {
  constexpr int kKills = 12;
  const killedUpdate u(false);
  ASSERT_EQ(u.r.update(u.before).status, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(u.r.update(u.after).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("killed after " + std::to_string(k) + "/" +
                 std::to_string(kKills) + " of a run");
    const pid_t pid = u.start();
    std::this_thread::sleep_for(whole * k / kKills);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    u.finish();
  }
}

TEST(Update, OnFat) {
  const rig r;
  const tempDir scratch;
  const testutil::fatMount fat(r.card(), scratch / "fat.img", 16 << 20);
  if (!fat.mounted()) GTEST_SKIP() << "no FAT image can be mounted here";
  r.makeLibrary(10);
  // A plain fill: the first update after it moves what it recorded.
  ASSERT_EQ(r.update({0, 1, 2, 3, 4, 5}, {}).status, 0);
  const auto u = r.update({5, 9, 1, 0, 3});
  EXPECT_EQ(u.status, 0);
  EXPECT_TRUE(lastLine(u.out).starts_with(
      "1 copied, 0 converted, 0 kept, 4 moved, 2 removed, 0 failed, "))
      << u.out;
  EXPECT_EQ(difference(files(r.card()), r.plainCard({5, 9, 1, 0, 3})), "");
  const auto before = identities(r.card());
  EXPECT_EQ(linesStarting(r.update({5, 9, 1, 0, 3}).out, "kept ").size(), 5U);
  EXPECT_EQ(identities(r.card()), before);
}

}  // namespace

namespace {

// A FAT card of 32 KiB clusters whose file system may report blocks of
// 1 KiB: every file is counted in whole clusters, so an update that does
// not fit is refused before it changes anything, its index kept.
TEST(Update, OnFatIsCountedInClusters) {
  const rig r;
  const tempDir scratch;
  const testutil::fatMount fat(r.card(), scratch / "fat.img", 2 << 20,
                               "-s 64 -S 512");
  if (!fat.mounted()) GTEST_SKIP() << "no FAT image can be mounted here";
  if (fat.clustersUnknown()) GTEST_SKIP() << "clusters unknown to this build";
  constexpr int kTracks = 80;  // 2 KiB each, 80 clusters on the card
  r.makeLibrary(kTracks, 2048);
  ASSERT_EQ(r.update({0, 1}).status, 0);
  const auto before = files(r.card());
  std::vector<int> all;
  for (int n = 0; n < kTracks; ++n) all.push_back(n);
  const auto u = r.update(all);
  EXPECT_TRUE(u.out.starts_with("80 titles are found\nnot enough space on " +
                                r.cardDir() + ": "))
      << u.out;
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(difference(files(r.card()), before), "");
}

}  // namespace
