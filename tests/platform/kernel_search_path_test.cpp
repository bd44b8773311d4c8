// The search path's finders through the kernel's slots: members by bare
// name, "LIB.MEMBER" and host path, of each member type, with and without
// the auto-search byte (A160); where a member is to be written (A164); files
// by path or along the search directories (A166). Each as a table of name
// forms.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "abi/host_services.h"
#include "platform/host/text/options.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::test::counted;

// Three libraries lie on the search path: RO can only be read, ENVS comes next and MORE last. Each
// member or file is kept in one of them, so the library an answer names shows how far the search
// went.
class KernelSearchPath : public qel::test::KernelEnvFixture {
 protected:
  KernelSearchPath() : KernelEnvFixture("kernel-search-path") {}

  void SetUp() override {
    KernelEnvFixture::SetUp();
    library("RO", "ro");
    more = library("MORE", "more");
    touch("ro/shared.qel7bdat");
    // RO is assigned a second time, now read-only, once its file is in place.
    library("RO", "ro", qel::platform::host_libref_read_only);
    touch("envs/prices.qel7bdat");
    touch("more/rates.qel7bdat");
    touch("more/view1.qel7bvew");
    touch("more/prog.qel");
    touch("envs/readme.txt");
    // This catalog is created through the store, while the touched members hold just an "x". The
    // finders must answer those by their file names without needing valid contents.
    ASSERT_EQ(qel::store::Catalog::create(envs, "CAT1"), 0);
    // Split over two levels because common file systems limit a single name to 255 bytes.
    fs::create_directories(root / "C" / long_dir);
    touch(long_dir + "/m.qel7bdat");
    ASSERT_TRUE(
        host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\ro;C:\\envs;C:\\more"));
  }

  // Makes a file below the directory that plays the drive C:. The directory must exist, since
  // opening a stream does not create it.
  void touch(const std::string& local) { std::ofstream(root / "C" / local) << "x"; }

  qel::store::Library more;
  // With "C:\", the separators, "m" and the extension the full path has 3 + 200 + 1 + 50 + 2 + 9 =
  // 265 bytes, more than the 260 of the path buffer the test hands over.
  const std::string long_dir = std::string(200, 'd') + "/" + std::string(50, 'e');
};

TEST_F(KernelSearchPath, FindMemberAnswersEachNameForm) {
  rskcon* c = start();
  ASSERT_NE(c->options, nullptr);
  const std::string long_path = "C:\\" + std::string(200, 'd') + "\\" + std::string(50, 'e') + "\\m";
  // This path has the same length but no file behind it. Both give 1, so the length is refused
  // whether or not the member exists.
  const std::string absent_long_path =
      "C:\\" + std::string(200, 'd') + "\\" + std::string(50, 'f') + "\\m";
  struct Case {
    const char* what;
    std::string name;
    const char* type;
    bool every;
    // 0 is found, 2 is a usable name with nothing behind it, and 1 is a name or type that cannot
    // be used at all. An unassigned library counts as not found and so gives 2.
    int32_t rc;
    const char* libref = nullptr;  // found: the fields handed back
    const char* member = nullptr;
    const char* path = nullptr;
  };
  // The auto-search byte matters for bare names only: without it RATES is not looked for beyond
  // RO, while more.rates and a path are found just the same. A data set request accepts a view,
  // but a DATA request does not.
  const Case cases[] = {
      {"bare, first library holding it", "PRICES", "DATASET ", true, 0, "ENVS    ", "PRICES",
       "C:\\envs\\prices.qel7bdat"},
      {"bare, any case, trailing blanks", "prices  ", "DATASET", true, 0, "ENVS    ", "PRICES",
       "C:\\envs\\prices.qel7bdat"},
      {"bare, a later library", "rates", "DATASET ", true, 0, "MORE    ", "RATES",
       "C:\\more\\rates.qel7bdat"},
      {"bare, first library only", "RATES", "DATASET ", false, 2},
      {"bare, in the first library", "SHARED", "DATASET ", false, 0, "RO      ", "SHARED",
       "C:\\ro\\shared.qel7bdat"},
      {"a view is a data set", "VIEW1", "DATASET ", true, 0, "MORE    ", "VIEW1",
       "C:\\more\\view1.qel7bvew"},
      {"a view is no DATA member", "VIEW1", "DATA    ", true, 2},
      {"a catalog", "CAT1", "CATALOG ", true, 0, "ENVS    ", "CAT1", "C:\\envs\\cat1.qel7bcat"},
      {"a catalog is no data set", "CAT1", "DATASET ", true, 2},
      {"absent", "NOTHERE", "DATASET ", true, 2},
      {"library and member", "more.rates", "DATASET ", false, 0, "MORE    ", "RATES",
       "C:\\more\\rates.qel7bdat"},
      {"library without it", "ENVS.RATES", "DATASET ", true, 2},
      {"library not assigned", "NOPE.RATES", "DATASET ", true, 2},
      {"a path", "C:\\more\\rates", "DATASET ", false, 0, "MORE    ", "RATES",
       "C:\\more\\rates.qel7bdat"},
      {"a path to the file", "C:\\more\\RATES.qel7bdat", "DATASET ", false, 0, "MORE    ",
       "RATES", "C:\\more\\rates.qel7bdat"},
      {"a path without it", "C:\\more\\absent", "DATASET ", true, 2},
      {"a directory that is not there", "C:\\nodir\\rates", "DATASET ", true, 2},
      {"a path of 265 bytes", long_path, "DATASET ", true, 1},
      {"a path of 265 bytes, not there", absent_long_path, "DATASET ", true, 1},
      {"empty", "", "DATASET ", true, 1},
      {"only blanks", "   ", "DATASET ", true, 1},
      {"not a host name", "A-B", "DATASET ", true, 1},
      {"starts with a digit", "1AB", "DATASET ", true, 1},
      {"33 characters", std::string(33, 'A'), "DATASET ", true, 1},
      {"a libref of 9", "ABCDEFGHI.RATES", "DATASET ", true, 1},
      {"no member after the libref", "MORE.", "DATASET ", true, 1},
      {"a path ending in a separator", "C:\\more\\", "DATASET ", true, 1},
      {"a type of no member", "RATES", "PROGRAM ", true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The byte is set on the open connection, and the next call must already follow it.
    c->options->auto_search = k.every ? 1 : 0;
    const counted_str name = counted(k.name);
    // Filled with '?' so that a write shows. The field has no room for a NUL and is read by its
    // eight bytes.
    char libref[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    char member_buf[32] = {};
    counted_str member{sizeof member_buf, 0, member_buf};
    char path[260];
    // With no zero byte in the buffer beforehand, reading the path as a C string below relies on
    // the finder to end it.
    std::memset(path, '?', sizeof path);
    EXPECT_EQ(appa_searchpath_find_member(c, &name, k.type, 1, libref, &member, path, 0), k.rc);
    if (k.rc != 0) {
      EXPECT_EQ(std::string(libref, 8), "????????");  // nothing written
      continue;
    }
    EXPECT_EQ(std::string(libref, 8), k.libref);
    EXPECT_EQ(std::string(member.text, member.length), k.member);
    EXPECT_EQ(std::string(path), k.path);
  }
  // The fields are optional; a member text without room gets the kernel's.
  c->options->auto_search = 1;
  const counted_str rates = counted("RATES");
  EXPECT_EQ(appa_searchpath_find_member(c, &rates, "DATASET ", 1, nullptr, nullptr, nullptr, 0), 0);
  // This text has neither storage nor size, so the finder has to supply a pointer of its own. The
  // test reads it at once and does not free it.
  counted_str none{};
  EXPECT_EQ(appa_searchpath_find_member(c, &rates, "DATASET ", 1, nullptr, &none, nullptr, 0), 0);
  ASSERT_NE(none.text, nullptr);
  EXPECT_EQ(std::string(none.text, none.length), "RATES");
  // A null name is answered like an unusable one and is not followed.
  EXPECT_EQ(appa_searchpath_find_member(c, nullptr, "DATASET ", 1, nullptr, nullptr, nullptr, 0),
            1);
  end(c);
}

TEST_F(KernelSearchPath, WriteMemberAnswersAWritableLibrary) {
  rskcon* c = start();
  struct Case {
    const char* what;
    const char* name;
    // The table separates only success from failure. Which nonzero code comes back is not tested.
    int32_t rc;  // 0 or nonzero
    const char* libref = nullptr;
    const char* member = nullptr;
  };
  // RO comes first on the path but is passed over for a bare name, so NEWDS goes to ENVS. When RO
  // is named outright, or reached by a path, the call fails instead of moving on. The member need
  // not exist yet.
  const Case cases[] = {
      {"bare: the first writable library", "newds", 0, "ENVS    ", "NEWDS"},
      {"an existing one", "PRICES", 0, "ENVS    ", "PRICES"},
      {"a writable library named", "MORE.X", 0, "MORE    ", "X"},
      {"a path", "C:\\more\\y", 0, "MORE    ", "Y"},
      {"a read-only library named", "RO.X", 1},
      {"a path into it", "C:\\ro\\x", 1},
      {"not assigned", "NOPE.X", 1},
      {"not a host name", "A-B", 1},
      {"empty", "", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const counted_str name = counted(k.name);
    char libref[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    char member_buf[32] = {};
    counted_str member{sizeof member_buf, 0, member_buf};
    const int32_t rc = appa_searchpath_write_member(c, &name, "DATASET ", libref, &member, 0, 0);
    // Both sides are reduced to zero or nonzero. A case that fails leaves the fields unread.
    EXPECT_EQ(rc != 0, k.rc != 0);
    if (rc != 0) continue;
    EXPECT_EQ(std::string(libref, 8), k.libref);
    EXPECT_EQ(std::string(member.text, member.length), k.member);
  }
  end(c);
  // With no writable library on the path there is nowhere to write.
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\ro"));
  // A new connection is started after the path is changed, so that it works with RO as its only
  // library.
  c = start();
  const counted_str name = counted("X");
  char libref[8];
  EXPECT_NE(appa_searchpath_write_member(c, &name, "DATASET ", libref, nullptr, 0, 0), 0);
  end(c);
}

TEST_F(KernelSearchPath, FindFileLooksAtAPathOrAlongTheSearchDirectories) {
  rskcon* c = start();
  struct Case {
    const char* what;
    const char* name;
    const char* path;  // null: not found
    const char* libref = nullptr;
  };
  // A full path is looked at only where it says, so C:\more\readme.txt is not found although ENVS
  // has a file of that name. Directories do not count as files, whether given by path or as "..".
  // Forward slashes are accepted and come back as backslashes.
  const Case cases[] = {
      {"bare, a later directory", "prog.qel", "C:\\more\\prog.qel", "MORE    "},
      {"bare, trailing blanks", "readme.txt  ", "C:\\envs\\readme.txt", "ENVS    "},
      {"a path", "C:\\more\\prog.qel", "C:\\more\\prog.qel", "MORE    "},
      {"a path, forward slashes", "C:/envs/readme.txt", "C:\\envs\\readme.txt", "ENVS    "},
      {"a path elsewhere", "C:\\more\\readme.txt", nullptr},
      {"a directory", "C:\\more", nullptr},
      {"bare, absent", "absent.qel", nullptr},
      {"bare, a directory's name", "..", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const counted_str name = counted(k.name);
    // Null means not found. Otherwise the record is read before the next call, and the test does
    // not free it.
    const auto* found =
        static_cast<const rsk_file_place*>(appa_searchpath_find_file(c, &name, 0));
    if (k.path == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    // The path is read by its length and the libref by its eight bytes, so neither relies on a
    // closing NUL.
    EXPECT_EQ(std::string(found->path.text, found->path.length), k.path);
    EXPECT_EQ(std::string(found->libref, 8), k.libref);
  }
  end(c);
}

}  // namespace
