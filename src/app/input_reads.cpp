#include "app/input_reads.h"

#include <string>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "input/location_map.h"
#include "input/playlist_read.h"

namespace {

// One reading of an input: the input, as looked at, and the playlist read
// out of it.
struct inputRead {
  std::string path;
  filePtr file;  // null: opened again
  inputLook look;
  std::optional<std::string> playlist;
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
  if (!read.file) read.file.reset(std::fopen(read.path.c_str(), "r"));
  if (!read.file) {
    out.tell(refusedEvent{.why = refusal::cantOpenInput, .path = shown});
    status = 1;
    return std::nullopt;
  }
  playlistRecord rec =
      readInput({std::move(read.file), read.path, read.playlist,
                 options.encoding, options.moved.maps,
                 options.moved.musicFolder.has_value(), info.outputDirname},
                read.look);
  const std::optional<std::string> shownWanted =
      read.playlist ? std::optional(shownArgument(*read.playlist))
                    : std::nullopt;
  if (const auto ended = reportRead(rec, shown, shownWanted, out)) {
    status = *ended;
    return std::nullopt;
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

void hintIfOtherComputer(const joinedRecord& read, reporter& out) {
  for (const inputPart& part : read.parts) {
    for (int32_t i = part.first; i < part.first + part.count; ++i) {
      const trackInfo& entry = (*read.rec.tracks)[static_cast<std::size_t>(i)];
      if (entry.avail == 1 || !entry.location) continue;
      if (const auto root = otherComputerRoot(*entry.location)) {
        out.tell(otherComputerHint{part.path, *root, part.namesMusicFolder});
        break;
      }
    }
  }
}
