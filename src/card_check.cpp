/*
 * Checks a card folder against its index files and prints a row for each copied track that is
 * there. The index files are read by number from 0 up to the first that does not exist, and the
 * numbers of their records that say copied gather in the shared cardState. The folder is then
 * searched for track files whose numbers are not in that set, so the index pass has to come first.
 * Problems are printed as they turn up, and their count decides the exit status.
 */
#include "card_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "file_io.h"
#include "mgr_layout.h"
#include "x000_records.h"

namespace {

// What the check has found so far.
struct cardState {
  std::string dir;  // ends in "/"
  int problems = 0;
  int indexFiles = 0;
  // Copied records whose track file is there, so this can be lower than copied.size().
  int tracks = 0;
  uint64_t bytes = 0;
  std::set<int32_t> copied;  // numbers of the records that say copied
};

__attribute__((format(printf, 2, 3))) void problem(cardState& card,
                                                   const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::printf("problem: ");
  std::vprintf(format, args);
  std::printf("\n");
  va_end(args);
  ++card.problems;
}

// Checks a copied record's track file and prints its row.
void checkTrackFile(cardState& card, const mgrData& r, int32_t number) {
  // Goes in before the file is looked at, so that a folder under the track's name is reported here
  // and not again by checkLeftovers.
  card.copied.insert(number);
  const std::string track = formatPath(kTrackFileFormat, card.dir, number);
  struct stat st {};
  if (stat(track.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    problem(card, "record %d says copied, but %s is missing", number,
            track.c_str());
    return;
  }
  const auto title = readTitle(r);
  std::printf("%5d %12lld  %s\n", number, static_cast<long long>(st.st_size),
              title ? title->c_str() : "?");
  ++card.tracks;
  card.bytes += static_cast<uint64_t>(st.st_size);
}

void checkRecord(cardState& card, const mgrData& r, int32_t number) {
  for (const std::string& line : recordProblems(r, number)) {
    // The "%s" keeps a percent sign in line from being read as a format.
    problem(card, "%s", line.c_str());
  }
  if (r.work1 == kWork1Copied) checkTrackFile(card, r, number);
}

// Reads index file fileNum; false when it does not exist.
bool checkIndexFile(cardState& card, int32_t fileNum) {
  const std::string path = formatPath(kMgrFileFormat, card.dir, fileNum);
  struct stat st {};
  // lstat does not follow links, so an index file that is a link exists but is reported with size
  // -1. A file of the wrong size still returns true, which lets checkCard go on to the next
  // number.
  if (lstat(path.c_str(), &st) != 0) return false;
  ++card.indexFiles;
  if (!S_ISREG(st.st_mode) || st.st_size != kMgrFileSize) {
    problem(card, "%s: size %lld, not %d", path.c_str(),
            S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1LL,
            static_cast<int>(kMgrFileSize));
    return true;
  }
  mgrImage image{};
  const filePtr in(std::fopen(path.c_str(), "rb"));
  if (!in ||
      std::fread(image.data(), 1, image.size(), in.get()) != image.size()) {
    problem(card, "%s: cannot be read", path.c_str());
    return true;
  }
  // A differing header is reported without stopping; the records are checked all the same.
  if (!std::equal(image.begin(), image.begin() + kMgrHeadSize,
                  buildMgrHead().dat.begin())) {
    problem(card, "%s: header is not the fixed one", path.c_str());
  }
  for (int32_t k = 0; k < kMgrRecords; ++k) {
    checkRecord(card,
                getMgrData(mgrRecordBytes(image, static_cast<std::size_t>(k))),
                fileNum * kMgrRecords + k);
  }
  return true;
}

// The number of a track file name "SDS_NNNN.3g2", or -1 for any other name.
int32_t trackNumberOf(std::string_view name) {
  // The 12 is 4 for "SDS_", 4 digits and 4 for ".3g2": "SDS_0012.3g2" leaves "0012", "SDS_12.3g2"
  // is too short, and "SDS_-012.3g2" fails the digit test below.
  if (name.size() != 12 || !name.starts_with("SDS_") ||
      !name.ends_with(".3g2")) {
    return -1;
  }
  const std::string_view digits = name.substr(4, 4);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return parseDecimal(digits);
}

struct dirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Reports numbered track files that no copied record names, such as the
// rest of a copy that failed.
void checkLeftovers(cardState& card) {
  const std::unique_ptr<DIR, dirCloser> dir(opendir(card.dir.c_str()));
  if (!dir) {
    problem(card, "%s cannot be read", card.dir.c_str());
    return;
  }
  std::set<std::string> names;  // sorted, so that reports come in order
  while (const dirent* e = readdir(dir.get())) names.insert(e->d_name);
  for (const std::string& name : names) {
    const int32_t number = trackNumberOf(name);
    if (number >= 0 && card.copied.count(number) == 0) {
      problem(card, "%s%s has no copied record", card.dir.c_str(),
              name.c_str());
    }
  }
}

}  // namespace

int checkCard(const std::string& dir) {
  cardState card;
  card.dir = dir;
  std::printf("  No.         Size  Title\n");
  int32_t fileNum = 0;
  while (checkIndexFile(card, fileNum)) ++fileNum;
  // A folder without index file 0 ends the loop at once and would otherwise pass with no problem
  // if it held no track files.
  if (card.indexFiles == 0) {
    problem(card, "%s is missing",
            formatPath(kMgrFileFormat, card.dir, 0).c_str());
  }
  checkLeftovers(card);
  std::printf("%d index files, %d tracks, %llu bytes\n", card.indexFiles,
              card.tracks, static_cast<unsigned long long>(card.bytes));
  return card.problems == 0 ? 0 : 1;
}
