// brimvale-check: reads a card that brimvale wrote back, lists what the
// player will find on it, and reports everything that would make it wrong.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "x000_records.h"

namespace {

namespace fs = std::filesystem;

// What the check has found so far.
struct cardState {
  // main adds the slash when the argument lacks one, and checkLeftovers relies on it: it prints
  // dir and a file name with nothing between them.
  std::string dir;  // ends in "/"
  int problems = 0;
  int indexFiles = 0;
  int tracks = 0;
  uint64_t bytes = 0;
  // Filled while the index files are read and looked up by checkLeftovers afterwards, so all the
  // records must be checked before the folder is listed.
  std::set<int32_t> copied;  // numbers of the records that say copied
};

// Counts as well as prints, and main's exit status rests on the count. The arguments go to printf
// unchanged, so a std::string must be passed as c_str() and each type must fit its conversion.
template <typename... Args>
void problem(cardState& card, const char* format, Args... args) {
  std::printf("problem: ");
  std::printf(format, args...);
  std::printf("\n");
  ++card.problems;
}

// An empty range counts as all zero.
bool allZero(const uint8_t* begin, const uint8_t* end) {
  return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

// Checks one copied record: its flags, title and track file; prints its row.
void checkCopied(cardState& card, const mgrData& r, int32_t number) {
  // The expected field is kLang at the front and zeros up to kMgrLangSize, so stray bytes behind
  // the language also count as a wrong flag.
  std::array<uint8_t, kMgrLangSize> lang{};
  std::copy_n(kLang, sizeof kLang, lang.begin());
  // Noted before anything can fail, so that a record with bad flags or a bad title does not get
  // its track file reported a second time as a leftover.
  card.copied.insert(number);
  if (r.work2 != kWork2Copied || r.lang != lang ||
      !allZero(r.work3.begin(), r.work3.end())) {
    problem(card, "record %d: flags of a copied track are not the fixed ones",
            number);
  }
  std::string title = "?";
  // The range test comes first, so that nameMatchesLength and readTitle get only lengths from 0 to
  // kMgrNameSize.
  if (r.namelen < 0 || r.namelen > static_cast<int32_t>(kMgrNameSize)) {
    problem(card, "record %d: name length %d is over %d", number, r.namelen,
            static_cast<int>(kMgrNameSize));
  } else if (!nameMatchesLength(r)) {
    problem(card, "record %d: name length %d does not match its title", number,
            r.namelen);
  } else if (const auto utf8 = readTitle(r)) {
    title = *utf8;
  } else {
    problem(card, "record %d: title is not valid Shift_JIS", number);
  }
  const std::string track = formatPath(kTrackFileFormat, card.dir, number);
  struct stat st {};
  // A folder or device under the track's name counts as missing too.
  if (stat(track.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    problem(card, "record %d says copied, but %s is missing", number,
            track.c_str());
    // Without a file there is no row, and the totals cover just the tracks that were found.
    return;
  }
  std::printf("%5d %12lld  %s\n", number, static_cast<long long>(st.st_size),
              title.c_str());
  ++card.tracks;
  card.bytes += static_cast<uint64_t>(st.st_size);
}

void checkRecord(cardState& card, const mgrData& r, int32_t number) {
  // number comes from the record's position on the card, and the later checks go by it even when
  // the stored number differs.
  if (r.fileindex != number) {
    problem(card, "record %d: holds number %d", number, r.fileindex);
  }
  if (r.work1 == kWork1Copied) {
    checkCopied(card, r, number);
    return;
  }
  // Takes over the stored number, so that a wrong one, reported above, does not also make the
  // record look used. Comparing the written bytes covers whatever putMgrData writes, without a
  // list of fields here.
  const mgrData empty{.fileindex = r.fileindex};
  std::array<uint8_t, kMgrDataSize> got{};
  std::array<uint8_t, kMgrDataSize> want{};
  putMgrData(r, got);
  putMgrData(empty, want);
  if (got != want) {
    problem(card, "record %d: not copied, but not empty either", number);
  }
}

// Reads index file fileNum; false when it does not exist.
bool checkIndexFile(cardState& card, int32_t fileNum) {
  const std::string path = formatPath(kMgrFileFormat, card.dir, fileNum);
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  ++card.indexFiles;
  const auto size = fs::file_size(path, ec);
  // ec is tested first because size means nothing after a failure. Records are found by fixed
  // offsets, so a file of another size is not parsed; returning true still lets main go on to the
  // next file.
  if (ec || size != kMgrFileSize) {
    problem(card, "%s: size %lld, not %d", path.c_str(),
            ec ? -1LL : static_cast<long long>(size),
            static_cast<int>(kMgrFileSize));
    return true;
  }
  mgrImage image{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(image.data()), image.size())) {
    problem(card, "%s: cannot be read", path.c_str());
    return true;
  }
  // A wrong header does not stop the check, because the records behind it are still at their
  // places.
  if (!std::equal(image.begin(), image.begin() + kMgrHeadSize,
                  buildMgrHead().dat.begin())) {
    problem(card, "%s: header is not the fixed one", path.c_str());
  }
  // Numbers run on from file to file: record 5 of file 1 is number kMgrRecords + 5.
  for (int32_t k = 0; k < kMgrRecords; ++k) {
    checkRecord(card,
                getMgrData(mgrRecordBytes(image, static_cast<std::size_t>(k))),
                fileNum * kMgrRecords + k);
  }
  return true;
}

// The number of a track file name "SDS_NNNN.3g2", or -1 for any other name.
int32_t trackNumberOf(std::string_view name) {
  // Twelve is four characters each for prefix, digits and suffix: "SDS_0012.3g2" gives 12, while
  // "SDS_12.3g2" gives -1.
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

// Reports numbered track files that no copied record names, such as the
// rest of a copy that failed.
void checkLeftovers(cardState& card) {
  std::set<std::string> names;  // sorted, so that reports come in order
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(card.dir, ec)) {
    names.insert(e.path().filename().string());
  }
  for (const std::string& name : names) {
    const int32_t number = trackNumberOf(name);
    // Names that are not numbered tracks gave -1 and are passed over without a report.
    if (number >= 0 && card.copied.count(number) == 0) {
      problem(card, "%s%s has no copied record", card.dir.c_str(),
              name.c_str());
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::printf("Usage : %s [Card Directory]\n",
                argc > 0 ? argv[0] : "brimvale-check");
    std::printf("version %s\n", kVersion);
    return 2;
  }
  cardState card;
  card.dir = argv[1];
  if (card.dir.empty() || card.dir.back() != '/') card.dir += '/';
  struct stat st {};
  if (stat(card.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::printf("%s is not directory.\n", card.dir.c_str());
    return 2;
  }
  std::printf("  No.         Size  Title\n");
  // Index files must be numbered from 0 without a gap. The loop ends at the first missing one, so
  // tracks named by files beyond a gap would show up as leftovers.
  int32_t fileNum = 0;
  while (checkIndexFile(card, fileNum)) ++fileNum;
  if (card.indexFiles == 0) {
    problem(card, "%s is missing",
            formatPath(kMgrFileFormat, card.dir, 0).c_str());
  }
  checkLeftovers(card);
  std::printf("%d index files, %d tracks, %llu bytes\n", card.indexFiles,
              card.tracks, static_cast<unsigned long long>(card.bytes));
  // A card with problems gives 1, which a caller can tell from the 2 of a wrong argument or
  // folder.
  return card.problems == 0 ? 0 : 1;
}
