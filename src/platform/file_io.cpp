#include "platform/file_io.h"

#include <cerrno>

#include "platform/os_branch.h"

#if !BRIMVALE_OS_WINDOWS
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/native_status.h"

bool uniqueFd::close() {
  // Ownership is given up before the system call, so the destructor or a second close finds -1 and
  // cannot close a number that may since belong to another file. An empty handle counts as
  // success.
  const int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

int64_t readSome(fileRef file, uint8_t* data, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(file.get(), data, n);
    // Zero means end of file and is returned as such; a count below n is returned too, so a caller
    // needing all n bytes has to loop.
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t readAt(fileRef file, uint8_t* data, std::size_t n, int64_t offset) {
  for (;;) {
    const ssize_t got =
        ::pread(file.get(), data, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool writeAll(fileRef file, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(file.get(), data, n);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, since retrying it could loop forever.
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

int64_t offsetOf(fileRef file) { return ::lseek(file.get(), 0, SEEK_CUR); }

bool seekTo(fileRef file, int64_t offset) {
  return ::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool flushFileData(fileRef file) {
#if BRIMVALE_OS_MACOS
  return flushFile(file);
#elif BRIMVALE_OS_LINUX || BRIMVALE_OS_FREEBSD
  return ::fdatasync(file.get()) == 0;
#else
  return ::fsync(file.get()) == 0;
#endif
}

bool flushFile(fileRef file) {
#if BRIMVALE_OS_MACOS
  // fsync leaves the bytes in the drive's cache there.
  if (::fcntl(file.get(), F_FULLFSYNC) == 0) return true;
#endif
  // On macOS this is also the fallback when the full flush is refused.
  return ::fsync(file.get()) == 0;
}

namespace {

int64_t nsOf(const struct timespec& t) {
  // Seconds are widened before the multiplication so it runs in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

#if BRIMVALE_OS_MACOS
int64_t mtimeNsOf(const struct stat& st) { return nsOf(st.st_mtimespec); }
int64_t ctimeNsOf(const struct stat& st) { return nsOf(st.st_ctimespec); }
#else
int64_t mtimeNsOf(const struct stat& st) { return nsOf(st.st_mtim); }
int64_t ctimeNsOf(const struct stat& st) { return nsOf(st.st_ctim); }
#endif

fileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return fileKind::regular;
  if (S_ISDIR(mode)) return fileKind::folder;
  if (S_ISLNK(mode)) return fileKind::link;
  return fileKind::other;
}

}  // namespace

std::optional<fileStatus> statusFrom(int result, const struct stat& st) {
  if (result != 0) return std::nullopt;
  constexpr int64_t kStatBlock = 512;  // st_blocks counts these
  return fileStatus{
      .kind = kindOf(st.st_mode),
      .size = static_cast<int64_t>(st.st_size),
      .allocated = static_cast<int64_t>(st.st_blocks) * kStatBlock,
      .mtimeNs = mtimeNsOf(st),
      .ctimeNs = ctimeNsOf(st),
      .device = static_cast<uint64_t>(st.st_dev),
      .inode = static_cast<uint64_t>(st.st_ino),
      .blockSize = static_cast<int64_t>(st.st_blksize),
      .ownerWrites = (st.st_mode & S_IWUSR) != 0,
      .links = static_cast<uint64_t>(st.st_nlink),
      .owner = static_cast<uint32_t>(st.st_uid),
      .permissions = static_cast<uint32_t>(st.st_mode & 07777)};
}

uint32_t currentUser() { return static_cast<uint32_t>(::geteuid()); }

std::string userName(uint32_t id) {
  std::vector<char> buf(4096);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(id), &pw, buf.data(), buf.size(),
                   &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(id);
}

std::optional<fileStatus> statusOf(const std::string& path) {
  struct stat st {};
  return statusFrom(::stat(path.c_str(), &st), st);
}

std::optional<fileStatus> linkStatusOf(const std::string& path) {
  struct stat st {};
  return statusFrom(::lstat(path.c_str(), &st), st);
}

std::optional<fileStatus> statusOf(fileRef file) {
  struct stat st {};
  return statusFrom(::fstat(file.get(), &st), st);
}

uniqueFd duplicate(fileRef file) {
  return uniqueFd(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
}

// A device or a pipe could block the run or never end.
uniqueFd openTrackSource(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer. The kind is then checked on
  // the descriptor, not the path, so a swapped path cannot change what was checked.
  uniqueFd source{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  const auto st = source ? statusOf(source) : std::nullopt;
  if (!st || st->kind != fileKind::regular) return uniqueFd();
  return source;
}

uniqueFd openToReadNoLink(const std::string& path) {
  // O_NOFOLLOW concerns the last component alone; links among the folders before it are still
  // followed.
  return uniqueFd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

uniqueFd openToRead(const std::string& path) {
  return uniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

filePtr openStreamToRead(const std::string& path) {
  return filePtr(std::fopen(path.c_str(), "rb"));
}

#endif

// What follows holds on every system: the Windows branch sets errno from
// the system's own errors.

namespace {

// What separates a path's parts here.
#if BRIMVALE_OS_WINDOWS
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

noStatus whyNoStatus(const std::string& path) {
  if (statusOf(path)) return noStatus::other;
  switch (errno) {
    case ENOENT:
      // Windows says so also when a file stands where a folder of the path
      // should: the nearest part that is there tells.
      for (std::size_t at = path.find_last_of(kSeparators);
           at != std::string::npos && at > 0;
           at = path.find_last_of(kSeparators, at - 1)) {
        if (const auto st = statusOf(path.substr(0, at))) {
          return st->kind == fileKind::folder ? noStatus::missing
                                              : noStatus::fileOnTheWay;
        }
      }
      return noStatus::missing;
    case ENOTDIR:
      return noStatus::fileOnTheWay;
    case EACCES:
      return noStatus::denied;
    default:
      return noStatus::other;
  }
}

bool isFolder(const std::string& path) {
  const auto st = statusOf(path);
  return st && st->kind == fileKind::folder;
}

std::string withTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || kSeparators.find(out.back()) == std::string_view::npos) {
    // The separator the path is written with already (Windows has two).
    const std::size_t last = out.find_last_of(kSeparators);
    out += last == std::string::npos ? '/' : out[last];
  }
  return out;
}

bool lastPathTooLong() { return errno == ENAMETOOLONG; }

mediumFault lastMediumFault() {
  switch (errno) {
    case EROFS:
    case EACCES:
      return mediumFault::readOnly;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return mediumFault::full;
    case ENODEV:
    case ENXIO:
    case EIO:
    case ENOTCONN:
#ifdef ESTALE
    case ESTALE:
#endif
    case ENOENT:
      return mediumFault::gone;
    default:
      return mediumFault::none;
  }
}

void forgetLastError() { errno = 0; }

lastErrorKept::lastErrorKept() : saved_(errno) {}

// Locals go in reverse order, so a keeper declared before a handle restores errno after that
// handle has closed.
lastErrorKept::~lastErrorKept() { errno = saved_; }
