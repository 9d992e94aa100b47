// Pads a card's manifest, for measuring an update's memory whatever the
// card holds: "longest" adds staged rows with long paths up to just under
// the most a manifest may hold, in rows and in bytes; "many" adds short
// rows to that many bytes, more rows than a card holds; "huge" writes
// 256 MiB of them.
//   brimvale_make_manifest MANIFEST longest|many|huge
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card/manifest.h"

namespace {

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Appends to out added rows for staged slots numbered from 0, with paths
// of pathBytes, while the manifest stays under bytes and holds at most
// maxRows rows; size is what out holds already.
void pad(std::ofstream& out, std::size_t size, std::size_t rows,
         std::size_t pathBytes, std::size_t bytes, std::size_t maxRows) {
  std::string path(pathBytes, 'p');
  path[0] = '/';
  for (int32_t n = 0; rows < maxRows; ++n, ++rows) {
    const std::string line =
        formatAddedRow({{slotKind::staged, n}, {path, 1, 1, kCopySettings}, 1});
    size += line.size();
    if (size >= bytes) break;
    out << line;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MANIFEST longest|many|huge\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[2];
  auto rows = parseManifest(readAll(argv[1]));
  if (!rows) rows.emplace();
  const auto limit = static_cast<std::size_t>(kMaxManifestBytes);
  const std::string text = formatManifest(*rows);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (kind == "longest") {
    const std::size_t room = kMaxManifestRows - rows->size();
    pad(out, text.size(), rows->size(), limit / (room + 1), limit,
        kMaxManifestRows);
  } else {
    pad(out, text.size(), rows->size(), 8,
        kind == "many" ? limit : std::size_t{256} << 20, SIZE_MAX);
  }
  return 0;
}
