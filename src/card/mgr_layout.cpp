#include "card/mgr_layout.h"

#include <algorithm>

#include "card/card_names.h"
#include "card/title_codec.h"

namespace {

// Takes only 0 to 9 and upper-case A to F, and checks nothing: E gives 14.
int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

bool allZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](uint8_t b) { return b == 0; });
}

std::string recordLine(int32_t number, const std::string& what) {
  return "record " + std::to_string(number) + ": " + what;
}

// What is wrong with a record that says its track was copied.
void copiedProblems(const mgrData& r, int32_t number,
                    std::vector<std::string>& out) {
  std::array<uint8_t, kMgrLangSize> lang{};
  // Copies kLang with its closing zero, six bytes; the other two stay zero, so the comparison
  // covers the whole field.
  std::copy_n(kLang, sizeof kLang, lang.begin());
  if (r.work2 != kWork2Copied || r.lang != lang || !allZero(r.work3)) {
    out.push_back(
        recordLine(number, "flags of a copied track are not the fixed ones"));
  }
  // At most one line is given about the name. The range is tested first, so a title is only
  // compared or decoded when its length fits the field.
  const std::string len = std::to_string(r.namelen);
  if (r.namelen < 0) {
    out.push_back(recordLine(number, "name length " + len + " is negative"));
  } else if (r.namelen > static_cast<int32_t>(kMgrNameSize)) {
    out.push_back(recordLine(number, "name length " + len + " is over " +
                                         std::to_string(kMgrNameSize)));
  } else if (!nameMatchesLength(r)) {
    out.push_back(
        recordLine(number, "name length " + len + " does not match its title"));
  } else if (!readTitle(r)) {
    out.push_back(recordLine(number, "title is not valid Shift_JIS"));
  }
}

}  // namespace

void putBE32(uint8_t* out, int32_t value) {
  // Shifting the unsigned value makes negative numbers come out in two's complement: -2 is stored
  // as FF FF FF FE.
  const auto u = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(u >> 24);
  out[1] = static_cast<uint8_t>(u >> 16);
  out[2] = static_cast<uint8_t>(u >> 8);
  out[3] = static_cast<uint8_t>(u);
}

int32_t getBE32(const uint8_t* in) {
  // Each byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would not
  // fit when shifted by 24.
  return static_cast<int32_t>(uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 |
                              uint32_t{in[2]} << 8 | uint32_t{in[3]});
}

mgrHead buildMgrHead() {
  // sizeof counts the text's closing zero, hence the minus one; two digits make each header byte.
  static_assert(sizeof kMgrHeadHex - 1 == 2 * kMgrHeadSize);
  mgrHead head;
  for (std::size_t i = 0; i < kMgrHeadSize; ++i) {
    // The digits 4 and 3 give 4 * 16 + 3, the byte 0x43.
    head.dat[i] = static_cast<uint8_t>(hexDigit(kMgrHeadHex[2 * i]) * 16 +
                                       hexDigit(kMgrHeadHex[2 * i + 1]));
  }
  return head;
}

// The fields meet without gaps, the last running from 64 to 96, so every byte of out is written
// and it need not be cleared before.
void putMgrData(const mgrData& record, std::span<uint8_t, kMgrDataSize> out) {
  uint8_t* p = out.data();
  putBE32(p + kOffFileindex, record.fileindex);
  putBE32(p + kOffWork1, record.work1);
  putBE32(p + kOffWork2, record.work2);
  std::copy(record.lang.begin(), record.lang.end(), p + kOffLang);
  putBE32(p + kOffNamelen, record.namelen);
  std::copy(record.name.begin(), record.name.end(), p + kOffName);
  std::copy(record.work3.begin(), record.work3.end(), p + kOffWork3);
}

mgrData getMgrData(std::span<const uint8_t, kMgrDataSize> in) {
  const uint8_t* p = in.data();
  mgrData record;
  record.fileindex = getBE32(p + kOffFileindex);
  record.work1 = getBE32(p + kOffWork1);
  record.work2 = getBE32(p + kOffWork2);
  std::copy_n(p + kOffLang, kMgrLangSize, record.lang.begin());
  record.namelen = getBE32(p + kOffNamelen);
  std::copy_n(p + kOffName, kMgrNameSize, record.name.begin());
  std::copy_n(p + kOffWork3, kMgrWork3Size, record.work3.begin());
  return record;
}

std::span<uint8_t, kMgrDataSize> mgrRecordBytes(mgrImage& image,
                                                std::size_t k) {
  // k is not checked and must be below kMgrRecords. Record 1 begins at 32 + 96 = 128, and record
  // 99 ends at 9632, the end of the image.
  return std::span<uint8_t, kMgrDataSize>(
      image.data() + kMgrHeadSize + k * kMgrDataSize, kMgrDataSize);
}

std::span<const uint8_t, kMgrDataSize> mgrRecordBytes(const mgrImage& image,
                                                      std::size_t k) {
  return std::span<const uint8_t, kMgrDataSize>(
      image.data() + kMgrHeadSize + k * kMgrDataSize, kMgrDataSize);
}

mgrImage serializeMgr(const mgrFile& file) {
  mgrImage image{};
  std::copy(file.head.dat.begin(), file.head.dat.end(), image.begin());
  for (std::size_t k = 0; k < file.data.size(); ++k) {
    putMgrData(file.data[k], mgrRecordBytes(image, k));
  }
  return image;
}

bool nameMatchesLength(const mgrData& record) {
  // Tested before end is formed, which would otherwise point outside the name.
  if (record.namelen < 0 ||
      record.namelen > static_cast<int32_t>(kMgrNameSize)) {
    return false;
  }
  const auto end = record.name.begin() + record.namelen;
  // A length of 40 leaves nothing behind end and passes if the name has no zero; a length of 0
  // asks for a name of zeros only.
  return std::find(record.name.begin(), end, 0) == end &&
         std::all_of(end, record.name.end(), [](uint8_t b) { return b == 0; });
}

std::optional<std::string> readTitle(const mgrData& record) {
  if (record.namelen < 0 ||
      record.namelen > static_cast<int32_t>(kMgrNameSize)) {
    return std::nullopt;
  }
  return decodeTitle(
      std::span(record.name).first(static_cast<std::size_t>(record.namelen)));
}

std::vector<std::string> recordProblems(const mgrData& record, int32_t number) {
  std::vector<std::string> out;
  // A wrong number is noted and the other checks still run, so one record can give several lines.
  if (record.fileindex != number) {
    out.push_back(
        recordLine(number, "holds number " + std::to_string(record.fileindex)));
  }
  if (record.work1 == kWork1Copied) {
    copiedProblems(record, number, out);
    return out;
  }
  // Any work1 other than kWork1Copied leads here, where the record must match one that holds only
  // a number. Comparing the written bytes covers all fields at once, and want takes the record's
  // own number so that a wrong one is not reported twice.
  std::array<uint8_t, kMgrDataSize> got{};
  std::array<uint8_t, kMgrDataSize> want{};
  putMgrData(record, got);
  putMgrData(mgrData{.fileindex = record.fileindex}, want);
  if (got != want) {
    out.push_back(recordLine(number, "not copied, but not empty either"));
  }
  return out;
}

int32_t indexFileCount(int32_t tracks) {
  // Rounds up: 100 tracks give 199 / 100 = 1 file and 101 give 200 / 100 = 2. Zero would round to
  // no file, so it is handled apart.
  return tracks == 0 ? 1 : (tracks + kMgrRecords - 1) / kMgrRecords;
}

void setMgrData(const trackInfo& entry, mgrData& record, int32_t number) {
  // Makes a converter for this one record; a loop over many should pass its own to the other
  // overload.
  titleConverter titles;
  setMgrData(entry, record, number, titles);
}

void setMgrData(const trackInfo& entry, mgrData& record, int32_t number,
                titleConverter& titles) {
  // Clears whatever the record held, so an entry that was not copied leaves nothing but its
  // number, as recordProblems expects.
  record = mgrData{};
  record.fileindex = number;
  if (entry.avail != 1) return;
  record.work1 = kWork1Copied;
  record.work2 = kWork2Copied;
  std::copy_n(kLang, sizeof kLang, record.lang.begin());
  if (entry.name && !entry.name->empty()) {
    titles.convert(*entry.name, record.name);
  } else {
    std::copy_n(kNoName, sizeof kNoName, record.name.begin());
  }
  // The length is counted from the stored bytes rather than from the UTF-8 title, whose length can
  // differ; a name with no zero in it gets the full 40.
  const auto end = std::find(record.name.begin(), record.name.end(), 0);
  record.namelen = static_cast<int32_t>(end - record.name.begin());
}

int outputFile(const mgrFile& image, cardDir& card, int32_t fileNum,
               reporter& out) {
  const mgrImage bytes = serializeMgr(image);
  // Here 1 means success, the reverse of outputMgrFile, which returns 0 for it.
  return writeCardFile(card, indexFileName(fileNum), bytes, out) ? 1 : 0;
}

std::vector<mgrFile> buildMgrFiles(const trackTable& sorted, int32_t trackNum) {
  const int32_t fileCount = indexFileCount(trackNum);
  std::vector<mgrFile> files(static_cast<std::size_t>(fileCount));
  const mgrHead head = buildMgrHead();
  for (mgrFile& file : files) file.head = head;
  titleConverter titles;
  // Runs over every record of every file, not just the tracks, so that unused ones carry their
  // number too. With 150 tracks there are two files: track 149 goes to file 1, record 49, and
  // records 150 to 199 hold only their numbers.
  for (int32_t i = 0; i < fileCount * kMgrRecords; ++i) {
    mgrData& record = files[static_cast<std::size_t>(i / kMgrRecords)]
                          .data[static_cast<std::size_t>(i % kMgrRecords)];
    if (i < trackNum) {
      // sorted must have at least trackNum entries. The one converter serves all records of the
      // run.
      setMgrData(sorted[static_cast<std::size_t>(i)], record, i, titles);
    } else {
      record = mgrData{.fileindex = i};
    }
  }
  return files;
}

int outputMgrFile(const trackTable& sorted, cardDir& card, int32_t trackNum,
                  reporter& out) {
  return outputMgrFile(sorted, card, trackNum, out, {});
}

int outputMgrFile(const trackTable& sorted, cardDir& card, int32_t trackNum,
                  reporter& out, const std::map<int32_t, mgrData>& kept) {
  std::vector<mgrFile> files = buildMgrFiles(sorted, trackNum);
  for (const auto& [number, record] : kept) {
    const auto file = static_cast<std::size_t>(number / kMgrRecords);
    if (number >= trackNum || file >= files.size()) continue;
    files[file].data[static_cast<std::size_t>(number % kMgrRecords)] = record;
  }
  // Every file is attempted; any failure, not only the last file's, fails
  // the run, or a card missing an index would be reported as written.
  bool failed = false;
  int32_t fileNum = 0;
  for (const mgrFile& image : files) {
    failed |= outputFile(image, card, fileNum++, out) == 0;
    // A card that takes no more writes was said to be so, once.
    if (failed && card.lost != mediumFault::none) break;
  }
  if (failed) {
    out.tell(indexFailedEvent{});
    return 1;
  }
  return 0;
}
