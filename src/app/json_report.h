// The JSON reporter (--json): each event of a run as one JSON object on a
// line of standard output (JSON Lines), hints included, and a summary with
// the counts and the exit status last. Standard error carries only the
// status line, and only when it is asked for. The schema is the manual
// page's (JSON OUTPUT).
#pragma once

#include <cstdio>

#include "app/progress.h"
#include "app/run_tally.h"
#include "report/report.h"

class jsonReporter : public reporter {
 public:
  // Objects on out, the status line on err; neither owned.
  explicit jsonReporter(std::FILE* out = stdout, std::FILE* err = stderr)
      : out_(out), status_(err) {}
  void tell(const event& e) override;

 private:
  std::FILE* out_;
  runTally tally_;
  statusFollower status_;
};
