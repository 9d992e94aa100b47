// The text reporter: a run's events as the lines brimvale prints, report
// lines on standard output, hints on standard error, the status line kept
// on standard error while the tracks are copied, and there the summary of
// a run that copied, at its end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/progress.h"
#include "app/run_tally.h"
#include "report/report.h"

// bytes as a summary shows them, in decimal units with one decimal:
// "980 B", "12.3 kB", "1.1 GB".
std::string shownBytes(int64_t bytes);

class textReporter : public reporter {
 public:
  // Lines on out, hints and the status line on err; neither owned.
  explicit textReporter(std::FILE* out = stdout, std::FILE* err = stderr)
      : out_(out), err_(err), status_(err) {}
  void tell(const event& e) override;

 private:
  std::FILE* out_;
  std::FILE* err_;
  runTally tally_;
  statusFollower status_;
  bool usage_ = false;  // the command line was not one to run: no summary
};
