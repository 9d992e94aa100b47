// The write stage's two runs: each works out its plan before anything on
// the card changes, refuses a card that cannot hold it, and then prints it
// (a dry run) or carries it out.
#include "write/card_update.h"

#include "write/plan_carry.h"
#include "write/plan_print.h"
#include "write/run_plan.h"
#include "write/track_sources.h"

namespace {

// The refusal of a plan that does not fit card.
refusedEvent noRoom(const cardDir& card, const runPlan& plan) {
  return {.why = refusal::notEnoughSpace,
          .path = card.name,
          .needed = plan.steps.neededBytes,
          .available = plan.steps.availableBytes,
          .plain = plan.fresh};
}

}  // namespace

int updateProc(cardDir& card, const updateSettings& settings,
               playlistRecord& rec, reporter& out) {
  runPlan plan(card, settings.copy);
  plan.conversionChosen = settings.conversionChosen;
  plan.record = settings.record;
  readHeldInstead(card, *rec.tracks, rec.trackCount, out);
  if (!planUpdate(card, rec, plan, out)) return 1;
  if (!plan.steps.fits()) {
    out.tell(noRoom(card, plan));
    return 1;
  }
  if (settings.dryRun) {
    return noteReadOnlyCard(card, out) ? 1
                                       : printUpdatePlan(card, rec, plan, out);
  }
  return carryOut(card, rec, plan, out);
}

int plainRun(cardDir& card, const plainSettings& settings, playlistRecord& rec,
             reporter& out) {
  readHeldInstead(card, *rec.tracks, rec.trackCount, out);
  runPlan plan(card, settings.copy);
  plan.fit = settings.fit;
  plan.record = settings.record;
  planPlain(card, rec, plan);
  if (settings.dryRun) {
    return noteReadOnlyCard(card, out) ? 1
                                       : printPlainPlan(card, rec, plan, out);
  }
  // Nothing changes on a card that cannot hold the run (a free space that
  // cannot be true counts as room for it). With fit, the plan leaves out
  // what does not fit.
  if (!settings.fit && !plan.steps.fits()) {
    out.tell(noRoom(card, plan));
    return 1;
  }
  plan.oldRecords = copiedRecords(card);
  plan.sources = openSources(*rec.tracks, rec.trackCount, card.fd);
  return carryOut(card, rec, plan, out);
}
