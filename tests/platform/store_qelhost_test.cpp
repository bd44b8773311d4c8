// qelhost's lib command as users run it: the built program, its schema piped
// into the sqlite3 shell, CSV files imported into members the store reads
// back, members listed and dumped, and CSV files and members refused with
// their reason. Also the store's CSV import called directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/store/catalog.h"
#include "platform/store/csv_import.h"
#include "platform/store/schema.h"
#include "tests/support/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// `status` is what the shell command gave, and stays -1 if the pipe cannot be opened or the output
// holds no '#' mark. `out` also contains the mark itself, a line such as "#0", between the two
// streams. A comparison that ends in "#0\n" therefore also checks that nothing went to standard
// error.
struct Outcome {
  int status = -1;
  std::string out;  // standard output and error, in that order
};

// Runs a shell command line in `dir`; standard error goes after standard output.
Outcome run(const fs::path& dir, const std::string& command) {
  Outcome r;
  // The braces make the redirection cover each command of a pipeline or an && list, and `$?` is
  // then the status of the whole group, which for a pipeline is that of its last command. The `cd`
  // comes first, so err.txt and the relative names in the command lie in `dir`. The status has to
  // travel in the text because pclose would report that of the final `cat`.
  const std::string line =
      "cd '" + dir.string() + "' && { " + command + " ; } 2>err.txt; echo \"#$?\"; cat err.txt";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  // The pipe is read to its end before pclose, so the shell is not cut off while it still writes.
  // Appending with a count keeps NUL bytes, which a C string append would stop at.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  ::pclose(p);
  // The search runs from the end because standard output can hold a '#' of its own, as the "#
  // Name  Type" heading of a dump does. This relies on the commands writing no '#' to standard
  // error. atoi stops at the line end after the number, so the error text behind it does no harm.
  const std::size_t mark = r.out.rfind('#');
  if (mark != std::string::npos) r.status = std::atoi(r.out.c_str() + mark + 1);
  return r;
}

// QELHOST_PATH must come from the build as a string literal. The path is put into shell command
// lines without quotes, so it must hold no blanks or characters special to the shell.
const std::string qelhost = QELHOST_PATH;

// A file's bytes; empty when it cannot be read.
std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test works in a directory made in SetUp and removed in TearDown. Commands run with it as
// current directory, so `--root R` means the `R` made here. Under that root a path such as
// C:\lib\prices is the file R/C/lib/prices.qel7bdat, which is where the tests look for results.
class QelhostLib : public testing::Test {
 protected:
  void SetUp() override {
    dir = qel::test::test_directory("qelhost-lib");
    fs::create_directories(dir / "R");
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode keeps CRLF, byte-order marks and NUL bytes as given. An existing file is
  // truncated, which lets a loop reuse in.csv for its next case. The temporary stream closes at
  // the end of the statement, so the text is on disk before the next command runs. The parent
  // directory must already exist.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  fs::path dir;
};

TEST_F(QelhostLib, SchemaPrintsTheStoresScriptAndMakesAMemberWithTheShell) {
  Outcome r = run(dir, qelhost + " lib schema dataset");
  // The whole output is compared: the script exactly as the store has it, with no line added, then
  // status 0 and an empty standard error.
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
  // The first shell creates the file from the piped schema and the second fills it, started only
  // if the first succeeded. The status is that of the shells, since a pipeline hides the one of
  // qelhost; the comparison above has already covered that.
  r = run(dir,
          qelhost +
              " lib schema dataset | sqlite3 myint.qel7bdat && sqlite3 myint.qel7bdat < myint.sql");
  ASSERT_EQ(r.status, 0) << r.out;
  const fixture::ReadDataSet read = fixture::read_dataset(dir / "myint.qel7bdat");
  ASSERT_EQ(read.status, 0) << qel::store::store_last_failure().reason;
  EXPECT_EQ(read.info.label, "Fiscal months");
  EXPECT_EQ(read.info.variables[0].format.name, "DATE");
  ASSERT_EQ(read.rows.size(), 4u);
  // The third row has the text '.A' in a REAL column. SQLite keeps text there when it does not
  // look like a number, and the store reads it back as the special missing value A. The NULL of
  // the fourth row reads back as the ordinary missing value, and its integer 4 as 4.0.
  EXPECT_EQ(qel::host_missing_kind(read.rows[2][2].number), 'A');
  EXPECT_EQ(qel::host_missing_kind(read.rows[3][1].number), '.');
  EXPECT_EQ(read.rows[3][2].number, 4.0);

  // "Catalog" differs from an accepted word only in its capital, so the schema names are matched
  // by case, unlike member names and librefs. Status 2 stands for a malformed command line.
  for (const char* bad : {"view", "Catalog", "nonsense"}) {
    r = run(dir, qelhost + " lib schema " + bad);
    EXPECT_EQ(r.status, 2) << bad;
  }
}

TEST_F(QelhostLib, SchemaCatalogMakesACatalogTheStoreReads) {
  Outcome r = run(dir, qelhost + " lib schema catalog");
  EXPECT_EQ(r.out, std::string(qel::store::catalog_schema) + "#0\n");
  // The hand-made catalog entry of the documentation.
  write("propers.sql",
        "INSERT INTO qel_member VALUES (1, 'CATALOG', 'PROPERS', '', 2.0e9, 2.0e9);\n"
        "INSERT INTO entry(id, name, type, kind, created, modified) VALUES (1, 'GENERAL', "
        "'SLIST', 'L', 2.0e9, 2.0e9);\n"
        "INSERT INTO item(entry, id, parent, kind, name, text) VALUES (1, 1, 0, 'C', "
        "'CURRENCY', 'EUR');\n");
  // The file name is in lower case although the member row says PROPERS; the store looks for the
  // lower-case file when asked for PROPERS. The catalog lies directly in R because the Library
  // below is given that directory itself, with no mapping of drive letters.
  r = run(dir, qelhost +
                   " lib schema catalog | sqlite3 R/propers.qel7bcat && sqlite3 "
                   "R/propers.qel7bcat < propers.sql");
  ASSERT_EQ(r.status, 0) << r.out;
  qel::store::Library lib;
  lib.libref = "R";
  lib.directory = dir / "R";
  // Write mode is needed for the `remove` further down. `cat` is only a reference into `opened`,
  // which therefore has to live until the last use of the catalog.
  auto opened = qel::store::Catalog::open(lib, "PROPERS", qel::store::CatalogMode::write);
  ASSERT_EQ(opened.status, 0) << qel::store::store_last_failure().reason;
  qel::store::Catalog& cat = *opened.value;
  std::vector<qel::store::CatalogItem> items;
  // The names are given in lower case while the row holds GENERAL and SLIST, so finding the entry
  // shows that case is ignored.
  ASSERT_EQ(cat.read_items("general", "slist", &items), 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "EUR");
  // Starting at -1 keeps a call that leaves the variable untouched from passing for generation 0.
  // A catalog made by hand begins at 0, and the one removal raises it to 1.
  int64_t generation = -1;
  ASSERT_EQ(cat.generation(&generation), 0);
  EXPECT_EQ(generation, 0);
  ASSERT_EQ(cat.remove("GENERAL", "SLIST"), 0);
  ASSERT_EQ(cat.generation(&generation), 0);
  EXPECT_EQ(generation, 1);
}

TEST_F(QelhostLib, ImportWritesAMemberUnderTheRootOrALibref) {
  write("prices.csv",
        "NAME,PRICE,DATE,NOTE\r\n"
        "IBM,101.5,.,\"a, b\"\r\n"
        "ACME,.A,12,\r\n"
        "\"QUO\"\"TE\",-3e2,._,x\r\n");
  // The single quotes keep the shell from treating the backslashes as escapes. R/C/lib does not
  // exist yet, so this import also has to make the library's directories.
  Outcome r = run(dir, qelhost + " --root R lib import prices.csv 'C:\\lib\\prices'");
  ASSERT_EQ(r.status, 0) << r.out;
  // DATE counts as numeric because its cells are ".", "12" and "._", a number and two missing
  // values; PRICE does so in spite of ".A". The summary names the member in upper case and its
  // file in lower case.
  EXPECT_EQ(r.out, "PRICES: 3 rows, 4 variables (2 character, 2 numeric) in prices.qel7bdat\n#0\n");
  const fixture::ReadDataSet read = fixture::read_dataset(dir / "R/C/lib/prices.qel7bdat");
  ASSERT_EQ(read.status, 0);
  // A character variable is as long as its longest cell in bytes, once the quoting is undone. In
  // NAME the cells have 3, 4 and 6 bytes, the last because the doubled quote counts once. In NOTE
  // the longest is "a, b" with 4.
  ASSERT_EQ(read.info.variables.size(), 4u);
  EXPECT_EQ(read.info.variables[0].type, qel::store::VarType::character);
  EXPECT_EQ(read.info.variables[0].length, 6);  // QUO"TE
  EXPECT_EQ(read.info.variables[1].type, qel::store::VarType::numeric);
  EXPECT_EQ(read.info.variables[2].type, qel::store::VarType::numeric);
  EXPECT_EQ(read.info.variables[3].length, 4);
  ASSERT_EQ(read.rows.size(), 3u);
  // Texts come back filled with blanks to the variable's length: "IBM" has three added to reach 6,
  // and the empty NOTE of the second row is four blanks. Expected values here must include that
  // filling.
  EXPECT_EQ(read.rows[0][0].text, "IBM   ");
  EXPECT_EQ(read.rows[0][1].number, 101.5);
  EXPECT_EQ(qel::host_missing_kind(read.rows[0][2].number), '.');
  EXPECT_EQ(read.rows[0][3].text, "a, b");
  EXPECT_EQ(qel::host_missing_kind(read.rows[1][1].number), 'A');
  EXPECT_EQ(read.rows[1][3].text, "    ");
  EXPECT_EQ(read.rows[2][0].text, "QUO\"TE");
  EXPECT_EQ(read.rows[2][1].number, -300.0);
  EXPECT_EQ(qel::host_missing_kind(read.rows[2][2].number), '_');

  // The libref is declared as `res` and used as `RES`, and `Prices2` ends up in prices2.qel7bdat,
  // so case matters in neither. D:\res leads to R/D/res under the same root.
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
  // The `:ro` suffix makes the libref read-only, and that outranks `--replace`: the member exists
  // and could otherwise be replaced, as the command before this one did.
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
  // Names are compared without regard to case, so "A,a" is a repetition, reported in the spelling
  // of the second. A name of 33 characters is one over the limit of 32. The text with a NUL needs
  // its length of 16 given, 4 + 4 + 8 bytes, because a std::string made from the bare literal
  // would end at that byte.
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
      {"NUL in a cell", std::string("A,B\n1,2\n3,\"x\0y\"\n", 16), "C:\\lib\\bad",
       "line 3 column 2: \"x\\x00y\" holds a NUL byte"},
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
    // `reason` is only a part of the message, searched for anywhere in it, so a case may give just
    // the telling words, such as "column 1" for the overlong name.
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "R/C/lib/bad.qel7bdat"));
  }
  // A command with too few words ends with status 2, which keeps it apart from the status 1 of a
  // file or member that was refused.
  EXPECT_EQ(run(dir, qelhost + " lib import only-one-word").status, 2);
  EXPECT_EQ(run(dir, qelhost + " lib").status, 2);
}

// Text that is not UTF-8 is kept as its bytes (a BLOB): the import says so
// once, naming the first such cell, and the data set reads it back whole.
TEST_F(QelhostLib, ImportKeepsTextThatIsNotUtf8WithOneNote) {
  write("in.csv",
        "T,N\nok,1\n\"two\nlines\",2\nx,3\na\xff"
        "b,4\n\xfe,5\n");
  Outcome r = run(dir, qelhost + " --root R lib import in.csv 'C:\\lib\\bytes'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "BYTES: 5 rows, 2 variables (1 character, 1 numeric) in bytes.qel7bdat\n#0\n"
            "NOTE: in.csv line 6 column 1: a text that is not UTF-8, kept as its bytes (2 such "
            "cells in all).\n");
  const fixture::ReadDataSet read = fixture::read_dataset(dir / "R/C/lib/bytes.qel7bdat");
  ASSERT_EQ(read.status, 0);
  ASSERT_EQ(read.rows.size(), 5u);
  // The longest cell is "two\nlines" with 9 bytes, so the 3 bytes here are followed by 6 blanks
  // and the single byte of the next row by 8. A byte that is not UTF-8 counts as one byte of the
  // length.
  EXPECT_EQ(read.rows[3][0].text,
            "a\xff"
            "b" +
                std::string(6, ' '));
  EXPECT_EQ(read.rows[4][0].text, "\xfe" + std::string(8, ' '));
  r = run(dir, qelhost + " --root R lib dump 'C:\\lib\\bytes'");
  const std::string rows =
      "Row  T           N\n"
      "  1  ok          1\n"
      "  2  two\\nlines  2\n"
      "  3  x           3\n"
      "  4  a\\xFFb      4\n"
      "  5  \\xFE        5\n"
      "#0\n";
  // Only the end of the output is compared. The size is checked first because a shorter output
  // would make the subtraction wrap around and substr throw instead of showing what was printed.
  ASSERT_GE(r.out.size(), rows.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - rows.size()), rows) << r.out;
  // With --log the note is the log's line, told once.
  r = run(dir, qelhost + " --root R --log lib import --replace in.csv 'C:\\lib\\bytes'");
  ASSERT_EQ(r.status, 0) << r.out;
  // Equal first and last positions mean that the note does not occur twice. They are also equal
  // when it does not occur at all, which is why the next check is needed.
  EXPECT_EQ(r.out.find("NOTE: in.csv line 6"), r.out.rfind("NOTE: in.csv line 6")) << r.out;
  EXPECT_NE(r.out.find("NOTE: in.csv line 6"), std::string::npos) << r.out;
}

// A byte-order mark, as spreadsheets write "CSV UTF-8", is not part of the text.
TEST_F(QelhostLib, ImportReadsAFileWithAByteOrderMark) {
  write("in.csv", "\xEF\xBB\xBFNAME,V\r\nA,1\r\n");
  Outcome r = run(dir, qelhost + " --root R lib import in.csv 'C:\\lib\\bom'");
  ASSERT_EQ(r.status, 0) << r.out;
  const fixture::ReadDataSet read = fixture::read_dataset(dir / "R/C/lib/bom.qel7bdat");
  ASSERT_EQ(read.status, 0);
  ASSERT_EQ(read.info.variables.size(), 2u);
  EXPECT_EQ(read.info.variables[0].name, "NAME");
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0][0].text, "A");
  // The mark alone is an empty text; bytes that only begin like it are text.
  write("in.csv", "\xEF\xBB\xBF");
  r = run(dir, qelhost + " --root R lib import in.csv 'C:\\lib\\bom2'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("in.csv has no header row"), std::string::npos) << r.out;
  write("in.csv", "\xEF\xBBNAME\nA\n");
  r = run(dir, qelhost + " --root R lib import in.csv 'C:\\lib\\bom2'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("column 1: \"\\xEF\\xBBNAME\" is not a variable name"), std::string::npos)
      << r.out;
}

TEST_F(QelhostLib, ColumnsAreNumericOnlyWhenEveryCellIs) {
  struct Case {
    const char* cells;  // the column's cells after its name, one per line
    bool numeric;
    int length;
  };
  // What decides is whether every cell is a number or a missing value. ".Z" and "._" are missing
  // values but ".a" in lower case is text; "inf" and "nan" are text too, as is "1e400", which is
  // beyond the range of a double. A numeric column has length 8 and a character column that of its
  // longest cell without trailing blanks, so "abc   " gives 3.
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
    // Comparing the two truth values checks both directions, so a character column wrongly taken
    // as numeric fails just as the reverse does.
    EXPECT_EQ(read.info.variables[0].type == qel::store::VarType::numeric, c.numeric);
    EXPECT_EQ(read.info.variables[0].length, c.length);
  }
}

// Formats and labels given at import are what dump shows; whatever in them
// is refused is refused before anything is written: neither a member already
// there (replaced when asked) nor a library not yet made changes.
TEST_F(QelhostLib, ImportGivesFormatsAndLabelsOrRefusesThemWritingNothing) {
  write("in.csv", "NAME,P,DAY\nIBM,101.5,23000\nACME,.,23001\n");
  ASSERT_EQ(run(dir, qelhost + " --root R lib import in.csv 'C:\\lib\\m'").status, 0);
  // These are the bytes after a plain import. Every refused command below asks for `--replace`, so
  // an import that began writing before it checked its options would show up as a difference from
  // them.
  const std::string before = file_bytes(dir / "R/C/lib/m.qel7bdat");
  // One byte more than the 256 a label may have.
  const std::string long_text(257, 'x');
  struct Case {
    const char* what;
    std::string options;
    int status;
    std::string reason;
  };
  // An option whose value is present but unusable gives status 1, and an option with no value at
  // all gives 2. Messages that begin with "in.csv:" come from holding the options against the
  // file's columns; the others are about the option's own form. In those naming a variable, the
  // spelling is the header's, as with `p=F5.` reported for P.
  const Case cases[] = {
      {"format of no column", "--format NOPE=D8.", 1,
       "in.csv: \"NOPE\" is not a column of the file"},
      {"label of no column", "--var-label 'PRICE=Price'", 1, "in.csv: \"PRICE\" is not a column of the file"},
      {"no dot", "--format P=D8", 1, "in.csv: variable P: format \"D8\" is not a format"},
      {"two dots", "--format P=D.8.", 1, "in.csv: variable P: format \"D.8.\" is not a format"},
      {"width beyond the store's", "--format P=D40000.", 1, "in.csv: variable P: format \"D40000.\" is not a format"},
      {"a character no name holds", "--format DAY=DA-TE9.", 1,
       "in.csv: variable DAY: format \"DA-TE9.\" is not a format"},
      {"no =", "--format D8.", 1, "--format D8. is not VAR=FORMAT"},
      {"no variable", "--var-label =Price", 1, "--var-label =Price is not VAR=TEXT"},
      {"label twice", "--label a --label b", 1, "--label is given twice"},
      {"format twice, any case", "--format P=D8. --format p=F5.", 1,
       "in.csv: the format of P is given twice"},
      {"variable label twice", "--var-label P=a --var-label P=b", 1,
       "in.csv: the label of P is given twice"},
      {"long label", "--label " + long_text, 1, "in.csv: the label is longer than 256 bytes"},
      {"long variable label", "--var-label P=" + long_text, 1,
       "in.csv: label of P is longer than 256 bytes"},
      {"label without its text", "--label", 2, "--label needs a value (TEXT)"},
      {"format without its value", "--format", 2, "--format needs a value (VAR=FORMAT)"},
      {"variable label without its value", "--var-label", 2, "--var-label needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The options last, so that one without its value has none after it.
    for (const char* member : {"C:\\lib\\m", "C:\\fresh\\m"}) {
      // Each case runs twice, once for the existing member and once for a library whose directory
      // is absent. The second run shows that the options are checked before the directory is made.
      const Outcome r = run(dir, qelhost + " --root R lib import --replace in.csv '" + member +
                                     "' " + c.options);
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_NE(r.out.find("qelhost: lib import: " + c.reason), std::string::npos) << r.out;
    }
    EXPECT_EQ(file_bytes(dir / "R/C/lib/m.qel7bdat"), before);
    EXPECT_FALSE(fs::exists(dir / "R/C/fresh"));
  }

  // Accepted: variables named in any case; a character format on a
  // character column; an empty label is no label.
  const Outcome r = run(dir, qelhost +
                                 " --root R lib import --replace --label 'Prices, daily'"
                                 " --format p=F5.2 --format DAY=DATE9. --format name='$8.'"
                                 " --var-label 'Name=Instrument name' --var-label P="
                                 " --var-label 'day=Trading day' in.csv 'C:\\lib\\m'");
  // The format `$8.` stands in single quotes in the command because the shell would otherwise
  // replace `$8` with a positional parameter.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(run(dir, qelhost + " --root R lib ls 'C:\\lib'").out,
            "M     DATA      2 rows, 3 variables  Prices, daily\n#0\n");
  // With `--rows 0` the description of the variables stays and the table shrinks to its heading. P
  // was given an empty label, and its line ends right after the format with no blanks behind it.
  EXPECT_EQ(run(dir, qelhost + " --root R lib dump --rows 0 'C:\\lib\\m'").out,
            "C:\\lib\\M: 2 rows, 3 variables\n"
            "Label: Prices, daily\n"
            "\n"
            "#  Name  Type  Length  Format  Label\n"
            "1  NAME  Char       4  $8.     Instrument name\n"
            "2  P     Num        8  F5.2\n"
            "3  DAY   Num        8  DATE9.  Trading day\n"
            "\n"
            "Row  NAME  P  DAY\n"
            "#0\n");
}

// What `lib dump` prints before the rows of a data set with no label.
std::string dump_head(const std::string& object, const std::string& counts) {
  // The "Label:" line is printed even without a label, and then has no blank after the colon. For
  // an object X with "2 rows, 1 variable" this gives "X: 2 rows, 1 variable", "Label:" and an
  // empty line.
  return object + ": " + counts + "\nLabel:\n\n";
}

TEST_F(QelhostLib, ImportedDataSetsAreListedAndDumpedAsTheyWereWritten) {
  const std::string long_text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 characters
  struct Case {
    const char* what;
    std::string csv;
    const char* ls;    // the listing's line of the member
    std::string dump;  // what dump prints after dump_head
  };
  // No number shown here is wider than 12 characters: 3.14159265358979 is rounded to 3.1415926536
  // and 123456789012345 becomes 1.2345679E14. Lengths count bytes, so "naïve" makes U 6 long
  // though it shows 5 characters. Leading blanks of a text are kept and trailing ones dropped.
  // Columns without any rows are numeric.
  const Case cases[] = {
      {"numbers in the host's best fit, no trailing zeros",
       "X\n1.50\n-0.25\n1e10\n100\n0.00001\n3.14159265358979\n123456789012345\n-0\n",
       "RT    DATA      8 rows, 1 variable",
       "#  Name  Type  Length  Format  Label\n"
       "1  X     Num        8\n"
       "\n"
       "Row             X\n"
       "  1           1.5\n"
       "  2         -0.25\n"
       "  3   10000000000\n"
       "  4           100\n"
       "  5       0.00001\n"
       "  6  3.1415926536\n"
       "  7  1.2345679E14\n"
       "  8             0\n"},
      {"missing and special missing values", "N,M\n.,.A\n,._\n.Z,3\n",
       "RT    DATA      3 rows, 2 variables",
       "#  Name  Type  Length  Format  Label\n"
       "1  N     Num        8\n"
       "2  M     Num        8\n"
       "\n"
       "Row   N   M\n"
       "  1   .  .A\n"
       "  2   .  ._\n"
       "  3  .Z   3\n"},
      // A blank cell of a character column is blank; a column of blank cells
      // only is numeric (they are missing values).
      {"long, blank, led and UTF-8 texts",
       "T,B,U\n\"  lead\",  ,na\xc3\xafve\n" + long_text + ",y,x  \n",
       "RT    DATA      2 rows, 3 variables",
       "#  Name  Type  Length  Format  Label\n"
       "1  T     Char      40\n"
       "2  B     Char       1\n"
       "3  U     Char       6\n"
       "\n"
       "Row  T" +
           std::string(39, ' ') +
           "  B  U\n"
           "  1    lead" +
           std::string(34, ' ') +
           "     na\xc3\xafve\n"
           "  2  " +
           long_text + "  y  x\n"},
      {"no rows", "A,B\n", "RT    DATA      0 rows, 2 variables",
       "#  Name  Type  Length  Format  Label\n"
       "1  A     Num        8\n"
       "2  B     Num        8\n"
       "\n"
       "Row  A  B\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("in.csv", c.csv);
    // Every case writes the same member, so `--replace` is needed from the second one on, and it
    // must also cope with new columns and types.
    Outcome r = run(dir, qelhost + " --root R lib import --replace in.csv 'C:\\lib\\rt'");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run(dir, qelhost + " --root R lib ls 'C:\\lib'");
    EXPECT_EQ(r.out, std::string(c.ls) + "\n#0\n");
    r = run(dir, qelhost + " --root R lib dump 'C:\\lib\\rt'");
    // Adding the prefix's size to the pointer skips its 16 characters, so "RT    DATA      8 rows,
    // 1 variable" leaves "8 rows, 1 variable", the words dump uses in its first line. Each `ls`
    // text above must begin with exactly that prefix.
    const std::string counts = c.ls + std::string("RT    DATA      ").size();
    EXPECT_EQ(r.out, dump_head("C:\\lib\\RT", counts) + c.dump + "#0\n");
  }
}

TEST_F(QelhostLib, DumpShowsLabelsFormatsAndInfinitiesAsTheStoreKeepsThem) {
  qel::store::Library lib;
  lib.directory = dir / "R/C/lab";
  lib.libref = "LAB";
  fs::create_directories(lib.directory);
  // The data set is built through the store because a CSV file cannot supply these values: a cell
  // "inf" would turn its column into text. The directory R/C/lab is the one that `lab=C:\lab`
  // reaches under the root.
  ASSERT_EQ(fixture::DataSetBuilder(lib, "RATES")
                .label("Interest rates, daily")
                .chr("CCY", 3, "Currency")
                .num("RATE", "8.4", "Rate in percent")
                .num("DAY", "DATE9.")
                .rows({{"EUR", 0.0425, 23000},
                       {"US", std::numeric_limits<double>::infinity(), fixture::special('_')},
                       {"", -std::numeric_limits<double>::infinity(), fixture::missing()}})
                .commit(),
            0);
  const std::string opts = " --root R --lib 'lab=C:\\lab' ";
  Outcome r = run(dir, qelhost + opts + "lib ls LAB");
  EXPECT_EQ(r.out, "RATES  DATA      3 rows, 3 variables  Interest rates, daily\n#0\n");
  r = run(dir, qelhost + opts + "lib dump lab.rates");
  // Formats are listed but not applied to the rows: RATE prints 0.0425 and DAY prints 23000
  // although it has DATE9. The empty CCY of the third row is left blank, and the width of its
  // column still holds.
  EXPECT_EQ(r.out,
            "LAB.RATES: 3 rows, 3 variables\n"
            "Label: Interest rates, daily\n"
            "\n"
            "#  Name  Type  Length  Format  Label\n"
            "1  CCY   Char       3          Currency\n"
            "2  RATE  Num        8  8.4     Rate in percent\n"
            "3  DAY   Num        8  DATE9.\n"
            "\n"
            "Row  CCY    RATE    DAY\n"
            "  1  EUR  0.0425  23000\n"
            "  2  US      Inf     ._\n"
            "  3         -Inf      .\n"
            "#0\n");
}

// A catalog is dumped when the name has no data set: its entries, then the
// items of each list entry nested under their lists and the lines of each
// text entry.
TEST_F(QelhostLib, DumpShowsACatalogsEntriesAndWhatTheyHold) {
  qel::store::Library lib;
  lib.directory = dir / "R/C/res";
  lib.libref = "RES";
  fs::create_directories(lib.directory);
  using fixture::C;
  using fixture::I;
  using fixture::L;
  using fixture::N;
  // The items cover a list within a list, an empty list, a text with quotes and a tab, and numbers
  // given as a value, as nothing and as ".F". The 11 source lines bring the line numbers to two
  // digits, which shows how they are aligned.
  ASSERT_EQ(
      fixture::CatalogBuilder(lib, "PROPERS")
          .list("BYVARS", "SLIST",
                {L("PORTFOLIO",
                   {C("NAME", "PORTFOLIO"), C("TYPE", "say \"hi\"\tthere"), L("EMPTY", {})}),
                 N("RATE", 0.0425), fixture::Item{'N', "GONE", {}, {}, {}},
                 fixture::Item{'N', "FIRST", {}, ".F", {}}, I("COUNT", -3)},
                "Cross classifications")
          .list("GENERAL", "SLIST", {C("CURRENCY", "EUR")})
          .lines("PGM1", "SOURCE",
                 {"data x;", "  set y;", "", "run;", "", "", "", "", "", "", "* end;"}, "Program")
          .commit(),
      0);
  const Outcome r = run(dir, qelhost + " --root R --lib 'res=C:\\res' lib dump res.propers");
  // The count of 8 items includes the nested ones: five directly in the entry and three under
  // PORTFOLIO. Texts are quoted with inner quotes escaped, and the tab appears as \x09, whereas
  // the rows of a data set show it as \t. A number with no value prints as a dot. Empty source
  // lines keep their number, with no blanks after it.
  EXPECT_EQ(r.out,
            "RES.PROPERS: catalog, 3 entries\n"
            "\n"
            "Name     Type    Kind  Description\n"
            "BYVARS   SLIST   L     Cross classifications\n"
            "GENERAL  SLIST   L\n"
            "PGM1     SOURCE  T     Program\n"
            "\n"
            "BYVARS.SLIST: 8 items\n"
            "  L PORTFOLIO\n"
            "    C NAME = \"PORTFOLIO\"\n"
            "    C TYPE = \"say \\\"hi\\\"\\x09there\"\n"
            "    L EMPTY\n"
            "  N RATE = 0.0425\n"
            "  N GONE = .\n"
            "  N FIRST = .F\n"
            "  I COUNT = -3\n"
            "\n"
            "GENERAL.SLIST: 1 item\n"
            "  C CURRENCY = \"EUR\"\n"
            "\n"
            "PGM1.SOURCE: 11 lines\n"
            "   1  data x;\n"
            "   2    set y;\n"
            "   3\n"
            "   4  run;\n"
            "   5\n"
            "   6\n"
            "   7\n"
            "   8\n"
            "   9\n"
            "  10\n"
            "  11  * end;\n"
            "#0\n");

  // With no entries only the first line is printed, without the heading of the entry table.
  ASSERT_EQ(fixture::CatalogBuilder(lib, "EMPTY").commit(), 0);
  EXPECT_EQ(run(dir, qelhost + " --root R --lib 'res=C:\\res' lib dump res.empty").out,
            "RES.EMPTY: catalog, 0 entries\n#0\n");
}

// Line ends, tabs and other control bytes, backslashes and bytes that are
// not UTF-8 are escaped in the rows, so that each row stays one line of the
// table; the columns are as wide as the escaped texts.
TEST_F(QelhostLib, DumpEscapesTextsSoTheTableKeepsItsShape) {
  write("in.csv",
        "T,N\n"
        "\"a\nb\",1\n"
        "\"c\r\nd\",2\n"
        "tab\there,3\n"
        "back\\slash,4\n"
        "bell\x07,5\n"
        "\xc3\xaft\xe9,6\n"
        "na\xc3\xafve,7\n");
  ASSERT_EQ(run(dir, qelhost + " --root R lib import in.csv 'C:\\lib\\esc'").status, 0);
  const Outcome r = run(dir, qelhost + " --root R lib dump 'C:\\lib\\esc'");
  // The stored length and the printed width differ. "back\slash" is the longest text with 10
  // bytes, which is the Length shown, but its escaped form takes 11 columns and sets the width of
  // T. In the sixth row the valid two-byte character is printed as it is, and only the lone last
  // byte becomes \xE9.
  EXPECT_EQ(r.out, dump_head("C:\\lib\\ESC", "7 rows, 2 variables") +
                       "#  Name  Type  Length  Format  Label\n"
                       "1  T     Char      10\n"
                       "2  N     Num        8\n"
                       "\n"
                       "Row  T            N\n"
                       "  1  a\\nb         1\n"
                       "  2  c\\r\\nd       2\n"
                       "  3  tab\\there    3\n"
                       "  4  back\\\\slash  4\n"
                       "  5  bell\\x07     5\n"
                       "  6  \xc3\xaft\\xE9       6\n"
                       "  7  na\xc3\xafve        7\n"
                       "#0\n");
}

TEST_F(QelhostLib, DumpRowsShowsTheFirstRowsOnly) {
  write("in.csv", "V\n10\n20\n30\n");
  ASSERT_EQ(run(dir, qelhost + " --root R lib import in.csv 'C:\\lib\\three'").status, 0);
  struct Case {
    const char* args;
    const char* table;  // the rows' table, sized to the rows shown
  };
  // The width of V follows the values that are printed: two columns for 10 and 20, but one when no
  // row is shown. Asking for 99 rows of three is no error and gives all of them.
  const Case cases[] = {
      {"", "Row   V\n  1  10\n  2  20\n  3  30\n"},
      {"--rows 2 ", "Row   V\n  1  10\n  2  20\n"},
      {"--rows 0 ", "Row  V\n"},
      {"--rows 99 ", "Row   V\n  1  10\n  2  20\n  3  30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(dir, qelhost + " --root R lib dump " + c.args + "'C:\\lib\\three'");
    // The leading empty line fixes where the table begins, so extra rows or text just before it
    // would fail the comparison.
    const std::string table = "\n\n" + std::string(c.table) + "#0\n";
    ASSERT_GE(r.out.size(), table.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - table.size()), table) << r.out;
    // The header counts the data set's rows, not the rows shown.
    EXPECT_EQ(r.out.rfind("C:\\lib\\THREE: 3 rows, 1 variable\n", 0), 0u) << r.out;
  }
  // Malformed: no number, not a number, a negative one, no member.
  for (const char* bad : {"--rows 'C:\\lib\\three'", "--rows x 'C:\\lib\\three'",
                          "--rows -1 'C:\\lib\\three'", "--rows 2", "--rows 2 a b"}) {
    SCOPED_TRACE(bad);
    // In the first of these `--rows` takes the member as its number; in the last there are two
    // members where one is allowed.
    EXPECT_EQ(run(dir, qelhost + " --root R lib dump " + bad).status, 2);
  }
}

// A library holding a member of every sort, and files that are no members.
class QelhostLibMixed : public QelhostLib {
 protected:
  // The base SetUp has to run first because it sets `dir`, from which `lib` and every path here
  // are made. R/C/lib itself comes into being with the first import, so the files put there
  // directly must follow it.
  void SetUp() override {
    QelhostLib::SetUp();
    lib = dir / "R/C/lib";
    write("good.csv", "NAME,V\nA,1\nB,2\n");
    for (const char* name : {"good", "dropped"})
      ASSERT_EQ(run(dir, qelhost + " --root R lib import good.csv 'C:\\lib\\" + name + "'").status,
                0);
    // A member the sqlite3 shell damaged, a database of another program and
    // a file that is no database at all.
    ASSERT_EQ(run(dir, "sqlite3 R/C/lib/dropped.qel7bdat 'DROP TABLE obs'").status, 0);
    // The shell makes a valid database but sets no application id, which therefore stays 0. That
    // is how the store tells it from a member, whatever tables it has.
    ASSERT_EQ(run(dir, "sqlite3 R/C/lib/foreign.qel7bdat 'CREATE TABLE t(x)'").status, 0);
    write("R/C/lib/junk.qel7bdat", std::string(4096, 'j'));
    // Members of kinds that are opaque here, and a directory with a member's name.
    write("R/C/lib/cat.qel7bcat", "");
    // Empty files are enough because `ls` reports catalogs and indexes by kind alone, with no word
    // about their content. When the empty catalog is dumped, the content does count and the member
    // is refused.
    write("R/C/lib/idx.qel7bndx", "");
    fs::create_directories(lib / "sub.qel7bdat");
    // No members: names that are not lower-case host names, other extensions,
    // a writer's temporary.
    for (const char* name : {"Good.qel7bdat", "1st.qel7bdat", "a-b.qel7bdat", "good.qel7bxyz",
                             "notes.txt", "noext", ".good.qel7bdat.4242-1.tmp"})
      fs::copy_file(lib / "good.qel7bdat", lib / name);
  }
  fs::path lib;
};

TEST_F(QelhostLibMixed, LsListsEveryMemberAndWhyOnesCannotBeRead) {
  // Members that cannot be read do not make the command fail: each gets its reason on its own
  // line, the status stays 0 and nothing goes to standard error. Lines are in order of name,
  // whatever the kind.
  const Outcome r = run(dir, qelhost + " --root R lib ls 'C:\\lib'");
  EXPECT_EQ(r.out,
            "CAT      CATALOG\n"
            "DROPPED  DATA      The member is damaged. (C:\\lib\\DROPPED: no obs table)\n"
            "FOREIGN  DATA      The member is damaged. (C:\\lib\\FOREIGN: application id "
            "0x00000000 is not a data set member's)\n"
            "GOOD     DATA      2 rows, 2 variables\n"
            "IDX      INDEX\n"
            "JUNK     DATA      The member is damaged. (C:\\lib\\JUNK: file is not a database)\n"
            "SUB      DATA      not a regular file\n"
            "#0\n");
  // Through a libref the members are named by it.
  const Outcome by_libref = run(dir, qelhost + " --root R --lib 'res=C:\\lib:ro' lib ls res");
  // The libref is read-only, which is enough for listing.
  EXPECT_EQ(by_libref.status, 0) << by_libref.out;
  EXPECT_NE(by_libref.out.find("DROPPED  DATA      The member is damaged. (RES.DROPPED: no obs"),
            std::string::npos)
      << by_libref.out;
  EXPECT_NE(by_libref.out.find("GOOD     DATA      2 rows, 2 variables\n"), std::string::npos)
      << by_libref.out;
}

TEST_F(QelhostLibMixed, DumpRefusesWhatItCannotReadWithTheStoresReason) {
  // Files with a member's name that are no regular files: dump tells so, as
  // ls does.
  fs::create_symlink(lib / "good.qel7bdat", lib / "link.qel7bdat");
  // Opening a FIFO for reading waits until something opens it for writing, and nothing here does.
  // The kind of file must therefore be found out before it is opened, or this test would hang. The
  // symbolic link points to a good member and is refused all the same, so the check looks at the
  // link and does not follow it.
  ASSERT_EQ(mkfifo((lib / "pipe.qel7bdat").c_str(), 0600), 0);
  struct Case {
    const char* member;
    const char* message;  // standard error
  };
  // A name with neither a data set nor a catalog is reported as not existing. `cat` has only a
  // catalog file, so its message speaks of a catalog member's application id, which shows that
  // dump went on to the second kind.
  const Case cases[] = {
      {"C:\\lib\\none", "The member does not exist. (C:\\lib\\NONE: no such member)"},
      {"C:\\lib\\foreign",
       "The member is damaged. (C:\\lib\\FOREIGN: application id 0x00000000 is not a data set "
       "member's)"},
      {"C:\\lib\\dropped", "The member is damaged. (C:\\lib\\DROPPED: no obs table)"},
      {"C:\\lib\\junk", "The member is damaged. (C:\\lib\\JUNK: file is not a database)"},
      {"C:\\lib\\sub", "C:\\lib\\SUB (DATA): not a regular file but a directory"},
      {"C:\\lib\\link", "C:\\lib\\LINK (DATA): not a regular file but a symbolic link"},
      {"C:\\lib\\pipe", "C:\\lib\\PIPE (DATA): not a regular file but a FIFO"},
      // No data set but a catalog: the catalog is read.
      {"C:\\lib\\cat",
       "The member is damaged. (C:\\lib\\CAT: application id 0x00000000 is not a catalog "
       "member's)"},
      {"C:\\nolib\\good", "the library C:\\nolib is not a directory"},
      {"C:\\..\\..\\good", "is not a path under the root"},
      {"NOPE.good", "the libref NOPE is not assigned (--lib)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const Outcome r = run(dir, qelhost + " --root R lib dump '" + c.member + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    // The mark right at the start means that standard output was empty, so no part of a dump is
    // printed before the refusal.
    EXPECT_EQ(r.out.rfind("#1\nqelhost: lib dump: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "R/C/nolib"));  // dump makes no library
  // A word that names no member is a malformed command line.
  const Case malformed[] = {
      {"C:\\lib\\1st", "qelhost: lib dump: 1st is not a member name"},
      {"C:\\lib\\", "qelhost: lib dump:  is not a member name"},
      {"C:\\lib\\good.qel7bdat", "qelhost: lib dump: good.qel7bdat is not a member name"},
      {"good", "qelhost: lib dump: good is not LIBRARY\\NAME or LIBREF.NAME"},
  };
  for (const Case& c : malformed) {
    SCOPED_TRACE(c.member);
    const Outcome r = run(dir, qelhost + " --root R lib dump '" + c.member + "'");
    // These end with status 2, unlike the well-formed names above that turn out to have nothing
    // readable behind them. The file's extension is not part of a member name, so "good.qel7bdat"
    // is refused although that file exists. A name ending in a backslash has an empty member,
    // hence the two blanks in its message.
    EXPECT_EQ(r.out.rfind(std::string("#2\n") + c.message, 0), 0u) << r.out;
  }
}

TEST_F(QelhostLib, LsRefusesALibraryThatIsNotThere) {
  struct Case {
    const char* library;
    const char* message;
  };
  const Case cases[] = {
      {"C:\\none", "qelhost: lib ls: the library C:\\none is not a directory\n"},
      {"C:\\..\\..\\x",
       "qelhost: lib ls: the library C:\\..\\..\\x is not a path under the root\n"},
      {"nope", "qelhost: lib ls: the libref nope is not assigned (--lib)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const Outcome r = run(dir, qelhost + " --root R lib ls '" + c.library + "'");
    // The library is quoted as it was typed, with `nope` still in lower case.
    EXPECT_EQ(r.out, std::string("#1\n") + c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "R/C/none"));
  // An empty library lists nothing.
  fs::create_directories(dir / "R/C/empty");
  // Nothing at all is printed for an empty directory, not even a heading, and the status is 0, so
  // a script can tell it from an absent library.
  EXPECT_EQ(run(dir, qelhost + " --root R lib ls 'C:\\empty'").out, "#0\n");
  EXPECT_EQ(run(dir, qelhost + " --root R lib ls").status, 2);
  EXPECT_EQ(run(dir, qelhost + " --root R lib ls a b").status, 2);
}

// The store's CSV import called directly, with just a library.
TEST(CsvImport, RefusesATextWithTheLineOrColumnAndWritesNothing) {
  fixture::TempLibrary lib("RES");
  struct Case {
    const char* what;
    std::string csv;
    const char* reason;
  };
  // These reasons are compared whole, unlike the parts searched for in the command's output. "has
  // no header row" stands without a file name because the import is given only a text; the command
  // puts the name in front. The text with a NUL again needs its length, 4 bytes, since the literal
  // alone would end at that byte.
  const Case cases[] = {
      {"short row", "A,B\n1,2\n3\n", "line 3: 1 fields, the header has 2"},
      {"bad name", "A,2B\n1,2\n",
       "column 2: \"2B\" is not a variable name (1-32 of A-Z a-z 0-9 _, not starting with a digit, "
       "not _OBS_)"},
      {"repeated name", "A,B,a\n1,2,3\n", "column 3: a appears twice"},
      {"unclosed quote", "A,B\n1,2\n3,\"4\n5\n", "line 3: a quoted field is not closed"},
      {"text after a quote", "A\n\"1\"2\n", "line 2: text after a quoted field"},
      {"empty text", "", "has no header row"},
      {"NUL in a cell", std::string("A\n\0\n", 4), "line 2 column 1: \"\\x00\" holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qel::store::CsvImport r = qel::store::import_csv(c.csv, lib.library(), "PRICES", true);
    EXPECT_EQ(r.status, host_request_invalid);
    // `in_text` tells that the text was at fault, so that a caller can put the file's name before
    // the reason. The status alone does not show this, because an invalid member name gives the
    // same one.
    EXPECT_TRUE(r.in_text);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_TRUE(lib.files().empty());
  }
}

TEST(CsvImport, WritesTheDataSetAndRefusesTheMemberWithTheStoresDetail) {
  fixture::TempLibrary lib("RES");
  const std::string csv = "NAME,PRICE\nIBM,101.5\nACME,.A\n";
  qel::store::CsvImport r = qel::store::import_csv(csv, lib.library(), "prices", false);
  ASSERT_EQ(r.status, 0) << r.reason;
  EXPECT_EQ(r.rows, 2);
  EXPECT_EQ(r.variables, 2);
  EXPECT_EQ(r.character_variables, 1);
  EXPECT_EQ(r.member_file, lib.data_file("PRICES"));
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("PRICES"));
  ASSERT_EQ(read.status, 0);
  ASSERT_EQ(read.rows.size(), 2u);
  // ACME makes NAME 4 bytes long, so "IBM" comes back with one blank added.
  EXPECT_EQ(read.rows[0][0].text, "IBM ");
  EXPECT_EQ(read.rows[0][1].number, 101.5);
  EXPECT_EQ(qel::host_missing_kind(read.rows[1][1].number), 'A');

  // The same call a second time, still with false for replacing, meets the member written above.
  // The fault is now with the member and not the text, so `in_text` is false and the reason begins
  // with the store's own message.
  r = qel::store::import_csv(csv, lib.library(), "prices", false);
  EXPECT_EQ(r.status, host_member_exists);
  EXPECT_FALSE(r.in_text);
  EXPECT_EQ(r.reason.rfind("The member already exists. (RES.PRICES", 0), 0u) << r.reason;
  r = qel::store::import_csv(csv, lib.library(), "1prices", false);
  EXPECT_EQ(r.status, host_request_invalid);
  EXPECT_FALSE(r.in_text);
  EXPECT_NE(r.reason.find("the member name is not a host name"), std::string::npos) << r.reason;

  // A table made by hand is checked again when written.
  qel::store::CsvTable table;
  // A table made this way has not been through the CSV reader, so no check of the cells against
  // the variable's type has been made yet. Its refusals count rows from 1 and name no lines, since
  // there is no file to point into.
  table.variables = {{"V", qel::store::VarType::numeric}};
  table.rows = {{"1"}, {"x"}};
  r = qel::store::write_csv_table(table, lib.library(), "hand", false);
  EXPECT_TRUE(r.in_text);
  EXPECT_EQ(r.reason, "row 2 column 1: \"x\" is not a number");
  table.rows = {{"1", "2"}};
  r = qel::store::write_csv_table(table, lib.library(), "hand", false);
  EXPECT_EQ(r.reason, "row 1: 2 cells, the table has 1 variables");
  // Only the first import has left a file: the refused member names and both refused tables added
  // nothing.
  EXPECT_EQ(lib.files(), std::vector<std::string>{"prices.qel7bdat"});
}

// The text read in chunks of 1 to 7 bytes gives the data set it gives whole:
// a byte-order mark, quoted fields holding line ends, commas and quotes, CRLF
// line ends and characters of 2 to 4 bytes all straddle the chunks' bounds.
TEST(CsvImport, ChunksOfAnySizeReadAsTheWholeText) {
  // The empty line before the last record is not a row, so four rows are expected. The last record
  // has no line end and must still be read. The field written as four quotes holds a single quote
  // character.
  const std::string csv =
      "\xEF\xBB\xBFNAME,\"NOTE\",V\r\n"
      "na\xc3\xafve,\"two\r\nlines, \"\"quoted\"\"\",1.5\r\n"
      "\xe2\x82\xac"
      "uro,\"\",.A\r\n"
      "\xf0\x9f\x98\x80,\"\"\"\",\r\n"
      "\r\n"
      "last,end,-2";
  const std::vector<std::vector<std::string>> texts = {
      {"na\xc3\xafve", "two\r\nlines, \"quoted\""},
      {"\xe2\x82\xac"
       "uro",
       ""},
      {"\xf0\x9f\x98\x80", "\""},
      {"last", "end"},
  };
  fixture::TempLibrary lib("RES");
  // With chunks of 1 and 2 bytes even the three-byte mark arrives in pieces, so the reader has to
  // carry its state from one chunk to the next. The store's own chunk size is run as well.
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
        std::size_t{6}, std::size_t{7}, qel::store::csv_chunk}) {
    SCOPED_TRACE(chunk);
    // Each chunk size gets a member of its own, such as C1 or C7, because the import is told not
    // to replace.
    const std::string member = "C" + std::to_string(chunk);
    const qel::store::CsvImport r =
        qel::store::import_csv(csv, lib.library(), member, false, chunk);
    ASSERT_EQ(r.status, 0) << r.reason;
    EXPECT_EQ(r.rows, 4);
    // No cell is counted as other than UTF-8, so a character divided between two chunks is judged
    // only once it is whole.
    EXPECT_EQ(r.bytes_cells, 0);
    const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file(member));
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.info.variables.size(), 3u);
    EXPECT_EQ(read.info.variables[0].name, "NAME");
    EXPECT_EQ(read.info.variables[0].length, 6);
    EXPECT_EQ(read.info.variables[1].name, "NOTE");
    // The longest NOTE is the one with a line end inside: 3 bytes for "two", 2 for the CRLF, 7 for
    // "lines, " and 8 for "quoted" with its quotes, 20 in all.
    EXPECT_EQ(read.info.variables[1].length, 20);
    EXPECT_EQ(read.info.variables[2].type, qel::store::VarType::numeric);
    ASSERT_EQ(read.rows.size(), texts.size());
    for (std::size_t row = 0; row < texts.size(); ++row)
      for (std::size_t c = 0; c < 2; ++c)
        EXPECT_EQ(qel::store::trim_trailing_blanks(read.rows[row][c].text), texts[row][c])
            << "row " << row + 1 << " column " << c + 1;
    EXPECT_EQ(read.rows[0][2].number, 1.5);
    EXPECT_EQ(qel::host_missing_kind(read.rows[1][2].number), 'A');
    EXPECT_EQ(qel::host_missing_kind(read.rows[2][2].number), '.');
    EXPECT_EQ(read.rows[3][2].number, -2.0);
  }
}

// A refusal names the same line whatever the chunks: lines are the file's,
// and a record spanning lines is named by the line it starts on.
TEST(CsvImport, RefusalsNameTheSameLineWhateverTheChunks) {
  struct Case {
    std::string csv;
    const char* reason;
  };
  const Case cases[] = {
      {"A,B\r\n\"x\r\ny\",1\r\n3\r\n", "line 4: 1 fields, the header has 2"},
      {"A\n\"a\nb\"c\n", "line 3: text after a quoted field"},
      {"A\r\n\r\nx\"\n", "line 3: a quote inside an unquoted field"},
      {std::string("A,B\n1,\"a\nb\0\"\n", 13),
       "line 2 column 2: \"a\\x0Ab\\x00\" holds a NUL byte"},
      {"A,B\n1,2\n\"3\n", "line 3: a quoted field is not closed"},
  };
  fixture::TempLibrary lib("RES");
  for (const Case& c : cases) {
    // Together these sizes move the bounds over each byte of the short texts, including between CR
    // and LF and just after a closing quote, where the reader cannot yet know what follows.
    for (std::size_t chunk = 1; chunk <= 8; ++chunk) {
      SCOPED_TRACE(c.reason + (" chunk " + std::to_string(chunk)));
      const qel::store::CsvImport r =
          qel::store::import_csv(c.csv, lib.library(), "BAD", false, chunk);
      EXPECT_TRUE(r.in_text);
      EXPECT_EQ(r.reason, c.reason);
    }
  }
  EXPECT_TRUE(lib.files().empty());
}

// A source whose text is another one from the second pass on.
class ChangingSource final : public qel::store::CsvSource {
 public:
  ChangingSource(std::string first, std::string then)
      : first_(std::move(first)), then_(std::move(then)) {}
  // The passes are counted here, so the importer has to rewind before its first pass too. If it
  // did not, the second pass would be counted as 1 and still be given the first text.
  bool rewind(std::string*) override {
    at_ = 0;
    ++passes_;
    return true;
  }
  // Returns 0 at the end of the text, which is what ends a pass. The subtraction cannot wrap:
  // `at_` grows by no more than what is left, and the text changes only with a rewind, which sets
  // `at_` back to 0.
  std::ptrdiff_t read(char* buffer, std::size_t size, std::string*) override {
    const std::string& text = passes_ <= 1 ? first_ : then_;
    const std::size_t n = std::min(size, text.size() - at_);
    std::copy_n(text.data() + at_, n, buffer);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string first_, then_;
  std::size_t at_ = 0;
  int passes_ = 0;
};

// A text that changed between the passes so that it no longer fits the
// columns typed first is refused, and nothing is written.
TEST(CsvImport, ATextChangedBetweenThePassesIsRefusedWithNothingWritten) {
  const std::string first = "T,N\nab,1\ncd,2\n";
  struct Case {
    std::string then;
    const char* reason;
  };
  // The first pass fixes T as character with 2 bytes, N as numeric and the count as 2 rows. Each
  // text here breaks one of these or the form of the file: "cde" has 3 bytes, "x" is no number, a
  // third row is one too many. Too few rows are known only at the end, so that reason names no
  // line.
  const Case cases[] = {
      {"T,N\nab,1\ncde,2\n", "line 3 column 1: \"cde\" is longer than 2 bytes"},
      {"T,N\nab,x\ncd,2\n", "line 2 column 2: \"x\" is not a number"},
      {"T,N\nab,1\ncd\n", "line 3: 1 fields, the header has 2"},
      {std::string("T,N\na\0,1\ncd,2\n", 14), "line 2 column 1: \"a\\x00\" holds a NUL byte"},
      {"T,M\nab,1\ncd,2\n", "line 1: the header differs"},
      {"T,N\nab,1\ncd,2\nef,3\n", "line 4: more rows than before"},
      {"T,N\nab,1\n", "1 rows now, 2 before"},
      {"T,N\nab,1\n\"cd,2\n", "line 3: a quoted field is not closed"},
  };
  fixture::TempLibrary lib("RES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ChangingSource source(first, c.then);
    const qel::store::CsvImport r = qel::store::import_csv(source, lib.library(), "T", false);
    EXPECT_EQ(r.status, host_request_invalid);
    EXPECT_TRUE(r.in_text);
    EXPECT_EQ(r.reason, std::string("changed while it was read: ") + c.reason);
    // Several of these texts begin with rows that fit, and the missing row shows only after the
    // last has been read. Even then no file may remain, neither the member nor one used while
    // writing.
    EXPECT_TRUE(lib.files().empty());
  }
  // Unchanged, it is written.
  ChangingSource same(first, first);
  // This shows that the refusals above come from the changed text and not from the source class
  // itself.
  EXPECT_EQ(qel::store::import_csv(same, lib.library(), "T", false).status, 0);
}

}  // namespace
