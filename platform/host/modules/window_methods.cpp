// Window-method calls over the routine calls, the inherited method (233/14)
// and the caller's list context (63/107).
#include "platform/host/modules/window_methods.h"

#include <string>

#include "abi/host_services.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/host.h"
#include "platform/host/modules/function_tables.h"

namespace qel::platform {
namespace {

thread_local WindowObject* t_running = nullptr;

// The records of the window-method calls running on this thread, innermost
// first: what 63/107 takes for a call record, by address alone.
struct RunningRecord {
  const wm_call* record;
  const RunningRecord* outer;
};
thread_local const RunningRecord* t_records = nullptr;

bool running_here(const wm_call* call) {
  for (const RunningRecord* r = t_records; r != nullptr; r = r->outer)
    if (r->record == call) return true;
  return false;
}

}  // namespace

WindowObject::WindowObject(uint64_t n, double object_id) : number(n), id(object_id) {
  environment.object = n;
  link.environment = &environment;
  instance.link = &link;
  record.instance = &instance;
}

WindowMethods::WindowMethods(Host& host) : host_(host) {}

std::unique_ptr<WindowObject> WindowMethods::make_object(std::optional<double> id) {
  const uint64_t number = ++objects_;
  auto object = std::make_unique<WindowObject>(number, id.value_or(static_cast<double>(number)));
  object->display = host_.part<DisplayManager>().new_display();
  return object;
}

WindowObject* WindowMethods::running_object() { return t_running; }

std::optional<int32_t> WindowMethods::call(const void* module_data, int32_t slot,
                                           WindowObject& object, std::string_view method,
                                           RoutineCall& call, void* context) {
  using Method = int32_t (*)(wm_call*, wm_object*, wm_method_id*);
  using FrameMethod = int32_t (*)(wm_call*, wm_object*, wm_method_id*, void*);
  if (slot < 0) return std::nullopt;
  void* entry = host_.part<FunctionTables>().entry(module_data, slot);
  if (entry == nullptr) return std::nullopt;

  const std::string name(method);  // NUL-terminated for the method
  wm_method_id identity{};
  identity.name = name.c_str();
  identity.length = static_cast<int32_t>(name.size());
  call.set_object(&object.record, object.id);
  if (call.frame_.environment == nullptr) call.frame_.environment = &object.environment;
  call.slots_[1].number = slot;

  // While the method runs, the object is the thread's running object and
  // its display the thread's current one.
  struct Running {
    DisplayManager& displays;
    WindowObject* outer;
    int32_t outer_display;
    RunningRecord record;
    Running(DisplayManager& d, WindowObject& o, const wm_call* call)
        : displays(d), outer(t_running), outer_display(d.current_display()), record{call, t_records} {
      t_running = &o;
      t_records = &record;
      displays.set_current_display(o.display);
    }
    ~Running() {
      t_running = outer;
      t_records = record.outer;
      displays.set_current_display(outer_display);
    }
  };
  DisplayManager& displays = host_.part<DisplayManager>();
  return host_.part<HostRoutines>().run(call, [&](wm_call* record) {
    Running running(displays, object, record);
    if (slot <= 1)
      return reinterpret_cast<FrameMethod>(entry)(record, &object.record, &identity, context);
    return reinterpret_cast<Method>(entry)(record, &object.record, &identity);
  });
}

namespace {

// 233/14: records the call and answers 0, or the status planned for the fault
// point "routine.send". A message to a frame object is also kept on the
// object (the display manager's).
int32_t host_routine_send(void* object, int32_t object_id, void* target, int32_t reserved,
                          const char* name, int32_t name_length, void* call, void* link,
                          int32_t flags) {
  Host* host = Host::running();
  if (host == nullptr) return -1;
  SendCall sent;
  sent.object = object;
  sent.object_id = object_id;
  sent.target = target;
  sent.reserved = reserved;
  if (name != nullptr && name_length > 0)
    sent.name.assign(name, static_cast<std::size_t>(name_length));
  sent.call = call;
  sent.link = link;
  sent.flags = flags;
  std::string message = sent.name;
  host->part<WindowMethods>().sends().add(std::move(sent));
  const int32_t status = host->faults().take("routine.send");
  host->part<DisplayManager>().note_send(object, message, status);
  return status;
}

// 233/40: the record of a live frame object, null for any other id.
wm_object* host_routine_object(int32_t id) {
  Host* host = Host::running();
  if (host == nullptr) return nullptr;
  const auto found = host->part<DisplayManager>().frame_object(id);
  return found ? found->record : nullptr;
}

// 63/107: the list context of the calling application: the one a test set,
// else the calling frame's when the first argument is the record of a
// window-method call running on this thread, else the host's routine
// context. Callers pass other records there (the action editor its own
// state): the argument is compared by address and read only once it is
// known to be a running call's record.
slist_ctx* host_disp_call_context(wm_call* call, void* object, const void* method, void* context) {
  Host* host = Host::running();
  if (host == nullptr) return nullptr;
  WindowMethods& methods = host->part<WindowMethods>();
  methods.context_queries().add({call, object, method, context});
  if (slist_ctx* set = methods.call_context_override()) return set;
  HostRoutines& routines = host->part<HostRoutines>();
  if (call != nullptr && running_here(call) && call->frame != nullptr &&
      call->frame->lists != nullptr)
    return call->frame->lists;
  return routines.context();
}

}  // namespace

void install_window_methods(Host& host) {
  host.part<WindowMethods>();
  constexpr const char* unit = "host/modules/window_methods";
  QEL_SERVE(host, unit, host_routine_send, host_routine_object, host_disp_call_context);
}

}  // namespace qel::platform
