#include "write/card_fit.h"

#include <limits>
#include <optional>

#include "card/card_names.h"
#include "card/card_space.h"
#include "card/manifest.h"
#include "card/mgr_layout.h"

namespace {

// Room for anything, with room to add to.
inline constexpr int64_t kUnboundedRoom =
    std::numeric_limits<int64_t>::max() / 4;

// What the index files, manifest and leftovers on card take: a run removes
// them before it writes.
int64_t removedBytes(const cardDir& card, int64_t unit) {
  const auto names = listCard(card);
  if (!names) return 0;
  int64_t bytes = 0;
  for (const std::string& name : *names) {
    // Track files are left out of this sum, since roomOnCard credits them one number at a time.
    if (!indexFileNumber(name) && !isTemporaryName(name) &&
        name != kManifestName) {
      continue;
    }
    const auto st = entryStatus(card, name);
    if (st && st->kind == fileKind::regular) {
      bytes += spaceTaken(st->size, unit);
    }
  }
  return bytes;
}

}  // namespace

fitRoom openRoom(int64_t freeBytes, int64_t reserve, int64_t unit) {
  const int64_t left = freeBytes - reserve;
  return {left, unit > 0 ? unit : 1, false, {}, left, reserve};
}

fitRoom roomOnCard(const cardDir& card, int32_t count, int64_t manifestBytes) {
  const std::optional<cardSpace> space = measureCardSpace(card.fd);
  if (!space) return openRoom(kUnboundedRoom, 0, 1);
  const int64_t unit = space->unit;
  const int64_t reserve =
      indexFileCount(count) *
          spaceTaken(static_cast<int64_t>(kMgrFileSize), unit) +
      // The manifest grows by its rows, then is written again whole.
      2 * spaceTaken(manifestBytes, unit);
  fitRoom room = openRoom(
      space->freeBytes.value_or(0) + removedBytes(card, unit), reserve, unit);
  room.replaced.assign(static_cast<std::size_t>(count), 0);
  for (int32_t n = 0; n < count; ++n) {
    const auto st = entryStatus(card, trackFileName(n));
    if (!st || st->kind != fileKind::regular) continue;
    room.replaced[static_cast<std::size_t>(n)] = spaceTaken(st->size, unit);
    room.cardBytes += room.replaced[static_cast<std::size_t>(n)];
  }
  // No figure to trust: nothing is left out on its word; a write that
  // finds no room ends the run as a full card does.
  if (!space->freeBytes) room.left = kUnboundedRoom;
  return room;
}

bool roomFor(const fitRoom& room, int64_t bytes) {
  return !room.closed && spaceTaken(bytes, room.unit) <= room.left;
}

bool fitsInPlace(const fitRoom& room, int32_t number, int64_t bytes) {
  const auto n = static_cast<std::size_t>(number);
  const int64_t back = n < room.replaced.size() ? room.replaced[n] : 0;
  return !room.closed && spaceTaken(bytes, room.unit) <= room.left + back;
}

bool takeRoom(fitRoom& room, int64_t bytes) {
  if (!roomFor(room, bytes)) {
    // Closing is lasting: a later, smaller file is refused even if it would fit, so the card holds
    // an unbroken run from the start.
    room.closed = true;
    return false;
  }
  room.left -= spaceTaken(bytes, room.unit);
  return true;
}

void placedInRoom(fitRoom& room, int32_t number) {
  const auto n = static_cast<std::size_t>(number);
  if (n >= room.replaced.size()) return;
  room.left += room.replaced[n];
  // Zeroed so that a second call for the same number credits nothing.
  room.replaced[n] = 0;
}

void stillTaken(fitRoom& room, int32_t number) {
  const auto n = static_cast<std::size_t>(number);
  if (n < room.replaced.size()) room.replaced[n] = 0;
}

// With unit 1, left 10, replaced {5, 0} and sizes {12, 4}: 10 + 5 - 12 leaves 3, 4 does not fit,
// and the result is 1.
int32_t fittingCount(std::span<const int64_t> sizes, fitRoom room) {
  int32_t n = 0;
  for (const int64_t bytes : sizes) {
    // The old file under a number goes before its new one when it must.
    placedInRoom(room, n);
    if (!takeRoom(room, bytes)) break;
    ++n;
  }
  return n;
}
