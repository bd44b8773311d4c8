// The window methods of qelrisky: the frame methods over the shared frame of
// the display modules, the curve display, the data-set and bond-list reads,
// the write-back, and the module's entry.
#include <algorithm>
#include <cstring>

#include "src/displays/common/wm_frame.h"
#include "src/displays/risky/context.h"
#include "src/displays/risky/yield.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/fn_table.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"

namespace {

int32_t create(slist_ctx* ctx, mcn_ctx_holder* holder) { return rskgy_context_new(ctx, holder); }
void free_context(slist_ctx* ctx, void* context) {
  rskgy_context_free(ctx, static_cast<rskgy_context*>(context));
}
int32_t* debug_flag(void* context) { return &static_cast<rskgy_context*>(context)->debug; }

// The shared frame reaches this module's context through these three functions, matched by
// position: make, free, and the address of the debug flag.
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
// Fills a slot of the registration table that has no method behind it.
int32_t rsky_unsupported(wm_call*, wm_object*, wm_method_id*) { return wm_result_unsupported; }

rskgy_context* context_of(const wm_method_call& m) { return static_cast<rskgy_context*>(m.context); }

constexpr int32_t kMsgTable = 598;
constexpr int32_t kMessageRoom = 200;

// Return code 1 with message 598/number (formatted with the insertions), or
// return code 0.
template <typename... A>
void answer(wm_call* call, bool failed, int32_t number, A... insertions) {
  // Success clears the message as well; the insertions are formatted only on failure.
  if (!failed) {
    wm_frame_result(call, 0, nullptr);
    return;
  }
  char text[kMessageRoom + 1];
  const int32_t n = msg_format(nullptr, text, kMessageRoom, kMsgTable, number, insertions...);
  // The formatted length is forced into 0 to 200, so the terminator stays inside the 201
  // characters even if the formatter returns a negative or larger number.
  text[std::clamp(n, 0, kMessageRoom)] = '\0';
  wm_frame_result(call, 1, text);
}

// A label as the workers take it: its length and text, cut to 256
// characters.
host_ds_label label_of(const char* text, int32_t length) {
  // A null text or a negative length gives an empty label, and a length of 300 is cut to 256. The
  // text gets no terminator of its own, so the length goes with it.
  host_ds_label label{};
  label.length = static_cast<int16_t>(std::clamp<int32_t>(text != nullptr ? length : 0, 0,
                                                          sizeof label.text));
  if (label.length > 0) std::memcpy(label.text, text, static_cast<std::size_t>(label.length));
  return label;
}

}  // namespace

// The pattern of all the methods below: fetch the arguments, let the prologue check them and fill
// `m`, call the worker, then report through `answer`. A nonzero prologue status goes straight
// back; a worker's failure still returns 0, since the return code and message carry it.
int32_t rsky_open(wm_call* call, wm_object* object, wm_method_id* method) {
  wm_method_call m{};
  const int32_t status = host_routine_get_args(call, object, 2, 2, nullptr, wm_code_list_id, nullptr,
                                               nullptr, wm_code_char, nullptr, nullptr);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  answer(call, RSKGYO(m.ctx, m.environment, wm_object_id(call), context_of(m)) != 0, 619);
  return 0;
}

int32_t rsky_read_dataset(wm_call* call, wm_object* object, wm_method_id* method) {
  const char* name = nullptr;
  int32_t name_length = 0;
  const char* text = nullptr;
  int32_t text_length = 0;
  void* varlist = nullptr;
  int32_t count = 0;
  wm_method_call m{};
  // The VARLIST is the one argument a caller may leave out.
  const int32_t status = host_routine_get_args(
      call, object, 4, 5, &count, wm_code_list_id, nullptr, nullptr, wm_code_char, nullptr,
      nullptr, wm_code_char, &name, &name_length, wm_code_char, &text, &text_length, wm_code_list,
      &varlist);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  // Makes a null name and a negative length both mean an empty name, so the parser and the message
  // below get a usable pair.
  if (name_length < 0 || name == nullptr) name_length = 0;
  name32 libref{}, member{};
  int32_t levels = 0;
  // Exactly two levels are required: WORK.CURVES passes, while CURVES alone is answered with
  // message 443.
  if (host_util_name_parse(4, name, name_length, &levels, 2, &libref, &member) != 0 || levels != 2 ||
      libref.length > 8) {
    answer(call, true, 443, name_length, name != nullptr ? name : "");
    return 0;
  }
  char lib[8];
  // The worker takes the libref as 8 blank-padded characters without a length.
  str_copy_pad(libref.name, libref.length, lib, sizeof lib);
  const host_ds_label label = label_of(text, text_length);
  // The fifth argument is passed on only when it was given; otherwise null makes RSKGYRD form the
  // pairs from the data set's numeric variables.
  const int32_t read = RSKGYRD(m.ctx, wm_object_id(call), context_of(m), lib, &member, &label,
                               count == 5 ? static_cast<SLIST*>(varlist) : nullptr);
  // The worker returns a curve count, so 0 curves is still a success and only negative values are
  // failures.
  answer(call, read < 0, 620);
  return 0;
}

// The bond list is the third argument and the label the fourth. RSKGYRL returns 0 and not a count
// when it succeeds, hence the test for nonzero, which also reports an empty list as a failure.
int32_t rsky_read_list(wm_call* call, wm_object* object, wm_method_id* method) {
  void* bonds = nullptr;
  const char* text = nullptr;
  int32_t text_length = 0;
  wm_method_call m{};
  const int32_t status = host_routine_get_args(
      call, object, 4, 4, nullptr, wm_code_list_id, nullptr, nullptr, wm_code_char, nullptr,
      nullptr, wm_code_list, &bonds, wm_code_char, &text, &text_length);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  const host_ds_label label = label_of(text, text_length);
  answer(call,
         RSKGYRL(m.ctx, wm_object_id(call), context_of(m), static_cast<SLIST*>(bonds), &label) != 0,
         621);
  return 0;
}

int32_t rsky_write_list(wm_call* call, wm_object* object, wm_method_id* method) {
  wm_method_call m{};
  const int32_t status = host_routine_get_args(call, object, 2, 2, nullptr, wm_code_list_id, nullptr,
                                               nullptr, wm_code_char, nullptr, nullptr);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  // The result counts the bonds written back, so 0, nothing edited, is a success.
  answer(call, RSKGYWL(m.ctx, context_of(m)) < 0, 622);
  return 0;
}

// The 8 is the number of functions that follow, and their order decides which method each one
// answers. Adding one means changing the count, and the unsupported entry must stay to keep the
// later ones in place.
int32_t qelrisky_register(int32_t flag, void* entry_args) {
  return rsofptr(flag, static_cast<mcn_entry_out*>(entry_args), 8, rsky_init, rsky_term,
                 rsky_debug, rsky_open, rsky_unsupported, rsky_read_dataset, rsky_read_list,
                 rsky_write_list);
}
