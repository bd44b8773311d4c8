// The delete and get-info handlers of DeleteObject and GetObject over the
// platform's kernel, with objects of every kind made through the kernel's
// define path, called as their implementations call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/call_log.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::ObjectKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;
using Handler = const char* (*)(RSKAPIZYT_HANDLE*, const char*, int32_t*);
using Lines = std::vector<std::string>;

class ObjectHandlers : public qel::test::RiskHandlerFixture {
 protected:
  ObjectHandlers() : RiskHandlerFixture("object-handlers") {}

  void TearDown() override {
    SlotFaults::get().clear();
    qel::kernel::refresh_slot_hooks();
    RiskHandlerFixture::TearDown();
  }

  qel::kernel::Connection& kernel() { return *qel::kernel::Kernel::get().find(connection()); }

  rsk_entry* define(ObjectKind kind, const std::string& name, bool loaded = true) {
    return define(kind, ko::typical(kind, name), loaded);
  }
  rsk_entry* define(ObjectKind kind, const Def& def, bool loaded = true) {
    rsk_entry* e = ko::define(connection(), kind, def, loaded);
    EXPECT_NE(e, nullptr) << "kind " << static_cast<int>(kind);
    return e;
  }
  rsk_var* variable(const std::string& name, int32_t kind) {
    rsk_var* v = kernel().objects().define_variable(name, kind);
    EXPECT_NE(v, nullptr) << name;
    return v;
  }
  void clear_flags() {
    rskcon* c = connection();
    c->timegrids_changed = c->instypes_changed = c->actions_changed = 0;
  }
  std::string flags() {
    rskcon* c = connection();
    return std::string(c->timegrids_changed ? "T" : "") + (c->instypes_changed ? "I" : "") +
           (c->actions_changed ? "A" : "");
  }
  // The unnamed texts of an outline at its top level.
  static Lines texts(const HandlerReply& r) {
    Lines out;
    for (const std::string& line : r.outline())
      if (line.rfind("S =", 0) == 0) out.push_back(line.substr(3));
    return out;
  }
  static bool has_line(const HandlerReply& r, const std::string& line) {
    const Lines o = r.outline();
    return std::find(o.begin(), o.end(), line) != o.end();
  }
};

// --- DeleteObject ---------------------------------------------------------------------

// Every delete keyword: a found object goes and marks what it marks (time
// grids and portfolio statistics answer an empty list); a second delete
// answers the kind's message with the name; an inherited object, which the
// kernel keeps, is a failure too.
TEST_F(ObjectHandlers, EveryDeleteKeyword) {
  struct Case {
    const char* keyword;
    ObjectKind kind;
    rsk_entry* (*find)(rskcon*, const counted_str*);
    const char* flags;
    bool empty_list;
    const char* not_found;  // with the name OBJ1
  };
  const Case cases[] = {
      {"deleteTdata", ObjectKind::tdata, appa_tdata_find, "", false,
       "Can't find transaction data OBJ1."},
      {"deleteTsource", ObjectKind::tsource, appa_tsource_find, "", false,
       "Can't find tsource OBJ1."},
      {"deleteFilter", ObjectKind::filter, appa_filter_find, "", false,
       "Can't find position filter OBJ1."},
      {"deleteTfile", ObjectKind::tfile, appa_tfile_find, "", false, "Can't find tfile OBJ1."},
      {"deleteAnalysis", ObjectKind::analysis, appa_analysis_find, "", false,
       "Analysis OBJ1 cannot be found. Unsuccessful delete attempt."},
      {"deleteCrossClass", ObjectKind::crossclass, appa_crossclass_find, "", false,
       "Cross class OBJ1 cannot be found. Unsuccessful delete attempt."},
      {"deleteInputds", ObjectKind::inputds, appa_inputds_find, "", false,
       "Can't find input data OBJ1."},
      {"deleteGenTransform", ObjectKind::action, appa_action_find, "A", false,
       "Action OBJ1 cannot be found. Failed delete attempt."},
      {"deleteParameterMatrix", ObjectKind::pmx, appa_pmx_find, "", false,
       "Parameter matrix OBJ1 cannot be found. Failed delete attempt."},
      {"deleteProject", ObjectKind::project, appa_project_find, "", false,
       "Project OBJ1 cannot be found. Unsuccessful delete attempt."},
      {"deletePrs", ObjectKind::prs, appa_prs_find, "", false,
       "Pricing set OBJ1 cannot be found. Unsuccessful delete attempt."},
      {"deleteTransStats", ObjectKind::transstats, appa_transstats_find, "", true,
       "Portfolio statistics OBJ1 cannot be found."},
      {"deleteTimegrid", ObjectKind::timegrid, appa_timegrid_find, "T", true,
       "Time grid OBJ1 cannot be found. Unsuccessful delete attempt."},
      {"deleteRiskreport", ObjectKind::riskreport, appa_riskreport_find, "", false,
       "Can't find report OBJ1 for deletion."},
      // A transition matrix's message is the parameter matrix's.
      {"deleteTransitionMatrix", ObjectKind::tmx, appa_tmx_find, "", false,
       "Parameter matrix OBJ1 cannot be found. Failed delete attempt."},
      {"deleteOutputDetail", ObjectKind::output, appa_output_find, "", false,
       "Cannot find output OBJ1."},
  };
  rskcon* c = connection();
  const counted_str obj1{4, 4, "OBJ1"}, obj2{4, 4, "OBJ2"};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keyword);
    ASSERT_NE(define(k.kind, "OBJ1", false), nullptr);
    rsk_entry* inherited = define(k.kind, "OBJ2");
    ASSERT_NE(inherited, nullptr);
    inherited->inhtype = rsk_inh_inherited;
    clear_flags();

    // Through DeleteObject's dispatcher, as the method calls it.
    auto del = [&](const char* name) {
      return call([&](RSKAPIZYT_HANDLE* h, int32_t* l) {
        return rskobj_dispatch_delete(h, name, k.keyword, l);
      });
    };
    HandlerReply r = del("OBJ1");
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(k.find(c, &obj1), nullptr);
    EXPECT_EQ(flags(), k.flags);
    EXPECT_EQ(r.xml.find("<L n=\"\"") != std::string::npos, k.empty_list) << r.xml;
    EXPECT_TRUE(r.outline().empty());

    clear_flags();
    r = del("OBJ1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.not_found);
    EXPECT_EQ(r.xml.find("<L n=\"\""), std::string::npos);

    r = del("OBJ2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "The object OBJ2 cannot be deleted.");
    EXPECT_EQ(k.find(c, &obj2), inherited);
    EXPECT_EQ(flags(), "");
  }
}

// deleteVariable: a variable that is not there, a special one, an inherited
// one (whatever its kind), a counterparty variable its part uses, and ones
// that may go, which mark time grids, instrument types and actions changed.
TEST_F(ObjectHandlers, DeleteVariable) {
  rskcon* c = connection();
  variable("PLAIN", 1);
  variable("CPTYFREE", 11);
  rsk_var* inherited = variable("INHCPTY", 11);
  inherited->inhtype = rsk_inh_inherited;
  struct Case {
    const char* name;
    int status;
    const char* message;
    const char* flags;
  };
  const Case cases[] = {
      {"NOSUCH", 1, "Variable NOSUCH cannot be found. Unsuccessful delete attempt.", ""},
      {"INSTID", 1, "Variable INSTID is a special variable. It cannot be deleted.", ""},
      {"INHCPTY", 1, "Variable INHCPTY is inherited. Cannot delete it", ""},
      {"PLAIN", 0, "", "TIA"},
      {"CPTYFREE", 0, "", "TIA"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    clear_flags();
    const HandlerReply r = call(deleteVariable, k.name);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.message, k.message);
    EXPECT_EQ(flags(), k.flags);
    const counted_str name{static_cast<uint16_t>(std::strlen(k.name)),
                           static_cast<uint16_t>(std::strlen(k.name)), k.name};
    if (k.status == 0) {
      EXPECT_EQ(appa_var_find(c, &name), nullptr);
    }
  }
}

// A counterparty variable the part's check refuses stays, with the check's
// message, cut to the room of a message when it is longer.
TEST_F(ObjectHandlers, DeleteVariableRefusedByThePartsCheck) {
  variable("RATING", 11);
  for (const int64_t answer : {1, 7}) {
    SlotFaults::get().on(381, 314, qel::kernel::FaultValue::number(answer));
    qel::kernel::refresh_slot_hooks();
    clear_flags();
    const HandlerReply r = call(deleteVariable, "RATING");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(flags(), "");
    const counted_str name{6, 6, "RATING"};
    EXPECT_NE(appa_var_find(connection(), &name), nullptr);
  }
}

// Time grids and portfolio statistics answer an empty list. When the host
// lists refuse to make it (here: the connection's list context names another
// list space), the delete is refused and the object stays.
TEST_F(ObjectHandlers, ADeleteThatCannotAnswerItsEmptyListDeletesNothing) {
  struct Case {
    const char* keyword;
    Handler handler;
    ObjectKind kind;
    rsk_entry* (*find)(rskcon*, const counted_str*);
  };
  const Case cases[] = {
      {"deleteTimegrid", deleteTimegrid, ObjectKind::timegrid, appa_timegrid_find},
      {"deleteTransStats", deleteTransStats, ObjectKind::transstats, appa_transstats_find},
  };
  const counted_str obj1{4, 4, "OBJ1"};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keyword);
    define(k.kind, "OBJ1");
    clear_flags();
    slist_ctx* ctx = connection()->list_ctx;
    void* const space = ctx->space;
    int other_space = 0;
    ctx->space = &other_space;
    const HandlerReply r = call(k.handler, "OBJ1");
    ctx->space = space;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "The result of the request could not be built.");
    EXPECT_NE(k.find(connection(), &obj1), nullptr);
    EXPECT_EQ(flags(), "");
    // With its list the delete goes through.
    EXPECT_EQ(call(k.handler, "OBJ1").status, 0);
    EXPECT_EQ(k.find(connection(), &obj1), nullptr);
  }
}

// A variable the kernel refuses to delete stays, answered as the other
// delete handlers answer a refused delete, and nothing is marked changed.
TEST_F(ObjectHandlers, DeleteVariableRefusedByTheKernel) {
  variable("PLAIN", 1);
  SlotFaults::get().on(381, 224, qel::kernel::FaultValue::number(1));
  qel::kernel::refresh_slot_hooks();
  clear_flags();
  const HandlerReply r = call(deleteVariable, "PLAIN");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "The object PLAIN cannot be deleted.");
  EXPECT_EQ(flags(), "");
  const counted_str name{5, 5, "PLAIN"};
  EXPECT_NE(appa_var_find(connection(), &name), nullptr);
}

// --- GetObject: descriptions ----------------------------------------------------------

struct DescribeCase {
  const char* keyword;
  Handler handler;
  ObjectKind kind;
  bool lazy;              // an object of the kind may be stored without being loaded
  unsigned to_list_slot;  // of appendage C
  const char* not_found;  // with the name OBJ9
  const char* cannot;     // with the name OBJ1
};

const DescribeCase describe_cases[] = {
    {"getTsourceInfo", getTsourceInfo, ObjectKind::tsource, false, 71, "Can't find tsource OBJ9.",
     "Error in creating list for tsource OBJ1."},
    {"getTfileInfo", getTfileInfo, ObjectKind::tfile, true, 94, "Can't find tfile OBJ9.",
     "Error in creating list for tfile OBJ1."},
    {"getParameterMatrixInfo", getParameterMatrixInfo, ObjectKind::pmx, true, 69,
     "ERROR: cannot find pmx OBJ9.", "ERROR: cannot get info for pmx OBJ1."},
    {"getPrsInfo", getPrsInfo, ObjectKind::prs, true, 73, "ERROR: cannot find price rate set OBJ9.",
     "ERROR: cannot get info for price rate set OBJ1."},
    {"getGenTransformInfo", getGenTransformInfo, ObjectKind::action, true, 101,
     "Cannot find trn OBJ9.", "ERROR: cannot get info for trn OBJ1."},
    {"getRiskreportInfo", getRiskreportInfo, ObjectKind::riskreport, true, 84,
     "Can't find report OBJ9.", "Error in creating list for report OBJ1."},
    {"getCrossClassInfo", getCrossClassInfo, ObjectKind::crossclass, true, 7,
     "ERROR: cannot find cross class OBJ9.", "ERROR: cannot get info for cross class OBJ1."},
    {"getTransStatsInfo", getTransStatsInfo, ObjectKind::transstats, true, 106,
     "ERROR: cannot find portfolio stats OBJ9.",
     "ERROR: cannot get info for portfolio stats OBJ1."},
    {"getTimegridInfo", getTimegridInfo, ObjectKind::timegrid, true, 96,
     "ERROR: cannot find time grid OBJ9.", "ERROR: cannot get info for time grid OBJ1."},
    {"getTransitionMatrixInfo", getTransitionMatrixInfo, ObjectKind::tmx, true, 119,
     "ERROR: cannot find tmx OBJ9.", "ERROR: cannot get info for tmx OBJ1."},
};

// The description of a loaded object comes from its kind's to-list slot,
// that of an object never loaded from the stored definition; a name no
// object has, or a description the kernel cannot write, answers the kind's
// message with the name.
TEST_F(ObjectHandlers, DescriptionsOfEveryKind) {
  auto& log = qel::kernel::CallLog::get();
  for (const DescribeCase& k : describe_cases) {
    SCOPED_TRACE(k.keyword);
    ASSERT_NE(define(k.kind, "OBJ1"), nullptr);
    rsk_entry* stored = define(k.kind, "OBJ2", false);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->object == nullptr, k.lazy);

    log.enable(true);
    log.clear();
    HandlerReply r = call(k.handler, "OBJ1");
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(has_line(r, "S NAME=OBJ1")) << r.xml;
    EXPECT_EQ(log.count(383, k.to_list_slot), 1u);
    EXPECT_EQ(log.count(383, 55), 0u);

    log.clear();
    r = call(k.handler, "OBJ2");
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(has_line(r, "S NAME=OBJ2")) << r.xml;
    EXPECT_EQ(log.count(383, k.to_list_slot), k.lazy ? 0u : 1u);
    EXPECT_EQ(log.count(383, 55), k.lazy ? 1u : 0u);
    log.enable(false);

    r = call(k.handler, "OBJ9");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.not_found);
    EXPECT_TRUE(r.outline().empty());

    SlotFaults::get().on(383, k.to_list_slot, qel::kernel::FaultValue::number(1));
    qel::kernel::refresh_slot_hooks();
    r = call(k.handler, "OBJ1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.cannot);
    SlotFaults::get().clear();
    qel::kernel::refresh_slot_hooks();
  }
}

// Filters and analyses are read through their loaded object, which the
// handler has the kernel load; an analysis whose description cannot be
// written answers its not-found message.
TEST_F(ObjectHandlers, FilterAndAnalysisAreReadThroughTheirObject) {
  ASSERT_NE(define(ObjectKind::filter, "F1", false), nullptr);
  ASSERT_NE(define(ObjectKind::analysis, "A1", false), nullptr);
  HandlerReply r = call(getFilterInfo, "F1");
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(has_line(r, "S NAME=F1")) << r.xml;
  r = call(getAnalysisInfo, "A1");
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(has_line(r, "S KIND=SCENARIO")) << r.xml;

  EXPECT_EQ(call(getFilterInfo, "F9").message, "Can't find position filter F9.");
  EXPECT_EQ(call(getAnalysisInfo, "A9").message, "Error: cannot find analysis A9.");
  SlotFaults::get().on(383, 2, qel::kernel::FaultValue::number(1));
  qel::kernel::refresh_slot_hooks();
  EXPECT_EQ(call(getAnalysisInfo, "A1").message, "Error: cannot find analysis A1.");
  SlotFaults::get().on(383, 112, qel::kernel::FaultValue::number(1));
  qel::kernel::refresh_slot_hooks();
  EXPECT_EQ(call(getFilterInfo, "F1").message, "Error in creating list for position filter F1.");
}

// A transaction source's DATASETS also lists the data sets the counterparty
// and mitigation parts file under it, each named by itself.
TEST_F(ObjectHandlers, TsourceInfoListsThePartsDataSets) {
  using qel::kernel::PartKind;
  auto* control = static_cast<appb_control*>(handle->appb_control);
  rskcon* c = connection();
  for (const PartKind kind : {PartKind::counterparty, PartKind::mitigation}) {
    const bool cpty = kind == PartKind::counterparty;
    ASSERT_EQ(kernel().parts().init(kind, 0), 0);
    ASSERT_NE(kernel().parts().define_variable(kind, "X", true, false), nullptr);
    std::string name = cpty ? "CDS" : "MDS";
    counted_str n{3, 3, name.c_str()};
    counted_str location{3, 3, "L.M"};
    appb_data_source record{};
    record.name = &n;
    record.location = &location;
    appb_status* status = cpty ? setCptyDataAttributes(control, &record)
                               : setMitigationDataAttributes(control, &record);
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->rc, 0);
    appb_release_status(control, status);
    char ts[] = "TS1";
    counted_str tsource{3, 3, ts};
    counted_str data_set{3, 3, name.c_str()};
    // The part files it whether or not a transaction data of that name exists.
    (cpty ? appb_stub_tsource_add_cdata : appb_stub_tsource_add_mdata)(c, &tsource, nullptr,
                                                                       &data_set, nullptr);
  }
  ASSERT_NE(define(ObjectKind::tsource, "TS1"), nullptr);
  const HandlerReply r = call(getTsourceInfo, "TS1");
  ASSERT_EQ(r.status, 0) << r.message;
  const Lines o = r.outline();
  const auto at = std::find(o.begin(), o.end(), "L DATASETS");
  ASSERT_NE(at, o.end()) << r.xml;
  EXPECT_EQ(Lines(at + 1, o.end()), (Lines{"  S CDS=CDS", "  S MDS=MDS"}));
}

// A project is always described by its stored definition.
TEST_F(ObjectHandlers, ProjectFromItsStoredDefinition) {
  ASSERT_NE(define(ObjectKind::project, "P1"), nullptr);
  auto& log = qel::kernel::CallLog::get();
  log.enable(true);
  log.clear();
  const HandlerReply r = call(getProjectInfo, "P1");
  log.enable(false);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Lines{"S NAME=P1", "S DESC=a project", "L REPORTS", "  S =R1", "  S =R2",
                                "S TRANSFILE=TF1"}));
  EXPECT_EQ(log.count(383, 55), 1u);
  EXPECT_EQ(call(getProjectInfo, "P9").message, "ERROR: cannot find project P9.");
  SlotFaults::get().on(383, 55, qel::kernel::FaultValue::number(1));
  qel::kernel::refresh_slot_hooks();
  EXPECT_EQ(call(getProjectInfo, "P1").message, "ERROR: cannot get info for project P1.");
}

// An action's description lists the arguments its source declares.
TEST_F(ObjectHandlers, GenTransformInfoListsTheArguments) {
  for (const Def& d : ko::actions_of_every_kind())
    ASSERT_NE(define(ObjectKind::action, d), nullptr);
  const HandlerReply r = call(getGenTransformInfo, "ACT_P");
  EXPECT_EQ(r.status, 0) << r.message;
  const Lines o = r.outline();
  const auto at = std::find(o.begin(), o.end(), "L ARGUMENTS");
  ASSERT_NE(at, o.end()) << r.xml;
  EXPECT_EQ(Lines(at + 1, std::min(at + 3, o.end())), (Lines{"  S RATE=NUM", "  S SHIFT=NUM"}));
  EXPECT_TRUE(has_line(r, "S KIND=P")) << r.xml;
}

// getTdataInfo: the object's description with DATASET and LOCATION from its
// member's path, and MEMNAME_LIBKEY when the member is on the search path.
TEST_F(ObjectHandlers, TdataInfo) {
  std::ofstream(root / "C" / "envs" / "trades.qel7bdat") << "x";
  struct Case {
    const char* member;
    const char* data_set;
    const char* location;
    const char* libkey;
  };
  const Case cases[] = {
      {"C:\\data\\trades.qel7bdat", "trades.qel7bdat", "C:\\data\\", "."},
      {"C:\\data\\trades", "trades", "C:\\data\\", "."},
      {"TRADES", "TRADES", "", "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.member);
    Def d = ko::typical(ObjectKind::tdata, "TD1");
    d.set_text("MEMNAME", k.member);
    ASSERT_NE(define(ObjectKind::tdata, d), nullptr);
    const HandlerReply r = call(getTdataInfo, "TD1");
    ASSERT_EQ(r.status, 0) << r.message;
    const Lines o = r.outline();
    EXPECT_EQ(Lines(o.begin(), o.begin() + 5),
              (Lines{"S OBJTYPE=TDATA", "S NAME=TD1", "S FORMAT=*unknown*", "S CLASSNAME=CLASS1",
                     std::string("S MEMNAME=") + k.member}));
    EXPECT_TRUE(has_line(r, std::string("N MEMNAME_LIBKEY=") + k.libkey)) << r.xml;
    EXPECT_TRUE(has_line(r, std::string("S DATASET=") + k.data_set)) << r.xml;
    EXPECT_TRUE(has_line(r, std::string("S LOCATION=") + k.location)) << r.xml;
  }
  EXPECT_EQ(call(getTdataInfo, "TD9").message, "Can't find tdata TD9.");
}

// --- GetObject: lists -------------------------------------------------------------------

TEST_F(ObjectHandlers, MatrixLists) {
  for (const char* n : {"TM2", "TM1"}) ASSERT_NE(define(ObjectKind::tmx, n, false), nullptr);
  ASSERT_NE(define(ObjectKind::pmx, ko::pmx("PM_LISTED", true), false), nullptr);
  ASSERT_NE(define(ObjectKind::pmx, ko::pmx("PM_NOT", false)), nullptr);
  ASSERT_NE(define(ObjectKind::pmx, ko::pmx("PM_NONE", std::nullopt)), nullptr);

  EXPECT_EQ(texts(call(getTransitionMatrixList, "")), (Lines{"TM2", "TM1"}));
  EXPECT_EQ(texts(call(getParameterMatrixList, "")), (Lines{"PM_LISTED", "PM_NOT", "PM_NONE"}));
  EXPECT_EQ(texts(call(getParameterMatrixList, "L")), (Lines{"PM_LISTED"}));
  EXPECT_EQ(texts(call(getParameterMatrixList, "list")), (Lines{"PM_LISTED", "PM_NOT", "PM_NONE"}));
}

TEST_F(ObjectHandlers, EmptyChainsGiveEmptyLists) {
  for (const Handler h : {getTransitionMatrixList, getParameterMatrixList}) {
    const HandlerReply r = call(h, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.outline().empty());
  }
}

// Cross-class variables and the variables of a category, with their padded
// values (the name blank-padded to 40, then the name again).
TEST_F(ObjectHandlers, VariableLists) {
  rskcon* c = connection();
  rsk_var* flagged = variable("CC1", 1);
  flagged->kind_flags = 0x02;
  rsk_var* kind3 = variable("CC2", 3);
  kind3->role = 201;
  variable("NOTCC", 3)->role = 202;
  rsk_var* inst = variable("INSTVAR", 1);
  inst->kind_flags = 0x08;
  rsk_var* cpty = variable("CPTYVAR", 11);
  cpty->part_flags = 0x20;
  rsk_var* mit = variable("MITVAR", 12);
  mit->part_flags = 0x01;
  const std::string pad = std::string(40, ' ');
  auto padded = [&](const std::string& n) { return n + pad.substr(n.size()) + n; };

  EXPECT_EQ(call(getCrossClassVars, "names").outline(), (Lines{"S CC1=CC1", "S CC2=CC2"}));
  EXPECT_EQ(call(getCrossClassVars, "").outline(),
            (Lines{"S CC1=" + padded("CC1"), "S CC2=" + padded("CC2")}));

  // Each listed variable is named by its type's name; the instrument's id
  // and type are listed in every category.
  for (rsk_var* v : {inst, cpty, mit}) v->type_code = 2;
  auto type_of = [&](const rsk_var* v) {
    char* name = nullptr;
    const int16_t n = appa_vartype_name(c, v->type_code, &name);
    return std::string(name != nullptr ? name : "", n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  auto items = [&](std::initializer_list<const rsk_var*> vars) {
    Lines out;
    for (const rsk_var* v : vars) {
      const std::string n(v->name.text, v->name.length);
      out.push_back("S " + type_of(v) + "=" + padded(n));
    }
    return out;
  };
  ASSERT_EQ(type_of(inst), "NUM");
  const rsk_var* id = c->trans_var1;
  const rsk_var* type = c->trans_var2;
  struct Case {
    const char* word;
    Lines expected;
  };
  const Case cases[] = {
      {"INSTRUMENT", items({id, type, inst})},
      {"INSTRUMEN", items({id, type, inst})},
      {"COUNTERPARTY_VARS", items({id, type, cpty})},
      {"MITIGATION", items({id, type, mit})},
      {"INSTR", {}},
      {"instrument", {}},
      {"", {}},
      {nullptr, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word != nullptr ? k.word : "(null)");
    const HandlerReply r = call(getVarsList, k.word);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outline(), k.expected);
  }
}

// Method types from the second record: all of them, or without the ids 5
// and 8 for a word beginning with I.
TEST_F(ObjectHandlers, MethodTypes) {
  rskcon* c = connection();
  auto expected = [&](bool instrument) {
    Lines out;
    for (int32_t i = 1; i < c->method_types_count; ++i) {
      const rsk_code_rec& r = c->method_types[i];
      if (instrument && (r.id == 5 || r.id == 8)) continue;
      out.push_back("S " + std::string(r.short_name, r.short_length) + "=" +
                    std::string(r.long_name, r.long_length));
    }
    return out;
  };
  ASSERT_GE(c->method_types_count, 9);
  EXPECT_EQ(call(getMethodType, "").outline().size(),
            static_cast<std::size_t>(c->method_types_count - 1));
  EXPECT_EQ(call(getMethodType, nullptr).outline(), expected(false));
  EXPECT_EQ(call(getMethodType, " ").outline(), expected(false));
  EXPECT_EQ(call(getMethodType, "instrument").outline(), expected(true));
  EXPECT_EQ(call(getMethodType, "I").outline().size(),
            static_cast<std::size_t>(c->method_types_count - 3));
}

// Actions by kind: grouped under the six groups (the kinds without a group
// of their own under UNKNOWN), or the kind a word selects; a word ending in
// _WLB lists each name with the action's description from column 21.
TEST_F(ObjectHandlers, GenTransformByTypes) {
  for (const Def& d : ko::actions_of_every_kind())
    ASSERT_NE(define(ObjectKind::action, d, false), nullptr);
  Def long_name = ko::action("A_NAME_OF_TWENTY_CH", 'T', "Second");
  ASSERT_NE(define(ObjectKind::action, long_name), nullptr);
  Def huge = ko::action("HUGE", 'T', std::string(40, 'd'));
  ASSERT_NE(define(ObjectKind::action, huge), nullptr);

  EXPECT_EQ(call(getGenTransformByTypes, "").outline(),
            (Lines{"L UNKNOWN", "  S =ACT_A", "  S =ACT_M", "  S =ACT_R", "  S =ACT_V",
                   "  S =ACT_Z", "L INPUT", "  S =ACT_I", "L TRANS", "  S =ACT_T",
                   "  S =A_NAME_OF_TWENTY_CH", "  S =HUGE", "L PRICE", "  S =ACT_P", "L PROJECT",
                   "  S =ACT_J", "L SCORE", "  S =ACT_S"}));
  struct Case {
    const char* word;
    Lines names;
  };
  const Case cases[] = {
      {"POSTVAR", {"ACT_V"}},
      {"POSTPRICE", {"ACT_R"}},
      {"PROJECT", {"ACT_J"}},
      {"PRICE", {"ACT_P"}},
      {"P", {"ACT_R"}},
      {"ALLOCATION", {"ACT_A"}},
      {"input", {"ACT_I"}},
      {"MITIGATE", {"ACT_M"}},
      {"SCORE", {"ACT_S"}},
      {"Z", {"ACT_Z"}},
      {"XYZ", {}},
      {"TRANS", {"ACT_T", "A_NAME_OF_TWENTY_CH", "HUGE"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    EXPECT_EQ(texts(call(getGenTransformByTypes, k.word)), k.names);
  }
  const std::string desc = "Moves rates to the curve";
  EXPECT_EQ(texts(call(getGenTransformByTypes, "TRANS_WLB")),
            (Lines{"ACT_T" + std::string(15, ' ') + desc, "A_NAME_OF_TWENTY_CH  Second",
                   "HUGE" + std::string(16, ' ') + std::string(40, 'd')}));
  EXPECT_EQ(texts(call(getGenTransformByTypes, "TRANS_WLB  ")).size(), 3u);
}

// Input data by type: one sublist per market-data type (long names), or the
// data of one type named by its short or long name.
TEST_F(ObjectHandlers, InputdsByTypes) {
  rskcon* c = connection();
  ASSERT_NE(define(ObjectKind::inputds, ko::inputds("CURVES1", "CURVE", "M.C1"), false), nullptr);
  ASSERT_NE(define(ObjectKind::inputds, ko::inputds("SPOTS", "FXSPOT", "M.S")), nullptr);
  ASSERT_NE(
      define(ObjectKind::inputds, ko::inputds("CURVES2", "Interest-rate curve quotes", "M.C2")),
      nullptr);
  EXPECT_EQ(texts(call(getInputdsByTypes, "CURVE")), (Lines{"CURVES1", "CURVES2"}));
  EXPECT_EQ(texts(call(getInputdsByTypes, "FXSPOT")), (Lines{"SPOTS"}));
  EXPECT_EQ(texts(call(getInputdsByTypes, "NOSUCH")), (Lines{}));

  Lines grouped;
  for (int32_t i = 0; i < c->mktds_types_count; ++i) {
    const rsk_code_rec& r = c->mktds_types[i];
    grouped.push_back("L " + std::string(r.long_name, r.long_length));
    if (r.id == 1) grouped.insert(grouped.end(), {"  S =CURVES1", "  S =CURVES2"});
    if (r.id == 2) grouped.push_back("  S =SPOTS");
  }
  EXPECT_EQ(call(getInputdsByTypes, "").outline(), grouped);
  EXPECT_EQ(call(getInputdsByTypes, nullptr).outline(), grouped);
}

// Currency codes by flag letter, and one currency's information.
TEST_F(ObjectHandlers, Currencies) {
  rskcon* c = connection();
  auto codes = [&](int flag) {
    Lines out;
    for (int32_t i = 0; i < c->currencies_count; ++i) {
      const rsk_currency& r = c->currencies[i];
      if (flag < 0 || r.display == flag)
        out.push_back(std::string(r.code, 3) + " " + std::string(r.name.text, r.name.length));
    }
    return out;
  };
  ASSERT_FALSE(codes(1).empty());
  EXPECT_EQ(texts(call(getCurrencyCodesList, nullptr)), codes(0));
  EXPECT_EQ(texts(call(getCurrencyCodesList, " ")), codes(0));
  EXPECT_EQ(texts(call(getCurrencyCodesList, "D")), codes(0));
  EXPECT_EQ(texts(call(getCurrencyCodesList, "N")), codes(1));
  EXPECT_EQ(texts(call(getCurrencyCodesList, "A")), codes(-1));
  EXPECT_EQ(texts(call(getCurrencyCodesList, "n")), codes(-1));

  EXPECT_EQ(call(getCurrencyInfo, "EUR").outline(),
            (Lines{"S OBJTYPE=CURRENCY", "S NAME=Euro", "S CODE=EUR", "N INDEX=2"}));
  struct Case {
    const char* code;
    const char* message;
  };
  const Case missing[] = {{"QQQ", "Cannot find currency code: QQQ."},
                          {"EU", "Cannot find currency code: EU."},
                          {"", "Cannot find currency code: ."},
                          {nullptr, "Cannot find currency code: ."}};
  for (const Case& k : missing) {
    const HandlerReply r = call(getCurrencyInfo, k.code);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
  }
}

// getVariable: the kernel's items and SYSVAR; a system variable's KIND is
// "Special System", with the kernel's kind in ORIG_KIND.
TEST_F(ObjectHandlers, Variable) {
  variable("PLAIN", 1);
  HandlerReply r = call(getVariable, "PLAIN");
  ASSERT_EQ(r.status, 0) << r.message;
  Lines o = r.outline();
  EXPECT_TRUE(has_line(r, "S NAME=PLAIN")) << r.xml;
  EXPECT_EQ(o.back(), "N SYSVAR=0");

  r = call(getVariable, "INSTID");
  ASSERT_EQ(r.status, 0) << r.message;
  o = r.outline();
  ASSERT_GE(o.size(), 3u);
  EXPECT_EQ(Lines(o.end() - 3, o.end()),
            (Lines{"N SYSVAR=1", o[o.size() - 2], "S KIND=Special System"}));
  EXPECT_EQ(o[o.size() - 2].rfind("S ORIG_KIND=", 0), 0u);
  EXPECT_NE(o[o.size() - 2], "S ORIG_KIND=");
  EXPECT_EQ(std::count_if(o.begin(), o.end(),
                          [](const std::string& l) { return l.rfind("S KIND=", 0) == 0; }),
            1);

  EXPECT_EQ(call(getVariable, "NOSUCH").message, "ERROR: Variable NOSUCH cannot be found.");
  SlotFaults::get().on(383, 109, qel::kernel::FaultValue::number(1));
  qel::kernel::refresh_slot_hooks();
  EXPECT_EQ(call(getVariable, "PLAIN").message, "Error: Cannot get variable list PLAIN.");
}

// getFxForCurpair: the request's items, FX_SPOT, and the pair's variables
// split by type into FX_VARIABLES and FX_CURVES; a code or pair that is not
// there, or missing, answers its message.
TEST_F(ObjectHandlers, FxForCurrencyPair) {
  auto fx = [&](const char* name, const char* first, const char* second, int32_t type) {
    rsk_var* v = variable(name, 2);
    v->role = 341;
    std::memcpy(v->currency1, first, 3);
    std::memcpy(v->currency2, second, 3);
    v->type_code = type;
  };
  fx("EURUSD_VOL", "EUR", "USD", 2);
  fx("EURUSD_CURVE", "EUR", "USD", 60);
  fx("USDEUR_VOL", "USD", "EUR", 2);
  variable("EURUSD_OTHER", 2)->role = 340;
  auto doc = [&](const std::string& items) { return list_doc(items); };
  const std::string both = doc("<S n=\"FROM\">EUR</S><S n=\"TO\">USD</S>");
  HandlerReply r = call(getFxForCurpair, both.c_str());
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Lines{"S FROM=EUR", "S TO=USD", "S FX_SPOT=FX_EURUSD", "L FX_VARIABLES",
                                "  S =EURUSD_VOL", "L FX_CURVES", "  S =EURUSD_CURVE"}));
  EXPECT_TRUE(host.log().contains("_GET_FX_FOR_CURPAIR_"));

  // A pair without a spot entry has an empty FX_SPOT.
  r = call(getFxForCurpair, doc("<S n=\"FROM\">EUR</S><S n=\"TO\">SEK</S>").c_str());
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(has_line(r, "S FX_SPOT=")) << r.xml;

  struct Case {
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {doc("<S n=\"FROM\">QQQ</S><S n=\"TO\">USD</S>"), "Cannot find currency code: QQQ."},
      {doc("<S n=\"FROM\">EUR</S><S n=\"TO\">QQQ</S>"), "Cannot find currency code: QQQ."},
      {doc("<S n=\"FROM\">USD</S><S n=\"TO\">EUR</S>"), "Cannot find currency pair: USD."},
      {doc("<S n=\"TO\">USD</S>"), "Cannot find currency code: ."},
      {doc("<S n=\"FROM\">EUR</S>"), "Cannot find currency code: ."},
      {"<L><S n=\"FROM\">EUR</S>", "Invalid inputXML"},
      {"", "Invalid inputXML"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    r = call(getFxForCurpair, k.input.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
  }
}

// Names no object can have: an empty one, one longer than any name, one
// longer than a counted name (refused whole, shown empty); and a keyword
// that is none, which gives no reply.
TEST_F(ObjectHandlers, BadNames) {
  const std::string long_name(300, 'N');
  const std::string huge(70000, 'N');
  struct Case {
    Handler handler;
    const std::string* name;
    const char* message_start;
  };
  const std::string empty;
  const Case cases[] = {
      {getTimegridInfo, &empty, "ERROR: cannot find time grid ."},
      {getTimegridInfo, &long_name, "ERROR: cannot find time grid NNN"},
      {getTimegridInfo, &huge, "ERROR: cannot find time grid ."},
      {getVariable, &huge, "ERROR: Variable  cannot be found."},
      {deleteTimegrid, &huge, "Time grid  cannot be found."},
      {deleteVariable, &empty, "Variable  cannot be found."},
      {getTdataInfo, &huge, "Can't find tdata ."},
      {getCurrencyInfo, &huge, "Cannot find currency code: ."},
  };
  for (const Case& k : cases) {
    const HandlerReply r = call(k.handler, k.name->c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message.rfind(k.message_start, 0), 0u) << r.message;
    EXPECT_LT(r.message.size(), 1024u);
  }
  int32_t length = -1;
  EXPECT_EQ(rskobj_dispatch_get(handle, "T1", "getNothing", &length), nullptr);
  EXPECT_EQ(rskobj_dispatch_delete(handle, "T1", "deleteNothing", &length), nullptr);
  EXPECT_EQ(length, -1);
}

}  // namespace
