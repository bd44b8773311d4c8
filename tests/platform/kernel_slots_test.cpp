// The kernel's vectors as the modules know them: every slot number and name of
// vectors 381 and 383, so that a renumbered, renamed, missing or extra row
// fails here, and what a module meets when it calls a slot nobody provides:
// the trap's log lines, its failure value, and the failed test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/service_traps.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/expect_traps.h"

namespace {

using qel::platform::AssembledHost;

// One expected row, written out as literals here and not derived from qel::host_service_table, so
// a change to that table alone makes the pin test fail. The pair of vector and slot is the key,
// and the name is compared with the name of the row under that key.
struct Slot {
  unsigned vector;
  unsigned slot;
  const char* name;
};

// Every slot of appendages A (381) and C (383) that the modules call, in slot
// order, copied from the published lists of the two vectors.
const Slot kernel_slots[] = {
    {381, 2, "appa_engine_init"},
    {381, 10, "appa_engine_term"},
    {381, 11, "appa_instype_add_action"},
    {381, 15, "appa_analysis_find"},
    {381, 23, "appa_calendar_find"},
    {381, 31, "appa_crossclass_find"},
    {381, 41, "appa_vartype_code"},
    {381, 44, "appa_inputds_type_code"},
    {381, 46, "appa_pdsformat_code"},
    {381, 52, "appa_varrole_code"},
    {381, 53, "appa_varkind_code"},
    {381, 55, "appa_var_combination_check"},
    {381, 60, "appa_varrole_name"},
    {381, 61, "appa_op61"},
    {381, 67, "appa_vartype_name"},
    {381, 68, "appa_inputds_type_name"},
    {381, 77, "appa_instype_find"},
    {381, 78, "appa_instype_create"},
    {381, 79, "appa_instype_delete"},
    {381, 80, "appa_instype_validate"},
    {381, 83, "appa_instype_add_var"},
    {381, 85, "appa_currency_find"},
    {381, 86, "appa_currency_set_display"},
    {381, 88, "appa_tdata_find"},
    {381, 89, "appa_tdata_var_map"},
    {381, 90, "appa_tdata_create"},
    {381, 93, "appa_instype_set_default"},
    {381, 94, "appa_currency_pair_find"},
    {381, 100, "appa_reporttype_name"},
    {381, 104, "appa_inputds_find"},
    {381, 109, "appa_namelist_add"},
    {381, 110, "appa_namelist_free"},
    {381, 111, "appa_datasrc_close"},
    {381, 112, "appa_datasrc_open"},
    {381, 113, "appa_instfile_create1"},
    {381, 114, "appa_instfile_create2"},
    {381, 115, "appa_instfile_cleanup"},
    {381, 119, "appa_modfit_find"},
    {381, 124, "appa_modspec_find"},
    {381, 125, "appa_tfile_price"},
    {381, 126, "appa_name_field_set"},
    {381, 130, "appa_output_find"},
    {381, 134, "appa_output_dir_find"},
    {381, 135, "appa_output_delete"},
    {381, 138, "appa_pmx_find"},
    {381, 143, "appa_tsource_add_tdata"},
    {381, 144, "appa_tsource_find"},
    {381, 145, "appa_tsource_define"},
    {381, 148, "appa_project_find"},
    {381, 153, "appa_prs_find"},
    {381, 158, "appa_searchpath_add"},
    {381, 159, "appa_searchpath_clear"},
    {381, 160, "appa_searchpath_find_member"},
    {381, 163, "appa_env_libref_register"},
    {381, 164, "appa_searchpath_write_member"},
    {381, 165, "appa_file_resolve"},
    {381, 166, "appa_searchpath_find_file"},
    {381, 167, "appa_rates_compute"},
    {381, 168, "appa_tfile_create"},
    {381, 171, "appa_riskreport_find"},
    {381, 177, "appa_project_execute"},
    {381, 179, "appa_var_reserve_check"},
    {381, 181, "appa_entry_list_remove"},
    {381, 183, "appa_tfile_find"},
    {381, 187, "appa_timegrid_find"},
    {381, 193, "appa_tfile_delete"},
    {381, 194, "appa_instfile_filter"},
    {381, 196, "appa_instfile_open"},
    {381, 197, "appa_instfile_close"},
    {381, 199, "appa_instfile_read"},
    {381, 201, "appa_action_find"},
    {381, 204, "appa_action_create"},
    {381, 205, "appa_action_delete"},
    {381, 206, "appa_action_parse"},
    {381, 210, "appa_parser_init"},
    {381, 211, "appa_parser_feed"},
    {381, 212, "appa_parser_term"},
    {381, 213, "appa_transstats_find"},
    {381, 218, "appa_var_find"},
    {381, 219, "appa_var_dependencies_resolve"},
    {381, 224, "appa_var_delete"},
    {381, 229, "appa_instrec_var"},
    {381, 231, "appa_filter_find"},
    {381, 236, "appa_filter_validate"},
    {381, 237, "appa_env_scratch_begin"},
    {381, 238, "appa_env_scratch_end"},
    {381, 262, "appa_cptytype_free"},
    {381, 263, "appa_mittype_inherit"},
    {381, 264, "appa_cptydata_create"},
    {381, 265, "appa_cptytype_create"},
    {381, 266, "appa_cptydata_var_create"},
    {381, 268, "appa_mitdata_create"},
    {381, 269, "appa_mittype_create"},
    {381, 270, "appa_mitdata_var_create"},
    {381, 271, "appa_mittype_free"},
    {381, 272, "appa_mittype_add"},
    {381, 276, "appa_cptytype_inherit"},
    {381, 277, "appa_cptyvar_set"},
    {381, 278, "appa_mitvar_set"},
    {381, 283, "appa_cptypart_entry"},
    {381, 288, "appa_mitpart_entry"},
    {381, 290, "appa_cptytype_add"},
    {381, 291, "appa_cpty_connection_init"},
    {381, 292, "appa_mit_connection_init"},
    {381, 295, "appa_cptydata_delete"},
    {381, 296, "appa_mitdata_delete"},
    {381, 300, "appa_tmx_find"},
    {381, 306, "appa_cptydata_free"},
    {381, 307, "appa_mitdata_free"},
    {381, 308, "appa_cptydata_remove"},
    {381, 309, "appa_mitdata_remove"},
    {381, 310, "appa_classname_set"},
    {381, 311, "appa_hash_remove"},
    {381, 314, "appa_cptyvar_delete_check"},
    {381, 315, "appa_cptyvar_rename_check"},
    {381, 316, "appa_mitvar_delete_check"},
    {381, 317, "appa_mitvar_rename_check"},
    {381, 355, "appa_env_libkey"},
    {383, 2, "appc_analysis_to_list"},
    {383, 3, "appc_analysis_from_list"},
    {383, 6, "appc_crossclass_from_list"},
    {383, 7, "appc_crossclass_to_list"},
    {383, 11, "appc_instype_store"},
    {383, 16, "appc_env_refresh"},
    {383, 18, "appc_env_save"},
    {383, 19, "appc_env_delete"},
    {383, 20, "appc_env_set_info"},
    {383, 21, "appc_env_record_close"},
    {383, 22, "appc_env_open"},
    {383, 24, "appc_env_find"},
    {383, 26, "appc_env_inherit_set"},
    {383, 29, "appc_env_save_as"},
    {383, 31, "appc_env_record_open"},
    {383, 33, "appc_env_changed"},
    {383, 34, "appc_env_list_read"},
    {383, 35, "appc_env_list_persist"},
    {383, 36, "appc_fundcl_find"},
    {383, 37, "appc_risk31_find"},
    {383, 38, "appc_inputds_from_list"},
    {383, 39, "appc_inputds_to_list"},
    {383, 47, "appc_objtype_entry_type"},
    {383, 49, "appc_catalog_entry_delete"},
    {383, 52, "appc_package_symbol_add"},
    {383, 53, "appc_entry_save"},
    {383, 54, "appc_entry_delete"},
    {383, 55, "appc_entry_to_list"},
    {383, 56, "appc_entry_object"},
    {383, 59, "appc_envopts_apply"},
    {383, 60, "appc_options_to_list"},
    {383, 62, "appc_options_from_list"},
    {383, 63, "appc_output_to_list"},
    {383, 64, "appc_output_libname_assign"},
    {383, 67, "appc_risk32_find"},
    {383, 69, "appc_pmx_to_list"},
    {383, 70, "appc_pmx_from_list"},
    {383, 71, "appc_tsource_to_list"},
    {383, 72, "appc_tsource_from_list"},
    {383, 73, "appc_prs_to_list"},
    {383, 74, "appc_prs_from_list"},
    {383, 76, "appc_project_from_list"},
    {383, 79, "appc_searchpaths_commit"},
    {383, 80, "appc_props_from_list"},
    {383, 82, "appc_props_to_list"},
    {383, 84, "appc_riskreport_to_list"},
    {383, 85, "appc_report_macros_create"},
    {383, 86, "appc_riskreport_from_list"},
    {383, 88, "appc_report_find"},
    {383, 89, "appc_op89"},
    {383, 90, "appc_op90"},
    {383, 92, "appc_entry_props_get"},
    {383, 93, "appc_entry_props_set"},
    {383, 94, "appc_tfile_to_list"},
    {383, 96, "appc_timegrid_to_list"},
    {383, 97, "appc_timegrid_from_list"},
    {383, 98, "appc_runtrace_to_list"},
    {383, 99, "appc_runtrace_from_list"},
    {383, 100, "appc_parser_args_list"},
    {383, 101, "appc_action_to_list"},
    {383, 102, "appc_action_from_list"},
    {383, 103, "appc_vartype_name_copy"},
    {383, 104, "appc_statictrace_to_list"},
    {383, 105, "appc_statictrace_from_list"},
    {383, 106, "appc_transstats_to_list"},
    {383, 107, "appc_transstats_from_list"},
    {383, 108, "appc_var_save"},
    {383, 109, "appc_var_to_list"},
    {383, 111, "appc_var_from_list"},
    {383, 112, "appc_filter_to_list"},
    {383, 113, "appc_filter_from_list"},
    {383, 119, "appc_tmx_to_list"},
    {383, 120, "appc_tmx_from_list"},
    {383, 121, "appc_entry_create"},
};

// The list and the service table are compared in both directions: listed slots are looked up in
// the table, then the table's rows of the two vectors are looked up in the list. A renumbered row
// therefore shows up twice, once as a listed slot without a row and once as a row that is not
// listed.
TEST(KernelSlots, EveryNumberAndNameIsPinned) {
  std::set<std::pair<unsigned, unsigned>> expected;
  unsigned a = 0, c = 0;
  for (const Slot& s : kernel_slots) {
    // A repeated pair is not inserted again, so second is false. The totals below would not point
    // to it, because the repeated entry is still counted.
    EXPECT_TRUE(expected.emplace(s.vector, s.slot).second) << s.name << " listed twice";
    (s.vector == 381 ? a : c) += 1;
  }
  // When a slot is added or dropped, its line in the list and the total of its vector must change
  // together. The counter for 383 takes whatever is not 381, so a mistyped vector also shifts
  // these totals.
  EXPECT_EQ(a, 118u);
  EXPECT_EQ(c, 74u);

  // Each listed slot is a row of its vector under its own name.
  for (const Slot& s : kernel_slots) {
    // The search does not stop at the first hit. If the table held two rows for one pair, the name
    // compared would be that of the last.
    const qel::host_service_row* found = nullptr;
    for (const qel::host_service_row& row : qel::host_service_table)
      if (row.vector == s.vector && row.slot == s.slot) found = &row;
    // The name is read through this pointer below, so a missing row must leave the pass here.
    // ADD_FAILURE does not end the test, so one run reports all the missing rows.
    if (found == nullptr) {
      ADD_FAILURE() << s.vector << "/" << s.slot << " " << s.name << " has no row";
      continue;
    }
    // EXPECT_STREQ compares the characters. Comparing the pointers would fail for equal names that
    // are stored in different places.
    EXPECT_STREQ(found->name, s.name) << s.vector << "/" << s.slot;
  }
  // And the vectors hold no other rows.
  for (const qel::host_service_row& row : qel::host_service_table) {
    // The table may serve other vectors too, and their rows are neither checked nor counted here.
    if (row.vector != 381 && row.vector != 383) continue;
    EXPECT_TRUE(expected.contains({row.vector, row.slot}))
        << row.vector << "/" << row.slot << " " << row.name << " is not a listed slot";
  }
}

// Makes `host` the host object of this test program, as mcn_main would, with
// nothing in the kernel's vectors or in appendage B's.
class KernelTrapTest : public testing::Test {
 protected:
  // The module's stubs take their host from the stored module state, so it has to be set before a
  // test calls one. Clearing the log drops whatever was written while the host was built, since
  // the tests compare the whole log.
  void SetUp() override {
    mcn_store_module_state(host.object(), &module_data);
    host.log().clear();
  }
  // This runs before gtest destroys the fixture and its host member. Without it the module state
  // would keep a pointer to a host that no longer exists.
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }
  AssembledHost host;
  // The tests use only the address of this, as a module data pointer that is not null.
  int module_data = 0;
};

struct TrapCase {
  const char* what;
  unsigned vector, slot;
  std::function<int64_t()> call;  // through the module's stub; the answer widened
  // Compared with the widened answer of the call, so a stub that returns a pointer has 0 here for
  // null.
  int64_t failure;
  std::vector<std::string> lines;  // the whole host log after the call
};

// Brings the pointer answers to the integer type of TrapCase, so that pointer and integer stubs
// share one comparison. A null answer is expected as 0.
int64_t address(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// One typed row of each appendage, called through its stub with plausible
// arguments: the trap answers the row's failure value and writes the lines
// that name it. Appendage B is a module's vector and keeps the host's text.
TEST_F(KernelTrapTest, AnUnprovidedSlotNamesItselfAndAnswersItsFailureValue) {
  // The lambdas below capture these locals by reference, so they must stay declared ahead of the
  // table and live until the loop has made its calls.
  counted_str out{3, 3, "RUN"};
  counted_str none{0, 0, nullptr};
  // Any value other than one a trap might write would do. It is read again after the loop to show
  // that the call for 382/6 left it alone.
  int32_t count = 7;
  appb_control* control = nullptr;
  // The expected failure values differ (-1, 0, 1 and 3), so a trap that answered one constant for
  // all slots would not pass. The cases of A and C expect two log lines, the kernel's and then the
  // host's, while those of B expect only the host's.
  const TrapCase cases[] = {
      {"A: a data source's open",
       381,
       112,
       [&] {
         char source[0xb0] = {}, options[48] = {};  // a data-source record, its options
         return int64_t{appa_datasrc_open(nullptr, source, 8, 0, options, 0, 0, 0)};
       },
       -1,
       {"kernel slot A/112 appa_datasrc_open is not provided",
        "host service 381/112 is not provided"}},
      {"A: a name look-up",
       381,
       67,
       [&] {
         char* name = nullptr;
         return int64_t{appa_vartype_name(nullptr, 60, &name)};
       },
       0,
       {"kernel slot A/67 appa_vartype_name is not provided",
        "host service 381/67 is not provided"}},
      {"A: a parser's end",
       381,
       212,
       [&] { return int64_t{appa_parser_term(nullptr, &none)}; },
       -1,
       {"kernel slot A/212 appa_parser_term is not provided",
        "host service 381/212 is not provided"}},
      {"C: changed by others",
       383,
       33,
       [&] { return int64_t{appc_env_changed(nullptr, 1)}; },
       1,
       {"kernel slot C/33 appc_env_changed is not provided",
        "host service 383/33 is not provided"}},
      {"C: an entry's object",
       383,
       56,
       [&] { return address(appc_entry_object(nullptr, nullptr, 4)); },
       0,
       {"kernel slot C/56 appc_entry_object is not provided",
        "host service 383/56 is not provided"}},
      {"B: a count",
       382,
       6,
       [&] { return address(getInstrumentTypeCount(nullptr, &count)); },
       0,
       {"host service 382/6 is not provided"}},
      {"B: a connection",
       382,
       2,
       [&] { return int64_t{appb_stub_init(&control, 1, nullptr, nullptr)}; },
       3,
       {"host service 382/2 is not provided"}},
      {"B: a tsource",
       382,
       41,
       [&] { return int64_t{appb_stub_tsource_add_cdata(nullptr, &out, &none, &out, nullptr)}; },
       1,
       {"host service 382/41 is not provided"}},
  };
  // While this object lives, a trap that is reached does not fail the test. It has to be in scope
  // before the first call, because ReachingOneFailsTheTest shows what a trap does without it.
  qel::test::ExpectTraps expected;
  for (const TrapCase& t : cases) {
    SCOPED_TRACE(t.what);
    // A provided slot would run with these mostly null arguments in place of the trap, so the test
    // stops here if that is the case.
    ASSERT_FALSE(host.provides(t.vector, t.slot));
    // Both resets are needed for each case. The expected lines are the whole log, and the used
    // mark that the first case sets for 381 would otherwise satisfy the check of the next two
    // without their calls.
    host.log().clear();
    host.clear_vector_used();
    // Traps of earlier cases are in this count already, so only the difference means something. It
    // must be exactly 1, also where one trap writes two log lines.
    const uint64_t before = qel::platform::trap_count();
    EXPECT_EQ(t.call(), t.failure);
    EXPECT_EQ(qel::platform::trap_count(), before + 1);
    // Comparing whole vectors pins the number of lines and their order as well as their text.
    EXPECT_EQ(host.log().lines(), t.lines);
    EXPECT_TRUE(host.vector_used(t.vector));
  }
  // A trap writes nothing through the caller's pointers.
  EXPECT_EQ(count, 7);
  // The pointer starts as null, so this detects a trap that stored a connection in it.
  EXPECT_EQ(control, nullptr);
}

// A slot of a kernel vector without a row has no name to give.
TEST_F(KernelTrapTest, ASlotWithoutARowIsNamedByItsNumber) {
  // Both calls below are meant to reach a trap, so they must not count as failures of this test.
  qel::test::ExpectTraps expected;
  // Neither number is in the list above: the listed slots of 381 go from 2 to 10, and those of 383
  // start at 2. If one of them gets a row, another number without a row has to be chosen here.
  for (const auto& [vector, slot, line] :
       {std::tuple{381u, 3u, "kernel slot A/3 is not provided"},
        std::tuple{383u, 1u, "kernel slot C/1 is not provided"}}) {
    // The second pass expects only its own two lines, so those of the first must go.
    host.log().clear();
    ASSERT_FALSE(host.provides(vector, slot));
    // With no row there is no typed stub to call through, so the entry is fetched from the host
    // and called without arguments. Its answer is dropped, because a slot without a row has no
    // failure value to compare with.
    reinterpret_cast<intptr_t (*)()>(host.service(vector, slot))();
    // The first line has no name between the number and the verdict, as in "kernel slot A/3 is not
    // provided", where a slot with a row would show its label there.
    EXPECT_EQ(host.log().lines(),
              (std::vector<std::string>{line, "host service " + std::to_string(vector) + "/" +
                                                  std::to_string(slot) + " is not provided"}));
  }
}

// Reaches a trap with no ExpectTraps in scope, which is what turns it into a test failure. It sets
// up a host of its own because the test that calls it has no fixture.
void reach_kernel_trap() {
  AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  counted_str name{2, 2, "P1"};
  appa_project_find(nullptr, &name);
  // The local host dies at the end of this function, so the module state must let go of it first.
  mcn_store_module_state(nullptr, nullptr);
}

// As every trap does, one in the kernel's vectors fails the test that reached it.
TEST(KernelTraps, ReachingOneFailsTheTest) {
  // The macro asks for exactly one nonfatal failure whose text contains the given string. A trap
  // in a kernel vector may therefore write two log lines but must raise only one failure.
  EXPECT_NONFATAL_FAILURE(reach_kernel_trap(), "host service 381/148 is not provided");
}

}  // namespace
