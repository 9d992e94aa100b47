// Copying between descriptors: every way the kernel offers, the fallback
// when it cannot, and telling a failing source from a failing card.
#include "platform/fast_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using testutil::randomBytes;
using testutil::readFile;
using testutil::tempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

const fs::path kShm = "/dev/shm";
inline constexpr std::size_t kKiB = 1024;

uniqueFd openAt(const fs::path& path, int flags) {
  return uniqueFd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
}

// Copies in to out, collecting what progress was told and, with seen, the
// bytes the copy was seen to write.
struct copyRun {
  copyOutcome outcome;
  std::vector<std::uint64_t> progress;
};
copyRun copyAll(int in, int out, std::string* seen = nullptr) {
  copyRun r{};
  const auto progress = [&r](std::uint64_t n) {
    r.progress.push_back(n);
    return true;
  };
  r.outcome =
      seen == nullptr
          ? copyData(fileRef(in), fileRef(out), progress)
          : copyData(fileRef(in), fileRef(out), progress, writeBack::early,
                     [seen](std::span<const std::uint8_t> b) {
                       seen->append(b.begin(), b.end());
                     });
  return r;
}

// Progress only grows, and ends at the bytes copied.
void expectProgress(const std::vector<std::uint64_t>& told, std::uint64_t bytes,
                    const std::string& name) {
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_LT(told[i - 1], told[i]) << name;
  }
  if (bytes == 0) {
    EXPECT_TRUE(told.empty()) << name;
  } else {
    ASSERT_FALSE(told.empty()) << name;
    EXPECT_EQ(told.back(), bytes) << name;
  }
}

TEST(CopyData, RegularFiles) {
  struct fileCase {
    std::string name;
    bool sourceInShm;
    bool cardInShm;
    std::size_t size;
    off_t inAt;           // where in's offset stands when the copy starts
    std::string outHead;  // what out already holds before its offset
  };
  const std::size_t big =
      3 * kWriteBackStep + 12345;  // several write-back steps
  const fileCase cases[] = {
      {"same file system", false, false, big, 0, ""},
      {"tmpfs to disk", true, false, big, 0, ""},
      {"disk to tmpfs", false, true, big, 0, ""},
      {"empty", false, false, 0, 0, ""},
      {"one byte", true, false, 1, 0, ""},
      {"one chunk and one byte", false, false, kCopyChunkSize + 1, 0, ""},
      {"from the offsets both stand at", false, false, 100000, 777, "head:"},
      {"offsets across file systems", true, false, 100000, 1, "x"},
  };
  if (!fs::is_directory(kShm)) GTEST_SKIP() << "no /dev/shm here";
  for (const bool seeing : {false, true})
    for (const fileCase& c : cases) {
      SCOPED_TRACE(seeing ? "every byte seen" : "unseen");
      const tempDir disk;
      const tempDir shm(kShm);
      const fs::path src = (c.sourceInShm ? shm : disk) / "track.m4a";
      const fs::path dst = (c.cardInShm ? shm : disk) / "SDS_0000.3g2";
      const std::string bytes = randomBytes(c.size, 7);
      writeFile(src, bytes);
      writeFile(dst, c.outHead);
      const uniqueFd in = openAt(src, O_RDONLY);
      const uniqueFd out = openAt(dst, O_WRONLY);
      ASSERT_EQ(lseek(in.get(), c.inAt, SEEK_SET), c.inAt) << c.name;
      ASSERT_EQ(lseek(out.get(), 0, SEEK_END),
                static_cast<off_t>(c.outHead.size()));
      std::string seen;
      const copyRun r = copyAll(in.get(), out.get(), seeing ? &seen : nullptr);
      EXPECT_EQ(r.outcome, copyOutcome::done) << c.name;
      const std::string rest = bytes.substr(static_cast<std::size_t>(
          std::min<off_t>(c.inAt, static_cast<off_t>(bytes.size()))));
      EXPECT_TRUE(readFile(dst) == c.outHead + rest) << c.name;
      EXPECT_TRUE(seen == (seeing ? rest : "")) << c.name;
      expectProgress(r.progress, rest.size(), c.name);
    }
}

TEST(CopyData, AppendModeDestination) {
  // copy_file_range refuses a destination opened for appending: the copy
  // falls back without a word and still appends everything.
  const tempDir t;
  const std::string bytes = randomBytes(300000, 3);
  writeFile(t / "a", bytes);
  writeFile(t / "b", "old");
  const uniqueFd in = openAt(t / "a", O_RDONLY);
  const uniqueFd out = openAt(t / "b", O_WRONLY | O_APPEND);
  EXPECT_EQ(copyAll(in.get(), out.get()).outcome, copyOutcome::done);
  EXPECT_TRUE(readFile(t / "b") == "old" + bytes);
}

TEST(CopyData, PipesFallBack) {
  const std::string bytes = randomBytes(1000000, 11);
  const tempDir t;
  {  // from a pipe: neither kernel copy takes it
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uniqueFd readEnd(fds[0]);
    std::thread writer([&bytes, w = uniqueFd(fds[1])]() mutable {
      writeAll(w, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      w.close();
    });
    const uniqueFd out = openAt(t / "from_pipe", O_WRONLY | O_CREAT);
    std::string seen;
    const copyRun r = copyAll(readEnd.get(), out.get(), &seen);
    writer.join();
    EXPECT_EQ(r.outcome, copyOutcome::done);
    EXPECT_TRUE(readFile(t / "from_pipe") == bytes);
    EXPECT_TRUE(seen == bytes);
    expectProgress(r.progress, bytes.size(), "from a pipe");
  }
  {  // into a pipe: no write-back to start there
    writeFile(t / "src", bytes);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uniqueFd readEnd(fds[0]);
    std::string got;
    std::thread reader([&got, fd = fds[0]] {
      std::vector<char> buf(65536);
      for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
        got.append(buf.data(), static_cast<std::size_t>(n));
      }
    });
    copyRun r{};
    {
      const uniqueFd in = openAt(t / "src", O_RDONLY);
      const uniqueFd writeEnd(fds[1]);
      r = copyAll(in.get(), writeEnd.get());
    }
    reader.join();
    EXPECT_EQ(r.outcome, copyOutcome::done);
    EXPECT_TRUE(got == bytes);
  }
}

// A progress that asks to stop ends the copy after that piece, by the
// kernel's copy or by the read/write loop (from a pipe), and says so.
TEST(CopyData, AProgressThatAsksToStopEndsIt) {
  const std::string bytes = randomBytes(3 * kCopyChunkSize, 13);
  const tempDir t;
  writeFile(t / "src", bytes);
  // Copies in to a fresh file, asked to stop after its second piece.
  const auto stoppedCopy = [&t, &bytes](int in) {
    const uniqueFd out = openAt(t / "dst", O_WRONLY | O_CREAT | O_TRUNC);
    int pieces = 0;
    const copyOutcome outcome =
        copyData(fileRef(in), fileRef(out.get()),
                 [&pieces](std::uint64_t) { return ++pieces < 2; });
    EXPECT_EQ(outcome, copyOutcome::stopped);
    EXPECT_EQ(pieces, 2);
    EXPECT_LT(fs::file_size(t / "dst"), bytes.size());
  };
  stoppedCopy(openAt(t / "src", O_RDONLY).get());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const uniqueFd readEnd(fds[0]);
  std::thread writer([&bytes, w = uniqueFd(fds[1])]() mutable {
    writeAll(w, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  });
  stoppedCopy(readEnd.get());
  // The rest, which the copy left, lets the writer end.
  std::vector<char> buf(65536);
  while (::read(readEnd.get(), buf.data(), buf.size()) > 0) {
  }
  writer.join();
}

TEST(CopyData, FileWhoseSizeSaysNothing) {
  // Files such as /proc/version report size 0 but hold bytes: a kernel copy
  // that ends at once must not end the copy.
  const std::string want = readFile("/proc/version");
  ASSERT_FALSE(want.empty());
  const tempDir t;
  const uniqueFd in = openAt("/proc/version", O_RDONLY);
  const uniqueFd out = openAt(t / "v", O_WRONLY | O_CREAT);
  EXPECT_EQ(copyAll(in.get(), out.get()).outcome, copyOutcome::done);
  EXPECT_EQ(readFile(t / "v"), want);
}

TEST(CopyData, SourceFailsPartWay) {
  // This process's memory read through /proc/self/mem: 2 MiB of readable
  // pages, then a mapping past the end of an empty file, which fails to
  // read (and stays mapped, so nothing else can take its place).
  const std::size_t good = 2048 * kKiB;
  const std::size_t hole = 1024 * kKiB;
  void* region = mmap(nullptr, good + hole, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  auto* base = static_cast<char*>(region);
  const std::string bytes = randomBytes(good, 5);
  std::memcpy(base, bytes.data(), good);
  const tempDir t;
  writeFile(t / "empty", "");
  {
    const uniqueFd empty = openAt(t / "empty", O_RDONLY);
    ASSERT_NE(mmap(base + good, hole, PROT_READ, MAP_SHARED | MAP_FIXED,
                   empty.get(), 0),
              MAP_FAILED);
  }
  const uniqueFd mem = openAt("/proc/self/mem", O_RDONLY);
  ASSERT_EQ(lseek(mem.get(), reinterpret_cast<off_t>(base), SEEK_SET),
            reinterpret_cast<off_t>(base));
  const uniqueFd out = openAt(t / "partial", O_WRONLY | O_CREAT);
  EXPECT_EQ(copyAll(mem.get(), out.get()).outcome, copyOutcome::readFailed);
  EXPECT_TRUE(readFile(t / "partial") == bytes);
  munmap(region, good + hole);
}

TEST(CopyData, CardFillsUpPartWay) {
  // The kernel copy stops when the card is full; the copy goes on through
  // the buffer, so the failure is the write's, after what did fit.
  struct fullCase {
    std::string name;
    bool sourceOnCard;  // same file system: copy_file_range; else sendfile
    std::size_t size;   // more than the 512 KiB card has left
  };
  const fullCase cases[] = {{"same file system", true, 300 * kKiB},
                            {"across file systems", false, 600 * kKiB}};
  for (const fullCase& c : cases) {
    const tempDir t;
    fs::create_directory(t / "card");
    const testutil::smallCard card(t / "card", "size=512k");
    if (!card.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string bytes = randomBytes(c.size, 9);
    const fs::path src = (c.sourceOnCard ? t / "card" : t.path()) / "src";
    writeFile(src, bytes);
    ASSERT_EQ(fs::file_size(src), bytes.size()) << c.name;
    const uniqueFd in = openAt(src, O_RDONLY);
    const uniqueFd out =
        openAt(t / "card" / "SDS_0000.3g2", O_WRONLY | O_CREAT);
    const copyRun r = copyAll(in.get(), out.get());
    EXPECT_EQ(r.outcome, copyOutcome::writeFailed) << c.name;
    const std::string written = readFile(t / "card" / "SDS_0000.3g2");
    EXPECT_LT(written.size(), bytes.size()) << c.name;
    EXPECT_TRUE(bytes.starts_with(written)) << c.name;
  }
}

}  // namespace
