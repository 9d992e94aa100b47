// Copying one open file into another as fast as the kernel allows, with the
// card's write-back started early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/file_io.h"

// The read/write loop's buffer when the kernel cannot copy.
inline constexpr std::size_t kCopyBufferSize = std::size_t{256} * 1024;
// Bytes handed to the kernel in one call, and so between two progress calls.
inline constexpr std::size_t kCopyChunkSize = std::size_t{1024} * 1024;
// Write-back of the destination is started every this many bytes.
inline constexpr std::uint64_t kWriteBackStep = std::uint64_t{4} * 1024 * 1024;

// How a copy ended.
enum class copyOutcome { done, readFailed, writeFailed, stopped };

// Told the bytes copied so far of the current file, after every piece;
// false stops the copy there (stopped).
using copyProgress = std::function<bool(std::uint64_t copied)>;

// Told every byte copied, piece by piece in order, as it is written.
using copySeen = std::function<void(std::span<const std::uint8_t> bytes)>;

// Whether a copy starts the write-back of what it wrote as it goes (a card's
// file), or leaves it to the kernel (a scratch file, which may never need
// to reach the disk).
enum class writeBack { early, left };

// Copies in from its current offset to its end onto out at out's offset:
// a clone of a whole file into an empty one where the file system shares
// blocks (FICLONE, Linux), else the kernel's own copy where the system has one
// (copy_file_range, then sendfile on Linux; copy_file_range on FreeBSD), else
// and after it a read/write loop, each going on from where the one before
// stopped; with writeBack::early on Linux, starts write-back of out every
// kWriteBackStep bytes, waiting for the step before last. Neither file is
// closed; prints nothing. progress may be empty. With seen, every piece is told
// as it is written: the copy goes through the read/write loop's own buffer
// unless it clones (whose pieces are read from in's pages), so that no byte
// is read twice.
copyOutcome copyData(fileRef in, fileRef out, const copyProgress& progress = {},
                     writeBack when = writeBack::early,
                     const copySeen& seen = {});
