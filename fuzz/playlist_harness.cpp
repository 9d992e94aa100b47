// Runs arbitrary bytes as a playlist through everything but the file writes.
#include "playlist_harness.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "mgr_layout.h"
#include "x000_records.h"

namespace {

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
  readState state;
  state.in.reset(size == 0 ? std::tmpfile()
                           : fmemopen(bytes.data(), bytes.size(), "r"));
  if (!state.in) return 0;
  playlistData tables;
  const readOutcome read = readPlaylist(state, tables);
  const int32_t trackNum = tables.trackNum;
  if (trackNum < 0 || trackNum > static_cast<int32_t>(kTableSlots)) return 7;
  if (read != readOutcome::ok) return 0;
  trackTable& sorted = *tables.sorted;
  mgrFile image;
  image.head = buildMgrHead();
  for (int32_t i = 0; i < trackNum; ++i) {
    trackInfo& track = sorted[static_cast<std::size_t>(i)];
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
    if (!recordProblems(record, i).empty()) return 11;
    if (i % kMgrRecords == kMgrRecords - 1 || i == trackNum - 1) {
      if (const int bad = checkImage(image)) return 20 + bad;
    }
  }
  return 0;
}
