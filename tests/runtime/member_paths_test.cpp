// The member-path kit: one table of path-text cases (extensions, make, setext,
// join, split, same, is_simple, memicmp) with the writers' buffers sized
// exactly, then the file-system routines on temporary trees under a fresh
// temporary root: directory scans at depths 0 to 2, names at the edge of the
// work path, removals and deletes that fail, texts and links that would leave
// the root, rename, delete, directory tests, filerefs named after paths,
// existence and physical paths. No routine may leave a fileref assigned or a
// directory open.
#include "src/runtime/member_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/files/files.h"
#include "platform/host/files/paths.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::HostFiles;
using qel::platform::HostPaths;

// ---- path texts --------------------------------------------------------------------

enum class Op { ext, make, setext, join, split, same, simple, memicmp };

// One row shape serves all eight operations, so the fields change meaning with op. The sense of
// status changes too: for same, 0 means equal and 1 different; for simple, 1 means yes; for join,
// 0 stands for success although the routine returns the length.
struct TextCase {
  Op op;
  // ext: type; make: name; setext, split, simple: path; join: directory;
  // same, memicmp: the first text
  const char* a;
  // With zero or more, just that many characters count, which is why some rows carry trailing
  // letters that must be ignored, as in "x.dZZZ" with length 3.
  int32_t a_length;  // -1: NUL-terminated; setext: -2 for no length cell
  const char* b;     // make: directory; join: name; same, memicmp: second
  int32_t b_length;
  const char* type;  // make, setext
  // At 0 the text and its NUL just fit, and at -1 the buffer is one byte short. For "x.qel7bvew",
  // 10 characters long, that means 11 and 10 bytes.
  int32_t slack;     // writers: capacity = length of `result` + 1 + slack
  int32_t status;
  const char* result;  // writers: the text; ext: the extension; split: "directory|name|extension"
                       // with "~" for a null extension and "=" for one left untouched
};

constexpr int32_t kUnknown = host_member_type_unknown;
constexpr int32_t kMissing = rsk_member_name_missing;
constexpr int32_t kTooLong = host_text_too_long;

// Types are eight characters, blank-padded and case-sensitive, so "data    " or NUL padding is
// unknown. For make, a null, blank or "*" type means no extension, while setext refuses all three.
// The rows also fix the order of checks in make: an unknown type is reported even with a one-byte
// buffer, and a buffer too short is reported ahead of a missing name.
const TextCase kTextCases[] = {
    // Member types and their extensions.
    {Op::ext, "CATALOG ", 0, nullptr, 0, nullptr, 0, 0, "qel7bcat"},
    {Op::ext, "DATA    ", 0, nullptr, 0, nullptr, 0, 0, "qel7bdat"},
    {Op::ext, "DATASET ", 0, nullptr, 0, nullptr, 0, 0, "qel7bdat"},
    {Op::ext, "UTILITY ", 0, nullptr, 0, nullptr, 0, 0, "qel7butl"},
    {Op::ext, "PUTILITY", 0, nullptr, 0, nullptr, 0, 0, "qel7bput"},
    {Op::ext, "INDEX   ", 0, nullptr, 0, nullptr, 0, 0, "qel7bndx"},
    {Op::ext, "MDDB    ", 0, nullptr, 0, nullptr, 0, 0, "qel7bmdb"},
    {Op::ext, "VIEW    ", 0, nullptr, 0, nullptr, 0, 0, "qel7bvew"},
    {Op::ext, "DATAVIEW", 0, nullptr, 0, nullptr, 0, 0, "qel7bvew"},
    {Op::ext, "data    ", 0, nullptr, 0, nullptr, 0, kUnknown, ""},
    {Op::ext, "VIEWS   ", 0, nullptr, 0, nullptr, 0, kUnknown, ""},
    {Op::ext, "DATA\0\0\0\0", 0, nullptr, 0, nullptr, 0, kUnknown, ""},
    {Op::ext, nullptr, 0, nullptr, 0, nullptr, 0, kUnknown, ""},

    // Building directory\name.extension.
    {Op::make, "trades", 6, "C:\\data", 7, "DATA    ", 0, 0, "C:\\data\\trades.qel7bdat"},
    {Op::make, "trades", 6, "C:\\data", 7, "DATA    ", -1, kTooLong, "C:\\data\\trades.qel7bdat"},
    {Op::make, "trades", 6, "C:", 2, "DATA    ", 0, 0, "C:trades.qel7bdat"},
    {Op::make, "trades", 6, "C:\\data", 7, "*", 0, 0, "C:\\data\\trades"},
    {Op::make, "trades", 6, "C:\\data", 7, "*", -1, kTooLong, "C:\\data\\trades"},
    {Op::make, "trades", 6, "C:\\data\\", 8, "DATA    ", 0, 0, "C:\\data\\trades.qel7bdat"},
    {Op::make, "Trades", 6, "C:\\data   ", -1, "VIEW    ", 0, 0, "C:\\data\\Trades.qel7bvew"},
    {Op::make, "trades", -1, "C:\\data", 7, "        ", 0, 0, "C:\\data\\trades"},
    {Op::make, "tradesXX", 6, "C:\\dataXX", 7, nullptr, 0, 0, "C:\\data\\trades"},
    {Op::make, "trades", 6, nullptr, 0, "CATALOG ", 0, 0, "trades.qel7bcat"},
    {Op::make, "trades", 6, "C:\\data", 0, "CATALOG ", 0, 0, "trades.qel7bcat"},
    {Op::make, "trades", 6, "C:\\data", 7, "data    ", 0, kUnknown, ""},
    {Op::make, "", 0, "C:\\data", 7, "DATA    ", 0, kMissing, "C:\\data\\"},
    {Op::make, "\0x", 2, "C:\\data", 7, "DATA    ", 0, kMissing, "C:\\data\\"},
    {Op::make, "", 0, "C:\\data", 7, "DATA    ", -1, kTooLong, "C:\\data\\"},

    // Giving a path's file name an extension.
    {Op::setext, "x.d", -2, nullptr, 0, "VIEW    ", 0, 0, "x.qel7bvew"},
    {Op::setext, "x.d", -2, nullptr, 0, "VIEW    ", -1, kTooLong, "x.qel7bvew"},
    {Op::setext, "x.", -1, nullptr, 0, "VIEW    ", 0, 0, "x..qel7bvew"},
    {Op::setext, "x.", -1, nullptr, 0, "VIEW    ", -1, kTooLong, "x..qel7bvew"},
    {Op::setext, "C:\\a\\b", 6, nullptr, 0, "DATA    ", 0, 0, "C:\\a\\b.qel7bdat"},
    {Op::setext, "C:\\a\\b", 6, nullptr, 0, "DATA    ", -1, kTooLong, "C:\\a\\b.qel7bdat"},
    {Op::setext, "C:\\a\\b.c.d", -1, nullptr, 0, "DATA    ", 0, 0, "C:\\a\\b.qel7bdat"},
    {Op::setext, "C:x.y", -1, nullptr, 0, "CATALOG ", 0, 0, "C:x.qel7bcat"},
    {Op::setext, "x.dZZZ", 3, nullptr, 0, "VIEW    ", 0, 0, "x.qel7bvew"},
    {Op::setext, "\\.profile", -1, nullptr, 0, "VIEW    ", 4, 1, "\\.profile"},
    {Op::setext, "a\\b\\", -1, nullptr, 0, "DATA    ", 4, 1, "a\\b\\"},
    {Op::setext, "", -1, nullptr, 0, "DATA    ", 4, 1, ""},
    {Op::setext, "x.d", -1, nullptr, 0, "data    ", 4, kUnknown, "x.d"},
    {Op::setext, "x.d", -1, nullptr, 0, "*", 4, kUnknown, "x.d"},
    {Op::setext, "x.d", -1, nullptr, 0, "        ", 4, kUnknown, "x.d"},
    {Op::setext, "x.d", -1, nullptr, 0, nullptr, 4, kUnknown, "x.d"},

    // Joining a directory and a name.
    {Op::join, "C:\\a", -1, "b", -1, nullptr, 0, 0, "C:\\a\\b"},
    {Op::join, "C:\\a", -1, "b", -1, nullptr, -1, kTooLong, "C:\\a\\b"},
    {Op::join, "C:\\a\\", -1, "b", -1, nullptr, 0, 0, "C:\\a\\b"},
    {Op::join, "C:", -1, "b", -1, nullptr, 0, 0, "C:b"},
    {Op::join, nullptr, 0, "b", -1, nullptr, 0, 0, "b"},
    {Op::join, "", -1, "b", 1, nullptr, -1, kTooLong, "b"},
    {Op::join, "C:\\a", -1, "", -1, nullptr, 0, 0, "C:\\a\\"},
    {Op::join, "C:\\abc", 4, "bcd", 2, nullptr, 0, 0, "C:\\a\\bc"},

    // Splitting into directory, name and extension.
    {Op::split, "C:\\a\\b.c.d", -1, nullptr, 0, nullptr, 0, 0, "C:\\a\\|b|c.d"},
    {Op::split, "a\\b\\", -1, nullptr, 0, nullptr, 0, 0, "a\\|b|="},
    {Op::split, "C:x.y", -1, nullptr, 0, nullptr, 0, 0, "C:|x|y"},
    {Op::split, "abc", -1, nullptr, 0, nullptr, 0, 0, "|abc|~"},
    {Op::split, "", -1, nullptr, 0, nullptr, 0, 0, "||="},
    {Op::split, "\\", -1, nullptr, 0, nullptr, 0, 0, "||="},
    {Op::split, "C:\\", -1, nullptr, 0, nullptr, 0, 0, "|C:|="},
    {Op::split, "C:", -1, nullptr, 0, nullptr, 0, 0, "C:||~"},
    {Op::split, "x.", -1, nullptr, 0, nullptr, 0, 0, "|x|"},
    {Op::split, ".profile", -1, nullptr, 0, nullptr, 0, 0, "||profile"},
    {Op::split, "a.b\\c", -1, nullptr, 0, nullptr, 0, 0, "a.b\\|c|~"},
    {Op::split, "C:\\a\\b.c.dZZZ", 10, nullptr, 0, nullptr, 0, 0, "C:\\a\\|b|c.d"},

    // Directories compared.
    {Op::same, "C:\\Data\\", -1, "c:\\data", -1, nullptr, 0, 0, ""},
    {Op::same, "C:\\Data", -1, "C:\\Data2", -1, nullptr, 0, 1, ""},
    {Op::same, "C:\\a\\\\", -1, "C:\\a", -1, nullptr, 0, 1, ""},
    {Op::same, "\\", -1, "", -1, nullptr, 0, 0, ""},
    {Op::same, "C:\\aXX", 4, "c:\\A\\", 5, nullptr, 0, 0, ""},
    {Op::same, "C:\\a", -1, "C:\\b", -1, nullptr, 0, 1, ""},
    {Op::same, nullptr, 0, "C:\\a", -1, nullptr, 0, 1, ""},
    {Op::same, "C:\\a", -1, nullptr, 0, nullptr, 0, 1, ""},

    // One relative name.
    {Op::simple, "abc", -1, nullptr, 0, nullptr, 0, 1, ""},
    {Op::simple, "abc\\", -1, nullptr, 0, nullptr, 0, 1, ""},
    {Op::simple, "a\\b", -1, nullptr, 0, nullptr, 0, 0, ""},
    {Op::simple, "\\abc", -1, nullptr, 0, nullptr, 0, 0, ""},
    {Op::simple, "C:abc", -1, nullptr, 0, nullptr, 0, 0, ""},
    {Op::simple, "ab\\\\", -1, nullptr, 0, nullptr, 0, 0, ""},
    {Op::simple, "ab\\c", 3, nullptr, 0, nullptr, 0, 1, ""},
    {Op::simple, ":", -1, nullptr, 0, nullptr, 0, 1, ""},
    {Op::simple, "", -1, nullptr, 0, nullptr, 0, 1, ""},

    // Case-blind bytes through the host's table.
    {Op::memicmp, "abc", 3, "ABC", 0, nullptr, 0, 0, ""},
    {Op::memicmp, "abc", 3, "abd", 0, nullptr, 0, 1, ""},
    {Op::memicmp, "abc", 2, "abd", 0, nullptr, 0, 0, ""},
    {Op::memicmp, "x", 0, "y", 0, nullptr, 0, 0, ""},
    {Op::memicmp, "x", -1, "y", 0, nullptr, 0, 0, ""},
    {Op::memicmp, "a\xe9", 2, "A\xc9", 0, nullptr, 0, 1, ""},
    {Op::memicmp, "a\0b", 3, "A\0B", 0, nullptr, 0, 0, ""},
};

// A buffer of exactly `size` bytes of its own, so a write past it is caught.
std::unique_ptr<char[]> exact_buffer(std::size_t size, char fill) {
  std::unique_ptr<char[]> b(new char[size]);
  // The fill character lets a caller see which bytes a routine left alone.
  std::memset(b.get(), fill, size);
  return b;
}

// Renders a pointer and length from the split as text, with "~" for null. For a non-null p, n must
// not be negative, since the cast would turn it into a huge size.
std::string slice(const char* p, int32_t n) {
  return p == nullptr ? "~" : std::string(p, static_cast<std::size_t>(n));
}

// The rows need the host but no directory tree, so the plain fixture is enough.
class MemberPathTexts : public qel::test::HostFixture {};

TEST_F(MemberPathTexts, EdgeCases) {
  int row = 0;
  for (const TextCase& c : kTextCases) {
    // The row number counts from 0 in table order, so a failure can be matched to its entry even
    // when several rows share the same first text.
    SCOPED_TRACE(testing::Message() << "row " << row++ << ": " << (c.a ? c.a : "(null)"));
    // Each row needs a non-null result, also where it is not compared, because the string is built
    // before the operation is chosen.
    const std::string want = c.result;
    // "C:\data\trades.qel7bdat" has 23 characters, so slack 0 gives 24 bytes and slack -1 gives
    // 23, with no room for the NUL.
    const int32_t capacity = static_cast<int32_t>(want.size()) + 1 + c.slack;
    switch (c.op) {
      case Op::ext: {
        // The extension is exactly eight characters without a terminator, so it is compared by
        // length. On an unknown type all eight bytes must stay as they were.
        char ext[8];
        std::memset(ext, '#', 8);
        EXPECT_EQ(rsk_memtype_ext(c.a, ext), c.status);
        EXPECT_EQ(std::string(ext, 8), c.status == 0 ? want : "########");
        break;
      }
      case Op::make: {
        auto out = exact_buffer(static_cast<std::size_t>(capacity), '#');
        // A value no routine would return as a length, so the checks below can tell that the cell
        // is written on success and left alone on failure.
        int32_t length = -5;
        const int32_t rc =
            rsk_path_make(out.get(), capacity, &length, c.a, c.a_length, c.type, c.b, c.b_length);
        EXPECT_EQ(rc, c.status);
        if (rc == 0) {
          EXPECT_EQ(length, static_cast<int32_t>(want.size()));
          EXPECT_STREQ(out.get(), c.result);
        } else {
          EXPECT_EQ(length, -5);
        }
        if (rc == kMissing) {  // the directory stays written
          EXPECT_STREQ(out.get(), c.result);
        }
        if (rc == kUnknown) {  // nothing written
          EXPECT_EQ(out[0], '#');
        }
        break;
      }
      case Op::setext: {
        const std::string input = c.a;
        auto path = exact_buffer(static_cast<std::size_t>(capacity), '#');
        // The path is edited in place, so the buffer must first hold the input and its NUL. A new
        // row must make result plus slack at least as long as its input, because this copy does
        // not check.
        std::memcpy(path.get(), input.c_str(), input.size() + 1);
        // The cell works both ways: it gives the length of the old path, or -1 for a
        // NUL-terminated one, and receives the new length. Rows with -2 pass no cell at all, and
        // the routine must then go by the NUL.
        int32_t length = c.a_length;
        int32_t* length_cell = c.a_length == -2 ? nullptr : &length;
        const int32_t rc = rsk_path_setext(path.get(), capacity, length_cell, c.type);
        EXPECT_EQ(rc, c.status);
        // The extension is replaced from the first dot of the file name, so "b.c.d" becomes
        // "b.qel7bdat". A dot that ends the name is kept, which gives "x..qel7bvew". A path with
        // no name before the dot, or ending in a backslash, gives status 1.
        if (rc == 0) {
          EXPECT_STREQ(path.get(), c.result);
          if (c.a_length != -2) {
            EXPECT_EQ(length, static_cast<int32_t>(want.size()));
          }
        } else {
          EXPECT_STREQ(path.get(), input.c_str());  // left unchanged
          EXPECT_EQ(length, c.a_length);
        }
        break;
      }
      case Op::join: {
        auto out = exact_buffer(static_cast<std::size_t>(capacity), '#');
        const int32_t rc = rsk_path_join(out.get(), capacity, c.a, c.a_length, c.b, c.b_length);
        if (c.status == 0) {
          // Unlike make, join returns the length of the text: "C:\a" and "b" give 6. No second
          // backslash is added after "C:\a\", and none after "C:".
          EXPECT_EQ(rc, static_cast<int32_t>(want.size()));
          EXPECT_STREQ(out.get(), c.result);
        } else {
          EXPECT_EQ(rc, c.status);
          // The whole buffer is compared, so a join that does not fit must not leave even a
          // partial text.
          EXPECT_EQ(std::string(out.get(), static_cast<std::size_t>(capacity)),
                    std::string(static_cast<std::size_t>(capacity), '#'));
        }
        break;
      }
      case Op::split: {
        const char* dir = nullptr;
        const char* name = nullptr;
        // The marker shows whether the routine touched the extension at all. Three outcomes
        // differ: a path ending in a backslash leaves it untouched, "abc" sets it to null, and
        // "x." gives an empty text that is not null.
        const char* ext = "=";
        int32_t dl = -9, nl = -9, el = 1;
        EXPECT_EQ(rsk_path_split(c.a, c.a_length, &dir, &dl, &name, &nl, &ext, &el), 0);
        // The parts are pointers into the caller's text and not copies, and the directory begins
        // where the text begins, even when its length is 0.
        EXPECT_EQ(dir, c.a);
        // Comparing up to a NUL works here because a returned extension points into the row's own
        // literal, which ends in one.
        const bool untouched = ext != nullptr && std::strcmp(ext, "=") == 0;
        const std::string got = slice(dir, dl) + "|" + slice(name, nl) + "|" +
                                (untouched ? "=" : slice(ext, el));
        EXPECT_EQ(got, c.result);
        // Each output is optional, so a call that asks for nothing must still succeed.
        EXPECT_EQ(rsk_path_split(c.a, c.a_length, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
                  0);
        break;
      }
      case Op::same:
        // Case and one trailing backslash are ignored, so "C:\Data\" equals "c:\data", but
        // "C:\a\\" with two differs from "C:\a". A null text against a real directory counts as
        // different.
        EXPECT_EQ(rsk_path_same(c.a, c.a_length, c.b, c.b_length), c.status);
        break;
      case Op::simple:
        // A single trailing backslash is allowed, while a separator inside or in front, two at the
        // end, or a drive prefix make the answer 0. With length 3, "ab\c" is read as "ab\" and
        // passes.
        EXPECT_EQ(rsk_path_is_simple(c.a, c.a_length), c.status);
        break;
      case Op::memicmp:
        // The one length covers both texts, and zero or less compares nothing and gives 0. Bytes
        // after a NUL still count, and the pair 0xE9 and 0xC9 stays different.
        EXPECT_EQ(rsk_memicmp(c.a, c.b, c.a_length), c.status);
        break;
    }
  }
}

// ---- file-system routines ---------------------------------------------------------------

class MemberPathFiles : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    // The host must exist before its root can be set, so the base class goes first. The directory
    // outside lies beside the root, as a target that the routines must not reach.
    HostFixture::SetUp();
    base = qel::test::test_directory("qel-member-paths");
    root = base / "root";
    fs::create_directories(root / "C");
    fs::create_directories(base / "outside");
    ASSERT_TRUE(host.part<HostPaths>().set_root(root));
  }
  void TearDown() override {
    // The counts are read and the tree is removed while the host still exists, ahead of the base
    // class's own teardown.
    EXPECT_EQ(files().filerefs_alive(), 0u) << "a routine left a fileref assigned";
    EXPECT_EQ(files().directories_open(), 0u) << "a routine left a directory open";
    fs::remove_all(base);
    HostFixture::TearDown();
  }

  HostFiles& files() { return host.part<HostFiles>(); }
  // Maps an entry such as "t/a" to the real file behind "C:\t\a". The argument must be relative,
  // since an absolute path on the right of the slash would replace the root.
  fs::path local(const std::string& below_c) const { return root / "C" / below_c; }

  // Entries below C:, "name/" for a directory; a name ending in "/" is made a
  // directory, any other a file holding its own name.
  void make_tree(const std::vector<std::string>& entries) {
    // Entries are added to whatever tree is there, and an existing file of the same name is
    // rewritten. An entry must not be empty, because its last character is read.
    for (const std::string& e : entries) {
      if (e.back() == '/') {
        fs::create_directories(local(e));
      } else {
        fs::create_directories(local(e).parent_path());
        // Holding its own entry as content, a file can still be recognised after a rename:
        // "d/b.txt=d/a.txt" is the former a.txt.
        std::ofstream(local(e)) << e;
      }
    }
  }
  // Everything below `dir`, relative to it, sorted; links are not followed.
  static std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error-code form makes a directory that is missing give an empty list instead of an
    // exception.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      std::string rel = it->path().lexically_relative(dir).generic_string();
      // Links are tested first because is_directory follows them, and a link to a directory would
      // otherwise be listed as one.
      if (it->is_symlink()) rel += "@";
      else if (it->is_directory()) rel += "/";
      else {
        std::ifstream in(it->path());
        rel += "=" + std::string(std::istreambuf_iterator<char>(in), {});
      }
      out.push_back(rel);
    }
    // Directory order is not specified, so sorting is what makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> tree() const { return listing(root / "C"); }

  // The root lies inside base, so removing base at the end also clears the files outside the root.
  fs::path base, root;
};

// The three scans differ in the depth they pass, and clear and remove call their own routines.
enum class Walk { scan0, scan1, scan2, clear, remove };

struct WalkCase {
  const char* what;
  std::vector<std::string> entries;  // below C:
  Walk walk;
  // The sense depends on the routine. A scan gives 0 for success, 1 for a failure and -1 when
  // there is no such directory; remove gives 0 for success, but clear gives 1.
  int32_t result;
  std::vector<std::string> left;  // listing of C: afterwards
};

TEST_F(MemberPathFiles, WalksAtEachDepth) {
  const std::vector<std::string> nested = {"t/a", "t/s/b", "t/s/d/x", "t/s/e"};
  // The scan of s at depth 0 deletes b, stops at d, and s cannot go.
  const std::vector<std::string> nested_left = {"t/", "t/s/", "t/s/d/", "t/s/d/x=t/s/d/x",
                                                "t/s/e=t/s/e"};
  // The depth is how many levels of subdirectories may be emptied and removed. With the nested
  // tree, depth 1 allows t/s but not t/s/d, so s stays and the scan fails, whereas depth 2 clears
  // it all. At depth 0 meeting a subdirectory ends the walk with 0, and later names such as z1
  // remain. Clear and remove reach as far as depth 1, remove also takes the directory itself, and
  // both count a missing directory as done.
  const WalkCase cases[] = {
      {"depth 0 stops at the first subdirectory",
       {"t/a1", "t/a2", "t/m/x", "t/z1", "t/z2"},
       Walk::scan0,
       0,
       {"t/", "t/m/", "t/m/x=t/m/x", "t/z1=t/z1", "t/z2=t/z2"}},
      {"depth 1 empties one level", {"t/f1", "t/s1/g1", "t/s1/g2", "t/s2/", "t/f2"}, Walk::scan1, 0,
       {"t/"}},
      {"depth 1 on a deeper tree fails", nested, Walk::scan1, 1, nested_left},
      {"depth 2 on the deeper tree", nested, Walk::scan2, 0, {"t/"}},
      {"clear", {"t/f1", "t/s1/g1"}, Walk::clear, 1, {"t/"}},
      {"clear of a deeper tree fails", nested, Walk::clear, 0, nested_left},
      {"remove", {"t/f1", "t/s1/g1", "u/keep"}, Walk::remove, 0, {"u/", "u/keep=u/keep"}},
      {"remove of a deeper tree fails", nested, Walk::remove, 1, nested_left},
      {"scan of a missing directory", {"u/keep"}, Walk::scan1, -1, {"u/", "u/keep=u/keep"}},
      {"clear of a missing directory", {"u/keep"}, Walk::clear, 1, {"u/", "u/keep=u/keep"}},
      {"remove of a missing directory", {"u/keep"}, Walk::remove, 0, {"u/", "u/keep=u/keep"}},
      {"scan of a file", {"t"}, Walk::scan1, -1, {"t=t"}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty C:, so the remains of one walk cannot show up in the next
    // listing.
    fs::remove_all(root / "C");
    fs::create_directories(root / "C");
    make_tree(c.entries);
    // A writable array, because clear and remove may shift the path within it. Its length is 4,
    // and some calls pass -1 instead so that both ways of giving the length are used.
    char path[] = "C:\\t";
    int32_t result = 0;
    switch (c.walk) {
      case Walk::scan0: result = rsk_dir_scan(path, 4, 0); break;
      case Walk::scan1: result = rsk_dir_scan(path, 4, 1); break;
      case Walk::scan2: result = rsk_dir_scan(path, -1, 2); break;
      case Walk::clear: result = rsk_dir_clear(path, 4); break;
      case Walk::remove: result = rsk_dir_remove(path, -1); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(tree(), c.left);
    // Also checked here and not just at teardown, so that a leak is reported with the case that
    // caused it.
    EXPECT_EQ(files().filerefs_alive(), 0u);
    EXPECT_EQ(files().directories_open(), 0u);
  }
}

TEST_F(MemberPathFiles, ClearAndRemoveTakeBlankPaddedPaths) {
  make_tree({"t/f", "t/s/g", "u/f"});
  const std::vector<std::string> before = tree();
  // An empty or blank path does not stand for the current directory here, as it does in a scan.
  // Nothing is deleted, and both routines return 1, which is success for clear but failure for
  // remove.
  for (const char* blank : {"", "     "}) {
    std::string path = blank;
    EXPECT_EQ(rsk_dir_clear(path.data(), static_cast<int32_t>(path.size())), 1);
    EXPECT_EQ(rsk_dir_remove(path.data(), static_cast<int32_t>(path.size())), 1);
  }
  EXPECT_EQ(rsk_dir_clear(nullptr, 0), 1);
  EXPECT_EQ(rsk_dir_remove(nullptr, 0), 1);
  EXPECT_EQ(tree(), before);

  char clear_path[] = "  C:\\t  ";
  // The eight characters are two blanks, the four of the path and two more blanks. The text moves
  // to the front and the blanks follow it, so the length stays 8.
  EXPECT_EQ(rsk_dir_clear(clear_path, 8), 1);
  EXPECT_STREQ(clear_path, "C:\\t    ");  // left-justified in place
  EXPECT_EQ(tree(), (std::vector<std::string>{"t/", "u/", "u/f=u/f"}));

  char remove_path[] = "   C:\\u";
  EXPECT_EQ(rsk_dir_remove(remove_path, -1), 0);
  EXPECT_STREQ(remove_path, "C:\\u   ");
  EXPECT_EQ(tree(), (std::vector<std::string>{"t/"}));
}

TEST_F(MemberPathFiles, AnEmptyPathScansTheCurrentDirectory) {
  make_tree({"cur/f1", "cur/f2", "cur/sub/x", "other/f"});
  // Makes the current directory differ from C:\, so that "other" shows whether the scan stayed
  // inside it.
  ASSERT_TRUE(host.part<HostPaths>().set_current("C:\\cur"));
  EXPECT_EQ(rsk_dir_scan("", 0, 0), 0);
  EXPECT_EQ(tree(), (std::vector<std::string>{"cur/", "cur/sub/", "cur/sub/x=cur/sub/x", "other/",
                                               "other/f=other/f"}));
  // A null path means the current directory as well. Depth 1 now empties and removes the
  // subdirectory that stopped the first scan, while cur itself stays.
  EXPECT_EQ(rsk_dir_scan(nullptr, -1, 1), 0);
  EXPECT_EQ(tree(), (std::vector<std::string>{"cur/", "other/", "other/f=other/f"}));
}

TEST_F(MemberPathFiles, NamesAtTheEdgeOfTheWorkPath) {
  // A directory text of 100 characters: with its "\" the entries start at 101,
  // so a name of 158 characters just fits the 260 bytes with the NUL.
  const std::string dir_name(97, 'L');
  const std::string dir_text = "C:\\" + dir_name;
  ASSERT_EQ(dir_text.size(), 100u);
  // 158 and 159 characters, one on each side of the limit: 101 + 158 + 1 is exactly 260. The first
  // letters a, b and c put the name that is too long in the middle of the walk.
  const std::string fits = "a" + std::string(157, 'x');
  const std::string over = "b" + std::string(158, 'x');
  make_tree({dir_name + "/" + fits, dir_name + "/" + over, dir_name + "/c"});
  EXPECT_EQ(rsk_dir_scan(dir_text.c_str(), -1, 0), 1);  // noted, and the walk goes on
  // Just the long name is left. The file c, which comes after it, was still deleted, so a name
  // that does not fit is recorded without ending the walk.
  const std::vector<std::string> left = {over + "=" + dir_name + "/" + over};
  EXPECT_EQ(listing(local(dir_name)), left);

  // A subdirectory emptied and removed after it does not hide that failure.
  make_tree({dir_name + "/c/d"});
  EXPECT_EQ(rsk_dir_scan(dir_text.c_str(), -1, 1), 1);
  EXPECT_FALSE(fs::exists(local(dir_name + "/c")));
  EXPECT_EQ(listing(local(dir_name)), left);

  // The path itself, its "\" and the NUL must fit: 258 characters do, 259 do
  // not, unless the 259th is the "\".
  const std::string top(200, 'P');
  // 3 + 200 + 1 + 54 makes 258, and the added backslash and the NUL bring it to 260. One character
  // more would need 261.
  const std::string p258 = "C:\\" + top + "\\" + std::string(54, 'Q');
  const std::string p259 = "C:\\" + top + "\\" + std::string(55, 'R');
  ASSERT_EQ(p258.size(), 258u);
  ASSERT_EQ(p259.size(), 259u);
  make_tree({top + "/" + std::string(54, 'Q') + "/", top + "/" + std::string(55, 'R') + "/",
             top + "/" + std::string(54, 'S') + "/"});
  EXPECT_EQ(rsk_dir_scan(p258.c_str(), -1, 1), 0);
  // The directory exists, so the answer is the failure value 1 and not the -1 for a missing one.
  EXPECT_EQ(rsk_dir_scan(p259.c_str(), -1, 1), 1);
  // This path already ends in a backslash, so none is added and 259 characters plus the NUL still
  // fit.
  const std::string p259_slash = "C:\\" + top + "\\" + std::string(54, 'S') + "\\";
  ASSERT_EQ(p259_slash.size(), 259u);
  EXPECT_EQ(rsk_dir_scan(p259_slash.c_str(), -1, 1), 0);

  // Entries of a 258-character directory never fit: each is a failure, and
  // every one is left.
  make_tree({top + "/" + std::string(54, 'Q') + "/f"});
  // The entry name would start at offset 259, which leaves room for the NUL alone, so even a
  // single letter is too long.
  EXPECT_EQ(rsk_dir_scan(p258.c_str(), -1, 1), 1);
  EXPECT_TRUE(fs::exists(local(top + "/" + std::string(54, 'Q') + "/f")));
}

TEST_F(MemberPathFiles, FailedRemovalsAndDeletesStopTheWalkAsFailures) {
  make_tree({"t/s1/x", "t/s2/y"});
  // The armed failure hits the first directory removal, that of t/s1. Its file x is already gone
  // by then, and the walk ends before it reaches t/s2.
  host.faults().fail("files.dir_remove", host_file_failed);
  EXPECT_EQ(rsk_dir_scan("C:\\t", -1, 1), 1);
  EXPECT_EQ(tree(), (std::vector<std::string>{"t/", "t/s1/", "t/s2/", "t/s2/y=t/s2/y"}));

  host.faults().fail("files.dir_remove", host_file_failed);
  char path[] = "C:\\t";
  // The same failure is reported as 0 here, because clear returns 1 for success. The empty s1 left
  // by the first scan is where it strikes again.
  EXPECT_EQ(rsk_dir_clear(path, -1), 0);
  EXPECT_EQ(tree(), (std::vector<std::string>{"t/", "t/s1/", "t/s2/", "t/s2/y=t/s2/y"}));

  make_tree({"t/a", "t/b", "t/c"});
  // The first file, t/a, cannot be deleted, and the walk stops there, so nothing in the tree
  // changes.
  host.faults().fail("files.delete", host_file_failed);
  EXPECT_EQ(rsk_dir_remove(path, -1), 1);
  EXPECT_EQ(tree(), (std::vector<std::string>{"t/", "t/a=t/a", "t/b=t/b", "t/c=t/c", "t/s1/",
                                               "t/s2/", "t/s2/y=t/s2/y"}));

  // The removal of the directory itself fails.
  fs::remove_all(local("t"));
  make_tree({"t/a"});
  // The file is deleted first, so the first directory removal to fail is that of t, which stays
  // behind empty.
  host.faults().fail("files.dir_remove", host_file_failed);
  EXPECT_EQ(rsk_dir_remove(path, -1), 1);
  EXPECT_EQ(tree(), (std::vector<std::string>{"t/"}));
}

TEST_F(MemberPathFiles, NothingOutsideTheRootIsReadWrittenOrDeleted) {
  const fs::path outside = base / "outside";
  std::ofstream(outside / "keep") << "keep";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "sub" / "inner") << "inner";
  make_tree({"t/a", "t/z"});
  fs::create_directory_symlink(outside, local("t/dlink"));
  fs::create_symlink(outside / "keep", local("t/flink"));
  // Taken before the first call, to be compared with the state at the end.
  const std::vector<std::string> outside_before = listing(outside);
  // The listing hides errors by returning what it has, so the count makes sure there is something
  // to compare: keep, sub and sub/inner.
  ASSERT_EQ(outside_before.size(), 3u);

  // The walk cannot delete the links' entries: it stops there as a failure,
  // and the outside tree is neither listed nor touched.
  char path[] = "C:\\t";
  EXPECT_EQ(rsk_dir_remove(path, -1), 1);
  // The file a, which comes first, is gone, the walk ended at dlink, and so flink and z were not
  // reached.
  EXPECT_EQ(tree(), (std::vector<std::string>{"t/", "t/dlink@", "t/flink@", "t/z=t/z"}));

  // A tree through the link reads as not there.
  EXPECT_EQ(rsk_dir_scan("C:\\t\\dlink", -1, 2), -1);
  EXPECT_EQ(rsk_dir_scan("C:\\t\\dlink\\sub", -1, 2), -1);
  char through[] = "C:\\t\\dlink";
  // Remove and clear give the same answers as for any missing directory, which is a success for
  // both.
  EXPECT_EQ(rsk_dir_remove(through, -1), 0);  // "not there"
  EXPECT_EQ(rsk_dir_clear(through, -1), 1);

  // The texts try links, paths through a link, parent steps with and without a drive, a path of
  // the machine itself and a network share.
  const std::string texts[] = {
      "C:\\t\\flink",         "C:\\t\\dlink",     "C:\\t\\dlink\\keep", "C:\\..\\..\\outside\\keep",
      "..\\outside\\keep",    outside.string() + "/keep",                "\\\\host\\share\\keep",
      "C:\\t\\dlink\\sub",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const int32_t n = static_cast<int32_t>(t.size());
    // Each routine answers as if the file did not exist: 1 from delete, rename, the two tests and
    // the physical path, and -1 from the scan. For rsk_path_exists, 0 is the value that means
    // present.
    EXPECT_EQ(rsk_file_delete(t.data(), n), 1);
    EXPECT_EQ(rsk_path_not_dir(t.data(), n), 1);
    EXPECT_EQ(rsk_path_exists(t.data(), n), 1);
    EXPECT_EQ(rsk_file_rename(t.data(), n, "moved", -1), 1);
    EXPECT_EQ(rsk_dir_scan(t.data(), n, 1), -1);
    char out[host_path_max];
    int32_t out_length = 0;
    EXPECT_EQ(rsk_fileref_physical(t.data(), n, out, host_path_max, &out_length), 1);
  }
  // A new name that climbs out of the directory.
  EXPECT_EQ(rsk_file_rename("C:\\t\\z", -1, "..\\..\\escaped", -1), 1);
  EXPECT_TRUE(fs::exists(local("t/z")));
  EXPECT_FALSE(fs::exists(base / "escaped"));
  EXPECT_EQ(listing(outside), outside_before);
}

TEST_F(MemberPathFiles, LinksInsideTheRootAreRemovedThemselves) {
  make_tree({"t/f", "other/"});
  // Both links point inside the root, so here the walk may delete them. Deleting the link must not
  // touch the directory it points to.
  fs::create_directory_symlink(local("other"), local("t/dlink"));
  fs::create_symlink(local("t/f"), local("t/flink"));
  char path[] = "C:\\t";
  EXPECT_EQ(rsk_dir_remove(path, -1), 0);
  // The status of the entry itself is read, without following a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local("t"))));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(local("other"))));
}

TEST_F(MemberPathFiles, RenameInTheSameDirectory) {
  make_tree({"d/a.txt", "d/c.txt", "d/taken.txt"});
  struct Case {
    const char* path;
    const char* new_name;
    int32_t result;
  };
  const std::string long_name(260, 'n');
  // The rows run in order on one tree, and the first is the one that succeeds. A target that
  // exists is refused, even when it is the file's own name, and the failing rows leave c.txt in
  // place for the steps below.
  const Case cases[] = {
      {"C:\\d\\a.txt", "b.txt", 0},
      {"C:\\d\\c.txt", "taken.txt", 1},  // never replaces
      {"C:\\d\\c.txt", "c.txt", 1},
      {"C:\\d\\missing", "m.txt", 1},
      {"C:\\d\\c.txt", long_name.c_str(), 1},  // the new path does not fit
      {"C:\\d\\c.txt", "sub\\c.txt", 1},       // no such directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -> " + c.new_name);
    EXPECT_EQ(rsk_file_rename(c.path, -1, c.new_name, -1), c.result);
  }
  // The failure applies to one call: the rename after it succeeds without the fault being cleared.
  host.faults().fail("files.rename", host_file_failed);
  EXPECT_EQ(rsk_file_rename("C:\\d\\c.txt", -1, "e.txt", -1), 1);
  ASSERT_TRUE(host.part<HostPaths>().set_current("C:\\d"));
  // A relative path is taken from the current directory, and both lengths cut off the trailing
  // letters, so c.txt becomes e.txt within C:\d.
  EXPECT_EQ(rsk_file_rename("c.txtXX", 5, "e.txtYY", 5), 0);
  // The contents identify the sources: b.txt came from a.txt, e.txt from c.txt, and taken.txt
  // still holds its own text.
  EXPECT_EQ(tree(), (std::vector<std::string>{"d/", "d/b.txt=d/a.txt", "d/e.txt=d/c.txt",
                                               "d/taken.txt=d/taken.txt"}));
}

TEST_F(MemberPathFiles, DeleteNotDirAndExists) {
  make_tree({"d/f", "d/sub/", "d/g"});
  struct Case {
    const char* path;
    int32_t length;
    int32_t not_dir;
    int32_t exists;
    int32_t deleted;
  };
  // For all three results 0 means yes: it is a directory, it exists, it was deleted. The second
  // row repeats the first after its file has gone, so it expects 1 throughout. Directories are
  // refused by delete, the empty path is the current directory, and a path above the root reads as
  // missing.
  const Case cases[] = {
      {"C:\\d\\f", -1, 1, 0, 0},   {"C:\\d\\f", -1, 1, 1, 1},     {"C:\\d\\sub", -1, 0, 0, 1},
      {"C:\\d\\sub\\", -1, 0, 0, 1}, {"C:\\d", -1, 0, 0, 1},       {"C:\\", -1, 0, 0, 1},
      {"", 0, 0, 0, 1},            {"C:\\d\\gXYZ", 6, 1, 0, 0},  {"C:\\..\\d", -1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The two questions come before the delete, which would change their answers.
    EXPECT_EQ(rsk_path_not_dir(c.path, c.length), c.not_dir);
    EXPECT_EQ(rsk_path_exists(c.path, c.length), c.exists);
    EXPECT_EQ(rsk_file_delete(c.path, c.length), c.deleted);
  }
  EXPECT_EQ(tree(), (std::vector<std::string>{"d/", "d/sub/"}));
  make_tree({"d/h"});
  host.faults().fail("files.delete", host_file_failed);
  EXPECT_EQ(rsk_file_delete("C:\\d\\h", -1), 1);
  EXPECT_TRUE(fs::exists(local("d/h")));
}

TEST_F(MemberPathFiles, FilerefNamedAfterThePath) {
  struct Case {
    const char* path;
    int32_t length;
    int32_t status;
    const char* fileref;
    const char* text;
  };
  // The fileref is the last part of the path in upper case, padded to eight characters, and a
  // trailing backslash is dropped first. Eight letters still fit, while eleven, a dot or no name
  // at all are invalid. The directories are not created here, so they need not exist.
  const Case cases[] = {
      {"C:\\data\\env1\\", -1, 0, "ENV1    ", "C:\\data\\env1"},
      {"C:\\data\\Env2", -1, 0, "ENV2    ", "C:\\data\\Env2"},
      {"C:\\data\\env3XYZ", 12, 0, "ENV3    ", "C:\\data\\env3"},
      {"lib8name", -1, 0, "LIB8NAME", "C:\\lib8name"},
      {"C:\\data\\toolongname", -1, host_name_invalid, nullptr, nullptr},
      {"C:\\data\\a.b", -1, host_name_invalid, nullptr, nullptr},
      {"C:\\", -1, host_name_invalid, nullptr, nullptr},
      {"C:\\..\\x", -1, host_path_missing, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rsk_path_fileref(c.path, c.length), c.status);
    if (c.fileref == nullptr) {
      // The count can be exactly 0 because each successful row clears its own fileref before the
      // next one runs.
      EXPECT_EQ(files().filerefs_alive(), 0u);
      continue;
    }
    // The look-up uses the padded name. The bound text keeps the case of the path and is made
    // absolute, so "lib8name" gives "C:\lib8name".
    const auto bound = files().fileref(c.fileref);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->text, c.text);
    EXPECT_EQ(bound->engine, "DISK    ");
    // The one routine whose purpose is to leave a fileref assigned.
    EXPECT_EQ(files().clear(c.fileref), 0);
  }
}

TEST_F(MemberPathFiles, PhysicalPathOfAText) {
  struct Case {
    const char* text;
    int32_t length;
    int32_t result;
    const char* physical;
  };
  // In parentheses the path is taken out: quoted text runs to the closing quote and keeps its
  // blanks, while unquoted text ends at a blank or a quote, so "(C:\a b)" gives "C:\a". A missing
  // end is accepted. With nothing after the parenthesis, the text is a plain file name, "C:\(".
  // Steps above the root are refused with or without quotes.
  const Case cases[] = {
      {"", 0, 0, "C:\\"},
      {"C:\\data", -1, 0, "C:\\data"},
      {"data\\sub", -1, 0, "C:\\data\\sub"},
      {"('C:\\x y\\z')", -1, 0, "C:\\x y\\z"},
      {"( 'C:\\x y\\z' )", -1, 0, "C:\\x y\\z"},
      {"(C:\\a b)", -1, 0, "C:\\a"},
      {"('C:\\a", -1, 0, "C:\\a"},
      {"(C:\\q'r')", -1, 0, "C:\\q"},
      {"(   ", -1, 0, "C:\\("},
      {"('C:\\x y\\z')XYZ", 12, 0, "C:\\x y\\z"},
      {"..\\x", -1, 1, nullptr},
      {"('..\\x')", -1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[host_path_max];
    std::memset(out, '#', sizeof out);
    // Stays at -3 when the call fails, which shows that the length is written on success alone.
    int32_t length = -3;
    EXPECT_EQ(rsk_fileref_physical(c.text, c.length, out, host_path_max, &length), c.result);
    if (c.result != 0) {
      EXPECT_EQ(length, -3);
      continue;
    }
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), c.physical);
    EXPECT_EQ(out[length], '#');  // no terminator
  }

  // The out buffer's capacity: exactly fits, one short.
  const std::string want = "C:\\data";
  // No NUL is stored, so the seven characters need just seven bytes, unlike the path writers
  // above, which need one more.
  for (int32_t capacity : {7, 6}) {
    auto out = exact_buffer(static_cast<std::size_t>(capacity), '#');
    int32_t length = -3;
    const int32_t rc = rsk_fileref_physical("C:\\data", -1, out.get(), capacity, &length);
    if (capacity == 7) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(length, 7);
      EXPECT_EQ(std::string(out.get(), 7), want);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(length, -3);
      // With one byte too few, neither the buffer nor the length is touched, so no shortened path
      // can be taken for a real one.
      EXPECT_EQ(std::string(out.get(), 6), "######");
    }
  }
}

}  // namespace
