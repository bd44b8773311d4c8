// The parts' environment save through the real qelriskb: types and data
// sources set in one connection, saved through slots 25 and 24 and the
// environment's save, are found again by a new connection that opens the
// environment; the catalog is what the sqlite3 shell reads; a part that is
// not there saves nothing; a failed part save is reported with the part's
// name, and its status goes back through slot 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/runtime/host_services.h"
#include "tests/support/risk_api_fixture.h"
#include "tests/support/rooted_host_fixture.h"

namespace {
namespace riskapib_envsave_test {

namespace fs = std::filesystem;
using qel::kernel::Kernel;
using qel::kernel::PartKind;

// The view borrows the characters of s and copies nothing, so s must outlive each use of it. Size
// and length both get the character count: "CDS1" gives 4 and 4.
counted_str cs(const std::string& s) {
  return {static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()), s.c_str()};
}
counted_str cs(std::string&&) = delete;  // a view of a temporary would dangle
// A null record or null text reads as "", so a field that was not filled in shows up as a failed
// comparison and not as a crash.
std::string text(const counted_str* s) {
  return s != nullptr && s->text != nullptr ? std::string(s->text, s->length) : "";
}

class RiskApiEnvironmentSave : public qel::test::RootedHostFixture {
 protected:
  RiskApiEnvironmentSave() : RootedHostFixture("appb-envsave") {}
  void SetUp() override {
    // The base goes first, because the library, the module directory and the load below all work
    // on its host.
    RootedHostFixture::SetUp();
    library("ENVS", "envs");
    ASSERT_TRUE(host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR));
    ASSERT_EQ(host_kernel_appendage_load(0xE017E, "QELRISKB", 1), 0);
  }
  void TearDown() override {
    // The faults sit in one object shared by the whole program. One left armed by a test that
    // stopped early would otherwise hit the ends below or the next test.
    qel::kernel::SlotFaults::get().clear();
    // Ends the controls that the test did not end itself. A non-null active list here means that
    // some status was never passed to finish().
    for (appb_control* control : controls) {
      EXPECT_EQ(control->active, nullptr) << "a status not released";
      EXPECT_EQ(appb_term(control), 0);
      EXPECT_EQ(Kernel::get().last_leak(), 0u);
    }
    RootedHostFixture::TearDown();
  }

  // A new Risk connection: its control and kernel record.
  appb_control* connect() {
    // The control is noted in the list so that TearDown ends it even if the test stops early. On a
    // failed start the result stays null, which callers must check.
    appb_control* control = nullptr;
    EXPECT_EQ(appb_stub_init(&control, 1, nullptr, nullptr), 0);
    if (control != nullptr) controls.push_back(control);
    return control;
  }
  void end(appb_control* control) {
    // Taken off the list before it is ended, or TearDown would end it a second time. The control
    // must be one that connect() returned, since erasing the end iterator is undefined.
    controls.erase(std::find(controls.begin(), controls.end(), control));
    EXPECT_EQ(appb_term(control), 0);
    EXPECT_EQ(Kernel::get().last_leak(), 0u);
  }
  // With create 1 the environment is made, with 0 an existing one is opened. The name is library
  // and member: ENVS.E1 ends up as e1.qel7bcat in the folder of ENVS.
  static int32_t open(appb_control* control, const std::string& name, int32_t create) {
    // Named strings are needed here: the views below point into them, and cs() refuses a
    // temporary.
    const std::string desc_text = "saved parts", out_text;
    const counted_str n = cs(name), desc = cs(desc_text), out = cs(out_text);
    return appc_env_open(control->conn, &n, &desc, 0, 0, 0, 0, 0, create, &out, 0);
  }
  // A failed ASSERT leaves only this helper, so the calling test carries on after it.
  static void define(appb_control* control) {
    auto& parts = Kernel::get().find(control->conn)->parts();
    for (const PartKind kind : {PartKind::counterparty, PartKind::mitigation}) {
      ASSERT_NE(parts.define_variable(kind, "X", true, false), nullptr);
      // The sets name only X, yet D1 comes back with them: D1 and X for type BANK, D1=D1 for data
      // source CDS1.
      ASSERT_NE(parts.define_variable(kind, "D1", true, true), nullptr);
    }
  }
  using Outcome = qel::test::StatusOutcome;
  static Outcome finish(appb_control* control, appb_status* s) {
    return qel::test::release_status(control, s);
  }
  // Runs a shell command line; its standard output.
  static std::string shell(const std::string& command) {
    std::string out;
    // The deleter closes the pipe on return and is not called for a null pipe. A command that
    // cannot be started gives "", which then fails the caller's comparison.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    // fgets takes at most 255 characters at a time; a longer line arrives in pieces that the loop
    // joins.
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
    return out;
  }

  // Controls still to be ended: connect() adds, end() removes, TearDown ends the rest.
  std::vector<appb_control*> controls;
};

TEST_F(RiskApiEnvironmentSave, SavedPartsAreFoundByANewConnection) {
  appb_control* first = connect();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(open(first, "ENVS.E1", 1), 0);
  define(first);
  // Counterparty types CORP and BANK (inheriting), a mitigation type, and a
  // data source of each part.
  const std::string x = "X", colx = "COLX";
  counted_str xs = cs(x), cols = cs(colx);
  counted_str* vars[] = {&xs};
  counted_str* columns[] = {&cols};
  // CORP goes first so that BANK's parent already exists when BANK is set.
  for (const char* type : {"CORP", "BANK"}) {
    const std::string name = type, super = "CORP", score = "SCORE1";
    counted_str n = cs(name), s = cs(super), a = cs(score);
    // Value initialization leaves each field not assigned below null or zero.
    appb_counterparty_type r{};
    r.name = &n;
    // CORP gets no parent here; without the test it would name itself.
    r.super = name == "BANK" ? &s : nullptr;
    r.score = &a;
    r.variables = vars;
    r.variables_count = 1;
    ASSERT_EQ(finish(first, setCounterpartyTypeAttributes(first, &r)).rc, 0);
  }
  {
    const std::string name = "GUAR";
    counted_str n = cs(name);
    appb_mitigation_type r{};
    r.name = &n;
    ASSERT_EQ(finish(first, setMitigationTypeAttributes(first, &r)).rc, 0);
  }
  // The first pass sets CDS1, with class CORP, through the counterparty call; the second sets
  // MDS1, without a class, through the mitigation call.
  for (const bool cpty : {true, false}) {
    const std::string name = cpty ? "CDS1" : "MDS1", location = "ENVS.POSITIONS", cls = "CORP";
    counted_str n = cs(name), l = cs(location), k = cs(cls);
    appb_data_source r{};
    r.name = &n;
    r.location = &l;
    r.classname = cpty ? &k : nullptr;
    // Variables and columns pair up by index, so X is read from COLX and comes back as X=COLX.
    r.variables = vars;
    r.columns = columns;
    r.variables_count = 1;
    ASSERT_EQ(finish(first, cpty ? setCptyDataAttributes(first, &r)
                                 : setMitigationDataAttributes(first, &r))
                  .rc,
              0);
  }
  ASSERT_EQ(finish(first, appb_stub_save_counterparty_environment(first)).rc, 0);
  rsk_entry* entry = first->conn->cpty_part->save_entry;
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(finish(first, appb_stub_save_counterparty_environment(first)).rc, 0);
  EXPECT_EQ(first->conn->cpty_part->save_entry, entry) << "the second save reuses the entry";
  ASSERT_EQ(finish(first, appb_stub_save_mitigation_environment(first)).rc, 0);
  ASSERT_EQ(appc_env_save(first->conn, 0), 0);
  // Ended before the second connection opens, so what that one finds must come from what was saved
  // and not from this connection's memory.
  end(first);

  appb_control* second = connect();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(open(second, "ENVS.E1", 0), 0);
  int32_t n = -1;
  ASSERT_EQ(finish(second, getCounterpartyTypeCount(second, &n)).rc, 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(finish(second, getMitigationTypeCount(second, &n)).rc, 0);
  EXPECT_EQ(n, 1);
  {
    // Asked for in lower case on purpose: the lookup ignores case and answers with the name as
    // stored, BANK.
    const std::string name = "bank";
    const counted_str key = cs(name);
    appb_counterparty_type* r = nullptr;
    appb_status* s = getCounterpartyTypeAttributes(second, &key, &r);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->rc, 0);
    EXPECT_EQ(text(r->name), "BANK");
    EXPECT_EQ(text(r->super), "CORP");
    EXPECT_EQ(text(r->score), "SCORE1");
    EXPECT_EQ(text(r->envname), "E1") << "the environment it was opened from";
    EXPECT_EQ(text(r->envlib), "ENVS");
    std::vector<std::string> got;
    for (int32_t i = 0; i < r->variables_count; ++i) got.push_back(text(r->variables[i]));
    // Sorted because the order in which the variables come back is not what is checked.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"D1", "X"}));
    // Handed back only after the last read of r and s, since a released status is cleared.
    finish(second, s);
  }
  {
    const std::string name = "CDS1";
    const counted_str key = cs(name);
    appb_data_source* r = nullptr;
    appb_status* s = getCptyDataAttributes(second, &key, &r);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->rc, 0);
    EXPECT_EQ(text(r->classname), "CORP");
    EXPECT_EQ(text(r->location), "ENVS.POSITIONS");
    std::vector<std::string> got;
    for (int32_t i = 0; i < r->variables_count; ++i)
      got.push_back(text(r->variables[i]) + "=" + text(r->columns[i]));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"D1=D1", "X=COLX"}));
    finish(second, s);
  }
  ASSERT_EQ(finish(second, getMitigationDataCount(second, &n)).rc, 0);
  EXPECT_EQ(n, 1);

  // What any SQLite client reads.
  const std::string entries = shell("sqlite3 '" + (root / "C" / "envs" / "e1.qel7bcat").string() +
                                    "' 'SELECT name || \"/\" || type FROM entry ORDER BY name'");
  // One row for each part although the counterparty part was saved twice. INHERIT does not depend
  // on the parts; the next test finds it alone.
  EXPECT_EQ(entries, "CPTYPART/COUNTERP\nINHERIT/ENVIRONM\nMITPART/MITIGATE\n");
}

TEST_F(RiskApiEnvironmentSave, WithoutAPartNothingIsSaved) {
  appb_control* control = connect();
  ASSERT_NE(control, nullptr);
  // define() is not called here, so the connection has neither part when the two saves run.
  ASSERT_EQ(open(control, "ENVS.E2", 1), 0);
  EXPECT_EQ(finish(control, appb_stub_save_counterparty_environment(control)).rc, 0);
  EXPECT_EQ(finish(control, appb_stub_save_mitigation_environment(control)).rc, 0);
  // The save must not make the part as a side effect.
  EXPECT_EQ(control->conn->cpty_part, nullptr);
  ASSERT_EQ(appc_env_save(control->conn, 0), 0);
  const std::string entries = shell("sqlite3 '" + (root / "C" / "envs" / "e2.qel7bcat").string() +
                                    "' 'SELECT name FROM entry ORDER BY name'");
  EXPECT_EQ(entries, "INHERIT\n");
}

// A part that cannot be stored answers 1 with a message naming that part.
TEST_F(RiskApiEnvironmentSave, AFailedPartSaveNamesThePart) {
  appb_control* control = connect();
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(open(control, "ENVS.E3", 1), 0);
  define(control);
  // Slot 53 of vector 383 answers 1 for both part saves that follow.
  qel::kernel::SlotFaults::get().on(383, 53, qel::kernel::FaultValue::number(1), 0, 2);
  const Outcome cpty = finish(control, appb_stub_save_counterparty_environment(control));
  const Outcome mitig = finish(control, appb_stub_save_mitigation_environment(control));
  // Cleared before the retries at the end, which need the real slot.
  qel::kernel::SlotFaults::get().clear();
  EXPECT_EQ(cpty.rc, 1);
  EXPECT_NE(cpty.message.find("counterparty"), std::string::npos) << cpty.message;
  EXPECT_NE(cpty.message.find("Environment Save"), std::string::npos) << cpty.message;
  EXPECT_EQ(mitig.rc, 1);
  EXPECT_NE(mitig.message.find("mitigation"), std::string::npos) << mitig.message;
  // The mitigation message must hold nothing left over from the counterparty failure just before
  // it.
  EXPECT_EQ(mitig.message.find("counterparty"), std::string::npos) << mitig.message;
  // The entries stay for the next attempt, which succeeds.
  EXPECT_EQ(finish(control, appb_stub_save_counterparty_environment(control)).rc, 0);
  EXPECT_EQ(finish(control, appb_stub_save_mitigation_environment(control)).rc, 0);
}

}  // namespace riskapib_envsave_test
}  // namespace
