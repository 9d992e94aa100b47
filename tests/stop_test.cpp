// Runs that a stop request ends (an interrupt, a terminate request): raised
// at each of their steps in turn, on a folder and on a FAT image, each
// leaves a card whose index names exactly the whole tracks on it, which
// brimvale-check calls sound, and ends with the status the request asks
// for; the same command again finishes the card as a run never stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "audio_gen.h"
#include "card/card_names.h"
#include "card/manifest.h"
#include "mount_util.h"
#include "test_util.h"

namespace {

using testutil::folderBytes;
using testutil::readFile;
using testutil::runBrimvale;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

constexpr int kTracks = 5;

enum class runKind { plain, update, convert };

struct stopCase {
  const char* name;
  runKind run = runKind::plain;
  bool fat = false;
  int signal = SIGINT;
  int status = 130;
  int stride = 1;  // every so many steps (a FAT image's are slow)
  // The same request again so many steps after the first: the run then
  // ends at once.
  int againAfter = 0;
  // A plain run onto a card that holds the first list already (an update
  // always runs onto one).
  bool filled = false;
};

void PrintTo(const stopCase& c, std::ostream* os) { *os << c.name; }

// The numbers of the card's copied records, as brimvale-check lists them,
// and its exit status.
struct checked {
  int status = -1;
  std::vector<int> numbers;
  std::string out;
};

checked checkCard(const fs::path& card) {
  const auto r = testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string()});
  static const std::regex kRow(R"(^ +(\d+) +\d+ +\S+ +\S+  .*$)");
  checked c{r.status, {}, r.out + r.err};
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kRow)) c.numbers.push_back(std::stoi(m[1]));
  }
  return c;
}

// The card's files but its manifest, and the manifest's rows without the
// card files' times, which no two runs share.
std::map<std::string, std::string> cardAsWritten(const fs::path& card) {
  auto files = folderBytes(card, kManifestName);
  const std::string manifest = readFile(card / kManifestName);
  if (auto rows = parseManifest(manifest)) {
    for (manifestRow& row : *rows) row.cardMtimeNs = 0;
    files[kManifestName] = formatManifest(*rows);
  }
  return files;
}

// The folders and lists of a case: music, the card (a FAT image mounted on
// it for a FAT case), a card never stopped to compare with, and the
// playlists.
struct stopScene {
  explicit stopScene(const stopCase& c) : c(c) {
    fs::create_directories(t / "music");
    fs::create_directories(t / "card");
    fs::create_directories(t / "whole");
    if (c.fat) {
      fat = std::make_unique<testutil::fatMount>(t / "card", t / "fat.img",
                                                 16 << 20);
    }
  }
  bool ready() const { return !fat || fat->mounted(); }
  // Writes the tracks and the lists: first (the card's before the run)
  // and second (the run's: the first reversed, one track new).
  void writeLists() {
    std::string first;
    std::string second;
    const toneFormat format =
        c.run == runKind::convert ? toneFormat::mp3 : toneFormat::aac;
    for (int n = 0; n <= kTracks; ++n) {
      const fs::path song =
          t / "music" /
          (std::to_string(n) + (format == toneFormat::mp3 ? ".mp3" : ".m4a"));
      ASSERT_TRUE(writeTone(song.string(),
                            {.format = format, .seconds = 1.0 + 0.5 * n}));
      if (n < kTracks) first += song.string() + "\n";
      if (n > 0) second = song.string() + "\n" + second;
    }
    writeFile(t / "first.m3u", first);
    writeFile(t / "second.m3u", second);
  }
  // The command of the case onto card.
  std::vector<std::string> command(const fs::path& card) const {
    std::vector<std::string> args;
    if (c.run == runKind::update) args.emplace_back("-u");
    if (c.run == runKind::convert) args.emplace_back("--convert");
    args.push_back((t / "second.m3u").string());
    args.push_back(card.string());
    return args;
  }
  // Empties card and, for an update or a filled case, fills it with the
  // first list.
  void startCard(const fs::path& card) const {
    for (const auto& e : fs::directory_iterator(card)) fs::remove_all(e.path());
    if (c.run == runKind::update || c.filled) {
      ASSERT_EQ(
          runBrimvale({"-u", (t / "first.m3u").string(), card.string()}).status,
          0);
    }
  }

  const stopCase& c;
  tempDir t;
  std::unique_ptr<testutil::fatMount> fat;
};

class Stops : public testing::TestWithParam<stopCase> {};

TEST_P(Stops, AStoppedRunLeavesOnlyWholeTracksAndGoesOn) {
  NEEDS_AUDIO();
  const stopCase& c = GetParam();
  stopScene s(c);
  if (!s.ready()) GTEST_SKIP() << "no FAT image mounts here";
  s.writeLists();
  const fs::path card = s.t / "card";
  s.startCard(s.t / "whole");
  const auto before = folderBytes(s.t / "whole");
  ASSERT_EQ(runBrimvale(s.command(s.t / "whole")).status, 0);
  const auto whole = cardAsWritten(s.t / "whole");
  const char* asanVar = std::getenv("ASAN_OPTIONS");
  const std::string asan = asanVar != nullptr ? asanVar : "";
  int stopped = 0;
  for (int at = 1;; at += c.stride) {
    SCOPED_TRACE("stopped at step " + std::to_string(at));
    s.startCard(card);
    std::vector<std::string> args{
        "LD_PRELOAD=" + std::string(KILL_SHIM),
        "BRIMVALE_KILL_AT=" + std::to_string(at),
        "BRIMVALE_KILL_AGAIN=" +
            std::to_string(c.againAfter > 0 ? at + c.againAfter : 0),
        "BRIMVALE_KILL_SIGNAL=" + std::to_string(c.signal),
        "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0",
        BRIMVALE_BIN};
    const auto command = s.command(card);
    args.insert(args.end(), command.begin(), command.end());
    const auto r = testutil::runProgram("/usr/bin/env", args);
    if (r.status == 0) break;  // the run ended before the step
    ++stopped;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // The index names whole tracks alone, each the bytes the run never
    // stopped wrote under its number, or those its number held before; the
    // card is sound.
    const checked check = checkCard(card);
    if (c.againAfter == 0) {
      EXPECT_EQ(check.status, 0) << check.out;
    }
    for (const int n : check.numbers) {
      const std::string name = trackFileName(n);
      const std::string bytes = readFile(card / name);
      const auto old = before.find(name);
      EXPECT_TRUE(bytes == whole.at(name) ||
                  (old != before.end() && bytes == old->second))
          << name;
    }
    // The line says how many of the run's tracks are missing, from where.
    static const std::regex kLine(
        R"(interrupted: (\d+) tracks? from entry (\d+) on (is|are) not on )"
        R"(the card; run the same command again to finish\n)");
    std::smatch m;
    if (std::regex_search(r.out, m, kLine)) {
      const int from = std::stoi(m[2]) - 1;
      int missing = 0;
      for (int n = from; n < kTracks; ++n) {
        const std::string name = trackFileName(n);
        const bool listed =
            std::count(check.numbers.begin(), check.numbers.end(), n) != 0;
        missing += listed && readFile(card / name) == whole.at(name) ? 0 : 1;
      }
      EXPECT_EQ(std::stoi(m[1]), missing) << r.out;
    }
    const auto again = runBrimvale(command);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(cardAsWritten(card) == whole) << r.out << again.out;
  }
  EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , Stops,
    testing::Values(
        stopCase{.name = "plain, interrupted"},
        stopCase{.name = "plain, terminated",
                 .signal = SIGTERM,
                 .status = 143,
                 .stride = 2},
        stopCase{.name = "plain, hung up",
                 .signal = SIGHUP,
                 .status = 129,
                 .stride = 5},
        stopCase{.name = "update, interrupted", .run = runKind::update},
        stopCase{.name = "update, terminated",
                 .run = runKind::update,
                 .signal = SIGTERM,
                 .status = 143,
                 .stride = 2},
        stopCase{.name = "converting, interrupted",
                 .run = runKind::convert,
                 .stride = 2},
        stopCase{.name = "converting, terminated",
                 .run = runKind::convert,
                 .signal = SIGTERM,
                 .status = 143,
                 .stride = 3},
        stopCase{.name = "plain onto a filled card, interrupted",
                 .filled = true},
        stopCase{.name = "FAT, plain onto a filled card, terminated",
                 .fat = true,
                 .signal = SIGTERM,
                 .status = 143,
                 .stride = 3,
                 .filled = true},
        stopCase{
            .name = "plain, interrupted twice", .stride = 3, .againAfter = 2},
        stopCase{.name = "FAT, plain, interrupted", .fat = true, .stride = 3},
        stopCase{.name = "FAT, plain, terminated",
                 .fat = true,
                 .signal = SIGTERM,
                 .status = 143,
                 .stride = 4},
        stopCase{.name = "FAT, update, interrupted",
                 .run = runKind::update,
                 .fat = true,
                 .stride = 3},
        stopCase{.name = "FAT, converting, terminated",
                 .run = runKind::convert,
                 .fat = true,
                 .signal = SIGTERM,
                 .status = 143,
                 .stride = 4}),
    [](const testing::TestParamInfo<stopCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// brimvale-check asked to stop part way stops: no summary of a check it did
// not finish, and the status of the request.
TEST(StoppedCheck, EndsWithTheRequestsStatus) {
  NEEDS_AUDIO();
  const tempDir t;
  fs::create_directories(t / "card");
  ASSERT_TRUE(writeTone((t / "a.m4a").string(),
                        {.format = toneFormat::aac, .seconds = 1.0}));
  std::string list;
  for (int n = 0; n < 400; ++n) list += (t / "a.m4a").string() + "\n";
  writeFile(t / "list.m3u", list);
  ASSERT_EQ(
      runBrimvale({(t / "list.m3u").string(), (t / "card").string()}).status,
      0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string card = (t / "card").string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    close(fds[0]);
    execl(BRIMVALE_CHECK_BIN, BRIMVALE_CHECK_BIN, card.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::FILE* out = fdopen(fds[0], "r");
  ASSERT_NE(out, nullptr);
  // Asked once its first record is told.
  static const std::regex kRow(R"(^ +\d+ +\d+ .*\n$)");
  std::string text;
  std::array<char, 4096> line{};
  bool asked = false;
  while (std::fgets(line.data(), line.size(), out) != nullptr) {
    text += line.data();
    if (!asked && std::regex_match(std::string(line.data()), kRow)) {
      kill(pid, SIGINT);
      asked = true;
    }
  }
  std::fclose(out);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(asked) << text;
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 130) << text;
  EXPECT_EQ(text.find("no problems"), std::string::npos) << text;
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 400) << text;
  // Nothing is said of the records it did not read.
  EXPECT_EQ(text.find("problem"), std::string::npos) << text;
}

}  // namespace
