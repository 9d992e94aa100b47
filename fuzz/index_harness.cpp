// Runs arbitrary bytes as an index file through what brimvale-check reads.
#include "index_harness.h"

#include <algorithm>

#include "card/mgr_layout.h"
#include "x000_records.h"

int runIndexBytes(const uint8_t* data, std::size_t size) {
  mgrImage image{};
  std::copy_n(data, std::min(size, image.size()), image.begin());
  mgrFile file;
  // The head is copied raw while each record is decoded by getMgrData, so the final comparison
  // also catches record bytes that decoding and serializeMgr fail to bring back.
  std::copy_n(image.begin(), kMgrHeadSize, file.head.dat.begin());
  for (std::size_t k = 0; k < file.data.size(); ++k) {
    const mgrData record = getMgrData(mgrRecordBytes(image, k));
    const auto number = static_cast<int32_t>(k);
    // Only a copied record without reported problems must have a readable title; other records
    // just need to survive the round trip.
    if (record.work1 == kWork1Copied &&
        recordProblems(record, number).empty() &&
        (!nameMatchesLength(record) || !readTitle(record))) {
      return 1;
    }
    file.data[k] = record;
  }
  return serializeMgr(file) == image ? 0 : 2;
}
