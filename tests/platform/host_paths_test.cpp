// Windows-style path texts mapped under the host's root, and the texts that
// must never reach outside it.
#include "platform/host/files/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "abi/host_files.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/text/ascii_case.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::AssembledHost;
using qel::platform::HostPaths;
using qel::platform::MappedPath;

// The mapped root is a directory inside base, with "outside" next to it, so the link tests have a
// real place to escape to.
class HostPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    base = qel::test::test_directory("qel-paths");
    root = base / "root";
    // Created before set_root, which refuses a directory that doesn't exist.
    fs::create_directories(root / "C" / "data");
    fs::create_directories(base / "outside");
    ASSERT_TRUE(paths().set_root(root));
  }
  // Removes symbolic links themselves without following them, so the links made by the tests do no
  // harm here.
  void TearDown() override { fs::remove_all(base); }
  HostPaths& paths() { return host.part<HostPaths>(); }

  AssembledHost host;
  fs::path base, root;
};

// Drive letters, library, member and option names upper-case the ASCII
// letters alone: the neighbours of the letter ranges and non-ASCII bytes pass
// unchanged.
TEST(AsciiUpper, LettersOnly) {
  struct Case {
    char in;
    char want;
  };
  const Case cases[] = {
      {'a', 'A'}, {'m', 'M'}, {'z', 'Z'}, {'A', 'A'}, {'Z', 'Z'},
      {'`', '`'}, {'{', '{'}, {'@', '@'}, {'[', '['}, {'0', '0'}, {'_', '_'}, {' ', ' '},
      {'\0', '\0'}, {'\xc3', '\xc3'}, {'\xe9', '\xe9'}, {'\xff', '\xff'},
  };
  // The failing character is printed as a number because NUL and the non-ASCII bytes would not be
  // readable as text.
  for (const Case& c : cases)
    EXPECT_EQ(qel::platform::ascii_upper(c.in), c.want) << static_cast<int>(c.in);
}

TEST_F(HostPathsTest, TextsMapUnderTheRoot) {
  struct Case {
    const char* text;
    const char* windows;
    const char* local;  // below the root
  };
  // Only the drive letter changes case. Slashes become backslashes, while doubled or trailing
  // separators and "." parts drop out, so "c:\data\env1\" becomes "C:\data\env1". Texts without a
  // drive land on C: because the current directory starts there.
  const Case cases[] = {
      {"C:\\data\\env1", "C:\\data\\env1", "C/data/env1"},
      {"c:\\data\\env1\\", "C:\\data\\env1", "C/data/env1"},
      {"C:/data/env1", "C:\\data\\env1", "C/data/env1"},
      {"C:\\data\\.\\env1", "C:\\data\\env1", "C/data/env1"},
      {"C:\\\\data\\\\env1", "C:\\data\\env1", "C/data/env1"},
      {"D:\\x y\\z", "D:\\x y\\z", "D/x y/z"},
      {"C:\\", "C:\\", "C"},
      {"C:", "C:\\", "C"},
      {"env1", "C:\\env1", "C/env1"},
      {"\\env1", "C:\\env1", "C/env1"},
      {"", "C:\\", "C"},
      {".", "C:\\", "C"},
      {"C:env1", "C:\\env1", "C/env1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MappedPath m;
    // A length of -1 reads the text up to its NUL.
    ASSERT_EQ(paths().map(c.text, -1, &m), 0);
    EXPECT_EQ(m.text, c.windows);
    EXPECT_EQ(m.local, root / c.local);
    // The way back gives the normalised text, not the spelling that was passed in.
    EXPECT_EQ(paths().text_of(m.local), c.windows);
  }

  // Texts without a drive continue the current directory.
  ASSERT_TRUE(paths().set_current("D:\\work"));
  MappedPath m;
  ASSERT_EQ(paths().map("env1", -1, &m), 0);
  EXPECT_EQ(m.text, "D:\\work\\env1");
  ASSERT_EQ(paths().map("\\env1", -1, &m), 0);
  EXPECT_EQ(m.text, "D:\\env1");
  ASSERT_EQ(paths().map("C:env1", -1, &m), 0);
  EXPECT_EQ(m.text, "C:\\env1");
  // A current directory must name its drive and, like a mapped text, may not contain "..".
  EXPECT_FALSE(paths().set_current("work"));
  EXPECT_FALSE(paths().set_current("D:\\..\\x"));

  // A length cuts the text; it may run on past a NUL it does not reach.
  ASSERT_EQ(paths().map("C:\\data\\env1XYZ", 12, &m), 0);
  EXPECT_EQ(m.text, "C:\\data\\env1");
}

TEST_F(HostPathsTest, TextsThatCouldLeaveTheRootAreRefused) {
  // Held as std::string so that the text with a NUL inside keeps all 8 characters. "C:\data\..\x"
  // would end up inside the root, yet it is refused too: ".." is not resolved.
  const std::string cases[] = {
      "C:\\..\\..\\etc\\passwd",
      "C:\\data\\..\\x",
      "..",
      "..\\x",
      "C:..",
      "/etc/passwd",
      "/",
      "\\\\server\\share\\x",
      "//server/share",
      "C:\\data:stream",
      "CC:\\x",
      "1:\\x",
      std::string("C:\\da\0ta", 8),
      "C:\\" + std::string(300, 'x'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    MappedPath m;
    // A marker that shows a refusal leaves the caller's result as it was.
    m.text = "untouched";
    EXPECT_EQ(paths().map(text.data(), static_cast<int32_t>(text.size()), &m), host_path_missing);
    EXPECT_EQ(m.text, "untouched");
  }
  MappedPath m;
  EXPECT_EQ(paths().map(nullptr, 3, &m), host_path_missing);
}

TEST_F(HostPathsTest, LinksOutOfTheRootAreRefusedAndLinksInsideAreFollowed) {
  std::ofstream(base / "outside" / "secret") << "x";
  fs::create_directory_symlink(base / "outside", root / "C" / "out");
  fs::create_symlink(base / "outside" / "secret", root / "C" / "data" / "secret");
  fs::create_directory_symlink(root / "C" / "data", root / "C" / "alias");

  MappedPath m;
  EXPECT_EQ(paths().map("C:\\out", -1, &m), host_path_missing);
  EXPECT_EQ(paths().map("C:\\out\\secret", -1, &m), host_path_missing);
  // The file doesn't exist, but the link above it leads outside, so the existing part of a path
  // has to be checked even when its end is missing.
  EXPECT_EQ(paths().map("C:\\out\\new-file", -1, &m), host_path_missing);
  EXPECT_EQ(paths().map("C:\\data\\secret", -1, &m), host_path_missing);
  ASSERT_EQ(paths().map("C:\\alias\\x", -1, &m), 0);
  // The link is followed for the check only: the local path keeps "alias" and isn't rewritten to
  // "data".
  EXPECT_EQ(m.local, root / "C" / "alias" / "x");

  // The root itself reached through a link is the same root.
  fs::create_directory_symlink(root, base / "root-link");
  ASSERT_TRUE(paths().set_root(base / "root-link"));
  EXPECT_EQ(paths().map("C:\\data", -1, &m), 0);
  EXPECT_EQ(paths().map("C:\\out", -1, &m), host_path_missing);
  EXPECT_FALSE(paths().set_root(base / "missing"));
  // A local path outside the root has no Windows text, and the answer is an empty string.
  EXPECT_EQ(paths().text_of(base / "outside"), "");
}

}  // namespace
