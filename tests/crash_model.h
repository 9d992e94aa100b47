// Crash states of a recorded run: the operations crash_recorder logged,
// replayed onto the folder as it was before the run up to a crash point,
// keeping what a model of the file system says was durable there and, of
// the rest, what a seeded choice keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace crash {

// A folder's files by name, with their bytes.
using folderBytes = std::map<std::string, std::string>;

// What may survive of the operations not yet flushed.
enum class model {
  ordered,     // a journal: a prefix of them, in order
  unordered,   // any of the folder's changes and any written pieces
  tornRename,  // as unordered, and a rename may leave both names or neither
  fatRename,   // as torn, and a renamed file's new entry gets its start and
               // size only once the file itself is flushed (or written back,
               // which may or may not have happened) after the rename; till
               // then it holds what the name held before, or nothing
};
inline constexpr model kModels[] = {model::ordered, model::unordered,
                                    model::tornRename, model::fatRename};
const char* modelName(model m);

enum class opKind { create, write, rename, unlink, fsync, dirsync, syncfs };

// One logged operation, with the files it touched as the run saw them.
struct op {
  opKind kind = opKind::create;
  std::string name;        // of the file (rename: from)
  std::string to;          // rename
  int64_t offset = 0;      // write
  std::string data;        // write
  std::size_t covers = 0;  // syncfs: the operations before this one
  int inode = -1;          // the file written, renamed, removed or flushed
  int replaced = -1;       // rename: the file under to before, if any
};

// A recorded run: its operations and the folder they started from.
struct recording {
  folderBytes before;
  std::vector<op> ops;
  int inodes = 0;  // files seen, those of before first
};

// Reads the log crash_recorder wrote (and its .data) over the folder as it
// was before the run; false when it is damaged.
bool readRecording(const std::filesystem::path& log, folderBytes before,
                   recording& out);

// The folder after a crash once the first `at` operations returned: under
// m, what was durable then and, of the rest, what choices keeps (ordered:
// the prefix choices picks). The same choices, the same state.
folderBytes crashState(const recording& run, std::size_t at, model m,
                       std::mt19937& choices);

// The folder's regular files.
folderBytes readFolder(const std::filesystem::path& dir);
// Fills the empty folder dir with files.
void writeFolder(const std::filesystem::path& dir, const folderBytes& files);

}  // namespace crash
