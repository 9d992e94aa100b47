/*
 * Turns a log of file operations into the folder contents a crash could leave. Operations are
 * parsed in log order and then given file numbers, which tie writes, renames and flushes to a file
 * whatever its name is by then. A state is built by replaying operations on an in-memory copy of
 * the starting folder: the ordered model replays an unbroken run from the start, while the others
 * decide on each operation from the flushes after it and from random draws. Files that end up
 * without a name drop out of the result.
 */
#include "crash_model.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

namespace crash {

namespace fs = std::filesystem;

namespace {

// No crash point is larger, so testing firstCover's result with "< at" comes out false for an
// operation that is never flushed.
inline constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<opKind> kindOf(const std::string& word) {
  static const std::map<std::string, opKind> kinds = {
      {"create", opKind::create}, {"write", opKind::write},
      {"rename", opKind::rename}, {"unlink", opKind::unlink},
      {"fsync", opKind::fsync},   {"dirsync", opKind::dirsync},
      {"syncfs", opKind::syncfs}};
  const auto k = kinds.find(word);
  return k == kinds.end() ? std::nullopt : std::optional(k->second);
}

// Reads one log line into o, taking a write's bytes from data.
bool parseLine(const std::string& line, std::istream& data, op& o) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  const auto kind = kindOf(word);
  if (!kind) return false;
  o.kind = *kind;
  switch (o.kind) {
    case opKind::write: {
      std::size_t length = 0;
      words >> o.name >> o.offset >> length;
      o.data.resize(length);
      // The log gives no position for these bytes: each write takes the next length bytes of the
      // stream, so lines must be parsed in order with none skipped.
      data.read(o.data.data(), static_cast<std::streamsize>(length));
      return static_cast<std::size_t>(data.gcount()) == length;
    }
    case opKind::rename:
      return static_cast<bool>(words >> o.name >> o.to);
    case opKind::syncfs:
      return static_cast<bool>(words >> o.covers);
    case opKind::dirsync:
      return true;
    default:
      return static_cast<bool>(words >> o.name);
  }
}

// Gives every operation the file it touched, replaying names as the run
// saw them.
void resolveFiles(recording& run) {
  std::map<std::string, int> names;
  // Files of the starting folder get 0, 1 and so on in map order, and startImage counts the same
  // way; the two must stay in step. With a and b there before, the first created file is 2.
  for (const auto& [name, bytes] : run.before) names[name] = run.inodes++;
  const auto at = [&names](const std::string& name) {
    const auto n = names.find(name);
    return n == names.end() ? -1 : n->second;
  };
  for (op& o : run.ops) {
    switch (o.kind) {
      case opKind::create:
        o.inode = run.inodes++;
        names[o.name] = o.inode;
        break;
      case opKind::rename:
        o.inode = at(o.name);
        // Both lookups come before names is changed, or the replaced file could no longer be
        // found.
        o.replaced = at(o.to);
        names.erase(o.name);
        if (o.inode >= 0) names[o.to] = o.inode;
        break;
      case opKind::unlink:
        o.inode = at(o.name);
        names.erase(o.name);
        break;
      default:
        o.inode = at(o.name);
    }
  }
}

bool isFlush(const op& o) {
  return o.kind == opKind::fsync || o.kind == opKind::dirsync ||
         o.kind == opKind::syncfs;
}

// The first operation after i that makes it durable: of a write, a flush of
// its file; of a change to the folder, a flush of the folder; with
// ofFile, of a rename, a flush of the renamed file. A flush of the whole
// file system covers all of them that came before it began.
std::size_t firstCover(const recording& run, std::size_t i, bool ofFile) {
  const op& o = run.ops[i];
  for (std::size_t j = i + 1; j < run.ops.size(); ++j) {
    const op& f = run.ops[j];
    // covers counts from the start of the log: 3 covers indexes 0 to 2. An operation at index 3 is
    // left out even if it is logged ahead of the syncfs.
    if (f.kind == opKind::syncfs && f.covers > i) return j;
    const bool fileFlush = f.kind == opKind::fsync && f.inode == o.inode;
    // This groups as (write or ofFile) ? fileFlush : dirsync. A create therefore waits for a
    // folder flush; an fsync of the new file does not make its name durable.
    if (o.kind == opKind::write || ofFile ? fileFlush
                                          : f.kind == opKind::dirsync) {
      return j;
    }
  }
  return kNever;
}

// The folder being built: names to files, and every file's bytes.
struct image {
  std::map<std::string, int> names;
  std::vector<std::string> bytes;

  void write(const op& o) {
    std::string& b = bytes[static_cast<std::size_t>(o.inode)];
    const auto end = static_cast<std::size_t>(o.offset) + o.data.size();
    // If an earlier write was lost, the gap reads as zeros: 4 bytes at offset 4 of an empty file
    // give 8 bytes, the first 4 of them zero.
    if (b.size() < end) b.resize(end, '\0');
    std::copy(o.data.begin(), o.data.end(),
              b.begin() + static_cast<std::ptrdiff_t>(o.offset));
  }
  void drop(const std::string& name, int inode) {
    const auto n = names.find(name);
    // With earlier operations lost, the name may belong to another file. Say a is removed, created
    // anew and removed again, and the first two are lost: the last must not take away the original
    // a.
    if (n != names.end() && n->second == inode) names.erase(n);
  }
  // A file under no name yet, holding what file held (nothing for -1).
  int copyOf(int file) {
    bytes.push_back(file < 0 ? "" : bytes[static_cast<std::size_t>(file)]);
    return static_cast<int>(bytes.size()) - 1;
  }
};

image startImage(const recording& run) {
  image img;
  img.bytes.resize(static_cast<std::size_t>(run.inodes));
  int id = 0;
  for (const auto& [name, b] : run.before) {
    img.names[name] = id;
    img.bytes[static_cast<std::size_t>(id++)] = b;
  }
  return img;
}

void applyFully(image& img, const op& o) {
  switch (o.kind) {
    case opKind::create:
      img.names[o.name] = o.inode;
      break;
    case opKind::write:
      if (o.inode >= 0) img.write(o);
      break;
    case opKind::rename:
      img.drop(o.name, o.inode);
      if (o.inode >= 0) img.names[o.to] = o.inode;
      break;
    case opKind::unlink:
      img.drop(o.name, o.inode);
      break;
    default:
      break;
  }
}

// How much of a rename that was not flushed survives.
enum class renameLeft { none, whole, bothNames, neither };

void applyRename(image& img, const op& o, renameLeft left, bool contentIn) {
  if (o.inode < 0 || left == renameLeft::none) return;
  // Without the file's own flush, the new entry holds what was under the
  // name before, or nothing.
  const int target = contentIn ? o.inode : img.copyOf(o.replaced);
  // bothNames keeps the old entry beside the new one. neither drops the old entry and leaves o.to
  // alone, so that name keeps any file it already had.
  if (left != renameLeft::bothNames) img.drop(o.name, o.inode);
  if (left != renameLeft::neither) img.names[o.to] = target;
}

folderBytes folderOf(const image& img) {
  folderBytes out;
  for (const auto& [name, id] : img.names) {
    out[name] = img.bytes[static_cast<std::size_t>(id)];
  }
  return out;
}

folderBytes orderedState(const recording& run, std::size_t at,
                         std::mt19937& choices) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < at; ++i) {
    // In this model a flush settles everything before it. With the last flush at index 2 and a
    // crash point of 6, from is 3 and between 3 and 6 operations are kept, both ends included.
    if (isFlush(run.ops[i])) from = i + 1;
  }
  const std::size_t kept =
      std::uniform_int_distribution<std::size_t>(from, at)(choices);
  image img = startImage(run);
  for (std::size_t i = 0; i < kept; ++i) applyFully(img, run.ops[i]);
  return folderOf(img);
}

}  // namespace

const char* modelName(model m) {
  switch (m) {
    case model::ordered:
      return "ordered";
    case model::unordered:
      return "unordered folder writes";
    case model::tornRename:
      return "torn renames";
    case model::fatRename:
      return "FAT rename";
  }
  return "?";
}

bool readRecording(const fs::path& log, folderBytes before, recording& out) {
  out = recording{std::move(before), {}, 0};
  std::ifstream lines(log);
  std::ifstream data(log.string() + ".data", std::ios::binary);
  for (std::string line; std::getline(lines, line);) {
    op o;
    // On failure out holds the lines parsed so far without file numbers, so it must not be passed
    // to crashState.
    if (!parseLine(line, data, o)) return false;
    out.ops.push_back(std::move(o));
  }
  resolveFiles(out);
  return true;
}

folderBytes crashState(const recording& run, std::size_t at, model m,
                       std::mt19937& choices) {
  if (m == model::ordered) return orderedState(run, at, choices);
  std::bernoulli_distribution coin(0.5);
  image img = startImage(run);
  for (std::size_t i = 0; i < at; ++i) {
    const op& o = run.ops[i];
    if (isFlush(o)) continue;
    // A flush counts only if it returned before the crash: a write at index 1 with its fsync at 4
    // is durable when at is 5, but left to the coin when at is 4.
    const bool durable = firstCover(run, i, false) < at;
    if (o.kind != opKind::rename) {
      if (durable || coin(choices)) applyFully(img, o);
      continue;
    }
    // Not flushed, the file may still have been written back by now.
    const bool fileFlushed = firstCover(run, i, true) < at;
    const bool contentIn =
        m != model::fatRename || fileFlushed || coin(choices);
    renameLeft left = renameLeft::whole;
    // Under fatRename, flushing the file after the rename makes the rename whole even without a
    // folder flush.
    if (!durable && !(m == model::fatRename && fileFlushed)) {
      // The draw is cast to renameLeft, so the order of its values matters: 2 ways give none or
      // whole, and 4 add bothNames and neither.
      const int ways = m == model::unordered ? 2 : 4;
      left = static_cast<renameLeft>(
          std::uniform_int_distribution<int>(0, ways - 1)(choices));
    }
    applyRename(img, o, left, contentIn);
  }
  return folderOf(img);
}

folderBytes readFolder(const fs::path& dir) {
  folderBytes out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) {
      out[e.path().filename().string()] = fileBytes(e.path());
    }
  }
  return out;
}

void writeFolder(const fs::path& dir, const folderBytes& files) {
  for (const auto& [name, bytes] : files) {
    // The temporary stream closes at the end of the statement, so each file is written out before
    // the next is begun. The folder must already exist.
    std::ofstream(dir / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace crash
