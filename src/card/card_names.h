// The names of brimvale's files in the card folder, each spelled once (from
// the forms in x000_records.h): track files, index files, the staging names
// of moved files, the temporary names of files being written, and their
// parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "card/card_dir.h"
#include "x000_records.h"

// Track file number's name, "SDS_0012.3g2".
std::string trackFileName(int32_t number);
// The number in a track file name, nullopt for other names.
std::optional<int32_t> trackFileNumber(std::string_view name);
// Index file number's name, "SD_F_001.MGR".
std::string indexFileName(int32_t number);
// The number in an index file name, nullopt for other names.
std::optional<int32_t> indexFileNumber(std::string_view name);
// The staging name of number: where an update keeps a track file on its
// way to another number.
std::string stagedFileName(int32_t number);
// The number in a staging name, nullopt for other names.
std::optional<int32_t> stagedFileNumber(std::string_view name);
// True when name is one of the temporary names createCardFile uses, or a
// staging name.
bool isTemporaryName(std::string_view name);
// The index files that tracks track numbers take: one for every started
// kMgrRecords, and one for none.
int32_t indexFileCount(int32_t tracks);
// Removes every index file and every temporary file a killed run left, then
// flushes the folder.
void removeIndexAndLeftovers(const cardDir& dir);
