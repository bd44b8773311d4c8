// The five sub-components' classes over the component template and the
// platform's engine: the class data each module's entry makes, word for
// word; the entry without its class loggers; the class object with good,
// failing and class-less metadata; instances made and ended with their
// engine entries, on a failed logic-data allocation, and after the host gave
// its class reference back; every count back to zero.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/zyt_component.h"
#include "platform/engine/component_engine.h"
#include "src/component/com.h"
#include "src/component/component.h"
#include "src/typecomps/common/adapter.h"
#include "tests/support/component_class_fixture.h"
#include "tests/support/recording_allocator.h"
#include "tests/support/subcomponent_modules.h"

namespace {

using qel::component::Component;
using qel::component::method_index;
using qel::platform::MetadataShape;
using qel::typecomps::Methods;

constexpr int32_t no_memory = static_cast<int32_t>(0x80000803u);
constexpr int32_t no_metadata = static_cast<int32_t>(0x8003c804u);

using qel::test::class_data_size;
using qel::test::module_main;
using qel::test::Subcomponents;

template <class D>
class SubcomponentClass : public qel::test::ComponentClassFixture<D> {
 protected:
  SubcomponentClass()
      : qel::test::ComponentClassFixture<D>("subcomponent-class", module_main<D>()) {}
};
TYPED_TEST_SUITE(SubcomponentClass, Subcomponents);

template <class D>
class SubcomponentInstances : public qel::test::ComponentInstancesFixture<D> {
 protected:
  SubcomponentInstances()
      : qel::test::ComponentInstancesFixture<D>("subcomponent-instances", module_main<D>()) {}
};
TYPED_TEST_SUITE(SubcomponentInstances, Subcomponents);

// --- Class data ---------------------------------------------------------------------------

// The implementation the class data must hold for slot K: the type
// components' adapters, GetWEVScoringModelNames' answer and Init; Methods'
// own adapters and Init.
template <class D, std::size_t K>
void* expected_implementation() {
  using qel::component::ImplKind;
  if constexpr (D::methods[K].impl == ImplKind::init)
    return std::is_same_v<D, Methods> ? reinterpret_cast<void*>(&methods_logic_init)
                                      : reinterpret_cast<void*>(&comp_logic_init);
  else if constexpr (std::is_same_v<D, Methods>)
    return reinterpret_cast<void*>(&qel::typecomps::MethodsAdapter<D, K>::call);
  else if constexpr (D::methods[K].impl == ImplKind::null_answer)
    return reinterpret_cast<void*>(&comp_wev_scoring_model_names);
  else
    return reinterpret_cast<void*>(&qel::typecomps::Adapter<D, K>::call);
}

// The class data byte for byte: every word at the offset the layout of N
// slots gives it, every other byte zero (the release allocator at 48, the
// reserved words, the bytes after the names).
TYPED_TEST(SubcomponentClass, TheEntryMakesTheClassDataWordForWord) {
  using D = TypeParam;
  using Comp = Component<D>;
  constexpr std::size_t N = D::methods.size();
  const std::size_t from = this->registry().lookup_names().size();
  qel::test::record_host_memory(this->host.object());
  this->monitor.class_data_alloc = this->host.object()->host_alloc;
  auto* cd = this->make_class_data();
  qel::test::stop_recording_host_memory(this->host.object());
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(qel::test::g_allocs.size(), 1u);
  EXPECT_EQ(qel::test::g_allocs[0].size, class_data_size<D>);
  EXPECT_EQ(qel::test::g_allocs[0].flags, host_alloc_zero_flag);
  ASSERT_EQ(sizeof *cd, class_data_size<D>);

  std::vector<unsigned char> want(class_data_size<D>, 0);
  const auto put = [&](std::size_t at, const void* bytes, std::size_t n) {
    ASSERT_LE(at + n, want.size());
    std::memcpy(want.data() + at, bytes, n);
  };
  const auto word = [&](std::size_t at, const void* p) { put(at, &p, sizeof p); };
  const auto fn = [&](std::size_t at, auto f) { word(at, reinterpret_cast<const void*>(f)); };
  const auto u32 = [&](std::size_t at, uint32_t v) { put(at, &v, sizeof v); };
  const auto logger = [&](std::u16string_view name) {
    return static_cast<const void*>(this->registry().logger(std::u16string(name))->object());
  };
  fn(0, &Comp::init_class_object);
  fn(8, &Comp::term_class_object);
  fn(16, &Comp::term_class_data);
  put(24, "CLAD", 4);
  put(28, &D::class_id, 16);
  word(56, &this->monitor);
  put(64, "QELRSKI", 7);
  u32(96, 7);
  put(100, D::name.data(), D::name.size());
  u32(132, static_cast<uint32_t>(D::name.size()));
  word(136, cd->app_loggers);
  word(144, cd->perf_loggers);
  word(152, logger(this->app_name()));
  word(160, logger(this->perf_name()));
  u32(176, 1);  // one interface
  word(184, &D::iid);
  word(192, cd->iface_ops);
  const std::size_t impl = 208, dtor = 208 + 8 * N, stubs = 216 + 8 * N, invokers = 216 + 16 * N,
                    class_ops = 232 + 24 * N, iface_ops = 280 + 24 * N, app = 288 + 32 * N,
                    perf = 288 + 40 * N;
  EXPECT_EQ(static_cast<void*>(cd->impl), reinterpret_cast<unsigned char*>(cd) + impl);
  EXPECT_EQ(static_cast<void*>(cd->iface_ops), reinterpret_cast<unsigned char*>(cd) + iface_ops);
  EXPECT_EQ(static_cast<void*>(cd->app_loggers), reinterpret_cast<unsigned char*>(cd) + app);
  EXPECT_EQ(static_cast<void*>(cd->perf_loggers), reinterpret_cast<unsigned char*>(cd) + perf);
  fn(dtor, &Comp::comp_dtor);
  // The reference invokers, then slot k's at 2 + k; Init, not public, has none.
  fn(invokers, &qel::component::zyt_invoke_addref);
  fn(invokers + 8, &qel::component::zyt_invoke_release);
  const void* const ops[] = {
      reinterpret_cast<const void*>(&Comp::class_addref),
      reinterpret_cast<const void*>(&Comp::class_release),
      reinterpret_cast<const void*>(&Comp::class_new),
      reinterpret_cast<const void*>(&Comp::delete_by_ref),
      reinterpret_cast<const void*>(&Comp::delete_by_comp),
      reinterpret_cast<const void*>(&Comp::class_noop)};
  for (std::size_t i = 0; i < 6; ++i) word(class_ops + 8 * i, ops[i]);
  fn(iface_ops, &Comp::iface_addref);
  fn(iface_ops + 8, &Comp::iface_release);
  const auto method = [](std::size_t k) {
    return std::u16string(D::methods[k].name.begin(), D::methods[k].name.end());
  };
  const std::u16string c(D::name.begin(), D::name.end());
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          word(impl + 8 * K, expected_implementation<D, K>());
          fn(stubs + 8 * K, qel::component::stub<D, K>);
          if constexpr (K + 1 < N) {
            fn(invokers + 8 * (2 + K), &qel::component::LateBound<D, K>::invoke);
            fn(iface_ops + 8 * (2 + K), &qel::component::Forwarder<D, K>::call);
          }
          word(app + 8 * K, logger(u"App." + c + u"." + c + u"." + method(K)));
          word(perf + 8 * K, logger(u"Perf.ARM.ZYT." + c + u"." + c + u"." + method(K)));
        }(),
        ...);
  }(std::make_index_sequence<N>{});

  const auto* got = reinterpret_cast<const unsigned char*>(cd);
  for (std::size_t at = 0; at < want.size(); at += 8) {
    uint64_t w = 0, g = 0;
    std::memcpy(&w, want.data() + at, 8);
    std::memcpy(&g, got + at, 8);
    EXPECT_EQ(g, w) << "word at " << at;
  }

  // The class loggers, then for each slot its application logger before its
  // performance logger.
  const std::vector<std::u16string> all = this->registry().lookup_names();
  const std::vector<std::u16string> names(all.begin() + static_cast<std::ptrdiff_t>(from),
                                          all.end());
  ASSERT_EQ(names.size(), 2 + 2 * N);
  EXPECT_EQ(names[0], u"App." + c);
  EXPECT_EQ(names[1], u"Perf.ARM.ZYT." + c);
  for (std::size_t k = 0; k < N; ++k) {
    EXPECT_EQ(names[2 + 2 * k], u"App." + c + u"." + c + u"." + method(k)) << k;
    EXPECT_EQ(names[3 + 2 * k], u"Perf.ARM.ZYT." + c + u"." + c + u"." + method(k)) << k;
  }
  this->end_class(cd, nullptr);
  this->expect_nothing_left();
}

// Without its class application logger the entry refuses and leaves nothing;
// without the class performance logger it makes the class data but looks no
// method logger up, and every instance the class is asked for is refused
// with 2 before a reference is made.
TYPED_TEST(SubcomponentClass, TheEntryWithoutAClassLogger) {
  using D = TypeParam;
  struct Case {
    std::u16string_view refused;
    int32_t status;
    std::size_t lookups;
  };
  const Case cases[] = {{this->app_name(), no_memory, 1}, {this->perf_name(), 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.refused.begin(), c.refused.end()));
    const std::size_t from = this->registry().lookup_names().size();
    this->registry().refuse(std::u16string(c.refused));
    void* cell = &this->monitor;  // a cell the entry must leave alone on failure
    zyt_main_args args{&this->monitor, &cell};
    EXPECT_EQ(module_main<D>()(nullptr, &args, nullptr, nullptr), c.status);
    this->registry().refuse(std::u16string(c.refused), false);
    EXPECT_EQ(this->registry().lookup_names().size() - from, c.lookups);
    if (c.status != 0) {
      EXPECT_EQ(cell, &this->monitor);
      this->expect_nothing_left();
      continue;
    }
    auto* cd = static_cast<typename Component<D>::Data*>(cell);
    EXPECT_EQ(cd->head.class_perf_logger, nullptr);
    EXPECT_EQ(cd->head.method_app_loggers, nullptr);
    EXPECT_EQ(cd->head.method_perf_loggers, nullptr);
    for (std::size_t k = 0; k < D::methods.size(); ++k) {
      EXPECT_EQ(cd->app_loggers[k], nullptr) << k;
      EXPECT_EQ(cd->perf_loggers[k], nullptr) << k;
    }
    zyt_class_object* co = this->make_class_object(cd);
    ASSERT_NE(co, nullptr);
    zyt_ctx env;
    ASSERT_EQ(this->engine().init_environment(&env), 0);
    const uint64_t refs = this->classes().refs_made();
    for (int i = 0; i < 3; ++i) {
      zyt_comp_ref* ref = reinterpret_cast<zyt_comp_ref*>(&env);
      EXPECT_EQ(Component<D>::class_new(co, &env, &ref), 2);
      EXPECT_EQ(ref, reinterpret_cast<zyt_comp_ref*>(&env)) << "cell left alone";
    }
    EXPECT_EQ(this->classes().refs_made(), refs) << "no reference made";
    EXPECT_EQ(co->count, 1);
    env.env_ops->end(&env);
    this->end_class(cd, co);
    this->expect_nothing_left();
  }
}

// --- Class object -----------------------------------------------------------------------------

TYPED_TEST(SubcomponentClass, InitClassObjectWithGoodFailingAndClassLessMetadata) {
  using D = TypeParam;
  // The engine's metadata: as it comes, failing its load, or in a shape
  // without this class's entry.
  const struct {
    const char* what;
    MetadataShape shape;
    bool load_fails;
    int32_t status;
  } cases[] = {
      {"good metadata", MetadataShape::normal, false, 0},
      {"failing metadata", MetadataShape::normal, true, no_metadata},
      {"no class entry", MetadataShape::without_class, false, 0},
      {"another class's entry", MetadataShape::other_class, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* cd = this->make_class_data();
    ASSERT_NE(cd, nullptr);
    const uint64_t blocks = this->host.allocator().live_blocks();
    this->classes().set_metadata_shape(c.shape);
    if (c.load_fails) this->host.faults().fail("engine.metadata", 0x1234);
    zyt_class_object* co = reinterpret_cast<zyt_class_object*>(&this->monitor);
    EXPECT_EQ(this->init_class_object(cd, 0x77, &co), c.status);
    this->host.faults().clear();
    this->classes().set_metadata_shape(MetadataShape::normal);
    if (c.status != 0) {
      EXPECT_EQ(co, reinterpret_cast<zyt_class_object*>(&this->monitor)) << "cell left alone";
      EXPECT_EQ(this->host.allocator().live_blocks(), blocks) << "no class object left";
      EXPECT_EQ(this->classes().live_metadata(), 0u);
      this->end_class(cd, nullptr);
      this->expect_nothing_left();
      continue;
    }
    EXPECT_EQ(co->count, 1);
    EXPECT_EQ(std::string(co->tag, 4), "CLAS");
    EXPECT_EQ(std::memcmp(&co->class_id, &D::class_id, 16), 0);
    EXPECT_EQ(co->com_info, &qel::component::Com<D>::info);
    EXPECT_EQ(co->stub_table, cd->stubs);
    EXPECT_EQ(co->invoker_table, cd->invokers);
    EXPECT_EQ(co->impl_table, cd->impl);
    EXPECT_EQ(co->host_value, 0x77u);
    EXPECT_NE(co->metadata_object, nullptr);
    EXPECT_EQ(co->metadata != nullptr, c.shape == MetadataShape::normal);
    if (co->metadata != nullptr) {
      EXPECT_EQ(std::memcmp(&co->metadata->class_id, &D::class_id, 16), 0);
      ASSERT_EQ(co->metadata->method_count, D::methods.size() + 3);
      const zyt_method_desc& first = co->metadata->methods[3];
      EXPECT_EQ(first.id, 0);
      EXPECT_EQ(std::u16string(first.name),
                std::u16string(D::methods[0].name.begin(), D::methods[0].name.end()));
      EXPECT_TRUE(this->logged(this->app_name(), "ZYT load component metadata - " +
                                                     std::string(D::name) + ": majorVersion=1"));
    }
    this->end_class(cd, co);
    this->expect_nothing_left();
  }
}

// --- Instances --------------------------------------------------------------------------------

// ClassNew makes an instance with its logic data; CompDtor sends a request
// for each engine entry of its reference (entry 1 posted directly, 3 and 6
// in mode 2, the others in mode 1), frees the logic data through the
// component's destructor hook and gives everything back.
TYPED_TEST(SubcomponentInstances, ClassNewAndCompDtorWithEngineEntries) {
  using D = TypeParam;
  using Comp = Component<D>;
  for (const auto& c : this->entry_cases) {
    SCOPED_TRACE(c.what);
    const std::size_t from = this->classes().entry_requests().size();
    this->classes().set_instance_entries(c.entries);
    if (c.failing_entry != 0) this->classes().fail_entry(c.failing_entry, 0x4321);
    zyt_comp_ref* ref = nullptr;
    ASSERT_EQ(Comp::class_new(this->co, &this->env, &ref), 0);
    this->classes().set_instance_entries(0);
    this->expect_callers_loggers();
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->count, 2) << "the caller's and the implementation record's";
    EXPECT_EQ(this->co->count, 2);
    zyt_comp* impl = ref->impl;
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->impl_table, this->cd->impl);
    const auto* logic = static_cast<const comp_logic_data*>(impl->private_data);
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->control, nullptr);
    EXPECT_EQ(logic->handle, nullptr);
    EXPECT_TRUE(this->logged(this->app_name(), "ZYT NEW " + std::string(D::name) + " (compRef:"));

    EXPECT_EQ(Comp::delete_by_ref(this->co, &this->env, ref), c.result);
    this->classes().fail_entry(c.failing_entry, 0);
    this->expect_entry_requests(from, ref, c.entries, c.failing_entry);
    EXPECT_TRUE(this->logged(this->app_name(),
                             "ZYT RETURN " + std::string(D::name) + " " + std::to_string(c.result) +
                                 "={compRef:"));
    EXPECT_EQ(this->classes().live_refs(), 0u);
    EXPECT_EQ(this->classes().live_objects(), 0);
    EXPECT_EQ(this->co->count, 1);
    this->expect_callers_loggers();
  }
}

// Methods ends its instances through its own hook, which lets its context go
// before the logic data is freed.
// What the allocator was given back, and the context the block held then.
struct Freed {
  void* block = nullptr;
  uint64_t size = 0;
  void* context_at_free = nullptr;
};
Freed g_freed;

TEST(MethodsLogicData, WithoutAContextItsHookFreesTheLogicData) {
  // An instance whose Init never made a context: only the logic data goes
  // (a real context going first is shown with a handle by the Methods
  // documents tests).
  Freed& freed = g_freed;
  int marker = 0;
  freed = {nullptr, 0, &marker};
  host_allocator alloc{nullptr, [](host_allocator*, void* block, uint64_t size, uint64_t) {
                         g_freed.block = block;
                         g_freed.size = size;
                         g_freed.context_at_free = static_cast<comp_logic_data*>(block)->context;
                       }};
  comp_logic_data data{};
  zyt_comp impl{};
  impl.pool_allocator = &alloc;
  impl.private_data = &data;
  EXPECT_EQ(Methods::instance_term(&impl, nullptr), 0);
  EXPECT_EQ(freed.block, &data);
  EXPECT_EQ(freed.size, sizeof(comp_logic_data));
  EXPECT_EQ(freed.context_at_free, nullptr) << "the context is let go first";
  EXPECT_EQ(impl.private_data, nullptr);
}

// The logic data cannot be had (the second allocation of ClassNew): the
// instance is undone and nothing is left.
TYPED_TEST(SubcomponentInstances, ALogicDataThatCannotBeHadLeavesNothing) {
  using D = TypeParam;
  zyt_comp_ref* ref = reinterpret_cast<zyt_comp_ref*>(&this->env);
  this->host.faults().fail_nth(2);
  EXPECT_EQ(Component<D>::class_new(this->co, &this->env, &ref), no_memory);
  this->host.faults().clear();
  EXPECT_EQ(ref, reinterpret_cast<zyt_comp_ref*>(&this->env)) << "cell left alone";
  this->expect_callers_loggers();
  EXPECT_EQ(this->co->count, 1);
  EXPECT_EQ(this->classes().live_refs(), 0u);
  EXPECT_EQ(this->classes().live_objects(), 0);
  EXPECT_TRUE(this->logged(this->app_name(),
                           "ZYT NEW " + std::string(D::name) + " failed (rc:" +
                               std::to_string(no_memory) + ")"));
  EXPECT_EQ(this->engine().thread().enters(), this->engine().thread().leaves());
}

// The host gives its class reference back while an instance lives: the
// instance keeps the class object, and its end frees it.
TYPED_TEST(SubcomponentClass, TheLastInstancesEndFreesTheClassObject) {
  using D = TypeParam;
  using Comp = Component<D>;
  auto* cd = this->make_class_data();
  ASSERT_NE(cd, nullptr);
  zyt_class_object* co = this->make_class_object(cd);
  ASSERT_NE(co, nullptr);
  zyt_ctx env;
  ASSERT_EQ(this->engine().init_environment(&env), 0);
  zyt_comp_ref* first = nullptr;
  zyt_comp_ref* second = nullptr;
  ASSERT_EQ(Comp::class_new(co, &env, &first), 0);
  ASSERT_EQ(Comp::class_new(co, &env, &second), 0);
  EXPECT_EQ(co->count, 3);
  int32_t count = -1;
  EXPECT_EQ(Comp::class_release(co, &env, &count), 0);
  EXPECT_EQ(count, 2);
  const std::string term = "ZYT RETURN 0=" + std::string(D::name) + "TermClassObject()";
  EXPECT_EQ(Comp::delete_by_ref(co, &env, first), 0);
  EXPECT_EQ(co->count, 1);
  EXPECT_FALSE(this->logged(this->app_name(), term));
  EXPECT_EQ(this->classes().live_metadata(), 1u);
  EXPECT_EQ(Comp::delete_by_ref(co, &env, second), 0);
  EXPECT_TRUE(this->logged(this->app_name(), term)) << "the class object ended with the instance";
  EXPECT_EQ(this->classes().live_metadata(), 0u);
  env.env_ops->end(&env);
  this->end_class(cd, nullptr);
  this->expect_nothing_left();
}

}  // namespace
