// Calling the window methods that window-method modules register (vector 0
// slot 77), the way the host's window programs call them: per object an
// object record and an instance record, a frame environment and a calling
// display of its own; a call made as method(call record, object, method
// identity), the instance's init and term (slots 0 and 1) with a fourth
// argument. The arguments travel in a RoutineCall (routines.h): declared
// argument 1 the return code (add_return_code), 2 the message
// (add_text_result), then the method's own.
//
// Also here the services a method's init and term call besides the argument
// services: 233/14 (the inherited method, recorded, answering 0 or the status
// of the fault point "routine.send"; a message to a frame object is also kept
// on that object by the display manager), 233/40 (a frame object's record by
// its id) and 63/107 (the caller's list context: the frame's, or one a test
// sets).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "abi/host_window.h"
#include "platform/host/call_recorder.h"
#include "platform/host/modules/routines.h"

namespace qel::platform {

class Host;

// What the display services take as a frame environment: one per object, so
// that what a method opens can be told apart by object.
struct WindowEnvironment {
  uint64_t object = 0;  // the owning object's number
};

// One object of a window-method module. Its records point at each other
// (object -> instance -> link -> environment): it stays where it was made.
struct WindowObject {
  WindowObject(uint64_t number, double id);
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;

  uint64_t number;  // from 1 in the order objects are made
  double id;        // what slot 0 of a call gives as the object's id
  wm_object record{};
  wm_instance instance{};
  wm_instance_link link{};
  WindowEnvironment environment;
  // The display manager's display the object's methods are called from:
  // the thread's current display (63/69, its record 63/68) while one runs.
  int32_t display = 0;
};

// A call of 233/14 as the host received it.
struct SendCall {
  void* object = nullptr;
  int32_t object_id = 0;
  void* target = nullptr;
  int32_t reserved = 0;
  std::string name;
  void* call = nullptr;
  void* link = nullptr;
  int32_t flags = 0;
};

// A call of 63/107 as the host received it.
struct CallContextQuery {
  wm_call* call = nullptr;
  void* object = nullptr;
  const void* method = nullptr;
  void* context = nullptr;
};

class WindowMethods {
 public:
  explicit WindowMethods(Host& host);
  WindowMethods(const WindowMethods&) = delete;
  WindowMethods& operator=(const WindowMethods&) = delete;

  // A new object with its records linked; its id is its number unless given.
  std::unique_ptr<WindowObject> make_object(std::optional<double> id = std::nullopt);

  // Calls method `slot` (0: init) of the table the module with this data
  // registered, on the object, under the method name (kept NUL-terminated
  // for the call). Init and term get `context` as their fourth argument.
  // The call's frame environment is the object's unless the call brings one.
  // Nothing when the module registered no method at that slot, or the call
  // runs already.
  std::optional<int32_t> call(const void* module_data, int32_t slot, WindowObject& object,
                              std::string_view method, RoutineCall& call, void* context = nullptr);

  // The object whose method runs on this thread (the innermost); null
  // outside a method.
  static WindowObject* running_object();

  // 63/107 answers this context instead of the frame's; null: the frame's.
  void set_call_context(slist_ctx* lists) { call_context_.store(lists); }
  slist_ctx* call_context_override() const { return call_context_.load(); }

  // What 233/14 and 63/107 received, kept while recording is on.
  CallRecorder<SendCall>& sends() { return sends_; }
  CallRecorder<CallContextQuery>& context_queries() { return queries_; }

 private:
  Host& host_;
  std::atomic<uint64_t> objects_{0};
  std::atomic<slist_ctx*> call_context_{nullptr};
  CallRecorder<SendCall> sends_;
  CallRecorder<CallContextQuery> queries_;
};

// Attaches the window-method driver to the host and installs 233/14, 233/40
// and 63/107.
void install_window_methods(Host& host);

}  // namespace qel::platform
