// What a run may and may not do to the card and around it: links are never
// written through, a failed track leaves nothing under its number, sources
// on the card are read as they were, a killed run never leaves an index that
// lies, and a second run waits its turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/x030_main.h"
#include "card/card_names.h"
#include "card/run_record.h"
#include "mount_util.h"
#include "recording_reporter.h"
#include "test_util.h"
#include "x000_records.h"

namespace {

using testutil::fakeTrack;
using testutil::folderBytes;
using testutil::playlistXml;
using testutil::randomBytes;
using testutil::readFile;
using testutil::replaceAll;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// One playlist item: its title and the file its location names.
struct item {
  std::string title;
  fs::path file;
};

// A playlist listing items in order, tracks numbered from 1.
std::string playlistOf(const std::vector<item>& items) {
  std::vector<fakeTrack> tracks;
  std::vector<int> order;
  for (const item& i : items) {
    const int id = static_cast<int>(tracks.size()) + 1;
    tracks.push_back({id,
                      {{"Name", i.title},
                       {"Location", "file://localhost" + i.file.string()}}});
    order.push_back(id);
  }
  return playlistXml(tracks, order);
}

// The bytes of library track n: distinct for every n.
std::string trackBytes(int n) {
  return "track " + std::to_string(n) + "\n" +
         randomBytes(1000 + 37 * static_cast<std::size_t>(n),
                     static_cast<uint32_t>(n) + 1);
}

// t/music/N.m4a for N from 0 to count-1.
void makeLibrary(const tempDir& t, int count) {
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  for (int n = 0; n < count; ++n) {
    writeFile(t / "music" / (std::to_string(n) + ".m4a"), trackBytes(n));
  }
}

fs::path libraryTrack(const tempDir& t, int n) {
  return t / "music" / (std::to_string(n) + ".m4a");
}

fs::path cardTrack(const tempDir& t, int n) {
  return t / "card" / trackFileName(n);
}

// Runs brimvale on playlist xml (written to t/list.xml) into t/card.
testutil::runResult runInto(const tempDir& t, const std::string& xml) {
  writeFile(t / "list.xml", xml);
  return runBrimvale({(t / "list.xml").string(), (t / "card").string()});
}

// Fills the card from the library in order: tracks 0 to count-1.
void fillCard(const tempDir& t, int count) {
  std::vector<item> items;
  for (int n = 0; n < count; ++n) {
    items.push_back({"old " + std::to_string(n), libraryTrack(t, n)});
  }
  ASSERT_EQ(runInto(t, playlistOf(items)).status, 0);
}

bool isSymlink(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(CardSafety, LinksAreReplacedNeverWrittenThrough) {
  struct linkCase {
    std::string name;
    std::function<void(const tempDir&)> plant;  // before the run
    std::function<void(const tempDir&)> verify;
  };
  const linkCase cases[] = {
      {"symbolic link to a file elsewhere",
       [](const tempDir& t) {
         writeFile(t / "victim", "precious");
         fs::create_symlink(t / "victim", cardTrack(t, 0));
       },
       [](const tempDir& t) { EXPECT_EQ(readFile(t / "victim"), "precious"); }},
      {"dangling link",
       [](const tempDir& t) {
         fs::create_symlink(t / "nowhere", cardTrack(t, 0));
       },
       [](const tempDir& t) { EXPECT_FALSE(fs::exists(t / "nowhere")); }},
      {"hard link to another library file",
       [](const tempDir& t) {
         fs::create_hard_link(libraryTrack(t, 1), cardTrack(t, 0));
       },
       [](const tempDir& t) {
         EXPECT_EQ(readFile(libraryTrack(t, 1)), trackBytes(1));
       }},
      {"index file linked elsewhere",
       [](const tempDir& t) {
         writeFile(t / "victim", "precious");
         fs::create_symlink(t / "victim", t / "card" / "SD_F_000.MGR");
       },
       [](const tempDir& t) {
         EXPECT_EQ(readFile(t / "victim"), "precious");
         EXPECT_FALSE(isSymlink(t / "card" / "SD_F_000.MGR"));
         EXPECT_EQ(fs::file_size(t / "card" / "SD_F_000.MGR"), 9632U);
       }},
      {"symbolic link to the source itself",
       [](const tempDir& t) {
         fs::create_symlink(libraryTrack(t, 0), cardTrack(t, 0));
       },
       [](const tempDir& t) {
         EXPECT_EQ(readFile(libraryTrack(t, 0)), trackBytes(0));
       }},
  };
  for (const linkCase& c : cases) {
    tempDir t;
    makeLibrary(t, 2);
    c.plant(t);
    const auto r = runInto(t, playlistOf({{"A", libraryTrack(t, 0)}}));
    EXPECT_EQ(r.out, "1 titles are found\ncopied " + cardTrack(t, 0).string() +
                         ", A\n")
        << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_FALSE(isSymlink(cardTrack(t, 0))) << c.name;
    EXPECT_EQ(readFile(cardTrack(t, 0)), trackBytes(0)) << c.name;
    c.verify(t);
  }
}

TEST(CardSafety, HardLinkToTheSourceIsTheSource) {
  tempDir t;
  makeLibrary(t, 1);
  fs::create_hard_link(libraryTrack(t, 0), cardTrack(t, 0));
  const auto r = runInto(t, playlistOf({{"A", libraryTrack(t, 0)}}));
  EXPECT_EQ(r.out,
            "1 titles are found\ncopied " + cardTrack(t, 0).string() + ", A\n");
  EXPECT_TRUE(fs::equivalent(libraryTrack(t, 0), cardTrack(t, 0)));
  EXPECT_EQ(readFile(libraryTrack(t, 0)), trackBytes(0));
}

TEST(CardSafety, FailedTrackLeavesNoFileUnderItsNumber) {
  tempDir t;
  makeLibrary(t, 3);
  fillCard(t, 3);
  const auto r = runInto(t, playlistOf({{"A", libraryTrack(t, 0)},
                                        {"gone", t / "music" / "gone.m4a"},
                                        {"C", libraryTrack(t, 2)}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(cardTrack(t, 0)), trackBytes(0));
  EXPECT_FALSE(fs::exists(cardTrack(t, 1)));
  EXPECT_EQ(readFile(cardTrack(t, 2)), trackBytes(2));
  const auto check =
      testutil::runProgram(BRIMVALE_CHECK_BIN, {t.str() + "/card"});
  EXPECT_EQ(check.out.find("SDS_0001"), std::string::npos) << check.out;
}

// Each case reorders a card of ten tracks by naming the card's own files.
TEST(CardSafety, SourcesOnTheCardAreReadAsTheyWere) {
  struct orderCase {
    std::string name;
    std::vector<int> order;  // the old card numbers, in the new order
  };
  const orderCase cases[] = {
      {"two swapped", {1, 0, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"one inserted in front", {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"reversed", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const orderCase& c : cases) {
    tempDir t;
    makeLibrary(t, 10);
    fillCard(t, 10);
    std::vector<item> items;
    for (const int n : c.order) {
      items.push_back({"T" + std::to_string(n), cardTrack(t, n)});
    }
    const auto r = runInto(t, playlistOf(items));
    EXPECT_EQ(r.status, 0) << c.name;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(readFile(cardTrack(t, static_cast<int>(i))),
                trackBytes(c.order[i]))
          << c.name << ", number " << i;
    }
  }
}

TEST(CardSafety, EveryTrackOfAFullCardIsHeldOpen) {
  constexpr int kTracks = 300;
  tempDir t;
  fs::create_directories(t / "card");
  // On a tmpfs where one mounts, as flushing hundreds of files is slow.
  const testutil::smallCard card(t / "card", "size=16m");
  for (int n = 0; n < kTracks; ++n) writeFile(cardTrack(t, n), trackBytes(n));
  std::vector<item> rotated;
  for (int n = 1; n <= kTracks; ++n) {
    rotated.push_back({"T", cardTrack(t, n % kTracks)});
  }
  writeFile(t / "list.xml", playlistOf(rotated));
  // A low soft limit on open files: the run must raise it for itself.
  const std::string run = "ulimit -S -n 64 && exec " +
                          std::string(BRIMVALE_BIN) + " " + t.str() +
                          "/list.xml " + t.str() + "/card >/dev/null";
  ASSERT_EQ(WEXITSTATUS(std::system(run.c_str())), 0);
  for (int n = 0; n < kTracks; ++n) {
    ASSERT_EQ(readFile(cardTrack(t, n)), trackBytes((n + 1) % kTracks)) << n;
  }
}

// Under a hard limit on open files below the number of tracks, the sources
// the run may replace are the ones it holds: library tracks fill the
// playlist's front, the card's own files in reverse come last.
TEST(CardSafety, CardSourcesAreHeldFirstUnderALimit) {
  constexpr int kLibrary = 100;
  constexpr int kOnCard = 10;
  tempDir t;
  makeLibrary(t, kLibrary);
  const testutil::smallCard card(t / "card", "size=16m");
  if (!card.mounted()) GTEST_SKIP() << "no tmpfs for the card";
  for (int n = 0; n < kOnCard; ++n) {
    writeFile(cardTrack(t, n), trackBytes(kLibrary + n));
  }
  std::vector<item> items;
  for (int n = 0; n < kLibrary; ++n) items.push_back({"L", libraryTrack(t, n)});
  for (int n = kOnCard - 1; n >= 0; --n) {
    items.push_back({"C", cardTrack(t, n)});
  }
  writeFile(t / "list.xml", playlistOf(items));
  const auto r = testutil::runProgram(
      "sh", {"-c", "ulimit -n 200 && exec \"$0\" \"$1\" \"$2\"", BRIMVALE_BIN,
             (t / "list.xml").string(), (t / "card").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  for (int n = 0; n < kOnCard; ++n) {
    EXPECT_EQ(readFile(cardTrack(t, kLibrary + n)),
              trackBytes(kLibrary + kOnCard - 1 - n))
        << "number " << kLibrary + n;
  }
}

// Files are flushed many at a time: the lines still come one per number in
// order, failures among them, also when descriptors run short (a hard limit
// the run cannot raise, below the number of tracks).
TEST(CardSafety, LinesKeepTheirOrderWhileFilesAreFlushedTogether) {
  constexpr int kTracks = 150;
  for (const char* limit : {"", "ulimit -n 40 && "}) {
    tempDir t;
    makeLibrary(t, kTracks);
    std::vector<item> items;
    std::string want = std::to_string(kTracks) + " titles are found\n";
    for (int n = 0; n < kTracks; ++n) {
      const std::string title = "T" + std::to_string(n);
      const fs::path source =
          n % 7 == 3 ? t / "music" / "gone.m4a" : libraryTrack(t, n);
      items.push_back({title, source});
      want += n % 7 == 3
                  ? "can't open file " + source.string() + "\n"
                  : "copied " + cardTrack(t, n).string() + ", " + title + "\n";
    }
    writeFile(t / "list.xml", playlistOf(items));
    const auto r = testutil::runProgram(
        "sh", {"-c", std::string(limit) + "exec \"$0\" \"$1\" \"$2\"",
               BRIMVALE_BIN, (t / "list.xml").string(), (t / "card").string()});
    EXPECT_EQ(r.status, 0) << limit;
    EXPECT_EQ(r.out.substr(0, want.size()), want) << limit;
    for (int n = 0; n < kTracks; ++n) {
      if (n % 7 == 3) {
        EXPECT_FALSE(fs::exists(cardTrack(t, n))) << limit << n;
      } else {
        ASSERT_EQ(readFile(cardTrack(t, n)), trackBytes(n)) << limit << n;
      }
    }
    for (const auto& e : fs::directory_iterator(t / "card")) {
      EXPECT_FALSE(e.path().filename().string().starts_with("~")) << e.path();
    }
  }
}

TEST(CardSafety, OldIndexAndNewCardFilesAsSources) {
  tempDir t;
  makeLibrary(t, 2);
  fillCard(t, 2);
  const std::string oldIndex = readFile(t / "card" / "SD_F_000.MGR");
  fs::remove(cardTrack(t, 1));
  // Track 1 did not exist when the run started: it is read in its turn.
  const auto r = runInto(t, playlistOf({{"index", t / "card" / "SD_F_000.MGR"},
                                        {"zero", cardTrack(t, 0)},
                                        {"made now", cardTrack(t, 1)}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(cardTrack(t, 0)), oldIndex);
  EXPECT_EQ(readFile(cardTrack(t, 1)), trackBytes(0));
  EXPECT_EQ(readFile(cardTrack(t, 2)), trackBytes(0));
}

TEST(CardSafety, OldIndexFilesGoOnlyOnceTheRunCanWrite) {
  tempDir t;
  makeLibrary(t, 1);
  std::vector<item> many(150, {"x", libraryTrack(t, 0)});
  ASSERT_EQ(runInto(t, playlistOf(many)).status, 0);
  ASSERT_TRUE(fs::exists(t / "card" / "SD_F_001.MGR"));
  // A run that aborts changes nothing.
  std::vector<fakeTrack> tooMany;
  for (int i = 1; i <= 1024; ++i) tooMany.push_back({i, {}});
  EXPECT_EQ(runInto(t, playlistXml(tooMany, {})).status, 1);
  EXPECT_TRUE(fs::exists(t / "card" / "SD_F_001.MGR"));
  // A shorter playlist leaves no index file beyond its own.
  EXPECT_EQ(runInto(t, playlistOf({{"A", libraryTrack(t, 0)}})).status, 0);
  EXPECT_TRUE(fs::exists(t / "card" / "SD_F_000.MGR"));
  EXPECT_FALSE(fs::exists(t / "card" / "SD_F_001.MGR"));
}

TEST(CardSafety, SecondRunIntoTheSameCardIsRefused) {
  tempDir t;
  makeLibrary(t, 1);
  fillCard(t, 1);
  const std::string before = readFile(t / "card" / "SD_F_000.MGR");
  const uniqueFd held(open((t / "card").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  const auto r = runInto(t, playlistOf({{"B", libraryTrack(t, 0)}}));
  EXPECT_EQ(r.out, t.str() + "/card/ is in use by another run\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(t / "card" / "SD_F_000.MGR"), before);
}

TEST(CardSafety, TitlesCannotInjectLinesOrEscapes) {
  tempDir t;
  makeLibrary(t, 1);
  const auto r = runInto(
      t, playlistOf(
             {{"A&#10;write error X&#27;[2J&#13;B&#9;C", libraryTrack(t, 0)}}));
  EXPECT_EQ(r.out, "1 titles are found\ncopied " + cardTrack(t, 0).string() +
                       ", A write error X&#27;[2J B C\n");
  const std::string index = readFile(t / "card" / "SD_F_000.MGR");
  EXPECT_EQ(index.substr(32 + 24, 30),
            std::string("A write error X&#27;[2J B C\0\0\0", 30));
}

TEST(CardSafety, LostStandardOutputFailsTheRun) {
  tempDir t;
  makeLibrary(t, 1);
  writeFile(t / "list.xml", playlistOf({{"A", libraryTrack(t, 0)}}));
  const std::string run = std::string(BRIMVALE_BIN) + " " + t.str() +
                          "/list.xml " + t.str() + "/card >/dev/full";
  EXPECT_EQ(WEXITSTATUS(std::system(run.c_str())), 1);
  const std::string check =
      std::string(BRIMVALE_CHECK_BIN) + " " + t.str() + "/card >/dev/full";
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 1);
}

// A stream that yields the first bytes of a playlist, then a read error.
filePtr failingStream(const std::string& bytes) {
  struct source {
    std::string bytes;
    std::size_t at = 0;
  };
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, std::size_t n) -> ssize_t {
    auto* s = static_cast<source*>(cookie);
    if (s->at == s->bytes.size()) {
      errno = EIO;
      return -1;
    }
    n = std::min(n, s->bytes.size() - s->at);
    std::copy_n(s->bytes.data() + s->at, n, buf);
    s->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    std::unique_ptr<source> owned(static_cast<source*>(cookie));
    return 0;
  };
  auto owned = std::make_unique<source>(source{bytes});
  filePtr fp(fopencookie(owned.get(), "r", io));
  if (fp) static_cast<void>(owned.release());  // the close hook frees it
  return fp;
}

TEST(CardSafety, PlaylistReadErrorWritesNothing) {
  tempDir t;
  makeLibrary(t, 3);
  fillCard(t, 1);
  const std::string before = readFile(t / "card" / "SD_F_000.MGR");
  const std::string xml = playlistOf({{"A", libraryTrack(t, 0)},
                                      {"B", libraryTrack(t, 1)},
                                      {"C", libraryTrack(t, 2)}});
  // Cut inside the playlist items: the tracks are all read by then.
  for (const std::size_t cut : {xml.size() / 3, xml.size() - 40}) {
    fileInfo info = testutil::cardInfo(t / "card");
    info.card = cardDir();  // the run takes the lock itself
    info.inXmlFilename = "list.xml";
    info.inXmlFp = failingStream(xml.substr(0, cut));
    testutil::recordingReporter out;
    EXPECT_EQ(mainProc(info, runOptions{}, out), 1);
    ASSERT_EQ(out.events.size(), 1U);
    const auto* end = out.at<readEndEvent>(0);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->why, readOutcome::readError);
    EXPECT_EQ(end->path, "list.xml");
    EXPECT_EQ(readFile(t / "card" / "SD_F_000.MGR"), before);
    EXPECT_FALSE(fs::exists(cardTrack(t, 1)));
  }
}

// Starts brimvale on t/list.xml into t/card, its output going to log.
pid_t startRun(const tempDir& t, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr) _exit(127);
    execl(BRIMVALE_BIN, BRIMVALE_BIN, (t / "list.xml").c_str(),
          (t / "card").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// When brimvale-check calls the card consistent, every row's title must
// name the track whose bytes its file holds ("A7" and "B7" hold track 7).
void expectNoLie(const tempDir& t, const std::vector<std::string>& library) {
  const auto check =
      testutil::runProgram(BRIMVALE_CHECK_BIN, {(t / "card").string()});
  if (check.status != 0) return;
  std::istringstream rows(check.out);
  std::string line;
  std::getline(rows, line);  // the heading
  while (std::getline(rows, line) && line.size() > 20 && line[5] == ' ') {
    const int number = std::stoi(line.substr(0, 5));
    const int track = std::stoi(line.substr(20 + 1));
    EXPECT_EQ(readFile(cardTrack(t, number)),
              library[static_cast<std::size_t>(track)])
        << "record " << number << " says " << line.substr(20);
  }
}

TEST(CardSafety, KilledRunNeverLeavesALyingIndex) {
  constexpr int kTracks = 24;
  tempDir t;
  fs::create_directories(t / "music");
  fs::create_directories(t / "card");
  std::vector<std::string> library;
  std::vector<item> before;
  std::vector<item> after;
  for (int n = 0; n < kTracks; ++n) {
    library.push_back(
        randomBytes(std::size_t{256} * 1024, static_cast<uint32_t>(n) + 7));
    writeFile(libraryTrack(t, n), library.back());
    before.push_back({"A" + std::to_string(n), libraryTrack(t, n)});
  }
  for (int n = kTracks - 1; n >= 0; --n) {
    after.push_back({"B" + std::to_string(n), libraryTrack(t, n)});
  }
  tempDir fresh;
  fs::create_directories(fresh / "card");
  writeFile(fresh / "list.xml", playlistOf(after));
  ASSERT_EQ(
      runBrimvale({(fresh / "list.xml").string(), (fresh / "card").string()})
          .status,
      0);
  // The run records its own folder's inputs.
  auto want = testutil::cardBytes(fresh / "card");
  want.erase(kRunRecordName);

  ASSERT_EQ(runInto(t, playlistOf(before)).status, 0);
  writeFile(t / "list.xml", playlistOf(after));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(
      runBrimvale({(t / "list.xml").string(), (t / "card").string()}).status,
      0);
  const auto whole = std::chrono::steady_clock::now() - start;

  constexpr int kKills = 16;
  int logsWithLines = 0;
  for (int k = 0; k < kKills; ++k) {
    ASSERT_EQ(runInto(t, playlistOf(before)).status, 0);
    writeFile(t / "list.xml", playlistOf(after));
    const pid_t pid = startRun(t, t / "log");
    std::this_thread::sleep_for(whole * k / kKills);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!readFile(t / "log").empty()) ++logsWithLines;
    expectNoLie(t, library);
    // A plain run afterwards leaves the card a fresh run leaves.
    ASSERT_EQ(
        runBrimvale({(t / "list.xml").string(), (t / "card").string()}).status,
        0);
    auto again = testutil::cardBytes(t / "card");
    again.erase(kRunRecordName);
    EXPECT_TRUE(again == want)
        << "killed after " << k;
  }
  // Lines reach the log as they are printed, not at exit.
  EXPECT_GT(logsWithLines, 0);
}

// What the card holds, name by name: the library track whose bytes a file
// holds, else its size.
std::string describeCard(const fs::path& card, int tracks) {
  std::string text;
  for (const auto& [name, bytes] : folderBytes(card)) {
    std::string what = std::to_string(bytes.size()) + " bytes";
    for (int n = 0; n < tracks; ++n) {
      if (bytes == trackBytes(n)) what = "track " + std::to_string(n);
    }
    text += "  " + name + ": " + what + "\n";
  }
  return text;
}

// Expects each of the first `tracks` library tracks on card under some
// name; a lost one is told with output and what the card holds.
void expectNoTrackLost(const fs::path& card, int tracks,
                       const std::string& output) {
  std::set<std::string> held;
  for (const auto& [name, bytes] : folderBytes(card)) held.insert(bytes);
  for (int n = 0; n < tracks; ++n) {
    EXPECT_EQ(held.count(trackBytes(n)), 1U)
        << "track " << n << " lost\n"
        << output << describeCard(card, tracks);
  }
}

// Killed at each step in turn (every few on a FAT image, whose steps are
// slow), a plain run and an update that reorder the card's own files keep
// every original track's bytes on the card under some name, and the same
// run again finishes the job.
TEST(CardSafety, KilledReorderOfTheCardsOwnFilesLosesNoTrack) {
  constexpr int kTracks = 6;
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  const struct {
    bool fat;
    const char* run;  // "-u" an update, "" a plain run
    int stride;
  } kCases[] = {
      {false, "", 1}, {false, "-u", 1}, {true, "", 3}, {true, "-u", 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.fat ? "FAT " : "folder ") + c.run);
    tempDir t;
    makeLibrary(t, kTracks);
    std::unique_ptr<testutil::fatMount> fat;
    if (c.fat) {
      fat = std::make_unique<testutil::fatMount>(t / "card", t / "fat.img",
                                                 16 << 20);
      if (!fat->mounted()) continue;
    }
    std::vector<item> reversed;
    for (int n = kTracks - 1; n >= 0; --n) {
      reversed.push_back({"R" + std::to_string(n), cardTrack(t, n)});
    }
    for (int at = 1;; at += c.stride) {
      SCOPED_TRACE("killed at step " + std::to_string(at));
      for (const auto& e : fs::directory_iterator(t / "card")) {
        fs::remove(e.path());
      }
      fillCard(t, kTracks);
      // Filled a day ago, as a card is: a file system that gives a renamed
      // file the time of the rename moves these times then. (Both times
      // are set: FAT in user space ignores a modification time alone.)
      const timespec dayAgo{time(nullptr) - 24 * 3600, 0};
      const timespec times[2] = {dayAgo, dayAgo};
      for (int n = 0; n < kTracks; ++n) {
        ASSERT_EQ(utimensat(AT_FDCWD, cardTrack(t, n).c_str(), times, 0), 0);
      }
      writeFile(t / "list.xml", playlistOf(reversed));
      std::vector<std::string> args{
          "LD_PRELOAD=" + std::string(KILL_SHIM),
          "BRIMVALE_KILL_AT=" + std::to_string(at),
          "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0", BRIMVALE_BIN};
      if (*c.run != '\0') args.emplace_back(c.run);
      args.push_back((t / "list.xml").string());
      args.push_back((t / "card").string());
      const auto killed = testutil::runProgram("/usr/bin/env", args);
      expectNoTrackLost(t / "card", kTracks, killed.out + killed.err);
      if (killed.status != -1) {
        // Whole, the run leaves the tracks reversed and nothing set aside.
        for (int n = 0; n < kTracks; ++n) {
          EXPECT_EQ(readFile(cardTrack(t, n)), trackBytes(kTracks - 1 - n))
              << killed.out << describeCard(t / "card", kTracks);
        }
        // The tracks, the index, the manifest and the run record.
        EXPECT_EQ(folderBytes(t / "card").size(),
                  static_cast<std::size_t>(kTracks) + 3);
        break;
      }
      // The same run again finishes the job: a track name means what the
      // card's index says it holds, or, with the index gone, what it held
      // before the killed run set it aside. Nothing set aside stays.
      const bool indexed = fs::exists(t / "card" / indexFileName(0));
      std::vector<std::string> want;
      for (int n = kTracks - 1; n >= 0; --n) {
        want.push_back(indexed ? readFile(cardTrack(t, n)) : trackBytes(n));
      }
      std::vector<std::string> again(args.end() - (*c.run ? 3 : 2), args.end());
      const auto next = runBrimvale(again);
      EXPECT_EQ(next.status, 0) << next.out << next.err;
      for (int n = 0; n < kTracks; ++n) {
        EXPECT_EQ(readFile(cardTrack(t, n)), want[static_cast<std::size_t>(n)])
            << "track file " << n << " after the next run\n"
            << killed.out << next.out << next.err
            << describeCard(t / "card", kTracks);
      }
      EXPECT_EQ(folderBytes(t / "card").size(),
                static_cast<std::size_t>(kTracks) + 3)
          << describeCard(t / "card", kTracks);
      ASSERT_LT(at, 1000) << "the run never ends";
    }
  }
}

// A file a stopped run set aside is named by brimvale-check in a hint, as
// what the track file of its number held (when its name tells), and is no
// fault of the card; the next run that writes its index removes it.
TEST(CardSafety, AStoppedRunsHeldFileIsNamedThenRemoved) {
  NEEDS_AUDIO();
  struct heldCase {
    const char* name;
    const char* held;  // its name on the card
    std::string hint;  // "@C@" is the card folder
  };
  const heldCase cases[] = {
      {.name = "of a track number",
       .held = "~BVH0002.TMP",
       .hint = "hint: @C@~BVH0002.TMP is @C@SDS_0002.3g2 as it was before a "
               "run that stopped set it aside; the next run onto the card "
               "uses or removes it\n"},
      {.name = "past the track numbers",
       .held = "~BVH9999.TMP",
       .hint = "hint: @C@~BVH9999.TMP is a card file a run that stopped set "
               "aside; the next run onto the card uses or removes it\n"},
  };
  for (const heldCase& c : cases) {
    tempDir t;
    makeLibrary(t, 3);
    fillCard(t, 3);
    const std::string card = (t / "card").string() + "/";
    const auto before = testutil::runProgram(BRIMVALE_CHECK_BIN, {card});
    writeFile(t / "card" / c.held, trackBytes(2));
    const auto found = testutil::runProgram(BRIMVALE_CHECK_BIN, {card});
    EXPECT_EQ(found.out, before.out) << c.name;
    EXPECT_EQ(found.status, before.status) << c.name;
    EXPECT_EQ(found.err, before.err + replaceAll(c.hint, "@C@", card))
        << c.name;
    const auto next = runBrimvale({(t / "list.xml").string(), card});
    EXPECT_EQ(next.status, 0) << c.name << next.out << next.err;
    EXPECT_FALSE(fs::exists(t / "card" / c.held)) << c.name;
    EXPECT_EQ(readFile(cardTrack(t, 2)), trackBytes(2)) << c.name;
  }
}

// On a card without its index, a held file is read in its track file's
// place only when it is the card's own copy of what that number held: not
// one linked to a file elsewhere, nor one whose bytes are not those the
// card's manifest records. Such a file is named and left; the track file
// is read as itself.
TEST(CardSafety, AHeldFileNotTheCardsOwnIsNotRead) {
  const struct {
    const char* name;
    bool manifest;  // the card was filled by an update, which records one
    bool link;      // the held file is a second name of a file elsewhere
  } cases[] = {
      {"a hard link to a file outside the card", false, true},
      {"bytes other than the manifest records", true, false},
      {"the card's own copy", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool own = std::string_view(c.name) == "the card's own copy";
    tempDir t;
    makeLibrary(t, 2);
    std::vector<item> items{{"A", libraryTrack(t, 0)},
                            {"B", libraryTrack(t, 1)}};
    writeFile(t / "list.xml", playlistOf(items));
    std::vector<std::string> fill{(t / "list.xml").string(),
                                  (t / "card").string()};
    if (c.manifest) fill.insert(fill.begin(), "-u");
    ASSERT_EQ(runBrimvale(fill).status, 0);
    // A run stopped after it set SDS_0000 aside and removed the index.
    const fs::path held = t / "card" / "~BVH0000.TMP";
    const std::string planted = "someone else's file\n" + randomBytes(900, 9);
    if (own) {
      fs::rename(cardTrack(t, 0), held);
      fs::copy_file(libraryTrack(t, 1), cardTrack(t, 0));
    } else if (c.link) {
      writeFile(t / "outside", planted);
      fs::create_hard_link(t / "outside", held);
    } else {
      writeFile(held, planted);
    }
    fs::remove(t / "card" / indexFileName(0));
    writeFile(t / "own.xml", playlistOf({{"first", cardTrack(t, 0)},
                                         {"second", cardTrack(t, 1)}}));
    const std::string firstBefore = readFile(cardTrack(t, 0));
    const auto r =
        runBrimvale({(t / "own.xml").string(), (t / "card").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string card = (t / "card").string() + "/";
    if (own) {
      EXPECT_EQ(r.err,
                "hint: " + card + "SDS_0000.3g2 is read from " + card +
                    "~BVH0000.TMP, where a run that stopped set it aside\n");
      EXPECT_EQ(readFile(cardTrack(t, 0)), trackBytes(0));
      continue;
    }
    EXPECT_EQ(r.err, "hint: " + card +
                         "~BVH0000.TMP is not read in place of a track: it is "
                         "not a copy the card's manifest vouches for with no "
                         "other name; left as it is\n");
    EXPECT_EQ(readFile(cardTrack(t, 0)), firstBefore) << "read as itself";
    EXPECT_NE(readFile(cardTrack(t, 0)), planted);
    if (c.link) {
      EXPECT_EQ(readFile(t / "outside"), planted);
    }
  }
}

// A reorder of the card's own files in which an early number's copy fails
// (its source, a card file, looks rewritten once the run opened it): that
// file's name is reused by a later number, and its bytes stay on the card
// under some name all the same, as does every other original track's.
TEST(CardSafety, AFailedEarlyCopyKeepsTheCardFileItRead) {
  constexpr int kTracks = 6;
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  // An update sets every card file it replaces aside before its first
  // copy: only a plain run reuses a name after a number read its file.
  for (const bool onFat : {false, true}) {
    SCOPED_TRACE(onFat ? "FAT" : "folder");
    tempDir t;
    makeLibrary(t, kTracks);
    std::unique_ptr<testutil::fatMount> fat;
    if (onFat) {
      fat = std::make_unique<testutil::fatMount>(t / "card", t / "fat.img",
                                                 16 << 20);
      if (!fat->mounted()) continue;
    }
    fillCard(t, kTracks);
    std::vector<item> reversed;
    for (int n = kTracks - 1; n >= 0; --n) {
      reversed.push_back({"R" + std::to_string(n), cardTrack(t, n)});
    }
    writeFile(t / "list.xml", playlistOf(reversed));
    // Number 1 reads track 4, touched while number 0 is copied.
    const fs::path touched = cardTrack(t, kTracks - 2);
    std::vector<std::string> args{
        "LD_PRELOAD=" + std::string(SHRINK_SHIM),
        "BRIMVALE_SHRINK=" + touched.string(),
        "BRIMVALE_SHRINK_EARLY=1",
        "BRIMVALE_SHRINK_TOUCH=1",
        "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0",
        BRIMVALE_BIN,
        (t / "list.xml").string(),
        (t / "card").string()};
    const auto r = testutil::runProgram("/usr/bin/env", args);
    ASSERT_NE(r.out.find("read error " + touched.string() + "\n"),
              std::string::npos)
        << r.out << r.err;
    expectNoTrackLost(t / "card", kTracks, r.out);
  }
}

}  // namespace

namespace {

// Whatever a playlist names, each line printed stays one line and holds no
// control character: a path, title or name shows each as "?" (C1 ones as
// UTF-8 writes them too), on standard output and in hint lines alike.
TEST(CardSafety, PrintedTextsStayOneLine) {
  struct lineCase {
    const char* name;
    const char* file;  // under the case's folder
    std::string content;
    std::string out;  // "@T@" is the case's folder
    std::string err;
  };
  // What a run says of an input of one entry that cannot be read.
  const auto noneRead = [](const std::string& file) {
    return "@T@/" + file +
           ": none of its 1 entries could be read; the card is unchanged\n";
  };
  std::string longM3u = "#EXTM3U\n";
  while (longM3u.size() <= (std::size_t{64} << 10)) {
    longM3u += "# a comment line to pass the first look\n";
  }
  const std::vector<fakeTrack> named = {
      {1, {{"Name", "A"}, {"Location", "file://localhost/nowhere/a.m4a"}}}};
  const lineCase cases[] = {
      {.name = "a line break escaped in a file URI",
       .file = "l.m3u",
       .content = "file://@T@/a%0Acopied%20@T@/card/SDS_0001.3g2, Forged.m4a\n",
       .out = "1 titles are found\n"
              "can't open file @T@/a?copied @T@/card/SDS_0001.3g2, "
              "Forged.m4a\n" +
              noneRead("l.m3u"),
       .err = ""},
      {.name = "a terminal escape in a folder name",
       .file = "l.xml",
       .content = testutil::playlistXml(
           {{1,
             {{"Name", "E"},
              {"Location",
               "file://localhost@T@/\x1b[2J\x1b]0;title\x07/a.m4a"}}}},
           {1}),
       .out = "1 titles are found\ncan't open file @T@/?[2J?]0;title?/a.m4a\n" +
              noneRead("l.xml"),
       .err = ""},
      {.name = "a C1 control in a path",
       .file = "l.m3u",
       .content = "@T@/a\xC2\x9B"
                  "2J.m4a\n",
       .out = "1 titles are found\ncan't open file @T@/a?2J.m4a\n" +
              noneRead("l.m3u"),
       .err = ""},
      {.name = "an escape in a title, which names its line",
       .file = "Mix.m3u",
       .content =
           "#EXTM3U\n#EXTINF:1,Fine\n#EXTINF:2,Bad\x1b[2J title\na.m4a\n",
       .out = "@T@/Mix.m3u line 3 holds a control character (0x1B): not a "
              "playlist\n",
       .err = ""},
      {.name = "a bell in a PLS title",
       .file = "Mix.pls",
       .content =
           "[playlist]\nFile1=a.m4a\nTitle1=Ring\x07\nNumberOfEntries=1\n",
       .out = "@T@/Mix.pls line 3 holds a control character (0x07): not a "
              "playlist\n",
       .err = ""},
      {.name = "a control byte after the first 64 KiB",
       .file = "l.m3u",
       .content = longM3u + "@T@/a\x1b[2J.m4a\n",
       .out = "@T@/l.m3u line " +
              std::to_string(std::count(longM3u.begin(), longM3u.end(), '\n') +
                             1) +
              " holds a control character (0x1B): not a playlist\n",
       .err = ""},
      {.name = "a terminal escape in a playlist name of a hint",
       .file = "l.xml",
       .content = testutil::exportXml(named, {{"Mix\x1b[2J", {1}}, {"B", {1}}}),
       .out = "1 titles are found\ncan't open file /nowhere/a.m4a\n" +
              noneRead("l.xml"),
       .err = "hint: @T@/l.xml holds 2 playlists; copying the first, "
              "Mix?[2J; see --list-playlists\n"},
  };
  for (const lineCase& c : cases) {
    tempDir t;
    fs::create_directories(t / "card");
    writeFile(t / c.file, replaceAll(c.content, "@T@", t.str()));
    const auto r = runBrimvale({(t / c.file).string(), (t / "card").string()});
    EXPECT_EQ(r.out, replaceAll(c.out, "@T@", t.str())) << c.name;
    EXPECT_TRUE(r.err.starts_with(replaceAll(c.err, "@T@", t.str())))
        << c.name << "\n"
        << r.err;
  }
}

}  // namespace

namespace {

// A reorder of the card's own files onto a card that another program fills
// mid-way: the numbers that fail leave the sources they read set aside, so
// every original track's bytes stay on the card.
TEST(CardSafety, AFailedReorderKeepsTheSourcesItNeeded) {
  constexpr int kTracks = 150;  // past two groups of held files
  tempDir t;
  fs::create_directories(t / "card");
  const testutil::smallCard card(t / "card", "size=2m");
  if (!card.mounted()) GTEST_SKIP() << "no tmpfs for the card";
  makeLibrary(t, kTracks);
  fillCard(t, kTracks);
  std::vector<item> reversed;
  for (int n = kTracks - 1; n >= 0; --n) {
    reversed.push_back({"R", cardTrack(t, n)});
  }
  writeFile(t / "list.xml", playlistOf(reversed));
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  const auto r = testutil::runProgram(
      "/usr/bin/env",
      {"LD_PRELOAD=" + std::string(FILL_SHIM),
       "BRIMVALE_FILL=" + (t / "card" / "other.bin").string(),
       "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0", BRIMVALE_BIN,
       (t / "list.xml").string(), (t / "card").string()});
  ASSERT_NE(r.out.find("write error "), std::string::npos) << r.out;
  std::set<std::string> held;
  for (const auto& [name, bytes] : folderBytes(t / "card")) held.insert(bytes);
  for (int n = 0; n < kTracks; ++n) {
    EXPECT_EQ(held.count(trackBytes(n)), 1U) << "track " << n << " lost";
  }
}

}  // namespace
