// setMethod and rskapi_set_action: methods defined through C121 and C102
// (report type 2, the methods-changed byte, actions_changed), deleted with
// their entry recycled on action_free (the source freed with its length
// under the kernel's tracking allocator), missing or inherited names left
// alone, refused ACTION values and bad input; the action setter's store and
// its flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_editor.h"
#include "platform/host/files/librefs.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/store/catalog.h"
#include "platform/store/member.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskreq/rskobj_methods.h"
#include "src/routines/acte/acte.h"
#include "tests/support/risk_handler_fixture.h"
#include "tests/support/text_lines.h"

namespace {

using qel::test::HandlerReply;

// Each test runs with the allocator's report hooked, so a bad free anywhere in a test fails it at
// teardown, even when the handler's reply looked right.
class MethodHandlers : public qel::test::RiskHandlerFixture {
 protected:
  MethodHandlers() : RiskHandlerFixture("risk-methods") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    // The callback holds this, so TearDown must detach it before the fixture goes away.
    kernel().allocator().set_report([this](const std::string& what) { bad_frees.push_back(what); });
  }
  void TearDown() override {
    // Slot faults live in a shared object reached through get(), not in the fixture. They are
    // cleared, and the hooks refreshed to match, before the base teardown, so that neither it nor
    // a later test runs with a failing slot.
    qel::kernel::SlotFaults::get().clear();
    qel::kernel::refresh_slot_hooks();
    kernel().allocator().set_report({});
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(bad_frees.empty()) << bad_frees.front();
    RiskHandlerFixture::TearDown();
  }
  qel::kernel::Connection& kernel() { return *qel::kernel::Kernel::get().find(connection()); }

  // A method's definition list with ACTION (none: left out) and its lines.
  static std::string method_doc(const std::string& name, std::optional<int> action,
                                const std::string& line = "x = 1;") {
    // Name and line go into the XML unescaped, so callers must pass text free of markup characters
    // such as < and &.
    std::string items = "<S n=\"NAME\">" + name + "</S>";
    // Leaving ACTION out differs from sending 0: std::nullopt writes no item at all, while 0
    // writes one with the value 0. RefusedAndEmptyRequests covers both.
    if (action) items += "<N n=\"ACTION\">" + std::to_string(*action) + "</N>";
    // STMTTEXT carries three lines: the method header, the caller's line and endmethod. Only the
    // middle one ends up in the entry's source, so a line of "x = 1;" is later read back from
    // props.head as "x = 1;" plus a newline.
    items +=
        "<S n=\"DESC\">a method</S><S n=\"KIND\">T</S><L n=\"CODESEGMENT\">"
        "<L n=\"STMTTEXT\"><S>method " +
        name +
        " \"a method\" kind=TRANS;</S>"
        "<S n=\"1\">" +
        line + "</S><S>endmethod;</S></L></L>";
    return list_doc(items);
  }
  HandlerReply set_method(const std::string& doc) {
    return call(rskobj_dispatch_set, doc.c_str(), "setMethod");
  }
  rsk_entry* find(const std::string& name) {
    // The counted string borrows the name's buffer and holds 16-bit lengths, so this lookup suits
    // names of up to 65,535 characters. The 70,000-character name is sent in a request but not
    // looked up here.
    const counted_str n{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                        name.c_str()};
    return appa_action_find(connection(), &n);
  }
  // The handlers raise these flags and the tests lower them, so call this just before the request
  // whose effect is to be checked.
  void clear_flags() {
    connection()->actions_changed = 0;
    connection()->env_changed = 0;
    connection()->temp_env->methods_changed = 0;
  }

  // Filled by the allocator's report during the test and required to be empty in TearDown.
  std::vector<std::string> bad_frees;
};

TEST_F(MethodHandlers, DefineThenDeleteRecyclesTheEntry) {
  rskcon* c = connection();
  clear_flags();
  // Both define actions, 1 and then 2, run on the same name. The source line carries the action's
  // number, so reading "x = 2;" on the second pass proves that the text was replaced and not left
  // from the first.
  for (const int action : {1, 2}) {
    SCOPED_TRACE(action);
    const HandlerReply r =
        set_method(method_doc("M1", action, "x = " + std::to_string(action) + ";"));
    ASSERT_EQ(r.status, 0) << r.message;
    rsk_entry* e = find("M1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->report_type, 2);
    EXPECT_EQ(std::string(e->props.head.text, e->props.head.length),
              "x = " + std::to_string(action) + ";\n");
    EXPECT_EQ(c->temp_env->methods_changed, 1);
    EXPECT_EQ(c->actions_changed, 1);
  }
  // The address is kept across the delete. From then on it is only compared, never read through:
  // first with the head of action_free, then with the entry that M2 receives.
  rsk_entry* e = find("M1");
  const uint64_t live = kernel().allocator().live_blocks();
  clear_flags();
  const HandlerReply r = set_method(method_doc("M1", 3));
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(find("M1"), nullptr);
  EXPECT_EQ(c->kernel_rec->action_free, e);
  EXPECT_EQ(c->env_changed, 1);
  EXPECT_EQ(c->actions_changed, 1);
  EXPECT_EQ(c->temp_env->methods_changed, 1);
  // The source, the object and its lines are freed; the entry record stays.
  EXPECT_LT(kernel().allocator().live_blocks(), live);
  // The next define takes the entry from action_free.
  ASSERT_EQ(set_method(method_doc("M2", 1)).status, 0);
  EXPECT_EQ(find("M2"), e);
  // M1's entry was the only one on the list, so taking it for M2 leaves the list empty.
  EXPECT_EQ(c->kernel_rec->action_free, nullptr);
}

TEST_F(MethodHandlers, RefusedAndEmptyRequests) {
  rskcon* c = connection();
  // KEEP is a bystander: it must still be found after every row below, whether the request was
  // refused or not.
  ASSERT_EQ(set_method(method_doc("KEEP", 1)).status, 0);
  struct Case {
    const char* what;
    std::string doc;
    int status;
    std::string message;
  };
  // The two overlong names fail differently. The one of 33 gets as far as the define and is named
  // in the message, while 70,000 characters exceed a 16-bit length and are answered as invalid
  // XML. Deleting a missing name counts as success.
  const Case cases[] = {
      {"ACTION 0", method_doc("A", 0), 1, "Method action not defined."},
      {"ACTION 4", method_doc("A", 4), 1, "Method action not defined."},
      {"no ACTION", method_doc("A", std::nullopt), 1, "Method action not defined."},
      {"no NAME", list_doc("<N n=\"ACTION\">1</N>"), 1, "Method name not defined."},
      {"empty NAME", method_doc("", 1), 1, "SetMethod failed for method ."},
      {"NAME of 33", method_doc(std::string(33, 'N'), 1), 1,
       "SetMethod failed for method " + std::string(33, 'N') + "."},
      {"NAME of 70,000", method_doc(std::string(70000, 'N'), 1), 1, "Invalid xml in SetMethod"},
      {"not XML", "<L><S n=", 1, "Invalid xml in SetMethod"},
      {"delete of a missing name", method_doc("GONE", 3), 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    clear_flags();
    const HandlerReply r = set_method(k.doc);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.message, k.message);
    // Only a request that succeeds raises the two flags.
    EXPECT_EQ(c->actions_changed, k.status == 0 ? 1 : 0);
    EXPECT_EQ(c->temp_env->methods_changed, k.status == 0 ? 1 : 0);
    // Holds for the successful row too: deleting a name that does not exist raises the two change
    // flags but not env_changed, because no entry left the environment.
    EXPECT_EQ(c->env_changed, 0);
    EXPECT_NE(find("KEEP"), nullptr);
    EXPECT_EQ(c->kernel_rec->action_free, nullptr);
  }
}

// C121 that gives no entry: nothing is written through it.
TEST_F(MethodHandlers, AMissingEntryFromTheKernelFailsTheDefine) {
  // 383 is appendage C, so this makes C121 fail. A fault set here takes effect through the refresh
  // on the next line.
  qel::kernel::SlotFaults::get().on(383, 121, qel::kernel::FaultValue::failure());
  qel::kernel::refresh_slot_hooks();
  clear_flags();
  const HandlerReply r = set_method(method_doc("NOENTRY", 1));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "SetMethod failed for method NOENTRY.");
  EXPECT_EQ(find("NOENTRY"), nullptr);
  EXPECT_EQ(connection()->actions_changed, 0);
}

// An entry the kernel did not let go (A181 refused) is neither freed nor
// blanked nor put on action_free.
TEST_F(MethodHandlers, AnEntryTheKernelKeepsIsNotRecycled) {
  ASSERT_EQ(set_method(method_doc("KEPT", 1)).status, 0);
  rsk_entry* e = find("KEPT");
  ASSERT_NE(e, nullptr);
  // 381 is appendage A. The fault is set only after KEPT has been defined, so the define works
  // normally and only the delete meets the refusal.
  qel::kernel::SlotFaults::get().on(381, 181, qel::kernel::FaultValue::failure());
  qel::kernel::refresh_slot_hooks();
  clear_flags();
  const HandlerReply r = set_method(method_doc("KEPT", 3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "SetMethod failed for method KEPT.");
  EXPECT_EQ(find("KEPT"), e);
  // The unchanged source text shows that the entry was not blanked, and reading it also relies on
  // the source not having been freed.
  EXPECT_EQ(std::string(e->props.head.text, e->props.head.length), "x = 1;\n");
  EXPECT_EQ(connection()->kernel_rec->action_free, nullptr);
  EXPECT_EQ(connection()->env_changed, 0);
}

// The texts a catalog's stored method holds, and the catalog's generation.
struct Stored {
  std::vector<std::string> texts;
  // Stays -1 when the catalog cannot be opened.
  int64_t generation = -1;
};

// A method of a parent environment set again: the working layer overwrites
// it, the save writes it into the child, and the parent's catalog is not
// written at all.
TEST_F(MethodHandlers, AnInheritedMethodSetAgainIsSavedIntoTheChildOnly) {
  // Reads the catalog straight from the ENVS library, not through the connection, so it shows what
  // was saved and not what is in memory. Items without text are skipped.
  const auto stored = [&](const std::string& env) {
    Stored out;
    const auto lib = qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
    auto cat = qel::store::Catalog::open(lib, env, qel::store::CatalogMode::read);
    EXPECT_EQ(cat.status, 0);
    if (cat.status != 0) return out;
    EXPECT_EQ(cat.value->generation(&out.generation), 0);
    std::vector<qel::store::CatalogItem> items;
    if (cat.value->read_items("PM", "RAZE24", &items) == 0)
      for (const auto& item : items)
        if (item.text) out.texts.push_back(*item.text);
    return out;
  };
  // Matches a whole stored text. The catalog holds the line without the trailing newline that
  // props.head has.
  const auto holds = [](const Stored& s, const std::string& text) {
    return std::find(s.texts.begin(), s.texts.end(), text) != s.texts.end();
  };
  make_env("ENVS.PAR");
  ASSERT_EQ(set_method(method_doc("PM", 1, "x = 1;")).status, 0);
  ASSERT_EQ(call(rskapi_save_environment_as, "").status, 0);
  // Taken after the parent's own save, so any later difference comes from the work done in the
  // child.
  const Stored parent = stored("PAR");
  ASSERT_TRUE(holds(parent, "x = 1;"));

  make_env("ENVS.CHI", "<L n=\"INHERIT\"><S>ENVS.PAR</S></L>");
  rsk_entry* e = find("PM");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->inhtype, rsk_inh_inherited);
  // A delete of the parent's method answers success and leaves it in place;
  // only the two change flags rise.
  rskcon* c = connection();
  c->env_changed = 0;
  c->actions_changed = 0;
  c->temp_env->methods_changed = 0;
  ASSERT_EQ(set_method(method_doc("PM", 3, "")).status, 0);
  EXPECT_EQ(find("PM"), e);
  EXPECT_EQ(e->inhtype, rsk_inh_inherited);
  EXPECT_NE(e->object, nullptr);
  EXPECT_EQ(c->env_changed, 0);
  EXPECT_EQ(c->actions_changed, 1);
  EXPECT_EQ(c->temp_env->methods_changed, 1);
  ASSERT_EQ(set_method(method_doc("PM", 1, "y = 2;")).status, 0);
  EXPECT_EQ(find("PM"), e);
  // The entry record is the same one; what changes is its inheritance type and its owner, now the
  // working layer. This is what makes the next save write the method into the child.
  EXPECT_EQ(e->inhtype, rsk_inh_overwritten);
  EXPECT_EQ(e->env, connection()->temp_env);
  ASSERT_EQ(call(rskapi_save_environment_as, "").status, 0);

  EXPECT_TRUE(holds(stored("CHI"), "y = 2;"));
  const Stored after = stored("PAR");
  EXPECT_EQ(after.texts, parent.texts);
  // Equal texts alone would not reveal a rewrite with the same content, so the generation is
  // compared as well.
  EXPECT_EQ(after.generation, parent.generation);
}

// What the action editor loads of a method set through setMethod and saved
// with its environment is the method's text; deleted through setMethod and
// saved again through the editor's engine save, the method is a live entry
// with the new text, and the environment's catalog stores that text.
TEST_F(MethodHandlers, TheActionEditorLoadsAndSavesAMethodSet) {
  const auto stored = [&] {
    std::vector<std::string> texts;
    const auto lib = qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
    auto cat = qel::store::Catalog::open(lib, "EDIT", qel::store::CatalogMode::read);
    std::vector<qel::store::CatalogItem> items;
    if (cat.status == 0 && cat.value->read_items("EM", "RAZE24", &items) == 0)
      for (const auto& item : items)
        if (item.text) texts.push_back(*item.text);
    return texts;
  };
  const auto holds = [](const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  make_env("ENVS.EDIT");
  ASSERT_EQ(set_method(method_doc("EM", 1, "x = 1;")).status, 0);
  ASSERT_EQ(call(rskapi_save_environment_as, "").status, 0);
  ASSERT_TRUE(holds(stored(), "x = 1;"));

  auto& lists = host.part<qel::platform::HostLists>();
  slist_ctx* ctx = lists.new_context("ACTEDIT");
  // Counted before the test creates its two lists, so that the last check can show that both, with
  // their sublists, were given back.
  const std::size_t lists_before = lists.list_count();
  acte_env env{};
  env.conn = connection();
  name32 name{};
  name.length = 2;
  // The name field is blank-padded: all of it is filled with blanks first, then the two letters
  // are laid over the start, with the length set to 2.
  std::memset(name.name, ' ', sizeof name.name);
  std::memcpy(name.name, "EM", 2);
  host_text_create_rec create{};
  create.size = host_text_create_size;
  host_text* text = host_text_new(&create);
  ASSERT_NE(text, nullptr);

  acte_rec rec{};
  rec.action_id = host_slist_create(&rec.action, ctx, 84);
  ASSERT_EQ(acte_engine_load(ctx, &env, 'E', &name, rec.action), 0);
  EXPECT_EQ(acte_list_to_text(nullptr, ctx, &rec, text), 1);
  // The editor's text is the body alone, without the method header and endmethod lines that the
  // request carried.
  EXPECT_EQ(qel::test::text_lines(text), std::vector<std::string>{"x = 1;"});
  EXPECT_EQ(std::string(rec.kind_text, rec.kind.length), "T");
  EXPECT_EQ(std::string(rec.desc, static_cast<std::size_t>(rec.desc_length)), "a method");

  ASSERT_EQ(set_method(method_doc("EM", 3)).status, 0);
  ASSERT_EQ(find("EM"), nullptr);
  SLIST* none = nullptr;
  const int32_t none_id = host_slist_create(&none, ctx, 84);
  // With the method gone, mode 'E' fails with -1, while mode 'N' accepts the missing name and
  // leaves the list empty.
  EXPECT_EQ(acte_engine_load(ctx, &env, 'E', &name, none), -1);
  EXPECT_EQ(acte_engine_load(ctx, &env, 'N', &name, none), 0);
  EXPECT_EQ(none->count, 0);

  // The old line must go before the new one is added, or the save would carry both. The 6 passed
  // with the new line is the length of "y = 2;".
  ASSERT_EQ(host_text_delete_lines(text), 0);
  ASSERT_EQ(host_text_rewind(text, -2), 0);
  ASSERT_EQ(host_text_add_line(text, "y = 2;", 0, 6, 0, 1), 0);
  ASSERT_EQ(acte_text_to_list(nullptr, ctx, &rec, text), 3);
  // rec was loaded before the delete, so this save has to create the entry again, not update one.
  ASSERT_EQ(acte_engine_save(ctx, &env, rec.action), 0);
  const rsk_entry* e = find("EM");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->name.text, e->name.length), "EM");
  EXPECT_EQ(std::string(e->props.head.text, e->props.head.length), "y = 2;\n");
  ASSERT_EQ(call(rskapi_save_environment_as, "").status, 0);
  EXPECT_TRUE(holds(stored(), "y = 2;"));
  // The new text must replace the old in the catalog, not be stored beside it.
  EXPECT_FALSE(holds(stored(), "x = 1;"));

  EXPECT_EQ(host_slist_delete_id(rec.action_id, slist_with_sublists, ctx), 0);
  EXPECT_EQ(host_slist_delete_id(none_id, slist_with_sublists, ctx), 0);
  EXPECT_EQ(host_text_free(text), 0);
  EXPECT_EQ(lists.list_count(), lists_before);
}

TEST_F(MethodHandlers, SetActionStoresAndRaisesTheFlagOnlyWhenStored) {
  rskcon* c = connection();
  c->actions_changed = 0;
  // No ACTION is sent: this setter stores without one, where setMethod would answer "Method action
  // not defined."
  HandlerReply r = call(rskapi_set_action, method_doc("ACT1", std::nullopt).c_str());
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(c->actions_changed, 1);
  EXPECT_NE(find("ACT1"), nullptr);

  c->actions_changed = 0;
  // C53 fails from here to the end of the test. The two bad inputs below still get their own
  // messages, not the one for a failed store.
  qel::kernel::SlotFaults::get().on(383, 53, qel::kernel::FaultValue::failure());
  qel::kernel::refresh_slot_hooks();
  r = call(rskapi_set_action, method_doc("ACT2", std::nullopt).c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Failed to set Action ACT2.");
  EXPECT_EQ(c->actions_changed, 0);

  r = call(rskapi_set_action, list_doc("<S n=\"DESC\">x</S>").c_str());
  EXPECT_EQ(r.message, "Action name not defined.");
  r = call(rskapi_set_action, "<L");
  EXPECT_EQ(r.message, "Invalid inputXML");
}

}  // namespace
