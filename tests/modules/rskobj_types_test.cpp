// Object types by id and name, and transaction data turned into a host list
// and back, over the platform's kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/kernel/connection.h"
#include "src/riskreq/rskobj_types.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

class ObjectTypes : public qel::test::RiskHandlerFixture {
 protected:
  ObjectTypes() : RiskHandlerFixture("object-types") {}

  void SetUp() override {
    RiskHandlerFixture::SetUp();
    for (const char* v : {"AMOUNT", "RATE"})
      ASSERT_NE(kernel().objects().define_variable(v, 1), nullptr);
  }

  qel::kernel::Connection& kernel() { return *qel::kernel::Kernel::get().find(connection()); }
  slist_ctx* lists() { return connection()->list_ctx; }

  // A new host list, deleted with its sublists at the end of the test.
  SLIST* list() {
    SLIST* l = nullptr;
    EXPECT_NE(host_slist_create(&l, lists(), 84), 0);
    made.push_back(l);
    return l;
  }
  void TearDown() override {
    for (SLIST* l : made) host_slist_delete(l, slist_with_sublists, lists());
    RiskHandlerFixture::TearDown();
  }
  static void put(SLIST* l, const char* name, const std::string& text) {
    ASSERT_EQ(host_slist_insert_char(l, text.data(), static_cast<int32_t>(text.size()), -1, name,
                                     static_cast<int32_t>(std::strlen(name))),
              0);
  }
  // A TDATA description with the mappings (column, variable) given.
  SLIST* description(const std::vector<std::pair<std::string, std::string>>& maps,
                     bool with_variables = true) {
    SLIST* l = list();
    put(l, "NAME", "TRADES");
    put(l, "DESC", "Trades of the day");
    put(l, "FORMAT", "VIEW");
    put(l, "CLASSNAME", "BOND");
    put(l, "MEMNAME", "C:\\data\\trades.qel7bdat");
    if (!with_variables) return l;
    SLIST* vars = nullptr;
    const int32_t id = host_slist_create(&vars, lists(), 84);
    EXPECT_EQ(host_slist_insert_list(l, id, -1, "VARIABLES", 9), 0);
    for (const auto& [column, variable] : maps) {
      SLIST* one = nullptr;
      const int32_t one_id = host_slist_create(&one, lists(), 84);
      put(one, "NAME", column);
      put(one, "VARNAME", variable);
      EXPECT_EQ(host_slist_insert_list(vars, one_id, -1, nullptr, 0), 0);
    }
    return l;
  }
  std::vector<std::string> shape(SLIST* l) {
    std::vector<std::string> out;
    shape_into(l, "", &out);
    return out;
  }
  void shape_into(SLIST* l, const std::string& pad, std::vector<std::string>* out) {
    auto& hl = host.part<qel::platform::HostLists>();
    for (int32_t p = 1; p <= l->count; ++p) {
      const slist_item* item = hl.item_at(l, p);
      const char* name = nullptr;
      int16_t name_length = 0;
      host_slist_name_at(l, p, &name, &name_length);
      std::string line = pad + item->kind + " " +
                         std::string(name != nullptr ? name : "",
                                     name != nullptr ? static_cast<std::size_t>(name_length) : 0) +
                         "=";
      if (item->kind == 'C') {
        const char* text = nullptr;
        int16_t n = 0;
        host_slist_item_char(item, &text, &n);
        line += std::string(text != nullptr ? text : "", static_cast<std::size_t>(n));
        out->push_back(line);
      } else if (item->kind == 'L') {
        int32_t id = 0;
        host_slist_get_list_at(l, p, &id);
        out->push_back(line);
        shape_into(host_slist_from_id(id, lists()), pad + "  ", out);
      } else {
        const double v = host_slist_item_num(item, 0);
        line += std::isnan(v) ? std::string(".") : std::to_string(static_cast<long long>(v));
        out->push_back(line);
      }
    }
  }

  std::vector<SLIST*> made;
};

TEST_F(ObjectTypes, NamesAndIdsOfTheTable) {
  rskcon* c = connection();
  const char* name = nullptr;
  ASSERT_EQ(objtype_name(c, 2, &name), 4);
  EXPECT_EQ(std::string(name, 4), "VIEW");
  ASSERT_EQ(objtype_name(c, 999, &name), 9);
  EXPECT_EQ(std::string(name, 9), "*unknown*");

  struct Case {
    const char* name;
    int32_t length;
    int32_t id;
  };
  const Case cases[] = {
      {"VIEW", 4, 2},  {"VIEW    ", 8, 2}, {"DATASET", 7, 1}, {"view", 4, 1},
      {"VIEWS", 5, 1}, {"VIE", 3, 1},      {"", 0, 1},        {nullptr, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name != nullptr ? k.name : "(null)");
    EXPECT_EQ(objtype_id(c, k.name, k.length), k.id);
  }
}

// A table whose name lengths leave the field: the name is read within its
// 80 characters, and a negative length is an empty name.
TEST_F(ObjectTypes, NameLengthsStayWithinTheField) {
  rskcon* c = connection();
  rsk_code_rec table[3] = {};
  const std::string full(sizeof table[0].long_name, 'X');
  const struct {
    int32_t id;
    int16_t length;
    int16_t read;  // the length objtype_name answers
  } cases[] = {{7, 200, 80}, {8, -5, 0}, {9, 80, 80}};
  for (std::size_t i = 0; i < 3; ++i) {
    table[i].id = cases[i].id;
    std::memcpy(table[i].long_name, full.data(), full.size());
    table[i].long_length = cases[i].length;
  }
  table[2].long_name[79] = 'Y';  // tells the third name from the first
  rsk_code_rec* const kept = c->object_types;
  const auto kept_count = c->object_types_count;
  c->object_types = table;
  c->object_types_count = 3;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    const char* name = nullptr;
    EXPECT_EQ(objtype_name(c, k.id, &name), k.read);
  }
  // The whole field's text finds the first type whose clamped name is that text.
  EXPECT_EQ(objtype_id(c, full.data(), static_cast<int32_t>(full.size())), 7);
  EXPECT_EQ(objtype_id(c, "", 0), 8);
  c->object_types = kept;
  c->object_types_count = kept_count;
}

// A list turned into an object and the object back into a list: the same
// items, FORMAT by its name, MEMNAME_LIBKEY missing for a member not on
// the search path, the mappings in their order.
TEST_F(ObjectTypes, TransactionDataRoundTrip) {
  rskcon* c = connection();
  rsk_entry* entry = nullptr;
  ASSERT_EQ(tdata_from_slist(c, description({{"AMT", "AMOUNT"}, {"RT", "RATE"}}), lists(),
                             "setTdataInfo", 12, &entry, 0),
            0);
  ASSERT_NE(entry, nullptr);
  const auto* tdata = static_cast<const rsk_tdata*>(entry->object);
  EXPECT_EQ(tdata->format, 2);
  EXPECT_EQ(tdata->map_count, 2);

  SLIST* back = list();
  ASSERT_EQ(tdata_to_slist(c, tdata, back, lists(), nullptr, 0, entry), 0);
  EXPECT_EQ(shape(back),
            (std::vector<std::string>{
                "C OBJTYPE=TDATA", "C NAME=TRADES", "C FORMAT=VIEW", "C CLASSNAME=BOND",
                "C MEMNAME=C:\\data\\trades.qel7bdat", "N MEMNAME_LIBKEY=.",
                "L VARIABLES=", "  L =", "    C NAME=AMT", "    C VARNAME=AMOUNT",
                "  L =", "    C NAME=RT", "    C VARNAME=RATE"}));
}

// An unknown format is written as "*unknown*"; an empty VARIABLES makes an
// object without mappings.
TEST_F(ObjectTypes, UnknownFormatAndNoMappings) {
  rskcon* c = connection();
  SLIST* in = description({});
  ASSERT_EQ(host_slist_set_char(in, "NOSUCH", 6, "FORMAT", 6, 1, 1), 0);
  rsk_entry* entry = nullptr;
  ASSERT_EQ(tdata_from_slist(c, in, lists(), nullptr, 0, &entry, 0), 0);
  auto* tdata = static_cast<rsk_tdata*>(entry->object);
  EXPECT_EQ(tdata->format, 1);
  EXPECT_EQ(tdata->map_count, 0);
  tdata->format = 77;
  SLIST* back = list();
  ASSERT_EQ(tdata_to_slist(c, tdata, back, lists(), nullptr, 0, entry), 0);
  const std::vector<std::string> s = shape(back);
  EXPECT_EQ(s[2], "C FORMAT=*unknown*");
  EXPECT_EQ(s.back(), "L VARIABLES=");
}

// A mapping the kernel refuses is journalled and the walk goes on: the
// answer is the last mapping's.
TEST_F(ObjectTypes, ARefusedMappingIsJournalledAndTheLastOneAnswers) {
  rskcon* c = connection();
  struct Case {
    std::vector<std::pair<std::string, std::string>> maps;
    int32_t mapped;  // mappings the object keeps
    bool answered_zero;
  };
  const Case cases[] = {
      {{{"X", "UNDEFINED"}, {"AMT", "AMOUNT"}}, 1, true},
      {{{"AMT", "AMOUNT"}, {"X", "UNDEFINED"}}, 1, false},
  };
  for (const Case& k : cases) {
    host.log().clear();
    rsk_entry* entry = nullptr;
    const int32_t rc = tdata_from_slist(c, description(k.maps), lists(), nullptr, 0, &entry, 0);
    EXPECT_EQ(rc == 0, k.answered_zero);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<rsk_tdata*>(entry->object)->map_count, k.mapped);
    EXPECT_TRUE(host.log().contains(
        "Column X could not be mapped to its variable in transaction data TRADES."));
  }
}

// A description without one of the four texts, or without VARIABLES, fails.
TEST_F(ObjectTypes, AMissingItemFails) {
  rskcon* c = connection();
  for (const char* item : {"NAME", "FORMAT", "CLASSNAME", "MEMNAME"}) {
    SCOPED_TRACE(item);
    SLIST* in = description({});
    host_slist_delete_item(
        in, host_slist_find(in, item, static_cast<int32_t>(std::strlen(item)), 1, 1));
    EXPECT_NE(tdata_from_slist(c, in, lists(), "setTdataInfo", 12, nullptr, 0), 0);
  }
  EXPECT_NE(tdata_from_slist(c, description({}, false), lists(), nullptr, 0, nullptr, 0), 0);
}

}  // namespace
