// The platform layer as every branch must behave, on Linux and under wine
// alike: the card's lock, entries made, renamed and removed in a folder, a
// file's identity and offset, the volume's space, and the encodings that
// --encoding names.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "card/card_dir.h"
#include "card/card_names.h"
#include "input/text_convert.h"
#include "platform/file_io.h"
#include "platform/folder_ops.h"
#include "unit_util.h"

namespace {

using testutil::tempDir;

// The names in the folder at path but "." and "..".
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  const auto listed = listFolder(path);
  for (const std::string& name : listed.value()) {
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Platform, ASecondRunSeesTheCardLocked) {
  const tempDir t;
  const std::string path = t.str() + "/";
  {
    cardDir first;
    ASSERT_EQ(openCardDir(path, first), lockOutcome::locked);
    cardDir second;
    EXPECT_EQ(openCardDir(path, second), lockOutcome::inUse);
    const auto listed = listCard(first);
    ASSERT_TRUE(listed);
    EXPECT_EQ(std::count(listed->begin(), listed->end(), kLockFileName), 0)
        << "the run's own lock is no card file";
  }
  // Once the run is over its lock goes, and nothing of it stays.
  EXPECT_EQ(namesIn(t.str()), std::vector<std::string>{});
  cardDir again;
  EXPECT_EQ(openCardDir(path, again), lockOutcome::locked);
}

TEST(Platform, EntriesMadeRenamedAndRemoved) {
  const tempDir t;
  const uniqueFd folder = openFolder(t.str());
  ASSERT_TRUE(folder);
  createdFile a = createExclusive(folder, "A.TMP");
  ASSERT_TRUE(a.file);
  ASSERT_TRUE(writeAll(a.file, reinterpret_cast<const uint8_t*>("abc"), 3));
  EXPECT_TRUE(flushFile(a.file));
  EXPECT_TRUE(createExclusive(folder, "A.TMP").nameTaken);
  const auto made = statusOf(a.file);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->kind, fileKind::regular);
  EXPECT_EQ(made->size, 3);

  ASSERT_TRUE(createExclusive(folder, "B.TMP").file);
  EXPECT_FALSE(renameNotReplacing(folder, "A.TMP", "B.TMP"));
  EXPECT_EQ(namesIn(t.str()), (std::vector<std::string>{"A.TMP", "B.TMP"}));
  ASSERT_TRUE(renameReplacing(folder, "A.TMP", "B.TMP"));
  EXPECT_EQ(namesIn(t.str()), std::vector<std::string>{"B.TMP"});
  // A rename keeps the file what it was.
  const auto renamed = entryStatusAt(folder, "B.TMP");
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(sameFile(*made, *renamed));
  EXPECT_EQ(renamed->size, 3);
  EXPECT_TRUE(renameNotReplacing(folder, "B.TMP", "C.TMP"));
  EXPECT_FALSE(entryStatusAt(folder, "B.TMP"));

  a.file.close();
  EXPECT_TRUE(removeEntryAt(folder, "C.TMP"));
  EXPECT_TRUE(removeEntryAt(folder, "C.TMP")) << "gone already";
  EXPECT_EQ(namesIn(t.str()), std::vector<std::string>{});
  ASSERT_TRUE(makeFolders(t.str() + "/x/y"));
  EXPECT_TRUE(isFolder(t.str() + "/x/y"));
  EXPECT_FALSE(removeEntryAt(folder, "x")) << "a folder stays";
}

// Paths past the 260 characters the old calls of Windows stop at.
TEST(Platform, ACardFolderOfALongPath) {
  const tempDir t;
  std::string path = t.str();
  for (int i = 0; i < 12; ++i)
    path += "/a_folder_of_a_long_name_" + std::to_string(i);
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(makeFolders(path));
  cardDir dir;
  ASSERT_EQ(openCardDir(path + "/", dir), lockOutcome::locked);
  auto file = createCardFile(dir, trackFileName(0));
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeAll(file->fd(), reinterpret_cast<const uint8_t*>("abc"), 3));
  ASSERT_TRUE(file->commit());
  const auto names = listCard(dir);
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), trackFileName(0)), 1);
  const auto st = entryStatus(dir, trackFileName(0));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 3);
}

TEST(Platform, ReadingAtAnOffsetLeavesTheFilesOwn) {
  const tempDir t;
  testutil::writeFile(t / "f", "0123456789");
  const uniqueFd file = openToRead((t / "f").string());
  ASSERT_TRUE(file);
  ASSERT_TRUE(seekTo(file, 2));
  uint8_t buf[4] = {};
  EXPECT_EQ(readAt(file, buf, 4, 6), 4);
  EXPECT_EQ(std::string(buf, buf + 4), "6789");
  EXPECT_EQ(offsetOf(file), 2);
  EXPECT_EQ(readAt(file, buf, 4, 10), 0) << "at the end";
  EXPECT_EQ(readSome(file, buf, 2), 2);
  EXPECT_EQ(std::string(buf, buf + 2), "23");
  const uniqueFd twin = duplicate(file);
  ASSERT_TRUE(twin);
  EXPECT_EQ(offsetOf(twin), 4) << "a duplicate shares the offset";
}

TEST(Platform, TheVolumeTellsItsSpace) {
  const tempDir t;
  const uniqueFd folder = openFolder(t.str());
  ASSERT_TRUE(folder);
  const auto space = volumeSpaceOf(folder);
  ASSERT_TRUE(space);
  EXPECT_GT(space->freeBytes, 0);
  EXPECT_GE(space->allocationUnit, 512);
  EXPECT_EQ(space->allocationUnit & (space->allocationUnit - 1), 0);
  EXPECT_FALSE(openFolder((t / "none").string()));
  EXPECT_EQ(whyNoStatus((t / "none").string()), noStatus::missing);
  testutil::writeFile(t / "file", "x");
  EXPECT_EQ(whyNoStatus((t / "file" / "x").string()), noStatus::fileOnTheWay);
}

// What --encoding reads, decoded the same by every system's converter.
TEST(Platform, EncodingsDecodeAlike) {
  struct encodingCase {
    const char* name;
    const char* encoding;
    std::string bytes;
    std::optional<std::string> text;
  };
  const encodingCase cases[] = {
      {"CP932", "CP932", "\x90\xC2\x82\xA2\x8B\xF3", "青い空"},
      {"Shift_JIS by another name", "SHIFT_JIS", "\x93\xFA", "日"},
      {"CP932 in lower case", "cp932", "\x82\xA0", "あ"},
      {"CP932 cut in a character", "CP932", "\x82", std::nullopt},
      {"Windows-1252", "Windows-1252", "Caf\xE9 \x80", "Café €"},
      {"a byte Windows-1252 leaves undefined", "Windows-1252", "\x81",
       std::nullopt},
      {"Latin-1", "ISO-8859-1", "\xE9", "é"},
      {"EUC-JP", "EUC-JP", "\xC6\xFC", "日"},
      {"UTF-16 after a little-endian mark", "UTF-16",
       std::string("\xFF\xFE\xE5\x65", 4), "日"},
      {"UTF-16LE keeps no mark", "UTF-16LE", std::string("a\0", 2), "a"},
      {"UTF-16 with a pair", "UTF-16BE", "\xD8\x3C\xDF\xB5",
       "\xF0\x9F\x8E\xB5"},
      {"UTF-16 with a lone surrogate", "UTF-16BE", "\xDC\x00", std::nullopt},
      {"an unknown name", "NO-SUCH-CODE", "a", std::nullopt},
  };
  for (const encodingCase& c : cases) {
    EXPECT_EQ(convertText("UTF-8", c.encoding, c.bytes), c.text) << c.name;
  }
}

}  // namespace
