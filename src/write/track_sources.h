// The sources of a run's tracks: where each is on this machine, and opening
// them ahead, before any card file is replaced, within the open-file limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/progress.h"
#include "platform/file_io.h"
#include "x000_records.h"

// The local path that a location names, or nullopt for any other location.
std::optional<std::string_view> localPath(std::string_view location);
// The local path of entry's source, or nullopt after printing (through
// status, which may be null) why it has none; outFilename is the card file
// it is for.
std::optional<std::string> trackSourcePath(const trackInfo& entry,
                                           const std::string& outFilename,
                                           statusLine* status);
// Opens the source of each of the first trackNum entries that is a regular
// file and not marked in skip, so that it is read as it was before any card
// file was replaced; the others stay empty, to be opened in their turn.
// Under a limit the run cannot raise, so do those beyond it, sources on
// cardFd's file system last.
std::vector<uniqueFd> openSources(const trackTable& sorted, int32_t trackNum,
                                  int cardFd,
                                  const std::vector<bool>& skip = {});
