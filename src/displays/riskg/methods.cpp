// The window methods of qelriskg: the frame methods, the display and
// selector frames, release and query, and the module's entry.
#include "src/displays/riskg/methods.h"

#include "src/displays/common/wm_frame.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/frames.h"
#include "src/displays/riskg/navigate.h"
#include "src/displays/riskg/plot.h"
#include "src/runtime/fn_table.h"
#include "src/runtime/host_services.h"

namespace {

// Adapts the host's window-method calls to the plot, navigation and frame code, and registers the
// methods by slot. Init, term and debug go to the shared wm_frame code, which reaches this
// module's context through the callbacks in kOps. The argument-taking methods here pass their
// fetch status to wm_frame_prologue, stop if it answers nonzero, and otherwise work on the context
// it put in m. Failures of an open are reported through the call's result, while the method itself
// returns 0.
int32_t create(slist_ctx* ctx, mcn_ctx_holder* holder) { return rskg_context_create(ctx, holder); }
void free_context(slist_ctx* ctx, void* context) {
  rskg_context_free(ctx, static_cast<rskg_context*>(context));
}
int32_t* debug_flag(void* context) { return &static_cast<rskg_context*>(context)->debug; }

// Filled by position, so the order must follow the fields of wm_context_ops.
constexpr wm_context_ops kOps{create, free_context, debug_flag};

// Use only after wm_frame_prologue has answered 0; before that m is zero-filled and the context is
// null.
rskg_context* context_of(const wm_method_call& m) { return static_cast<rskg_context*>(m.context); }

}  // namespace

bool rskg_lists_released(wm_call* call, const rskg_context* context) {
  // The root pointer alone decides. On true the result is already set, so callers return 0 at once
  // and must not set another.
  if (context->root != nullptr) return false;
  host_util_msg_print(rskg_msg_table, rskg_msg_no_root);
  wm_frame_result(call, 180, nullptr);
  return true;
}

int32_t rskg_init(wm_call* call, wm_object* object, wm_method_id* method, void* fourth) {
  return wm_frame_init(kOps, call, object, method, fourth);
}

int32_t rskg_term(wm_call* call, wm_object* object, wm_method_id* method, void* fourth) {
  return wm_frame_term(kOps, call, object, method, fourth);
}

int32_t rskg_debug(wm_call* call, wm_object* object, wm_method_id*) {
  return wm_frame_debug(kOps, call, object);
}

// Keeps slot 4 occupied, so that the methods after it keep their numbers.
int32_t rskg_unsupported(wm_call*, wm_object*, wm_method_id*) { return wm_result_unsupported; }

int32_t rskg_open_selector(wm_call* call, wm_object* object, wm_method_id* method) {
  int32_t share = 0;
  char share_missing = 0;
  wm_method_call m{};
  const int32_t status = host_routine_get_args(call, object, 3, 3, nullptr, wm_code_list_id, nullptr,
                                               nullptr, wm_code_char, nullptr, nullptr,
                                               wm_code_list_id, &share, &share_missing);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  if (rskg_lists_released(call, context_of(m))) return 0;
  // Must follow the released test, because the open reads the context's lists. Every nonzero code
  // becomes result 1 with one fixed text; open_result has already dealt with the code's own
  // message.
  if (rskg_selector_open(m.ctx, m.environment, context_of(m), share) != 0)
    wm_frame_result(call, 1, "Error: cannot open selector.");
  else
    wm_frame_result(call, 0, nullptr);
  return 0;
}

int32_t rskg_close_selector(wm_call* call, wm_object* object, wm_method_id* method) {
  wm_method_call m{};
  const int32_t status = host_routine_get_args(call, object, 0, 0, nullptr);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  // Needs no released test: closing works from window ids and the stored environment, not from the
  // lists.
  rskg_selector_close(context_of(m));
  return 0;
}

int32_t rskg_open_display(wm_call* call, wm_object* object, wm_method_id* method) {
  int32_t count = 0;
  void* other = nullptr;
  wm_method_call m{};
  const int32_t status = host_routine_get_args(call, object, 2, 3, &count, wm_code_list_id, nullptr,
                                               nullptr, wm_code_char, nullptr, nullptr, wm_code_list,
                                               &other);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  if (rskg_lists_released(call, context_of(m))) return 0;
  // A third object that passes its instance link on names the frame
  // environment to open in.
  void* environment = m.environment;
  // The count is needed because the third argument is optional. With two arguments, or an object
  // without a link, the environment from the prologue stays in use.
  if (count == 3)
    if (const wm_instance_link* link = wm_frame_link(static_cast<const wm_object*>(other)))
      environment = link->environment;
  if (rskg_display_open(m.ctx, environment, context_of(m)) != 0)
    wm_frame_result(call, 1, "Error: cannot open graphic display.");
  else
    wm_frame_result(call, 0, nullptr);
  return 0;
}

int32_t rskg_close_display(wm_call* call, wm_object* object, wm_method_id* method) {
  wm_method_call m{};
  const int32_t status = host_routine_get_args(call, object, 0, 0, nullptr);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  // This closes the selector window too, if one is open.
  rskg_display_close(context_of(m));
  return 0;
}

int32_t rskg_release(wm_call* call, wm_object* object, wm_method_id* method) {
  wm_method_call m{};
  const int32_t status = host_routine_get_args(call, object, 0, 0, nullptr);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  // The context itself remains, so the close methods and the query can still be called afterwards,
  // while the opens and navigation answer 180.
  rskg_release_lists(m.ctx, context_of(m));
  return 0;
}

int32_t rskg_query(wm_call* call, wm_object* object, wm_method_id* method) {
  wm_method_call m{};
  const int32_t status =
      host_routine_get_args(call, object, 1, 1, nullptr, wm_code_list_id, nullptr, nullptr);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  int32_t id = 0;
  // The return code can be ignored: without a root the id is 0, which is what the caller then
  // receives, and the message has been printed.
  rskg_root_list_id(context_of(m), &id);
  host_routine_set_num(call, 2, id, 0);
  return 0;
}

int32_t qelriskg_register(int32_t flag, void* entry_args) {
  // A method's place in this list is its slot number, so reordering would send host calls to the
  // wrong method. The 12 must match the number of methods listed.
  return rsofptr(flag, static_cast<mcn_entry_out*>(entry_args), 12, rskg_init, rskg_term,
                 rskg_debug, rskg_plot_dataset, rskg_unsupported, rskg_open_selector, rskg_navigate,
                 rskg_close_selector, rskg_open_display, rskg_close_display, rskg_release,
                 rskg_query);
}
