#include "platform/fast_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/file_io.h"
#include "platform/os_branch.h"

#if BRIMVALE_OS_LINUX
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#endif

namespace {

constexpr std::size_t kProbeSize = 4096;

// One copy under way.
struct copyState {
  fileRef in;
  fileRef out;
  const copyProgress& progress;
  const copySeen& seen;
  int64_t inStart = 0;                   // in's offset when the copy began
  int64_t outStart = 0;                  // out's offset when the copy began
  std::unique_ptr<uint8_t[]> seenBuf{};  // the cloned pieces, read back
  std::uint64_t copied = 0;              // bytes written to out so far
  std::uint64_t started = 0;  // write-back was started for bytes before this
  bool writeBack = true;      // false once out cannot start write-back
  bool stopped = false;       // progress asked to stop
};

// How one way of copying stopped.
enum class kernelStop { end, unsupported, failed, writeBackFailed };

// Errors that only say this way of copying does not apply to these files.
[[maybe_unused]] bool unsupported(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP ||
         err == EBADF || err == ESPIPE || err == EPERM || err == ETXTBSY ||
         err == EOVERFLOW;
}

// Starts write-back of [from, from + n) of out; with wait, first waits for
// what is already under way there and then for all of it. False when the
// card reported a failure; other errors turn write-back off.
bool writeBackRange(copyState& s, std::uint64_t from, std::uint64_t n,
                    bool wait) {
#if BRIMVALE_OS_LINUX
  const unsigned flags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE |
                                    SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER
                              : SYNC_FILE_RANGE_WRITE;
  if (sync_file_range(s.out.get(), s.outStart + static_cast<off_t>(from),
                      static_cast<off_t>(n), flags) == 0) {
    return true;
  }
  if (errno == EIO || errno == ENOSPC) return false;
#else
  // No call starts write-back of a range here: the flush does it all.
  (void)from;
  (void)n;
  (void)wait;
#endif
  s.writeBack = false;
  return true;
}

// After each piece: tells progress, starts write-back of every whole step
// written and waits for the step before it, so that at most two steps of
// the file are dirty. False when write-back failed, or progress asked to
// stop.
bool afterPiece(copyState& s, std::uint64_t moved) {
  s.copied += moved;
  if (s.progress && !s.progress(s.copied)) {
    s.stopped = true;
    return false;
  }
  while (s.writeBack && s.copied - s.started >= kWriteBackStep) {
    if (!writeBackRange(s, s.started, kWriteBackStep, false)) return false;
    if (s.started >= kWriteBackStep &&
        !writeBackRange(s, s.started - kWriteBackStep, kWriteBackStep, true)) {
      return false;
    }
    s.started += kWriteBackStep;
  }
  return true;
}

#if BRIMVALE_OS_LINUX || BRIMVALE_OS_FREEBSD
ssize_t rangeCopy(int in, int out, std::size_t n) {
  return copy_file_range(in, nullptr, out, nullptr, n, 0);
}
#endif
#if BRIMVALE_OS_LINUX
ssize_t sendFile(int in, int out, std::size_t n) {
  return sendfile(out, in, nullptr, n);
}
#endif

// Tells seen of the n bytes the kernel just cloned, read from in's pages;
// false when they cannot be.
[[maybe_unused]] bool tellClonedPiece(copyState& s, int64_t n) {
  if (!s.seen) return true;
  if (!s.seenBuf) {
    s.seenBuf = std::make_unique_for_overwrite<uint8_t[]>(kCopyChunkSize);
  }
  const int64_t at = s.inStart + static_cast<int64_t>(s.copied);
  for (int64_t got = 0; got < n;) {
    const int64_t r = readAt(s.in, s.seenBuf.get() + got,
                             static_cast<std::size_t>(n - got), at + got);
    if (r <= 0) return false;
    got += r;
  }
  s.seen({s.seenBuf.get(), static_cast<std::size_t>(n)});
  return true;
}

// Copies through call, which moves up to n bytes at both files' offsets,
// until the end of in or until it fails.
[[maybe_unused]] kernelStop kernelCopy(copyState& s,
                                       ssize_t (*call)(int, int, std::size_t)) {
  for (;;) {
    const ssize_t moved = call(s.in.get(), s.out.get(), kCopyChunkSize);
    if (moved == 0) return kernelStop::end;
    if (moved < 0) {
      if (errno == EINTR) continue;
      return unsupported(errno) ? kernelStop::unsupported : kernelStop::failed;
    }
    if (!afterPiece(s, static_cast<std::uint64_t>(moved))) {
      return kernelStop::writeBackFailed;
    }
  }
}

// Writes the n bytes read into data, and tells of them.
bool writePiece(copyState& s, const uint8_t* data, int64_t n) {
  const auto size = static_cast<std::size_t>(n);
  if (!writeAll(s.out, data, size)) return false;
  if (s.seen) s.seen({data, size});
  return afterPiece(s, static_cast<std::uint64_t>(n));
}

// Copies through a buffer of size bytes until read says the end; also the
// check that the kernel's end of the copy really is the end of the file.
copyOutcome readWriteCopy(copyState& s, std::size_t size) {
  // Most often nothing is left: a small first read spares each track the
  // large buffer.
  std::array<uint8_t, kProbeSize> probe;
  const int64_t first = readSome(s.in, probe.data(), probe.size());
  if (first == 0) return copyOutcome::done;
  if (first < 0) return copyOutcome::readFailed;
  if (!writePiece(s, probe.data(), first)) return copyOutcome::writeFailed;
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(size);
  for (;;) {
    const int64_t got = readSome(s.in, buf.get(), size);
    if (got == 0) return copyOutcome::done;
    if (got < 0) return copyOutcome::readFailed;
    if (!writePiece(s, buf.get(), got)) return copyOutcome::writeFailed;
  }
}

// A whole file into an empty one, on a file system whose files can share
// their blocks: a clone, and no byte moves (seen is told them from in's
// pages). nullopt when it cannot be.
std::optional<copyOutcome> cloned(copyState& s) {
#if BRIMVALE_OS_LINUX
  struct stat in {};
  struct stat out {};
  if (s.outStart != 0 || s.inStart != 0 || fstat(s.in.get(), &in) != 0 ||
      fstat(s.out.get(), &out) != 0 || out.st_size != 0 || in.st_size == 0 ||
      ioctl(s.out.get(), FICLONE, s.in.get()) != 0) {
    return std::nullopt;
  }
  if (!seekTo(s.in, in.st_size) || !seekTo(s.out, in.st_size)) {
    return copyOutcome::writeFailed;
  }
  while (s.copied < static_cast<std::uint64_t>(in.st_size)) {
    const auto piece = static_cast<int64_t>(std::min<std::uint64_t>(
        kCopyChunkSize, static_cast<std::uint64_t>(in.st_size) - s.copied));
    if (!tellClonedPiece(s, piece)) return copyOutcome::readFailed;
    s.copied += static_cast<std::uint64_t>(piece);
  }
  if (s.progress) s.progress(s.copied);
  return copyOutcome::done;
#else
  static_cast<void>(s);
  return std::nullopt;
#endif
}

// copyData on s, its ends and what it is told set.
copyOutcome copyWith(copyState& s) {
  s.outStart = offsetOf(s.out);
  if (s.outStart < 0) {
    s.outStart = 0;
    s.writeBack = false;
  }
  s.inStart = offsetOf(s.in);
  if (const auto outcome = cloned(s)) return *outcome;
  // A copy that is seen moves its bytes through a buffer of its own and is
  // told them there: the kernel's copy would have them read a second time.
  if (s.seen) return readWriteCopy(s, kCopyBufferSize);
  kernelStop stop = kernelStop::unsupported;
#if BRIMVALE_OS_LINUX || BRIMVALE_OS_FREEBSD
  stop = kernelCopy(s, rangeCopy);
#endif
#if BRIMVALE_OS_LINUX
  if (stop == kernelStop::unsupported) stop = kernelCopy(s, sendFile);
#endif
  if (stop == kernelStop::writeBackFailed) return copyOutcome::writeFailed;
  return readWriteCopy(s, kCopyBufferSize);
}

}  // namespace

copyOutcome copyData(fileRef in, fileRef out, const copyProgress& progress,
                     writeBack when, const copySeen& seen) {
  copyState s{in, out, progress, seen};
  s.writeBack = when == writeBack::early;
  const copyOutcome outcome = copyWith(s);
  return s.stopped ? copyOutcome::stopped : outcome;
}
