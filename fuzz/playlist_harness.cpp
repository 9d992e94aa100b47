// Runs arbitrary bytes as a playlist through everything but the file writes.
#include "playlist_harness.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "x000_records.h"

namespace {

// 0 when record is one that the player can read, else a failure code.
int checkRecord(const mgrData& record, int32_t number) {
  if (record.fileindex != number) return 1;
  if (!nameMatchesLength(record)) return 2;
  // The title must read back as whole Shift_JIS characters.
  if (!readTitle(record)) return 4;
  return 0;
}

int checkImage(const mgrFile& file) {
  const mgrImage image = serializeMgr(file);
  for (std::size_t k = 0; k < file.data.size(); ++k) {
    if (getMgrData(mgrRecordBytes(image, k)).namelen != file.data[k].namelen) {
      return 5;
    }
  }
  return std::equal(file.head.dat.begin(), file.head.dat.end(), image.begin())
             ? 0
             : 6;
}

}  // namespace

int runPlaylistBytes(const uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const filePtr in(size == 0 ? std::tmpfile()
                             : fmemopen(bytes.data(), bytes.size(), "r"));
  if (!in) return 0;
  readState state;
  const auto album = std::make_unique<trackTable>();
  const auto sorted = std::make_unique<trackTable>();
  const int32_t trackNum = readTrackTable(in.get(), state, *album);
  if (trackNum < 0 || trackNum > static_cast<int32_t>(kTableSlots)) return 7;
  if (trackNum > kMaxTracks) return 0;
  readPlaylistOrder(in.get(), state, *album, trackNum, *sorted);

  mgrFile image;
  image.head = buildMgrHead();
  for (int32_t i = 0; i < trackNum; ++i) {
    trackInfo& track = (*sorted)[static_cast<std::size_t>(i)];
    if (track.location) {
      if (track.location->find('\0') != std::string::npos) return 8;
      if (const auto path = localPath(*track.location);
          path && path->size() >= track.location->size()) {
        return 9;
      }
    }
    track.avail = 1;  // as if copied, so that every title is converted
    mgrData& record = image.data[static_cast<std::size_t>(i % kMgrRecords)];
    setMgrData(track, record, i);
    if (const int bad = checkRecord(record, i)) return 10 + bad;
    if (i % kMgrRecords == kMgrRecords - 1 || i == trackNum - 1) {
      if (const int bad = checkImage(image)) return 20 + bad;
    }
  }
  return 0;
}
