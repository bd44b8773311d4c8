// The window methods of qelriskg over the host's driver: init builds the
// context, query answers the root list, debug toggles, the unsupported slot,
// an open before any plot is refused, release then query, and a method on an
// object without context.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "src/displays/riskg/context.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::HostLists;
using qel::platform::ModuleLoader;
using qel::platform::RoutineCall;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;

// Drives one window object through the numbered method slots of a freshly loaded module. SetUp
// loads the module and makes the object; what init builds then stays reachable through the
// object's holder, so each call depends on the slots run before it.
class RskgMethods : public testing::Test {
 protected:
  void SetUp() override {
    module = &loader.load("qelriskg");
    // A fatal failure here ends SetUp, and gtest then skips the test body, so run() does not
    // dereference an object that was never made.
    ASSERT_TRUE(module->entry_ran()) << module->problem;
    lists = host.part<HostLists>().new_context("TESTAPP");
    object = methods().make_object();
  }
  WindowMethods& methods() { return host.part<WindowMethods>(); }
  // The result is the method's own status, apart from any return code held in the call. Return
  // codes and text results must be added to the call beforehand and are read back through the
  // positions those adds return.
  std::optional<int32_t> run(int32_t slot, RoutineCall& call, const char* name) {
    return methods().call(module, slot, *object, name, call);
  }
  // Looks the holder up on every use, since init fills it and term empties it; a pointer kept
  // across term must not be used.
  rskg_context* context() {
    return object->instance.holder != nullptr
               ? static_cast<rskg_context*>(object->instance.holder->context)
               : nullptr;
  }

  // Declaration order matters: the loader is built from the host, and destruction runs in reverse,
  // so the object goes first and the host last.
  AssembledHost host;
  ModuleLoader loader{host, QEL_MODULE_DIR};
  const qel::platform::LoadedModule* module = nullptr;
  slist_ctx* lists = nullptr;
  std::unique_ptr<WindowObject> object;
};

TEST_F(RskgMethods, InitQueryDebugOpenReleaseTerm) {
  // Counted after SetUp has made its list context, so the comparison after term covers just what
  // the methods create.
  const std::size_t lists_before = host.part<HostLists>().list_count();
  RoutineCall init(lists);
  ASSERT_EQ(run(0, init, "init"), 0);
  ASSERT_NE(context(), nullptr);

  RoutineCall query(lists);
  const int32_t id = query.add_return_code();
  ASSERT_EQ(run(11, query, "query"), 0);
  EXPECT_EQ(query.list_id(id), context()->root->id);

  // Two toggles bring the flag back to 0 and leave both notes in the log.
  for (int i = 0; i < 2; ++i) {
    RoutineCall debug(lists);
    EXPECT_EQ(run(2, debug, "debug"), 0);
  }
  EXPECT_EQ(context()->debug, 0);
  EXPECT_TRUE(host.log().contains("NOTE: debugging flag is now ON."));
  EXPECT_TRUE(host.log().contains("NOTE: debugging flag is now OFF."));

  RoutineCall unsupported(lists);
  EXPECT_EQ(run(4, unsupported, "unsupported"), -1);

  // The refusal travels in the call's results: the status is 0 while the return code is 1 and the
  // text holds the error.
  RoutineCall open(lists);
  const int32_t rc = open.add_return_code();
  const int32_t msg = open.add_text_result();
  EXPECT_EQ(run(8, open, "open_display"), 0);
  EXPECT_EQ(open.list_id(rc), 1) << "no plot yet";
  EXPECT_EQ(open.text(msg), "Error: cannot open graphic display.");

  RoutineCall release(lists);
  EXPECT_EQ(run(10, release, "release"), 0);
  // After release the query still succeeds but answers list id 0, unlike after term, where status
  // and return code are both 1.
  RoutineCall again(lists);
  const int32_t id2 = again.add_return_code();
  EXPECT_EQ(run(11, again, "query"), 0);
  EXPECT_EQ(again.list_id(id2), 0);

  RoutineCall term(lists);
  EXPECT_EQ(run(1, term, "term"), 0);
  EXPECT_EQ(object->instance.holder, nullptr);
  EXPECT_EQ(host.part<HostLists>().list_count(), lists_before);

  RoutineCall orphan(lists);
  const int32_t orc = orphan.add_return_code();
  EXPECT_EQ(run(11, orphan, "query"), 1) << "no context after term";
  EXPECT_EQ(orphan.list_id(orc), 1);
  EXPECT_TRUE(host.log().contains("The object has no member record (5, query)."))
      << "the message names the method";
}

}  // namespace

namespace {

// qelrisky's frame methods: init makes the RSKGYLD list with BONDS and
// VARLIST, debug toggles, slot 4 is unsupported, term frees every list.
TEST(RskyMethods, InitDebugUnsupportedTerm) {
  AssembledHost host;
  ModuleLoader loader{host, QEL_MODULE_DIR};
  const qel::platform::LoadedModule* module = &loader.load("qelrisky");
  ASSERT_TRUE(module->entry_ran()) << module->problem;
  slist_ctx* lists = host.part<HostLists>().new_context("TESTAPP");
  auto& methods = host.part<WindowMethods>();
  auto object = methods.make_object();
  // Taken after the list context and object exist, so init's difference is exactly 3 and term must
  // bring it back to 0.
  const std::size_t lists_before = host.part<HostLists>().list_count();
  // Each call gets a fresh RoutineCall with no result slots, as these checks read the status
  // alone.
  auto run = [&](int32_t slot, const char* name) {
    RoutineCall call(lists);
    return methods.call(module, slot, *object, name, call);
  };
  ASSERT_EQ(run(0, "init"), 0);
  ASSERT_NE(object->instance.holder, nullptr);
  EXPECT_EQ(host.part<HostLists>().list_count() - lists_before, 3u);
  EXPECT_EQ(run(2, "debug"), 0);
  EXPECT_TRUE(host.log().contains("NOTE: debugging flag is now ON."));
  EXPECT_EQ(run(4, "unsupported"), -1);
  EXPECT_EQ(run(1, "term"), 0);
  EXPECT_EQ(object->instance.holder, nullptr);
  EXPECT_EQ(host.part<HostLists>().list_count(), lists_before);
}

}  // namespace
