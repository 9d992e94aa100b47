// Helpers shared by the tests: temporary folders, files, playlists written
// the way an export writes them, running the real binary, and the index
// file bytes the player expects.
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run_context.h"
#include "card/card_dir.h"
#include "input/x031_cmn.h"
#include "platform/file_io.h"
#include "x000_records.h"

namespace testutil {

namespace fs = std::filesystem;

// The usage lines brimvale prints for a command line it cannot run.
inline const std::string kUsage = std::string("Usage : ") + BRIMVALE_BIN +
                                  " [Playlist xml File] [Output Directory]\n"
                                  "version 0.0.2\n";

// A fresh folder in parent, removed with everything in it when the test
// ends.
class tempDir {
 public:
  explicit tempDir(const fs::path& parent = fs::temp_directory_path()) {
    std::string tmpl = (parent / "brimvale.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  ~tempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces every occurrence of from in text with to.
inline std::string replaceAll(std::string text, const std::string& from,
                              const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A stream over the given bytes.
inline filePtr memStream(const std::string& bytes) {
  filePtr fp(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), fp.get());
  std::rewind(fp.get());
  return fp;
}

// A playlist reader over the given bytes (too large for the stack).
inline std::unique_ptr<readState> readerOver(const std::string& bytes) {
  auto state = std::make_unique<readState>();
  state->in = memStream(bytes);
  return state;
}

// n pseudo-random bytes, the same for the same seed; with a small alphabet
// when letters is set ('a' to 'z', and now and then a NUL).
inline std::string randomBytes(std::size_t n, uint32_t seed,
                               bool letters = false) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1103515245U + 12345U;
    const uint32_t r = seed >> 16;
    c = !letters ? static_cast<char>(r >> 8)
                 : (r % 97 == 0 ? '\0' : static_cast<char>('a' + r % 26));
  }
  return out;
}

// One track of a generated playlist: its section key and its string
// properties (key, raw XML text) in order.
struct fakeTrack {
  int id = 0;
  std::vector<std::pair<std::string, std::string>> strings;
};

// One playlist of a generated export.
struct fakePlaylist {
  std::string name;  // raw XML text
  std::vector<int> items;
  std::string extra{};   // raw lines between its name and its items
  bool itemsKey = true;  // false: no "Playlist Items" at all, as exports
                         // write an empty playlist
};

// An export: a "Music Folder" key when musicFolder is not empty, a "Tracks"
// section with the tracks, then the playlists in order.
inline std::string exportXml(const std::vector<fakeTrack>& tracks,
                             const std::vector<fakePlaylist>& playlists,
                             const std::string& musicFolder = "") {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>Major Version</key><integer>1</integer>\n";
  if (!musicFolder.empty()) {
    x += "\t<key>Music Folder</key><string>" + musicFolder + "</string>\n";
  }
  x += "\t<key>Tracks</key>\n\t<dict>\n";
  for (const fakeTrack& t : tracks) {
    const std::string id = std::to_string(t.id);
    x += "\t\t<key>" + id + "</key>\n\t\t<dict>\n";
    x += "\t\t\t<key>Track ID</key><integer>" + id + "</integer>\n";
    for (const auto& [key, value] : t.strings) {
      x += "\t\t\t<key>" + key + "</key><string>" + value + "</string>\n";
    }
    x += "\t\t\t<key>Total Time</key><integer>215000</integer>\n";
    x += "\t\t</dict>\n";
  }
  x += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
  for (const fakePlaylist& p : playlists) {
    x += "\t\t<dict>\n\t\t\t<key>Name</key><string>" + p.name + "</string>\n";
    x += p.extra;
    if (p.itemsKey) {
      x += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
      for (const int id : p.items) {
        x += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" +
             std::to_string(id) + "</integer>\n\t\t\t\t</dict>\n";
      }
      x += "\t\t\t</array>\n";
    }
    x += "\t\t</dict>\n";
  }
  x += "\t</array>\n</dict>\n</plist>\n";
  return x;
}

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

// A run context for writing into the folder dir, opened as a run opens it.
inline fileInfo cardInfo(const fs::path& dir) {
  fileInfo info;
  info.outputDirname = dir.string() + "/";
  if (openCardDir(info.outputDirname, info.card) != lockOutcome::locked) {
    std::abort();
  }
  info.card.argument = dir.string();
  return info;
}

// A playlist export: a "Tracks" section with the tracks, then one playlist
// whose items list the given IDs.
inline std::string playlistXml(const std::vector<fakeTrack>& tracks,
                               const std::vector<int>& items) {
  return exportXml(tracks, {{"Mix", items}});
}

// A case setup that does nothing.
inline void noSetup(const tempDir&) {}

struct runResult {
  int status = -1;
  std::string out;
  std::string err;      // standard error but for the run's summary line
  std::string summary;  // the summary line a run ends with, if any
};

// Every file of folder dir and its bytes, but for the one named leftOut
// (one that records when the others were written): a card before and after
// a run that must change nothing.
inline std::map<std::string, std::string> folderBytes(
    const std::filesystem::path& dir, std::string_view leftOut = {}) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == leftOut) continue;
    out[name] = e.is_directory() ? "(folder)" : readFile(e.path());
  }
  return out;
}

// "TITLES titles are found" and the refusal of a run that does not fit the
// card folder dir, as a regular expression.
inline std::string notEnoughSpace(int titles, const std::string& dir) {
  return std::to_string(titles) + " titles are found\nnot enough space on " +
         std::regex_replace(dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&") +
         "/: [0-9]+ bytes needed, [0-9]+ free\n";
}

// The summary line a run ends its standard error with: what it copied, or
// that it copied nothing.
inline const std::regex kSummaryLine(
    "brimvale: ([0-9]+ tracks: [0-9]+ copied, [0-9]+ converted, [0-9]+ "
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

// The bytes of index file fileNum as the player expects them, built
// independently of the writer: copied maps a record's number to its
// Shift_JIS title; every other record carries only its number.
inline std::string expectedMgr(int fileNum,
                               const std::map<int, std::string>& copied) {
  std::string out = {'C', 'N',  'T', 'M', 0,    0x10,
                     0,   0,    0,   0,   0x25, static_cast<char>(0xA0),
                     0,   0x60, 0,   0x64};
  out.resize(32, '\0');
  const auto be32 = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += static_cast<char>((v >> shift) & 0xFF);
    }
  };
  for (int k = 0; k < 100; ++k) {
    const int number = fileNum * 100 + k;
    const auto title = copied.find(number);
    be32(static_cast<uint32_t>(number));
    if (title == copied.end()) {
      out.append(92, '\0');
      continue;
    }
    be32(1);
    be32(17);
    out += std::string("ja_JP\0\0\0", 8);
    be32(static_cast<uint32_t>(title->second.size()));
    out += title->second;
    out.append(40 - title->second.size() + 32, '\0');
  }
  return out;
}

// "" when the two images are equal, otherwise where they first differ, so a
// changed byte names itself instead of dumping 9632 bytes.
inline std::string firstDifference(const std::string& got,
                                   const std::string& want) {
  if (got == want) return "";
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + ", expected " +
           std::to_string(want.size());
  }
  std::size_t at = 0;
  while (got[at] == want[at]) ++at;
  std::string where = "byte " + std::to_string(at);
  if (at >= 32) {
    where += " (record " + std::to_string((at - 32) / 96) + ", offset " +
             std::to_string((at - 32) % 96) + ")";
  }
  return where + ": " + std::to_string(static_cast<uint8_t>(got[at])) +
         ", expected " + std::to_string(static_cast<uint8_t>(want[at]));
}

// Whether the programs were built with audio (-DBRIMVALE_AUDIO).
inline constexpr bool kBuiltWithAudio = BRIMVALE_TESTS_AUDIO != 0;

}  // namespace testutil

// Skips the test in a build without audio: it makes, probes or converts
// audio, reads tags or runs brimvale-check, all of which that build refuses.
#define NEEDS_AUDIO() \
  if (!testutil::kBuiltWithAudio) GTEST_SKIP() << "built without audio"
