// The kernel's runs: report files resolved within the caller's buffer (A165),
// the market data as of a date (A167), and the output every run writes: its
// directory, its members written whole and the output entry defined only
// after them, so that a run that fails or is killed leaves the previous
// output as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_store.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/text.h"
#include "platform/store/fault_vfs.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/kill_vfs.h"

namespace {

namespace fs = std::filesystem;
namespace ko = qel::test::kernel_objects;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::kernel::text_of;
using qel::test::counted;

// The ordinary missing value. It serves both as a cell of the test data and as a run's date, and
// rows_of prints it as "." because it reads as NaN.
const double kMissing = qel::host_special_missing('.');

// A kernel name list the test owns: nodes chained in order over its texts.
class NameList {
 public:
  // The texts are copied first and the nodes sized once, before the address of a node or text is
  // taken. Growing either vector afterwards would leave next and text pointing at freed storage.
  // For {"A", "B"} node 0 points to node 1, and node 1 ends the chain with null.
  NameList(std::initializer_list<std::string> names) : texts_(names) {
    nodes_.resize(texts_.size());
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
      nodes_[i].length = static_cast<int32_t>(texts_[i].size());
      nodes_[i].text = texts_[i].data();
    }
  }
  // A copy's nodes would still point into the first list's texts and nodes, so copying is ruled
  // out.
  NameList(const NameList&) = delete;
  // An empty list is handed over as a null head. The pointer is good only while this object lives,
  // so callers keep the list in a local until the call returns.
  void* head() { return nodes_.empty() ? nullptr : &nodes_[0]; }

 private:
  std::vector<std::string> texts_;
  std::vector<rsk_name_node> nodes_;
};

// One row of a result data set as text: texts without trailing blanks,
// numbers printed, missing ones as ".".
using Rows = std::vector<std::vector<std::string>>;
// A member that cannot be read becomes one row "unreadable", not an empty table. Otherwise a
// missing file would pass where no rows are expected, as for the instvals of P_NONE.
Rows rows_of(const fs::path& file) {
  const fixture::ReadDataSet ds = fixture::read_dataset(file);
  Rows out;
  if (ds.status != 0) return {{"unreadable"}};
  for (const auto& row : ds.rows) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (ds.info.variables[i].type == qel::store::VarType::numeric) {
        const double v = row[i].number;
        if (std::isnan(v)) {
          cells.push_back(".");
        } else {
          // %g keeps six significant digits, enough for the values here: -20.25 prints as "-20.25"
          // and 20000 as "20000", but 1000000 would come out as "1e+06".
          char buf[32];
          std::snprintf(buf, sizeof buf, "%g", v);
          cells.push_back(buf);
        }
      } else {
        cells.emplace_back(qel::kernel::trim_blanks(row[i].text));
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

// The fixture for the run tests. MKT holds what runs read and RES takes most of what they write,
// so a test can check for untouched output by looking at RES alone. The helpers below wrap the
// three run calls with defaults that succeed, and a test changes just the argument it is about.
class KernelRuns : public qel::test::KernelConnectionFixture {
 protected:
  KernelRuns() : KernelConnectionFixture("kernel-runs") {}
  void SetUp() override {
    KernelConnectionFixture::SetUp();
    // The CURVE values show which row was taken: the row of date 200 holds 2 and 20, that of date
    // 300 holds 3 and 30. NOTE is a character column between the two numeric ones and must not
    // turn up as a rate.
    mkt = library("MKT", "mkt");
    res = library("RES", "res");
    // Market data with a numeric DATE (day numbers), and without DATE.
    ASSERT_EQ(fixture::DataSetBuilder(mkt, "CURVE")
                  .num("DATE")
                  .num("R1")
                  .chr("NOTE", 4)
                  .num("R2")
                  .rows({{100, 1.0, "a", 10.0}, {200, 2.0, "b", 20.0}, {300, 3.0, "c", 30.0}})
                  .commit(),
              0);
    // With no DATE column the date cannot pick a row. The tests expect the first row, 1.5,
    // whatever date they ask for.
    ASSERT_EQ(fixture::DataSetBuilder(mkt, "SPOT").num("FX").rows({{1.5}, {2.5}}).commit(), 0);
    ASSERT_NO_FATAL_FAILURE(define_market());
  }
  // The input data naming the market data, and two price rate sets (in T:
  // an open drops them).
  void define_market() {
    ASSERT_NE(ko::define(c, ObjectKind::inputds, ko::inputds("CURVES", "CURVE", "MKT.CURVE"), true),
              nullptr);
    ASSERT_NE(ko::define(c, ObjectKind::inputds, ko::inputds("SPOTS", "CURVE", "MKT.SPOT"), true),
              nullptr);
    // MKT.NOTHERE is never built. Defining the input data succeeds all the same, so the refusal
    // has to come from the run that uses it.
    ASSERT_NE(ko::define(c, ObjectKind::inputds, ko::inputds("GONE", "CURVE", "MKT.NOTHERE"), true),
              nullptr);
    // Both names are of the same kind: the runs take TS1 as the transformation set and PM1 as the
    // projection method. TS1 also serves as an object of the wrong kind in the refusal tests.
    for (const char* prs : {"TS1", "PM1"})
      ASSERT_NE(ko::define(c, ObjectKind::prs, ko::typical(ObjectKind::prs, prs), true), nullptr);
  }

  // Streamed into assertions as their message, so it is built only when one of them fails.
  std::string log_text() {
    std::string all;
    for (const std::string& line : host.log().lines()) all += line + "\n";
    return all;
  }
  // A transaction file TF1 of four positions in WORK, two filters and the
  // projects over it.
  void define_positions() {
    // The transaction file goes to WORK, apart from RES, so that the positions never mix with the
    // members a run writes.
    const auto work = qel::kernel::library_of_libref(host, "WORK");
    ASSERT_TRUE(work);
    // The rows are laid out so that each filter choice gives another result: DESK A passes B1, B2
    // and S2, INSTTYPE SWAP passes S1 and S2, and both together pass S2 alone. B2 has no value,
    // which separates counting positions from adding them up.
    ASSERT_EQ(fixture::DataSetBuilder(*work, "TF1")
                  .replace()
                  .chr("INSTID", 8)
                  .chr("INSTTYPE", 8)
                  .num("VALUE")
                  .chr("DESK", 4)
                  .rows({{"B1", "BOND", 100.5, "A"},
                         {"B2", "BOND", kMissing, "A"},
                         {"S1", "SWAP", -20.25, "B"},
                         {"S2", "SWAP", 7.0, "A"}})
                  .commit(),
              0);
    using I = DefItem;
    // A failed ASSERT_NE leaves only this lambda, so the later definitions are still tried.
    // Callers wrap define_positions in ASSERT_NO_FATAL_FAILURE to stop the test in that case.
    const auto def = [&](ObjectKind kind, std::vector<DefItem> items) {
      ASSERT_NE(ko::define(c, kind, Def(std::move(items)), true), nullptr);
    };
    // The items of a name list carry text but no name of their own, hence the nullopt.
    const auto names = [](std::initializer_list<const char*> l) {
      std::vector<DefItem> out;
      for (const char* n : l) out.push_back(I::make_text(std::nullopt, n));
      return out;
    };
    // TSOURCE names the rate set TS1, so define_market must have run first, and again after an
    // environment is opened.
    def(ObjectKind::tfile,
        {I::make_text("NAME", "TF1"), I::make_text("PATH", ""), I::make_text("TSOURCE", "TS1")});
    // In a WHERE list the item's name is the column and its text the value a row must hold: this
    // one keeps the rows whose DESK is A.
    def(ObjectKind::filter,
        {I::make_text("NAME", "F_A"), I::make_list("WHERE", {I::make_text("DESK", "A")})});
    def(ObjectKind::filter, {I::make_text("NAME", "F_SWAP"),
                             I::make_list("WHERE", {I::make_text("INSTTYPE", "SWAP")})});
    def(ObjectKind::project, {I::make_text("NAME", "P1"), I::make_text("TRANSFILE", "TF1"),
                              I::make_list("FILTERS", names({"F_A"}))});
    def(ObjectKind::project, {I::make_text("NAME", "P_ALL"), I::make_text("TRANSFILE", "TF1")});
    // A project without a transaction file is still runnable: it yields no positions and a total
    // of 0.
    def(ObjectKind::project, {I::make_text("NAME", "P_NONE")});
    // This project and the next can be defined although they name something unknown. The name is
    // looked up by the run, which must then refuse.
    def(ObjectKind::project, {I::make_text("NAME", "P_NOTF"), I::make_text("TRANSFILE", "NOPE")});
    // The first filter is good, so the refusal must come from looking at the second one too.
    def(ObjectKind::project, {I::make_text("NAME", "P_NOF"), I::make_text("TRANSFILE", "TF1"),
                              I::make_list("FILTERS", names({"F_A", "NOPE"}))});
  }
  // Gives null for a name with no entry. The tests fetch project and price rate set objects with 1
  // as the last argument, and outputs with 4.
  void* project(const std::string& name) {
    const counted_str n = counted(name);
    rsk_entry* e = appa_project_find(c, &n);
    return e != nullptr ? appc_entry_object(c, e, 1) : nullptr;
  }

  // The records a project run is handed, as its caller fills them.
  struct RunRecords {
    // The records point into each other: rc to block, and block to the text in name. An object of
    // this type must therefore stay where it was built and outlive the call, since a copy would
    // still refer to the first one.
    explicit RunRecords(std::string portfolio) : name(std::move(portfolio)) {
      // This is the member, already filled by the initialiser. The parameter was moved from and
      // must not be used here.
      block.name = counted(name);
      block.word_3c = block.word_40 = block.word_48 = 1;
      // These are the values the tests treat as usual. A run given another one logs its byte
      // offset and value: word_48 set to 0 is reported as byte 0x48.
      rc.word_00 = 4;
      rc.word_04 = rc.word_08 = rc.word_0c = rc.word_10 = 1;
      rc.byte_2c = rc.byte_2d = rc.byte_2e = rc.byte_2f = 1;
      rc.portfolio = &block;
      rc.word_40 = rc.word_44 = 1;
    }
    std::string name;
    rsk_portfolio block{};
    rsk_run_control rc{};
  };
  // A177 of a project object into OUT in RES.
  int32_t run(void* object, double date = 20000, const char* currency = "EUR",
              const std::string& out = "O1", const std::string& outpath = "C:\\res",
              rsk_run_control* rc = nullptr,
              std::initializer_list<std::string> inputs = {"CURVES", "SPOTS"}) {
    // Default records are built on each call and used when rc is null. A null rc therefore never
    // reaches the kernel through this helper, and the test of a missing run control calls the slot
    // itself.
    RunRecords records("BOOK1");
    NameList in(inputs);
    const counted_str o = counted(out), op = counted(outpath);
    // The library argument at the end is blank, so outpath alone decides where the output goes.
    // C:\res comes back in the output as the libref RES.
    return appa_project_execute(c, object, date, currency, &o, &op, nullptr, in.head(), 1, 0,
                                rc != nullptr ? rc : &records.rc, "        ");
  }
  // A125 of TF1 (or `tfile`) with the filters given into OUT in RES.
  int32_t price(std::initializer_list<std::string> filters, const std::string& tfile = "TF1",
                const std::string& out = "O1") {
    // No projection method is given, so its list goes in as a null head. The empty output path
    // leaves the place to the library RES.
    NameList f(filters), r({"TS1"}), p({}), d({"CURVES"});
    const counted_str t = counted(tfile), o = counted(out), op = counted("");
    return appa_tfile_price(c, &t, f.head(), r.head(), p.head(), d.head(), 20000, "EUR", &o, &op,
                            "RES     ");
  }

  // The result of find is dereferenced unchecked, so c must be a connection the kernel knows.
  qel::kernel::Connection& conn() { return *Kernel::get().find(c); }
  // Taken before a refused or failed run and compared after it: a higher count means the run kept
  // memory it should have given back.
  uint64_t live_blocks() { return conn().allocator().live_blocks(); }
  // Null when no output of that name is defined, which is how the tests see that a refused run
  // defined nothing.
  rsk_entry* output(const std::string& name) {
    const counted_str n = counted(name);
    return appa_output_find(c, &n);
  }
  // The definition as the objects in memory hold it, or nothing when the entry is absent. Compare
  // it with staged_output, which must agree after a run whether the run succeeded or failed.
  std::optional<Def> output_def(const std::string& name) {
    rsk_entry* e = output(name);
    return e != nullptr ? conn().objects().definition(e) : std::nullopt;
  }
  // Reads the definition back through the environments and not from the object in memory. This
  // also lets a parent process see what a killed child had stored.
  std::optional<Def> staged_output(const std::string& name) {
    return conn().environments().read(name, "OUTPUT");
  }

  // A167 with the lists given, into OUT in RES unless told otherwise.
  int32_t rates(double date, std::initializer_list<std::string> data = {"CURVES", "SPOTS"},
                const std::string& out = "O1", const std::string& outpath = "",
                const char* outlib = "RES     ", std::initializer_list<std::string> rft = {"TS1"},
                std::initializer_list<std::string> pm = {"PM1"}) {
    // The data, output name and place come before the two other lists in the parameters, because
    // most tests vary those and leave TS1 and PM1 alone.
    NameList r(rft), p(pm), d(data);
    const counted_str o = counted(out), op = counted(outpath);
    return appa_rates_compute(c, r.head(), p.head(), d.head(), date, &o, &op, outlib);
  }

  // The directory C under the root plays the drive C:, so the output path C:\res is root/C/res
  // here. Library directories and member names are given in lower case.
  fs::path member(const std::string& lib, const std::string& name) {
    return root / "C" / lib / (name + ".qel7bdat");
  }

  qel::store::Library mkt, res;
};

// --- A165 ---------------------------------------------------------------------

TEST_F(KernelRuns, AReportFileResolvesWithinTheSizeOfTheCallersPath) {
  // One file lies in a directory of the search path. The next lies in a library's directory and is
  // asked for by its full path.
  std::ofstream(root / "C" / "envs" / "var.txt") << "report\n";
  std::ofstream(root / "C" / "mkt" / "pl.txt") << "report\n";
  struct Case {
    const char* name;
    std::size_t size;   // of the caller's buffer
    const char* found;  // the path written, or null: refused with nothing written
  };
  // This path has 15 characters. A buffer of 15 takes it whole with no room for a NUL, and one of
  // 14 must be refused, not given a cut path.
  const std::string along = "C:\\envs\\var.txt";  // found along the search path
  const Case cases[] = {
      {"var.txt", 64, "C:\\envs\\var.txt"},
      {"var.txt", along.size(), "C:\\envs\\var.txt"},  // fits exactly, no NUL
      {"var.txt", along.size() - 1, nullptr},          // one short
      {"var.txt", 0, nullptr},
      {"C:\\mkt\\pl.txt", 64, "C:\\mkt\\pl.txt"},  // a path
      {"C:\\mkt\\nothere.txt", 64, nullptr},
      {"nothere.txt", 64, nullptr},
      {"", 64, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " into " + std::to_string(k.size) + " bytes");
    // Sixteen bytes beyond the stated size act as a guard: a write past the size changes a '#'
    // instead of going unseen. They also give the case of size 0 a buffer that is not null.
    std::vector<char> buffer(k.size + 16, '#');
    // The length starts at 7, which is the length of none of the paths expected, so a refusal that
    // touched it would show.
    counted_str path{static_cast<uint16_t>(k.size), 7, buffer.data()};
    const counted_str name = counted(k.name);
    const int32_t rc = appa_file_resolve(c, &name, &path, 1);
    if (k.found == nullptr) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(path.length, 7);
      // The whole buffer is compared, guard included, so a refusal may not leave part of a path
      // behind.
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), '#'));
      continue;
    }
    ASSERT_EQ(rc, 0);
    const std::size_t n = std::strlen(k.found);
    EXPECT_EQ(text_of(path), k.found);
    // text_of follows the pointer in path. Reading the buffer as well proves that the text was
    // written there and the pointer not merely turned to other storage.
    EXPECT_EQ(std::string(buffer.data(), n), k.found);
    // A NUL follows the path only where there is room: at index 15 of 64 bytes, but not when the
    // size is exactly 15. The guard check below catches one written in that case.
    if (n < k.size) {
      EXPECT_EQ(buffer[n], '\0');
    }
    // Nothing past the caller's size.
    EXPECT_EQ(std::string(buffer.begin() + static_cast<long>(k.size), buffer.end()),
              std::string(buffer.size() - k.size, '#'));
  }
  // Without a buffer the call has to fail: the path is not handed out in storage of the kernel's
  // own.
  counted_str none{0, 0, nullptr};
  const counted_str name = counted("var.txt");
  EXPECT_NE(appa_file_resolve(c, &name, &none, 1), 0) << "no buffer";
}

// --- A167 ---------------------------------------------------------------------

TEST_F(KernelRuns, RatesAreTheMarketDataOfTheRowOnOrBeforeTheDate) {
  struct Case {
    const char* what;
    double date;
    Rows rows;
  };
  // The row taken is the last one dated on or before the date, so 250 gives the row of 200. Before
  // the first date CURVES adds no rows, yet the run succeeds and still writes SPOTS.
  const Case cases[] = {
      {"on a date", 200, {{"CURVES", "R1", "2"}, {"CURVES", "R2", "20"}, {"SPOTS", "FX", "1.5"}}},
      {"between two", 250, {{"CURVES", "R1", "2"}, {"CURVES", "R2", "20"}, {"SPOTS", "FX", "1.5"}}},
      {"before the first", 50, {{"SPOTS", "FX", "1.5"}}},
      {"on the first",
       100,
       {{"CURVES", "R1", "1"}, {"CURVES", "R2", "10"}, {"SPOTS", "FX", "1.5"}}},
      {"missing: the last row",
       kMissing,
       {{"CURVES", "R1", "3"}, {"CURVES", "R2", "30"}, {"SPOTS", "FX", "1.5"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The cases share one output, so each run must replace the rows of the one before. The case
    // with a single row would show any that were left over.
    ASSERT_EQ(rates(k.date), 0) << log_text();
    EXPECT_EQ(rows_of(member("res", "mktrates")), k.rows);
  }
  // The output records where it went and what it was handed.
  rsk_entry* e = output("O1");
  ASSERT_NE(e, nullptr);
  // The run defines its output in the connection's temporary environment.
  EXPECT_EQ(e->env, c->temp_env);
  const auto* o = static_cast<const rsk_output*>(appc_entry_object(c, e, 4));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(text_of(o->name), "O1");
  // No output path was passed: this is the directory of the library RES, filled in by the run.
  EXPECT_EQ(text_of(o->path), "C:\\res");
  // The libref is a field of eight characters padded with blanks, so it is read by its size.
  EXPECT_EQ(std::string(o->libref, 8), "RES     ");
  EXPECT_EQ(text_of(o->project), "");
  const std::optional<Def> def = output_def("O1");
  ASSERT_TRUE(def);
  const auto texts = [&](const char* list) {
    // A list missing from the definition gives an empty result, and the comparison then fails
    // instead of following a null pointer.
    std::vector<std::string> out;
    if (const auto* l = def->list(list))
      for (const DefItem& i : *l) out.push_back(i.str);
    return out;
  };
  EXPECT_EQ(texts("RFTRANS"), std::vector<std::string>{"TS1"});
  EXPECT_EQ(texts("PROJECTMETHOD"), std::vector<std::string>{"PM1"});
  EXPECT_EQ(texts("DATA"), (std::vector<std::string>{"CURVES", "SPOTS"}));
  EXPECT_EQ(staged_output("O1"), def) << "staged in the working layer";
}

TEST_F(KernelRuns, RatesRefuseUnknownNamesAndBadOutputsWritingNothing) {
  // One character over the longest name accepted. The end of the test checks that 32 pass.
  const std::string long_name(33, 'O');
  struct Case {
    const char* what;
    std::function<int32_t()> run;
  };
  // Each case changes one argument of a call that would otherwise succeed, so the refusal can only
  // come from that argument.
  const Case cases[] = {
      {"an unknown transformation set",
       [&] {
         return rates(200, {"CURVES"}, "O1", "", "RES     ", {"TS1", "NOPE"});
       }},
      {"an unknown projection method",
       [&] { return rates(200, {"CURVES"}, "O1", "", "RES     ", {"TS1"}, {"NOPE"}); }},
      {"an input data that is a price rate set", [&] { return rates(200, {"TS1"}); }},
      {"an unknown input data",
       [&] {
         return rates(200, {"CURVES", "NOPE"});
       }},
      {"an input data without its data set", [&] { return rates(200, {"GONE"}); }},
      {"OUT of 0 characters", [&] { return rates(200, {"CURVES"}, ""); }},
      {"OUT of 33 characters", [&] { return rates(200, {"CURVES"}, long_name); }},
      {"an OUTPATH that does not exist",
       [&] { return rates(200, {"CURVES"}, "O1", "C:\\nothere"); }},
      {"an OUTLIB not assigned", [&] { return rates(200, {"CURVES"}, "O1", "", "NOLIB   "); }},
  };
  // Counted once, before the first refusal, so that memory kept by one case would also show in
  // those after it.
  const uint64_t blocks = live_blocks();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NE(k.run(), 0);
    EXPECT_FALSE(fs::exists(member("res", "mktrates")));
    EXPECT_EQ(output("O1"), nullptr);
    // The case with the long name would define its output under that name and not under O1, so
    // both are looked up.
    EXPECT_EQ(output(long_name), nullptr);
    EXPECT_EQ(live_blocks(), blocks);
  }
  EXPECT_TRUE(host.log().contains("no price rate set is named NOPE"));
  // 32 characters are a name.
  EXPECT_EQ(rates(200, {"CURVES"}, std::string(32, 'O')), 0);
}

TEST_F(KernelRuns, AnOutputGoesToOutpathElseOutlibElseTheEnvironmentsOutpathElseWork) {
  // Gives the directory C:\res2 a libref, so that an output path naming it can be answered with
  // RES2.
  library("RES2", "res2");
  // Where WORK lies is up to the host, so the expected path and directory are taken from the
  // library and not written out.
  const auto work = qel::kernel::library_of_libref(host, "WORK");
  ASSERT_TRUE(work);
  struct Case {
    const char* what;
    const char* outpath;
    const char* outlib;
    const char* path;  // of the output
    const char* libref;
    fs::path dir;
  };
  // In the first case both places are given and point to different directories, which shows the
  // path winning over the library. A blank library and a null one must behave alike.
  const Case cases[] = {
      {"OUTPATH over OUTLIB", "C:\\res2", "RES     ", "C:\\res2", "RES2", root / "C" / "res2"},
      {"OUTLIB", "", "RES     ", "C:\\res", "RES", root / "C" / "res"},
      {"a blank OUTLIB: WORK", "", "        ", work->text.c_str(), "WORK", work->directory},
      {"no OUTLIB: WORK", "", nullptr, work->text.c_str(), "WORK", work->directory},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Removes what an earlier case may have written, since both WORK cases use the same directory.
    // Removing a file that is not there is no error.
    fs::remove(k.dir / "mktrates.qel7bdat");
    ASSERT_EQ(rates(200, {"SPOTS"}, "O1", k.outpath, k.outlib), 0) << log_text();
    EXPECT_EQ(rows_of(k.dir / "mktrates.qel7bdat"), (Rows{{"SPOTS", "FX", "1.5"}}));
    const auto* o = static_cast<const rsk_output*>(appc_entry_object(c, output("O1"), 4));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(text_of(o->path), k.path);
    // Trimmed because the field is padded to eight characters while the table holds the bare name.
    EXPECT_EQ(qel::kernel::trim_blanks({o->libref, 8}), k.libref);
  }
  // The open environment's OUTPATH before WORK.
  ASSERT_EQ(create(c, "ENVS.RUNS", "runs", "C:\\res2"), 0);
  // Opening the environment dropped the definitions the set-up had made, and the run below needs
  // them again.
  ASSERT_NO_FATAL_FAILURE(define_market());
  // The same blank library that led to WORK above now leads to C:\res2. The member there still
  // held the SPOTS row of the first case, so reading only CURVES rows also shows that it was
  // replaced.
  ASSERT_EQ(rates(250, {"CURVES"}, "O2", "", "        "), 0) << log_text();
  const auto* o = static_cast<const rsk_output*>(appc_entry_object(c, output("O2"), 4));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(text_of(o->path), "C:\\res2");
  EXPECT_EQ(rows_of(root / "C" / "res2" / "mktrates.qel7bdat"),
            (Rows{{"CURVES", "R1", "2"}, {"CURVES", "R2", "20"}}));
}

// --- A failed or killed run ------------------------------------------------------

TEST_F(KernelRuns, ARunFailingAtAnyStorageOperationLeavesThePreviousOutput) {
  const fixture::FaultVfsAsDefault fault_vfs;  // every member and catalog through it
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  ASSERT_EQ(rates(200, {"CURVES"}), 0);
  const Rows old_rows = rows_of(member("res", "mktrates"));
  const std::optional<Def> old_def = output_def("O1");
  ASSERT_TRUE(old_def);
  // The entry's address is kept as well as its definition. Later runs into O1 are expected to
  // redefine this same entry, so the address stays comparable through the loop.
  rsk_entry* entry = output("O1");
  const uint64_t blocks = live_blocks();
  const Rows new_rows{{"CURVES", "R1", "3"}, {"CURVES", "R2", "30"}, {"SPOTS", "FX", "1.5"}};

  int failures = 0, members_old = 0;
  bool done = false;
  // Each pass makes the n-th storage operation fail, one further than the pass before. A run that
  // ends without its fault firing has fewer than n operations, so every position has been tried:
  // with 40 operations the loop ends at n = 41. The bound only stops a loop that never gets there.
  for (int64_t n = 1; n < 1000 && !done; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    qel::store::fault_vfs_arm(qel::store::fault_any, n, SQLITE_IOERR);
    const int32_t rc = rates(300, {"CURVES", "SPOTS"});
    const bool fired = qel::store::fault_vfs_fired();
    // Disarmed before the checks, so that a pending fault cannot strike the reads below or the run
    // that restores the output.
    qel::store::fault_vfs_disarm();
    if (rc == 0) {
      done = !fired;
      if (!done) {
        // A fault the run did not need to notice (a temporary's removal):
        // the run is whole all the same.
        EXPECT_EQ(rows_of(member("res", "mktrates")), new_rows);
      }
    } else {
      ++failures;
      // Without this check a run refused for some other reason would be counted as a failure
      // caused by the fault.
      EXPECT_TRUE(fired);
      // The entry, in memory and staged, is the previous one; the member is
      // whole, the previous one unless only the staging failed.
      EXPECT_EQ(output("O1"), entry);
      EXPECT_EQ(output_def("O1"), old_def);
      EXPECT_EQ(staged_output("O1"), old_def);
      const Rows now = rows_of(member("res", "mktrates"));
      if (now == old_rows)
        ++members_old;
      else
        EXPECT_EQ(now, new_rows);
      EXPECT_EQ(live_blocks(), blocks);
    }
    // Back to the previous output for the next fault.
    ASSERT_EQ(rates(200, {"CURVES"}), 0);
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 0);
  // At least one fault must have struck before the member was replaced. Without the counts the
  // loop could pass having tested nothing.
  EXPECT_GT(members_old, 0);
  EXPECT_EQ(rows_of(member("res", "mktrates")), old_rows);
  RecordProperty("failures", failures);
}


// A project run writes two members: killed at any of its storage operations,
// each member reads whole, as before or as run, and the output entry is the
// previous one until both were put in place.
TEST_F(KernelRuns, ARunKilledAtAnyStorageOperationLeavesThePreviousOutputOrTheNewOne) {
  ASSERT_NO_FATAL_FAILURE(define_positions());
  // P1 runs first to record the new results and P_ALL second, so that the old output is in place
  // when the loop starts.
  ASSERT_EQ(run(project("P1")), 0);
  const Rows new_instvals = rows_of(member("res", "instvals"));
  const Rows new_summary = rows_of(member("res", "summary"));
  ASSERT_EQ(run(project("P_ALL")), 0);
  const Rows old_instvals = rows_of(member("res", "instvals"));
  const Rows old_summary = rows_of(member("res", "summary"));
  // Taken from the staged definition, because a child's changes to objects in memory are lost with
  // the child and only stored data can be compared.
  const std::optional<Def> old_def = staged_output("O1");
  ASSERT_TRUE(old_def);
  // If the two results were equal, the checks below could not tell an old member from a new one.
  // The totals are 87.25 and 107.5.
  ASSERT_NE(old_summary, new_summary);

  int old_seen = 0, new_seen = 0;
  bool done = false;
  for (int64_t k = 1; k < 1000 && !done; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    // The run takes place in a child, so that being killed ends only that process. The parent
    // keeps its connection and examines the files left behind.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Installed after the fork, so only the child's storage operations are counted and killed.
      qel::test::kill_vfs::install(k);
      // _exit skips the destructors and exit handlers the child inherited, which would otherwise
      // tear down the fixture the parent still uses. Status 3 marks a run that returned an error
      // instead of being killed.
      _exit(run(project("P1")) == 0 ? 0 : 3);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // A child that exits by itself got through the run before operation k came up, so every
    // earlier position has been tried.
    if (WIFEXITED(wstatus)) {
      ASSERT_EQ(WEXITSTATUS(wstatus), 0);
      done = true;  // the whole run before the k-th operation
    } else {
      // Only the intended kill is accepted: a child ended by another signal, such as a
      // segmentation fault, fails the test.
      ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);
    }
    for (const char* name : {"instvals", "summary"})
      EXPECT_EQ(fixture::integrity(member("res", name)), "ok") << name;
    const Rows instvals = rows_of(member("res", "instvals"));
    const Rows summary = rows_of(member("res", "summary"));
    EXPECT_TRUE(instvals == old_instvals || instvals == new_instvals);
    EXPECT_TRUE(summary == old_summary || summary == new_summary);
    // When both members are new the entry may be either one, since the kill can fall between
    // placing the last member and defining the entry. In the other cases it must still be the old
    // one.
    if (instvals != new_instvals || summary != new_summary) {
      // The entry is defined only after all its members: the previous one.
      EXPECT_EQ(staged_output("O1"), old_def);
    }
    // A kill between the two members leaves one new and one old. That is allowed and counts in
    // neither total.
    if (instvals == old_instvals && summary == old_summary) ++old_seen;
    if (instvals == new_instvals && summary == new_summary) ++new_seen;
    // Back to the previous output for the next run.
    ASSERT_EQ(run(project("P_ALL")), 0);
  }
  EXPECT_TRUE(done);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  RecordProperty("old_seen", old_seen);
  RecordProperty("new_seen", new_seen);
}

// --- A177 ---------------------------------------------------------------------

TEST_F(KernelRuns, AProjectRunValuesThePositionsItsFiltersPassAsTheirDataSays) {
  ASSERT_NO_FATAL_FAILURE(define_positions());
  struct Case {
    const char* project;
    Rows instvals;
    Rows summary;  // PROJECT, DATE, CURRENCY, PORTFOLIO, NINPUT, NPOS, TOTALVALUE
  };
  // TOTALVALUE by hand: 100.5 + 7 (B2 is missing); 100.5 - 20.25 + 7.
  const Case cases[] = {
      {"P1",
       {{"B1", "BOND", "100.5"}, {"B2", "BOND", "."}, {"S2", "SWAP", "7"}},
       {{"P1", "20000", "EUR", "BOOK1", "2", "3", "107.5"}}},
      {"P_ALL",
       {{"B1", "BOND", "100.5"},
        {"B2", "BOND", "."},
        {"S1", "SWAP", "-20.25"},
        {"S2", "SWAP", "7"}},
       {{"P_ALL", "20000", "EUR", "BOOK1", "2", "4", "87.25"}}},
      {"P_NONE", {}, {{"P_NONE", "20000", "EUR", "BOOK1", "2", "0", "0"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.project);
    ASSERT_EQ(run(project(k.project)), 0) << log_text();
    EXPECT_EQ(rows_of(member("res", "instvals")), k.instvals);
    EXPECT_EQ(rows_of(member("res", "summary")), k.summary);
    const auto* o = static_cast<const rsk_output*>(appc_entry_object(c, output("O1"), 4));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(text_of(o->project), k.project);
    EXPECT_EQ(text_of(o->path), "C:\\res");
    EXPECT_EQ(std::string(o->libref, 8), "RES     ");
  }
  EXPECT_TRUE(host.log().contains("kernel: the project P_NONE runs with the report flag 1"));

  // A missing date, a currency of four letters cut to three, no currency,
  // no input data.
  ASSERT_EQ(run(project("P_NONE"), kMissing, "EURO", "O1", "C:\\res", nullptr, {}), 0);
  EXPECT_EQ(rows_of(member("res", "summary")),
            (Rows{{"P_NONE", ".", "EUR", "BOOK1", "0", "0", "0"}}));
  // A null currency is accepted and stored as blanks, which read back as an empty text.
  ASSERT_EQ(run(project("P_NONE"), 1, nullptr), 0);
  EXPECT_EQ(rows_of(member("res", "summary")), (Rows{{"P_NONE", "1", "", "BOOK1", "2", "0", "0"}}));

  // Values other than the caller's usual ones are logged, not refused.
  RunRecords odd("");
  odd.rc.word_00 = 5;
  // rc.portfolio points to this block, so a change made after construction is seen by the run.
  odd.block.word_48 = 0;
  ASSERT_EQ(run(project("P_NONE"), 1, "EUR", "O1", "C:\\res", &odd.rc), 0);
  EXPECT_TRUE(host.log().contains("byte 0x00 of the run control is 5"));
  EXPECT_TRUE(host.log().contains("byte 0x48 of the portfolio block is 0"));
  EXPECT_EQ(rows_of(member("res", "summary")), (Rows{{"P_NONE", "1", "EUR", "", "2", "0", "0"}}));
}

TEST_F(KernelRuns, AProjectRunRefusesWhatItCannotRunWritingNothing) {
  ASSERT_NO_FATAL_FAILURE(define_positions());
  const counted_str ts1 = counted("TS1");
  // A real object, though not a project, so the refusal has to come from checking its kind and not
  // from a null pointer.
  void* not_a_project = appc_entry_object(c, appa_prs_find(c, &ts1), 1);
  ASSERT_NE(not_a_project, nullptr);
  struct Case {
    const char* what;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"no project", [&] { return run(nullptr); }},
      {"an object of another kind", [&] { return run(not_a_project); }},
      {"no run control",
       [&] {
         // Calls the slot directly because run() puts its own records in place of a null run
         // control.
         NameList in({});
         const counted_str o = counted("O1"), op = counted("C:\\res");
         return appa_project_execute(c, project("P1"), 1, "EUR", &o, &op, nullptr, in.head(), 0, 0,
                                     nullptr, "        ");
       }},
      {"an unknown transaction file", [&] { return run(project("P_NOTF")); }},
      {"an unknown filter", [&] { return run(project("P_NOF")); }},
      {"OUT of 0 characters", [&] { return run(project("P1"), 1, "EUR", ""); }},
      {"OUT of 33 characters", [&] { return run(project("P1"), 1, "EUR", std::string(33, 'O')); }},
      {"an OUTPATH that does not exist",
       [&] { return run(project("P1"), 1, "EUR", "O1", "C:\\nothere"); }},
  };
  const uint64_t blocks = live_blocks();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NE(k.call(), 0);
    // No case here is allowed to succeed, so neither member may exist at any point of the loop.
    EXPECT_FALSE(fs::exists(member("res", "instvals")));
    EXPECT_FALSE(fs::exists(member("res", "summary")));
    EXPECT_EQ(output("O1"), nullptr);
    EXPECT_EQ(live_blocks(), blocks);
  }
}

TEST_F(KernelRuns, AProjectRunFailingAtAnyStorageOperationLeavesThePreviousOutput) {
  ASSERT_NO_FATAL_FAILURE(define_positions());
  const fixture::FaultVfsAsDefault fault_vfs;  // every member and catalog through it
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  ASSERT_EQ(run(project("P_ALL")), 0);
  const Rows old_instvals = rows_of(member("res", "instvals"));
  const Rows old_summary = rows_of(member("res", "summary"));
  const std::optional<Def> old_def = output_def("O1");
  ASSERT_TRUE(old_def);
  ASSERT_EQ(run(project("P1")), 0);
  const Rows new_instvals = rows_of(member("res", "instvals"));
  const Rows new_summary = rows_of(member("res", "summary"));
  ASSERT_NE(old_summary, new_summary);
  ASSERT_EQ(run(project("P_ALL")), 0);
  // Counted with the old output restored, the same state in which each pass below starts.
  const uint64_t blocks = live_blocks();

  int failures = 0, all_old = 0;
  bool done = false;
  for (int64_t n = 1; n < 1000 && !done; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    qel::store::fault_vfs_arm(qel::store::fault_any, n, SQLITE_IOERR);
    const int32_t rc = run(project("P1"));
    const bool fired = qel::store::fault_vfs_fired();
    qel::store::fault_vfs_disarm();
    const Rows instvals = rows_of(member("res", "instvals"));
    const Rows summary = rows_of(member("res", "summary"));
    if (rc == 0) {
      // The loop ends with the first run its fault did not reach. A success in spite of a fault
      // must still give both members in full, and the loop goes on.
      done = !fired;
      EXPECT_EQ(instvals, new_instvals);
      EXPECT_EQ(summary, new_summary);
    } else {
      ++failures;
      EXPECT_TRUE(fired);
      // Compared by value: the runs in between redefined O1, and running P_ALL again must give an
      // equal definition.
      EXPECT_EQ(output_def("O1"), old_def);
      EXPECT_EQ(staged_output("O1"), old_def);
      // Each member whole: the previous one, or the new one once it was put
      // in place before a later step failed.
      EXPECT_TRUE(instvals == old_instvals || instvals == new_instvals);
      EXPECT_TRUE(summary == old_summary || summary == new_summary);
      // Counts the failures that left both members untouched. A failure after the first was placed
      // is allowed but does not count.
      if (instvals == old_instvals && summary == old_summary) ++all_old;
      EXPECT_EQ(live_blocks(), blocks);
    }
    ASSERT_EQ(run(project("P_ALL")), 0);
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 0);
  EXPECT_GT(all_old, 0);
  RecordProperty("failures", failures);
}

// --- A125 ---------------------------------------------------------------------

TEST_F(KernelRuns, PricesAreThePositionsTheFiltersPassAsTheirDataSays) {
  ASSERT_NO_FATAL_FAILURE(define_positions());
  struct Case {
    std::initializer_list<std::string> filters;
    Rows prices;
    Rows summary;  // TFILE, DATE, CURRENCY, NPOS, TOTALVALUE
  };
  // A position must pass all the filters given. F_A alone passes B1, B2 and S2, and with F_SWAP
  // added only S2 is left, for a total of 7. No filters pass all four.
  const Case cases[] = {
      {{},
       {{"B1", "BOND", "EUR", "100.5"},
        {"B2", "BOND", "EUR", "."},
        {"S1", "SWAP", "EUR", "-20.25"},
        {"S2", "SWAP", "EUR", "7"}},
       {{"TF1", "20000", "EUR", "4", "87.25"}}},
      {{"F_A"},
       {{"B1", "BOND", "EUR", "100.5"}, {"B2", "BOND", "EUR", "."}, {"S2", "SWAP", "EUR", "7"}},
       {{"TF1", "20000", "EUR", "3", "107.5"}}},
      {{"F_A", "F_SWAP"}, {{"S2", "SWAP", "EUR", "7"}}, {{"TF1", "20000", "EUR", "1", "7"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.filters.size()) + " filters");
    ASSERT_EQ(price(k.filters), 0) << log_text();
    EXPECT_EQ(rows_of(member("res", "prices")), k.prices);
    EXPECT_EQ(rows_of(member("res", "summary")), k.summary);
  }
  const std::optional<Def> def = output_def("O1");
  ASSERT_TRUE(def);
  ASSERT_NE(def->list("FILTERS"), nullptr);
  // The definition is that of the last run, the one with two filters, so each run replaced the
  // output's definition.
  EXPECT_EQ(def->list("FILTERS")->size(), 2u);

  const uint64_t blocks = live_blocks();
  const Rows before = rows_of(member("res", "prices"));
  // F_A is known and comes first, so the unknown name must be found before anything is written.
  EXPECT_NE(price({"F_A", "NOPE"}), 0) << "an unknown filter";
  EXPECT_NE(price({}, "NOPE"), 0) << "an unknown transaction file";
  EXPECT_NE(price({}, "TF1", ""), 0) << "no output name";
  // The three refused runs name the same place as the good one before them, so its rows and
  // definition must still be there unchanged.
  EXPECT_EQ(rows_of(member("res", "prices")), before);
  EXPECT_EQ(output_def("O1"), def);
  EXPECT_EQ(live_blocks(), blocks);
}

// --- The results as users read them ----------------------------------------------

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(KernelRuns, TheResultsReadInTheSqliteShell) {
  // No row is dated 250, so the rates are those of date 200.
  ASSERT_EQ(rates(250), 0);
  // Needs the sqlite3 program on the path. The numbers are stored as reals, so the shell prints
  // 2.0 where rows_of gives "2", and sorting by _obs_ keeps the order of the rows.
  EXPECT_EQ(shell("sqlite3 -separator ',' '" + member("res", "mktrates").string() +
                  "' 'SELECT SOURCE, _NAME_, _VALUE_ FROM obs ORDER BY _obs_'"),
            "CURVES,R1,2.0\nCURVES,R2,20.0\nSPOTS,FX,1.5\n");
  ASSERT_NO_FATAL_FAILURE(define_positions());
  ASSERT_EQ(run(project("P1")), 0);
  EXPECT_EQ(shell("sqlite3 -separator ',' '" + member("res", "summary").string() +
                  "' 'SELECT PROJECT, CURRENCY, PORTFOLIO, NINPUT, NPOS, TOTALVALUE FROM obs'"),
            "P1,EUR,BOOK1,2.0,3.0,107.5\n");
  // With no separator given the shell puts "|" between the columns. Of three rows two have a
  // value: 100.5 + 7 = 107.5.
  EXPECT_EQ(shell("sqlite3 '" + member("res", "instvals").string() +
                  "' 'SELECT count(*), sum(VALUE), count(VALUE) FROM obs'"),
            "3|107.5|2\n")
      << "the missing VALUE is NULL, left out of sum and count";
}

}  // namespace
