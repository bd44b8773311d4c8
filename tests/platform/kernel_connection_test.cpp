// Engine connections: what a started connection holds (every pointer field
// the modules read, the selector, the allocator), that its end releases every
// block, that a connection that cannot be built at any step leaves nothing,
// and that the registry refuses records it does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/connection.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Kernel;

class KernelConnection : public qel::test::HostFixture {};

TEST_F(KernelConnection, AStartedConnectionHoldsItsRecords) {
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  const rskcon* c = conn->record();
  EXPECT_EQ(Kernel::get().find(c), conn);
  EXPECT_EQ(c->kernel, conn);
  EXPECT_EQ(c->allocator, conn->allocator().object());
  for (const void* field :
       {static_cast<const void*>(c->options), static_cast<const void*>(c->instfile),
        static_cast<const void*>(c->objects), static_cast<const void*>(c->kernel_rec),
        static_cast<const void*>(c->instvar_rec), static_cast<const void*>(c->format4_rec),
        static_cast<const void*>(c->list_ctx), static_cast<const void*>(c->table_pool)})
    EXPECT_NE(field, nullptr);
  ASSERT_NE(c->msg_selector, nullptr);
  EXPECT_EQ(*c->msg_selector, 1);
  EXPECT_EQ(std::string(c->list_ctx->name, 8), "QELRISK ");
  EXPECT_EQ(Kernel::name_of(c), "conn#" + std::to_string(conn->id()));

  EXPECT_TRUE(Kernel::get().close(c));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
  EXPECT_EQ(Kernel::get().find(c), nullptr);
  EXPECT_FALSE(Kernel::get().close(c));  // a second end is refused, not a crash
  EXPECT_FALSE(Kernel::get().close(nullptr));
}

// Rows of the tables file, counted as the connection should lay them.
int code_count(std::string_view table) {
  int n = 0;
#define KERNEL_CODE(t, id, s, l) n += table == #t ? 1 : 0;
#include "platform/kernel/kernel_tables.def"
  return n;
}
int role_count(std::string_view table) {
  int n = 0;
#define KERNEL_ROLE(t, code, name) n += table == #t ? 1 : 0;
#include "platform/kernel/kernel_tables.def"
  return n;
}

std::string_view name_of(const counted_str& cs) { return {cs.text, cs.length}; }

TEST_F(KernelConnection, TheTablesAndSystemVariablesAreInPlace) {
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  const rskcon* c = conn->record();
  const struct {
    const char* table;
    const rsk_code_rec* recs;
    int16_t count;
  } codes[] = {{"object_types", c->object_types, c->object_types_count},
               {"method_types", c->method_types, c->method_types_count},
               {"mktds_types", c->mktds_types, c->mktds_types_count},
               {"varkinds", c->varkinds, c->varkinds_count},
               {"analysis_types", c->analysis_types, c->analysis_types_count},
               {"error_models", c->error_models, c->error_models_count}};
  for (const auto& t : codes) {
    SCOPED_TRACE(t.table);
    ASSERT_NE(t.recs, nullptr);
    EXPECT_GT(t.count, 0);
    EXPECT_EQ(t.count, code_count(t.table));
    for (int i = 0; i < t.count; ++i) {
      EXPECT_LE(t.recs[i].short_length, 12);
      EXPECT_LE(t.recs[i].long_length, 80);
    }
  }
  const struct {
    const char* table;
    const rsk_role* recs;
    int16_t count;
  } roles[] = {{"roles_system", c->roles_system, c->roles_system_count},
               {"roles_transfield", c->roles_transfield, c->roles_transfield_count},
               {"roles_counterparty", c->roles_counterparty, c->roles_counterparty_count},
               {"roles_mitigation", c->roles_mitigation, c->roles_mitigation_count},
               {"roles_riskfactor", c->roles_riskfactor, c->roles_riskfactor_count},
               {"roles_reference", c->roles_reference, c->roles_reference_count},
               {"roles_output", c->roles_output, c->roles_output_count},
               {"roles_projvar", c->roles_projvar, c->roles_projvar_count},
               {"roles_stvar", c->roles_stvar, c->roles_stvar_count}};
  for (const auto& t : roles) {
    SCOPED_TRACE(t.table);
    ASSERT_NE(t.recs, nullptr);
    EXPECT_EQ(t.count, role_count(t.table));
    EXPECT_EQ(t.recs[0].code, 0);  // record 0 is no role
  }
  ASSERT_NE(c->generators, nullptr);
  EXPECT_GT(c->generators_count, 1);
  ASSERT_NE(c->currencies, nullptr);
  EXPECT_EQ(c->currencies[0].index, 1);
  EXPECT_EQ(c->currencies_count > 0 ? c->currencies[c->currencies_count - 1].index : 0,
            c->currencies_count);
  ASSERT_NE(c->currency_pairs, nullptr);
  EXPECT_EQ(std::string_view(c->currency_pairs[0].key, 5).substr(3, 2), "->");

  // The report types: entries of width + 1 bytes, a length byte first.
  const rsk_options* o = c->options;
  ASSERT_NE(o->report_types, nullptr);
  ASSERT_GT(o->report_type_count, 0);
  for (int i = 0; i < o->report_type_count; ++i)
    EXPECT_LE(o->report_types[i * (o->report_type_width + 1)], o->report_type_width);

  // The system variables, where their fields say, without environment.
  const struct {
    const rsk_var* var;
    const char* name;
  } system[] = {{c->trans_var1, "INSTID"},
                {c->trans_var2, "INSTTYPE"},
                {c->trans_var3, "CURRENCY"},
                {c->delta_gamma_var, "DGDATA"},
                {c->cash_flow_var, "CFDATA"}};
  for (const auto& v : system) {
    SCOPED_TRACE(v.name);
    ASSERT_NE(v.var, nullptr);
    EXPECT_EQ(name_of(v.var->name), v.name);
    EXPECT_EQ(v.var->system_mark, 1);
    EXPECT_EQ(v.var->env, nullptr);
    EXPECT_EQ(v.var->objtype, 12);
  }
  // The reserved names hold the system variables' names and end with a null text.
  const auto* special = static_cast<const counted_str*>(c->special_vars);
  ASSERT_NE(special, nullptr);
  std::vector<std::string_view> reserved;
  for (; special->text != nullptr; ++special) reserved.push_back(name_of(*special));
  for (const auto& v : system)
    EXPECT_NE(std::find(reserved.begin(), reserved.end(), v.name), reserved.end()) << v.name;

  EXPECT_TRUE(Kernel::get().close(c));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
}

TEST_F(KernelConnection, EveryFailedAllocationAtStartLeavesNothing) {
  const std::size_t live_before = Kernel::get().live();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Kernel::get().fail_allocation(n);
    std::string why;
    Connection* conn = Kernel::get().open(host, &why);
    if (conn != nullptr) {
      // Past the last allocation: the connection was made whole.
      EXPECT_GT(n, 5u);
      EXPECT_TRUE(Kernel::get().close(conn->record()));
      break;
    }
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Kernel::get().last_leak(), 0u);
    EXPECT_EQ(Kernel::get().live(), live_before);
    ASSERT_LT(n, 1000u);
  }
  Kernel::get().fail_allocation(0);
}

}  // namespace
