// The input data's to-list (C39) and the data sources of input data and
// parameter matrices (A112, A111): the handle an open leaves in the record
// answers the host's data-set services, a refused open leaves nothing open,
// and a close is safe to repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_services.h"
#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/store/ds_reader.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::ObjectKind;

// The cases share one data set and a few definitions that lead to it or to nothing. MATIN names
// PMX.MATRIX, GONE names a data set that does not exist and NOMEM names none; the matrix M1 leads
// to MATIN and M2 to an input that is not defined.
class KernelDataSources : public qel::test::KernelConnectionFixture {
 protected:
  KernelDataSources() : KernelConnectionFixture("kernel-datasrc") {}
  void SetUp() override {
    KernelConnectionFixture::SetUp();
    const qel::store::Library lib = library("PMX", "pmx");
    // The tests below depend on this layout: four columns with _NAME_ first, and two rows named R1
    // and R2. A change here must be carried over to them.
    ASSERT_EQ(fixture::DataSetBuilder(lib, "MATRIX")
                  .chr("_NAME_", 12)
                  .num("A")
                  .chr("_TYPE_", 8)
                  .num("B")
                  .rows({{"R1", 1.0, "PATTERN", 2.0}, {"R2", 3.0, "OTHER", 4.0}})
                  .commit(),
              0);
    ASSERT_NE(define(ObjectKind::inputds, ko::inputds("MATIN", "CURVE", "PMX.MATRIX")), nullptr);
    ASSERT_NE(define(ObjectKind::inputds, ko::inputds("GONE", "CURVE", "PMX.NOTHERE")), nullptr);
    ASSERT_NE(define(ObjectKind::inputds, Def({DefItem::make_text("NAME", "NOMEM"),
                                               DefItem::make_text("TYPE", "CURVE")})),
              nullptr);
    ASSERT_NE(define(ObjectKind::pmx, matrix("M1", "MATIN")), nullptr);
    // M2 is accepted although NOSUCH does not exist. The name of the input is followed when the
    // matrix is opened, so the refusal belongs to the open.
    ASSERT_NE(define(ObjectKind::pmx, matrix("M2", "NOSUCH")), nullptr);
  }
  rsk_entry* define(ObjectKind kind, const Def& def) { return ko::define(c, kind, def, true); }
  static Def matrix(const std::string& name, const std::string& input) {
    Def def = ko::pmx(name, false);
    def.set_text("INPUTDS", input);
    return def;
  }
  rsk_entry* find(ObjectKind kind, const std::string& name) {
    return qel::kernel::Kernel::get().find(c)->objects().find(kind, name);
  }
  qel::platform::HostLists& lists() { return host.part<qel::platform::HostLists>(); }
  Def read(SLIST* list) {
    Def def;
    // The helper returns a value, so it cannot use ASSERT, which leaves a function with a plain
    // return. On failure the Def handed back is empty and the caller's checks fail too.
    EXPECT_EQ(Def::from_list(lists(), list, &def), 0);
    return def;
  }
  // Opens the data source of that name into `record`.
  int32_t open(const std::string& name, int32_t mode, rsk_datasrc_rec& record) {
    // The options start as zeroes and the name is set with an explicit length, so an empty name
    // goes in as length 0.
    rsk_open_options options{};
    EXPECT_EQ(appa_name_field_set(c, &options.name, name.data(), static_cast<int32_t>(name.size())),
              0);
    return appa_datasrc_open(c, &record, mode, 0, &options, 0, 0, 0);
  }
};

TEST_F(KernelDataSources, TheToListWritesTheDefinitionWithMemnameAlways) {
  struct Case {
    const char* name;
    bool by_entry_only;  // the object argument null, the entry given
    std::string memname;
  };
  const Case cases[] = {
      {"MATIN", false, "PMX.MATRIX"}, {"NOMEM", false, ""}, {"MATIN", true, "PMX.MATRIX"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rsk_entry* e = find(ObjectKind::inputds, k.name);
    ASSERT_NE(e, nullptr);
    void* object = appc_entry_object(c, e, 4);
    ASSERT_NE(object, nullptr);
    SLIST* list = lists().create(c->list_ctx, 0);
    ASSERT_EQ(
        appc_inputds_to_list(c, k.by_entry_only ? nullptr : object, list, c->list_ctx, 0, 0, e), 0);
    const Def def = read(list);
    EXPECT_EQ(def.text("NAME"), k.name);
    EXPECT_EQ(def.text("TYPE"), "CURVE");
    // text() gives no value for an item that is absent, which would not equal "". NOMEM therefore
    // passes only if MEMNAME is written even when the definition has none.
    EXPECT_EQ(def.text("MEMNAME"), k.memname);
  }
  // An object of another kind, or neither object nor entry, is refused.
  rsk_entry* matrix = find(ObjectKind::pmx, "M1");
  // One list serves both refused calls, so its count of 0 at the end shows that neither wrote to
  // it.
  SLIST* list = lists().create(c->list_ctx, 0);
  EXPECT_NE(
      appc_inputds_to_list(c, appc_entry_object(c, matrix, 4), list, c->list_ctx, 0, 0, nullptr),
      0);
  EXPECT_NE(appc_inputds_to_list(c, nullptr, list, c->list_ctx, 0, 0, nullptr), 0);
  EXPECT_EQ(list->count, 0);
}

TEST_F(KernelDataSources, AnOpenLeavesAHandleTheDataSetServicesAnswer) {
  // The log is switched on and cleared here, so the calls read at the end are those of this test.
  CallLog::get().enable(true);
  CallLog::get().clear();
  // Other handles may already be open, so the checks compare with this number and not with 0.
  const uint64_t handles = qel::store::ds_live_handles();
  struct Case {
    const char* name;  // the input data, or a parameter matrix naming it
    int32_t mode;
  };
  // The data set is reached by the input data's name, through a parameter matrix, and by the same
  // name in lower case.
  for (const Case k : {Case{"MATIN", 9}, Case{"M1", 8}, Case{"matin", 8}}) {
    SCOPED_TRACE(k.name);
    rsk_datasrc_rec record{};
    ASSERT_EQ(open(k.name, k.mode, record), 0);
    void* ds = record.dataset;
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(record.binding, nullptr);
    EXPECT_EQ(qel::store::ds_live_handles(), handles + 1);
    int32_t count = 0;
    ASSERT_EQ(host_ds_attr(ds, 95, &count), 0);
    EXPECT_EQ(count, 4);
    int32_t varnum = 0;
    ASSERT_EQ(host_ds_var_find(ds, "_NAME_", 6, &varnum, 0), 0);
    EXPECT_EQ(varnum, 1);
    // The rows through a binding of the caller's, left at +0xa0.
    char name[12];
    // The binding is made, given its variable and ended before the first row is read; after that
    // each fetch puts the current row's value into `name`.
    ASSERT_EQ(host_ds_bind_new(ds, 1, &record.binding), 0);
    ASSERT_EQ(host_ds_bind_var(record.binding, varnum, 0, name, 12, 8, nullptr, nullptr), 0);
    ASSERT_EQ(host_ds_start(ds), 0);
    ASSERT_EQ(host_ds_bind_end(record.binding), 0);
    std::vector<std::string> names;
    // The loop ends at the first non-zero status, whatever it means. A read that broke off early
    // shows up as a missing name in the comparison below.
    while (host_ds_read(ds, 11) == 0) {
      ASSERT_EQ(host_ds_bind_fetch(record.binding, 0), 0);
      // The buffer is as wide as the column and is not taken as a terminated string, so exactly
      // the two characters of the row name are copied.
      names.emplace_back(name, 2);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"R1", "R2"}));
    // Closed with its binding, and again without harm.
    EXPECT_EQ(appa_datasrc_close(c, &record), 0);
    // Both fields are null after the close, and the second close gets the same record: it must
    // succeed and leave the handle count alone.
    EXPECT_EQ(record.dataset, nullptr);
    EXPECT_EQ(record.binding, nullptr);
    EXPECT_EQ(qel::store::ds_live_handles(), handles);
    EXPECT_EQ(appa_datasrc_close(c, &record), 0);
    EXPECT_EQ(qel::store::ds_live_handles(), handles);
  }
  // The call log shows the mode of each open.
  std::vector<std::string> modes;
  // Arguments count from 0, so index 2 is the mode: the connection is 0 and the record is 1.
  for (const auto& call : CallLog::get().calls_of(381, 112)) modes.push_back(call.arguments.at(2));
  EXPECT_EQ(modes, (std::vector<std::string>{"9", "8", "8"}));
  CallLog::get().enable(false);
}

TEST_F(KernelDataSources, ARefusedOpenLeavesNothingOpen) {
  const uint64_t handles = qel::store::ds_live_handles();
  struct Case {
    const char* name;
    int32_t mode;
    const char* why;  // in the log line
  };
  // The cases stop the open at different points: an unknown name, a data set that is missing, a
  // definition without a data set, a matrix whose input is unknown, a wrong mode and an empty
  // name. The two blanks in the NOMEM text stand around its empty data set name.
  const Case cases[] = {
      {"NOSUCH", 9, "no input data or parameter matrix is named NOSUCH"},
      {"GONE", 9, "the data set PMX.NOTHERE is not there"},
      {"NOMEM", 8, "the data set  is not there"},
      {"M2", 9, "names no input data"},
      {"MATIN", 7, "the open mode 7 is neither 8 nor 9"},
      {"", 9, "no input data or parameter matrix is named"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rsk_datasrc_rec record{};
    // The record's own address serves as a non-null leftover, so the null found afterwards proves
    // that the refused open cleared the field.
    record.binding = &record;  // whatever the caller left there goes
    EXPECT_NE(open(k.name, k.mode, record), 0);
    EXPECT_EQ(record.dataset, nullptr);
    EXPECT_EQ(record.binding, nullptr);
    EXPECT_EQ(qel::store::ds_live_handles(), handles);
    EXPECT_TRUE(host.log().contains(k.why)) << k.why;
    // Callers may close without looking at the open's status: closing a record from a refused open
    // succeeds.
    EXPECT_EQ(appa_datasrc_close(c, &record), 0);
  }
}

}  // namespace
