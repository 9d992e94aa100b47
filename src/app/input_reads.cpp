#include "app/input_reads.h"

#include <string>
#include <utility>
#include <vector>

#include "card/card_names.h"
#include "input/location_map.h"
#include "input/playlist_read.h"
#include "platform/file_io.h"
#include "write/track_lines.h"
#include "write/track_sources.h"

namespace {

// One reading of an input: the input, as looked at, and the playlist read
// out of it.
struct inputRead {
  std::string path;
  filePtr file;  // null: opened again
  inputLook look;
  std::optional<std::string> playlist;
  bool several = false;  // one of several readings: its count is named
};

// The readings of info's inputs, in order: an export once for each
// --playlist, any other input once.
std::vector<inputRead> readingsOf(fileInfo& info,
                                  const std::vector<std::string>& names) {
  std::vector<runInput> inputs;
  inputs.push_back({info.inXmlFilename, std::move(info.inXmlFp), info.look});
  for (runInput& input : info.laterInputs) inputs.push_back(std::move(input));
  info.laterInputs.clear();
  std::vector<inputRead> reads;
  for (runInput& input : inputs) {
    if (!readsAsExport(input.look) || names.empty()) {
      reads.push_back(
          {input.path, std::move(input.file), input.look, std::nullopt});
      continue;
    }
    for (const std::string& name : names) {
      reads.push_back({input.path, std::move(input.file), input.look, name});
    }
  }
  for (inputRead& read : reads) read.several = reads.size() > 1;
  return reads;
}

// Tells the user which playlist of several a run without --playlist
// copies.
void hintWhichPlaylist(const playlistRecord& rec, const std::string& path,
                       bool named, reporter& out) {
  if (named || rec.playlistCount < 2) return;
  out.tell(whichPlaylistHint{path, rec.playlistCount, rec.playlistName});
}

// Reads one input into a record, as made local as the options ask, after
// telling out what the run says of it; nullopt for an input that ends the
// run with status.
std::optional<playlistRecord> readOne(const fileInfo& info,
                                      const runOptions& options,
                                      inputRead& read, int& status,
                                      reporter& out) {
  const std::string shown = shownArgument(read.path);
  if (!read.file && !read.look.folder) {
    read.file = openStreamToRead(read.path);
  }
  if (!read.file && !read.look.folder) {
    out.tell(refusedEvent{.why = refusal::cantOpenInput, .path = shown});
    status = 1;
    return std::nullopt;
  }
  playlistRecord rec =
      readInput({std::move(read.file), read.path, read.playlist,
                 options.encoding, options.moved.maps,
                 options.moved.musicFolder.has_value(), info.outputDirname,
                 heldToRead(info.card), options.convert.value_or(false)},
                read.look);
  const std::optional<std::string> shownWanted =
      read.playlist ? std::optional(shownArgument(*read.playlist))
                    : std::nullopt;
  if (const auto ended = reportRead(rec, shown, shownWanted, out)) {
    status = *ended;
    return std::nullopt;
  }
  if (read.several) {
    out.tell(titlesInputHint{.count = rec.titlesFound,
                             .path = shown,
                             .playlist = shownWanted.value_or("")});
  }
  hintWhichPlaylist(rec, shown, read.playlist.has_value(), out);
  // A folder of playlists, say, given for one of them: refused, as an
  // empty playlist is, rather than emptying the card.
  if (read.look.folder && rec.titlesFound == 0) {
    out.tell(readEndEvent{.why = readOutcome::noAudio, .path = shown});
    status = 1;
    return std::nullopt;
  }
  relocateTracks(*rec.tracks, rec.trackCount, rec.musicFolder, options.moved);
  return rec;
}

}  // namespace

std::optional<int> readInputs(fileInfo& info, const runOptions& options,
                              joinedRecord& joined, reporter& out) {
  std::vector<inputRead> reads = readingsOf(info, options.playlists);
  int32_t belowRating = 0;
  for (inputRead& read : reads) {
    int status = 0;
    std::optional<playlistRecord> rec =
        readOne(info, options, read, status, out);
    if (!rec) return status;
    if (options.minRating > 0) {
      belowRating += leaveOutBelowRating(*rec, options.minRating);
    }
    if (reads.size() > 1) dropEmptyBehind(*rec);
    joinRecord(joined, std::move(*rec), shownArgument(read.path));
  }
  // --fit leaves out what lies past the card's numbers.
  if (joined.entries > kMaxTracks && !options.fit) {
    out.tell(readEndEvent{.why = readOutcome::tooManyInAll,
                          .limit = kMaxTracks,
                          .count = joined.entries});
    return 1;
  }
  if (reads.size() > 1) {
    if (const int32_t repeats = countRepeats(joined.rec); repeats > 0) {
      out.tell(repeatsHint{repeats});
    }
  }
  if (belowRating > 0) out.tell(ratingHint{options.minRating, belowRating});
  return std::nullopt;
}

namespace {

// True when path names a file that opens, or a file in card's folder.
bool opensOrOnCard(const std::string& path, const cardDir& card) {
  if (openTrackSource(path)) return true;
  const std::size_t slash = path.rfind('/');
  const auto folder = slash == std::string::npos
                          ? std::nullopt
                          : statusOf(path.substr(0, slash + 1));
  const auto cardFolder = statusOf(card.fd);
  return folder && cardFolder && sameFile(*folder, *cardFolder);
}

}  // namespace

bool namesReadableFile(joinedRecord& read, const cardDir& card, reporter& out) {
  playlistRecord& rec = read.rec;
  bool located = false;
  for (int32_t n = 0; n < rec.trackCount; ++n) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(n)];
    located = located || entry.location.has_value();
    const auto path =
        entry.location ? localPath(*entry.location) : std::nullopt;
    if (path && opensOrOnCard(std::string(*path), card)) return true;
  }
  // Numbers without a location (an export's empty ones) are no tracks.
  if (!located) return true;
  for (int32_t n = 0; n < rec.trackCount; ++n) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(n)];
    const sourceLookup found = sourcePathOf(entry);
    out.tell(found.failure ? failureEvent(n, *found.failure, entry,
                                          card.name + trackFileName(n))
                           : faultEvent(n, trackFault::cantOpen, found.path));
  }
  for (const inputPart& part : read.parts) {
    if (part.count == 0) continue;
    out.tell(readEndEvent{.why = readOutcome::noneReadable,
                          .path = part.path,
                          .count = part.count});
  }
  return false;
}

void hintIfOtherComputer(const joinedRecord& read, reporter& out) {
  for (const inputPart& part : read.parts) {
    for (int32_t i = part.first; i < part.first + part.count; ++i) {
      const trackInfo& entry = (*read.rec.tracks)[static_cast<std::size_t>(i)];
      if (entry.avail == 1 || !entry.location) continue;
      const auto root =
          foreignRoot(*entry.location, hostPathStyle(),
                      [](const std::string& r) { return isFolder(r); });
      if (root) {
        out.tell(otherComputerHint{part.path, *root, part.namesMusicFolder});
        break;
      }
    }
  }
}

void hintUnnamedNumbers(const playlistRecord& rec, reporter& out) {
  const int32_t unnamed = unnamedEntries(rec, rec.trackCount);
  if (unnamed > 0) out.tell(unnamedNumbersHint{unnamed});
}
