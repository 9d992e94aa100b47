// Replays playlists from other projects' test suites (tests/corpus): each
// FILE beside its FILE.reading, which names its source and licence and
// holds the record brimvale must read from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/playlist_read.h"
#include "unit_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::replaceAll;

// What a FILE.reading says: "KEY: VALUE" lines, then one line per entry,
// "LOCATION<TAB>TITLE<TAB>ARTIST<TAB>ALBUM", "-" for what is absent and
// "@DIR@" for the corpus folder, and "<TAB>FROM-TO" for a part of a file
// (frames of 1/75 s, TO empty for the file's end).
struct expectedReading {
  std::string source;
  std::string licence;
  int entries = -1;
  std::vector<std::string> tracks;
};

expectedReading readExpectation(const fs::path& path) {
  expectedReading out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto value = [&line](const std::string& key) {
      return line.starts_with(key) ? line.substr(key.size()) : std::string();
    };
    if (line.starts_with("source: ")) {
      out.source = value("source: ");
    } else if (line.starts_with("licence: ")) {
      out.licence = value("licence: ");
    } else if (line.starts_with("entries: ")) {
      out.entries = std::stoi(value("entries: "));
    } else if (!line.starts_with("shows: ")) {
      out.tracks.push_back(replaceAll(line, "@DIR@", CORPUS_DIR));
    }
  }
  return out;
}

std::string shown(const std::optional<std::string>& text) {
  return text.value_or("-");
}

// The record's entries as a .reading writes them.
std::vector<std::string> readingOf(const playlistRecord& rec) {
  std::vector<std::string> out;
  for (int32_t k = 0; k < rec.trackCount; ++k) {
    const trackInfo& t = (*rec.tracks)[static_cast<std::size_t>(k)];
    std::string line = shown(t.location) + "\t" + shown(t.name) + "\t" +
                       shown(t.artist) + "\t" + shown(t.album);
    if (t.span) {
      line += "\t" + std::to_string(t.span->from) + "-" +
              (t.span->to ? std::to_string(*t.span->to) : "");
    }
    out.push_back(line);
  }
  return out;
}

TEST(Corpus, EveryPlaylistReadsAsItsReadingSays) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(CORPUS_DIR)) {
    if (e.path().extension() != ".reading") continue;
    const fs::path list = fs::path(e.path()).replace_extension();
    const expectedReading want = readExpectation(e.path());
    EXPECT_TRUE(want.source.starts_with("https://")) << e.path();
    EXPECT_FALSE(want.licence.empty()) << e.path();
    EXPECT_EQ(want.entries, static_cast<int>(want.tracks.size())) << e.path();
    readerInput in;
    in.path = list.string();
    in.file.reset(std::fopen(in.path.c_str(), "rb"));
    in.cutTracks = true;  // as --convert reads a cue sheet of one file
    ASSERT_TRUE(in.file) << list;
    const inputLook look = lookAtInput(in.file.get(), in.path);
    const playlistRecord rec = readInput(std::move(in), look);
    EXPECT_EQ(rec.outcome, readOutcome::ok) << list;
    EXPECT_EQ(rec.titlesFound, want.entries) << list;
    EXPECT_EQ(readingOf(rec), want.tracks) << list;
    ++files;
  }
  EXPECT_GT(files, 0) << "no corpus in " << CORPUS_DIR;
}

// Every file of the corpus has its reading, so that none is kept unreplayed.
TEST(Corpus, EveryFileHasItsReading) {
  for (const auto& e : fs::directory_iterator(CORPUS_DIR)) {
    const fs::path path = e.path();
    if (path.extension() == ".reading" || path.filename() == "LICENSES") {
      continue;
    }
    EXPECT_TRUE(fs::exists(path.string() + ".reading")) << path;
  }
}

}  // namespace
