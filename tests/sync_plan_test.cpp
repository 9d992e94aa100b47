// Planning an update: every plan is carried out on a model of the card,
// which checks that each number ends with the bytes it wants, nothing else
// is left, and at no step a manifest in force names a file that holds
// anything but what its row says.
#include "write/sync_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card/card_names.h"
#include "card/mgr_layout.h"

namespace {

// What a card file really holds: the source it was written from.
struct fileModel {
  sourceId content;
  int64_t size = 0;
  bool regular = true;
  int64_t mtimeNs = 0;  // a file written behind the manifest's back: 0
};
using cardModel = std::map<cardSlot, fileModel>;

// A card after an earlier run, and what the new run wants.
struct scenario {
  cardModel card;
  std::vector<manifestRow> manifest;
  std::vector<std::optional<wantedTrack>> wanted;
  std::vector<indexEntry> indexFiles;
  std::vector<leftoverEntry> leftovers;
  int64_t freeBytes = int64_t{1} << 40;
  int64_t blockSize = 1;
};

const sourceId kJunk{"(not what any row says)", 0, 0, "junk"};

// Source x of the library: /music/x.m4a. All have one size, so that a card
// file's size never tells which of them it holds.
sourceId source(char x) {
  return {std::string("/music/") + x + ".m4a", 1000,
          1'700'000'000'000'000'000 + x, kCopySettings};
}

cardSlot track(int32_t n) { return {slotKind::track, n}; }
cardSlot staged(int32_t n) { return {slotKind::staged, n}; }

// The content hash of a file holding content.
contentHash hashOfContent(const sourceId& content) {
  const std::string bytes = content.path + '\n' + content.settings;
  return hashOf({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// When the run that wrote slot's file wrote it.
int64_t writtenAt(cardSlot slot) {
  return 1'766'000'000'000'000'000 + slot.number * 2 +
         (slot.kind == slotKind::staged ? 1 : 0);
}

// Puts a file holding content under slot, with its manifest row.
void addFile(scenario& s, cardSlot slot, const sourceId& content) {
  s.card[slot] = {content, content.size, true, writtenAt(slot)};
  s.manifest.push_back(
      {slot, content, content.size, writtenAt(slot), hashOfContent(content)});
}

// Reading back a file of card, counting the reads.
hashCheck readBack(const cardModel& card, int& reads) {
  return [&card, &reads](cardSlot slot, const contentHash& want) {
    ++reads;
    return hashOfContent(card.at(slot).content) == want;
  };
}

// before: what an earlier run left under each number ('.' nothing);
// wanted: what the new run wants there.
scenario makeScenario(std::string_view before, std::string_view wanted) {
  scenario s;
  for (std::size_t n = 0; n < before.size(); ++n) {
    if (before[n] != '.') {
      addFile(s, track(static_cast<int32_t>(n)), source(before[n]));
    }
  }
  if (!before.empty()) s.indexFiles.push_back({0, 9632});
  for (const char x : wanted) {
    s.wanted.push_back(
        x == '.' ? std::nullopt
                 : std::optional<wantedTrack>({source(x), source(x).size}));
  }
  return s;
}

planInput inputOf(const scenario& s) {
  planInput in;
  in.wanted = s.wanted;
  in.manifest = s.manifest;
  for (const auto& [slot, file] : s.card) {
    in.card.push_back({slot, file.regular, file.size, file.mtimeNs, file.size});
  }
  in.indexFiles = s.indexFiles;
  in.leftovers = s.leftovers;
  in.freeBytes = s.freeBytes;
  in.blockSize = s.blockSize;
  in.indexFileCount = indexFileCount(static_cast<int32_t>(s.wanted.size()));
  in.indexFileBytes = static_cast<int64_t>(kMgrFileSize);
  in.maxStagingNumber = kMaxSlotNumber;
  return in;
}

std::string slotText(cardSlot slot) {
  return (slot.kind == slotKind::track ? "T" : "S") +
         std::to_string(slot.number);
}

// "K" kept, "M3" moved from number 3, "S0" moved from staging slot 0, "C"
// copied, "-" nothing, one word per number.
std::string describeTracks(const syncPlan& plan) {
  std::string out;
  for (const trackStep& step : plan.tracks) {
    if (!out.empty()) out += ' ';
    switch (step.action) {
      case trackAction::none:
        out += '-';
        break;
      case trackAction::keep:
        out += 'K';
        break;
      case trackAction::copy:
        out += 'C';
        break;
      case trackAction::move:
        out += step.from.kind == slotKind::track
                   ? "M" + std::to_string(step.from.number)
                   : slotText(step.from);
        break;
    }
  }
  return out;
}

std::string describeRemovals(const syncPlan& plan) {
  std::string out;
  for (const cardSlot slot : plan.removals) {
    out += (out.empty() ? "" : " ") + slotText(slot);
  }
  return out;
}

// The manifest's promise: a regular file that its row describes by size
// holds what the row says.
// A file planted behind the manifest's back (kJunk) is a lie only the
// bytes tell: the card the update starts from may hold one.
void expectManifestHolds(const cardModel& card,
                         const std::vector<manifestRow>& rows,
                         const std::string& when, bool planted = false) {
  for (const manifestRow& row : rows) {
    const auto file = card.find(row.slot);
    if (file == card.end() || !file->second.regular ||
        file->second.size != row.cardSize ||
        (planted && file->second.content == kJunk)) {
      continue;
    }
    EXPECT_EQ(file->second.content, row.source)
        << when << ": " << slotText(row.slot) << " is not what its row says";
  }
}

void renameIn(cardModel& card, const renameStep& step,
              const std::vector<manifestRow>& inForce,
              const std::string& when) {
  ASSERT_EQ(card.count(step.from), 1U) << when << " " << slotText(step.from);
  ASSERT_EQ(card.count(step.to), 0U) << when << " onto " << slotText(step.to);
  card[step.to] = card[step.from];
  card.erase(step.from);
  expectManifestHolds(card, inForce, when);
}

// Carries out plan on s's card in the order an update does, checking the
// manifest in force after every step, and returns the card at the end.
cardModel carryOut(const scenario& s, const syncPlan& plan) {
  cardModel card = s.card;
  expectManifestHolds(card, s.manifest, "before", true);
  std::vector<manifestRow> inForce =
      manifestRows(plan, planStage::beforeStaging);
  expectManifestHolds(card, inForce, "first manifest");
  for (const cardSlot slot : plan.removals) {
    EXPECT_EQ(card.erase(slot), 1U) << "removing " << slotText(slot);
    expectManifestHolds(card, inForce, "removing");
  }
  for (const renameStep& step : plan.stageMoves) {
    // A staging name that was there when planning may hold anything.
    EXPECT_EQ(s.card.count(step.to), 0U) << slotText(step.to);
    renameIn(card, step, inForce, "staging");
  }
  inForce = manifestRows(plan, planStage::afterStaging);
  expectManifestHolds(card, inForce, "second manifest");
  for (const renameStep& step : plan.placeMoves) {
    renameIn(card, step, inForce, "placing");
  }
  std::vector<manifestRow> final = manifestRows(plan, planStage::placed);
  for (std::size_t n = 0; n < plan.tracks.size(); ++n) {
    const trackStep& step = plan.tracks[n];
    if (step.action != trackAction::copy) continue;
    const cardSlot slot = track(static_cast<int32_t>(n));
    EXPECT_EQ(card.count(slot), 0U) << "copy onto " << slotText(slot);
    card[slot] = {step.source, step.writeBytes, true, writtenAt(slot)};
    const manifestRow added{slot, step.source, step.writeBytes, writtenAt(slot),
                            hashOfContent(step.source)};
    inForce.push_back(added);
    final.push_back(added);
    expectManifestHolds(card, inForce, "copying");
  }
  expectManifestHolds(card, final, "final manifest");
  return card;
}

// What a plain run leaves: each wanted number with its source, nothing else.
void expectPlainResult(const scenario& s, const cardModel& card) {
  cardModel want;
  for (std::size_t n = 0; n < s.wanted.size(); ++n) {
    if (s.wanted[n]) {
      want[track(static_cast<int32_t>(n))] = {s.wanted[n]->source,
                                              s.wanted[n]->writeBytes, true};
    }
  }
  ASSERT_EQ(card.size(), want.size());
  for (const auto& [slot, file] : want) {
    ASSERT_EQ(card.count(slot), 1U) << slotText(slot);
    EXPECT_EQ(card.at(slot).content, file.content) << slotText(slot);
    EXPECT_TRUE(card.at(slot).regular) << slotText(slot);
  }
}

struct planCase {
  std::string name;
  std::string before;
  std::string wanted;
  std::function<void(scenario&)> change;
  std::string tracks;    // describeTracks of the plan
  std::string removals;  // describeRemovals of the plan
  int reads = -1;        // card files read back, when it matters
};

void noChange(scenario&) {}

TEST(SyncPlan, EndsAsAPlainRunWritingOnlyWhatChanged) {
  const planCase cases[] = {
      {"empty card", "", "abc", noChange, "C C C", ""},
      {"unchanged", "abc", "abc", noChange, "K K K", ""},
      {"shuffled", "abcd", "cadb", noChange, "M2 M0 M3 M1", ""},
      {"two swapped", "ab", "ba", noChange, "M1 M0", ""},
      {"reversed around a fixed point", "abcde", "edcba", noChange,
       "M4 M3 K M1 M0", ""},
      {"shortened", "abcde", "abc", noChange, "K K K", "T3 T4"},
      {"extended", "ab", "abcd", noChange, "K K C C", ""},
      {"one inserted in front", "abc", "xabc", noChange, "C M0 M1 M2", ""},
      {"the first dropped", "abcd", "bcd", noChange, "M1 M2 M3", "T0"},
      {"a new track where an old one was", "abc", "axc", noChange, "K C K",
       "T1"},
      {"listed twice, on the card once", "ab", "aab", noChange, "K C M1", ""},
      {"listed twice, on the card twice", "aa", "aa", noChange, "K K", ""},
      {"listed twice before, once now", "aab", "ab", noChange, "K M2", "T1"},
      {"a number that wants nothing", "abc", "a.c", noChange, "K - K", "T1"},
      {"nothing wanted, its file wanted elsewhere", "abc", ".ab", noChange,
       "- M0 M1", "T2"},
      {"nothing wanted at all", "ab", "", noChange, "", "T0 T1"},
      {"source touched: same size, new mtime", "ab", "ab",
       [](scenario& s) { s.wanted[1]->source.mtimeNs += 1; }, "K C", "T1"},
      {"source rewritten: new size", "ab", "ab",
       [](scenario& s) {
         s.wanted[1]->source.size += 1;
         s.wanted[1]->writeBytes += 1;
       },
       "K C", "T1"},
      {"another source, same size and time", "ab", "ab",
       [](scenario& s) { s.wanted[0]->source.path = "/music/other.m4a"; },
       "C K", "T0"},
      {"new conversion settings", "ab", "ab",
       [](scenario& s) { s.wanted[0]->source.settings = "aac-lc 128"; }, "C K",
       "T0"},
      {"moved source, changed", "ab", "ba",
       [](scenario& s) { s.wanted[0]->source.mtimeNs -= 1; }, "C M0", "T1"},
      {"card file changed behind the manifest's back", "abc", "abc",
       [](scenario& s) {
         s.card[track(1)] = {kJunk, 1234, true};
       },
       "K C K", "T1"},
      {"card file changed, wanted elsewhere", "abc", "cab",
       [](scenario& s) {
         s.card[track(2)] = {kJunk, 5, true};
       },
       "C M0 M1", "T2"},
      {"card file replaced by a link", "ab", "ab",
       [](scenario& s) { s.card[track(0)].regular = false; }, "C K", "T0"},
      {"same size, other bytes, new time", "abc", "abc",
       [](scenario& s) {
         s.card[track(1)] = {kJunk, 1000, true};
       },
       "K C K", "T1", 1},
      {"same size and time, other bytes, wanted elsewhere", "abc", "cab",
       [](scenario& s) { s.card[track(2)].content = kJunk; }, "C M0 M1", "T2",
       3},
      {"a staged file of other bytes", "ab", "abc",
       [](scenario& s) {
         addFile(s, staged(3), source('c'));
         s.card[staged(3)].content = kJunk;
       },
       "K K C", "S3", 1},
      {"new time, the same bytes", "abc", "abc",
       [](scenario& s) { s.card[track(1)].mtimeNs += 2'000'000'000; }, "K K K",
       "", 1},
      {"unchanged: nothing read", "abc", "abc", noChange, "K K K", "", 0},
      {"a row without a hash (an older manifest)", "ab", "ba",
       [](scenario& s) { s.manifest[0].hash.reset(); }, "M1 C", "T0", 1},
      {"a row whose card file is missing", "abc", "abc",
       [](scenario& s) { s.card.erase(track(1)); }, "K C K", ""},
      {"a row whose card file is missing, wanted elsewhere", "abc", "bca",
       [](scenario& s) { s.card.erase(track(0)); }, "M1 M2 C", ""},
      {"no manifest, or a damaged one", "abc", "cba",
       [](scenario& s) { s.manifest.clear(); }, "C C C", "T0 T1 T2"},
      {"a card file without a row", "ab", "ab",
       [](scenario& s) { s.manifest.erase(s.manifest.begin()); }, "C K", "T0"},
      {"a file an interrupted run staged", "ab", "abc",
       [](scenario& s) { addFile(s, staged(3), source('c')); }, "K K S3", ""},
      {"a staged file preferred to one under a number", "abc", "bc",
       [](scenario& s) { addFile(s, staged(0), source('b')); }, "S0 M2",
       "T0 T1"},
      {"a staged file nobody wants", "ab", "ab",
       [](scenario& s) { addFile(s, staged(0), source('z')); }, "K K", "S0"},
      {"staging names avoid leftovers", "abc", "cab",
       [](scenario& s) {
         s.card[staged(0)] = {kJunk, 3, true};
         s.card[staged(2)] = {kJunk, 3, false};
       },
       "M2 M0 M1", "S0 S2"},
      {"rows about numbers beyond the card", "ab", "ab",
       [](scenario& s) {
         s.manifest.push_back({track(9), source('c'), source('c').size});
       },
       "K K", ""},
  };
  for (const planCase& c : cases) {
    SCOPED_TRACE(c.name);
    scenario s = makeScenario(c.before, c.wanted);
    c.change(s);
    int reads = 0;
    const syncPlan plan = planSync(inputOf(s), readBack(s.card, reads));
    EXPECT_EQ(describeTracks(plan), c.tracks);
    EXPECT_EQ(describeRemovals(plan), c.removals);
    if (c.reads >= 0) {
      EXPECT_EQ(reads, c.reads);
    }
    expectPlainResult(s, carryOut(s, plan));
  }
}

TEST(SyncPlan, MovesEveryFileAtMostTwice) {
  // A long cycle and a long chain: two renames a file, none kept aside.
  std::string before;
  for (char x = 'a'; x <= 'z'; ++x) before += x;
  const std::string rotated = before.substr(1) + before[0];
  const std::string shifted = "." + before;
  for (const std::string& wanted : {rotated, shifted}) {
    SCOPED_TRACE(wanted);
    const scenario s = makeScenario(before, wanted);
    int reads = 0;
    const syncPlan plan = planSync(inputOf(s), readBack(s.card, reads));
    EXPECT_EQ(reads, 26);
    EXPECT_EQ(plan.stageMoves.size(), 26U);
    EXPECT_EQ(plan.placeMoves.size(), 26U);
    EXPECT_EQ(plan.copyBytes, 0);
    expectPlainResult(s, carryOut(s, plan));
  }
}

TEST(SyncPlan, StagingPassesOverNamesThatAreTaken) {
  const scenario s = makeScenario("ab", "ba");
  planInput in = inputOf(s);
  in.takenStaging = {0, 2};
  int reads = 0;
  const syncPlan plan = planSync(in, readBack(s.card, reads));
  std::vector<int32_t> staging;
  for (const renameStep& step : plan.stageMoves) {
    staging.push_back(step.to.number);
  }
  EXPECT_EQ(staging, (std::vector<int32_t>{1, 3}));
  // With every staging name taken, the moves are copies.
  in.takenStaging.clear();
  for (int32_t n = 0; n <= kMaxSlotNumber; ++n) in.takenStaging.push_back(n);
  EXPECT_EQ(describeTracks(planSync(in, readBack(s.card, reads))), "C C");
  // Without a way to read the files back, nothing is moved.
  in.takenStaging.clear();
  EXPECT_EQ(describeTracks(planSync(in)), "C C");
}

TEST(SyncPlan, IndexFiles) {
  const struct {
    std::size_t tracks;
    std::vector<int32_t> present;
    int32_t count;
  } cases[] = {
      {0, {}, 1},   {1, {0}, 1},         {100, {0, 1, 2}, 1},
      {101, {}, 2}, {250, {3, 0, 1}, 3}, {1023, {0}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tracks);
    EXPECT_EQ(indexFileCount(static_cast<int32_t>(c.tracks)), c.count);
    planInput in;
    in.wanted.resize(c.tracks);
    in.indexFileCount = indexFileCount(static_cast<int32_t>(c.tracks));
    for (const int32_t n : c.present) in.indexFiles.push_back({n, 9632});
    const syncPlan plan = planSync(in);
    EXPECT_EQ(plan.indexFileCount, c.count);
    std::vector<int32_t> sorted = c.present;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(plan.indexRemovals, sorted);
  }
}

TEST(SyncPlan, SpaceCountsWholeBlocksAndWhatRemovalsFree) {
  constexpr int64_t kBlock = 4096;
  // Old card: a and b (1000 bytes each), index file 000, a leftover of 700;
  // every file takes whole 4096-byte blocks. The new run keeps a, drops b
  // and writes c (1000 bytes, or a 5000-byte conversion estimate): one block
  // for c and three for the index file.
  const auto base = [] {
    scenario s = makeScenario("ab", "ac");
    s.blockSize = kBlock;
    s.leftovers.push_back({"leftover", 700});
    return s;
  };
  const struct {
    std::string name;
    std::function<void(scenario&)> change;
    int64_t needed;
    int64_t available;
  } cases[] = {
      {"copy", noChange, 4 * kBlock, 1000 + 9632 + 700 + 1000},
      {"conversion estimate",
       [](scenario& s) {
         s.wanted[1]->source.settings = "aac-lc 128";
         s.wanted[1]->writeBytes = 5000;
       },
       5 * kBlock, 1000 + 9632 + 700 + 1000},
      {"nothing to copy", [](scenario& s) { s.wanted[1] = std::nullopt; },
       3 * kBlock, 1000 + 9632 + 700 + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario s = base();
    s.freeBytes = 1000;
    c.change(s);
    planInput in = inputOf(s);
    syncPlan plan = planSync(in);
    EXPECT_EQ(plan.neededBytes, c.needed);
    EXPECT_EQ(plan.availableBytes, c.available);
    EXPECT_EQ(plan.fits(), c.needed <= c.available);
    in.freeBytes = c.needed - (c.available - 1000);
    EXPECT_TRUE(planSync(in).fits());
    in.freeBytes -= 1;
    EXPECT_FALSE(planSync(in).fits());
    in.reserveBytes = 1;
    in.freeBytes += 1;
    EXPECT_FALSE(planSync(in).fits());
  }
}

}  // namespace
