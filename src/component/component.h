// The server component template: the class data a module's entry hands the
// host, the class object (led to its COM description) and its six operations,
// the reference operations of in-process interface objects, and the life
// cycle of instances. Every server
// component is this template over its descriptor D (method_table.h), which
// adds to the method table:
//   static constexpr std::string_view typelib_name;   type-library name ("QELRSKI")
//   static constexpr zyt_guid class_id, iid, typelib_id;
//   static constexpr int32_t major_version, minor_version;
//   static constexpr const char* major_uuid, * minor_uuid;  metadata version texts
//   static void fill_implementations(void* (&table)[N]);
//   static int32_t instance_init(zyt_comp* impl, zyt_ctx* env);  0, or the failure
//   static int32_t instance_term(zyt_comp* impl, zyt_ctx* env);
//
// Every trace goes to the class application logger when it passes level 3;
// the class operations that make and end instances put the class loggers in
// the environment for their whole run and the caller's back at the end.
//
// Reference counts (class object, component reference, interface object)
// change only atomically. Nothing is read through a class object or an
// implementation record after it may have been freed: what a trace needs
// afterwards is taken before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/host_services.h"
#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "src/component/com.h"
#include "src/component/invoker.h"
#include "src/component/method_table.h"
#include "src/component/stub.h"
#include "src/runtime/engine_call.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/zyt_runtime.h"

namespace qel::component {

inline constexpr int32_t status_no_memory = static_cast<int32_t>(0x80000803u);
inline constexpr int32_t status_no_metadata = static_cast<int32_t>(0x8003c804u);
// The class operations' result when a class logger is missing.
inline constexpr int32_t result_no_class_logger = 2;
// The flags of the instance's private record.
inline constexpr uint64_t alloc_private = 0x2002;

// Records `code` as the environment's status and answers what set-status
// answers for it; never 0, so that a failure stays one.
int32_t raise_status(zyt_ctx* env, int32_t code);

// Copies a reply of `length` bytes into a new output string of the
// environment, asked for inside the environment's allocation bracket. 0, or 1
// when no string could be had (the cell then holds null and nothing is
// copied).
int32_t copy_to_output_string(zyt_ctx* env, const char* text, int32_t length, char** retval);

// Positions in the class operation table.
enum ClassOp : int { op_addref, op_release, op_new, op_delete_by_ref, op_delete_by_comp, op_noop };
// Positions of the reference operations in an interface's operation table.
enum IfaceOp : int { iface_op_addref, iface_op_release };

// The class traces' texts and the line texts they pass.
template <class D>
struct ClassTexts {
  static constexpr std::string_view c = D::name;
#define QEL_JOIN16(...) join16<total_size(__VA_ARGS__)>(__VA_ARGS__)
  static constexpr auto app_logger = QEL_JOIN16(u"App.", c);
  static constexpr auto perf_logger = QEL_JOIN16(u"Perf.ARM.ZYT.", c);
  static constexpr auto main_entry = QEL_JOIN16(u"ZYT ENTRY ", c, u"U_MAIN() : monitor={%p}");
  static constexpr auto main_new = QEL_JOIN16(u"ZYT NEW-CLASSDATA ", c, u" {%p}");
  static constexpr auto init_entry = QEL_JOIN16(u"ZYT ENTRY ", c, u"InitClassObject()");
  static constexpr auto init_new = QEL_JOIN16(u"ZYT NEW-CLASS ", c, u" {%p}");
  static constexpr auto init_return = QEL_JOIN16(u"ZYT RETURN %d=", c, u"InitClassObject()");
  static constexpr auto metadata =
      QEL_JOIN16(u"ZYT load component metadata - ", c,
                 u": majorVersion=%d, minorVersion=%d, majorUUID=%hs, minorUUID=%hs");
  static constexpr auto term_object_entry =
      QEL_JOIN16(u"ZYT ENTRY ", c, u"TermClassObject() : classObject={%p}");
  static constexpr auto term_object_return =
      QEL_JOIN16(u"ZYT RETURN 0=", c, u"TermClassObject() : classObject={%p}");
  static constexpr auto term_data_entry =
      QEL_JOIN16(u"ZYT ENTRY ", c, u"TermClassData() : classData={%p}");
  static constexpr auto term_data_return =
      QEL_JOIN16(u"ZYT RETURN W_OK=", c, u"TermClassData() : classData={%p}");
  static constexpr auto new_entry = QEL_JOIN16(u"ZYT LOGIC ENTRY {class:%p}->", c, u"ClassNew()");
  static constexpr auto new_done = QEL_JOIN16(u"ZYT NEW ", c, u" (compRef:%p, comp:%p)");
  static constexpr auto new_failed = QEL_JOIN16(u"ZYT NEW ", c, u" failed (rc:%d), text=%.*s");
  static constexpr auto dtor_entry = QEL_JOIN16(u"ZYT ENTRY ", c, u" {compRef:%p}->CompDtor()");
  static constexpr auto dtor_return =
      QEL_JOIN16(u"ZYT RETURN ", c, u" %d={compRef:%p}->CompDtor()");
#undef QEL_JOIN16
};

// The line texts of the class traces, after the stubs' lines in the same
// generated source.
enum ClassLine : int {
  line_main_entry = 40,
  line_main_new = 44,
  line_init_entry = 61,
  line_init_new = 88,
  line_init_return = 97,
  line_metadata = 140,
  line_term_object_entry = 171,
  line_term_object_return = 185,
  line_term_data_entry = 196,
  line_term_data_return = 203,
  line_new_entry = 231,
  line_new_arm_start = 229,
  line_new_done = 268,
  line_new_arm_stop = 274,
  line_new_failed = 297,
  line_dtor_entry = 318,
  line_dtor_return = 371,
};

// The class data of N slots, table by table: each table's offset follows
// from N.
template <std::size_t N>
constexpr bool class_data_layout() {
  using T = zyt_class_data<N>;
  return sizeof(T) == 288 + 48 * N && offsetof(T, impl) == 208 &&
         offsetof(T, dtor) == 208 + 8 * N && offsetof(T, stubs) == 216 + 8 * N &&
         offsetof(T, invokers) == 216 + 16 * N && offsetof(T, class_ops) == 232 + 24 * N &&
         offsetof(T, iface_ops) == 280 + 24 * N && offsetof(T, app_loggers) == 288 + 32 * N &&
         offsetof(T, perf_loggers) == 288 + 40 * N;
}

template <class D>
struct Component {
  static constexpr std::size_t N = D::methods.size();
  using Data = zyt_class_data<N>;
  static_assert(class_data_layout<N>());
  using Texts = ClassTexts<D>;
  static_assert(sizeof(zyt_class_object) == 184 && sizeof(zyt_comp) == 136);

  template <int Line>
  static constexpr const char* line() {
    return decimal_text<Line>.c_str();
  }
  template <int Line>
  static constexpr auto decimal_text = decimal<Line>();

  // A class trace on `app` at level 3.
  template <int Line, class T, class... V>
  static void trace(zyt_logger* app, const T& text, V... values) {
    if (log_enabled(app, level_short))
      short_trace(app, text.c_str(), static_cast<int64_t>(text.size()), line<Line>(), D::source,
                  values...);
  }

  static zyt_logger* find_logger(const char16_t* name, std::size_t length) {
    auto* registry = static_cast<zyt_logger_registry*>(
        mcn_host_sys != nullptr ? mcn_host_sys->words[host_sys_logger_registry] : nullptr);
    if (registry == nullptr || registry->find == nullptr) return nullptr;
    return registry->find(registry, name, static_cast<int64_t>(length));
  }

  static Data* data_of(const zyt_class_object* co) { return static_cast<Data*>(co->class_data); }

  // --- Class data ---------------------------------------------------------------------

  static void class_data_init(Data* cd) {
    zyt_class_data_head& h = cd->head;
    std::memcpy(h.tag, "CLAD", 4);
    h.class_id = D::class_id;
    std::memcpy(h.typelib_name, D::typelib_name.data(), D::typelib_name.size());
    h.typelib_name_length = static_cast<uint32_t>(D::typelib_name.size());
    std::memcpy(h.class_name, D::name.data(), D::name.size());
    h.class_name_length = static_cast<uint32_t>(D::name.size());
    static_assert(D::typelib_name.size() < 32 && D::name.size() < 32);
    h.iface_count = 1;
    h.iface = {&D::iid, cd->iface_ops, 0, 0};

    D::fill_implementations(cd->impl);
    cd->dtor = reinterpret_cast<void*>(&comp_dtor);
    fill_stub_table<D>(cd->stubs);
    fill_invoker_table<D>(cd->invokers);
    cd->class_ops[op_addref] = reinterpret_cast<void*>(&class_addref);
    cd->class_ops[op_release] = reinterpret_cast<void*>(&class_release);
    cd->class_ops[op_new] = reinterpret_cast<void*>(&class_new);
    cd->class_ops[op_delete_by_ref] = reinterpret_cast<void*>(&delete_by_ref);
    cd->class_ops[op_delete_by_comp] = reinterpret_cast<void*>(&delete_by_comp);
    cd->class_ops[op_noop] = reinterpret_cast<void*>(&class_noop);
    cd->iface_ops[iface_op_addref] = reinterpret_cast<void*>(&iface_addref);
    cd->iface_ops[iface_op_release] = reinterpret_cast<void*>(&iface_release);
    fill_forwarders<D>(cd->iface_ops);

    h.class_app_logger = find_logger(Texts::app_logger.c_str(), Texts::app_logger.size());
    if (h.class_app_logger == nullptr) return;
    h.class_perf_logger = find_logger(Texts::perf_logger.c_str(), Texts::perf_logger.size());
    if (h.class_perf_logger == nullptr) return;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((cd->app_loggers[K] = find_logger(MethodTexts<D, K>::app_logger.c_str(),
                                         MethodTexts<D, K>::app_logger.size()),
        cd->perf_loggers[K] = find_logger(MethodTexts<D, K>::perf_logger.c_str(),
                                          MethodTexts<D, K>::perf_logger.size())),
       ...);
    }
    (std::make_index_sequence<N>{});
    h.method_app_loggers = cd->app_loggers;
    h.method_perf_loggers = cd->perf_loggers;
  }

  // The module's entry: (ignored, {monitor, class-data cell}).
  static int32_t main(void* args_word) {
    auto* args = static_cast<zyt_main_args*>(args_word);
    if (args == nullptr || args->monitor == nullptr || args->class_data_cell == nullptr)
      return status_no_memory;
    zyt_monitor* monitor = args->monitor;
    host_allocator* alloc = monitor->class_data_alloc;
    auto* cd = static_cast<Data*>(alloc->alloc(alloc, sizeof(Data), host_alloc_zero_flag));
    if (cd == nullptr) return status_no_memory;
    cd->head.init_class_object = reinterpret_cast<void*>(&init_class_object);
    cd->head.term_class_object = reinterpret_cast<void*>(&term_class_object);
    cd->head.term_class_data = reinterpret_cast<void*>(&term_class_data);
    class_data_init(cd);
    zyt_logger* app = cd->head.class_app_logger;
    if (app == nullptr) {
      alloc->free(alloc, cd, sizeof(Data), 0);
      return status_no_memory;
    }
    trace<line_main_entry>(app, Texts::main_entry, static_cast<void*>(monitor));
    trace<line_main_new>(app, Texts::main_new, static_cast<void*>(cd));
    cd->head.monitor = monitor;
    *args->class_data_cell = cd;
    return 0;
  }

  // --- Class object ------------------------------------------------------------------------

  static int32_t init_class_object(Data* cd, uint64_t host_value, zyt_class_object** cell) {
    zyt_logger* app = cd->head.class_app_logger;
    trace<line_init_entry>(app, Texts::init_entry);
    int32_t result = 0;
    const auto* monitor = static_cast<const zyt_monitor*>(cd->head.monitor);
    auto* alloc =
        static_cast<host_allocator*>(monitor->environment[zyt_monitor_class_object_alloc]);
    auto* co = static_cast<zyt_class_object*>(
        alloc->alloc(alloc, sizeof(zyt_class_object), host_alloc_zero_flag));
    if (co == nullptr) {
      result = status_no_memory;
    } else {
      co->ops = cd->class_ops;
      std::memcpy(co->tag, "CLAS", 4);
      co->class_id = cd->head.class_id;
      co->reserved28 = 0;
      if (load_metadata(co) != 0) {
        alloc->free(alloc, co, sizeof(zyt_class_object), 0);
        result = status_no_metadata;
      } else {
        co->count = 0;
        co->impl_table = cd->impl;
        co->stub_table = cd->stubs;
        co->invoker_table = cd->invokers;
        co->iface_count = 1;
        co->ifaces = &cd->head.iface;
        co->host_value = host_value;
        co->allocator = alloc;
        co->class_data = cd;
        zyt_set_com_info<D>(co);
        trace<line_init_new>(app, Texts::init_new, static_cast<void*>(co));
        count_add(co->count, 1);
        *cell = co;
      }
    }
    trace<line_init_return>(app, Texts::init_return, result);
    return result;
  }

  // Gives back a metadata object through a temporary environment.
  static int32_t release_metadata(zyt_metadata* md) {
    zyt_ctx env;
    if (zyt_kavu_find(&env, zyt_ctx_size, nullptr) != 0) return 1;
    md->release(md, &env, nullptr);
    env.env_ops->end(&env);
    return 0;
  }

  // Loads the component metadata into the class object: the metadata object,
  // and the class entry of the class id when the metadata has one.
  static int32_t load_metadata(zyt_class_object* co) {
    zyt_logger* app = find_logger(Texts::app_logger.c_str(), Texts::app_logger.size());
    if (app == nullptr) return 1;
    zyt_ctx env;
    if (zyt_kavu_find(&env, zyt_ctx_size, nullptr) != 0) return 1;
    zyt_engine_thread* engine = engine_of(&env);
    const bool entered = engine != nullptr && engine->enter(engine, &env) != 0;
    zyt_metadata* md = nullptr;
    const int32_t status = env.comp_ops->load_metadata(&env, &D::typelib_id, &md);
    if (status == 0 && md != nullptr) {
      zyt_class_metadata* found = nullptr;
      for (uint16_t i = 0; i < md->entry_count && found == nullptr; ++i) {
        const zyt_library_entry& e = md->entries[i];
        auto* entry = static_cast<zyt_class_metadata*>(e.entry);
        if (e.kind == zyt_library_class_entry && entry != nullptr &&
            std::memcmp(&entry->class_id, &co->class_id, sizeof(zyt_guid)) == 0)
          found = entry;
      }
      co->metadata_object = md;
      co->metadata = found;
      if (found != nullptr)
        trace<line_metadata>(app, Texts::metadata, found->major_version, found->minor_version,
                             found->major_uuid, found->minor_uuid);
    }
    if (entered) engine->leave(engine, &env);
    if (status != 0 && md != nullptr) release_metadata(md);
    env.env_ops->end(&env);
    return status;
  }

  static int32_t term_class_object(zyt_class_object* co) {
    Data* cd = data_of(co);
    zyt_logger* app = cd != nullptr ? cd->head.class_app_logger : nullptr;
    trace<line_term_object_entry>(app, Texts::term_object_entry, static_cast<void*>(co));
    host_allocator* alloc = co->allocator;
    if (co->extra != nullptr)
      alloc->free(alloc, co->extra, static_cast<uint64_t>(co->extra_size), 0);
    if (co->metadata_object != nullptr)
      release_metadata(static_cast<zyt_metadata*>(co->metadata_object));
    alloc->free(alloc, co, sizeof(zyt_class_object), 0);
    trace<line_term_object_return>(app, Texts::term_object_return, static_cast<void*>(co));
    return 0;
  }

  static int32_t term_class_data(Data* cd) {
    zyt_logger* app = cd->head.class_app_logger;
    trace<line_term_data_entry>(app, Texts::term_data_entry, static_cast<void*>(cd));
    if (host_allocator* alloc = cd->head.release_allocator) alloc->free(alloc, cd, sizeof(Data), 0);
    trace<line_term_data_return>(app, Texts::term_data_return, static_cast<void*>(cd));
    return 0;
  }

  // --- Class operations ------------------------------------------------------------------

  static int32_t class_addref(zyt_class_object* co, zyt_ctx*, int32_t* cell) {
    const int32_t count = count_add(co->count, 1);
    if (cell != nullptr) *cell = count;
    return 0;
  }

  static int32_t class_release(zyt_class_object* co, zyt_ctx*, int32_t* cell) {
    const int32_t count = count_add(co->count, -1);
    if (cell != nullptr) *cell = count;
    if (count == 0) {
      using TermFn = int32_t (*)(zyt_class_object*);
      reinterpret_cast<TermFn>(data_of(co)->head.term_class_object)(co);
    }
    return 0;
  }

  static int32_t class_noop() { return 0; }

  // What set-status answers for `code`; never 0, so that a failure stays one.
  static int32_t failed_status(zyt_ctx* env, int32_t code) { return raise_status(env, code); }

  // The class loggers installed in an environment for a class operation.
  struct ClassLoggers {
    zyt_ctx* env;
    zyt_logger* caller_app;
    zyt_logger* caller_perf;
    ClassLoggers(zyt_ctx* e, const Data* cd)
        : env(e), caller_app(e->app_logger), caller_perf(e->perf_logger) {
      e->app_logger = cd->head.class_app_logger;
      e->perf_logger = cd->head.class_perf_logger;
    }
    ~ClassLoggers() {
      env->app_logger = caller_app;
      env->perf_logger = caller_perf;
    }
  };

  static int32_t class_new(zyt_class_object* co, zyt_ctx* env, zyt_comp_ref** cell) {
    zyt_engine_thread* engine = engine_of(env);
    const bool entered = engine != nullptr && engine->enter(engine, env) != 0;
    const Data* cd = data_of(co);
    const ClassLoggers installed(env, cd);
    zyt_logger* const app = env->app_logger;
    zyt_logger* const perf = env->perf_logger;
    int32_t result = 0;
    zyt_comp_ref* ref = nullptr;
    bool handed_out = false;
    if (app == nullptr || perf == nullptr) {
      result = result_no_class_logger;
    } else {
      arm_event(perf, zyt_arm_start, line<line_new_arm_start>(), D::source);
      trace<line_new_entry>(app, Texts::new_entry, static_cast<void*>(co));
      result = env->comp_ops->new_ref(co, env, &ref);
      if (result != 0) {
        ref = nullptr;
      } else {
        zyt_pool* pool = env->pool;
        host_allocator* alloc = pool->allocator;
        auto* impl =
            static_cast<zyt_comp*>(alloc->alloc(alloc, sizeof(zyt_comp), host_alloc_zero_flag));
        if (impl == nullptr) {
          result = failed_status(env, status_no_memory);
        } else {
          ref->impl = impl;
          env->comp_ops->count_objects(env, 1);
          impl->impl_table = cd->impl;
          std::memcpy(impl->tag, "COMP", 4);
          impl->class_id = co->class_id;
          impl->class_object = co;
          impl->comp_ref = ref;
          class_addref(co, env, nullptr);
          impl->pool = pool;
          impl->pool_allocator = alloc;
          count_add(ref->count, 1);
          host_kernel_object_init(impl->kernel_object);
          result = D::instance_init(impl, env);
          if (result != 0) {
            impl->private_data = nullptr;
          } else {
            trace<line_new_done>(app, Texts::new_done, static_cast<void*>(ref),
                                 static_cast<void*>(impl));
            *cell = ref;
            handed_out = true;
          }
        }
      }
      arm_event(env->perf_logger, zyt_arm_stop, line<line_new_arm_stop>(), D::source);
    }
    // A reference made but not handed out is undone with what it holds.
    if (ref != nullptr && !handed_out) {
      if (zyt_comp* impl = std::atomic_ref<zyt_comp*>(ref->impl).exchange(nullptr))
        comp_dtor(impl, env);
      else
        env->comp_ops->count_objects(env, 0);
      ref_release(env, ref);
    }
    if (entered) engine->leave(engine, env);
    if (result != 0) {
      int64_t length = 0;
      const char16_t* text = nullptr;
      if (env->status != nullptr && engine != nullptr)
        text = engine->status_text(env, engine, nullptr, env->status, &length);
      const int precision = text == nullptr      ? 0
                            : length < 0         ? 0
                            : length > INT32_MAX ? INT32_MAX
                                                 : static_cast<int>(length);
      if (app != nullptr)
        trace<line_new_failed>(app, Texts::new_failed, result, precision,
                               text != nullptr ? text : u"");
      if (text != nullptr && env->text_service != nullptr)
        env->text_service->free(env->text_service, text);
    }
    return result;
  }

  // Sends the request for per-instance engine entry `entry` (1 to 7) of a
  // reference: entry 1 is posted directly, 3 and 6 in mode 2, the others in
  // mode 1. Its status.
  static int32_t entry_request(zyt_ctx* env, zyt_comp_ref* ref, uint16_t entry) {
    zyt_engine_request request{};
    request.mode = entry == 1 ? 0 : (entry == 3 || entry == 6) ? 2 : 1;
    request.entry = entry;
    request.operation = 3;
    zyt_comp_ref* argument = ref;
    request.arguments = &argument;
    request.text_service = env->text_service;
    request.alloc_bracket = env->alloc_bracket;
    return engine_post(env, request);
  }

  static int32_t comp_dtor(zyt_comp* impl, zyt_ctx* env) {
    zyt_engine_thread* engine = engine_of(env);
    const bool entered = engine != nullptr && engine->enter(engine, env) != 0;
    zyt_class_object* const co = impl->class_object;
    const ClassLoggers installed(env, data_of(co));
    zyt_logger* const app = env->app_logger;
    zyt_comp_ref* const ref = impl->comp_ref;
    trace<line_dtor_entry>(app, Texts::dtor_entry, static_cast<void*>(ref));

    int32_t result = 0;
    if (impl->private_data != nullptr) result = D::instance_term(impl, env);
    if (ref != nullptr)
      for (uint16_t e = 1; e <= 7; ++e)
        if (ref->engine_entries[e - 1] != nullptr && entry_request(env, ref, e) != 0 && result == 0)
          result = 1;
    if (impl->comp_ref != nullptr) {
      ref_release(env, impl->comp_ref);
      impl->comp_ref = nullptr;
    }
    host_allocator* alloc = impl->pool_allocator;
    if (impl->extra != nullptr)
      alloc->free(alloc, impl->extra, static_cast<uint64_t>(impl->extra_size), 0);
    const int32_t released = class_release(co, env, nullptr);
    if (result == 0) result = released;
    alloc->free(alloc, impl, sizeof(zyt_comp), 0);
    env->comp_ops->count_objects(env, -1);

    if (entered) engine->leave(engine, env);
    trace<line_dtor_return>(app, Texts::dtor_return, result, static_cast<void*>(ref));
    return result;
  }

  static int32_t delete_by_ref(zyt_class_object*, zyt_ctx* env, zyt_comp_ref* ref) {
    const int32_t status = env->comp_ops->destroy(ref, env, &comp_dtor, 0);
    ref_release(env, ref);
    return status;
  }

  static int32_t delete_by_comp(zyt_class_object*, zyt_ctx* env, zyt_comp* impl) {
    zyt_engine_thread* engine = engine_of(env);
    const bool entered = engine != nullptr && engine->enter(engine, env) != 0;
    // Taken before the destroy frees the record.
    zyt_comp_ref* ref = impl->comp_ref;
    int32_t status = 1;
    if (ref != nullptr) {
      count_add(ref->count, 1);
      status = env->comp_ops->destroy(ref, env, &comp_dtor, 1);
      ref_release(env, ref);
    }
    if (entered) engine->leave(engine, env);
    return status;
  }

  // --- Interface objects -------------------------------------------------------------------

  static int32_t iface_addref(zyt_iface_object* iface, zyt_ctx*, int32_t* cell) {
    const int32_t count = count_add(iface->count, 1);
    if (cell != nullptr) *cell = count;
    return 0;
  }

  static int32_t iface_release(zyt_iface_object* iface, zyt_ctx* env, int32_t* cell) {
    const int32_t count = count_add(iface->count, -1);
    if (cell != nullptr) *cell = count;
    return count == 0 ? env->comp_ops->free_iface(env, iface) : 0;
  }
};

// The type library of one component, as the module carries it.
template <class D>
struct TypeLibrary {
  static constexpr std::size_t N = D::methods.size();
  template <std::size_t K>
  static constexpr auto name16 = join16<D::methods[K].name.size()>(D::methods[K].name);
  template <std::size_t K, std::size_t I>
  static constexpr auto param16 =
      join16<D::methods[K].params[I].name.size()>(D::methods[K].params[I].name);
  static constexpr auto class_name = join16<D::name.size()>(D::name);
  static constexpr auto library_name = join16<D::typelib_name.size()>(D::typelib_name);

  static constexpr uint8_t param_kind(ParamKind kind) {
    return kind == ParamKind::text      ? zyt_param_text
           : kind == ParamKind::integer ? zyt_param_integer
           : kind == ParamKind::object  ? zyt_param_object
           : kind == ParamKind::handle  ? zyt_param_handle
                                        : 0;
  }
  template <std::size_t K>
  static constexpr zyt_typelib_method method() {
    constexpr const MethodRow& row = D::methods[K];
    zyt_typelib_method m{};
    m.name = name16<K>.c_str();
    m.result = row.result == ResultKind::text    ? zyt_result_text
               : row.result == ResultKind::iface ? zyt_result_iface
                                                 : zyt_result_none;
    m.param_count = static_cast<uint8_t>(row.param_count());
    m.public_number = method_index(D::methods, K).public_number;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((m.params[I] = param_kind(row.params[I].kind), m.param_names[I] = param16<K, I>.c_str()),
       ...);
    }
    (std::make_index_sequence<row.param_count()>{});
    return m;
  }
  static constexpr auto methods = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<zyt_typelib_method, N>{method<K>()...};
  }
  (std::make_index_sequence<N>{});
  static constexpr zyt_typelib_class klass{
      D::class_id,   D::iid, class_name.c_str(), D::major_version, D::minor_version, D::major_uuid,
      D::minor_uuid, N,      methods.data()};
  static constexpr zyt_typelib library{D::typelib_id, library_name.c_str(), 1, &klass};
};

}  // namespace qel::component

// Defines the module's type library (the data symbol the engine reads) for
// the component of descriptor D.
#define QEL_DEFINE_TYPELIB(D)                                                       \
  extern "C" __attribute__((visibility("default"))) const zyt_typelib mcn_typelib = \
      qel::component::TypeLibrary<D>::library;
