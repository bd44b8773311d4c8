// The checks of a data-set member at open: a member the writer made passes;
// each kind of damage a file can have is refused as damaged, naming the
// reason in the failure detail, which the host's status printer appends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "abi/host_statuses.h"
#include "platform/store/store_status.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

using fixture::user_sql;

namespace fs = std::filesystem;


// ds_variable again, without its constraints, as a careless user might make it.
const char* loosen_variables =
    "ALTER TABLE ds_variable RENAME TO old_variable;"
    "CREATE TABLE ds_variable(varnum INTEGER PRIMARY KEY, name TEXT, type INTEGER, length INTEGER,"
    " label TEXT, format TEXT, format_w INTEGER, format_d INTEGER, informat TEXT, informat_w "
    "INTEGER,"
    " informat_d INTEGER);"
    "INSERT INTO ds_variable SELECT * FROM old_variable; DROP TABLE old_variable;";

// Also works for sizes above the current one: resize_file then pads with zero bytes, so a case
// that means to cut must pass a smaller size.
void truncate_to(const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); }

TEST(StoreValidate, AMemberTheWriterMadeIsValid) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.dataset("GOOD")
                .label("A label")
                .chr("NAME", 8)
                .num("PL", "D8.")
                .num("RATE", "8.2")
                .rows({{"IR", 1.0, 2.0}})
                .commit(),
            0);
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("GOOD"));
  ASSERT_EQ(read.status, 0) << qel::store::store_last_failure().reason;
  EXPECT_EQ(read.info.name, "GOOD");
  EXPECT_EQ(read.info.label, "A label");
  // The _obs_ column of the obs table is not counted as a variable, so three declarations give
  // three entries and index 1 is PL.
  ASSERT_EQ(read.info.variables.size(), 3u);
  EXPECT_EQ(read.info.variables[1].format.name, "D");
  EXPECT_EQ(read.info.variables[1].format.width, 8);
  // A format text such as "8.2" has no letters before the width, so its name is empty while width
  // and decimals are still filled.
  EXPECT_EQ(read.info.variables[2].format.name, "");
  EXPECT_EQ(read.info.variables[2].format.decimals, 2);
  EXPECT_GT(read.info.created, 1.9e9);  // a host date-time of this century
}

TEST(StoreValidate, EachKindOfDamageIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    // Matched as a substring. An empty text matches whatever reason is given, for damage where
    // only the status and a non-empty reason matter.
    const char* reason;  // a part of the detail
  };
  // One character past the longest host name, which is 32. The lambda that uses it captures by
  // reference, so it must outlive the table below.
  const std::string name33(33, 'N');
  // Each edit tries to leave the rest of the member consistent, so that the named check is the one
  // that fires. Variable 2 is PL throughout. The decimal ids appear in hexadecimal in the detail:
  // 42 is 0x0000002A and 1363496003 is 0x51454C43, while a real member carries 1363495991, which
  // is 0x51454C37.
  const Case cases[] = {
      {"truncated file", [](const fs::path& f) { truncate_to(f, fs::file_size(f) / 2); },
       "malformed"},
      {"cut inside the header", [](const fs::path& f) { truncate_to(f, 60); }, ""},
      {"not a SQLite file",
       [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << std::string(5000, 'x'); },
       "not a database"},
      {"another application id",
       [](const fs::path& f) { user_sql(f, "PRAGMA application_id = 42"); },
       "application id 0x0000002A"},
      {"catalog id", [](const fs::path& f) { user_sql(f, "PRAGMA application_id = 1363496003"); },
       "application id 0x51454C43"},
      {"higher user_version", [](const fs::path& f) { user_sql(f, "PRAGMA user_version = 3"); },
       "schema version 3 is newer"},
      {"no ds_special in version 2",
       [](const fs::path& f) { user_sql(f, "DROP TABLE ds_special"); }, "no ds_special table"},
      {"ds_special of other columns",
       [](const fs::path& f) {
         // The writer's third column is called kind. A table with the right name and the right
         // number of columns is still refused when a column name differs.
         user_sql(f, "DROP TABLE ds_special; CREATE TABLE ds_special(varnum, obs, code)");
       },
       "ds_special does not have the store's columns"},
      {"no user_version", [](const fs::path& f) { user_sql(f, "PRAGMA user_version = 0"); },
       "schema version 0"},
      {"no qel_member row", [](const fs::path& f) { user_sql(f, "DELETE FROM qel_member"); },
       "exactly one row"},
      {"a view's kind",
       [](const fs::path& f) { user_sql(f, "UPDATE qel_member SET kind = 'VIEW'"); },
       "kind is \"VIEW\""},
      {"gap in varnum",
       [](const fs::path& f) { user_sql(f, "UPDATE ds_variable SET varnum = 5 WHERE varnum = 2"); },
       "gap before 2"},
      {"duplicate name",
       [](const fs::path& f) {
         // The table is rebuilt without constraints first, so that none of them can stop the
         // UPDATE. The new name differs from NAME in case only, which shows that uniqueness
         // ignores case. PL leaves obs as well, otherwise the extra column would be a second
         // fault.
         user_sql(f, std::string(loosen_variables) +
                         "UPDATE ds_variable SET name = 'name' WHERE varnum = 2;"
                         "ALTER TABLE obs DROP COLUMN \"PL\";");
       },
       "not unique"},
      {"name of 33 characters",
       [&](const fs::path& f) {
         // Both tables get the new name, so ds_variable and obs still agree and only the length of
         // the name is wrong.
         user_sql(f, "UPDATE ds_variable SET name = '" + name33 +
                         "' WHERE varnum = 2; ALTER TABLE obs RENAME COLUMN \"PL\" TO \"" + name33 +
                         "\";");
       },
       "is not a host name"},
      {"name starting with a digit",
       [](const fs::path& f) {
         user_sql(f,
                  "UPDATE ds_variable SET name = '1PL' WHERE varnum = 2;"
                  "ALTER TABLE obs RENAME COLUMN \"PL\" TO \"1PL\";");
       },
       "is not a host name"},
      {"_OBS_ as a variable",
       [](const fs::path& f) {
         // The column is dropped here, not renamed as in the cases before: obs already has _obs_,
         // and SQLite compares column names without regard to case, so a rename would collide.
         user_sql(f,
                  "UPDATE ds_variable SET name = '_OBS_' WHERE varnum = 2; ALTER TABLE obs DROP "
                  "COLUMN \"PL\";");
       },
       "_OBS_ is reserved"},
      {"obs has a column too many",
       [](const fs::path& f) { user_sql(f, "ALTER TABLE obs ADD COLUMN \"EXTRA\" REAL"); },
       "\"EXTRA\" is not a variable"},
      {"obs lacks a variable",
       [](const fs::path& f) { user_sql(f, "ALTER TABLE obs DROP COLUMN \"PL\""); },
       "PL has no obs column"},
      {"obs without _obs_",
       [](const fs::path& f) {
         // The rows are copied to a table without the column and that table takes the old name.
         // NAME and PL stay, so the missing row number is the only difference.
         user_sql(f,
                  "CREATE TABLE o2(\"NAME\" TEXT, \"PL\" REAL); INSERT INTO o2 SELECT \"NAME\", "
                  "\"PL\" FROM obs;"
                  "DROP TABLE obs; ALTER TABLE o2 RENAME TO obs;");
       },
       "no _obs_"},
      {"obs is a view",
       [](const fs::path& f) {
         // The view offers the same columns under the expected name, so a check of column names
         // alone would let it pass.
         user_sql(f, "ALTER TABLE obs RENAME TO o2; CREATE VIEW obs AS SELECT * FROM o2;");
       },
       "obs is a view"},
      {"format width out of range",
       [](const fs::path& f) {
         user_sql(f, "UPDATE ds_variable SET format_w = 40000 WHERE varnum = 2");
       },
       "format out of range"},
      {"format name ending with a digit",
       [](const fs::path& f) {
         // With a digit at its end, the name would run into the width when the format is written
         // out: D8 with width 8 would read as D88.
         user_sql(f, "UPDATE ds_variable SET format = 'D8' WHERE varnum = 2");
       },
       "format of PL"},
      {"length of a numeric variable",
       [](const fs::path& f) {
         // A numeric variable has the fixed length 8. The loosened table lets the value 4 in, so
         // the refusal has to come from the store's own check at open.
         user_sql(f, std::string(loosen_variables) +
                         "UPDATE ds_variable SET length = 4 WHERE varnum = 2;");
       },
       "has length 4"},
      {"type 3",
       [](const fs::path& f) {
         user_sql(f, std::string(loosen_variables) +
                         "UPDATE ds_variable SET type = 3 WHERE varnum = 2;");
       },
       "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    std::vector<std::vector<fixture::Value>> rows;
    // Enough rows to spread the file over many pages. Half of it then still begins with an intact
    // header, and SQLite finds the loss only when it looks for the missing pages.
    for (int i = 0; i < 2000; ++i) rows.push_back({"ROW" + std::to_string(i), i * 1.5});
    ASSERT_EQ(lib.dataset("DS").chr("NAME", 8).num("PL", "D8.").rows(rows).commit(), 0);
    c.damage(lib.data_file("DS"));
    // The last failure outlives the call that set it. Without this, a read that recorded nothing
    // could pass on the detail left by the case before.
    qel::store::store_clear_failure();
    const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("DS"));
    EXPECT_EQ(read.status, host_member_damaged);
    const qel::store::StoreFailure& failure = qel::store::store_last_failure();
    EXPECT_EQ(failure.code, host_member_damaged);
    // The reader is given a path and no library, so the detail names the file in lower case,
    // unlike the RES.DS form that the writer reports.
    EXPECT_EQ(failure.object, "ds.qel7bdat");
    // Needed beside the search below, because looking for an empty text succeeds even in an empty
    // reason.
    EXPECT_NE(failure.reason, "");
    EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
  }
}

// Tests here record a store failure by hand, and that record is shared with whatever runs after
// them in the same process.
class StoreStatusPrint : public qel::test::HostFixture {
 protected:
  // The failure is dropped before the base class takes the host down, so no later test prints or
  // inspects it.
  void TearDown() override {
    qel::store::store_clear_failure();
    HostFixture::TearDown();
  }
};

TEST_F(StoreStatusPrint, ThePrinterAppendsTheDetailOfThatStatusOnly) {
  qel::store::store_fail(host_member_damaged, "RES.PRICES", "schema version 2 is newer than 1");
  // Whatever the host logged while starting goes, so the three prints below are the only lines and
  // can be checked by index.
  host.log().clear();
  host_util_rc_print(nullptr, host_member_damaged);
  host_util_rc_print(nullptr, host_member_exists);  // another status: no detail
  qel::store::store_clear_failure();
  host_util_rc_print(nullptr, host_member_damaged);  // cleared: no detail
  const std::vector<std::string> lines = host.log().lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "The member is damaged. (RES.PRICES: schema version 2 is newer than 1)");
  EXPECT_EQ(lines[1], "The member already exists.");
  EXPECT_EQ(lines[2], "The member is damaged.");
}

}  // namespace
