#include "card/index_reserve.h"

#include "card/card_names.h"
#include "card/mgr_layout.h"

bool indexReserve::hold(cardDir& dir, int32_t count) {
  const std::vector<uint8_t> zeros(kMgrFileSize, 0);
  for (int32_t k = 0; k < count; ++k) {
    auto file = createCardFile(dir, indexFileName(k));
    // The bytes are written, not only sized: a file system allocates its
    // units as it takes them.
    if (!file || !writeAll(file->fd(), zeros.data(), zeros.size())) {
      const bool full = lastMediumFault() == mediumFault::full;
      files_.clear();
      return !full;
    }
    files_.push_back(std::move(*file));
  }
  return true;
}

std::vector<std::string> indexReserve::names() const {
  std::vector<std::string> out;
  for (const pendingFile& file : files_) out.push_back(file.name());
  return out;
}
