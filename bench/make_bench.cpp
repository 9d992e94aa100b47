// Writes a benchmark library: a playlist export of N tracks with the
// properties a real export carries, and the track files it points at.
//   brimvale_make_bench DIR TRACKS TOTAL_BYTES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string percentEscape(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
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

std::string prop(const std::string& key, const std::string& type,
                 const std::string& value) {
  return "\t\t\t<key>" + key + "</key><" + type + ">" + value + "</" + type +
         ">\n";
}

std::string title(int i) {
  static const std::vector<std::string> kWords = {
      "青い空", "Morning",         "夜明け", "Light",      "さくら", "Harbour",
      "星の歌", "Rock &#38; Roll", "東京",   "Night Walk", "海へ",   "Echoes"};
  const auto n = kWords.size();
  return kWords[i % n] + " " + kWords[(i / 3 + 5) % n] + " " +
         std::to_string(i + 1);
}

void writeTrackFile(const fs::path& path, std::size_t bytes, uint32_t seed) {
  std::vector<char> data(bytes);
  for (char& c : data) {
    seed = seed * 1664525U + 1013904223U;
    c = static_cast<char>(seed >> 24);
  }
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::printf("usage: %s DIR TRACKS TOTAL_BYTES\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  const int tracks = std::atoi(argv[2]);
  const auto total = std::strtoull(argv[3], nullptr, 10);
  fs::create_directories(dir / "music");

  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
      "<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
      "\t<key>Minor Version</key><integer>1</integer>\n"
      "\t<key>Date</key><date>2026-12-01T09:30:00Z</date>\n"
      "\t<key>Tracks</key>\n\t<dict>\n";
  for (int i = 0; i < tracks; ++i) {
    const std::string id = std::to_string(1000 + i);
    const std::string file = std::to_string(i + 1) + " " + title(i) + ".m4a";
    const std::size_t size = total / static_cast<unsigned>(tracks);
    writeTrackFile(dir / "music" / file, size, static_cast<uint32_t>(i));
    const std::string artist = i % 2 ? "サクラ楽団" : "The Harbour Lights";
    xml += "\t\t<key>" + id + "</key>\n\t\t<dict>\n";
    xml += prop("Track ID", "integer", id);
    xml += prop("Name", "string", title(i));
    xml += prop("Artist", "string", artist);
    xml += prop("Album Artist", "string", artist);
    xml += prop("Composer", "string", "Composer " + std::to_string(i % 17));
    xml += prop("Album", "string", "四季 Vol. " + std::to_string(i % 40));
    xml += prop("Genre", "string", i % 3 ? "J-Pop" : "Rock");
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
    xml += prop("Persistent ID", "string",
                "5A3C0F" + std::to_string(100000000 + i) + "B");
    xml += prop("Track Type", "string", "File");
    xml += prop("Sort Name", "string", title(i));
    xml += prop(
        "Location", "string",
        "file://localhost" + percentEscape((dir / "music" / file).string()));
    xml += prop("File Folder Count", "integer", "5");
    xml += prop("Library Folder Count", "integer", "1");
    xml += "\t\t</dict>\n";
  }
  xml +=
      "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n"
      "\t\t\t<key>Name</key><string>Bench</string>\n"
      "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
  for (int i = tracks - 1; i >= 0; --i) {
    xml += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" +
           std::to_string(1000 + i) + "</integer>\n\t\t\t\t</dict>\n";
  }
  xml += "\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
  std::ofstream(dir / "Bench.xml", std::ios::binary) << xml;
  return 0;
}
