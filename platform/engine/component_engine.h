// The platform's component engine, a host part (host.part<ComponentEngine>()):
// - the engine service: its descriptor, registered as "__KAVU_SERVICE", whose
//   interface answers the default context value (operation 26) and whose
//   200-byte template makes call environments; the start function registered
//   as "__ZYT_KAVUSTART_CALLBACK";
// - call environments: their end (environment operation 0) and report
//   (component operation 10), with a count of live environments; their trace
//   appends (word 0, slots 5 to 7) and memory object (word 6), and the
//   engine thread object of their engine record (engine_thread.h);
// - the engine object, whose operation 0 initialises a caller's block as an
//   environment and whose operations 28, 31 and 56 serve the COM objects of
//   instances (com_objects.h); its word 10 leads to the engine's task record
//   (word 35 the nonzero value calls are bound to the task with), its word
//   37 is the connection the engine's services are called with;
// - the extension module "zytvxen" (host_sys word 9): the engine, standalone
//   engine contexts;
// - the engine target (engine_target.h), the engine thread state (host_sys
//   word 25) and the logger registry (host_sys word 31).
//
// Environments are the callers' memory. The engine knows its own by a stamp
// in words 3 to 5 that every environment copies from the template: a mark,
// the engine's serial number and a state (live or ended). An environment made
// from the template counts as made when its default context is asked for
// (interface operation 26, which every copy without an override default makes);
// one made by the engine object counts when it is initialised.
//
// Tests put the service down or behind its start function; the fault points
// "engine.start", "engine.module_engine" and "engine.standalone_start" of the
// host's fault plan make a start, operation 22 or operation 29 fail with the
// planned status. Counters and records (once switched on) show what module
// code did.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "abi/zyt_engine.h"
#include "platform/engine/com_objects.h"
#include "platform/engine/component_classes.h"
#include "platform/engine/engine_target.h"
#include "platform/engine/engine_thread.h"
#include "platform/engine/logger_registry.h"
#include "platform/host/call_recorder.h"

namespace qel::platform {

class Host;
class HostJournals;
class HostRegistry;

// One call of component operation 10.
struct EngineReport {
  zyt_ctx* env = nullptr;
  int32_t code = 0;
  void* value = nullptr;
};

// One call of the extension module's operation 29.
struct StandaloneStart {
  uint64_t encoding = 0;
  host_sys_event* main_event = nullptr;
  host_journal* journals[3] = {};
  int32_t result = 0;
};

class ComponentEngine {
 public:
  // The largest block the engine object initialises.
  static constexpr int64_t max_env_block = 64 * 1024;
  // The value of descriptor word 34, copied into every environment.
  static constexpr uint64_t env_value = 0x51454c454e470001ull;

  explicit ComponentEngine(Host& host);
  ~ComponentEngine();
  ComponentEngine(const ComponentEngine&) = delete;
  ComponentEngine& operator=(const ComponentEngine&) = delete;

  // --- The service ------------------------------------------------------------
  zyt_service_desc* descriptor() { return &desc_; }
  // "__KAVU_SERVICE" registered, "__KAVU_SERVICE_DOWN" not.
  void register_service();
  // The service gone, "__KAVU_SERVICE_DOWN" registered.
  void mark_service_down();
  // The service and its down marker gone: the start function brings it back.
  void stop_service();
  void register_start_function();
  void remove_start_function();
  static zyt_service_start_fn start_function();
  // Knob: starts answer 0 without registering the service.
  void start_without_service(bool without);
  uint64_t start_calls() const;

  // Knob: what interface operation 26 answers (by default the address of the
  // engine record of the environments).
  void set_default_context(void* value);
  void* default_context() const;
  uint64_t default_context_calls() const;
  void* engine_record() { return &engine_rec_; }
  void* thread_object() { return thread_.object(); }  // word 1 of the engine record
  // The engine thread object: enter and leave, status texts, trace records.
  EngineThread& thread() { return thread_; }
  void* report_value() { return report_record_[0]; }   // first word of the report record
  std::vector<EngineReport> reports() const;

  // --- Environments -------------------------------------------------------------
  zyt_engine* engine() { return &engine_obj_.abi; }
  // What the engine object's operation 0 does; the caller's engine cell is
  // left as it is.
  int32_t env_init(void* env, int64_t size, zyt_engine** cell);
  // A fresh environment in a caller's 200-byte block, counted as made.
  int32_t init_environment(zyt_ctx* env) { return env_init(env, sizeof *env, nullptr); }
  int64_t live_environments() const;  // made minus ended
  uint64_t environments_made() const;
  uint64_t environments_ended() const;
  // Ends of blocks that are not live environments of ours, and operations on them.
  uint64_t environment_misuses() const;

  // --- The extension module "zytvxen" ---------------------------------------------
  // What operation 22 does (its two reserved words are not read); a fault
  // answers null and raises the planned status.
  zyt_engine* engine_for_module(void* reserved1, void* reserved2, host_status_obj* status);
  uint64_t engine_requests() const;  // calls of operation 22
  // What operation 29 does; a fault answers the planned status once the
  // arguments pass.
  int32_t start_standalone(uint64_t encoding, host_sys_event* main_event,
                           host_journal** journals);
  std::vector<StandaloneStart> standalone_starts() const;

  // --- Target, thread state, loggers, classes ------------------------------------------
  EngineTarget& target() { return target_; }
  ComponentClasses& classes() { return classes_; }
  // The COM objects of instances that COM clients hold (operations 28, 31, 56).
  ComObjects& com_objects() { return com_objects_; }
  // The engine object's task record (word 10) and its task-binding value.
  const zyt_engine_task& task_record() const { return task_rec_; }
  // The engine whose live environment the block is; null for anything else.
  static ComponentEngine* live_owner(const zyt_ctx* env);
  EngineThreadState& thread_state() { return thread_state_; }
  LoggerRegistry& loggers() { return loggers_; }

  // Records of the engine, its target and its thread state, switched together.
  void record_calls(bool on);
  uint64_t dropped_calls() const;  // the engine's own records dropped for want of room

 private:
  struct IfaceObject {
    zyt_service_iface abi;
    ComponentEngine* owner;
  };
  struct EngineObject {
    zyt_engine abi;
    ComponentEngine* owner;
  };

  static void* default_context_op(const zyt_service_iface_ops* table, zyt_service_iface* iface);
  static void end_op(zyt_ctx* env);
  static int32_t report_op(zyt_ctx* env, int32_t code, void* value, va_list args);
  // The component operations, served by the classes of the environment's engine.
  static int32_t create_op(zyt_ctx* env, const zyt_guid* class_id, zyt_comp_ref** cell);
  static int32_t load_metadata_op(zyt_ctx* env, const zyt_guid* library_id, zyt_metadata** cell);
  static void count_objects_op(zyt_ctx* env, int32_t delta);
  static int32_t new_ref_op(zyt_class_object* class_object, zyt_ctx* env, zyt_comp_ref** cell);
  static int32_t release_ref_op(zyt_ctx* env, zyt_comp_ref* ref);
  static int32_t destroy_op(zyt_comp_ref* ref, zyt_ctx* env, zyt_instance_dtor dtor, int32_t flag);
  static int32_t free_iface_op(zyt_ctx* env, void* iface);
  static int32_t alloc_string_op(zyt_ctx* env, int64_t reserved, int64_t length, char** cell);
  static int32_t query_iface_op(zyt_comp_ref* ref, zyt_ctx* env, const zyt_guid* iid, void** cell);
  static int32_t start_op();
  // The engine object's COM operations; 28 and 31 first let the host abandon
  // a bound call, before anything with a destructor is made.
  static int32_t release_wrapper_op(zyt_engine* engine, zyt_ctx* env, zyt_com_wrapper* wrapper);
  static int32_t query_interface_op(zyt_engine* engine, zyt_ctx* env, zyt_com_binding* binding,
                                    const zyt_guid* iid, void** out, int32_t* found);
  static int32_t hresult_of_status_op(zyt_engine* engine, zyt_ctx* env, void* reserved1,
                                      void* reserved2, int32_t one, int64_t status,
                                      void* reserved3, void* reserved4);
  static ComObjects* com_objects_of(zyt_engine* engine);
  // The engine whose live or ended environment the block is (null: none),
  // with the engines' lock held by the caller.
  static ComponentEngine* owner_of(const zyt_ctx* env);
  static void count_misuse();
  void end_environment(zyt_ctx* env);
  int32_t record_report(zyt_ctx* env, int32_t code, void* value);
  void* default_context_for_copy();  // operation 26
  int32_t start();

  Host& host_;
  HostRegistry& registry_;
  HostJournals& journals_;
  const uint64_t serial_;

  mutable std::mutex mutex_;
  void* default_context_ = nullptr;
  bool start_without_service_ = false;
  uint64_t start_calls_ = 0;
  uint64_t default_context_calls_ = 0;
  uint64_t engine_requests_ = 0;
  uint64_t made_ = 0;
  uint64_t ended_ = 0;
  uint64_t misuses_ = 0;
  CallRecorder<EngineReport> reports_;
  CallRecorder<StandaloneStart> standalone_starts_;

  // The records environments lead to.
  void* env_table_[32] = {};
  zyt_ctx_env_ops env_ops_{};
  zyt_ctx_comp_ops comp_ops_{};
  EngineThread thread_;
  zyt_engine_rec engine_rec_{};
  void* report_record_[2] = {};
  uint64_t report_sink_ = 0;
  // The service.
  zyt_service_iface_ops iface_ops_{};
  IfaceObject iface_{};
  zyt_service_desc desc_{};
  // The engine object.
  zyt_engine_ops engine_ops_{};
  EngineObject engine_obj_{};
  zyt_engine_task task_rec_{};

  EngineThreadState thread_state_;
  EngineTarget target_;
  LoggerRegistry loggers_;
  ComponentClasses classes_;
  ComObjects com_objects_;  // before the classes go
};

// Attaches the engine to the host and registers it: the service and its start
// function in the registry, "zytvxen" with the extensions, host_sys words 25,
// 31, 32 and 56 (the automation layer), and the texts of the engine's statuses
// on the host status object.
void install_component_engine(Host& host);

}  // namespace qel::platform
