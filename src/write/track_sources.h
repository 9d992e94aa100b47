// The sources of a run's tracks: where each is on this machine, and opening
// them ahead, before any card file is replaced, within the open-file limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/card_dir.h"
#include "input/record_location.h"
#include "platform/file_io.h"
#include "report/report.h"
#include "write/track_lines.h"
#include "x000_records.h"

// Where entry's source is on this machine: its local path, or why it has
// none.
struct sourceLookup {
  std::string path;
  std::optional<copyFailure> failure;
};
sourceLookup sourcePathOf(const trackInfo& entry);
// True when the card entry name is the source file itself (a hard link
// counts, a symbolic link does not): truncating it would lose the track.
bool isSourceItself(const cardDir& card, const std::string& name,
                    fileRef source);
// Opens the source of each of the first trackNum entries that is a regular
// file and not marked in skip, so that it is read as it was before any card
// file was replaced; the others stay empty, to be opened in their turn.
// Under a limit the run cannot raise, so do those beyond it, sources on
// cardFolder's file system last.
std::vector<uniqueFd> openSources(const trackTable& sorted, int32_t trackNum,
                                  fileRef cardFolder,
                                  const std::vector<bool>& skip = {});
// A card file set aside: its held name, the numbers that read it, and its
// status just before it was renamed.
struct setAsideFile {
  std::string name;
  std::vector<int32_t> readers;
  fileStatus before;
};
// The numbers from from on whose source, open in sources, is the file of
// status file.
std::vector<int32_t> readersOf(const fileStatus& file,
                               const std::vector<uniqueFd>& sources,
                               std::size_t from);
// Renames the card file name, of status before, aside to a held name
// (flushed) for readers, the numbers other than its own that still need its
// bytes: they stay on the card until every such number has its file and
// the index is written. nullopt when it stays where it is (no readers).
std::optional<setAsideFile> holdAside(const cardDir& card,
                                      const std::string& name,
                                      const fileStatus& before,
                                      std::vector<int32_t> readers);
// On a card without an index (a run that stopped before it wrote one), the
// track files whose bytes that run set aside under the file's own held
// name: a track name means what it held when the card last had its index.
heldInstead heldToRead(const cardDir& card);
// On a card without an index (a run that stopped before it wrote one),
// points each of the first count entries naming a track file of card
// whose bytes that run set aside under the file's own held name at the held
// file instead, telling out of each: a track name means what it held when
// the card last had its index.
void readHeldInstead(const cardDir& card, trackTable& tracks, int32_t count,
                     reporter& out);
// The held files on card (of a run that stopped), each with the numbers
// whose source, open in sources, it is: like the run's own, removed once
// the index is written and every such number has its file.
std::vector<setAsideFile> heldFilesFound(const cardDir& card,
                                         const std::vector<uniqueFd>& sources);
