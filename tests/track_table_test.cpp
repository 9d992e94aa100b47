// Reading the "Tracks" section into the track table.
#include <gtest/gtest.h>

#include <string>

#include "input/playlist_read.h"
#include "unit_util.h"
#include "x000_records.h"

namespace {

using testutil::fakeTrack;
using testutil::playlistXml;
using testutil::readerOver;

// Runs the track table reader over generated exports and hand-written fragments, and checks the
// count it returns separately from the slots it fills, because a slot can hold data without being
// counted. readTracks does the work for the tests: it opens a reader over the bytes, fills a fresh
// table, then drains the same reader. The result therefore shows both what was stored and where
// reading stopped.
struct readResult {
  int32_t trackNum;
  std::unique_ptr<trackTable> album;
  std::string rest;  // what phase 1 left unread
};

readResult readTracks(const std::string& xml) {
  const auto st = readerOver(xml);
  readResult r{0, std::make_unique<trackTable>(), {}};
  // Must run before the loop below: both read on from the same stream position, so draining first
  // would leave no input for the table.
  r.trackNum = readTrackTable(*st, *r.album);
  while (const auto line = readLine(*st)) r.rest += *line;
  return r;
}

TEST(TrackTable, IdsComeFromSectionKeysInOrder) {
  const auto r = readTracks(playlistXml(
      {{101, {{"Name", "A"}}}, {205, {{"Name", "B"}}}, {9, {{"Name", "C"}}}},
      {}));
  ASSERT_EQ(r.trackNum, 3);
  EXPECT_EQ((*r.album)[0].trackID, 101);
  EXPECT_EQ((*r.album)[1].trackID, 205);
  // ID 9 follows 205 in the input and stays in slot 2, so slots keep file order and are not sorted
  // by ID.
  EXPECT_EQ((*r.album)[2].trackID, 9);
  EXPECT_EQ((*r.album)[2].name, "C");
  EXPECT_EQ((*r.album)[3].trackID, 0);
  // Phase 1 stops at the section's closing dict: the playlists remain.
  EXPECT_EQ(r.rest.rfind("\t<key>Playlists</key>\n", 0), 0U) << r.rest;
}

TEST(TrackTable, StoresPropertiesAndKeepsAbsentOnesAbsent) {
  const auto r = readTracks(
      playlistXml({{1,
                    {{"Name", "Blue Sky"},
                     {"Artist", "Band"},
                     {"Album", "Days"},
                     {"Location", "file://localhost/Music/a%20b.m4a"}}},
                   {2, {{"Artist", "Only Artist"}}}},
                  {}));
  ASSERT_EQ(r.trackNum, 2);
  const trackInfo& a = (*r.album)[0];
  EXPECT_EQ(a.name, "Blue Sky");
  EXPECT_EQ(a.artist, "Band");
  EXPECT_EQ(a.album, "Days");
  EXPECT_EQ(a.location, "file://localhost/Music/a b.m4a");
  EXPECT_EQ(a.avail, 0);
  const trackInfo& b = (*r.album)[1];
  // A missing property is an empty optional, which differs from a property holding an empty
  // string.
  EXPECT_FALSE(b.name.has_value());
  EXPECT_FALSE(b.location.has_value());
  EXPECT_EQ(b.artist, "Only Artist");
}

TEST(TrackTable, SectionKeyMustMatchExactly) {
  const std::string xml =
      "<dict>\n\t<key>TracksX</key>\n\t<dict>\n\t\t<key>5</key>\n\t\t<dict>\n"
      "\t\t</dict>\n\t</dict>\n";
  // TracksX starts with the wanted key and a complete track 5 follows, yet the count stays 0.
  EXPECT_EQ(readTracks(xml).trackNum, 0);
  EXPECT_EQ(readTracks("").trackNum, 0);
  EXPECT_EQ(readTracks("no plist at all\n").trackNum, 0);
}

TEST(TrackTable, NestedDictsAndOddLines) {
  const std::string xml =
      "<key>Tracks</key>\n"
      "<dict>\n"
      "\t<key>7</key>\n"
      "\t<dict>\n"
      "\t\t<key>Name</key><string>Outer</string>\n"
      "\t\t<key>Extra</key>\n"
      "\t\t<dict>\n"
      "\t\t\t<key>Name</key><string>Inner</string>\n"  // level 3: passed over
      "\t\t</dict>\n"
      "\t\t<key>Artist</key>\n"
      "\t\t<string>Next line</string>\n"  // value on its own line: not stored
      "\t\t<key>Album</key><string>Kept</string><dict/>\n"
      "\t</dict>\n"
      "\t<key>8</key><dict>\n"  // a dict line is not looked at for a key
      "\t</dict>\n"
      "</dict>\n";
  const auto r = readTracks(xml);
  ASSERT_EQ(r.trackNum, 2);
  const trackInfo& t = (*r.album)[0];
  EXPECT_EQ(t.trackID, 7);
  EXPECT_EQ(t.name, "Outer");
  EXPECT_FALSE(t.artist.has_value());
  EXPECT_EQ(t.album, "Kept");
  // Track 8 still takes a slot and counts, but its key shared a line with the dict, so the ID
  // stays 0.
  EXPECT_EQ((*r.album)[1].trackID, 0);
}

TEST(TrackTable, InputEndingInsideATrackDoesNotCountIt) {
  const std::string xml =
      "<key>Tracks</key>\n<dict>\n\t<key>1</key>\n\t<dict>\n\t</dict>\n"
      "\t<key>2</key>\n\t<dict>\n\t\t<key>Name</key><string>Cut</string>\n";
  const auto r = readTracks(xml);
  // Track 2 has no closing dict before the input ends, so the count stays at 1.
  EXPECT_EQ(r.trackNum, 1);
  EXPECT_EQ((*r.album)[1].name, "Cut");  // stored, but not counted
}

TEST(TrackTable, LongPropertyLinesArriveInPieces) {
  // The line's first 1023 bytes must hold the closing value tag.
  const std::string head = "\t\t\t<key>Name</key><string>";
  // head and tail must match what exportXml writes around a value: 26 and 9 bytes, leaving 1023 -
  // 26 - 9 = 988 for the longest name that fits.
  const std::string tail = "</string>";
  const std::string fits(1023 - head.size() - tail.size(), 'n');
  const std::string tooLong(fits.size() + 1, 'l');
  const auto r = readTracks(playlistXml(
      {{1, {{"Name", fits}}}, {2, {{"Name", tooLong}}}, {3, {{"Name", "x"}}}},
      {}));
  ASSERT_EQ(r.trackNum, 3);
  EXPECT_EQ((*r.album)[0].name, fits);
  EXPECT_FALSE((*r.album)[1].name.has_value());
  // The leftover piece of track 2's long line does not disturb the track after it.
  EXPECT_EQ((*r.album)[2].name, "x");
}

TEST(TrackTable, CountsUpToTheLastSlot) {
  // One below the table's size, exactly full, and six too many.
  for (const int count : {1023, 1024, 1030}) {
    std::vector<fakeTrack> tracks;
    for (int i = 0; i < count; ++i) tracks.push_back({i + 1, {}});
    const auto r = readTracks(playlistXml(tracks, {}));
    // Reading stops once the table is full, so 1024 is the most reported.
    EXPECT_EQ(r.trackNum, std::min(count, 1024)) << count;
    EXPECT_EQ((*r.album)[1022].trackID, 1023);
    if (count > 1023) {
      // With 1030 tracks the last slot still holds ID 1024, so the surplus tracks do not overwrite
      // it.
      EXPECT_EQ((*r.album)[1023].trackID, 1024);
    }
  }
}

}  // namespace
