// The host's file services reached through the modules' service stubs:
// generated and chosen fileref names, unknown filerefs, existence and physical
// paths, directory listings (order, entries, end), delete, rename, directory
// removal, the path-text services, and texts or links that would leave the
// root. Each test works under a fresh temporary root.
#include "platform/host/files/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/files/paths.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::HostFiles;
using qel::platform::HostPaths;

// Eight blanks fill one fileref name field. Passed to an assignment they ask the host to generate
// a name, and the same text is expected as the engine of a fileref assigned without one.
constexpr char kBlanks[] = "        ";

// The served root and the outside directory are siblings under base, so a text such as
// C:\..\outside would land on something real if the host followed it. That makes the refusals
// meaningful rather than a side effect of a missing target.
class HostFilesTest : public qel::test::HostFixture {
 protected:
  // The base fixture is set up first, then the directories, then the host is pointed at the root.
  // Only the C folder is created below the root, which is why a later rename to D: is expected to
  // find no directory.
  void SetUp() override {
    HostFixture::SetUp();
    base = qel::test::test_directory("qel-files");
    root = base / "root";
    fs::create_directories(root / "C" / "data");
    fs::create_directories(base / "outside");
    ASSERT_TRUE(host.part<HostPaths>().set_root(root));
  }
  // Removing base takes root and outside together. remove_all deletes symbolic links themselves
  // without following them, so links left by a test do no harm here.
  void TearDown() override {
    fs::remove_all(base);
    HostFixture::TearDown();
  }

  HostFiles& files() { return host.part<HostFiles>(); }
  // Builds the local path directly, with forward slashes and without the host's own path mapping,
  // so the expectations do not depend on the code being tested.
  fs::path local(const std::string& below_c) { return root / "C" / below_c; }
  // Missing parent directories are created, so a test can write data/full/x in one call. An
  // existing file is truncated, and binary mode keeps the byte count equal to the string's size.
  void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, so comparing the result with non-empty
  // content also proves that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Assigns a generated fileref: its name, or "" when the host refused.
  std::string assign(const std::string& path) {
    // The ninth byte holds the literal's terminator; the name itself is the first eight bytes,
    // which the service overwrites with the generated name.
    char ref[9] = "        ";
    if (host_util_fileref_assign(ref, path.data(), static_cast<int32_t>(path.size()), 0,
                                 task()) != 0)
      return {};
    return std::string(ref, 8);
  }
  void* task() { return host_current_task(); }

  fs::path base, root;
};

// ---- filerefs ----------------------------------------------------------------

TEST_F(HostFilesTest, GeneratedNamesAreFreshAndWrittenBack) {
  // These arrays have no room for a terminator, so they must be turned into strings with an
  // explicit length of 8.
  char a[8], b[8];
  std::memcpy(a, kBlanks, 8);
  std::memcpy(b, kBlanks, 8);
  // A length of -1 means the text runs to its terminator. The next call gives the length instead:
  // data\y is 6 characters, and being relative it is placed below C:\.
  ASSERT_EQ(host_util_fileref_assign(a, "C:\\data\\x", -1, 0, task()), 0);
  ASSERT_EQ(host_util_fileref_assign(b, "data\\y", 6, 0, task()), 0);
  // Generated names are #LN followed by a five-digit counter that starts at 1 for a fresh host.
  EXPECT_EQ(std::string(a, 8), "#LN00001");
  EXPECT_EQ(std::string(b, 8), "#LN00002");
  EXPECT_EQ(files().filerefs_alive(), 2u);
  ASSERT_TRUE(files().fileref(std::string(a, 8)));
  EXPECT_EQ(files().fileref(std::string(a, 8))->text, "C:\\data\\x");
  EXPECT_EQ(files().fileref(std::string(a, 8))->local, local("data/x"));
  EXPECT_EQ(files().fileref(std::string(b, 8))->text, "C:\\data\\y");
  EXPECT_EQ(files().fileref(std::string(b, 8))->engine, kBlanks);

  // A refused text assigns nothing, writes nothing and uses up no name.
  char c[8];
  std::memcpy(c, kBlanks, 8);
  EXPECT_EQ(host_util_fileref_assign(c, "C:\\..\\x", -1, 0, task()), host_path_missing);
  EXPECT_EQ(std::string(c, 8), kBlanks);
  EXPECT_EQ(files().filerefs_alive(), 2u);
  ASSERT_EQ(host_util_fileref_assign(c, "C:\\data\\z   ", -1, 0, task()), 0);
  EXPECT_EQ(std::string(c, 8), "#LN00003");
  EXPECT_EQ(files().fileref("#LN00003")->text, "C:\\data\\z");  // trailing blanks dropped

  // A cleared name is not handed out again while the counter moves on.
  EXPECT_EQ(host_util_fileref_clear(a, task()), 0);
  EXPECT_EQ(assign("C:\\data"), "#LN00004");
  // Neither b nor c is terminated, so this also relies on the service reading exactly eight bytes
  // of the name.
  for (const char* ref : {b, c}) EXPECT_EQ(host_util_fileref_clear(ref, task()), 0);
  EXPECT_EQ(host_util_fileref_clear("#LN00004", task()), 0);
  EXPECT_EQ(files().filerefs_alive(), 0u);
}

// Covers names the caller picks instead of leaving the field blank. Accepted names are known
// afterwards in upper case, and refused ones must leave no fileref behind.
TEST_F(HostFilesTest, ChosenNamesAreUpperCasedAndChecked) {
  struct Case {
    const char* name;  // 8 bytes
    const char* key;   // how it is known afterwards, or nullptr when refused
  };
  // A name starts with a letter or underscore, goes on with letters, digits or underscores, and
  // may have blanks only at its end. So A1_B2 passes, while 1ABC, A B and a name with leading
  // blanks do not. #LN00009 is refused too, which keeps callers out of the generated names.
  const Case cases[] = {
      {"mylib   ", "MYLIB   "}, {"A1_B2   ", "A1_B2   "}, {"_X      ", "_X      "},
      {"ABCDEFGH", "ABCDEFGH"}, {"1ABC    ", nullptr},    {"A B     ", nullptr},
      {"A-B     ", nullptr},    {"#LN00009", nullptr},    {"  AB    ", nullptr},
      {"A.B     ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char ref[8];
    std::memcpy(ref, c.name, 8);
    const int32_t rc = host_util_fileref_assign(ref, "C:\\data", -1, 0, task());
    EXPECT_EQ(std::string(ref, 8), c.name);  // a chosen name is not rewritten
    if (c.key == nullptr) {
      EXPECT_EQ(rc, host_name_invalid);
      EXPECT_EQ(files().filerefs_alive(), 0u);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(files().fileref(c.key));
    EXPECT_EQ(files().fileref(c.key)->text, "C:\\data");
    EXPECT_EQ(host_util_fileref_clear(c.name, task()), 0);  // looked up case-blind
    EXPECT_EQ(files().filerefs_alive(), 0u);
  }
  // A null name is an error, unlike a blank one, because there would be nowhere to write a
  // generated name back.
  EXPECT_EQ(host_util_fileref_assign(nullptr, "C:\\data", -1, 0, task()), host_name_invalid);

  // Assigning a name again binds it to the new path.
  char ref[8];
  std::memcpy(ref, "TRADES  ", 8);
  ASSERT_EQ(host_util_fileref_assign(ref, "C:\\data\\one", -1, 0, task()), 0);
  ASSERT_EQ(host_util_fileref_assign(ref, "C:\\data\\two", -1, 0, task()), 0);
  EXPECT_EQ(files().filerefs_alive(), 1u);
  // The lookup also accepts the name without its padding: TRADES finds the entry that was assigned
  // as TRADES followed by two blanks.
  EXPECT_EQ(files().fileref("TRADES")->text, "C:\\data\\two");
  EXPECT_EQ(host_util_fileref_clear(ref, task()), 0);
}

// One fileref is kept alive throughout, so the services have to miss in a table that is not empty.
// #LN00002 is the name the generator would hand out next, and it must not be known before that
// happens.
TEST_F(HostFilesTest, UnknownFilerefsAreReportedByEveryService) {
  ASSERT_EQ(assign("C:\\data"), "#LN00001");
  for (const char* ref : {"NOSUCH  ", "#LN00002", kBlanks}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(host_util_fileref_clear(ref, task()), host_fileref_unknown);
    EXPECT_EQ(host_util_file_exists(ref, task()), host_fileref_unknown);
    // This service returns a pointer and has no status, so an unknown fileref shows as null.
    EXPECT_EQ(host_util_fileref_path(nullptr, ref, task(), 1, 0), nullptr);
    // The handle starts out non-null, pointing at itself, so finding null afterwards proves that
    // the failed open wrote to it.
    void* handle = &handle;
    EXPECT_EQ(host_util_dir_open(ref, task(), &handle), host_fileref_unknown);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(host_util_file_delete(ref, task()), host_fileref_unknown);
  }
  EXPECT_EQ(host_util_fileref_clear(nullptr, task()), host_fileref_unknown);
  EXPECT_EQ(host_util_fileref_path(nullptr, nullptr, task(), 1, 0), nullptr);
  EXPECT_EQ(files().filerefs_alive(), 1u);
  EXPECT_EQ(host_util_fileref_clear("#LN00001", task()), 0);
  EXPECT_EQ(host_util_fileref_clear("#LN00001", task()), host_fileref_unknown);
}

// Assigning a fileref does not require its path to exist: the missing paths below are assigned
// successfully, and it is the existence service that reports them.
TEST_F(HostFilesTest, ExistsAndPhysicalPath) {
  write(local("data/f.txt"), "x");
  // The link's target lies inside the root but is not there. The link can therefore be assigned,
  // yet counts as missing because existence is judged by the target.
  fs::create_symlink(root / "C" / "gone", local("data/dangling"));
  struct Case {
    const char* path;
    int32_t exists;
    const char* physical;
  };
  const Case cases[] = {
      {"C:\\data\\f.txt", 0, "C:\\data\\f.txt"},
      {"c:/data/", 0, "C:\\data"},
      {"data", 0, "C:\\data"},
      {"", 0, "C:\\"},
      {"C:\\data\\missing", host_path_missing, "C:\\data\\missing"},
      {"C:\\data\\dangling", host_path_missing, "C:\\data\\dangling"},
      {"C:\\x y\\z", host_path_missing, "C:\\x y\\z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string ref = assign(c.path);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(host_util_file_exists(ref.data(), task()), c.exists);
    const host_path_text* text = host_util_fileref_path(nullptr, ref.data(), task(), 1, 0);
    ASSERT_NE(text, nullptr);
    // The returned record carries its own length, so the text is taken by that count and not by
    // looking for a terminator.
    EXPECT_EQ(std::string(text->text, static_cast<std::size_t>(text->length)), c.physical);
    EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
  }
}

// Here the name serves twice: in upper case and padded to eight as the fileref's key, and in its
// given case as the last part of the path. Thus env1 in C:\data is known as ENV1 and leads to
// C:\data\env1.
TEST_F(HostFilesTest, EngineAssignmentNamesTheFilerefAfterTheName) {
  struct Case {
    const char* name;
    int32_t name_length;
    const char* directory;
    int32_t directory_length;
    int32_t status;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"env1", -1, "C:\\data", -1, 0, "ENV1    ", "C:\\data\\env1"},
      {"env1xyz", 4, "C:\\data\\", 8, 0, "ENV1    ", "C:\\data\\env1"},
      {"Trades_1", -1, "C:", -1, 0, "TRADES_1", "C:\\Trades_1"},
      {"work", -1, nullptr, 0, 0, "WORK    ", "C:\\work"},
      {"toolong12", -1, "C:\\data", -1, host_name_invalid, nullptr, nullptr},
      {"", -1, "C:\\data", -1, host_name_invalid, nullptr, nullptr},
      {"a.b", -1, "C:\\data", -1, host_name_invalid, nullptr, nullptr},
      {"1ab", -1, "C:\\data", -1, host_name_invalid, nullptr, nullptr},
      {"env1", -1, "C:\\..", -1, host_path_missing, nullptr, nullptr},
      {"env1", -1, "\\\\server\\share", -1, host_path_missing, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_util_fileref_assign_engine(c.name, c.name_length, c.directory,
                                              c.directory_length, "DISK    ", task()),
              c.status);
    if (c.key == nullptr) {
      EXPECT_EQ(files().filerefs_alive(), 0u);
      continue;
    }
    ASSERT_TRUE(files().fileref(c.key));
    EXPECT_EQ(files().fileref(c.key)->text, c.text);
    EXPECT_EQ(files().fileref(c.key)->engine, "DISK    ");
    EXPECT_EQ(host_util_fileref_clear(c.key, task()), 0);
  }
}

// ---- directory listings ---------------------------------------------------------

struct Listed {
  std::string name;
  int32_t kind;
  // Directories and links are expected to report 0 here; only ordinary files carry their byte
  // count.
  int64_t size;
  // Comparing all three fields lets a whole listing be checked against the expected vector at
  // once, including its order and length.
  bool operator==(const Listed&) const = default;
};
// Lets the test framework print an entry readably when two listings differ, for example b.txt/2/3
// if the kind were 2.
std::ostream& operator<<(std::ostream& os, const Listed& e) {
  return os << e.name << "/" << e.kind << "/" << e.size;
}

// Entries are created out of order on purpose. After the two dot entries the names follow in byte
// order, where capitals precede small letters: B comes before a, and b.txt before c.
TEST_F(HostFilesTest, ListingGivesDotsFirstThenNamesInOrderThenTheEnd) {
  write(local("data/b.txt"), "abc");
  write(local("data/c"), "");
  write(local("data/B"), "12345");
  fs::create_directory(local("data/a"));
  fs::create_directory_symlink(local("data/a"), local("data/d"));
  const std::string ref = assign("C:\\data");
  void* handle = nullptr;
  ASSERT_EQ(host_util_dir_open(ref.data(), task(), &handle), 0);
  EXPECT_EQ(files().directories_open(), 1u);

  std::vector<Listed> listed;
  // The caller owns the position. It starts at 0, moves on by one with each successful read and
  // stays put when the end is reported.
  int64_t position = 0;
  for (;;) {
    char name[host_path_max];
    // Filling the buffer first means that the terminator checked below must have been written by
    // the service. The fill of the entry record does the same for its reserved field.
    std::memset(name, 'X', sizeof name);
    int32_t length = -1;
    host_dir_entry entry;
    std::memset(&entry, 0xAB, sizeof entry);
    const int64_t before = position;
    const int32_t rc = host_util_dir_read(&position, handle, name, &length, &entry, 1, 0);
    if (rc == host_end_of_data) {
      EXPECT_EQ(position, before);
      break;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(position, before + 1);
    ASSERT_GE(length, 1);
    EXPECT_EQ(name[length], '\0');
    EXPECT_EQ(entry.reserved, 0);
    listed.push_back({std::string(name, static_cast<std::size_t>(length)), entry.kind, entry.size});
  }
  const std::vector<Listed> expected = {
      {".", host_dir_entry_directory, 0},   {"..", host_dir_entry_directory, 0},
      {"B", host_dir_entry_file, 5},        {"a", host_dir_entry_directory, 0},
      {"b.txt", host_dir_entry_file, 3},    {"c", host_dir_entry_file, 0},
      {"d", host_dir_entry_file, 0},  // a link is listed as itself
  };
  EXPECT_EQ(listed, expected);

  // The end stays the end; the entry record may be left out.
  char name[host_path_max];
  int32_t length = 0;
  EXPECT_EQ(host_util_dir_read(&position, handle, name, &length, nullptr, 1, 0), host_end_of_data);
  // Reading may jump back even after the end was reached. Positions 0 and 1 are the dot entries,
  // so position 2 gives B.
  int64_t again = 2;
  ASSERT_EQ(host_util_dir_read(&again, handle, name, &length, nullptr, 1, 0), 0);
  EXPECT_EQ(std::string(name, static_cast<std::size_t>(length)), "B");
  int64_t negative = -1;
  EXPECT_EQ(host_util_dir_read(&negative, handle, name, &length, nullptr, 1, 0),
            host_request_invalid);
  EXPECT_EQ(host_util_dir_read(nullptr, handle, name, &length, nullptr, 1, 0),
            host_request_invalid);

  EXPECT_EQ(host_util_dir_close(handle), 0);
  EXPECT_EQ(files().directories_open(), 0u);
  // Once closed, the handle is refused for a second close and for a read, although its value is
  // unchanged.
  EXPECT_EQ(host_util_dir_close(handle), host_request_invalid);
  int64_t start = 0;
  EXPECT_EQ(host_util_dir_read(&start, handle, name, &length, nullptr, 1, 0), host_request_invalid);
  EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
}

// If reads counted through the live directory, removing a at position 2 would move b into its
// place, and the next read at position 3 would return c. Seeing all the names shows that the
// listing does not shift under the reader.
TEST_F(HostFilesTest, DeletingWhileReadingMissesNoEntry) {
  for (const char* n : {"a", "b", "c", "d"}) write(local(std::string("data/") + n), n);
  const std::string ref = assign("C:\\data");
  void* handle = nullptr;
  ASSERT_EQ(host_util_dir_open(ref.data(), task(), &handle), 0);
  std::vector<std::string> seen;
  int64_t position = 0;
  char name[host_path_max];
  int32_t length = 0;
  while (host_util_dir_read(&position, handle, name, &length, nullptr, 1, 0) == 0) {
    seen.emplace_back(name, static_cast<std::size_t>(length));
    // The dot entries stand for the directory itself and its parent, so they must not be passed to
    // remove.
    if (seen.back() != "." && seen.back() != "..") fs::remove(local("data/" + seen.back()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "a", "b", "c", "d"}));
  EXPECT_TRUE(fs::is_empty(local("data")));
  EXPECT_EQ(host_util_dir_close(handle), 0);
  EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
}

// A file, a missing path and a link to a file all give the same status, and in each case the
// handle is set to null.
TEST_F(HostFilesTest, OnlyDirectoriesOpen) {
  write(local("data/f"), "x");
  fs::create_symlink(local("data/f"), local("data/flink"));
  for (const char* path : {"C:\\data\\f", "C:\\data\\missing", "C:\\data\\flink"}) {
    SCOPED_TRACE(path);
    const std::string ref = assign(path);
    ASSERT_FALSE(ref.empty());
    void* handle = &handle;
    EXPECT_EQ(host_util_dir_open(ref.data(), task(), &handle), host_path_missing);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
  }
  const std::string ref = assign("C:\\data");
  // The directory itself is fine here; the call fails for want of a place to put the handle, and
  // the count below shows that no listing was left open.
  EXPECT_EQ(host_util_dir_open(ref.data(), task(), nullptr), host_request_invalid);
  EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
  EXPECT_EQ(files().directories_open(), 0u);
}

// ---- delete, rename, remove ------------------------------------------------------------

TEST_F(HostFilesTest, DeleteRemovesFilesAndLinksButNotDirectories) {
  write(local("data/f"), "x");
  write(local("data/target"), "keep");
  fs::create_directory(local("data/sub"));
  fs::create_symlink(local("data/target"), local("data/flink"));
  fs::create_directory_symlink(local("data/sub"), local("data/dlink"));
  // A member with its journal, and one whose journal cannot be removed.
  write(local("data/m.qel7bcat"), "member");
  write(local("data/m.qel7bcat-journal"), "journal");
  write(local("data/n.qel7bcat"), "member");
  fs::create_directory(local("data/n.qel7bcat-journal"));
  struct Case {
    const char* path;
    int32_t status;
    const char* gone;  // below C:, or nullptr
  };
  // The rows run in order and build on each other: the second finds f already gone because the
  // first deleted it. For m the row checks that the journal went along with the member, and the
  // member itself is checked after the loop. For n a directory stands in the journal's place,
  // which makes the whole delete fail.
  const Case cases[] = {
      {"C:\\data\\f", 0, "data/f"},
      {"C:\\data\\f", host_path_missing, nullptr},
      {"C:\\data\\sub", host_file_failed, nullptr},
      {"C:\\data\\flink", 0, "data/flink"},
      {"C:\\data\\dlink", 0, "data/dlink"},
      {"C:\\data\\m.qel7bcat", 0, "data/m.qel7bcat-journal"},
      {"C:\\data\\n.qel7bcat", host_file_failed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string ref = assign(c.path);
    EXPECT_EQ(host_util_file_delete(ref.data(), task()), c.status);
    if (c.gone != nullptr) {
      // symlink_status looks at the link itself, so a link left behind would be noticed even if
      // its target were gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(local(c.gone))));
    }
    EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
  }
  // Deleting flink and dlink must take away the links alone, so the file and the directory they
  // pointed to are still expected here.
  EXPECT_EQ(read(local("data/target")), "keep");
  EXPECT_TRUE(fs::is_directory(local("data/sub")));
  EXPECT_FALSE(fs::exists(local("data/m.qel7bcat")));
  EXPECT_EQ(read(local("data/n.qel7bcat")), "member") << "refused, the member is kept";

  // The knob fails the next delete only, touching nothing.
  write(local("data/g"), "x");
  const std::string ref = assign("C:\\data\\g");
  host.faults().fail("files.delete", host_file_failed);
  EXPECT_EQ(host_util_file_delete(ref.data(), task()), host_file_failed);
  EXPECT_TRUE(fs::exists(local("data/g")));
  EXPECT_EQ(host_util_file_delete(ref.data(), task()), 0);
  EXPECT_FALSE(fs::exists(local("data/g")));
  EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
}

TEST_F(HostFilesTest, RenameNeverReplaces) {
  write(local("data/a"), "A");
  write(local("data/b"), "B");
  write(local("data/target"), "T");
  fs::create_symlink(local("data/target"), local("data/link"));
  struct Case {
    const char* from;
    const char* to;
    int32_t status;
  };
  // Order matters: a has to survive six refused attempts before it becomes a2 and then a3.
  // Renaming a to itself fails like any other existing target. The link row moves the link and
  // leaves its target alone, and the last row shows that trailing blanks are dropped from the
  // source.
  const Case cases[] = {
      {"C:\\data\\a", "C:\\data\\b", host_file_failed},
      {"C:\\data\\a", "C:\\data\\a", host_file_failed},
      {"C:\\data\\missing", "C:\\data\\c", host_path_missing},
      {"C:\\data\\a", "C:\\nodir\\c", host_path_missing},
      {"C:\\data\\a", "C:\\..\\outside\\a", host_path_missing},
      {"C:\\..\\outside\\x", "C:\\data\\x", host_path_missing},
      {"C:\\data\\a", "D:\\a2", host_path_missing},  // D: has no folder yet
      {"C:\\data\\a", "C:\\data\\a2", 0},
      {"C:\\data\\link", "C:\\data\\link2", 0},
      {"data\\a2   ", "data\\a3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(host_util_file_rename(c.from, -1, c.to, -1, task()), c.status);
  }
  EXPECT_EQ(read(local("data/a3")), "A");
  EXPECT_EQ(read(local("data/b")), "B");
  EXPECT_FALSE(fs::exists(local("data/a")));
  EXPECT_TRUE(fs::is_symlink(local("data/link2")));
  EXPECT_EQ(read(local("data/target")), "T");
  EXPECT_TRUE(fs::is_empty(base / "outside"));

  host.faults().fail("files.rename", host_file_failed);
  EXPECT_EQ(host_util_file_rename("C:\\data\\b", -1, "C:\\data\\b2", -1, task()), host_file_failed);
  EXPECT_TRUE(fs::exists(local("data/b")));
  // The armed failure was used up by the call before, so this one goes through. The lengths cut
  // the texts: 9 characters are C:\data\b, and 10 are C:\data\b2 without the XYZ.
  EXPECT_EQ(host_util_file_rename("C:\\data\\b", 9, "C:\\data\\b2XYZ", 10, task()), 0);
  EXPECT_EQ(read(local("data/b2")), "B");
}

TEST_F(HostFilesTest, DirectoryRemovalTakesOnlyEmptyDirectoriesAndLinksThemselves) {
  fs::create_directories(local("data/empty"));
  fs::create_directories(local("data/blank"));
  write(local("data/full/x"), "x");
  write(local("data/f"), "x");
  fs::create_directory_symlink(local("data/full"), local("data/dlink"));
  fs::create_symlink(local("data/f"), local("data/flink"));
  struct Case {
    const char* path;
    int32_t length;
    int32_t status;
  };
  // The second row repeats the first and finds the directory gone. Length 13 cuts the last text to
  // C:\data\empty, so it reports the same. A link to a directory can be removed even when the
  // directory is full, since only the link goes; a link to a file is refused like a file.
  const Case cases[] = {
      {"C:\\data\\empty", -1, 0},
      {"C:\\data\\empty", -1, host_path_missing},
      {"C:\\data\\blank     ", -1, 0},
      {"C:\\data\\full", -1, host_file_failed},
      {"C:\\data\\f", -1, host_file_failed},
      {"C:\\data\\flink", -1, host_file_failed},
      {"C:\\data\\dlink", -1, 0},
      {"C:\\..\\outside", -1, host_path_missing},
      {"C:\\data\\emptyXYZ", 13, host_path_missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(host_kernel_dir_remove(c.path, c.length), c.status);
  }
  EXPECT_FALSE(fs::exists(local("data/empty")));
  EXPECT_FALSE(fs::exists(local("data/blank")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(local("data/dlink"))));
  // The directory behind dlink keeps its content, which shows that removal did not pass through
  // the link.
  EXPECT_EQ(read(local("data/full/x")), "x");
  EXPECT_TRUE(fs::is_symlink(local("data/flink")));
  EXPECT_TRUE(fs::exists(base / "outside"));

  fs::create_directories(local("data/e2"));
  // As with delete, the injected failure applies to one call: the directory is still there after
  // it, and the repeated call removes it.
  host.faults().fail("files.dir_remove", host_file_failed);
  EXPECT_EQ(host_kernel_dir_remove("C:\\data\\e2", -1), host_file_failed);
  EXPECT_TRUE(fs::exists(local("data/e2")));
  EXPECT_EQ(host_kernel_dir_remove("C:\\data\\e2", -1), 0);
}

// ---- texts and links that would leave the root ------------------------------------------

TEST_F(HostFilesTest, NothingOutsideTheRootIsReachable) {
  write(base / "outside" / "secret", "s");
  write(base / "outside" / "dir" / "inner", "i");
  fs::create_directory_symlink(base / "outside", local("data/out"));
  fs::create_symlink(base / "outside" / "secret", local("data/slink"));
  // The texts try parent steps, foreign forms, links leading outside, a second colon, an embedded
  // zero byte and an overlong name. The zero byte needs the explicit length of 10, as the string
  // would otherwise end after C:\data\.
  const std::string texts[] = {
      "C:\\..\\outside\\secret", "..\\outside", "/tmp", "\\\\server\\x", "C:\\data\\out",
      "C:\\data\\out\\secret", "C:\\data\\out\\dir", "C:\\data\\slink", "C:\\data:x",
      std::string("C:\\data\\\0x", 10), "C:\\" + std::string(300, 'a'),
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const int32_t n = static_cast<int32_t>(t.size());
    char ref[8];
    std::memcpy(ref, kBlanks, 8);
    EXPECT_EQ(host_util_fileref_assign(ref, t.data(), n, 0, task()), host_path_missing);
    EXPECT_EQ(std::string(ref, 8), kBlanks);
    EXPECT_EQ(host_kernel_dir_remove(t.data(), n), host_path_missing);
    EXPECT_EQ(host_util_file_rename(t.data(), n, "C:\\data\\got", -1, task()), host_path_missing);
    // The source exists here, so the refusal must come from the target. In the call before it is
    // the other way round, with a usable target and a refused source.
    EXPECT_EQ(host_util_file_rename("C:\\data", -1, t.data(), n, task()), host_path_missing);
  }
  EXPECT_EQ(files().filerefs_alive(), 0u);
  EXPECT_EQ(read(base / "outside" / "secret"), "s");
  EXPECT_EQ(read(base / "outside" / "dir" / "inner"), "i");
  EXPECT_TRUE(fs::is_directory(local("data")));
  EXPECT_FALSE(fs::exists(local("data/got")));

  // A fileref is mapped again at each use: a link put in its way later is
  // refused as well.
  write(local("data/sub/secret"), "inside");
  // At this point sub is an ordinary directory, so the assignment succeeds and the fileref stays
  // alive while the directory is swapped for a link.
  const std::string ref = assign("C:\\data\\sub\\secret");
  ASSERT_FALSE(ref.empty());
  fs::remove_all(local("data/sub"));
  // The outside directory also holds a file called secret, so following the new link would reach a
  // real file and the delete would destroy it.
  fs::create_directory_symlink(base / "outside", local("data/sub"));
  EXPECT_EQ(host_util_file_delete(ref.data(), task()), host_path_missing);
  EXPECT_EQ(host_util_file_exists(ref.data(), task()), host_path_missing);
  const std::string dir_ref = assign("C:\\data");
  ASSERT_FALSE(dir_ref.empty());
  // This removes the link and not what it points to. The data directory is then moved aside to
  // free its name for a link leading outside.
  fs::remove(local("data/sub"));
  fs::rename(local("data"), local("data-moved"));
  fs::create_directory_symlink(base / "outside", local("data"));
  void* handle = nullptr;
  EXPECT_EQ(host_util_dir_open(dir_ref.data(), task(), &handle), host_path_missing);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(read(base / "outside" / "secret"), "s");
  // Clearing goes by name alone, so a fileref whose path is now refused can still be released.
  EXPECT_EQ(host_util_fileref_clear(ref.data(), task()), 0);
  EXPECT_EQ(host_util_fileref_clear(dir_ref.data(), task()), 0);
}

// ---- path texts ---------------------------------------------------------------------------

TEST_F(HostFilesTest, SplitAnswersPointersIntoTheGivenText) {
  struct Case {
    const char* path;
    int32_t length;
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\a\\b.txt", -1, "C:\\a", "b.txt"},
      {"C:\\b", -1, "C:\\", "b"},
      {"\\b", -1, "\\", "b"},
      {"C:b", -1, "C:", "b"},
      {"b", -1, "", "b"},
      {"a\\b\\", -1, "a\\b", ""},
      {"", -1, "", ""},
      {"C:/a/b", -1, "C:/a", "b"},
      {"x\\y\\zzz", 5, "x\\y", "z"},
      {"a\\\\b", -1, "a\\", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* dir = nullptr;
    const char* name = nullptr;
    int32_t dir_length = -7, name_length = -7;
    ASSERT_EQ(host_util_path_split(c.path, c.length, &dir, &dir_length, &name, &name_length), 0);
    // The directory always starts where the text starts, even when it is empty, so the caller gets
    // a pointer into its own text that lasts no longer than that text.
    EXPECT_EQ(dir, c.path);
    ASSERT_GE(name, c.path);
    EXPECT_LE(name + name_length, c.path + std::strlen(c.path));
    EXPECT_EQ(std::string(dir, static_cast<std::size_t>(dir_length)), c.directory);
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(name_length)), c.name);
  }
  // Callers may leave out any results they do not need; here all four are null and the call still
  // succeeds.
  EXPECT_EQ(host_util_path_split("C:\\a\\b", -1, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(HostFilesTest, JoinWritesWithinTheCapacity) {
  struct Case {
    const char* directory;
    int32_t directory_length;
    const char* name;
    int32_t name_length;
    const char* joined;
  };
  // A backslash is put between the parts unless the directory is empty or ends in a separator or a
  // colon, so C: and b give C:b and not C:\b. An empty name still gets the separator. Lengths 4
  // and 2 cut the parts to C:\a and bc.
  const Case cases[] = {
      {"C:\\a", -1, "b", -1, "C:\\a\\b"},   {"C:\\a\\", -1, "b", -1, "C:\\a\\b"},
      {"C:", -1, "b", -1, "C:b"},           {"", -1, "b", -1, "b"},
      {nullptr, 0, "b.txt", -1, "b.txt"},   {"C:\\a", -1, "", -1, "C:\\a\\"},
      {"C:\\abc", 4, "bcd", 2, "C:\\a\\bc"}, {"C:/a/", -1, "b", -1, "C:/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    // The capacity counts the terminator: C:\a\b has 6 characters and needs 7 bytes. Each case
    // runs once with exactly enough room and once with one byte too few.
    const int32_t needed = static_cast<int32_t>(std::strlen(c.joined)) + 1;
    for (int32_t capacity : {needed, needed - 1}) {
      // The buffer keeps its full size even when a smaller capacity is announced, so a write past
      // that capacity would show up as a changed byte instead of damaging other memory.
      std::vector<char> out(static_cast<std::size_t>(needed), '#');
      int32_t length = -1;
      const int32_t rc = host_util_path_join(c.directory, c.directory_length, c.name,
                                             c.name_length, out.data(), capacity, &length);
      if (capacity == needed) {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(length, needed - 1);
        EXPECT_STREQ(out.data(), c.joined);
      } else {
        EXPECT_EQ(rc, host_text_too_long);
        // On failure neither the length nor a single byte of the buffer is touched, so no
        // shortened path can be taken for a result.
        EXPECT_EQ(length, -1);
        EXPECT_EQ(std::string(out.begin(), out.end()), std::string(out.size(), '#'));
      }
    }
  }
  // A null buffer counts as having no room whatever capacity is claimed.
  EXPECT_EQ(host_util_path_join("C:", -1, "b", -1, nullptr, 10, nullptr), host_text_too_long);
}

}  // namespace
