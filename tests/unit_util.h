// The test helpers that need nothing of the system but the standard
// library, shared with the tests built for Windows: temporary folders,
// files, playlists written the way an export writes them, the card opened
// as a run opens it, and the index file bytes the player expects.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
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

// A fresh folder in parent, removed with everything in it when the test
// ends.
class tempDir {
 public:
  explicit tempDir(const fs::path& parent = fs::temp_directory_path()) {
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) std::abort();
      const fs::path dir =
          parent / ("brimvale." + std::to_string(std::random_device{}()));
      std::error_code ec;
      if (fs::create_directory(dir, ec)) path_ = dir;
    }
    // Private, as mkdtemp makes it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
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
