// Arranging the tracks in playlist order.
#include <gtest/gtest.h>

#include <string>

#include "input/playlist_read.h"
#include "unit_util.h"
#include "x000_records.h"

namespace {

using testutil::fakeTrack;
using testutil::playlistXml;
using testutil::readerOver;

// Holds what two passes over one XML text leave behind: the tracks as listed, their count, and
// copies arranged by the playlist's items. Both tables start fresh for each text, so a slot that
// no item fills stays empty.
struct ordered {
  int32_t trackNum = 0;
  std::unique_ptr<trackTable> album = std::make_unique<trackTable>();
  std::unique_ptr<trackTable> sorted = std::make_unique<trackTable>();
};

// Both calls share one reader that moves forward through the text, so the tracks must be read
// first; the second call goes on where the first stopped.
ordered readBoth(const std::string& xml) {
  const auto st = readerOver(xml);
  ordered o;
  o.trackNum = readTrackTable(*st, *o.album);
  readPlaylistOrder(*st, *o.album, o.trackNum, *o.sorted);
  return o;
}

// "ID:Name" of each of the first n entries of sorted; "-" for an empty one.
std::vector<std::string> describe(const trackTable& sorted, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    const trackInfo& t = sorted[i];
    // An entry counts as empty only with neither ID nor name; ID 10 without a name would show as
    // "10:?".
    out.push_back(t.trackID == 0 && !t.name
                      ? "-"
                      : std::to_string(t.trackID) + ":" + t.name.value_or("?"));
  }
  return out;
}

// The IDs differ from the places 0, 1 and 2, so an ID mistaken for an index would show.
const std::vector<fakeTrack> kThree = {{10, {{"Name", "Ten"}}},
                                       {20, {{"Name", "Twenty"}}},
                                       {30, {{"Name", "Thirty"}}}};

TEST(PlaylistOrder, FollowsTheItems) {
  struct orderCase {
    std::string name;
    std::vector<int> items;
    std::vector<std::string> want;  // the first five entries of sorted
  };
  // An unknown ID still uses up its slot: for items 10, 99, 30 the last track lands at index 2,
  // not 1.
  const orderCase cases[] = {
      {"playlist order",
       {30, 10, 20},
       {"30:Thirty", "10:Ten", "20:Twenty", "-", "-"}},
      {"listed twice",
       {20, 20, 10},
       {"20:Twenty", "20:Twenty", "10:Ten", "-", "-"}},
      {"unknown ID is empty",
       {10, 99, 30},
       {"10:Ten", "-", "30:Thirty", "-", "-"}},
      {"fewer items", {30}, {"30:Thirty", "-", "-", "-", "-"}},
      {"more items are read",
       {10, 20, 30, 10, 20},
       {"10:Ten", "20:Twenty", "30:Thirty", "10:Ten", "20:Twenty"}},
      {"no items", {}, {"-", "-", "-", "-", "-"}},
  };
  for (const orderCase& c : cases) {
    const auto o = readBoth(playlistXml(kThree, c.items));
    EXPECT_EQ(o.trackNum, 3) << c.name;
    EXPECT_EQ(describe(*o.sorted, 5), c.want) << c.name;
  }
}

TEST(PlaylistOrder, EntriesOwnTheirTexts) {
  // Item 10 listed twice gives two copies of one album entry. Changing the first copy's name would
  // show in the second or in the album if they shared the text.
  auto o = readBoth(playlistXml(
      {{10, {{"Name", "Ten"}, {"Location", "file://localhost/a%20b"}}}},
      {10, 10}));
  trackTable& s = *o.sorted;
  ASSERT_EQ(s[0].location, "file://localhost/a b");
  s[0].name->assign("changed");
  EXPECT_EQ(s[1].name, "Ten");
  EXPECT_EQ((*o.album)[0].name, "Ten");
  EXPECT_FALSE(s[0].artist.has_value());
}

TEST(PlaylistOrder, FirstOfTwoEqualIdsWins) {
  const auto o = readBoth(playlistXml(
      {{10, {{"Name", "First"}}}, {10, {{"Name", "Second"}}}}, {10}));
  EXPECT_EQ(describe(*o.sorted, 1), std::vector<std::string>{"10:First"});
}

TEST(PlaylistOrder, OddlyShapedItems) {
  const std::string tracks = playlistXml(kThree, {});
  // Keeps all that comes before the playlists, so that each case can append its own item lines.
  const std::string head =
      tracks.substr(0, tracks.find("\t<key>Playlists</key>"));
  struct shapeCase {
    std::string name;
    std::string items;
    std::vector<std::string> want;
  };
  // An item is read only from a line with the exact key and an integer. A line that fails this
  // uses up no slot, which is why 20 and 30 stand at index 0; " 30x" is read as 30.
  const shapeCase cases[] = {
      {"key and integer on two lines",
       "<dict>\n<key>Track ID</key>\n<integer>10</integer>\n</dict>\n"
       "<dict>\n<key>Track ID</key><integer>20</integer>\n</dict>\n</array>\n",
       {"20:Twenty", "-"}},
      {"nested closing array ends the items",
       "<dict>\n<key>Track ID</key><integer>10</integer>\n"
       "<key>Tags</key>\n<array>\n<string>x</string>\n</array>\n</dict>\n"
       "<dict>\n<key>Track ID</key><integer>20</integer>\n</dict>\n</array>\n",
       {"10:Ten", "-"}},
      {"other keys are passed over",
       "<dict>\n<key>Track IDs</key><integer>10</integer>\n"
       "<key>Track ID</key><string>20</string>\n"
       "<key>Track ID</key><integer> 30x</integer>\n</dict>\n</array>\n",
       {"30:Thirty", "-"}},
  };
  for (const shapeCase& c : cases) {
    const auto o =
        readBoth(head + "<key>Playlist Items</key>\n<array>\n" + c.items);
    EXPECT_EQ(describe(*o.sorted, 2), c.want) << c.name;
  }
}

TEST(PlaylistOrder, ItemsBeforeTheTracksAreNeverSeen) {
  const std::string full = playlistXml(kThree, {10, 20});
  const std::size_t cut = full.find("\t<key>Playlists</key>");
  const std::size_t tracksAt = full.find("\t<key>Tracks</key>");
  // Cuts the playlists out, up to the outer closing tags, to put them before the tracks. The
  // search for the tracks has then already passed the items.
  const std::string items =
      full.substr(cut, full.find("</dict>\n</plist>") - cut);
  const std::string tracks = full.substr(tracksAt, cut - tracksAt);
  const auto o = readBoth("<plist>\n<dict>\n" + items + tracks + "</dict>\n");
  EXPECT_EQ(o.trackNum, 3);
  EXPECT_EQ(describe(*o.sorted, 1), std::vector<std::string>{"-"});
}

TEST(PlaylistOrder, AtMostOneEntryPerSlot) {
  // 76 items more than are read; index 1023 belongs to the last one that is.
  std::vector<int> items(1100, 10);
  const auto o = readBoth(playlistXml(kThree, items));
  EXPECT_EQ((*o.sorted)[1023].name, "Ten");  // 1024 items read, then it stops
}

TEST(CopyInfo, AbsentTextLeavesDestinationAlone) {
  trackInfo src;
  src.trackID = 5;
  src.avail = 1;
  src.name = "N";
  trackInfo dst;
  dst.artist = "kept";
  // An absent text does not clear the destination, so copying into a used entry would mix two
  // tracks; a clean copy needs a fresh one.
  copyinfo(src, dst);
  EXPECT_EQ(dst.trackID, 5);
  EXPECT_EQ(dst.avail, 1);
  EXPECT_EQ(dst.name, "N");
  EXPECT_EQ(dst.artist, "kept");
  EXPECT_FALSE(dst.location.has_value());
}

}  // namespace
