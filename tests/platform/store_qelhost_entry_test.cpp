// qelhost lib put-entry and lib get-entry as users run them: the built
// program writes the list of a list-XML file as a catalog entry and prints it
// back, a module's four-level load (host vector 232 slot 65) reads the same
// list, and every refused name, libref and file leaves the library as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/list_model.h"
#include "platform/store/catalog.h"
#include "platform/store/store_status.h"
#include "src/runtime/slist_xml.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_shape.h"
#include "tests/support/test_directory.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that qelhost runs
// with the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace store = qel::store;

// The status stays -1 when the program could not be started or was ended by a signal, which no
// test takes for an exit status it expects.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps every byte as it is. A file that cannot be opened reads as an empty string,
// without an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// program started next sees all of it. A file already there is replaced.
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A list document in the form the list-XML writer gives it: numbers in 12
// characters, texts in CDATA, the nil form for empty lists and texts.
const std::string header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n";

// Eight items counted through all levels: DESC, FUNCS, BOND, GROUP, ARGS, SWAP, LIMIT and the
// unnamed text. Four of them are at the top. The output of get-entry is compared with this text
// byte for byte, so indentation and padding matter.
const std::string first_list = header +
                               "  <S n=\"DESC\"><![CDATA[Pricing functions]]></S>\n"
                               "  <L n=\"FUNCS\">\n"
                               "    <L n=\"BOND\">\n"
                               "      <S n=\"GROUP\"><![CDATA[PRICING]]></S>\n"
                               "      <N n=\"ARGS\">           3</N>\n"
                               "    </L>\n"
                               "    <L n=\"SWAP\" xsi:nil=\"true\" />\n"
                               "  </L>\n"
                               "  <N n=\"LIMIT\" xsi:nil=\"true\" />\n"
                               "  <S><![CDATA[unnamed text]]></S>\n"
                               "</L>\n";

// Two items, both at the top level, so the item count and the output tell it from first_list after
// a replacement.
const std::string second_list = header +
                                "  <S n=\"DESC\"><![CDATA[Replaced]]></S>\n"
                                "  <N n=\"ARGS\">          -1</N>\n"
                                "</L>\n";

// Every file below the directory with its size and a hash of its bytes, and
// every directory.
std::map<std::string, std::string> contents(const fs::path& dir) {
  // The map sorts by relative name, so two snapshots compare equal whatever order the directory is
  // walked in. Times are not recorded: a file rewritten with the same bytes counts as unchanged.
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    // Whatever is not a regular file is noted by name only and never opened.
    if (!e.is_regular_file()) {
      all[name] = "directory";
      continue;
    }
    const std::string bytes = read_file(e.path());
    // The hash is good only for comparing snapshots taken by the same run of the test program, as
    // std::hash may give other values in another run.
    all[name] = std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(bytes));
  }
  return all;
}

// Each test works in a directory that holds the library root and, beside it, the input files and
// the captured output. Because those lie outside root, a snapshot of root shows only what qelhost
// did to the libraries.
class QelhostEntry : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir = qel::test::test_directory("qelhost-entry");
    root = dir / "root";
    // This is the directory that C:\RES names under the root, so both librefs given to qelhost
    // lead here.
    library = root / "C/RES";
    fs::create_directories(library);
    write_file(dir / "first.xml", first_list);
    write_file(dir / "second.xml", second_list);
  }
  void TearDown() override {
    fs::remove_all(dir);
    HostFixture::TearDown();
  }

  // Runs the built qelhost with RES (and RO, the same directory read-only)
  // assigned, standard output and error each into a file of its own.
  Outcome qelhost(const std::vector<std::string>& words) {
    std::vector<std::string> args = {QELHOST_PATH,  "--root", root.string(),  "--lib",
                                     "RES=C:\\RES", "--lib",  "RO=C:\\RES:ro"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // The pointers go into the strings of args, so args must not grow or change from here until
    // the program has been started.
    for (std::string& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a program that tried to read from it would meet the end of
    // the file instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files rather than pipes, so the program cannot block on a full pipe while this process sits
    // in waitpid. O_TRUNC drops the output of the run before, as every run of a test uses the same
    // two files.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome run;
    pid_t pid = 0;
    // argv[0] must be a path, because posix_spawn does not search PATH. It returns the error
    // number itself, which is why strerror below takes the result and not errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
      return run;
    }
    int wstatus = 0;
    // The output files are read only after the program has ended, so they are complete.
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }

  // The library RES names, for the store's own reads and writes.
  store::Library res() const {
    // Filled in by hand, so a test can open the catalogs with the store directly, without
    // assigning a libref in its own process.
    store::Library lib;
    lib.libref = "RES";
    lib.directory = library;
    return lib;
  }

  fs::path dir, root, library;
};

TEST_F(QelhostEntry, PutEntryThenGetEntryGiveBackTheList) {
  // Into a catalog that is not there yet: it is made.
  ASSERT_FALSE(fs::exists(library / "funcs.qel7bcat"));
  Outcome r =
      qelhost({"lib", "put-entry", "RES.FUNCS.PRICING.RISK32", (dir / "first.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count includes nested items: first_list has four at the top and four below them.
  EXPECT_EQ(r.out, "RES.FUNCS.PRICING.RISK32: 8 items\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_regular_file(library / "funcs.qel7bcat"));
  r = qelhost({"lib", "get-entry", "RES.FUNCS.PRICING.RISK32"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, first_list);

  // A description another writer gave the entry stays when it is replaced,
  // and the other entries of the catalog stay as they were.
  {
    // The block ends the life of the catalog object before qelhost is started on the same file.
    // The items are written back as they were read, so only the description is new.
    auto opened = store::Catalog::open(res(), "FUNCS", store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0) << store::store_last_failure().reason;
    std::vector<store::CatalogItem> items;
    ASSERT_EQ(opened.value->read_items("PRICING", "RISK32", &items), 0);
    ASSERT_EQ(opened.value->write_items("PRICING", "RISK32", "Bond pricing", items), 0);
  }
  r = qelhost({"lib", "put-entry", "RES.FUNCS.OTHER.RISK32", (dir / "first.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Names are case-blind, as the store keeps them.
  r = qelhost({"lib", "put-entry", "res.Funcs.pricing.risk32", (dir / "second.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RES.FUNCS.PRICING.RISK32: 2 items\n");
  r = qelhost({"lib", "get-entry", "RES.FUNCS.PRICING.RISK32"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, second_list);
  r = qelhost({"lib", "get-entry", "RES.FUNCS.OTHER.RISK32"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, first_list);
  {
    auto opened = store::Catalog::open(res(), "FUNCS", store::CatalogMode::read);
    ASSERT_EQ(opened.status, 0);
    // PRICING was written first but comes second, as the entries come in order of name. Two
    // entries also show that the put-entry under a lower-case name replaced PRICING instead of
    // adding a third.
    std::vector<store::CatalogEntry> entries;
    ASSERT_EQ(opened.value->entries(&entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "OTHER");
    EXPECT_EQ(entries[1].name, "PRICING");
    EXPECT_EQ(entries[1].description, "Bond pricing");
    EXPECT_EQ(entries[1].kind, 'L');
  }

  // QELUSER is a libref of every process, kept between them.
  r = qelhost({"lib", "put-entry", "QELUSER.PROPERS.GENERAL.SLIST", (dir / "second.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // No --lib names QELUSER; its catalogs lie in a directory of their own under the root, where the
  // next run finds them.
  EXPECT_TRUE(fs::is_regular_file(root / "Q/QELUSER/propers.qel7bcat"));
  r = qelhost({"lib", "get-entry", "QELUSER.PROPERS.GENERAL.SLIST"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, second_list);
}

// A module loads the entry by its four-level name and gets the very list the
// file holds, item for item.
TEST_F(QelhostEntry, AModuleLoadsTheListPutEntryWrote) {
  const Outcome r =
      qelhost({"lib", "put-entry", "RES.PROPERS.BYVARS.SLIST", (dir / "first.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;

  // The host in this process gets the same root and the same RES as the program had, so both reach
  // the same catalog file.
  ASSERT_TRUE(host.part<qel::platform::HostPaths>().set_root(root));
  ASSERT_EQ(host.part<qel::platform::HostLibrefs>().assign("RES", "C:\\RES"), 0);
  auto& lists = host.part<qel::platform::HostLists>();
  SLIST* from_file = lists.create(nullptr, 84);
  // The expected list comes from parsing the same text directly, without the store, so a
  // difference in shape points to the way through the catalog.
  slxml_owner owner{};
  owner.pool = pool;
  owner.target = from_file;
  owner.target_id = from_file->id;
  ASSERT_EQ(xml2sl_parse(&owner, first_list.c_str()), 0);
  // Data the parser leaves with the owner has to go back to the pool that the owner named.
  if (owner.data != nullptr) pool->free(pool, owner.data);

  SLIST* loaded = lists.create(nullptr, 84);
  char name[84];
  // The name is a field of 84 characters padded with blanks, without a terminating null. The
  // blanks go in first, and the copy then covers only the 24 characters of the name.
  std::memset(name, ' ', sizeof name);
  const std::string text = "RES.PROPERS.BYVARS.SLIST";
  std::memcpy(name, text.data(), text.size());
  ASSERT_EQ(host_slist_load_entry('R', name, loaded->id, "SLIST   ", 0), 0)
      << store::store_last_failure().reason;
  // This counts top-level items only: DESC, FUNCS, LIMIT and the unnamed text, where put-entry
  // reports 8 for the same list.
  EXPECT_EQ(loaded->count, 4);
  EXPECT_EQ(fixture::shape(lists, loaded), fixture::shape(lists, from_file));
  lists.delete_list(from_file, slist_with_sublists);
  lists.delete_list(loaded, slist_with_sublists);
}

// A refusal: exit status 1, one line on standard error naming why, nothing
// on standard output.
void expect_refused(const Outcome& r, const std::string& command, const std::string& why) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("qelhost: lib " + command + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The bound keeps a refused name of 70,000 characters from being echoed whole: the message has
  // to shorten it and give its length.
  EXPECT_LT(r.err.size(), 400u);
}

TEST_F(QelhostEntry, PutEntryRefusesAndWritesNothing) {
  // A good entry goes in first, so the refusals below have something they could damage, and the
  // last check can read it back.
  Outcome r =
      qelhost({"lib", "put-entry", "RES.PROPERS.GENERAL.SLIST", (dir / "first.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir / "prices.csv", "NAME,PRICE\nIBM,101.5\n");
  write_file(dir / "bad-tag.xml", header + "  <N n=\"A\">1</S>\n</L>\n");
  write_file(dir / "empty.xml", "");
  fs::create_directories(dir / "adir");
  // Opening a FIFO for reading normally blocks until a writer comes. A put-entry that did so would
  // never end, and this test would hang in waitpid.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Lists nested deeper than an entry keeps, read into a catalog not made yet.
  std::string deep = header;
  // The document's own list is the top, so the 1001st A already lies at depth 1001, one past the
  // limit.
  for (int i = 0; i < 1001; ++i) deep += "<L n=\"A\">";
  deep += "<N n=\"X\">1</N>";
  for (int i = 0; i < 1001; ++i) deep += "</L>";
  write_file(dir / "deep.xml", deep + "\n</L>\n");
  const std::string good = (dir / "first.xml").string();
  // The length reported is that of the whole name: 12 characters before the run, 70,000 in it and
  // 6 after, which makes 70018.
  const std::string long_name = "RES.PROPERS." + std::string(70000, 'A') + ".SLIST";
  struct Case {
    const char* what;
    std::string name;
    std::string file;
    const char* why;
  };
  // Each case has one thing wrong: a bad name comes with the good file, and a bad file with a
  // valid name. RO is the same directory as RES, so its refusals come from the assignment and not
  // from file permissions.
  const Case cases[] = {
      {"a libref not assigned", "NOPE.PROPERS.GENERAL.SLIST", good, "NOPE is not assigned"},
      {"a path text for the libref", "C:\\RES.PROPERS.GENERAL.SLIST", good, "the libref"},
      {"three levels", "RES.PROPERS.GENERAL", good, "has 3 levels, not 4"},
      {"five levels", "RES.PROPERS.GENERAL.SLIST.X", good, "has 5 levels, not 4"},
      {"a type of 9 characters", "RES.PROPERS.GENERAL.SLISTTYPE", good, "the entry type SLISTTYPE"},
      {"a type beginning with a digit", "RES.PROPERS.GENERAL.1ST", good, "the entry type 1ST"},
      {"an empty type", "RES.PROPERS.GENERAL.", good, "the entry type is empty"},
      {"an entry that is no name", "RES.PROPERS.GEN-ERAL.SLIST", good, "the entry GEN-ERAL"},
      {"a name of 70,000 characters", long_name, good, "(70018 characters)"},
      {"a CSV file", "RES.PROPERS.GENERAL.SLIST", (dir / "prices.csv").string(),
       "is not a list-XML document"},
      {"a mismatched tag", "RES.PROPERS.GENERAL.SLIST", (dir / "bad-tag.xml").string(),
       "mismatched tag"},
      {"an empty file", "RES.PROPERS.GENERAL.SLIST", (dir / "empty.xml").string(),
       "no element found"},
      {"a directory", "RES.PROPERS.GENERAL.SLIST", (dir / "adir").string(), "is a directory"},
      {"a FIFO", "RES.PROPERS.GENERAL.SLIST", (dir / "fifo").string(), "is a FIFO"},
      {"a missing file", "RES.PROPERS.GENERAL.SLIST", (dir / "none.xml").string(), "cannot read"},
      {"lists nested too deep", "RES.NEWCAT.DEEP.SLIST", (dir / "deep.xml").string(),
       "nested deeper than 1000"},
      {"a read-only library", "RO.PROPERS.GENERAL.SLIST", good, "read-only"},
      {"a new catalog in a read-only library", "RO.NEWCAT.GENERAL.SLIST", good, "read-only"},
  };
  // One snapshot serves all the cases, so a stray write, or a NEWCAT catalog made before its list
  // was refused, shows at the case that caused it.
  const auto before = contents(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(qelhost({"lib", "put-entry", c.name, c.file}), "put-entry", c.why);
    EXPECT_EQ(contents(root), before);
  }
  // The entry that was there is as it was.
  r = qelhost({"lib", "get-entry", "RES.PROPERS.GENERAL.SLIST"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, first_list);
}

// A file of 16 MiB is read whole; one byte more is refused before it is read.
TEST_F(QelhostEntry, PutEntryReadsFilesUpTo16MiB) {
  constexpr std::size_t limit = std::size_t{16} << 20;
  std::string text = second_list;
  // Padding brings the file to exactly 16777216 bytes. The blank lines are no part of the list, so
  // get-entry gives back second_list without them.
  text.resize(limit, '\n');  // blank lines after the document
  write_file(dir / "full.xml", text);
  Outcome r = qelhost({"lib", "put-entry", "RES.BIG.FULL.SLIST", (dir / "full.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  r = qelhost({"lib", "get-entry", "RES.BIG.FULL.SLIST"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, second_list);

  text += '\n';
  write_file(dir / "over.xml", text);
  // Taken after the first entry was stored, so the catalog BIG is in the snapshot and an entry
  // OVER added to it would change the hash.
  const auto before = contents(root);
  expect_refused(qelhost({"lib", "put-entry", "RES.BIG.OVER.SLIST", (dir / "over.xml").string()}),
                 "put-entry", "is larger than 16777216 bytes (16 MiB)");
  EXPECT_EQ(contents(root), before);
}

TEST_F(QelhostEntry, GetEntryRefusesWhatHoldsNoList) {
  Outcome r =
      qelhost({"lib", "put-entry", "RES.PROPERS.GENERAL.SLIST", (dir / "first.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    // The text entry is written through the store itself, since put-entry writes only lists.
    auto opened = store::Catalog::open(res(), "PROPERS", store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0);
    ASSERT_EQ(opened.value->write_lines("PGM1", "SOURCE", "", std::vector<std::string>{"x"}), 0);
  }
  struct Case {
    const char* what;
    std::string name;
    const char* why;
  };
  // The cases of something missing ask only for the full name and a colon, which leaves the
  // wording of the reason open. GENERAL exists as SLIST, so asking for it as FORMULA shows that
  // the type is part of what identifies an entry.
  const Case cases[] = {
      {"a libref not assigned", "NOPE.PROPERS.GENERAL.SLIST", "NOPE is not assigned"},
      {"three levels", "RES.PROPERS.GENERAL", "has 3 levels, not 4"},
      {"a type that is no name", "RES.PROPERS.GENERAL.SL-IST", "the entry type SL-IST"},
      {"a name of 70,000 characters", "RES." + std::string(70000, 'C') + ".GENERAL.SLIST",
       "(70018 characters)"},
      {"a missing catalog", "RES.NOCAT.GENERAL.SLIST", "RES.NOCAT.GENERAL.SLIST: "},
      {"a missing entry", "RES.PROPERS.NONE.SLIST", "RES.PROPERS.NONE.SLIST: "},
      {"another type", "RES.PROPERS.GENERAL.FORMULA", "RES.PROPERS.GENERAL.FORMULA: "},
      {"a text entry", "RES.PROPERS.PGM1.SOURCE", "holds text lines, not a list"},
  };
  const auto before = contents(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(qelhost({"lib", "get-entry", c.name}), "get-entry", c.why);
  }
  // Reading must not create anything either, such as the catalog NOCAT that was asked for.
  EXPECT_EQ(contents(root), before);
}

TEST_F(QelhostEntry, AMalformedCommandLineIsAUsageError) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"lib", "put-entry", "RES.PROPERS.GENERAL.SLIST"},
        std::vector<std::string>{"lib", "get-entry"},
        std::vector<std::string>{"lib", "get-entry", "RES.PROPERS.GENERAL.SLIST", "x"}}) {
    const Outcome r = qelhost(words);
    // Status 2 sets a wrong command line apart from a refused request, which ends with 1. The
    // words here are one too few for each command, then one too many for get-entry.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("qelhost lib put-entry LIBREF.CATALOG.ENTRY.TYPE FILE.xml"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
