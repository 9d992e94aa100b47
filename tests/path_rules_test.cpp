// Paths as text under both systems' rules, whatever system runs the tests.
#include "input/path_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr pathStyle kPosix = pathStyle::posix;
constexpr pathStyle kWindows = pathStyle::windows;

const char* styleName(pathStyle style) {
  return style == kPosix ? "posix" : "windows";
}

TEST(PathRules, RootsAndNormalForms) {
  struct pathCase {
    pathStyle style;
    const char* path;
    const char* root;
    bool absolute;
    char drive;
    const char* normal;
    const char* parent;
  };
  const pathCase cases[] = {
      {kPosix, "/m/./a//b/../c.mp3", "/", true, 0, "/m/a/c.mp3",
       "/m/./a//b/.."},
      {kPosix, "../../x/./y/", "", false, 0, "../../x/y", "../../x/./y"},
      {kPosix, "a/../..", "", false, 0, "..", "a/.."},
      {kPosix, "/../a", "/", true, 0, "/a", "/.."},
      {kPosix, "a/..", "", false, 0, ".", "a"},
      {kPosix, "C:\\Music\\a.mp3", "", false, 0, "C:\\Music\\a.mp3", ""},
      {kPosix, "/a.m3u", "/", true, 0, "/a.m3u", "/"},
      {kPosix, "a.m3u", "", false, 0, "a.m3u", ""},
      {kWindows, "E:\\", "E:\\", true, 'E', "E:\\", "E:\\"},
      {kWindows, "e:/", "e:/", true, 'E', "e:\\", "e:/"},
      {kWindows, "E:", "E:", false, 'E', "E:", "E:"},
      {kWindows, "E:..\\a", "E:", false, 'E', "E:..\\a", "E:.."},
      {kWindows, "C:\\m\\.\\a\\..\\b.mp3", "C:\\", true, 'C', "C:\\m\\b.mp3",
       "C:\\m\\.\\a\\.."},
      {kWindows, "C:/m/sub\\..\\a.mp3", "C:/", true, 'C', "C:\\m\\a.mp3",
       "C:/m/sub\\.."},
      {kWindows, "C:\\..\\a", "C:\\", true, 'C', "C:\\a", "C:\\.."},
      {kWindows, "\\\\srv\\share\\m\\a.mp3", "\\\\srv\\share\\", true, 0,
       "\\\\srv\\share\\m\\a.mp3", "\\\\srv\\share\\m"},
      {kWindows, "//srv/share/../a", "//srv/share/", true, 0,
       "\\\\srv\\share\\a", "//srv/share/.."},
      {kWindows, "\\\\srv\\share", "\\\\srv\\share", true, 0, "\\\\srv\\share",
       "\\\\srv\\share"},
      {kWindows, "\\m\\a.mp3", "\\", false, 0, "\\m\\a.mp3", "\\m"},
      {kWindows, "/m/a.mp3", "/", false, 0, "\\m\\a.mp3", "/m"},
      {kWindows, "\\\\?\\C:\\m\\a.mp3", "\\\\?\\C:\\", true, 'C',
       "\\\\?\\C:\\m\\a.mp3", "\\\\?\\C:\\m"},
      {kWindows, "\\\\?\\UNC\\srv\\share\\a", "\\\\?\\UNC\\srv\\share\\", true,
       0, "\\\\?\\UNC\\srv\\share\\a", "\\\\?\\UNC\\srv\\share\\"},
      {kWindows, "Music\\.\\a.mp3", "", false, 0, "Music\\a.mp3", "Music\\."},
      {kWindows, "..\\..\\x/y", "", false, 0, "..\\..\\x\\y", "..\\..\\x"},
      {kWindows, "a:b.mp3", "a:", false, 'A', "a:b.mp3", "a:"},
  };
  for (const pathCase& c : cases) {
    SCOPED_TRACE(std::string(styleName(c.style)) + " " + c.path);
    EXPECT_EQ(pathRoot(c.style, c.path), c.root);
    EXPECT_EQ(isAbsolutePath(c.style, c.path), c.absolute);
    EXPECT_EQ(pathDrive(c.style, c.path), c.drive);
    EXPECT_EQ(normalPath(c.style, c.path), c.normal);
    EXPECT_EQ(parentPath(c.style, c.path), c.parent);
  }
}

TEST(PathRules, Joined) {
  struct joinCase {
    pathStyle style;
    const char* base;
    const char* rel;
    const char* joined;
  };
  const joinCase cases[] = {
      {kPosix, "/lists", "sub/a.mp3", "/lists/sub/a.mp3"},
      {kPosix, "/", "a.mp3", "/a.mp3"},
      {kPosix, "/lists/", "../a.mp3", "/lists/../a.mp3"},
      {kPosix, "/lists", "/m/a.mp3", "/m/a.mp3"},
      {kPosix, "", "a.mp3", "a.mp3"},
      {kWindows, "Z:\\tmp\\t", "\xE9\x9F\xB3/a.m4a",
       "Z:\\tmp\\t\\\xE9\x9F\xB3/a.m4a"},
      {kWindows, "C:\\lists", "D:\\m\\a.mp3", "D:\\m\\a.mp3"},
      {kWindows, "C:\\lists", "\\\\srv\\s\\a.mp3", "\\\\srv\\s\\a.mp3"},
      {kWindows, "C:\\lists", "\\m\\a.mp3", "C:\\m\\a.mp3"},
      {kWindows, "C:\\lists", "/m/a.mp3", "C:/m/a.mp3"},
      {kWindows, "\\\\srv\\share\\lists", "\\m\\a.mp3",
       "\\\\srv\\share\\m\\a.mp3"},
      {kWindows, "c:\\lists", "C:a.mp3", "c:\\lists\\a.mp3"},
      {kWindows, "C:\\lists", "D:a.mp3", "D:\\a.mp3"},
      {kWindows, "C:/lists/", "..\\a.mp3", "C:/lists/..\\a.mp3"},
      {kWindows, "E:\\", "x", "E:\\x"},
  };
  for (const joinCase& c : cases) {
    EXPECT_EQ(joinPath(c.style, c.base, c.rel), c.joined)
        << styleName(c.style) << " " << c.base << " + " << c.rel;
  }
}

TEST(PathRules, FoldersAndArguments) {
  struct folderCase {
    pathStyle style;
    const char* dir;
    const char* withSep;
    const char* argument;
    const char* last;
  };
  const folderCase cases[] = {
      {kPosix, "/media/card", "/media/card/", "/media/card", "card"},
      {kPosix, "/media/card/", "/media/card/", "/media/card/", ""},
      {kPosix, "", "/", "", ""},
      {kPosix, "E:", "E:/", "E:", "E:"},
      {kWindows, "E:", "E:\\", "E:\\", "E:"},
      {kWindows, "E:\\", "E:\\", "E:\\", ""},
      {kWindows, "E:/", "E:/", "E:/", ""},
      {kWindows, "card", "card\\", "card", "card"},
      {kWindows, "E:\\card/SDS_0000.3g2", "E:\\card/SDS_0000.3g2\\",
       "E:\\card/SDS_0000.3g2", "SDS_0000.3g2"},
      {kWindows, "\\\\srv\\share", "\\\\srv\\share\\", "\\\\srv\\share",
       "share"},
  };
  for (const folderCase& c : cases) {
    SCOPED_TRACE(std::string(styleName(c.style)) + " " + c.dir);
    EXPECT_EQ(withSeparator(c.style, c.dir), c.withSep);
    EXPECT_EQ(argumentPath(c.style, c.dir), c.argument);
    EXPECT_EQ(lastPathPart(c.style, c.dir), c.last);
  }
}

// A path and the path part of its file:// URI, both ways.
TEST(PathRules, UriPaths) {
  struct uriCase {
    pathStyle style;
    const char* path;
    const char* uriPath;
  };
  const uriCase cases[] = {
      {kPosix, "/m/a b.mp3", "/m/a b.mp3"},
      {kPosix, "/C:/m", "/C:/m"},
      {kWindows, "C:\\m\\a b.mp3", "/C:/m/a b.mp3"},
      {kWindows, "C:\\", "/C:/"},
      {kWindows, "\\\\srv\\share\\a.mp3", "//srv/share/a.mp3"},
      {kWindows, "\\m\\a.mp3", "/m/a.mp3"},
  };
  for (const uriCase& c : cases) {
    SCOPED_TRACE(std::string(styleName(c.style)) + " " + c.path);
    EXPECT_EQ(uriPathOf(c.style, c.path), c.uriPath);
    EXPECT_EQ(pathOfUriPath(c.style, c.uriPath), c.path);
  }
  EXPECT_EQ(uriPathOf(kWindows, "\\\\?\\C:\\m\\a.mp3"), "/C:/m/a.mp3");
  EXPECT_EQ(uriPathOf(kWindows, "\\\\?\\UNC\\srv\\s\\a"), "//srv/s/a");
  EXPECT_EQ(pathOfUriPath(kWindows, "/C:"), "C:\\");
  EXPECT_EQ(pathOfUriPath(kWindows, "C:/m"), std::nullopt);
  EXPECT_EQ(pathOfUriPath(kPosix, "m/a.mp3"), std::nullopt);
}

TEST(PathRules, AbsoluteFromTheCurrentFolder) {
  const std::string here = currentFolder();
  ASSERT_TRUE(isAbsolutePath(hostPathStyle(), here)) << here;
  EXPECT_EQ(absoluteHostPath("a/b.m3u"),
            joinPath(hostPathStyle(), here, "a/b.m3u"));
  EXPECT_EQ(absoluteHostPath(here), here);
}

}  // namespace
