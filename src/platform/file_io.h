// Files through the operating system: owned handles, whole reads and
// writes, status. Nothing outside src/platform calls the system on files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct fileCloser {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
// Owns one stdio stream; closed when it goes.
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

// Owns one open file of the system (a POSIX descriptor); empty when none.
class uniqueFd {
 public:
  explicit uniqueFd(int fd = -1) : fd_(fd) {}
  uniqueFd(uniqueFd&& other) noexcept : fd_(other.release()) {}
  uniqueFd& operator=(uniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  ~uniqueFd() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when the close reported an error (data may be lost).
  bool close();

 private:
  int fd_;
};

// A file open elsewhere, borrowed for a call: a uniqueFd, or the system's
// own number of one (what crosses into the audio module).
class fileRef {
 public:
  fileRef(const uniqueFd& file) : fd_(file.get()) {}  // NOLINT: a view of it
  explicit fileRef(int fd) : fd_(fd) {}
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to n bytes, retrying on a signal; -1 on a read error.
int64_t readSome(fileRef file, uint8_t* data, std::size_t n);
// Reads up to n bytes at offset, leaving the file's offset; -1 on an error.
int64_t readAt(fileRef file, uint8_t* data, std::size_t n, int64_t offset);
// Writes all n bytes, retrying short writes; false on a write error.
bool writeAll(fileRef file, const uint8_t* data, std::size_t n);
// The file's offset; -1 when it has none (a pipe).
int64_t offsetOf(fileRef file);
// Moves the file's offset to offset from its start; false when it cannot.
bool seekTo(fileRef file, int64_t offset);
// Flushes the file's bytes, and what its entry needs to find them, to the
// medium itself (not only to the drive's cache where the system tells the
// two apart); false when that failed.
bool flushFileData(fileRef file);
// The same for all the file's state, its entry's times among it.
bool flushFile(fileRef file);

// A second handle on the same open file, sharing its offset; empty when
// none can be made.
uniqueFd duplicate(fileRef file);

// Opens path for reading when it is a regular file; empty otherwise.
uniqueFd openTrackSource(const std::string& path);
// Opens path for reading unless it is a link, never waiting for a device or
// a pipe's writer; empty when it cannot.
uniqueFd openToReadNoLink(const std::string& path);
// Opens path for reading, whatever it is, never waiting for a device or a
// pipe's writer; empty when it cannot.
uniqueFd openToRead(const std::string& path);

// Opens path as a stream that reads its bytes as they are (no line ends
// turned on Windows); empty when it cannot.
filePtr openStreamToRead(const std::string& path);

enum class fileKind { regular, folder, link, other };

// What the system tells of a file.
struct fileStatus {
  fileKind kind = fileKind::other;
  int64_t size = 0;
  int64_t allocated = 0;  // bytes the file system spends on it
  int64_t mtimeNs = 0;    // last change of its bytes, ns since 1970
  int64_t ctimeNs = 0;    // last change of its bytes or entry, the same
  uint64_t device = 0;    // with inode, which file it is
  uint64_t inode = 0;
  int64_t blockSize = 0;     // the file system's preferred size of a write
  bool ownerWrites = false;  // the owner's write permission bit
  uint64_t links = 1;        // names the file has on its file system
  uint32_t owner = 0;        // the owning user's number
  uint32_t permissions = 0;  // the permission bits, as ls shows them
  bool operator==(const fileStatus&) const = default;
};

// The status of what path names, a link followed; nullopt when none.
std::optional<fileStatus> statusOf(const std::string& path);
// The status of the entry path itself, a link not followed.
std::optional<fileStatus> linkStatusOf(const std::string& path);
// The status of an open file.
std::optional<fileStatus> statusOf(fileRef file);
// Why statusOf(path) has none: nothing there, a file where the path wants a
// folder on its way, no permission to look, or another fault.
enum class noStatus { missing, fileOnTheWay, denied, other };
noStatus whyNoStatus(const std::string& path);
// The number of the user this program runs as, as fileStatus::owner says.
uint32_t currentUser();
// The name of user number id, or the number itself when it has none.
std::string userName(uint32_t id);
// True when the file is the running user's and nobody else may write it.
inline bool privateToUser(const fileStatus& st) {
  constexpr uint32_t kGroupOrOthersWrite = 022;
  return st.owner == currentUser() &&
         (st.permissions & kGroupOrOthersWrite) == 0;
}
// True when path names a folder (a link to one too).
bool isFolder(const std::string& path);
// True when the two statuses are of the same file.
inline bool sameFile(const fileStatus& a, const fileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}
// dir with "/" appended unless it already ends in a separator; on Windows
// the separator the path is written with ("\" too). "" becomes "/".
std::string withTrailingSlash(std::string_view dir);

// What a failed write, creation, rename or flush on a folder's volume said
// of the volume itself: nothing, or that it takes no writes, has no room or
// is no longer there.
enum class mediumFault { none, readOnly, full, gone };
// The medium fault the error of the call that failed last tells of: read
// right after it (read-only: EROFS, or EACCES on the folder; full: ENOSPC,
// EDQUOT; gone: ENODEV, ENXIO, EIO, ENOTCONN, ESTALE, and ENOENT, which a
// call in an open folder gets only once the folder itself is gone).
mediumFault lastMediumFault();
// True when the call that failed last failed because a path was longer than
// the system takes.
bool lastPathTooLong();
// Forgets the error of the last failed call: a failure found without a
// call tells nothing of the medium.
void forgetLastError();
// Keeps the error of a failed call across the clean-up after it, which may
// fail in turn.
class lastErrorKept {
 public:
  lastErrorKept();
  lastErrorKept(const lastErrorKept&) = delete;
  lastErrorKept& operator=(const lastErrorKept&) = delete;
  ~lastErrorKept();

 private:
  int saved_;
};
