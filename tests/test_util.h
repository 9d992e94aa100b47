// Helpers shared by the tests: those of unit_util.h, and a small card
// mounted, running the real binary and reading what it printed.
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "card/manifest.h"
#include "unit_util.h"
#include "version.h"

namespace testutil {

// A card folder's files as folderBytes reads them, but its manifest's card
// file times, which every run sets anew: two runs that write the same card
// compare equal.
inline std::map<std::string, std::string> cardBytes(
    const std::filesystem::path& dir) {
  auto files = folderBytes(dir);
  const auto text = files.find(kManifestName);
  if (text == files.end()) return files;
  auto rows = parseManifest(text->second);
  if (!rows) return files;
  for (manifestRow& row : *rows) row.cardMtimeNs = 0;
  text->second =
      formatManifest(*rows, manifestSettings(text->second).value_or(""));
  return files;
}

namespace fs = std::filesystem;

// The usage lines brimvale prints for a command line it cannot run.
inline const std::string kUsage = std::string("Usage : ") + BRIMVALE_BIN +
                                  " [Playlist xml File] [Output Directory]\n"
                                  "version " +
                                  kVersion + "\n";

// A small tmpfs mounted over dir for the object's lifetime, where the
// machine allows it: a card that fills up.
class smallCard {
 public:
  explicit smallCard(const fs::path& dir, const char* size = "size=64k")
      : dir_(dir),
        mounted_(mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0) {}
  smallCard(const smallCard&) = delete;
  smallCard& operator=(const smallCard&) = delete;
  ~smallCard() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_;
};

struct runResult {
  int status = -1;
  std::string out;
  std::string err;      // standard error but for the run's summary line
  std::string summary;  // the summary line a run ends with, if any
};

// "TITLES titles are found" and the refusal of a run that does not fit the
// card folder dir, as a regular expression.
inline std::string notEnoughSpace(int titles, const std::string& dir) {
  return std::to_string(titles) + " titles are found\nnot enough space on " +
         std::regex_replace(dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&") +
         "/: [0-9]+ bytes needed, [0-9]+ free; --fit keeps the first tracks "
         "that fit\n";
}

// The hint after a card filled up: missing tracks from entry from on are
// not on it, what a plain run (or, after an update, a plain run with --fit)
// can do and how much to free (or only to make room, where the card's free
// space does not tell), as a regular expression.
inline std::string missingTracks(int missing, int from, bool plain = true) {
  return "hint: " + std::to_string(missing) + " tracks from entry " +
         std::to_string(from) + " on are not on the card; " +
         (plain ? "--fit" : "a plain run with --fit") +
         " keeps the first tracks that fit, or (free [0-9.]+ [kMGT]?B|make "
         "room) and run again with --update\n";
}

// The summary line a run ends its standard error with: what it copied, or
// that it copied nothing.
inline const std::regex kSummaryLine(
    "brimvale: ([0-9]+ tracks?: [0-9]+ copied, [0-9]+ converted, [0-9]+ "
    "failed, [0-9]+\\.[0-9] MB in [0-9]+\\.[0-9] s|nothing copied, exit "
    "status [0-9]+|dry run, nothing written)\n");

// Moves the summary line that err ends with, if it does, into r.summary.
inline void takeSummary(runResult& r, std::string err) {
  const std::size_t at = err.rfind("brimvale: ");
  if (at != std::string::npos &&
      (at == 0 || err[at - 1] == '\n' || err[at - 1] == 'K') &&
      std::regex_match(err.substr(at), kSummaryLine)) {
    r.summary = err.substr(at);
    err.resize(at);
  }
  r.err = std::move(err);
}

// In a child process: runs words[0] with words as its arguments, found on
// PATH; never returns.
[[noreturn]] inline void execWords(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Runs program with args, capturing its standard output and error, with a
// fresh conversion cache of its own; as the user asUser when it is not -1
// (which needs root); in folder cwd when it is not empty.
inline runResult runProgram(const std::string& program,
                            const std::vector<std::string>& args,
                            uid_t asUser = static_cast<uid_t>(-1),
                            const std::string& cwd = "") {
  tempDir capture;
  const std::string outPath = (capture / "stdout").string();
  const std::string errPath = (capture / "stderr").string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
        std::freopen(errPath.c_str(), "w", stderr) == nullptr) {
      _exit(127);
    }
    if (asUser != static_cast<uid_t>(-1) &&
        (setgid(asUser) != 0 || setuid(asUser) != 0)) {
      _exit(126);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
    // A conversion cache of this run's own, never the user's: a test that
    // shares one between runs names it with --cache.
    setenv("XDG_CACHE_HOME", (capture / "cache").c_str(), 1);
    // BRIMVALE_WRAPPER runs the program under another, such as valgrind.
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("BRIMVALE_WRAPPER")) {
      std::istringstream split(wrapper);
      for (std::string w; split >> w;) words.push_back(w);
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    execWords(std::move(words));
  }
  runResult result;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  result.out = readFile(outPath);
  takeSummary(result, readFile(errPath));
  return result;
}

// Whether program can be run as user from here, run without operands to
// exit with usageStatus: not from a tree under a folder only its owner
// enters, such as a clone in a private temporary folder.
inline bool runsAs(const std::string& program, uid_t user, int usageStatus) {
  return runProgram(program, {}, user).status == usageStatus;
}

inline runResult runBrimvale(const std::vector<std::string>& args) {
  return runProgram(BRIMVALE_BIN, args);
}

}  // namespace testutil
