// The host's parse of multi-level names (30/182) as its callers call it
// through their stubs: three records for a catalog entry (libref, catalog,
// entry), two for a data set (libref, member), four and a null mode for an
// entry with its type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/boot/assembled_host.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

class NameParse : public ::testing::Test {
 protected:
  void SetUp() override { mcn_store_module_state(host.object(), nullptr); }
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  // The parse of `text` into `records` records (2, 3 or 4, as the callers
  // pass them): the status, the levels and each record's text (its length's
  // worth), every record first filled with "?".
  struct Parsed {
    int32_t status = -1;
    int32_t levels = -1;
    std::vector<std::string> parts;
    bool padded = true;  // every record blank after its length
  };
  static Parsed parse(int64_t mode, const char* text, int32_t length, int records) {
    name32 r[4];
    std::memset(r, '?', sizeof r);
    Parsed p;
    switch (records) {
      case 2:
        p.status = host_util_name_parse(mode, text, length, &p.levels, 2, &r[0], &r[1]);
        break;
      case 3:
        p.status = host_util_name_parse(mode, text, length, &p.levels, 3, &r[0], &r[1], &r[2]);
        break;
      default:
        p.status =
            host_util_name_parse(mode, text, length, &p.levels, 4, &r[0], &r[1], &r[2], &r[3]);
    }
    for (int i = 0; i < records && p.status == 0; ++i) {
      const int n = r[i].length;
      if (n < 0 || n > 32) {
        p.parts.push_back("<bad length>");
        continue;
      }
      p.parts.emplace_back(r[i].name, static_cast<std::size_t>(n));
      for (int k = n; k < 32; ++k) p.padded = p.padded && r[i].name[k] == ' ';
    }
    // A refused parse leaves the records as they were.
    for (int i = 0; i < records && p.status != 0; ++i)
      for (char ch : r[i].name) p.padded = p.padded && ch == '?';
    return p;
  }

  qel::platform::AssembledHost host;
};

TEST_F(NameParse, TheCallersShapes) {
  const std::string l32(32, 'L');
  const std::string l33(33, 'L');
  const std::string long_entry = "ENVS.CAT." + l32;
  const std::string too_long_entry = "ENVS.CAT." + l33;
  const std::string too_long_catalog = "ENVS." + l33 + ".ENTRY";
  struct Case {
    const char* what;
    int64_t mode;
    std::string text;
    int32_t length;  // -1: the whole text, measured
    int records;
    int32_t status;
    int32_t levels;
    std::vector<std::string> parts;
  };
  const int32_t refused = host_name_unparsed;
  const Case cases[] = {
      // A catalog entry: three records.
      {"three levels", 4, "ENVS.E1.INHERIT", -1, 3, 0, 3, {"ENVS", "E1", "INHERIT"}},
      {"two levels in three", 4, "ENVS.E1", -1, 3, 0, 2, {"ENVS", "E1", ""}},
      {"one level in three", 4, "E1", -1, 3, 0, 1, {"E1", "", ""}},
      {"four levels in three", 4, "A.B.C.D", -1, 3, refused, 0, {}},
      {"a level of 32", 4, long_entry, -1, 3, 0, 3, {"ENVS", "CAT", l32}},
      {"an entry of 33", 4, too_long_entry, -1, 3, refused, 0, {}},
      {"a catalog of 33", 4, too_long_catalog, -1, 3, refused, 0, {}},
      {"kept as written", 4, "envs.e1.Inherit", -1, 3, 0, 3, {"envs", "e1", "Inherit"}},
      {"blanks around", 4, "  ENVS.E1.X   ", -1, 3, 0, 3, {"ENVS", "E1", "X"}},
      {"blank inside a level", 4, "ENVS.E 1.X", -1, 3, refused, 0, {}},
      {"blank beside a stop", 4, "ENVS .E1.X", -1, 3, refused, 0, {}},
      {"empty level", 4, "ENVS..X", -1, 3, refused, 0, {}},
      {"leading stop", 4, ".E1.X", -1, 3, refused, 0, {}},
      {"trailing stop", 4, "ENVS.E1.", -1, 3, refused, 0, {}},
      {"not a host name", 4, "ENVS.1E.X", -1, 3, refused, 0, {}},
      {"only blanks", 4, "   ", -1, 3, refused, 0, {}},
      {"empty", 4, "", -1, 3, refused, 0, {}},
      {"the length given", 4, "ENVS.E1.XYZ", 9, 3, 0, 3, {"ENVS", "E1", "X"}},
      // A data set: two records.
      {"libref and member", 4, "WORK.CURVES", -1, 2, 0, 2, {"WORK", "CURVES"}},
      {"member alone", 4, "CURVES", -1, 2, 0, 1, {"CURVES", ""}},
      {"three levels in two", 4, "WORK.CURVES.X", -1, 2, refused, 0, {}},
      // An entry with its type: a null mode and four records.
      {"four levels", 0, "LIB.CAT.ACT.SOURCE", -1, 4, 0, 4, {"LIB", "CAT", "ACT", "SOURCE"}},
      {"three levels in four", 0, "LIB.CAT.ACT", -1, 4, 0, 3, {"LIB", "CAT", "ACT", ""}},
      {"two levels in four", 0, "LIB.CAT", -1, 4, 0, 2, {"LIB", "CAT", "", ""}},
      {"five levels in four", 0, "A.B.C.D.E", -1, 4, refused, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed p = parse(c.mode, c.text.c_str(), c.length, c.records);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.levels, c.levels);
    EXPECT_EQ(p.parts, c.parts);
    EXPECT_TRUE(p.padded);
  }
}

// A null text, a null levels cell, a null record and counts of records the
// service does not take: refused, nothing written; a very long text is read
// only as far as its first level shows it is no name.
TEST_F(NameParse, RefusedArguments) {
  name32 a{}, b{};
  int32_t levels = -1;
  EXPECT_EQ(host_util_name_parse(4, nullptr, 5, &levels, 2, &a, &b), host_name_unparsed);
  EXPECT_EQ(levels, 0);
  EXPECT_EQ(host_util_name_parse(4, "A.B", -1, nullptr, 2, &a, &b), 0);
  EXPECT_EQ(std::string(a.name, a.length), "A");
  levels = -1;
  EXPECT_EQ(host_util_name_parse(4, "A.B", -1, &levels, 2, &a, nullptr), host_name_unparsed);
  EXPECT_EQ(levels, 0);
  EXPECT_EQ(host_util_name_parse(4, "A", -1, &levels, 0), host_name_unparsed);
  EXPECT_EQ(host_util_name_parse(4, "A", -1, &levels, 9, &a, &a, &a, &a, &a, &a, &a, &a, &a),
            host_name_unparsed);
  const std::string huge(70000, 'N');
  EXPECT_EQ(host_util_name_parse(4, huge.c_str(), -1, &levels, 3, &a, &b, &b), host_name_unparsed);
  EXPECT_EQ(host_util_name_parse(4, ("L." + huge + ".E").c_str(), -1, &levels, 3, &a, &b, &b),
            host_name_unparsed);
}

// The check of one name (30/188): a host name of 1 to 32 characters, trailing
// blanks not counted (blank-padded librefs and members are checked as they
// are held), the length given or measured.
TEST_F(NameParse, OneNameChecked) {
  const std::string n32 = "M" + std::string(31, '1');
  const std::string n33 = n32 + "X";
  const int32_t bad = host_name_invalid;
  const struct {
    const char* what;
    std::string name;
    int32_t length;  // -1: measured
    int32_t status;
  } cases[] = {
      {"a member name", "CURVES", -1, 0},
      {"lower case and digits", "bond_2", -1, 0},
      {"underscore first", "_X", -1, 0},
      {"a libref blank-padded to 8", "WORK    ", 8, 0},
      {"32 characters", n32, -1, 0},
      {"33 characters", n33, -1, bad},
      {"32 and trailing blanks", n32 + "  ", -1, 0},
      {"a digit first", "1CURVE", -1, bad},
      {"a blank inside", "MY CURVE", -1, bad},
      {"a leading blank", " CURVE", -1, bad},
      {"a full stop", "WORK.CURVE", -1, bad},
      {"a hyphen", "YLD-1", -1, bad},
      {"blanks only", "        ", 8, bad},
      {"empty", "", -1, bad},
      {"length 0", "CURVES", 0, bad},
      {"the length given", "CURVES.X", 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host_util_name_check(nullptr, c.name.c_str(), c.length), c.status);
  }
  EXPECT_EQ(host_util_name_check(nullptr, nullptr, 4), bad);
}

}  // namespace
