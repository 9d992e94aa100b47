// A power cut, not only a kill: a plain run, a converting run and an update
// are recorded call by call, and the card after a crash at each step is
// built under four models of what the file system had written back (see
// crash_model.h). Each state must not lie (a record that says copied names
// its whole file with the right bytes), brimvale-check must name every
// damaged one, and the run again must end as the unbroken run ended.
// BRIMVALE_CRASH_DEEP=1 tries many more states of each step, and an update
// of a converted card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "card/card_names.h"
#include "card/content_hash.h"
#include "card/manifest.h"
#include "card/mgr_layout.h"
#include "card/run_record.h"
#include "crash_model.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using crash::folderBytes;
using testutil::tempDir;

const fs::path kAudio = fs::path(EXAMPLE_PLAYLIST).parent_path() / "audio";
const std::string kMorning = (kAudio / "01 Morning Light.m4a").string();
const std::string kBlue =
    (kAudio / "02 \xE9\x9D\x92\xE3\x81\x84\xE7\xA9\xBA.m4a").string();
const std::string kRock = (kAudio / "03 Rock & Roll Nights.mp3").string();
const std::string kDawn = (kAudio / "04 Dawn.m4a").string();

bool deep() { return std::getenv("BRIMVALE_CRASH_DEEP") != nullptr; }

// One brimvale run: its options and the tracks of its playlist.
struct run {
  std::vector<std::string> options;
  std::vector<std::string> tracks;
};

struct crashCase {
  std::string name;
  std::vector<run> setup;  // the card the recorded run starts from
  run recorded;
  bool mayLieNamed;  // an update: a state may lie if the checker names it
};

// Runs r onto card, under env (VAR=VALUE words) when given.
testutil::runResult runOnto(const fs::path& work, const run& r,
                            const fs::path& card,
                            const std::vector<std::string>& env = {}) {
  std::string list;
  for (const std::string& track : r.tracks) list += track + "\n";
  const fs::path listPath = work / "list.m3u";
  testutil::writeFile(listPath, list);
  std::vector<std::string> args = env;
  args.emplace_back(BRIMVALE_BIN);
  args.insert(args.end(), r.options.begin(), r.options.end());
  args.push_back(listPath.string());
  args.push_back(card.string());
  return testutil::runProgram("/usr/bin/env", args);
}

bool playerFile(const std::string& name) {
  return trackFileNumber(name) || indexFileNumber(name);
}

// What the player reads of a folder: its track and index files.
folderBytes playerView(const folderBytes& files) {
  folderBytes out;
  for (const auto& [name, bytes] : files) {
    if (playerFile(name)) out[name] = bytes;
  }
  return out;
}

// The numbers of the records of index file bytes that say copied.
std::vector<int32_t> copiedRecords(const std::string& bytes, int32_t file) {
  std::vector<int32_t> out;
  if (bytes.size() != kMgrFileSize) return out;
  mgrImage image{};
  std::copy(bytes.begin(), bytes.end(), image.begin());
  for (int32_t k = 0; k < kMgrRecords; ++k) {
    const mgrData r =
        getMgrData(mgrRecordBytes(image, static_cast<std::size_t>(k)));
    if (r.work1 == kWork1Copied) out.push_back(file * kMgrRecords + k);
  }
  return out;
}

// True when a record of state says copied while its track file is not the
// one its index file's run wrote; damaged is set too for an index file
// that neither run wrote.
bool lies(const folderBytes& state, const folderBytes& before,
          const folderBytes& after, bool& damaged) {
  bool lie = false;
  for (const auto& [name, bytes] : state) {
    const auto file = indexFileNumber(name);
    if (!file) continue;
    std::vector<const folderBytes*> from;
    for (const folderBytes* card : {&before, &after}) {
      const auto same = card->find(name);
      if (same != card->end() && same->second == bytes) from.push_back(card);
    }
    if (from.empty()) damaged = true;
    for (const int32_t n : copiedRecords(bytes, *file)) {
      const auto track = state.find(trackFileName(n));
      bool right = false;
      for (const folderBytes* card : from) {
        const auto want = card->find(trackFileName(n));
        right = right || (track != state.end() && want != card->end() &&
                          want->second == track->second);
      }
      lie = lie || (!from.empty() && !right);
    }
  }
  return lie;
}

// A manifest's rows without the card files' times, which a run again sets
// anew; nothing for a card without one.
std::vector<manifestRow> rowsOf(const folderBytes& files) {
  const auto text = files.find(kManifestName);
  if (text == files.end()) return {};
  auto rows = parseManifest(text->second);
  if (!rows) return {{{slotKind::track, -1}, {"(damaged)", 0, 0, "-"}, 0}};
  for (manifestRow& row : *rows) row.cardMtimeNs = 0;
  return *rows;
}

// What the checks of each model found.
struct tally {
  std::atomic<int> states = 0;
  std::atomic<int> lies = 0;
  std::atomic<int> damaged = 0;
  std::atomic<int> silent = 0;   // damaged, but brimvale-check said nothing
  std::atomic<int> unequal = 0;  // a run again did not end as the unbroken run
};

// Where the states are built: a memory file system when there is one, so
// that the runs' flushes cost nothing.
fs::path scratchParent() {
  const fs::path shm = "/dev/shm";
  return access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
}

// Checks state: lies, damage the checker must name, and the run again.
void checkState(const crashCase& c, const folderBytes& state,
                const folderBytes& before, const folderBytes& after, tally& t,
                const std::string& where) {
  ++t.states;
  bool damaged = false;
  const bool lie = lies(state, before, after, damaged);
  const folderBytes seen = playerView(state);
  damaged = damaged || lie ||
            (seen != playerView(before) && seen != playerView(after));
  const tempDir scratch(scratchParent());
  const fs::path card = scratch / "card";
  fs::create_directory(card);
  crash::writeFolder(card, state);
  if (lie) {
    ++t.lies;
    EXPECT_TRUE(c.mayLieNamed) << where << ": a record lies";
  }
  if (damaged) {
    ++t.damaged;
    const auto check =
        testutil::runProgram(BRIMVALE_CHECK_BIN, {card.string()});
    if (check.status == 0) {
      ++t.silent;
      ADD_FAILURE() << where
                    << ": brimvale-check names nothing of a damaged card";
    }
  }
  const auto again = runOnto(scratch.path(), c.recorded, card);
  const folderBytes end = crash::readFolder(card);
  folderBytes endFiles = end;
  folderBytes afterFiles = after;
  // Both hold their runs' own folders.
  for (const char* name : {kManifestName, kRunRecordName}) {
    endFiles.erase(name);
    afterFiles.erase(name);
  }
  if (again.status != 0 || endFiles != afterFiles ||
      rowsOf(end) != rowsOf(after)) {
    ++t.unequal;
    ADD_FAILURE() << where
                  << ": run again, the card is not the unbroken run's\n"
                  << again.out;
  }
}

// Runs check on every one of states, on a few threads.
void forEachState(
    const std::vector<std::pair<folderBytes, std::string>>& states,
    const std::function<void(const folderBytes&, const std::string&)>& check) {
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < states.size(); i = next++) {
        check(states[i].first, states[i].second);
      }
    });
  }
  for (std::thread& w : workers) w.join();
}

// A key of a state's names and bytes, to try each distinct state once.
std::string stateKey(const folderBytes& state) {
  std::string key;
  for (const auto& [name, bytes] : state) {
    key += name + "=" +
           hashText(hashOf({reinterpret_cast<const uint8_t*>(bytes.data()),
                            bytes.size()})) +
           ";";
  }
  return key;
}

void exploreCase(const crashCase& c) {
  const tempDir work;
  const fs::path card = work / "card";
  fs::create_directory(card);
  for (const run& r : c.setup)
    ASSERT_EQ(runOnto(work.path(), r, card).status, 0);
  const folderBytes before = crash::readFolder(card);
  const fs::path log = work / "ops.log";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const auto recorded =
      runOnto(work.path(), c.recorded, card,
              {"LD_PRELOAD=" + std::string(CRASH_RECORDER),
               "BRIMVALE_RECORD=" + log.string(),
               "BRIMVALE_RECORD_DIR=" + fs::canonical(card).string(),
               "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                   ":verify_asan_link_order=0"});
  ASSERT_EQ(recorded.status, 0) << recorded.out;
  const folderBytes after = crash::readFolder(card);
  crash::recording rec;
  ASSERT_TRUE(crash::readRecording(log, before, rec));
  ASSERT_GT(rec.ops.size(), 10U);
  // The replay of every operation is the card the run left.
  std::mt19937 choices(32);
  ASSERT_EQ(
      crash::crashState(rec, rec.ops.size(), crash::model::ordered, choices),
      after);
  const int tries = deep() ? 12 : 2;
  const std::size_t budget = deep() ? 100000 : 40;
  std::set<std::string> seen;
  for (const crash::model m : crash::kModels) {
    tally t;
    // A sample spread over the run: every step in deep mode, evenly
    // spaced ones otherwise.
    const std::size_t stride =
        deep() ? 1 : std::max<std::size_t>(1, rec.ops.size() * tries / budget);
    std::vector<std::pair<folderBytes, std::string>> states;
    for (std::size_t at = 0; at <= rec.ops.size(); at += stride) {
      for (int k = 0; k < tries; ++k) {
        folderBytes state = crash::crashState(rec, at, m, choices);
        if (!seen.insert(stateKey(state)).second) continue;
        states.emplace_back(std::move(state),
                            c.name + ", " + crash::modelName(m) +
                                ", crash after step " + std::to_string(at));
      }
    }
    forEachState(states,
                 [&](const folderBytes& state, const std::string& where) {
                   checkState(c, state, before, after, t, where);
                 });
    std::printf(
        "%s, %s: %d states, %d damaged, %d lying, %d unnamed, %d not "
        "repaired\n",
        c.name.c_str(), crash::modelName(m), t.states.load(), t.damaged.load(),
        t.lies.load(), t.silent.load(), t.unequal.load());
    std::fflush(stdout);
  }
}

TEST(CrashStates, EveryStateIsNamedAndRepaired) {
  NEEDS_AUDIO();
  const run oldCard{{}, {kDawn, kBlue, kMorning}};
  std::vector<crashCase> cases = {
      {"a plain run over another card",
       {oldCard},
       {{}, {kMorning, kBlue, kDawn}},
       false},
      {"a converting run over another card",
       {oldCard},
       {{"-c", "--jobs", "2"}, {kMorning, kRock, kDawn}},
       false},
      {"an update that moves, copies and removes",
       {{{"-u"}, {kMorning, kBlue, kDawn}}},
       {{"-u"}, {kDawn, kMorning, kMorning}},
       true},
  };
  if (deep()) {
    cases.push_back({"an update of a converted card",
                     {{{"-c"}, {kMorning, kRock, kDawn}}},
                     {{"-u"}, {kRock, kMorning}},
                     true});
  }
  for (const crashCase& c : cases) {
    SCOPED_TRACE(c.name);
    exploreCase(c);
  }
}

}  // namespace
