// The path toolkit: classification and composition (with "/" bases and with the backslash
// names old scripts use), the sibling path, cutting components, over-long results, and
// the two file queries on a real directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/path_resolve.h"
#include "platform/paths.h"
#include "tests/test_support.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

struct ComposeCase {
  const char* base;
  const char* name;
  PathKind kind;
  const char* result;
};

TEST(ComposePathTest, ClassifiesAndComposesAgainstABase) {
  const ComposeCase cases[] = {
      {"/a/b", "x.fld", Bare, "/a/b/x.fld"},
      {"/a/b", "../x", Relative, "/a/x"},
      {"/a/b", "../../x", Relative, "/x"},
      {"/a/b", "./x", Relative, "/a/b/x"},
      {"/a/b", "sub/x", Relative, "/a/b/sub/x"},
      {"/a/b", "/x", Relative, "/x"},
      {"/a/b", "d:\\y", Drive, "d:\\y"},
      {"/a/b", "c:", Empty, ""},
      {"/a/b", ".", Empty, ""},
      {"/a/b", "..", Empty, ""},
      {"/a/b", ".x", Empty, ""},
      {"/a/b", "abc/", Empty, ""},
      {"/a/b", ".abc", Relative, "/a/b/.abc"},
      {"/a/b", "x", Bare, "/a/b/x"},
      {"/a/b", "/", Empty, ""},
      {"/a/b", "", Empty, ""},
      // Names written with backslashes compose the same way.
      {"/a/b", "..\\x", Relative, "/a/x"},
      {"/a/b", "..\\..\\x", Relative, "/x"},
      {"/a/b", ".\\x", Relative, "/a/b/x"},
      {"/a/b", "sub\\x", Relative, "/a/b/sub\\x"},
      {"/a/b", "\\x", Relative, "/x"},
      {"/a/b", "\\", Empty, ""},
      {"/a/b", "abc\\", Empty, ""},
      // A base with a drive keeps it for a rooted name; backslash bases step back too.
      {"c:\\a\\b", "\\x", Relative, "c:/x"},
      {"c:\\a\\b", "..\\x", Relative, "c:\\a/x"},
      {"c:\\a\\b", "..\\..\\x", Relative, "c:/x"},
      // More levels than the base has: the kept length stops at 0.
      {"/a/b", "../../../../x", Relative, "/x"},
      {"ab", "../../x", Relative, "/x"},
      // A "../" after a plain component, or "./" after "../", stays as written.
      {"/a/b", "s/../x", Relative, "/a/b/s/../x"},
      {"/a/b", ".././x", Relative, "/a/./x"},
      // A base ending in a separator gets a second one.
      {"/a/b/", "x", Bare, "/a/b//x"},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.name);
    EXPECT_EQ(ClassifyPath(c.name), c.kind);
    char out[kPathCapacity];
    std::memset(out, 'z', sizeof out);
    EXPECT_STREQ(ComposePath(c.base, c.name, out), c.result);
  }
}

TEST(ComposePathTest, RefusesResultsOverTheCapacityWithoutOverrun) {
  std::string base = "/" + std::string(250, 'b');
  char out[kPathCapacity + 8];
  std::memset(out, 'z', sizeof out);
  // 251 + "/" + 7 = 259 characters: fits exactly.
  EXPECT_STREQ(ComposePath(base.c_str(), "1234567", out), (base + "/1234567").c_str());
  EXPECT_STREQ(ComposePath(base.c_str(), "12345678", out), "");
  EXPECT_STREQ(ComposePath(base.c_str(), "../12345678", out), "/12345678");
  std::string drive = "d:/" + std::string(257, 'd');
  EXPECT_STREQ(ComposePath("/a", drive.c_str(), out), "");
  EXPECT_EQ(out[kPathCapacity], 'z');
  // The output may be the buffer that holds the base.
  char shared[kPathCapacity] = "/a/b";
  EXPECT_STREQ(ComposePath(shared, "../c", shared), "/a/c");
  EXPECT_STREQ(FolderBagPath(shared, shared), "/a/c/folder.bag");
  EXPECT_STREQ(FolderIniPath("/a/c", shared), "/a/c/folder.ini");
}

TEST(SiblingPathTest, NamesAFileBesideAnother) {
  char out[kPathCapacity];
  EXPECT_STREQ(SiblingPath("/scripts/run.msf", "script.log", out), "/scripts/script.log");
  EXPECT_STREQ(SiblingPath("c:\\scripts\\run.txt", "script.log", out), "c:\\scripts/script.log");
  EXPECT_STREQ(SiblingPath("run.msf", "script.log", out), "./script.log");
  // An over-long path is refused, not cut back to one of its ancestors.
  std::string deep = "/a/" + std::string(260, 'd') + "/run.msf";
  EXPECT_STREQ(SiblingPath(deep.c_str(), "x", out), "");
}

TEST(CutLastComponentTest, CutsAtTheLastSeparator) {
  struct {
    const char* path;
    const char* after;
    const char* result;
  } cases[] = {
      {"/a/b/c", "/a/b", "/a/b"}, {"c:\\a\\b", "c:\\a", "c:\\a"}, {"/x", "", ""},
      {"\\x", "", ""},            {"name", "name", ""},           {"", "", ""},
      {"/a\\b", "/a", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[kPathCapacity];
    std::strcpy(buf, c.path);
    EXPECT_STREQ(CutLastComponent(buf), c.result);
    EXPECT_STREQ(buf, c.after);
  }
}

TEST(FileQueriesTest, SeePlainFilesOnlyWithoutRegardToCase) {
  ScratchDir dir;
  WriteFile(dir / "Message.TXT", "12345");
  WriteFile(dir / ".hidden", "xx");
  ASSERT_EQ(mkdir((dir / "sub.fld").c_str(), 0755), 0);
  platform::ForgetDirectoryCache();

  EXPECT_TRUE(FileExists((dir / "Message.TXT").c_str()));
  EXPECT_TRUE(FileExists((dir / "message.txt").c_str()));
  EXPECT_TRUE(FileExists((dir.path() + "\\MESSAGE.txt").c_str()));
  EXPECT_TRUE(FileExists((dir / "*.txt").c_str()));
  EXPECT_EQ(FileSize((dir / "message.txt").c_str()), 5u);
  EXPECT_FALSE(FileExists((dir / "sub.fld").c_str()));
  EXPECT_FALSE(FileExists((dir / ".hidden").c_str()));
  EXPECT_FALSE(FileExists((dir / "none").c_str()));
  EXPECT_FALSE(FileExists((dir / "missing/x").c_str()));
  EXPECT_EQ(FileSize((dir / "none").c_str()), 0u);
  EXPECT_EQ(FileSize((dir / "sub.fld").c_str()), 0u);
}

}  // namespace
