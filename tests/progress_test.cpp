// The status line: what it says, how often it is drawn, and that a terminal
// ends up showing exactly the lines of a run without it.
#include "app/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "app/text_report.h"
#include "test_util.h"

namespace {

using testutil::readFile;
using testutil::runBrimvale;
using testutil::tempDir;
namespace fs = std::filesystem;
using clock = statusLine::clock;
using std::chrono::milliseconds;

// Back to the first column, then erase to the end of the line.
const std::string kErase = "\r\x1b[K";

// Each drawing starts over at the first column and clears what is behind it, so a shorter text
// leaves no tail of a longer one.
std::string drawn(const std::string& text) { return "\r" + text + "\x1b[K"; }

// Everything written to fp so far.
std::string contents(std::FILE* fp) {
  // The stream was last written to, so it must be flushed and repositioned before it may be read.
  std::fflush(fp);
  std::rewind(fp);
  std::string out;
  // The result stays an int until it is compared, since a char could not tell EOF from a byte of
  // 0xFF.
  for (int c; (c = std::fgetc(fp)) != EOF;) out += static_cast<char>(c);
  return out;
}

TEST(StatusLine, DrawnAndErased) {
  const filePtr out(std::tmpfile());
  const clock::time_point t0{};
  {
    // The width of 0 leaves the text uncut. The inner scope matters: the line's destructor erases
    // what is still drawn, and that must happen before the stream is read.
    statusLine line(out.get(), true, {1000000, 2000000, 0}, 0, t0);
    line.beginTrack(0, t0);
    line.copied(500000, t0 + milliseconds(50));  // too soon
    line.copied(1000000, t0 + milliseconds(100));
    line.beginTrack(1, t0 + milliseconds(1000));
    line.copied(2000000, t0 + milliseconds(1050));  // too soon
    line.erase();
    line.erase();  // nothing left to erase
    line.beginTrack(2, t0 + milliseconds(2000));
  }
  // At 1 s, 1 MB is done, so the rate is 1.0 MB/s and the other 2 MB need 2 s. At 2 s, both
  // earlier tracks count in full: 3 MB in 2 s is 1.5 MB/s. The second erase() adds nothing, and
  // the last kErase comes from the destructor.
  EXPECT_EQ(contents(out.get()),
            drawn("track 1/3  0.0/3.0 MB  --.- MB/s") +
                drawn("track 1/3  1.0/3.0 MB  --.- MB/s") +
                drawn("track 2/3  1.0/3.0 MB  1.0 MB/s  0:02 left") + kErase +
                drawn("track 3/3  3.0/3.0 MB  1.5 MB/s  0:00 left") + kErase);
}

TEST(StatusLine, AtMostTenTimesASecond) {
  const filePtr out(std::tmpfile());
  const clock::time_point t0{};
  {
    statusLine line(out.get(), true, {1000000}, 0, t0);
    line.beginTrack(0, t0);
    for (int ms = 1; ms < 1000; ++ms) line.copied(ms, t0 + milliseconds(ms));
  }
  const std::string bytes = contents(out.get());
  std::size_t draws = 0;
  // An erase starts with a carriage return too, so the search includes the word behind it to count
  // drawings alone.
  for (std::size_t at = bytes.find("\rtrack"); at != std::string::npos;
       at = bytes.find("\rtrack", at + 1)) {
    ++draws;
  }
  EXPECT_EQ(draws, 10U);  // at 0, 100, ..., 900 ms
}

TEST(StatusLine, Text) {
  struct textCase {
    std::string name;
    std::vector<std::uint64_t> sizes;
    std::size_t track;
    std::uint64_t copied;
    int elapsedMs;
    std::string text;
  };
  // In the first case 4 + 5 MB lie before the track and 1 MB is copied of it: 10 MB in 10 s, with
  // 1 MB to go. In the second, 9999 MB at 1 MB/s take 9999 s, which is 2:46:39. A source that grew
  // past its size must give 0:00, not an unsigned difference wrapped around. With nothing copied
  // there is no rate, and so no time left.
  const textCase cases[] = {
      {"tracks before count as done, converted ones too",
       {4000000, 5000000, 2000000},
       2,
       1000000,
       10000,
       "track 3/3  10.0/11.0 MB  1.0 MB/s  0:01 left"},
      {"hours left",
       {10000000000},
       0,
       1000000,
       1000,
       "track 1/1  1.0/10000.0 MB  1.0 MB/s  2:46:39 left"},
      {"a source larger than it was",
       {1000},
       0,
       5000,
       1000,
       "track 1/1  0.0/0.0 MB  0.0 MB/s  0:00 left"},
      {"nothing to copy", {0}, 0, 0, 5000, "track 1/1  0.0/0.0 MB  --.- MB/s"},
  };
  for (const textCase& c : cases) {
    const clock::time_point t0{};
    // Switched off and without a stream, the line still keeps its counts, so text() can be asked
    // directly for any moment.
    statusLine line(nullptr, false, c.sizes, 0, t0);
    line.beginTrack(c.track, t0);
    line.copied(c.copied, t0);
    EXPECT_EQ(line.text(t0 + milliseconds(c.elapsedMs)), c.text) << c.name;
  }
}

// The total is what the run writes: an estimate (a conversion's) gives way
// to the file's size as its track begins. The time left is the bytes still
// to write at the rate of the last few seconds, not of the whole run: a
// slow start (conversions under way) does not make seconds into minutes.
TEST(StatusLine, EstimatesGiveWayAndTheRateIsRecent) {
  const filePtr out(std::tmpfile());
  const clock::time_point t0{};
  const auto at = [t0](int ms) { return t0 + milliseconds(ms); };
  statusLine line(out.get(), true, {2000000, 2000000, 2000000}, 0, t0);
  line.beginTrack(0, at(0), 500000);
  EXPECT_EQ(line.text(at(0)), "track 1/3  0.0/4.5 MB  --.- MB/s");
  // Nothing written for 10 s, then 0.5 MB a second for 2 s.
  line.copied(0, at(10000));
  line.copied(500000, at(11000));
  line.beginTrack(1, at(11000), 1000000);
  line.copied(500000, at(12000));
  EXPECT_EQ(line.text(at(12000)), "track 2/3  1.0/3.5 MB  0.5 MB/s  0:05 left");
  // Before the rate's window has passed, the whole run's rate.
  statusLine early(out.get(), true, {3000000}, 0, t0);
  early.beginTrack(0, at(0));
  early.copied(1000000, at(1000));
  EXPECT_EQ(early.text(at(2000)), "track 1/1  1.0/3.0 MB  0.5 MB/s  0:04 left");
}

TEST(StatusLine, OffWritesNothing) {
  const filePtr out(std::tmpfile());
  const filePtr lines(std::tmpfile());
  const clock::time_point t0{};
  {
    // Off must hold for the destructor too: not even an erase may reach the stream.
    statusLine line(out.get(), false, {1000}, 0, t0);
    line.beginTrack(0, t0);
    line.copied(1000, t0 + milliseconds(500));
  }
  {
    textReporter report(lines.get(), out.get());
    // The event's second member switches the status line. When it is false, the same events still
    // produce the line for the copied track.
    report.tell(copyStartEvent{{1000}, false});
    report.tell(trackStartEvent{0});
    report.tell(bytesEvent{1000});
    report.tell(trackEvent{
        .result = trackResult::copied, .cardFile = "x", .title = "T"});
    report.tell(copyEndEvent{});
  }
  EXPECT_EQ(contents(lines.get()), "copied x, T\n");
  EXPECT_EQ(contents(out.get()), "");
}

TEST(StatusLine, CutToTheTerminalsWidth) {
  const filePtr out(std::tmpfile());
  const clock::time_point t0{};
  {
    statusLine line(out.get(), true, {1000}, 12, t0);
    line.beginTrack(0, t0);
  }
  // Eleven characters are drawn for a width of 12. The last column stays free because filling it
  // can make a terminal wrap, and a carriage return would then no longer reach the start of the
  // text.
  EXPECT_EQ(contents(out.get()), drawn("track 1/1  ") + kErase);
}

TEST(StatusLine, ErasedBeforeEachLine) {
  const filePtr out(std::tmpfile());
  const filePtr lines(std::tmpfile());
  {
    // The lines and the status go to separate streams here, so each can be compared whole. A
    // single kErase shows that neither the later line nor the destructor erases again.
    textReporter report(lines.get(), out.get());
    report.tell(copyStartEvent{{1000}, true});
    report.tell(trackStartEvent{0});
    report.tell(trackEvent{.result = trackResult::copied,
                           .cardFile = "card/SDS_0000.3g2",
                           .title = "T"});
    // Nothing drawn in between: nothing erased.
    report.tell(titlesFoundEvent{3});
  }
  EXPECT_EQ(contents(lines.get()),
            "copied card/SDS_0000.3g2, T\n3 titles are found\n");
  EXPECT_EQ(contents(out.get()),
            drawn("track 1/1  0.0/0.0 MB  --.- MB/s") + kErase);
}

// ---- Through a pseudo-terminal ---------------------------------------------

struct terminalRun {
  // Stays -1 when no terminal could be opened or the program did not exit by itself, so a check
  // for 0 fails.
  int status = -1;
  std::string out;       // standard output when it is not the terminal
  std::string terminal;  // every byte the terminal received
};

// Runs brimvale with standard error on a new pseudo-terminal of 80 columns,
// and standard output too when bothOnTerminal.
terminalRun runOnTerminal(const std::vector<std::string>& args,
                          bool bothOnTerminal) {
  tempDir capture;
  const std::string outPath = (capture / "stdout").string();
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  terminalRun result;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    // Puts the child in a session of its own, away from the controlling terminal of the tests.
    setsid();
    if (dup2(slave, STDERR_FILENO) < 0 ||
        (bothOnTerminal
             ? dup2(slave, STDOUT_FILENO) < 0
             : std::freopen(outPath.c_str(), "w", stdout) == nullptr)) {
      // Leaves without running the exit handlers or flushing the buffers copied from the test
      // process.
      _exit(127);
    }
    close(slave);
    std::vector<std::string> words{BRIMVALE_BIN};
    words.insert(words.end(), args.begin(), args.end());
    testutil::execWords(std::move(words));
  }
  // The parent's own copy must go, or the read loop below would wait forever for a side that it
  // holds open itself.
  close(slave);
  // Read until every holder of the terminal's other side has gone.
  std::array<char, 4096> buf{};
  // The end may come as an error rather than as 0 bytes, as on Linux, so both stop the loop.
  // Reading comes before waiting, since a child with a full terminal buffer would block and never
  // exit.
  for (ssize_t n; (n = read(master, buf.data(), buf.size())) > 0;) {
    result.terminal.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(master);
  int wstatus = 0;
  // The test of pid comes first: after a failed fork it is -1, and waitpid would then take any
  // child.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  // Read only after the child has ended, so the file is complete, and before capture goes out of
  // scope.
  if (!bothOnTerminal) result.out = readFile(outPath);
  return result;
}

// What a terminal shows after receiving bytes: carriage return, line feed
// and erase-to-end-of-line acted on, anything else printed. An escape
// sequence of any other kind shows as "<ESC>".
std::string screen(const std::string& bytes) {
  // Rows do not wrap at 80 columns, so a line with a long path stays one row and can be compared
  // with the output of a plain run.
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      // Moves down and keeps the column; the terminal itself sends a carriage return with each
      // line feed, which resets it.
      if (++row == rows.size()) rows.emplace_back();
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      // The smaller of the two sizes keeps an erase beyond the row's end from lengthening the row.
      // For "abc", carriage return, erase, "x", only "x" remains.
      rows[row].resize(std::min(col, rows[row].size()));
      // The loop's own step takes the third byte of the sequence.
      i += 2;
    } else {
      std::string& line = rows[row];
      const std::string text = c == '\x1b' ? "<ESC>" : std::string(1, c);
      // Fills the gap with spaces when the cursor stands beyond the row's end; replace() would
      // throw there.
      if (line.size() < col) line.resize(col, ' ');
      line.replace(col, text.size(), text);
      col += text.size();
    }
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A final line feed has opened an empty last row, so joining the rows gives that line feed
    // back.
    out += rows[r] + (r + 1 < rows.size() ? "\n" : "");
  }
  return out;
}

// The summary line a run of the bundled example ends with, status line or
// not.
const std::regex kSummary(
    "brimvale: 4 tracks: 4 copied, 0 converted, 0 failed, 0\\.2 MB in "
    "[0-9]+\\.[0-9] s\n");

TEST(StatusLine, OnATerminal) {
  NEEDS_AUDIO();
  tempDir t;
  fs::create_directory(t / "card");
  const std::vector<std::string> operands = {EXAMPLE_PLAYLIST,
                                             (t / "card").string()};
  // The measure for the runs below. They copy to the same folder, so their lines name the same
  // paths.
  const auto plain = runBrimvale(operands);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.err, "");
  EXPECT_TRUE(std::regex_match(plain.summary, kSummary)) << plain.summary;
  const auto with = [&operands](const std::string& option) {
    std::vector<std::string> args;
    if (!option.empty()) args.push_back(option);
    args.insert(args.end(), operands.begin(), operands.end());
    return args;
  };
  struct terminalCase {
    std::string name;
    std::string option;
    bool shown;
  };
  const terminalCase cases[] = {
      {"a terminal shows it", "", true},
      {"forced", "--progress", true},
      {"turned off", "--no-progress", false},
  };
  for (const terminalCase& c : cases) {
    const auto errOnly = runOnTerminal(with(c.option), false);
    EXPECT_EQ(errOnly.status, 0) << c.name;
    EXPECT_EQ(errOnly.out, plain.out) << c.name;
    // Looks in the raw bytes, because a status line that was drawn and erased leaves no trace on
    // the screen.
    EXPECT_EQ(errOnly.terminal.find("\rtrack 1/4  ") != std::string::npos,
              c.shown)
        << c.name;
    // Erased, and only the summary left behind.
    EXPECT_TRUE(std::regex_match(screen(errOnly.terminal), kSummary))
        << c.name << ": " << screen(errOnly.terminal);
    // Both on one terminal: the same lines as without the status line, and
    // the summary.
    const auto both = runOnTerminal(with(c.option), true);
    EXPECT_EQ(both.status, 0) << c.name;
    const std::string shown = screen(both.terminal);
    // The screen must begin with the plain run's lines, unchanged; what is left behind them has to
    // be the summary alone.
    EXPECT_TRUE(shown.starts_with(plain.out)) << c.name;
    EXPECT_TRUE(std::regex_match(shown.substr(plain.out.size()), kSummary))
        << c.name << ": " << shown;
    EXPECT_EQ(both.terminal.find("\rtrack 1/4  ") != std::string::npos, c.shown)
        << c.name;
  }
}

TEST(StatusLine, NotATerminal) {
  NEEDS_AUDIO();
  tempDir t;
  fs::create_directory(t / "card");
  const std::vector<std::string> operands = {EXAMPLE_PLAYLIST,
                                             (t / "card").string()};
  // Without an option and without a terminal, no status line is drawn.
  const auto plain = runBrimvale(operands);
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(std::regex_match(plain.summary, kSummary)) << plain.summary;
  std::vector<std::string> args = {"--no-progress"};
  args.insert(args.end(), operands.begin(), operands.end());
  const auto off = runBrimvale(args);
  EXPECT_EQ(off.err, "");
  EXPECT_TRUE(std::regex_match(off.summary, kSummary)) << off.summary;
  // Replaces the first word, so the operands stay as they were.
  args[0] = "--progress";
  const auto forced = runBrimvale(args);
  EXPECT_EQ(forced.out, plain.out);
  EXPECT_TRUE(forced.err.starts_with("\rtrack 1/4  ")) << forced.err;
  // The status line is erased, and the summary follows it.
  EXPECT_TRUE(forced.err.ends_with(kErase)) << forced.err;
  EXPECT_TRUE(std::regex_match(forced.summary, kSummary)) << forced.summary;
  // --quiet: no summary, with the status line or without.
  for (const std::string progress : {"--progress", "--no-progress"}) {
    args[0] = progress;
    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin(), "--quiet");
    const auto q = runBrimvale(quiet);
    EXPECT_EQ(q.out, plain.out) << progress;
    EXPECT_EQ(q.summary, "") << progress;
    // The status line says "track 1/4", without the "s" and colon, so this search can match only a
    // summary.
    EXPECT_EQ(q.err.find("tracks:"), std::string::npos) << progress;
  }
}

}  // namespace
