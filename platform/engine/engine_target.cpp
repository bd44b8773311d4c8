// Engine target: allocation, conversion, post, the worker that runs posted
// requests, wait handles; and the engine thread state.
#include "platform/engine/engine_target.h"

#include <new>
#include <system_error>

#include "platform/engine/engine_status.h"
#include "platform/host/guard.h"
#include "platform/host/host.h"
#include "platform/host/log/journals.h"
#include "platform/host/tasks/tasks.h"

namespace qel::platform {

// Runs posted requests on a single worker thread and keeps track of the blocks, interfaces, wait
// handles and completion tokens it gives out. A post checks its arguments, queues a shared Job and
// can hand back a wait handle; the worker takes jobs in order, runs each without the lock, then
// signals its event unless the handle was released meanwhile. The target's mutex guards the queue,
// the job states and the maps, and one condition variable announces their changes. The thread
// state has a mutex of its own. Stopping drops what is queued and waits for the run in progress.
bool engine_event_bound(const host_sys_event* event) {
  return event != nullptr && event->record != nullptr && event->record->sys_event == event;
}

// --- Engine thread state -----------------------------------------------------------

EngineThreadState::EngineThreadState() {
  object_.abi.read_option = &guarded_op<&Object::owner, &EngineThreadState::read_option, 0>;
  object_.abi.write_option = &guarded_op<&Object::owner, &EngineThreadState::write_option>;
  // Unlike the two option operations, this one is called with an engine handle, so its owner is
  // found through the handle's target.
  object_.abi.complete =
      &guarded_op<&EngineThreadState::of_handle, &EngineThreadState::complete, nullptr>;
  object_.abi.release = &guarded_op<&Token::owner, &EngineThreadState::release>;
  object_.owner = this;
}

EngineThreadState::~EngineThreadState() = default;

void EngineThreadState::set_track_options(bool track) {
  std::lock_guard lock(mutex_);
  object_.abi.track_options = track ? 1 : 0;
}

void EngineThreadState::set_mode(uint32_t mode) {
  std::lock_guard lock(mutex_);
  object_.abi.mode = mode;
}

void EngineThreadState::set_option(uint64_t value) {
  std::lock_guard lock(mutex_);
  option_ = value;
}

uint64_t EngineThreadState::option() const {
  std::lock_guard lock(mutex_);
  return option_;
}

uint64_t EngineThreadState::option_reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

uint64_t EngineThreadState::option_writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void EngineThreadState::answer_tokens(bool answer) {
  std::lock_guard lock(mutex_);
  answer_tokens_ = answer;
}

uint64_t EngineThreadState::live_tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_.size();
}

uint64_t EngineThreadState::stray_releases() const {
  std::lock_guard lock(mutex_);
  return stray_releases_;
}

// Only option 1 (the engine option value) exists; other options read 0 and
// are not written.
uint64_t EngineThreadState::read_option(int32_t which, void*) {
  std::lock_guard lock(mutex_);
  ++reads_;
  return which == 1 ? option_ : 0;
}

void EngineThreadState::write_option(int32_t which, uint64_t value, void*) {
  std::lock_guard lock(mutex_);
  ++writes_;
  if (which == 1) option_ = value;
}

EngineThreadState* EngineThreadState::of_handle(zyt_engine_handle* handle) {
  EngineTarget* target = EngineTarget::from_handle(handle);
  return target != nullptr ? &target->thread_state() : nullptr;
}

void* EngineThreadState::complete(zyt_engine_handle* handle, zyt_engine_request* request,
                                  uint64_t flag, void* fourth) {
  std::lock_guard lock(mutex_);
  // The token starts null and stays so when tokens are switched off; the call is recorded either
  // way.
  EngineCompletion call{handle, request, flag, fourth, nullptr};
  if (answer_tokens_) {
    // The token carries its owner because release gets nothing but the token and must find this
    // object from it.
    auto token = std::make_unique<Token>(Token{this, ++serial_});
    call.token = token.get();
    tokens_.emplace(call.token, std::move(token));
  }
  completions_.add(call);
  return call.token;
}

void EngineThreadState::release(void* token) {
  // Declared before the lock, so it is destroyed after the lock is gone: the token is freed
  // outside the mutex.
  std::unique_ptr<Token> doomed;
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  // Only a pointer found in the map is deleted; any other is counted and left alone.
  if (it == tokens_.end()) {
    ++stray_releases_;
    return;
  }
  doomed = std::move(it->second);
  tokens_.erase(it);
}

// --- Engine target -------------------------------------------------------------

// One posted request, shared by the queue and the wait handle.
struct EngineTarget::Job {
  // A job goes from queued to running to done, or from queued to cancelled. The state changes only
  // under the target's mutex, which is what lets a release decide between cancelling and waiting.
  enum class State { queued, running, done, cancelled };
  zyt_engine_request* request = nullptr;
  host_journal* journal = nullptr;
  host_sys_event* event = nullptr;
  State state = State::queued;
  bool abandoned = false;  // its wait handle was released while it ran
};

EngineTarget::EngineTarget(Host& host, HostJournals& journals, HostTasks& tasks,
                           EngineThreadState& state)
    : host_(host), journals_(journals), tasks_(tasks), state_(state) {
  fill_unsupported(converter_.abi.reserved);
  converter_.abi.convert = &guarded_op<&ConverterObject::owner, &EngineTarget::convert,
                                       engine_bad_request, engine_convert_failed>;
  converter_.owner = this;
  target_.abi.status = host.status().object();
  target_.abi.converter = &converter_.abi;
  target_.abi.alloc = &guarded_op<&TargetObject::owner, &EngineTarget::alloc, nullptr>;
  target_.abi.free = &guarded_op<&TargetObject::owner, &EngineTarget::free>;
  target_.abi.post =
      &guarded_op<&TargetObject::owner, &EngineTarget::post, &refused_post, engine_request_failed>;
  target_.owner = this;
  handle_.target = &target_.abi;
}

// The order matters: the stop flag is set and the queue emptied under the lock, the worker is
// joined without it because the worker needs it to finish, and the blocks go back last, when no
// run can be using them.
EngineTarget::~EngineTarget() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const std::shared_ptr<Job>& job : queue_) {
      // A job cancelled earlier by its wait handle is still in the queue and was not counted then,
      // so each entry counts as dropped here: two queued and one cancelled add 3.
      if (job->state == Job::State::queued) job->state = Job::State::cancelled;
      ++dropped_;
    }
    queue_.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  // Blocks never freed by module code go back to the host allocator.
  host_allocator* allocator = host_.allocator().object();
  for (auto& [block, size] : blocks_) allocator->free(allocator, block, size, 0);
}

EngineTarget* EngineTarget::from_handle(zyt_engine_handle* handle) {
  if (handle == nullptr || handle->target == nullptr) return nullptr;
  // The cast from the ABI record to its holder is valid only while abi is the first member of
  // TargetObject.
  return reinterpret_cast<TargetObject*>(handle->target)->owner;
}

void EngineTarget::set_flags(uint32_t flags) {
  std::lock_guard lock(mutex_);
  target_.abi.flags = flags;
}

uint32_t EngineTarget::flags() const {
  std::lock_guard lock(mutex_);
  return target_.abi.flags;
}

void EngineTarget::still_give_interface(bool give) {
  std::lock_guard lock(mutex_);
  give_failed_interface_ = give;
}

void EngineTarget::record_calls(bool on) {
  conversions_.record(on);
  runs_.record(on);
}

uint64_t EngineTarget::live_interfaces() const {
  std::lock_guard lock(mutex_);
  return interfaces_.size();
}

void* EngineTarget::interface_value(zyt_releasable* iface) const {
  std::lock_guard lock(mutex_);
  // The pointer serves only as a key and is not followed, so a released interface can be asked
  // about and gives null.
  auto it = interfaces_.find(iface);
  return it != interfaces_.end() ? it->second->value : nullptr;
}

uint64_t EngineTarget::live_blocks() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

uint64_t EngineTarget::stray_frees() const {
  std::lock_guard lock(mutex_);
  return stray_frees_;
}

void EngineTarget::omit_wait_handle(bool omit) {
  std::lock_guard lock(mutex_);
  omit_wait_handle_ = omit;
}

void EngineTarget::set_call_hooks(PreHook pre, PostHook post) {
  std::lock_guard lock(mutex_);
  pre_ = pre;
  post_ = post;
}

void EngineTarget::set_post_call_argument(void* fourth) {
  std::lock_guard lock(mutex_);
  fourth_ = fourth;
}

void EngineTarget::set_request_runner(Runner runner) {
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

uint64_t EngineTarget::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

uint64_t EngineTarget::queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

uint64_t EngineTarget::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

uint64_t EngineTarget::live_wait_handles() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

uint64_t EngineTarget::stray_handle_releases() const {
  std::lock_guard lock(mutex_);
  return stray_handle_releases_;
}

uint64_t EngineTarget::releases_waiting() const {
  std::lock_guard lock(mutex_);
  return releases_waiting_;
}

bool EngineTarget::wait_for_waiting_releases(uint64_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The count falls again once the run ends, so this sees only releases waiting at the moment of a
  // check. The answer is false when the limit passes first.
  return changed_.wait_for(lock, limit, [&] { return releases_waiting_ >= count; });
}

std::vector<EngineRun> EngineTarget::runs() const {
  // Under the lock, as the worker signals and records a run in one step: a
  // caller that saw the signal sees the run.
  std::lock_guard lock(mutex_);
  return runs_.calls();
}

bool EngineTarget::worker_started() const {
  std::lock_guard lock(mutex_);
  return worker_.joinable();
}

std::thread::id EngineTarget::worker_id() const {
  std::lock_guard lock(mutex_);
  return worker_id_;
}

void EngineTarget::wait_idle() {
  std::unique_lock lock(mutex_);
  // Both conditions are needed: a running job has already left the queue. The worker pops a job
  // and sets busy_ under one hold of the lock, so no wait can slip in between.
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

// A post to no target: no wait handle either.
int32_t EngineTarget::refused_post(zyt_engine_target*, zyt_engine_request*, host_journal*,
                                   zyt_wait_handle** wait) {
  if (wait != nullptr) *wait = nullptr;
  return engine_bad_request;
}

// --- Allocation ---------------------------------------------------------------------

void* EngineTarget::alloc(uint64_t size) {
  host_allocator* allocator = host_.allocator().object();
  void* block = allocator->alloc(allocator, size, 0);
  if (block == nullptr) return nullptr;
  try {
    std::lock_guard lock(mutex_);
    // The size is kept because the host allocator wants it back on free, while callers pass only
    // the block.
    blocks_.emplace(block, size);
  } catch (...) {
    // A block the map cannot record could not be freed by its caller later, so it goes back at
    // once and the allocation fails.
    allocator->free(allocator, block, size, 0);
    return nullptr;
  }
  return block;
}

void EngineTarget::free(void* block) {
  if (block == nullptr) return;
  uint64_t size = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
      ++stray_frees_;
      return;
    }
    size = it->second;
    // The entry goes before the block does. Once freed, the address may be handed to another
    // thread's alloc, whose emplace would find the old entry and keep the wrong size.
    blocks_.erase(it);
  }
  host_allocator* allocator = host_.allocator().object();
  allocator->free(allocator, block, size, 0);
}

// --- Conversion and interfaces ---------------------------------------------------------

zyt_releasable* EngineTarget::make_interface(void* value) {
  auto iface = std::make_unique<InterfaceObject>();
  fill_unsupported(iface->abi.reserved);
  iface->abi.release = &guarded_op<&InterfaceObject::owner, &EngineTarget::release_interface>;
  iface->owner = this;
  iface->value = value;
  // Taken before the move below, after which iface no longer leads to the object.
  zyt_releasable* abi = &iface->abi;
  interfaces_.emplace(abi, std::move(iface));
  return abi;
}

int32_t EngineTarget::convert(void* value, zyt_releasable** out, host_status_obj* status) {
  std::lock_guard lock(mutex_);
  EngineConversion call{value, status, 0};
  // A planned fault comes before the check of out. The cell is then written only if failed
  // conversions are set to give an interface too; otherwise it keeps its content.
  if (const int32_t fault = host_.faults().take("engine.convert")) {
    call.result = fault;
    if (give_failed_interface_ && out != nullptr) *out = make_interface(value);
  } else if (out == nullptr) {
    call.result = engine_bad_request;
  } else {
    *out = make_interface(value);
  }
  // Failed conversions are recorded as well, with the status they answered.
  conversions_.add(call);
  return call.result;
}

void EngineTarget::release_interface(zyt_releasable* iface) {
  std::unique_ptr<InterfaceObject> doomed;
  std::lock_guard lock(mutex_);
  auto it = interfaces_.find(iface);
  // An unknown interface is ignored without a count, unlike stray blocks, tokens and wait handles.
  if (it == interfaces_.end()) return;
  doomed = std::move(it->second);
  interfaces_.erase(it);
}

// --- Post, wait handles, worker ------------------------------------------------------------

int32_t EngineTarget::post(zyt_engine_request* request, host_journal* journal,
                           zyt_wait_handle** wait) {
  // Cleared first, so that every failure below leaves the caller with a null handle.
  if (wait != nullptr) *wait = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Counts every call, refused ones too, while queued_ counts accepted jobs: one post with a
    // null request and one good post give posts 2 and queued 1.
    ++posts_;
    if (const int32_t fault = host_.faults().take("engine.post")) return fault;
  }
  if (request == nullptr) return engine_bad_request;
  host_sys_event* event = journals_.bound_event(journal);  // null when not live
  // The worker signals this event after the run, so a journal without a bound one is refused
  // before a job exists.
  if (!engine_event_bound(event)) return engine_bad_journal;

  try {
    auto job = std::make_shared<Job>();
    job->request = request;
    job->journal = journal;
    job->event = event;

    std::lock_guard lock(mutex_);
    if (stopping_) return engine_unavailable;
    // The first accepted post starts the worker. Its id is stored under the lock that the loop
    // takes first, so it is set before any job runs.
    if (!worker_.joinable()) {
      worker_ = std::thread([this] { worker_loop(); });
      worker_id_ = worker_.get_id();
    }
    std::unique_ptr<WaitObject> handle;
    if (!omit_wait_handle_ && wait != nullptr) {
      // Made before the job is queued: if memory runs out here, the queue is still unchanged.
      handle = std::make_unique<WaitObject>();
      fill_unsupported(handle->abi.reserved);
      handle->abi.release = &guarded_op<&WaitObject::owner, &EngineTarget::release_wait>;
      handle->owner = this;
      handle->job = job;
    }
    queue_.push_back(job);
    if (handle != nullptr) {
      zyt_wait_handle* abi = &handle->abi;
      try {
        waits_.emplace(abi, std::move(handle));
      } catch (...) {
        // The lock has been held since the push, so the last entry is still this job. Left there,
        // it would run although the post reports failure.
        queue_.pop_back();
        throw;
      }
      *wait = abi;  // under the lock: before the worker can take the job
    }
    ++queued_;
    changed_.notify_all();
    return 0;
  } catch (const std::bad_alloc&) {
    return engine_request_failed;
  } catch (const std::system_error&) {
    return engine_request_failed;  // no thread for the worker
  }
}

void EngineTarget::release_wait(zyt_wait_handle* handle) {
  std::unique_ptr<WaitObject> doomed;
  std::unique_lock lock(mutex_);
  auto it = waits_.find(handle);
  if (it == waits_.end()) {
    ++stray_handle_releases_;
    return;
  }
  // An own reference keeps the job alive through the wait below, which lets go of the lock while
  // the worker finishes with it.
  std::shared_ptr<Job> job = it->second->job;
  if (job->state == Job::State::queued) {
    job->state = Job::State::cancelled;  // the worker drops it untouched
  } else if (job->state == Job::State::running) {
    job->abandoned = true;  // the worker will not signal
    // The caller frees the request and event once this returns: wait for the
    // run to end, unless the release comes from the run itself.
    if (std::this_thread::get_id() != worker_id_) {
      ++releases_waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return job->state == Job::State::done; });
      --releases_waiting_;
    }
  }
  it = waits_.find(handle);  // the map may have changed while waiting
  if (it != waits_.end()) {
    doomed = std::move(it->second);
    waits_.erase(it);
  }
}

void EngineTarget::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Stopping wins over queued work; the destructor accounts for the jobs left over.
    if (stopping_) break;
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    // The request is not touched, as its owner may have freed it once the release returned.
    if (job->state == Job::State::cancelled) {
      ++dropped_;
      changed_.notify_all();
      continue;
    }
    job->state = Job::State::running;
    busy_ = true;
    // Copies let the setters change runner and hooks during a run; the change counts from the next
    // job. The run itself goes without the lock, so a request can post, allocate or release its
    // own wait handle.
    const Runner runner = runner_;
    const PreHook pre = pre_;
    const PostHook post = post_;
    void* const fourth = fourth_;
    lock.unlock();
    EngineRun run = execute(*job, runner, pre, post, fourth);
    lock.lock();
    // Signalled under the lock: a wait-handle release either came before (and
    // nothing is signalled) or waits until the signal is done.
    if (!job->abandoned) run.signalled = tasks_.signal(job->event);
    job->state = Job::State::done;
    // Once the job is done, a waiting release returns and the caller may free all three, so the
    // job keeps no pointers to them.
    job->request = nullptr;
    job->journal = nullptr;
    job->event = nullptr;
    busy_ = false;
    runs_.add(run);
    changed_.notify_all();
  }
  lock.unlock();
  // Task slots and exit hooks that requests left on this thread go with it.
  tasks_.end_task();
}

EngineRun EngineTarget::execute(Job& job, const Runner& runner, PreHook pre, PostHook post,
                                void* fourth) {
  zyt_engine_request* request = job.request;
  EngineRun run;
  // Read before the hook and the runner, which may change the request.
  run.mode = request->mode;
  run.entry = request->entry;
  run.operation = request->operation;
  run.thread = std::this_thread::get_id();
  run.hooked = pre != nullptr || post != nullptr;

  if (pre != nullptr) pre(&handle_, request);
  // The answer when no runner is set.
  int32_t status = engine_request_not_supported;
  if (runner) {
    try {
      status = runner(*request);
    } catch (...) {
      // An exception leaving the worker's thread function would end the process, so it becomes a
      // status.
      status = engine_request_failed;
    }
  }
  // Stored before the post hook, which can then read the outcome from the request.
  request->status = status;
  run.status = status;
  // One hook is enough to turn the release below off: with only a pre hook set, the thread
  // interface stays in the request and nothing here releases it.
  if (run.hooked) {
    if (post != nullptr) run.post_result = post(&handle_, request, job.journal, fourth);
  } else if (zyt_releasable* iface = request->thread_iface; iface != nullptr) {
    // Cleared before the release, so the request does not lead to an interface that is already
    // gone.
    request->thread_iface = nullptr;
    iface->release(iface);
    run.released_interface = true;
  }
  return run;
}

}  // namespace qel::platform
