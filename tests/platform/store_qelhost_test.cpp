// qelhost's lib command as users run it: the built program, its schema piped
// into the sqlite3 shell, CSV files imported into members the store reads
// back, and CSV files and members refused with their reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "abi/host_store.h"
#include "platform/store/schema.h"
#include "tests/support/store_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;  // standard output and error, in that order
};

// Runs a shell command line in `dir`; standard error goes after standard output.
Outcome run(const fs::path& dir, const std::string& command) {
  Outcome r;
  const std::string line =
      "cd '" + dir.string() + "' && { " + command + " ; } 2>err.txt; echo \"#$?\"; cat err.txt";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  ::pclose(p);
  const std::size_t mark = r.out.rfind('#');
  if (mark != std::string::npos) r.status = std::atoi(r.out.c_str() + mark + 1);
  return r;
}

const std::string qelhost = QELHOST_PATH;

class QelhostLib : public testing::Test {
 protected:
  void SetUp() override {
    dir = qel::test::test_directory("qelhost-lib");
    fs::create_directories(dir / "R");
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  fs::path dir;
};

TEST_F(QelhostLib, SchemaPrintsTheStoresScriptAndMakesAMemberWithTheShell) {
  Outcome r = run(dir, qelhost + " lib schema dataset");
  EXPECT_EQ(r.out, std::string(qel::store::dataset_schema) + "#0\n");
  // The hand-made custom-interval data set of the documentation.
  write("myint.sql",
        "BEGIN;\n"
        "INSERT INTO qel_member VALUES (1, 'DATA', 'MYINT', 'Fiscal months', 2.0e9, 2.0e9);\n"
        "INSERT INTO ds_variable(varnum, name, type, length, label, format, format_w) VALUES\n"
        "  (1, 'BEGIN', 1, 8, 'Interval start', 'DATE', 9), (2, 'END', 1, 8, '', 'DATE', 9),"
        " (3, 'SEASON', 1, 8, '', '', 0);\n"
        "CREATE TABLE obs(_obs_ INTEGER PRIMARY KEY, \"BEGIN\" REAL, \"END\" REAL, \"SEASON\" "
        "REAL);\n"
        "INSERT INTO obs(\"BEGIN\", \"END\", \"SEASON\") VALUES (0, 30, 1), (31, 58, 2), (59, 89, "
        "'.A'),"
        " (90, NULL, 4);\n"
        "COMMIT;\n");
  r = run(dir,
          qelhost +
              " lib schema dataset | sqlite3 myint.qel7bdat && sqlite3 myint.qel7bdat < myint.sql");
  ASSERT_EQ(r.status, 0) << r.out;
  const fixture::ReadDataSet read = fixture::read_dataset(dir / "myint.qel7bdat");
  ASSERT_EQ(read.status, 0) << qel::store::store_last_failure().reason;
  EXPECT_EQ(read.info.label, "Fiscal months");
  EXPECT_EQ(read.info.variables[0].format.name, "DATE");
  ASSERT_EQ(read.rows.size(), 4u);
  EXPECT_EQ(qel::host_missing_kind(read.rows[2][2].number), 'A');
  EXPECT_EQ(qel::host_missing_kind(read.rows[3][1].number), '.');
  EXPECT_EQ(read.rows[3][2].number, 4.0);

  for (const char* bad : {"catalog", "nonsense"}) {
    r = run(dir, qelhost + " lib schema " + bad);
    EXPECT_EQ(r.status, 2) << bad;
  }
}

TEST_F(QelhostLib, ImportWritesAMemberUnderTheRootOrALibref) {
  write("prices.csv",
        "NAME,PRICE,DATE,NOTE\r\n"
        "IBM,101.5,.,\"a, b\"\r\n"
        "ACME,.A,12,\r\n"
        "\"QUO\"\"TE\",-3e2,._,x\r\n");
  Outcome r = run(dir, qelhost + " --root R lib import prices.csv 'C:\\lib\\prices'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "PRICES: 3 rows, 4 variables (2 character, 2 numeric) in prices.qel7bdat\n#0\n");
  const fixture::ReadDataSet read = fixture::read_dataset(dir / "R/C/lib/prices.qel7bdat");
  ASSERT_EQ(read.status, 0);
  ASSERT_EQ(read.info.variables.size(), 4u);
  EXPECT_EQ(read.info.variables[0].type, qel::store::VarType::character);
  EXPECT_EQ(read.info.variables[0].length, 6);  // QUO"TE
  EXPECT_EQ(read.info.variables[1].type, qel::store::VarType::numeric);
  EXPECT_EQ(read.info.variables[2].type, qel::store::VarType::numeric);
  EXPECT_EQ(read.info.variables[3].length, 4);
  ASSERT_EQ(read.rows.size(), 3u);
  EXPECT_EQ(read.rows[0][0].text, "IBM   ");
  EXPECT_EQ(read.rows[0][1].number, 101.5);
  EXPECT_EQ(qel::host_missing_kind(read.rows[0][2].number), '.');
  EXPECT_EQ(read.rows[0][3].text, "a, b");
  EXPECT_EQ(qel::host_missing_kind(read.rows[1][1].number), 'A');
  EXPECT_EQ(read.rows[1][3].text, "    ");
  EXPECT_EQ(read.rows[2][0].text, "QUO\"TE");
  EXPECT_EQ(read.rows[2][1].number, -300.0);
  EXPECT_EQ(qel::host_missing_kind(read.rows[2][2].number), '_');

  fs::create_directories(dir / "R/D/res");
  r = run(dir, qelhost + " --root R --lib 'res=D:\\res' lib import prices.csv RES.Prices2");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir / "R/D/res/prices2.qel7bdat"));
  // Again: refused, then replaced when asked.
  r = run(dir, qelhost + " --root R --lib 'res=D:\\res' lib import prices.csv RES.Prices2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The member already exists. (RES.PRICES2"), std::string::npos) << r.out;
  r = run(dir,
          qelhost + " --root R --lib 'res=D:\\res' lib import --replace prices.csv RES.Prices2");
  EXPECT_EQ(r.status, 0) << r.out;
  r = run(dir,
          qelhost + " --root R --lib 'res=D:\\res:ro' lib import --replace prices.csv RES.Prices2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("read-only"), std::string::npos) << r.out;
}

TEST_F(QelhostLib, ImportRefusesBadFilesWithTheirReason) {
  struct Case {
    const char* what;
    std::string csv;
    const char* member;
    const char* reason;
  };
  const Case cases[] = {
      {"not a host name", "A,1B\n1,2\n", "C:\\lib\\bad", "column 2: \"1B\" is not a variable name"},
      {"name of 33 characters", std::string(33, 'N') + "\n1\n", "C:\\lib\\bad", "column 1"},
      {"_OBS_", "A,_obs_\n1,2\n", "C:\\lib\\bad", "column 2: \"_obs_\" is not a variable name"},
      {"twice", "A,a\n1,2\n", "C:\\lib\\bad", "column 2: a appears twice"},
      {"short row", "A,B\n1,2\n3\n", "C:\\lib\\bad", "line 3: 1 fields, the header has 2"},
      {"long row", "A,B\n1,2,3\n", "C:\\lib\\bad", "line 2: 3 fields"},
      {"open quote", "A,B\n1,\"2\n", "C:\\lib\\bad", "line 2: a quoted field is not closed"},
      {"quote inside", "A,B\n1,2\"x\n", "C:\\lib\\bad", "line 2: a quote inside an unquoted field"},
      {"empty file", "", "C:\\lib\\bad", "has no header row"},
      {"bad member name", "A\n1\n", "C:\\lib\\1bad", "the member name is not a host name"},
      {"outside the root", "A\n1\n", "C:\\..\\..\\bad", "not a path under the root"},
      {"no library", "A\n1\n", "bad", "MEMBER is LIBRARY"},
      {"unassigned libref", "A\n1\n", "NOPE.bad", "NOPE is not assigned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("in.csv", c.csv);
    const Outcome r = run(dir, qelhost + " --root R lib import in.csv '" + c.member + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "R/C/lib/bad.qel7bdat"));
  }
  EXPECT_EQ(run(dir, qelhost + " lib import only-one-word").status, 2);
  EXPECT_EQ(run(dir, qelhost + " lib").status, 2);
}

TEST_F(QelhostLib, ColumnsAreNumericOnlyWhenEveryCellIs) {
  struct Case {
    const char* cells;  // the column's cells after its name, one per line
    bool numeric;
    int length;
  };
  const Case cases[] = {
      {"1\n2.5\n-3\n", true, 8}, {"1\n\n.\n", true, 8}, {"1\n.Z\n._\n", true, 8},
      {"1\nx\n", false, 1},      {"1\n.a\n", false, 2}, {"1\ninf\n", false, 3},
      {"1\nnan\n", false, 3},    {"\n\n", true, 8},     {"1e400\n", false, 5},
      {"abc   \n", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    write("in.csv", std::string("V\n") + c.cells);
    const Outcome r = run(dir, qelhost + " --root R lib import --replace in.csv 'C:\\lib\\col'");
    ASSERT_EQ(r.status, 0) << r.out;
    const fixture::ReadDataSet read = fixture::read_dataset(dir / "R/C/lib/col.qel7bdat");
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(read.info.variables[0].type == qel::store::VarType::numeric, c.numeric);
    EXPECT_EQ(read.info.variables[0].length, c.length);
  }
}

}  // namespace
