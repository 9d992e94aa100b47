// Writes a benchmark library: a playlist export of N tracks with the
// properties a real export carries, and the track files it points at; with
// LIBRARY_TRACKS, also the export of a whole library holding that playlist.
//   brimvale_make_bench DIR TRACKS TOTAL_BYTES [LIBRARY_TRACKS]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Works byte by byte, so each byte of a UTF-8 character gets its own escape: the three bytes of
// "青" become %E9%9D%92, and a space becomes %20. Slashes stay plain to keep the path's folders
// apart.
std::string percentEscape(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    // Where char is signed, bytes from 0x80 up are negative; without this cast c >> 4 would index
    // before the start of kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                       c == '-' || c == '_';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Puts value in as it stands, with no XML escaping, so callers must pass text that is already
// valid inside an element.
std::string prop(const std::string& key, const std::string& type,
                 const std::string& value) {
  return "\t\t\t<key>" + key + "</key><" + type + ">" + value + "</" + type +
         ">\n";
}

// Picks two words by index and ends with i + 1, which keeps titles distinct even when the words
// recur. For i = 4 the words are 4 and (1 + 5) % 12 = 6, giving "さくら 星の歌 5". The ampersand is
// already an XML reference, as prop needs; in a file name the same characters are literal, and
// percentEscape turns them into %26%2338%3B, so the location still matches the name on disk.
std::string title(int i) {
  static const std::vector<std::string> kWords = {
      "青い空", "Morning",         "夜明け", "Light",      "さくら", "Harbour",
      "星の歌", "Rock &#38; Roll", "東京",   "Night Walk", "海へ",   "Echoes"};
  const auto n = kWords.size();
  return kWords[i % n] + " " + kWords[(i / 3 + 5) % n] + " " +
         std::to_string(i + 1);
}

// Fills the file from a linear congruential generator that wraps at 32 bits, so the same seed and
// size give the same bytes on every run. The whole content is held in memory before it is written.
void writeTrackFile(const fs::path& path, std::size_t bytes, uint32_t seed) {
  std::vector<char> data(bytes);
  for (char& c : data) {
    seed = seed * 1664525U + 1013904223U;
    // The top byte is taken because the low bits of such a generator repeat after very short
    // periods.
    c = static_cast<char>(seed >> 24);
  }
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// One track's dict in the "Tracks" section, with the properties a real
// export carries.
std::string trackXml(int id, int i, std::size_t size,
                     const std::string& location) {
  const std::string key = std::to_string(id);
  const std::string artist = i % 2 != 0 ? "サクラ楽団" : "The Harbour Lights";
  std::string xml = "\t\t<key>" + key + "</key>\n\t\t<dict>\n";
  xml += prop("Track ID", "integer", key);
  xml += prop("Name", "string", title(i));
  xml += prop("Artist", "string", artist);
  xml += prop("Album Artist", "string", artist);
  xml += prop("Composer", "string", "Composer " + std::to_string(i % 17));
  xml += prop("Album", "string", "四季 Vol. " + std::to_string(i % 40));
  xml += prop("Genre", "string", i % 3 != 0 ? "J-Pop" : "Rock");
  xml += prop("Kind", "string", "AAC audio file");
  xml += prop("Size", "integer", std::to_string(size));
  xml += prop("Total Time", "integer", std::to_string(180000 + i * 37));
  xml += prop("Disc Number", "integer", "1");
  xml += prop("Disc Count", "integer", "1");
  xml += prop("Track Number", "integer", std::to_string(i % 12 + 1));
  xml += prop("Track Count", "integer", "12");
  xml += prop("Year", "integer", std::to_string(1990 + i % 30));
  xml += prop("Date Modified", "date", "2026-11-02T10:11:12Z");
  xml += prop("Date Added", "date", "2026-11-03T10:11:12Z");
  xml += prop("Bit Rate", "integer", "256");
  xml += prop("Sample Rate", "integer", "44100");
  xml += prop("Play Count", "integer", std::to_string(i % 50));
  xml += prop("Play Date", "integer", "3786912000");
  xml += prop("Play Date UTC", "date", "2026-12-01T08:00:00Z");
  xml += prop("Skip Count", "integer", "2");
  xml += prop("Rating", "integer", "80");
  xml += prop("Album Rating", "integer", "60");
  // Starting from 100000000 keeps the number at nine digits, so the ID is 16 characters long: i =
  // 41 gives 5A3C0F100000041B.
  xml += prop("Persistent ID", "string",
              "5A3C0F" + std::to_string(100000000 + i) + "B");
  xml += prop("Track Type", "string", "File");
  xml += prop("Sort Name", "string", title(i));
  // The location must be an absolute path, since its leading slash is what separates the host from
  // the path in the URL.
  xml +=
      prop("Location", "string", "file://localhost" + percentEscape(location));
  xml += prop("File Folder Count", "integer", "5");
  xml += prop("Library Folder Count", "integer", "1");
  xml += "\t\t</dict>\n";
  return xml;
}

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
    "\t<key>Minor Version</key><integer>1</integer>\n"
    "\t<key>Date</key><date>2026-12-01T09:30:00Z</date>\n"
    "\t<key>Tracks</key>\n\t<dict>\n";
// Closes the "Tracks" dict that kHead leaves open, so track entries must come before this and
// playlists between it and kTail.
const char kPlaylistsHead[] = "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
const char kTail[] = "\t</array>\n</dict>\n</plist>\n";

// One playlist's dict, its items listing ids in order.
std::string playlistXml(const std::string& name, const std::vector<int>& ids) {
  std::string xml =
      "\t\t<dict>\n\t\t\t<key>Name</key><string>" + name +
      "</string>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
  for (const int id : ids) {
    xml += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" +
           std::to_string(id) + "</integer>\n\t\t\t\t</dict>\n";
  }
  return xml + "\t\t\t</array>\n\t\t</dict>\n";
}

// Library.xml: an export of a whole library of libraryTracks tracks, the
// playlist "Library" of all of them first, then "Bench" as in Bench.xml;
// the bench tracks lie spread over the library, the others have no file.
void writeLibrary(const fs::path& dir, int tracks, int libraryTracks,
                  const std::vector<std::string>& files, std::size_t size) {
  // The spacing between bench tracks: 10 library tracks and 3 bench tracks give 3, so j = 0, 3 and
  // 6 are bench tracks 0, 1 and 2, while j = 9 would be number 3 and counts as an ordinary one.
  // The inner max avoids dividing by zero, the outer one keeps the divisions by stride below
  // valid.
  const int stride = std::max(1, libraryTracks / std::max(tracks, 1));
  std::string xml = kHead;
  std::vector<int> all;
  for (int j = 0; j < libraryTracks; ++j) {
    const int i = j / stride;
    const bool bench = j % stride == 0 && i < tracks;
    // Bench tracks keep the IDs they have in Bench.xml, and the others start past them, so the two
    // ranges can't meet: with 3 bench tracks those are 1000 to 1002, and j = 1 gets 1004.
    const int id = bench ? 1000 + i : 1000 + tracks + j;
    const fs::path file =
        bench ? dir / "music" / files[static_cast<std::size_t>(i)]
              : dir / "elsewhere" / (std::to_string(j) + ".m4a");
    xml += trackXml(id, bench ? i : j, size, file.string());
    all.push_back(id);
  }
  std::vector<int> benchIds;
  // Runs backwards so that the playlist's order differs from the order of the track entries: 3
  // tracks are listed as 1002, 1001, 1000.
  for (int i = tracks - 1; i >= 0; --i) benchIds.push_back(1000 + i);
  xml += kPlaylistsHead + playlistXml("Library", all) +
         playlistXml("Bench", benchIds) + kTail;
  std::ofstream(dir / "Library.xml", std::ios::binary) << xml;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4 && argc != 5) {
    std::printf("usage: %s DIR TRACKS TOTAL_BYTES [LIBRARY_TRACKS]\n", argv[0]);
    return 2;
  }
  // Made absolute because the locations written below are built from it and must not depend on the
  // working folder.
  const fs::path dir = fs::absolute(argv[1]);
  const int tracks = std::atoi(argv[2]);
  const auto total = std::strtoull(argv[3], nullptr, 10);
  fs::create_directories(dir / "music");
  // Rounds down, so the files together never exceed the total: 1000 bytes over 3 tracks give 333
  // each.
  const std::size_t size = total / static_cast<unsigned>(tracks);

  std::string xml = kHead;
  std::vector<std::string> files;
  std::vector<int> benchIds;
  for (int i = 0; i < tracks; ++i) {
    // Kept in track order, because writeLibrary looks up a bench track's file name by its index.
    files.push_back(std::to_string(i + 1) + " " + title(i) + ".m4a");
    writeTrackFile(dir / "music" / files.back(), size,
                   static_cast<uint32_t>(i));
    xml += trackXml(1000 + i, i, size, (dir / "music" / files.back()).string());
  }
  for (int i = tracks - 1; i >= 0; --i) benchIds.push_back(1000 + i);
  xml += kPlaylistsHead + playlistXml("Bench", benchIds) + kTail;
  std::ofstream(dir / "Bench.xml", std::ios::binary) << xml;
  if (argc == 5) writeLibrary(dir, tracks, std::atoi(argv[4]), files, size);
  return 0;
}
