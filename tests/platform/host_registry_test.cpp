// Host registry: named objects of the host and of a task, exact name and
// length matching, the task-root list per task (absent, empty, filled, entries
// unlinked), and the lookup reached through the module's service stub with
// the running session chosen by the thread's session cell.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/tasks/registry.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::HostRegistry;
using qel::platform::registry_bad_request;
using qel::platform::registry_not_found;

// The base set-up runs first and the registry is then installed on the same host that registry()
// takes its part from.
class Registry : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qel::platform::install_host_registry(host);
  }
  HostRegistry& registry() { return host.part<HostRegistry>(); }
};

// The markers serve as distinct addresses; their int values are not read. Most look-ups preload
// out with marker_c, so a null found there afterwards was stored by find and is not left over.
int marker_a = 0, marker_b = 0, marker_c = 0;

TEST_F(Registry, HostObjectsMatchNameAndLengthExactly) {
  // The result is ignored because the name may not be registered at all; if it stayed, the
  // 24-character case below could be found instead of missing.
  registry().remove("__ZYT_KAVUSTART_CALLBACK");  // the engine's, when it has one
  registry().put("__KAVU_SERVICE", &marker_a);
  registry().put("__KAVU_SERVICE_DOWN", &marker_b);
  struct Case {
    const char* name;
    int32_t length;
    int32_t status;
    void* object;
  };
  // The length decides how much of the name is compared: 14 characters of __KAVU_SERVICE_DOWN
  // spell __KAVU_SERVICE and give marker_a, while 13 characters of __KAVU_SERVICE match nothing. A
  // length of -1 takes the name up to its NUL, and case counts.
  const Case cases[] = {
      {"__KAVU_SERVICE", 14, 0, &marker_a},
      {"__KAVU_SERVICE_DOWN", 19, 0, &marker_b},
      {"__KAVU_SERVICE_DOWN", 14, 0, &marker_a},  // the first 14 characters
      {"__KAVU_SERVICE", 13, registry_not_found, nullptr},
      {"__kavu_service", 14, registry_not_found, nullptr},
      {"__KAVU_SERVICE", -1, 0, &marker_a},
      {"__ZYT_KAVUSTART_CALLBACK", 24, registry_not_found, nullptr},
      {"", 0, registry_not_found, nullptr},
  };
  for (const Case& c : cases) {
    void* out = &marker_c;
    EXPECT_EQ(registry().find(0, c.name, c.length, &out, nullptr), c.status)
        << c.name << "/" << c.length;
    EXPECT_EQ(out, c.object) << c.name << "/" << c.length;
  }
  EXPECT_TRUE(registry().remove("__KAVU_SERVICE_DOWN"));
  EXPECT_FALSE(registry().remove("__KAVU_SERVICE_DOWN"));
  void* out = nullptr;
  EXPECT_EQ(registry().find(0, "__KAVU_SERVICE_DOWN", 19, &out, nullptr), registry_not_found);
}

TEST_F(Registry, BadRequests) {
  registry().put("X", &marker_a);
  void* out = &marker_c;
  EXPECT_EQ(registry().find(0, nullptr, 1, &out, nullptr), registry_bad_request);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(registry().find(0, "X", 1, nullptr, nullptr), registry_bad_request);
  // X is registered, so these refusals come from the kind alone; out is still cleared.
  for (int32_t kind : {1, 3, -1}) {
    out = &marker_c;
    EXPECT_EQ(registry().find(kind, "X", 1, &out, nullptr), registry_bad_request) << kind;
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(Registry, TaskObjectsBelongToTheirTask) {
  host_session_rec& a = host.new_session();
  host_session_rec& b = host.new_session();
  registry().put_task(a.task_handle, "OBJ", &marker_a);
  // The same name is also registered host-wide with another object, so a task look-up that fell
  // back to the host would return marker_c with status 0 instead of registry_not_found.
  registry().put("OBJ", &marker_c);
  void* out = nullptr;
  EXPECT_EQ(registry().find(2, "OBJ", 3, &out, a.task_handle), 0);
  EXPECT_EQ(out, &marker_a);
  EXPECT_EQ(registry().find(2, "OBJ", 3, &out, b.task_handle), registry_not_found);
  EXPECT_EQ(registry().find(2, "OBJ", 3, &out, nullptr), registry_not_found);
  EXPECT_EQ(registry().find(0, "OBJ", 3, &out, a.task_handle), 0);  // kind 0 ignores the task
  EXPECT_EQ(out, &marker_c);
  EXPECT_TRUE(registry().remove_task(a.task_handle, "OBJ"));
  EXPECT_FALSE(registry().remove_task(a.task_handle, "OBJ"));
  EXPECT_EQ(registry().find(2, "OBJ", 3, &out, a.task_handle), registry_not_found);
}

TEST_F(Registry, TaskRootListAbsentEmptyAndFilled) {
  host_session_rec& a = host.new_session();
  host_session_rec& b = host.new_session();
  void* out = &marker_c;
  // A task's list has three states: absent gives registry_not_found, present but empty gives
  // status 0 with a null object, and filled gives the first entry. The status must be read before
  // the pointer.
  EXPECT_EQ(registry().find(2, "__GIX_ROOT", 10, &out, a.task_handle), registry_not_found);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(registry().has_task_roots(a.task_handle));

  registry().make_task_roots(a.task_handle);
  out = &marker_c;
  EXPECT_EQ(registry().find(2, "__GIX_ROOT", 10, &out, a.task_handle), 0);
  EXPECT_EQ(out, nullptr);  // present, no entry

  // Equal values make separate entries, and removal goes by entry, not by value: taking out e1
  // leaves the second 0x1000, held by e3, in the list.
  gix_root_entry* e1 = registry().add_task_root(a, 0x1000);
  gix_root_entry* e2 = registry().add_task_root(a, 0x2000);
  gix_root_entry* e3 = registry().add_task_root(a, 0x1000);
  registry().add_task_root(b, 0x3000);
  EXPECT_EQ(registry().task_roots(a), (std::vector<uintptr_t>{0x1000, 0x2000, 0x1000}));
  EXPECT_EQ(registry().task_roots(b), (std::vector<uintptr_t>{0x3000}));
  ASSERT_EQ(registry().find(2, "__GIX_ROOT", 10, &out, a.task_handle), 0);
  EXPECT_EQ(out, e1);
  EXPECT_EQ(e1->next, e2);
  EXPECT_EQ(e2->next, e3);
  EXPECT_EQ(e3->next, nullptr);
  // The list's name has 10 characters, so 9 characters cut it short and 11 take in the extra
  // underscore.
  for (int32_t length : {9, 11}) {
    out = &marker_c;
    EXPECT_EQ(registry().find(2, "__GIX_ROOT_", length, &out, a.task_handle), registry_not_found)
        << length;
  }
  // Not a host-wide object.
  EXPECT_EQ(registry().find(0, "__GIX_ROOT", 10, &out, a.task_handle), registry_not_found);

  // Entries written through the chain are what the list reads back.
  e2->value = 0x2222;
  EXPECT_EQ(registry().task_roots(a), (std::vector<uintptr_t>{0x1000, 0x2222, 0x1000}));

  EXPECT_TRUE(registry().remove_task_root(a.task_handle, e1));
  EXPECT_FALSE(registry().remove_task_root(a.task_handle, e1));
  // e2 is in a's list, so removing it through b's task is refused and leaves a's list as it was.
  EXPECT_FALSE(registry().remove_task_root(b.task_handle, e2));
  EXPECT_EQ(registry().task_roots(a), (std::vector<uintptr_t>{0x2222, 0x1000}));
  EXPECT_EQ(e1->value, 0x1000u);  // unlinked entries stay readable
  EXPECT_TRUE(registry().remove_task_root(a.task_handle, e3));
  EXPECT_EQ(e2->next, nullptr);

  registry().drop_task_roots(a.task_handle);
  EXPECT_FALSE(registry().has_task_roots(a.task_handle));
  EXPECT_EQ(registry().find(2, "__GIX_ROOT", 10, &out, a.task_handle), registry_not_found);
  EXPECT_EQ(registry().task_roots(b), (std::vector<uintptr_t>{0x3000}));
}

// A module reaches the registry through its stub; the task it passes is the
// current session's, which the thread's session cell selects.
TEST_F(Registry, ThroughTheServiceStubPerSession) {
  // Each session's list starts with a different value, so the first entry returned tells which
  // session the stub chose.
  host_session_rec& creating = host.new_session();
  host_session_rec& running = host.new_session();
  registry().add_task_root(running, 0xA1);
  registry().add_task_root(host.main_session(), 0xB2);
  registry().add_task_root(creating, 0xC3);

  struct Case {
    const char* what;
    uintptr_t cell;  // 0: no thread cell
    uintptr_t first_value;
  };
  // The main session's list starts with the main session's own root (1).
  const Case cases[] = {
      {"no thread cell: main session", 0, 1},
      {"cell word 1: main session", 1, 1},
      {"cell naming the running session", reinterpret_cast<uintptr_t>(&running), 0xA1},
      {"cell naming the creating session", reinterpret_cast<uintptr_t>(&creating), 0xC3},
  };
  for (const Case& c : cases) {
    // The host is given the address of this variable, so it has to stay alive through the look-up.
    uintptr_t cell = c.cell;
    host.set_thread_session(c.cell != 0 ? &cell : nullptr);
    host.clear_vector_used();
    void* out = nullptr;
    ASSERT_EQ(host_util_registry_find(2, "__GIX_ROOT", 10, &out, host_current_task()), 0) << c.what;
    ASSERT_NE(out, nullptr) << c.what;
    EXPECT_EQ(static_cast<gix_root_entry*>(out)->value, c.first_value) << c.what;
    EXPECT_TRUE(host.vector_used(30)) << c.what;
  }
  // The last cell went out of scope with the loop, so the host must stop pointing at it.
  host.set_thread_session(nullptr);
  EXPECT_EQ(registry().task_roots(host.main_session()), (std::vector<uintptr_t>{1, 0xB2}));
}

// SetUp has installed the registry once already, so this is a second install on the same host; the
// object put in between must still be found through the stub.
TEST_F(Registry, InstallingAgainKeepsWhatIsRegistered) {
  registry().put("KEEP", &marker_a);
  qel::platform::install_host_registry(host);
  EXPECT_TRUE(host.provides(30, 167));
  void* out = nullptr;
  EXPECT_EQ(host_util_registry_find(0, "KEEP", 4, &out, nullptr), 0);
  EXPECT_EQ(out, &marker_a);
}

}  // namespace
