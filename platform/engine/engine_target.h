// The engine side of an engine call: the target record behind the engine
// handle (`zyt_engine_handle`) that module code posts requests through, and
// the engine thread state (host_sys word 25).
//
// The target carries the flags word, the host status object, a context
// converter (per-task value -> releasable interface), allocation operations on
// the host allocator and the post operation. A posted request is queued to one
// worker thread of the engine, started on the first post and joined when the
// target goes. The post stores the wait handle before the worker can take the
// request, so a caller that passes its anchor cell for it reads as waiting
// for the whole run. The worker runs the request (between the call hooks when they
// are set), writes its status, then signals the event that the request's
// journal carries. The waiter frees the request, journal and event as soon as
// it sees the signal, so the worker never touches them afterwards. A wait
// handle released before its request ran cancels the request; released while
// the request runs, the release waits for the run to end and nothing is
// signalled.
//
// The fault points "engine.convert" and "engine.post" of the host's fault plan
// make a conversion or a post fail with the planned status; knobs change what
// the target hands out; counters and records (once switched on) show what
// module code did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "abi/zyt_engine.h"
#include "platform/host/call_recorder.h"

namespace qel::platform {

class Host;
class HostJournals;
class HostTasks;

// True when the system event object and an event record are bound to each other.
bool engine_event_bound(const host_sys_event* event);

// --- Engine thread state (host_sys word 25) ------------------------------------

// A call of the completion operation.
struct EngineCompletion {
  zyt_engine_handle* handle = nullptr;
  zyt_engine_request* request = nullptr;
  uint64_t flag = 0;
  void* fourth = nullptr;
  void* token = nullptr;  // what it answered
};

class EngineThreadState {
 public:
  EngineThreadState();
  ~EngineThreadState();
  EngineThreadState(const EngineThreadState&) = delete;
  EngineThreadState& operator=(const EngineThreadState&) = delete;

  zyt_engine_thread_state* object() { return &object_.abi; }

  // Knobs: the option-tracking flag and the mode module code reads.
  void set_track_options(bool track);
  void set_mode(uint32_t mode);
  // The stored option value that operations read and write (option 1).
  void set_option(uint64_t value);
  uint64_t option() const;
  uint64_t option_reads() const;
  uint64_t option_writes() const;

  // Knob: the completion operation answers a token (true, the default) or null.
  void answer_tokens(bool answer);
  void record_calls(bool on) { completions_.record(on); }
  std::vector<EngineCompletion> completions() const { return completions_.calls(); }
  uint64_t live_tokens() const;
  uint64_t stray_releases() const;  // release of null or of something not a live token

  // What the completion operations do (the operation words find the state
  // through the handle's target).
  void* complete(zyt_engine_handle* handle, zyt_engine_request* request, uint64_t flag,
                 void* fourth);
  void release(void* token);

 private:
  struct Object {
    zyt_engine_thread_state abi;
    EngineThreadState* owner;
  };
  struct Token {
    EngineThreadState* owner;
    uint64_t serial;
  };
  // Operations 1 and 2; the state of the target behind a handle, for operation 3.
  uint64_t read_option(int32_t which, void* reserved);
  void write_option(int32_t which, uint64_t value, void* reserved);
  static EngineThreadState* of_handle(zyt_engine_handle* handle);

  mutable std::mutex mutex_;
  uint64_t option_ = 0;
  uint64_t reads_ = 0;
  uint64_t writes_ = 0;
  bool answer_tokens_ = true;
  uint64_t serial_ = 0;
  uint64_t stray_releases_ = 0;
  CallRecorder<EngineCompletion> completions_;
  std::unordered_map<void*, std::unique_ptr<Token>> tokens_;
  Object object_{};
};

// --- Engine target -------------------------------------------------------------

// One request the worker ran, taken before the event was signalled.
struct EngineRun {
  uint16_t mode = 0;
  uint16_t entry = 0;
  uint16_t operation = 0;
  int32_t status = 0;          // what the runner answered (also written at +40)
  bool hooked = false;         // run between the call hooks
  int32_t post_result = 0;     // what the post-call hook answered
  bool released_interface = false;  // the engine released the interface at +56
  bool signalled = false;      // false when the wait handle was released during the run
  std::thread::id thread;      // the thread the request ran on
};

// A call of the converter's operation 10.
struct EngineConversion {
  void* value = nullptr;
  host_status_obj* status = nullptr;
  int32_t result = 0;
};

class EngineTarget {
 public:
  using PreHook = void (*)(zyt_engine_handle* handle, zyt_engine_request* request);
  using PostHook = int32_t (*)(zyt_engine_handle* handle, zyt_engine_request* request,
                               void* third, void* fourth);
  using Runner = std::function<int32_t(zyt_engine_request&)>;

  EngineTarget(Host& host, HostJournals& journals, HostTasks& tasks, EngineThreadState& state);
  // Stops and joins the worker. Requests still queued are dropped: not run and
  // not signalled.
  ~EngineTarget();
  EngineTarget(const EngineTarget&) = delete;
  EngineTarget& operator=(const EngineTarget&) = delete;

  zyt_engine_handle* handle() { return &handle_; }
  // The target behind a handle of an engine target (null for a null handle).
  static EngineTarget* from_handle(zyt_engine_handle* handle);
  EngineThreadState& thread_state() { return state_; }

  // --- Flags and converter ---------------------------------------------------
  void set_flags(uint32_t flags);
  uint32_t flags() const;
  // Knob: a conversion that fails still hands out an interface.
  void still_give_interface(bool give);
  std::vector<EngineConversion> conversions() const { return conversions_.calls(); }
  uint64_t live_interfaces() const;
  // The per-task value an interface of ours was made from; null for others.
  void* interface_value(zyt_releasable* iface) const;

  // --- Allocation (host allocator, obeys the fault plan) --------------------
  uint64_t live_blocks() const;
  uint64_t stray_frees() const;  // frees of blocks not handed out here

  // --- Post and the worker --------------------------------------------------
  // Knob: posts queue the request and answer 0 but hand out no wait handle.
  void omit_wait_handle(bool omit);
  // Hooks the worker calls around each request; null for neither.
  void set_call_hooks(PreHook pre, PostHook post);
  // The fourth argument of the post-call hook (the third is the journal).
  void set_post_call_argument(void* fourth);
  // What runs a request; without one a request answers
  // engine_request_not_supported.
  void set_request_runner(Runner runner);

  // What the post operation does.
  int32_t post(zyt_engine_request* request, host_journal* journal, zyt_wait_handle** wait);

  uint64_t posts() const;      // post calls, refused ones included
  uint64_t queued() const;     // requests queued
  uint64_t dropped() const;    // queued requests that never ran
  uint64_t live_wait_handles() const;
  uint64_t stray_handle_releases() const;
  uint64_t releases_waiting() const;  // releases waiting for a run to end
  // Blocks until at least `count` releases wait for a run to end; false when
  // that did not happen within the limit.
  bool wait_for_waiting_releases(uint64_t count, std::chrono::milliseconds limit);
  std::vector<EngineRun> runs() const;
  // Conversions and runs, recorded once switched on.
  void record_calls(bool on);
  uint64_t dropped_calls() const { return conversions_.dropped() + runs_.dropped(); }
  bool worker_started() const;
  std::thread::id worker_id() const;
  // Blocks until nothing is queued and nothing runs.
  void wait_idle();

 private:
  struct Job;
  struct TargetObject {
    zyt_engine_target abi;
    EngineTarget* owner;
  };
  struct ConverterObject {
    zyt_ctx_converter abi;
    EngineTarget* owner;
  };
  struct InterfaceObject {
    zyt_releasable abi;
    EngineTarget* owner;
    void* value;
  };
  struct WaitObject {
    zyt_wait_handle abi;
    EngineTarget* owner;
    std::shared_ptr<Job> job;
  };

  static int32_t refused_post(zyt_engine_target* self, zyt_engine_request* request,
                              host_journal* journal, zyt_wait_handle** wait);

  void* alloc(uint64_t size);
  void free(void* block);
  int32_t convert(void* value, zyt_releasable** out, host_status_obj* status);
  zyt_releasable* make_interface(void* value);  // with mutex_ held
  void release_interface(zyt_releasable* iface);
  void release_wait(zyt_wait_handle* handle);
  void worker_loop();
  EngineRun execute(Job& job, const Runner& runner, PreHook pre, PostHook post, void* fourth);

  Host& host_;
  HostJournals& journals_;
  HostTasks& tasks_;
  EngineThreadState& state_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Knobs.
  bool give_failed_interface_ = false;
  bool omit_wait_handle_ = false;
  PreHook pre_ = nullptr;
  PostHook post_ = nullptr;
  void* fourth_ = nullptr;
  Runner runner_;
  // Objects handed out.
  std::unordered_map<void*, uint64_t> blocks_;
  std::unordered_map<zyt_releasable*, std::unique_ptr<InterfaceObject>> interfaces_;
  std::unordered_map<zyt_wait_handle*, std::unique_ptr<WaitObject>> waits_;
  // Worker.
  std::deque<std::shared_ptr<Job>> queue_;
  std::thread worker_;
  std::thread::id worker_id_;
  bool stopping_ = false;
  bool busy_ = false;
  // Records.
  CallRecorder<EngineConversion> conversions_;
  CallRecorder<EngineRun> runs_;
  uint64_t stray_frees_ = 0;
  uint64_t posts_ = 0;
  uint64_t queued_ = 0;
  uint64_t dropped_ = 0;
  uint64_t stray_handle_releases_ = 0;
  uint64_t releases_waiting_ = 0;

  TargetObject target_{};
  ConverterObject converter_{};
  zyt_engine_handle handle_{};
};

}  // namespace qel::platform
