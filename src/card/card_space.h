// Space on the card counted as its file system spends it: in allocation
// units (a FAT cluster), every file rounded up to whole units. The one
// count that every space check of a run uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/file_io.h"

// The space of the file system a card folder is on.
struct cardSpace {
  // Free to this user; nullopt when the figure the file system gives
  // cannot be true and no truer one is known: a run then goes ahead, and
  // a write that finds no room ends it as a full card does.
  std::optional<int64_t> freeBytes;
  int64_t unit = 1;  // every file takes whole units of this
};

// The space of the file system the folder dir is on; nullopt when
// the file system does not say. The unit is the larger of what statfs
// reports and, on a file system served in user space, the cluster its FAT
// boot sector names or else the block size it gives its files. There the
// free space is the FAT's own count when the volume behind the mount can be
// read. A report of no room at all is not trusted unless the files of dir
// fill the volume's size (FAT32 served in user space says 0 of 0).
std::optional<cardSpace> measureCardSpace(fileRef dir);
// What a file of bytes takes on a file system of unit: whole units, none
// for an empty file.
int64_t spaceTaken(int64_t bytes, int64_t unit);
// The cluster size a FAT boot sector (the volume's first 512 bytes or more)
// names; nullopt when the bytes are no FAT boot sector.
std::optional<int64_t> fatClusterBytes(std::span<const uint8_t> bootSector);
// Where a FAT volume's first table lies and what it counts, as its boot
// sector says.
struct fatLayout {
  int64_t tableOffset = 0;  // bytes from the volume's start
  int64_t tableBytes = 0;
  int64_t clusters = 0;  // data clusters, numbered from 2
  int entryBits = 32;    // 12, 16 or 32 (of which 28 count)
  int64_t clusterBytes = 0;
};
// The layout a FAT boot sector names; nullopt when it is none.
std::optional<fatLayout> fatLayoutOf(std::span<const uint8_t> bootSector);
// The free bytes of a volume of layout whose first table holds table (at
// least layout.tableBytes): its clusters marked free, counted.
int64_t fatFreeBytes(const fatLayout& layout, std::span<const uint8_t> table);
