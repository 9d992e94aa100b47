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
  int64_t freeBytes = 0;  // free to this user
  int64_t unit = 1;       // every file takes whole units of this
};

// The space of the file system the folder dir is on; nullopt when
// the file system does not say. The unit is the larger of what statfs
// reports and, on a file system served in user space, the cluster its FAT
// boot sector names or else the block size it gives its files.
std::optional<cardSpace> measureCardSpace(fileRef dir);
// What a file of bytes takes on a file system of unit: whole units, none
// for an empty file.
int64_t spaceTaken(int64_t bytes, int64_t unit);
// The cluster size a FAT boot sector (the volume's first 512 bytes or more)
// names; nullopt when the bytes are no FAT boot sector.
std::optional<int64_t> fatClusterBytes(std::span<const uint8_t> bootSector);
