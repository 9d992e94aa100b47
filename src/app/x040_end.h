// End of a run.
#pragma once

#include "app/run_context.h"

// Closes the playlist and releases the context's texts. Returns 0.
int endProc(fileInfo& info);
