// The window methods of qelrisky: the frame methods over the shared frame of
// the display modules, and the module's entry. Slots 3 and 5 to 7 (open the
// curve display, read a data set or a bond list, write the list back) answer
// -1 like the unsupported slot until their workers exist.
#include "src/displays/common/wm_frame.h"
#include "src/displays/risky/context.h"
#include "src/runtime/fn_table.h"

namespace {

int32_t create(slist_ctx* ctx, mcn_ctx_holder* holder) { return rskgy_context_new(ctx, holder); }
void free_context(slist_ctx* ctx, void* context) {
  rskgy_context_free(ctx, static_cast<rskgy_context*>(context));
}
int32_t* debug_flag(void* context) { return &static_cast<rskgy_context*>(context)->debug; }

constexpr wm_context_ops kOps{create, free_context, debug_flag};

int32_t rsky_init(wm_call* call, wm_object* object, wm_method_id* method, void* fourth) {
  return wm_frame_init(kOps, call, object, method, fourth);
}
int32_t rsky_term(wm_call* call, wm_object* object, wm_method_id* method, void* fourth) {
  return wm_frame_term(kOps, call, object, method, fourth);
}
int32_t rsky_debug(wm_call* call, wm_object* object, wm_method_id*) {
  return wm_frame_debug(kOps, call, object);
}
int32_t rsky_unsupported(wm_call*, wm_object*, wm_method_id*) { return wm_result_unsupported; }

}  // namespace

int32_t qelrisky_register(int32_t flag, void* entry_args) {
  return rsofptr(flag, static_cast<mcn_entry_out*>(entry_args), 8, rsky_init, rsky_term,
                 rsky_debug, rsky_unsupported, rsky_unsupported, rsky_unsupported,
                 rsky_unsupported, rsky_unsupported);
}
