// Component engine: the service and its registry objects, call environments,
// the engine object, the extension module "zytvxen" and the installation.
#include "platform/engine/component_engine.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/engine/automation.h"
#include "platform/engine/engine_status.h"
#include "platform/engine/invoke_service.h"
#include "platform/host/guard.h"
#include "platform/host/host.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/extensions.h"
#include "platform/host/tasks/registry.h"
#include "platform/host/tasks/task_contexts.h"
#include "platform/host/tasks/tasks.h"

namespace qel::platform {
namespace {

// The stamp of an environment: word 4 marks it live or ended, word 5 holds
// the engine's serial number.
constexpr uintptr_t env_live = 0x454e47454e56ull;           // "ENGENV"
// end_environment writes this mark over env_live and leaves the serial in place, so owner_of still
// recognises an ended block and a second end is counted against the engine that owns it.
constexpr uintptr_t env_ended = 0x454e47454e44ull;          // "ENGEND"
constexpr uint64_t thread_object_mark = 0x454e47544852ull;  // "ENGTHR"
// The low 16 bits are zero so that the serial can be put in with a bitwise or: serial 3 gives
// 0x454e4754534b0003.
constexpr uint64_t task_binding_mark = 0x454e4754534b0000ull;  // "ENGTSK", then the serial

// Level of the statuses the engine raises on a status object.
constexpr int64_t raise_level = 4;

// The live engines by serial number, so that an environment operation can
// tell an environment of ours from any other block without following its
// words. Never destroyed: hosts may outlive static destruction.
struct Engines {
  // Guards by_serial. Where both locks are needed, this one is taken before an engine's own
  // mutex_; keep that order, or two threads can deadlock.
  std::mutex mutex;
  std::unordered_map<uint64_t, ComponentEngine*> by_serial;
};
// The map is made on first use, and the language runs that initialisation once even when several
// threads arrive together.
Engines& engines() {
  static Engines* all = new Engines;
  return *all;
}
// Serials start at 1, so a block whose word 5 is zero matches no engine.
std::atomic<uint64_t> g_next_serial{1};

// Packs the trailing arguments into the va_list that the host's raise callback takes. A null
// status object, or one without a raise callback, makes this a no-op, so callers need not check
// first.
void raise_status(host_status_obj* status, int64_t level, int64_t code, ...) {
  if (status == nullptr || status->raise == nullptr) return;
  va_list args;
  va_start(args, code);
  status->raise(status, level, code, args);
  va_end(args);
}

// The extension object of one load of "zytvxen".
class VxenModule final : public HostExtension {
 public:
  // Each slot names the member of Object its call is forwarded to: release goes to this module
  // object, while the engine and start operations go straight to the engine. Both pointers must be
  // set before object() is handed out.
  explicit VxenModule(ComponentEngine& engine) {
    fill_unsupported(object_.abi.reserved0);
    fill_unsupported(object_.abi.reserved3);
    fill_unsupported(object_.abi.reserved23);
    object_.abi.release = &guarded_op<&Object::owner, &VxenModule::release_self>;
    object_.abi.engine = &guarded_op<&Object::engine, &ComponentEngine::engine_for_module, nullptr>;
    object_.abi.start = &guarded_op<&Object::engine, &ComponentEngine::start_standalone,
                                    engine_bad_request, engine_request_failed>;
    object_.owner = this;
    object_.engine = &engine;
  }
  // The abi record is the first member of Object, so the pointer the host gets is also the address
  // of the Object, and an operation can get from it to owner and engine.
  host_extension* object() override { return reinterpret_cast<host_extension*>(&object_.abi); }

 private:
  struct Object {
    zyt_vxen_module abi;
    VxenModule* owner;
    ComponentEngine* engine;  // serves operations 22 and 29
  };

  Object object_{};
};

// Each load gets a module object of its own, but those of one host share that host's single
// engine.
std::unique_ptr<HostExtension> make_vxen_module(Host& host) {
  return std::make_unique<VxenModule>(host.part<ComponentEngine>());
}

}  // namespace

// Fills the operation tables first, then builds the environment template that points at them, and
// enters the engine in the serial map as the last step. Until then no environment operation can
// resolve to an engine that is only half set up.
ComponentEngine::ComponentEngine(Host& host)
    : host_(host),
      registry_(host.part<HostRegistry>()),
      journals_(host.part<HostJournals>()),
      serial_(g_next_serial.fetch_add(1)),
      thread_(thread_object_mark, this),
      // The tasks are made before the engine, so they go after it: the worker
      // signals through them until it is joined.
      target_(host, host.part<HostJournals>(), host.part<HostTasks>(), thread_state_),
      classes_(host, *this),
      com_objects_(host, classes_, &engine_obj_.abi) {
  // The fill covers the whole table, so it has to run before set_appends puts the working entries
  // in; the other way round it would overwrite them.
  fill_unsupported(env_table_);
  EngineThread::set_appends(env_table_);
  env_ops_.end = &end_op;
  fill_unsupported(env_ops_.reserved1);
  fill_unsupported(env_ops_.reserved4);
  env_ops_.alloc_string = &alloc_string_op;
  env_ops_.query_iface = &query_iface_op;
  // This slot is declared as a plain pointer rather than a function pointer, hence the cast.
  comp_ops_.reserved3 = reinterpret_cast<void*>(&unsupported_op);
  fill_unsupported(comp_ops_.reserved8);
  comp_ops_.free_iface = &free_iface_op;
  comp_ops_.report = &report_op;
  comp_ops_.create = &create_op;
  comp_ops_.load_metadata = &load_metadata_op;
  comp_ops_.count_objects = &count_objects_op;
  comp_ops_.new_ref = &new_ref_op;
  comp_ops_.release_ref = &release_ref_op;
  comp_ops_.destroy = &destroy_op;
  // The worker runs the requests for per-instance engine entries.
  target_.set_request_runner(
      [this](zyt_engine_request& request) { return classes_.run_entry_request(request, false); });
  engine_rec_.thread_object = thread_.object();
  report_record_[0] = &report_sink_;
  // The engine's own record is the default context until set_default_context puts another value in
  // its place.
  default_context_ = &engine_rec_;

  fill_unsupported(iface_ops_.reserved);
  iface_ops_.default_context = &default_context_op;
  iface_.abi.ops = &iface_ops_;
  iface_.owner = this;

  // Starts zeroed, so a word that is not set below is null in every environment. The template
  // holds pointers into this engine, so environments copied from it are usable only while the
  // engine lives.
  zyt_ctx proto{};
  proto.ops = reinterpret_cast<const zyt_ctx_ops*>(env_table_);
  proto.env_ops = &env_ops_;
  proto.comp_ops = &comp_ops_;
  proto.memory = thread_.memory();
  proto.text_service = thread_.text_service();
  classes_.fill_template(proto);
  // The stamp is part of the template, so each copy carries it and can be traced back to this
  // engine by owner_of without any list of environments.
  proto.reserved4[0] = reinterpret_cast<void*>(env_live);
  proto.reserved4[1] = reinterpret_cast<void*>(static_cast<uintptr_t>(serial_));
  proto.engine = &engine_rec_;
  proto.default_context = default_context_;
  proto.report_record = report_record_;
  proto.service_value = env_value;
  std::memcpy(desc_.env_template, &proto, sizeof proto);
  desc_.iface = &iface_.abi;
  desc_.env_value = env_value;

  engine_ops_.env_init = &guarded_op<&EngineObject::owner, &ComponentEngine::env_init,
                                     engine_bad_request, engine_request_failed>;
  fill_unsupported(engine_ops_.reserved1);
  engine_ops_.release_wrapper = &release_wrapper_op;
  fill_unsupported(engine_ops_.reserved29);
  engine_ops_.query_interface = &query_interface_op;
  fill_unsupported(engine_ops_.reserved32);
  engine_ops_.hresult_of_status = &hresult_of_status_op;
  fill_unsupported(engine_obj_.abi.reserved);
  // The value calls are bound to the engine's task with: nonzero, the
  // engine's own.
  task_rec_.task_binding = task_binding_mark | serial_;
  engine_obj_.abi.task = &task_rec_;
  engine_obj_.abi.ops = &engine_ops_;
  // The engine object's own address serves as the connection value, which makes it nonzero and
  // different for any two engines alive at once.
  engine_obj_.abi.connection = reinterpret_cast<uintptr_t>(&engine_obj_);
  engine_obj_.owner = this;

  // From here on, environments carrying this serial resolve to the engine.
  Engines& all = engines();
  std::lock_guard lock(all.mutex);
  all.by_serial.emplace(serial_, this);
}

// Takes the engine out of reach step by step before its members go: first the worker's way into
// the classes, then the serial map, then the host's registry and system words.
ComponentEngine::~ComponentEngine() {
  // The worker runs nothing more through the classes, which go first.
  target_.set_request_runner(nullptr);
  {
    // end_op and report_op keep this lock for their whole run, so the erase waits for one in
    // progress. Afterwards an environment of this engine that is still around is answered like a
    // foreign block.
    Engines& all = engines();
    std::lock_guard lock(all.mutex);
    all.by_serial.erase(serial_);
  }
  // Registry objects and system-services words that still lead here go.
  const auto withdraw = [&](const char* name, const void* ours) {
    // Removes the name only if it still leads to this engine's object; an entry that someone else
    // has since put under the same name stays.
    void* found = nullptr;
    if (registry_.find(registry_kind_host, name, -1, &found, nullptr) == 0 && found == ours)
      registry_.remove(name);
  };
  withdraw(zyt_service_name, &desc_);
  withdraw(zyt_service_start_name, reinterpret_cast<void*>(start_function()));
  // The same ownership test as for the registry: a word is cleared only while it still holds this
  // engine's object.
  host_sys_obj* sys = host_.object()->host_sys;
  if (sys->words[host_sys_engine_thread_state] == thread_state_.object())
    host_.set_sys_word(host_sys_engine_thread_state, nullptr);
  if (sys->words[host_sys_logger_registry] == loggers_.object())
    host_.set_sys_word(host_sys_logger_registry, nullptr);
}

// --- The service --------------------------------------------------------------------

void ComponentEngine::register_service() {
  // The down name goes first, so that the service is not listed as up and down at the same time.
  // mark_service_down does the reverse with the same descriptor.
  registry_.remove(zyt_service_down_name);
  registry_.put(zyt_service_name, &desc_);
}

void ComponentEngine::mark_service_down() {
  // The descriptor stays reachable, but only under the down name; stop_service removes both names.
  registry_.remove(zyt_service_name);
  registry_.put(zyt_service_down_name, &desc_);
}

void ComponentEngine::stop_service() {
  registry_.remove(zyt_service_name);
  registry_.remove(zyt_service_down_name);
}

void ComponentEngine::register_start_function() {
  registry_.put(zyt_service_start_name, reinterpret_cast<void*>(start_function()));
}

void ComponentEngine::remove_start_function() { registry_.remove(zyt_service_start_name); }

// The start function is static and takes no arguments, so the registered pointer says nothing
// about which engine is meant; start_op finds that through the running host.
zyt_service_start_fn ComponentEngine::start_function() { return &start_op; }

void ComponentEngine::start_without_service(bool without) {
  std::lock_guard lock(mutex_);
  start_without_service_ = without;
}

uint64_t ComponentEngine::start_calls() const {
  std::lock_guard lock(mutex_);
  return start_calls_;
}

// This is entered from outside through a bare function pointer, so an exception is turned into
// engine_request_failed here instead of passing into the caller.
int32_t ComponentEngine::start_op() {
  Host* host = Host::running();
  if (host == nullptr) return engine_no_host;
  return guarded([&] { return host->part<ComponentEngine>().start(); },
                 [](const std::exception*) { return engine_request_failed; });
}

int32_t ComponentEngine::start() {
  {
    // The call is counted before a planned fault is taken, so failed starts show in start_calls
    // too. With start_without_service_ set, the answer is 0 although nothing gets registered. The
    // block ends before register_service, which therefore runs without the lock.
    std::lock_guard lock(mutex_);
    ++start_calls_;
    if (const int32_t fault = host_.faults().take("engine.start")) return fault;
    if (start_without_service_) return 0;
  }
  register_service();
  return 0;
}

void ComponentEngine::set_default_context(void* value) {
  // Only environments set up from now on see the new value; those that exist keep the one they
  // were given.
  std::lock_guard lock(mutex_);
  default_context_ = value;
}

void* ComponentEngine::default_context() const {
  std::lock_guard lock(mutex_);
  return default_context_;
}

uint64_t ComponentEngine::default_context_calls() const {
  std::lock_guard lock(mutex_);
  return default_context_calls_;
}

std::vector<EngineReport> ComponentEngine::reports() const { return reports_.calls(); }

// The table comes first; the interface is the record.
void* ComponentEngine::default_context_op(const zyt_service_iface_ops*, zyt_service_iface* iface) {
  // The first argument, the table, is not needed: the owner is reached from the interface record.
  return guarded_op<&IfaceObject::owner, &ComponentEngine::default_context_for_copy, nullptr>(
      iface);
}

void* ComponentEngine::default_context_for_copy() {
  // A caller that copies the template itself never passes through env_init, so asking for the
  // default context is what counts its environment. Without this, ending that environment would
  // push live_environments one too low.
  std::lock_guard lock(mutex_);
  ++default_context_calls_;
  ++made_;  // one more environment copied from the template
  return default_context_;
}

// --- Environments -------------------------------------------------------------------

ComponentEngine* ComponentEngine::owner_of(const zyt_ctx* env) {
  // The caller must hold the Engines mutex, and keep it for as long as it relies on the engine
  // found. Only words 4 and 5 of the block are read, and no pointer in it is followed. Both marks
  // are accepted, so callers that need a live environment must test word 4 themselves.
  if (env == nullptr) return nullptr;
  const auto mark = reinterpret_cast<uintptr_t>(env->reserved4[0]);
  if (mark != env_live && mark != env_ended) return nullptr;
  const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(env->reserved4[1]));
  auto& by_serial = engines().by_serial;
  auto it = by_serial.find(serial);
  return it != by_serial.end() ? it->second : nullptr;
}

// Called with the Engines mutex held; it takes the chosen engine's mutex_ inside that. When no
// host is running, no engine matches and nothing is counted.
void ComponentEngine::count_misuse() {
  // A block no engine knows: the running host's engine counts it.
  Host* running = Host::running();
  for (auto& [serial, engine] : engines().by_serial) {
    if (&engine->host_ != running) continue;
    std::lock_guard lock(engine->mutex_);
    ++engine->misuses_;
    return;
  }
}

int32_t ComponentEngine::env_init(void* env, int64_t size, zyt_engine**) {
  // The signed comparison turns away negative sizes before the casts to size_t below could make
  // them huge. A size of exactly zyt_ctx_size is accepted and leaves nothing to clear.
  if (env == nullptr || size < static_cast<int64_t>(zyt_ctx_size) || size > max_env_block)
    return engine_bad_block;
  std::lock_guard lock(mutex_);
  std::memcpy(env, desc_.env_template, zyt_ctx_size);
  // The caller's block may be longer than an environment. With size equal to zyt_ctx_size + 16,
  // the last 16 bytes are zeroed.
  std::memset(static_cast<uint8_t*>(env) + zyt_ctx_size, 0,
              static_cast<std::size_t>(size) - zyt_ctx_size);
  auto* ctx = static_cast<zyt_ctx*>(env);
  // The template still has the default context from construction, so the present value is written
  // over it.
  ctx->default_context = default_context_;
  ctx->service_value = env_value;
  ++made_;
  return 0;
}

// The Engines mutex is held until end_environment returns, so the engine cannot be destroyed
// between being found and being used.
void ComponentEngine::end_op(zyt_ctx* env) {
  Engines& all = engines();
  std::lock_guard lock(all.mutex);
  ComponentEngine* engine = owner_of(env);
  if (engine == nullptr) {
    count_misuse();
    return;
  }
  engine->end_environment(env);
}

void ComponentEngine::end_environment(zyt_ctx* env) {
  // The block itself belongs to the caller and is not freed; only its mark changes. Testing and
  // changing the mark under one lock means that of two ends at the same time, one counts as an end
  // and the other as a misuse.
  std::lock_guard lock(mutex_);
  if (reinterpret_cast<uintptr_t>(env->reserved4[0]) != env_live) {
    ++misuses_;  // ended already
    return;
  }
  env->reserved4[0] = reinterpret_cast<void*>(env_ended);
  ++ended_;
}

// The report's variable arguments are ignored; only the environment, code and value are kept.
// Whether the environment is still live is tested later, in record_report.
int32_t ComponentEngine::report_op(zyt_ctx* env, int32_t code, void* value, va_list) {
  Engines& all = engines();
  std::lock_guard lock(all.mutex);
  ComponentEngine* engine = owner_of(env);
  if (engine == nullptr) {
    count_misuse();
    return engine_not_an_environment;
  }
  return guarded([&] { return engine->record_report(env, code, value); },
                 [](const std::exception*) { return engine_request_failed; });
}

// The gate of the component operations: an ended environment is refused just like a foreign block.
// The Engines mutex is released on return, so the operation runs without it and may itself enter
// other environment operations. The engine must stay alive until that operation is done.
ComponentEngine* ComponentEngine::live_owner(const zyt_ctx* env) {
  Engines& all = engines();
  std::lock_guard lock(all.mutex);
  ComponentEngine* engine = owner_of(env);
  if (engine == nullptr || reinterpret_cast<uintptr_t>(env->reserved4[0]) != env_live) {
    count_misuse();
    return nullptr;
  }
  return engine;
}

// The pattern of the operations below: resolve the environment to its engine, refuse with
// engine_not_an_environment if there is none, then let the engine's classes do the work. Where
// guarded is used, an exception becomes engine_request_failed.
int32_t ComponentEngine::create_op(zyt_ctx* env, const zyt_guid* class_id, zyt_comp_ref** cell) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return guarded([&] { return engine->classes_.create(env, class_id, cell); },
                 [](const std::exception*) { return engine_request_failed; });
}

int32_t ComponentEngine::load_metadata_op(zyt_ctx* env, const zyt_guid* library_id,
                                          zyt_metadata** cell) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return guarded([&] { return engine->classes_.load_metadata(library_id, cell); },
                 [](const std::exception*) { return engine_request_failed; });
}

void ComponentEngine::count_objects_op(zyt_ctx* env, int32_t delta) {
  // This operation has no status to answer, so for anything but a live environment the delta is
  // dropped and only the misuse count shows it.
  if (ComponentEngine* engine = live_owner(env)) engine->classes_.count_objects(delta);
}

int32_t ComponentEngine::new_ref_op(zyt_class_object* class_object, zyt_ctx* env,
                                    zyt_comp_ref** cell) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return guarded([&] { return engine->classes_.new_ref(class_object, cell); },
                 [](const std::exception*) { return engine_request_failed; });
}

int32_t ComponentEngine::release_ref_op(zyt_ctx* env, zyt_comp_ref* ref) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return engine->classes_.release_ref(ref);
}

int32_t ComponentEngine::destroy_op(zyt_comp_ref* ref, zyt_ctx* env, zyt_instance_dtor dtor,
                                    int32_t flag) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return engine->classes_.destroy(ref, env, dtor, flag);
}

int32_t ComponentEngine::free_iface_op(zyt_ctx* env, void* iface) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return guarded([&] { return engine->classes_.free_iface(env, iface); },
                 [](const std::exception*) { return engine_request_failed; });
}

// The second argument is ignored; the length alone decides the allocation.
int32_t ComponentEngine::alloc_string_op(zyt_ctx* env, int64_t, int64_t length, char** cell) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return guarded([&] { return engine->classes_.alloc_string(length, cell); },
                 [](const std::exception*) { return engine_request_failed; });
}

int32_t ComponentEngine::query_iface_op(zyt_comp_ref* ref, zyt_ctx* env, const zyt_guid* iid,
                                        void** cell) {
  ComponentEngine* engine = live_owner(env);
  if (engine == nullptr) return engine_not_an_environment;
  return guarded([&] { return engine->classes_.query_iface(ref, env, iid, cell); },
                 [](const std::exception*) { return engine_request_failed; });
}

// --- COM objects ----------------------------------------------------------------------

ComObjects* ComponentEngine::com_objects_of(zyt_engine* engine) {
  // The cast relies on the public engine record standing at the start of EngineObject. An object
  // without an owner yields null.
  ComponentEngine* owner = reinterpret_cast<EngineObject*>(engine)->owner;
  return owner != nullptr ? &owner->com_objects_ : nullptr;
}

int32_t ComponentEngine::release_wrapper_op(zyt_engine* engine, zyt_ctx* env,
                                            zyt_com_wrapper* wrapper) {
  // Stands before guarded_op, not inside it, so the guard does not cover what happens here;
  // query_interface_op does the same.
  TaskContexts::abandon_if_planned();
  return guarded_op<&ComponentEngine::com_objects_of, &ComObjects::release_wrapper,
                    engine_bad_request, engine_request_failed>(engine, env, wrapper);
}

int32_t ComponentEngine::query_interface_op(zyt_engine* engine, zyt_ctx* env,
                                            zyt_com_binding* binding, const zyt_guid* iid,
                                            void** out, int32_t* found) {
  TaskContexts::abandon_if_planned();
  return guarded_op<&ComponentEngine::com_objects_of, &ComObjects::query_interface,
                    engine_bad_request, engine_request_failed>(engine, env, binding, iid, out,
                                                               found);
}

int32_t ComponentEngine::hresult_of_status_op(zyt_engine*, zyt_ctx*, void*, void*, int32_t,
                                              int64_t status, void*, void*) {
  // The translation depends on the status alone, so no engine is looked up and the other arguments
  // are not read.
  return ComObjects::hresult_of_status(status);
}

int32_t ComponentEngine::record_report(zyt_ctx* env, int32_t code, void* value) {
  // report_op calls this with the Engines mutex already held. The mark is tested under the same
  // lock end_environment changes it under, so a report is either recorded before the end or
  // refused after it.
  std::lock_guard lock(mutex_);
  if (reinterpret_cast<uintptr_t>(env->reserved4[0]) != env_live) {
    ++misuses_;
    return engine_not_an_environment;
  }
  reports_.add(EngineReport{env, code, value});
  return 0;
}

int64_t ComponentEngine::live_environments() const {
  std::lock_guard lock(mutex_);
  // Both counts are made signed before subtracting, because ends can outnumber counted makes when
  // a template was copied without asking for the default context: 2 made and 3 ended gives -1, not
  // a huge unsigned number.
  return static_cast<int64_t>(made_) - static_cast<int64_t>(ended_);
}

uint64_t ComponentEngine::environments_made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

uint64_t ComponentEngine::environments_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

uint64_t ComponentEngine::environment_misuses() const {
  std::lock_guard lock(mutex_);
  return misuses_;
}

// --- The extension module -------------------------------------------------------------

zyt_engine* ComponentEngine::engine_for_module(void*, void*, host_status_obj* status) {
  {
    // Every request is counted, including those a planned fault then withholds. The lock is gone
    // before the status is raised, so the host's callback runs without it.
    std::lock_guard lock(mutex_);
    ++engine_requests_;
  }
  const int32_t withheld = host_.faults().take("engine.module_engine");
  if (withheld == 0) return engine();
  raise_status(status, raise_level, withheld);
  return nullptr;
}

uint64_t ComponentEngine::engine_requests() const {
  std::lock_guard lock(mutex_);
  return engine_requests_;
}

int32_t ComponentEngine::start_standalone(uint64_t encoding, host_sys_event* main_event,
                                          host_journal** journals) {
  // The call is recorded whatever its outcome, so standalone_starts shows refused starts with the
  // arguments they came with.
  StandaloneStart call;
  call.encoding = encoding;
  call.main_event = main_event;
  bool journals_ok = journals != nullptr;
  if (journals_ok) {
    // The loop does not stop at the first bad journal, so the record holds all three pointers. A
    // null array is not read at all.
    for (int i = 0; i < 3; ++i) {
      call.journals[i] = journals[i];
      // bound_event answers null for a journal that is not live.
      if (!engine_event_bound(journals_.bound_event(journals[i]))) journals_ok = false;
    }
  }
  // The context test comes first: a start refused with engine_bad_context leaves a planned
  // "engine.standalone_start" fault untaken for a later call.
  if (!engine_event_bound(main_event) || !journals_ok)
    call.result = engine_bad_context;
  else
    call.result = host_.faults().take("engine.standalone_start");
  standalone_starts_.add(call);
  return call.result;
}

std::vector<StandaloneStart> ComponentEngine::standalone_starts() const {
  return standalone_starts_.calls();
}

// --- Records ---------------------------------------------------------------------------

void ComponentEngine::record_calls(bool on) {
  reports_.record(on);
  standalone_starts_.record(on);
  target_.record_calls(on);
  thread_state_.record_calls(on);
  classes_.record_calls(on);
  loggers_.record_calls(on);
}

uint64_t ComponentEngine::dropped_calls() const {
  // Covers only the two recorders the engine owns directly, not those of the target, thread state,
  // classes or loggers that record_calls also switches.
  return reports_.dropped() + standalone_starts_.dropped();
}

// --- Installation ---------------------------------------------------------------------

void install_component_engine(Host& host) {
  // Asking for the part gives the host's one engine, the same one start_op and make_vxen_module
  // get later.
  ComponentEngine& engine = host.part<ComponentEngine>();
  engine.register_service();
  engine.register_start_function();
  host.part<HostExtensions>().add(std::u16string_view(zyt_vxen_name, zyt_vxen_name_length),
                                  &make_vxen_module);
  // These two words point into the engine, which is why its destructor clears them if they still
  // do.
  host.set_sys_word(host_sys_engine_thread_state, engine.thread_state().object());
  host.set_sys_word(host_sys_logger_registry, engine.loggers().object());
  host.set_sys_word(host_sys_invoke, reinterpret_cast<void*>(&invoke_service));
  install_automation(host);
}

}  // namespace qel::platform
