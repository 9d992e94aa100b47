// The run sequence: check and lock the card, read the input, relocate,
// plan, carry out, report.
#pragma once

#include "app/run_context.h"
#include "report/report.h"

// Runs the reading, copying and index phases on info as options ask,
// telling out what happens. Returns the exit status.
int mainProc(fileInfo& info, const runOptions& options, reporter& out);
