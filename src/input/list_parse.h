// Playlists written as text by other music software: which kind a file
// is, and its entries as written (M3U and M3U8, PLS, XSPF, WPL and ZPL,
// ASX in XML and as INI text, cue sheets).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x000_records.h"

// What a playlist file holds, told from its first bytes.
enum class listKind {
  libraryExport,  // XML whose root is not <playlist>: the export reader's
  xspf,           // XML whose root element is <playlist>, any namespace
  wpl,            // XML whose root element is <smil> (any case)
  zpl,            // the same behind a "<?zpl" declaration
  asx,            // XML whose root element is <asx> (any case)
  asxReference,   // a "[Reference]" line first (any case)
  cue,            // lines of a cue sheet's commands, FILE and TRACK among
                  // them, before any other line
  pls,            // a "[playlist]" line first, or after a few lines
                  // and followed by "FileN=" keys
  m3u,            // any other text
  binary,         // none of these
};

// The kind of a file that begins with head (its first bytes, or all).
listKind recogniseList(std::string_view head);

// One entry as the playlist writes it; texts are UTF-8, XML decoded.
struct listEntry {
  std::string location;  // path or URI, not resolved yet
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  // XSPF: the xml:base values its location is taken against, the
  // playlist's first, the track's last; empty when none applies.
  std::vector<std::string> bases;
  // Another playlist named as written (an ASX's <entryref>), never taken
  // as a file of this machine.
  bool elsewhere = false;
  // A cue sheet's track: the part of its file it plays, from its INDEX 01
  // to the next track's of the same file.
  std::optional<sourceSpan> span{};
  // A cue sheet's track: the tracks its file holds.
  int64_t tracksInFile = 0;
};

// A playlist's entries in order: the first `keep` of them (as the parser
// was told), and how many there are in all.
struct listEntries {
  std::vector<listEntry> entries;
  int64_t count = 0;
  // False when the text ends inside its list (an XSPF cut before its
  // track list or root element closes), so that entries may be missing.
  bool complete = true;
  // False when the text breaks its syntax before the list is complete
  // (XML that is not well-formed), so that it is no list at all.
  bool wellFormed = true;
  // M3U: false when no "#EXT" line says the text is one and none of its
  // lines reads as a location (a path, a file name, a URL): a log, say, or
  // an INI-style file. Its entries may still name files that exist.
  bool looksListed = true;
};

// The entries of an M3U text, extended or plain, its lines ended by LF, CR
// or CRLF: each line that is neither blank nor a "#" line, titled by the
// "#EXTINF:SECONDS,TEXT" before it.
listEntries parseM3u(std::string_view text, std::size_t keep);

// parseM3u for a text given piece by piece, holding one line at a time.
class m3uReader {
 public:
  explicit m3uReader(std::size_t keep) : keep_(keep) {}
  void add(std::string_view piece);
  // The entries, once the last piece is added.
  listEntries finish();

 private:
  void line(std::string_view raw);

  std::size_t keep_;
  listEntries out_;
  std::string title_;      // of the next entry; empty: none
  std::string partial_;    // the line the last piece ended inside
  bool afterCr_ = false;   // the last piece ended in a CR
  bool extended_ = false;  // a "#EXT" line was seen
  bool located_ = false;   // an entry line reads as a location
};
// The entries of a PLS text: "FileN=" in the order of N, titled by
// "TitleN=" (keys of any case).
listEntries parsePls(std::string_view text, std::size_t keep);
// The entries of an XSPF text (UTF-8, whatever its declaration says),
// read with expat: each <track> of the <trackList>, its first <location>,
// <title>, <creator> and <album> and the xml:base values over it;
// complete once the track list or the root element closes. External
// entities and DTDs are not loaded, entity expansion is bounded.
listEntries parseXspf(std::string_view text, std::size_t keep);
// The entries of a WPL or ZPL text (read leniently: lenientXml): each
// <media> within <body>, its src; a ZPL's trackTitle, trackArtist and
// albumTitle. Complete once the root element closes.
listEntries parseWpl(std::string_view text, std::size_t keep);
// The entries of an ASX text (read leniently, as parseWpl): each <entry>,
// its own href, else its first <ref>'s, its <title> and <author>; and each
// <entryref>, its href elsewhere.
listEntries parseAsx(std::string_view text, std::size_t keep);
// The entries of an ASX of INI text: "RefN=" keys (any case, blanks around
// the "=") are one entry, the first by N that is not empty, the others its
// fallbacks.
listEntries parseAsxReference(std::string_view text, std::size_t keep);
// The tracks of a cue sheet, AUDIO tracks only: each titled by its TITLE
// (one of a file holding several, without one, "Track NN" as its TRACK
// command numbers it),
// by its PERFORMER (else the sheet's), on the album of the sheet's TITLE,
// located at the FILE before it with its span (from INDEX 01, else INDEX
// 00, else the file's start) and its file's count of tracks. Commands of
// any case, values quoted or not.
listEntries parseCue(std::string_view text, std::size_t keep);
