// Two threads, each driving an object of its own of the real qelriskg on one
// host: init, the display state set as a plot leaves it, open display and
// selector, close them, release, term, for many rounds. Each thread's
// windows open from its own display and in its own environment, its ids
// reach its own context, and at the end no list, window or block is left.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "platform/store/help_library.h"
#include "src/displays/riskg/context.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::DisplayManager;
using qel::platform::HostLists;
using qel::platform::RoutineCall;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;

// Gtest checks stay on the main thread: each worker writes its first problem into a string of its
// own, which is compared with "" after both joins.
TEST(RskgThreads, TwoObjectsOpenAndCloseTheirWindows) {
  const fs::path root = qel::test::test_directory("rskgthreads");
  fs::create_directories(root);
  {
    // The host lives in this inner block so that it is destroyed before the directory it uses as
    // its root is removed.
    qel::platform::AssembledHost host;
    ASSERT_TRUE(host.part<qel::platform::HostPaths>().set_root(root));
    ASSERT_EQ(qel::store::assign_help_library(host), 0);
    qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
    const qel::platform::LoadedModule* module = &loader.load("qelriskg");
    ASSERT_TRUE(module->entry_ran()) << module->problem;
    auto& methods = host.part<WindowMethods>();
    auto& manager = host.part<DisplayManager>();
    auto& lists = host.part<HostLists>();
    // Both baselines are read after the module is loaded, so whatever loading keeps is not counted
    // against the rounds.
    const std::size_t lists_before = lists.list_count();
    const uint64_t blocks_before = host.allocator().live_blocks();

    constexpr int rounds = 200;
    // One thread's rounds; the first round that goes wrong is described in
    // *failure.
    auto drive = [&](WindowObject* on, slist_ctx* ctx, std::string* failure) {
      // Keeps only the first message. It returns void, so `return fail(...)` also ends the
      // thread's remaining rounds.
      auto fail = [&](int round, const std::string& what) {
        if (failure->empty()) *failure = "round " + std::to_string(round) + ": " + what;
      };
      // Without rc the routine gets no arguments; with it, a return code and a text result, plus a
      // list id of 0 when share is set. An empty optional compares unequal to 0, so a call that
      // yields no result counts as a failure too.
      auto call = [&](int32_t slot, const char* name, int32_t* rc = nullptr, bool share = false) {
        RoutineCall c(ctx);
        int32_t rc_at = 0;
        if (rc != nullptr) {
          rc_at = c.add_return_code();
          c.add_text_result();
          if (share) c.add_list_id(0);
        }
        const std::optional<int32_t> result = methods.call(module, slot, *on, name, c);
        if (rc != nullptr) *rc = c.list_id(rc_at);
        return result;
      };
      for (int round = 0; round < rounds; ++round) {
        if (call(0, "_init") != 0) return fail(round, "init");
        // Fetched again each round, because _term must leave the holder null and the next _init
        // supplies a new one.
        auto* context = static_cast<rskg_context*>(on->instance.holder->context);
        // Cycles through 1 to 4: round 0 gives 1, round 3 gives 4, round 4 gives 1 again, so 200
        // rounds use each state 50 times.
        context->display_state = 1 + round % 4;
        context->rskgobj = static_cast<int32_t>(on->number);
        int32_t rc = -1;
        if (call(8, "open_display", &rc) != 0 || rc != 0) return fail(round, "open display");
        if (call(5, "open_selector", &rc, true) != 0 || rc != 0)
          return fail(round, "open selector");
        // Checked while both windows are still open. The missing-row test comes first, since the
        // later ones dereference row.
        for (const int32_t id : {context->display_id, context->select_id}) {
          const auto row = manager.window(id);
          if (!row || !row->open || row->display != on->display ||
              row->env != "OBJECT" + std::to_string(on->number))
            return fail(round, "window " + std::to_string(id) + " is not this object's");
        }
        if (call(7, "close_selector") != 0 || context->select_id != 0)
          return fail(round, "close selector");
        if (call(9, "close_display") != 0 || context->display_id != 0)
          return fail(round, "close display");
        // The context is still read after release, so release may clear root but must leave the
        // context itself; after _term only the holder is looked at.
        if (call(10, "release") != 0 || context->root != nullptr) return fail(round, "release");
        if (call(1, "_term") != 0 || on->instance.holder != nullptr) return fail(round, "term");
      }
    };

    auto first = methods.make_object();
    auto second = methods.make_object();
    // Named before the threads start, with the same text drive expects in each window's env.
    manager.name_env(&first->environment, "OBJECT" + std::to_string(first->number));
    manager.name_env(&second->environment, "OBJECT" + std::to_string(second->number));
    slist_ctx* first_ctx = lists.new_context("FIRSTAPP");
    slist_ctx* second_ctx = lists.new_context("SECONDAPP");
    std::string first_failure, second_failure;
    std::thread a(drive, first.get(), first_ctx, &first_failure);
    std::thread b(drive, second.get(), second_ctx, &second_failure);
    a.join();
    b.join();
    EXPECT_EQ(first_failure, "");
    EXPECT_EQ(second_failure, "");
    // Rows of closed windows still count: 2 threads x 2 windows x 200 rounds = 800. A thread that
    // stopped early would leave fewer.
    EXPECT_EQ(manager.windows().size(), 4u * rounds);
    EXPECT_EQ(manager.held_lists(), 0u);
    EXPECT_EQ(lists.list_count(), lists_before);
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before);
  }
  // With an error_code, a failed removal does not throw, and the result is ignored.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
