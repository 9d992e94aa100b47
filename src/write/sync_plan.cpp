// Planning an update of the card.
#include "write/sync_plan.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>

#include "card/card_space.h"

namespace {

using trustedMap = std::map<cardSlot, const manifestRow*>;

// What reading files back has shown so far, and which files the plan being
// worked out still takes on trust.
struct hashFindings {
  std::set<cardSlot> match;
  std::set<cardSlot> differ;
  std::set<cardSlot> unread;  // planned to be kept or moved, not read yet
};

// The card files whose manifest row may still describe them, with that
// row: those whose bytes were read and differ are out.
trustedMap trustedFiles(const planInput& input, const hashFindings& found) {
  std::map<cardSlot, const manifestRow*> rowBySlot;
  for (const manifestRow& row : input.manifest) rowBySlot[row.slot] = &row;
  trustedMap trusted;
  for (const cardEntry& entry : input.card) {
    const auto row = rowBySlot.find(entry.slot);
    if (entry.regular && row != rowBySlot.end() && row->second->hash &&
        row->second->cardSize == entry.size &&
        found.differ.count(entry.slot) == 0) {
      trusted[entry.slot] = row->second;
    }
  }
  return trusted;
}

// The modification time of the card file at slot.
int64_t mtimeAt(const planInput& input, cardSlot slot) {
  for (const cardEntry& entry : input.card) {
    if (entry.slot == slot) return entry.mtimeNs;
  }
  return 0;
}

// A step that keeps or moves the file at slot, described by row.
void takeFile(trackStep& step, const planInput& input, cardSlot slot,
              const manifestRow& row) {
  step.cardSize = row.cardSize;
  step.cardMtimeNs = mtimeAt(input, slot);
  step.hash = row.hash;
}

// Keeps every number whose own file holds what it wants; marks them used.
void keepInPlace(const planInput& input, const trustedMap& trusted,
                 hashFindings& found, syncPlan& plan,
                 std::set<cardSlot>& used) {
  for (std::size_t n = 0; n < input.wanted.size(); ++n) {
    if (!input.wanted[n]) continue;
    trackStep& step = plan.tracks[n];
    step.source = input.wanted[n]->source;
    step.writeBytes = input.wanted[n]->writeBytes;
    const cardSlot own{slotKind::track, static_cast<int32_t>(n)};
    const auto file = trusted.find(own);
    if (file != trusted.end() && file->second->source == step.source) {
      step.action = trackAction::keep;
      takeFile(step, input, own, *file->second);
      if (step.cardMtimeNs != file->second->cardMtimeNs &&
          found.match.count(own) == 0) {
        found.unread.insert(own);
      }
      used.insert(own);
    }
  }
}

// The trusted files left over, by what they hold; staged ones first, since
// they are one rename from their place.
std::map<sourceId, std::deque<cardSlot>> unusedByContent(
    const trustedMap& trusted, const std::set<cardSlot>& used) {
  std::map<sourceId, std::deque<cardSlot>> pool;
  for (const slotKind kind : {slotKind::staged, slotKind::track}) {
    for (const auto& [slot, row] : trusted) {
      if (slot.kind == kind && used.count(slot) == 0) {
        pool[row->source].push_back(slot);
      }
    }
  }
  return pool;
}

// Gives every number not kept a file from elsewhere on the card when one
// holds what it wants, otherwise a copy.
void moveOrCopy(const planInput& input, const trustedMap& trusted,
                hashFindings& found, syncPlan& plan, std::set<cardSlot>& used) {
  auto pool = unusedByContent(trusted, used);
  // Staging names in use.
  std::set<int32_t> taken(input.takenStaging.begin(), input.takenStaging.end());
  for (const cardEntry& entry : input.card) {
    if (entry.slot.kind == slotKind::staged) taken.insert(entry.slot.number);
  }
  int32_t nextStaging = 0;
  for (std::size_t n = 0; n < input.wanted.size(); ++n) {
    trackStep& step = plan.tracks[n];
    if (!input.wanted[n] || step.action == trackAction::keep) continue;
    step.action = trackAction::copy;
    const auto files = pool.find(step.source);
    if (files == pool.end() || files->second.empty()) continue;
    const cardSlot from = files->second.front();
    while (taken.count(nextStaging) != 0) ++nextStaging;
    if (from.kind == slotKind::track && nextStaging > input.maxStagingNumber) {
      continue;
    }
    step.action = trackAction::move;
    step.from = from;
    step.staged = from;
    if (from.kind == slotKind::track) {
      step.staged = {slotKind::staged, nextStaging};
      taken.insert(nextStaging);
    }
    const manifestRow& row = *trusted.at(from);
    takeFile(step, input, from, row);
    // A file is read back before it moves unless the run that recorded it
    // ended and its time is still the recorded one (its size is): after a
    // run that stopped, a name may not hold what its row says.
    const bool vouched =
        input.manifestEnded && step.cardMtimeNs == row.cardMtimeNs;
    if (found.match.count(from) == 0 && !vouched) found.unread.insert(from);
    used.insert(from);
    files->second.pop_front();
  }
}

void listRemovals(const planInput& input, const std::set<cardSlot>& used,
                  syncPlan& plan) {
  for (const cardEntry& entry : input.card) {
    if (used.count(entry.slot) == 0) plan.removals.push_back(entry.slot);
  }
  std::sort(plan.removals.begin(), plan.removals.end());
  for (const leftoverEntry& left : input.leftovers) {
    plan.leftoverRemovals.push_back(left.name);
  }
  for (const indexEntry& index : input.indexFiles) {
    plan.indexRemovals.push_back(index.number);
  }
  std::sort(plan.indexRemovals.begin(), plan.indexRemovals.end());
}

void listMoves(syncPlan& plan) {
  for (std::size_t n = 0; n < plan.tracks.size(); ++n) {
    const trackStep& step = plan.tracks[n];
    if (step.action != trackAction::move) continue;
    if (step.from != step.staged) {
      plan.stageMoves.push_back({step.from, step.staged});
    }
    plan.placeMoves.push_back(
        {step.staged, {slotKind::track, static_cast<int32_t>(n)}});
  }
}

}  // namespace

void countSpace(const planInput& input, const std::set<cardSlot>& freed,
                syncPlan& plan) {
  plan.copyBytes = 0;
  plan.neededBytes =
      input.reserveBytes +
      plan.indexFileCount * spaceTaken(input.indexFileBytes, input.blockSize);
  for (const trackStep& step : plan.tracks) {
    if (step.action != trackAction::copy) continue;
    plan.copyBytes += step.writeBytes;
    plan.neededBytes += spaceTaken(step.writeBytes, input.blockSize);
  }
  plan.availableBytes = input.freeBytes;
  for (const cardEntry& entry : input.card) {
    if (freed.count(entry.slot) != 0) plan.availableBytes += entry.allocated;
  }
  for (const leftoverEntry& left : input.leftovers) {
    plan.availableBytes += left.allocated;
  }
  for (const indexEntry& index : input.indexFiles) {
    plan.availableBytes += index.allocated;
  }
}

namespace {

void checkSpace(const planInput& input, syncPlan& plan) {
  countSpace(input, {plan.removals.begin(), plan.removals.end()}, plan);
}

}  // namespace

namespace {

// The plan that trusts the files found.match holds, and those not read yet
// that it lists in found.unread.
syncPlan planTrusting(const planInput& input, hashFindings& found) {
  syncPlan plan;
  plan.tracks.resize(input.wanted.size());
  plan.indexFileCount = input.indexFileCount;
  const trustedMap trusted = trustedFiles(input, found);
  std::set<cardSlot> used;
  found.unread.clear();
  keepInPlace(input, trusted, found, plan, used);
  moveOrCopy(input, trusted, found, plan, used);
  listRemovals(input, used, plan);
  listMoves(plan);
  checkSpace(input, plan);
  return plan;
}

const contentHash& rowHash(const planInput& input, cardSlot slot) {
  for (const manifestRow& row : input.manifest) {
    if (row.slot == slot) return *row.hash;
  }
  std::abort();  // trustedFiles took only slots with a hashed row
}

}  // namespace

syncPlan planSync(const planInput& input, const hashCheck& check) {
  hashFindings found;
  // Each round reads the files the last one took on trust; a file found to
  // differ is out of the next, so the rounds end.
  for (;;) {
    syncPlan plan = planTrusting(input, found);
    if (found.unread.empty()) return plan;
    for (const cardSlot slot : found.unread) {
      const bool same = check && check(slot, rowHash(input, slot));
      (same ? found.match : found.differ).insert(slot);
    }
  }
}

std::vector<manifestRow> manifestRows(const syncPlan& plan, planStage stage) {
  std::vector<manifestRow> rows;
  const auto addRow = [&rows](cardSlot slot, const trackStep& step) {
    rows.push_back(
        {slot, step.source, step.cardSize, step.cardMtimeNs, step.hash});
  };
  for (std::size_t n = 0; n < plan.tracks.size(); ++n) {
    const trackStep& step = plan.tracks[n];
    const cardSlot own{slotKind::track, static_cast<int32_t>(n)};
    if (step.action == trackAction::keep) addRow(own, step);
    if (step.action != trackAction::move) continue;
    switch (stage) {
      case planStage::beforeStaging:
        addRow(step.from, step);
        if (step.staged != step.from) addRow(step.staged, step);
        break;
      case planStage::afterStaging:
        addRow(step.staged, step);
        addRow(own, step);
        break;
      case planStage::placed:
        addRow(own, step);
        break;
    }
  }
  std::sort(rows.begin(), rows.end(),
            [](const manifestRow& a, const manifestRow& b) {
              return a.slot < b.slot;
            });
  return rows;
}
