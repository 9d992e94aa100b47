// The carrier: a run's plan carried out on the card folder, in an order
// that leaves at every moment a card whose index and manifest name only
// what their files hold, each event told as it happens.
#pragma once

#include <string_view>
#include <vector>

#include "card/card_dir.h"
#include "card/manifest.h"
#include "input/playlist_record.h"
#include "report/report.h"
#include "write/run_plan.h"

// Carries out plan, a plain run's or an update's, for data on card: clears
// the way, gives every number its file in order, writes the index (unless
// the card holds it already) and the manifest, telling out each step.
// Returns the exit status.
int carryOut(cardDir& card, playlistRecord& data, runPlan& plan, reporter& out);
// Writes rows durably as the card's manifest, with the card's settings
// when not empty; false after telling out why not.
bool writeManifest(cardDir& card, const std::vector<manifestRow>& rows,
                   reporter& out, std::string_view settings = {});
