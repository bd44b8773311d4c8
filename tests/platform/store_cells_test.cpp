// The cell encoding of data-set members, through real members: every kind of
// value written by the writer reads back as the table of the encoding says,
// the cells hold what a user of sqlite3 sees, and the missing values of the
// host keep their kinds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "abi/host_store.h"
#include "platform/store/cells.h"
#include "platform/store/store_status.h"
#include "tests/support/store_fixture.h"

namespace {

using qel::host_missing_kind;
using qel::host_special_missing;

// NaN compares unequal to everything and minus zero compares equal to zero, so only the bit
// patterns can tell missing kinds apart or show that the sign of a zero is gone.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// What SQLite holds in row 1 of a column, as typeof() and quote() give it,
// and the kind ds_special holds for that cell ("" for none).
struct Stored {
  std::string type, quote, kind;
};
// Reads through a plain SQLite connection instead of the store's reader, so an encoding fault
// shared by writer and reader would still show. The column name goes into the SQL both as an
// identifier and as a text literal, so it must hold no quote characters. When the open or the
// query fails, the strings stay empty and the callers' type comparison fails.
Stored stored(const std::filesystem::path& file, const std::string& column) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  // The inner select finds the variable's number by name, then looks for a ds_special row with
  // that number and this row's _obs_. Without such a row it yields NULL, not an error.
  const std::string sql = "SELECT typeof(\"" + column + "\"), quote(\"" + column +
                          "\"), (SELECT kind FROM ds_special s, ds_variable v WHERE v.name = '" +
                          column +
                          "' AND s.varnum = v.varnum AND s.obs = _obs_)"
                          " FROM obs ORDER BY _obs_";
  Stored out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    // The text belongs to the statement and goes away with the finalize below, so it is copied
    // here. typeof() and quote() answer text even for a NULL cell, as 'null' and 'NULL'.
    out.type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out.quote = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    // A NULL result comes back as a null pointer, which a std::string must not be built from; kind
    // then stays "".
    if (sqlite3_column_type(st, 2) == SQLITE_TEXT)
      out.kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
  }
  // The statement must be finalized first, since sqlite3_close refuses to close a connection that
  // still has one.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(StoreMissing, SpecialMissingValuesAreDistinctNaNsOfTheirKind) {
  // The plain missing value has zero in the byte that holds the kind of the others. For 'A', 0x41,
  // that byte is the complement 0xBE, counting bytes from 0 at the low end.
  EXPECT_EQ(bits(host_special_missing('.')), 0xFFFF000000000000ull);
  EXPECT_EQ(bits(host_special_missing('A')), 0xFFFFBE0000000000ull);  // byte 5 = ~'A'
  EXPECT_NE(bits(qel::host_missing_F), bits(qel::host_missing_L));
  EXPECT_TRUE(qel::host_is_missing(qel::host_missing_F, 'F'));
  EXPECT_FALSE(qel::host_is_missing(qel::host_missing_F, 'L'));
  EXPECT_TRUE(qel::host_is_missing(qel::host_missing_L, 'L'));
  EXPECT_FALSE(qel::host_is_missing(host_special_missing('.'), 'F'));
  struct Case {
    double value;
    char kind;
  };
  // Kind 0 means an ordinary number, infinities included. A NaN that carries no known kind counts
  // as the plain missing value '.'.
  const Case cases[] = {
      {1.5, 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), '.'},
      {host_special_missing('.'), '.'},
      {host_special_missing('5'), '.'},  // digits make no special missing value
      {host_special_missing('_'), '_'},
      {host_special_missing('Z'), 'Z'},
      {host_special_missing('-'), '-'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_missing_kind(c.value), c.kind) << std::hex << bits(c.value);
    EXPECT_EQ(std::isnan(c.value), c.kind != 0);
  }
}

TEST(StoreCells, NumbersRoundTripThroughAMember) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double written;
    uint64_t read_bits;       // what comes back, bit for bit
    const char* sqlite_type;  // what a user of sqlite3 sees
    const char* sqlite_quote;
    // A null pointer means that the expected kind is taken from the written value itself, while ""
    // means that ds_special must have no row for the cell.
    const char* kind;  // in ds_special
  };
  // Every missing value is NULL in the column, and only a special one also has its kind in
  // ds_special. So .F gives NULL and "F", but plain missing gives NULL and no kind.
  std::vector<Case> cases = {
      {"number", 12.5, bits(12.5), "real", "12.5", ""},
      {"negative", -0.01, bits(-0.01), "real", "-0.01", ""},
      {"minus zero reads as zero", -0.0, bits(0.0), "real", "0.0", ""},
      {"+infinity", inf, bits(inf), "real", "Inf", ""},
      {"-infinity", -inf, bits(-inf), "real", "-Inf", ""},
      {"missing", fixture::missing(), bits(fixture::missing()), "null", "NULL", ""},
      {"other NaN is missing", std::numeric_limits<double>::quiet_NaN(), bits(fixture::missing()),
       "null", "NULL", ""},
      {".F", qel::host_missing_F, bits(qel::host_missing_F), "null", "NULL", "F"},
      {".L", qel::host_missing_L, bits(qel::host_missing_L), "null", "NULL", "L"},
      {"._", fixture::special('_'), bits(fixture::special('_')), "null", "NULL", "_"},
      {".-", fixture::special('-'), bits(fixture::special('-')), "null", "NULL", "-"},
  };
  for (char k = 'A'; k <= 'Z'; ++k)
    cases.push_back(
        {"special", fixture::special(k), bits(fixture::special(k)), "null", "NULL", nullptr});
  for (const Case& c : cases) {
    // The kind is printed as its character code, 70 for F, and as 0 for a number.
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(host_missing_kind(c.written)));
    // A new library for each case lets the same member name be created again without asking for
    // replacement.
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(lib.dataset("CELLS").num("X").rows({{c.written}}).commit(), 0);
    const Stored cell = stored(lib.data_file("CELLS"), "X");
    EXPECT_EQ(cell.type, c.sqlite_type);
    EXPECT_EQ(cell.quote, c.sqlite_quote);
    EXPECT_EQ(cell.kind, c.kind != nullptr ? c.kind : std::string(1, host_missing_kind(c.written)));
    const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("CELLS"));
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(bits(read.rows[0][0].number), c.read_bits)
        << std::hex << bits(read.rows[0][0].number);
    EXPECT_FALSE(read.rows[0][0].foreign);
  }
}

TEST(StoreCells, CharacterValuesRoundTripThroughAMember) {
  // The length is given because construction from the bare literal would stop at the NUL and leave
  // just "A".
  const std::string nul("A\0B", 3);
  const std::string latin1 = "caf\xe9";  // not UTF-8
  const std::string long_value(200, 'x');
  struct Case {
    const char* what;
    std::string written;
    int length;               // the variable's
    std::string read;         // blank-padded to the length
    const char* sqlite_type;  // as stored
  };
  // Lengths count bytes: the UTF-8 case has three characters in five bytes, so length 6 adds one
  // blank. Values with a NUL or invalid UTF-8 are stored as blobs, yet read back with the same
  // padding as text.
  const Case cases[] = {
      {"short", "IR", 8, "IR      ", "text"},
      {"trailing blanks dropped", "IR   ", 4, "IR  ", "text"},
      {"leading blanks kept", "  IR", 4, "  IR", "text"},
      {"blank", "    ", 4, "    ", "text"},
      {"empty", "", 3, "   ", "text"},
      {"full", "ABCDEFGH", 8, "ABCDEFGH", "text"},
      {"long", long_value, 200, long_value, "text"},
      {"UTF-8", "\xc3\xa9t\xc3\xa9", 6, "\xc3\xa9t\xc3\xa9 ", "text"},
      {"holding NUL", nul, 4, nul + " ", "blob"},
      {"not UTF-8", latin1, 5, latin1 + " ", "blob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(lib.dataset("CELLS").chr("C", c.length).rows({{c.written}}).commit(), 0);
    EXPECT_EQ(stored(lib.data_file("CELLS"), "C").type, c.sqlite_type);
    const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("CELLS"));
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(read.rows[0][0].text, c.read);
  }
}

// What users write by hand: cells no writer of the store writes.
TEST(StoreCells, HandEditedCellsReadAsTheEncodingSays) {
  struct Case {
    const char* what;
    const char* column;  // X numeric, C character (length 4)
    const char* sql_value;
    std::string read_text;
    // Compared for column X only, as read_text is for column C only; the other one is a filler.
    uint64_t read_bits;
    bool foreign;
  };
  const uint64_t missing = bits(fixture::missing());
  // In the last case "abc" and the two-byte e-acute make five bytes. A cut at 4 would split the
  // accent, so three bytes stay and one blank pads them to "abc ".
  const Case cases[] = {
      {"text in a numeric column", "X", "'abc'", "", missing, true},
      {"blob in a numeric column", "X", "x'01'", "", missing, true},
      // A numeric text becomes a number by the column's affinity.
      {"'.5' is a number, not a special missing value", "X", "'.5'", "", bits(0.5), false},
      {"'.a' is special missing of kind a", "X", "'.a'", "", bits(fixture::special('a')), false},
      {"'..' is text", "X", "'..'", "", missing, true},
      {"hand-written special missing", "X", "'.Q'", "", bits(fixture::special('Q')), false},
      {"integer", "X", "3", "", bits(3.0), false},
      {"NULL character value", "C", "NULL", "    ", 0, false},
      {"longer value cut at the width", "C", "'ABCDEFG'", "ABCD", 0, false},
      // "ab" then e-acute (2 bytes) then "c": 4 bytes cut through the e-acute.
      {"cut at a whole UTF-8 character", "C", "'abc\xc3\xa9'", "abc ", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    // The member has a single row, so the UPDATE below needs no WHERE. X is added first and C
    // second, which fixes their indexes 0 and 1 in the row read back.
    ASSERT_EQ(lib.dataset("EDITED").num("X").chr("C", 4).rows({{1.0, "A"}}).commit(), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(lib.data_file("EDITED").c_str(), &db), SQLITE_OK);
    // The value is pasted in as SQL source, so that a case can give a blob literal, NULL or a bare
    // integer as well as quoted text.
    const std::string sql = std::string("UPDATE obs SET \"") + c.column + "\" = " + c.sql_value;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("EDITED"));
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.rows.size(), 1u);
    if (std::string(c.column) == "X") {
      EXPECT_EQ(bits(read.rows[0][0].number), c.read_bits);
      EXPECT_EQ(read.rows[0][0].foreign, c.foreign);
    } else {
      EXPECT_EQ(read.rows[0][1].text, c.read_text);
    }
  }
}

TEST(StoreCells, CutKeepsWholeUtf8CharactersAndValidationFindsBadBytes) {
  struct Case {
    std::string text;
    std::size_t width;
    std::size_t kept;
  };
  // The result is the number of bytes kept, never more than the text has: "abc" at width 5 gives
  // 3. The three-byte euro sign at width 2 gives 0, as no whole character fits.
  const Case cuts[] = {
      {"abc", 5, 3},       {"abcdef", 3, 3},       {"a\xc3\xa9", 2, 1},
      {"a\xc3\xa9", 3, 3}, {"\xe2\x82\xac", 2, 0}, {"\xf0\x9f\x98\x80x", 4, 4},
  };
  for (const Case& c : cuts) EXPECT_EQ(qel::store::utf8_cut(c.text, c.width), c.kept) << c.text;
  struct Utf8 {
    std::string text;
    bool valid;
  };
  // The invalid ones are, in order, a lead byte without its continuation, an overlong form of '/',
  // the surrogate U+D800, U+110000, which lies beyond the last code point, and a continuation byte
  // on its own.
  const Utf8 texts[] = {
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xc3", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xf0\x9f\x98\x80", true},
      {"\x80", false},
  };
  for (const Utf8& t : texts) EXPECT_EQ(qel::store::utf8_valid(t.text), t.valid) << t.text;
}

}  // namespace
