// The JSON reporter (--json): each event of a run as one JSON object on a
// line of standard output (JSON Lines), hints included, and a summary with
// the counts and the exit status last. Standard error carries only the
// status line, and only when it is asked for. The schema is the manual
// page's (JSON OUTPUT).
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "app/progress.h"
#include "report/report.h"

class jsonReporter : public reporter {
 public:
  // Objects on out, the status line on err; neither owned.
  explicit jsonReporter(std::FILE* out = stdout, std::FILE* err = stderr)
      : out_(out), status_(err, false) {}
  void tell(const event& e) override;

 private:
  std::FILE* out_;
  statusFollower status_;
  std::map<std::string, int64_t> counts_;  // for the summary
};
