// The engine's COM objects over a class of this test's own with a COM
// description and instances with implementation records: make (one identity
// for the dual-interface and error-info objects, a reference on the
// instance), the engine object's operations 31 (the interface table, the
// shared count, refusals and the fault point), 28 (the instance ending with
// its last holder, refusals and the fault point) and 56, the engine object's
// task record and connection, and eight threads querying and releasing one
// identity.
#include "platform/engine/com_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/zyt_automation.h"
#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/host.h"

namespace {
namespace com_objects_test {

using qel::platform::ComObjects;
using qel::platform::ComponentEngine;

// What the class's instance code saw.
std::atomic<int> g_deletes{0};
std::atomic<int> g_dtors{0};

// A reference given back as a module gives it: the last one goes to the engine.
void ref_release(zyt_ctx* env, zyt_comp_ref* ref) {
  if (std::atomic_ref<int32_t>(ref->count).fetch_sub(1) - 1 == 0)
    env->comp_ops->release_ref(env, ref);
}

// The instance destructor: the record's reference goes, the record is no more.
int32_t instance_dtor(zyt_comp* impl, zyt_ctx* env) {
  ++g_dtors;
  ref_release(env, impl->comp_ref);
  impl->comp_ref = nullptr;
  env->comp_ops->count_objects(env, -1);
  return 0;
}

// Class operation 3: the instance ends, then the caller's reference goes.
int32_t delete_by_ref(zyt_class_object*, zyt_ctx* env, zyt_comp_ref* ref) {
  ++g_deletes;
  const int32_t status = env->comp_ops->destroy(ref, env, &instance_dtor, 0);
  ref_release(env, ref);
  return status;
}

void* const class_ops[] = {nullptr, nullptr, nullptr, reinterpret_cast<void*>(&delete_by_ref)};
const void* const com_table[6] = {};
int32_t supports_error_info(void*, const zyt_guid*) { return zyt_s_ok; }
const zyt_errinfo_vtbl errinfo_table{nullptr, nullptr, nullptr, &supports_error_info};
constexpr zyt_guid class_iid{0x0c0b0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr zyt_guid other_iid{0x0c0b0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};
const zyt_com_info com_info{&class_iid, com_table, &zyt_iid_isupporterrorinfo, &errinfo_table,
                            {}};

class EngineComObjects : public testing::Test {
 protected:
  void SetUp() override {
    g_deletes = 0;
    g_dtors = 0;
    klass.ops = class_ops;
    klass.com_info = &com_info;
    refs_before = classes().live_refs();
    ASSERT_EQ(engine().init_environment(&env), 0);
  }
  void TearDown() override {
    env.env_ops->end(&env);
    EXPECT_EQ(engine().live_environments(), 0);
  }

  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  qel::platform::ComponentClasses& classes() { return engine().classes(); }
  ComObjects& com() { return engine().com_objects(); }
  zyt_engine* object() { return engine().engine(); }

  // An instance as a class's new makes it: the reference, held by the
  // implementation record, counted as an object.
  zyt_comp_ref* new_instance() {
    zyt_comp_ref* ref = nullptr;
    if (classes().new_ref(&klass, &ref) != 0) return nullptr;
    impl = {};
    impl.class_object = &klass;
    impl.comp_ref = ref;
    ref->impl = &impl;
    env.comp_ops->count_objects(&env, 1);
    return ref;
  }

  int32_t query(zyt_com_object* dual, const zyt_guid* iid, void** out, int32_t* found) {
    return object()->ops->query_interface(object(), &env, dual->wrapper->binding, iid, out,
                                          found);
  }
  int32_t release(zyt_com_wrapper* wrapper) {
    return object()->ops->release_wrapper(object(), &env, wrapper);
  }
  // A reference of a client given back: op 28 when the count reaches 0.
  int32_t client_release(zyt_com_wrapper* wrapper) {
    if (std::atomic_ref<int32_t>(wrapper->count).fetch_sub(1) - 1 == 0) return release(wrapper);
    return 0;
  }

  qel::platform::AssembledHost host;
  zyt_class_object klass{};
  zyt_comp impl{};
  zyt_ctx env{};
  uint64_t refs_before = 0;
};

TEST_F(EngineComObjects, TheEngineObjectCarriesItsOperationsTaskRecordAndConnection) {
  zyt_engine* e = object();
  ASSERT_NE(e->task, nullptr);
  EXPECT_NE(e->task->task_binding, 0u);
  EXPECT_NE(e->connection, 0u);
  EXPECT_NE(e->ops->release_wrapper, nullptr);
  EXPECT_NE(e->ops->query_interface, nullptr);
  EXPECT_NE(e->ops->hresult_of_status, nullptr);
  // The slots between them answer that the engine does not provide them.
  using Unsupported = int32_t (*)();
  for (void* word : e->ops->reserved29)
    EXPECT_EQ(reinterpret_cast<Unsupported>(word)(), engine_unsupported_operation);
  for (void* word : e->ops->reserved32)
    EXPECT_EQ(reinterpret_cast<Unsupported>(word)(), engine_unsupported_operation);
  // Another engine binds to a task of its own.
  qel::platform::AssembledHost other;
  EXPECT_NE(other.part<ComponentEngine>().engine()->task->task_binding, e->task->task_binding);
}

TEST_F(EngineComObjects, MakeNeedsAComDescriptionAndTakesAReference) {
  zyt_comp_ref* ref = new_instance();
  ASSERT_NE(ref, nullptr);
  // Without a COM description, and at the fault point: nothing made, nothing held.
  klass.com_info = nullptr;
  EXPECT_EQ(com().make(ref), nullptr);
  klass.com_info = &com_info;
  host.faults().fail("engine.com.make", 0x6d6d);
  EXPECT_EQ(com().make(ref), nullptr);
  EXPECT_EQ(com().make(nullptr), nullptr);
  EXPECT_EQ(ref->count, 1);
  EXPECT_EQ(com().live(), 0u);

  zyt_com_object* dual = com().make(ref);
  ASSERT_NE(dual, nullptr);
  EXPECT_EQ(dual->ops, com_table);
  ASSERT_NE(dual->wrapper, nullptr);
  EXPECT_EQ(dual->wrapper->count, 1);
  ASSERT_NE(dual->wrapper->binding, nullptr);
  EXPECT_EQ(dual->wrapper->binding->comp_ref, ref);
  EXPECT_EQ(dual->wrapper->binding->engine, object());
  EXPECT_EQ(dual->type_info, nullptr);
  EXPECT_EQ(ref->count, 2);
  // A second make is a second identity.
  zyt_com_object* again = com().make(ref);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->wrapper, dual->wrapper);
  EXPECT_EQ(ref->count, 3);
  EXPECT_EQ(com().live(), 2u);

  EXPECT_EQ(client_release(again->wrapper), 0);
  EXPECT_EQ(client_release(dual->wrapper), 0);
  EXPECT_EQ(com().live(), 0u);
  EXPECT_EQ(g_deletes, 1);
  EXPECT_EQ(classes().live_refs(), refs_before);
}

TEST_F(EngineComObjects, QueryInterfaceAnswersFromTheTableWithAReferenceOnTheIdentity) {
  zyt_comp_ref* ref = new_instance();
  ASSERT_NE(ref, nullptr);
  zyt_com_object* dual = com().make(ref);
  ASSERT_NE(dual, nullptr);
  com().record_calls(true);
  struct Case {
    const char* what;
    const zyt_guid* iid;
    int which;  // 0 none, 1 the dual object, 2 the error-info object
  };
  const Case cases[] = {
      {"IUnknown", &zyt_iid_iunknown, 1},
      {"IDispatch", &zyt_iid_idispatch, 1},
      {"the class's interface", &class_iid, 1},
      {"ISupportErrorInfo", &zyt_iid_isupporterrorinfo, 2},
      {"another interface", &other_iid, 0},
      {"IErrorInfo", &zyt_iid_ierrorinfo, 0},
  };
  int32_t count = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* out = &count;
    int32_t found = -1;
    EXPECT_EQ(query(dual, c.iid, &out, &found), 0);
    EXPECT_EQ(found, c.which != 0 ? 1 : 0);
    if (c.which == 0) {
      EXPECT_EQ(out, &count);  // untouched
    } else {
      ++count;
      ASSERT_NE(out, nullptr);
      auto* got = static_cast<zyt_com_object*>(out);
      if (c.which == 1) {
        EXPECT_EQ(got, dual);
      } else {
        EXPECT_NE(got, dual);
        EXPECT_EQ(got->ops, reinterpret_cast<const void* const*>(&errinfo_table));
      }
      EXPECT_EQ(got->wrapper, dual->wrapper);  // one identity, one count
    }
    EXPECT_EQ(dual->wrapper->count, count);
  }
  EXPECT_EQ(ref->count, 2);  // the identity holds one reference, whatever its count
  const auto queries = com().queries();
  ASSERT_EQ(queries.size(), std::size(cases));
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(std::memcmp(&queries[i].iid, cases[i].iid, sizeof(zyt_guid)), 0) << i;
    EXPECT_EQ(queries[i].found, cases[i].which != 0 ? 1 : 0) << i;
  }
  EXPECT_EQ(com().queries_answered(), std::size(cases));

  // Every reference given back: the instance ends with the last.
  while (dual->wrapper->count > 1) EXPECT_EQ(client_release(dual->wrapper), 0);
  EXPECT_EQ(g_deletes, 0);
  EXPECT_EQ(client_release(dual->wrapper), 0);
  EXPECT_EQ(g_deletes, 1);
  EXPECT_EQ(g_dtors, 1);
  EXPECT_EQ(classes().live_objects(), 0);
  EXPECT_EQ(classes().live_refs(), refs_before);
  EXPECT_EQ(com().live(), 0u);
}

TEST_F(EngineComObjects, QueryInterfaceRefusesWhatIsNotARequest) {
  zyt_comp_ref* ref = new_instance();
  ASSERT_NE(ref, nullptr);
  zyt_com_object* dual = com().make(ref);
  ASSERT_NE(dual, nullptr);
  zyt_com_binding* binding = dual->wrapper->binding;
  zyt_com_binding stranger{};
  void* out = nullptr;
  int32_t found = 0;
  struct Case {
    const char* what;
    zyt_com_binding* binding;
    const zyt_guid* iid;
    void** out;
    int32_t* found;
  };
  const Case cases[] = {
      {"a null binding", nullptr, &zyt_iid_iunknown, &out, &found},
      {"a binding not live", &stranger, &zyt_iid_iunknown, &out, &found},
      {"a null iid", binding, nullptr, &out, &found},
      {"a null out", binding, &zyt_iid_iunknown, nullptr, &found},
      {"a null found", binding, &zyt_iid_iunknown, &out, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    found = 5;
    out = nullptr;
    EXPECT_EQ(object()->ops->query_interface(object(), &env, c.binding, c.iid, c.out, c.found),
              engine_bad_request);
    if (c.found != nullptr) {
      EXPECT_EQ(found, 0);
    }
    EXPECT_EQ(out, nullptr);
  }
  // The fault point answers its status; found is not written.
  host.faults().fail("engine.com.query", 0x7171);
  found = 5;
  EXPECT_EQ(query(dual, &zyt_iid_iunknown, &out, &found), 0x7171);
  EXPECT_EQ(found, 5);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(dual->wrapper->count, 1);
  // A null engine object is refused before anything.
  EXPECT_EQ(object()->ops->query_interface(nullptr, &env, binding, &zyt_iid_iunknown, &out, &found),
            engine_bad_request);

  EXPECT_EQ(client_release(dual->wrapper), 0);
  EXPECT_EQ(classes().live_refs(), refs_before);
}

TEST_F(EngineComObjects, ReleaseGivesBackOnlyALiveIdentityAtCountZero) {
  zyt_comp_ref* ref = new_instance();
  ASSERT_NE(ref, nullptr);
  zyt_com_object* dual = com().make(ref);
  ASSERT_NE(dual, nullptr);
  zyt_com_wrapper stranger{};
  // Not live, or still held: nothing changes.
  EXPECT_EQ(release(&stranger), engine_bad_request);
  EXPECT_EQ(release(nullptr), engine_bad_request);
  EXPECT_EQ(com().stray_releases(), 2u);
  EXPECT_EQ(release(dual->wrapper), engine_bad_request);
  EXPECT_EQ(com().live(), 1u);

  // The fault point keeps the objects; the next release gives them back.
  dual->wrapper->count = 0;
  host.faults().fail("engine.com.release", 0x7272);
  EXPECT_EQ(release(dual->wrapper), 0x7272);
  EXPECT_EQ(com().live(), 1u);
  EXPECT_EQ(ref->count, 2);
  EXPECT_EQ(g_deletes, 0);
  zyt_com_wrapper* wrapper = dual->wrapper;
  EXPECT_EQ(release(wrapper), 0);
  EXPECT_EQ(com().live(), 0u);
  EXPECT_EQ(g_deletes, 1);
  EXPECT_EQ(g_dtors, 1);
  // Gone: a second release is a stray one.
  EXPECT_EQ(release(wrapper), engine_bad_request);
  EXPECT_EQ(com().stray_releases(), 3u);
  EXPECT_EQ(com().releases(), 6u);
  EXPECT_EQ(classes().live_objects(), 0);
  EXPECT_EQ(classes().live_refs(), refs_before);
}

// An instance held by another reference besides outlives the identity.
TEST_F(EngineComObjects, AnInstanceHeldElsewhereOutlivesItsComObject) {
  zyt_comp_ref* ref = new_instance();
  ASSERT_NE(ref, nullptr);
  std::atomic_ref<int32_t>(ref->count).fetch_add(1);  // another holder
  zyt_com_object* dual = com().make(ref);
  ASSERT_NE(dual, nullptr);
  EXPECT_EQ(client_release(dual->wrapper), 0);
  EXPECT_EQ(g_deletes, 0);
  EXPECT_EQ(ref->count, 2);
  EXPECT_EQ(ref->impl, &impl);
  // The other holder goes the same way: the instance ends with it.
  EXPECT_EQ(classes().drop_instance_ref(&env, ref), 0);
  EXPECT_EQ(g_deletes, 1);
  EXPECT_EQ(classes().live_refs(), refs_before);
}

TEST_F(EngineComObjects, HresultsOfStatuses) {
  struct Case {
    int64_t status;
    uint32_t hresult;
  };
  const Case cases[] = {
      {0, 0},
      {engine_no_interface, 0x80004002u},                          // E_NOINTERFACE
      {int64_t{0x8000305F}, 0x80004002u},                          // the same, unsigned
      {static_cast<int32_t>(0x80000803u), 0x8007000Eu},            // no memory: E_OUTOFMEMORY
      {engine_bad_request, 0x80003053u},                           // a failure: itself
      {static_cast<int32_t>(0x803fe0c9u), 0x803fe0c9u},
      {int64_t{0xFFFFFFFF}, 0xFFFFFFFFu},
      {1, 0x80004005u},                                            // E_FAIL
      {0x7FFFFFFF, 0x80004005u},
      {int64_t{0x100000000}, 0x80004005u},
      {int64_t{-0x80000001}, 0x80004005u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ComObjects::hresult_of_status(c.status), static_cast<int32_t>(c.hresult));
    EXPECT_EQ(object()->ops->hresult_of_status(object(), &env, nullptr, nullptr, 1, c.status,
                                               nullptr, nullptr),
              static_cast<int32_t>(c.hresult));
  }
}

// Eight threads query and release one identity at once: every reference
// added is given back once, and the last release ends the instance.
TEST_F(EngineComObjects, EightThreadsQueryAndReleaseOneIdentity) {
  zyt_comp_ref* ref = new_instance();
  ASSERT_NE(ref, nullptr);
  zyt_com_object* dual = com().make(ref);
  ASSERT_NE(dual, nullptr);
  constexpr int threads = 8;
  constexpr int rounds = 500;
  std::atomic<int> wrong{0};
  std::atomic<int> early{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      zyt_ctx thread_env{};
      if (engine().init_environment(&thread_env) != 0) {
        ++wrong;
        return;
      }
      const zyt_guid* iid = t % 2 == 0 ? &zyt_iid_idispatch : &zyt_iid_isupporterrorinfo;
      for (int i = 0; i < rounds; ++i) {
        void* out = nullptr;
        int32_t found = 0;
        const int32_t status = object()->ops->query_interface(
            object(), &thread_env, dual->wrapper->binding, iid, &out, &found);
        if (status != 0 || found != 1 || out == nullptr) {
          ++wrong;
          continue;
        }
        auto* got = static_cast<zyt_com_object*>(out);
        if (std::atomic_ref<int32_t>(got->wrapper->count).fetch_sub(1) - 1 == 0) ++early;
      }
      thread_env.env_ops->end(&thread_env);
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(dual->wrapper->count, 1);
  EXPECT_EQ(com().queries_answered(), uint64_t{threads} * rounds);
  EXPECT_EQ(ref->count, 2);
  EXPECT_EQ(client_release(dual->wrapper), 0);
  EXPECT_EQ(g_deletes, 1);
  EXPECT_EQ(classes().live_objects(), 0);
  EXPECT_EQ(classes().live_refs(), refs_before);
  EXPECT_EQ(com().live(), 0u);
}

}  // namespace com_objects_test
}  // namespace
