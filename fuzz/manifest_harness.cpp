// Runs arbitrary bytes through the card manifest's reader and writer.
#include "manifest_harness.h"

#include <string>
#include <string_view>
#include <vector>

#include "card/card_names.h"
#include "card/manifest.h"
#include "x000_records.h"

namespace {

// A row whose text fields are bytes, as a source path on disk may be.
manifestRow rowHolding(std::string_view bytes) {
  manifestRow row;
  row.slot = {bytes.size() % 2 == 0 ? slotKind::track : slotKind::staged,
              static_cast<int32_t>(bytes.size() % (kMaxSlotNumber + 1))};
  row.source.path = std::string(bytes);
  row.source.size = static_cast<int64_t>(bytes.size());
  row.source.mtimeNs = -static_cast<int64_t>(bytes.size()) * 1'000'000'007;
  // Settings are never empty: an empty field reads as damage.
  row.source.settings = std::string(bytes) + kCopySettings;
  row.cardSize = static_cast<int64_t>(bytes.size()) * 3;
  return row;
}

}  // namespace

int runManifestBytes(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto rows = parseManifest(bytes)) {
    if (parseManifest(formatManifest(*rows)) != rows) return 1;
  }
  const std::vector<manifestRow> one{rowHolding(bytes)};
  if (parseManifest(formatManifest(one)) != one) return 2;
  manifestRow added = rowHolding(bytes.substr(0, bytes.size() / 2));
  added.slot.number = (one[0].slot.number + 1) % (kMaxSlotNumber + 1);
  const std::vector<manifestRow> both{one[0], added};
  if (parseManifest(formatManifest(one) + formatAddedRow(added)) != both) {
    return 3;
  }
  return 0;
}
