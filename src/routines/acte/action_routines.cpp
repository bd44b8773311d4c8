// Module qelacte's routines: edit an action named plainly (routine 1) or by
// the catalog entry that holds it (routine 2).
#include <algorithm>
#include <cstring>

#include "abi/mcn_fn.h"
#include "src/routines/acte/acte_editor.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/fn_table.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"

namespace {

// Both routines follow one path: fetch the arguments from the host, check them, fill a fresh
// acte_state, start the editor and hand back a code with a message. A failure to fetch arguments
// goes straight back as the function's own return value. Later outcomes travel in the code
// argument while the function returns 0.
constexpr int32_t table_acte = 667;
constexpr int32_t msg_bad_arguments = 1100;
constexpr int32_t table_names = 421;
constexpr int32_t msg_bad_entry_name = 3012;
constexpr int32_t bad_arguments = -998;
constexpr int32_t message_size = 200;
constexpr int32_t name_most = 256;

// The message a routine hands back, behind its state.
struct Message {
  // The text has no initial value, so length is what marks it empty; the two must be passed on
  // together.
  char text[message_size];
  int32_t length = 0;
};

// Only capitals match, and the 0 that both routines preset is refused like any other character.
bool valid_mode(char mode) { return mode == 'B' || mode == 'E' || mode == 'N'; }

slist_ctx* caller_context(wm_call* call) {
  return call != nullptr && call->frame != nullptr ? call->frame->lists : nullptr;
}

// The routine's two results: the return code (declared argument 1) and the
// message (declared argument 2).
int32_t finish(wm_call* call, int32_t code, const Message& message) {
  // The host's positions run one above the declared ones, so a code of -998 for declared argument
  // 1 is set at 2.
  host_routine_set_num(call, 2, code, 0);
  host_routine_set_char(call, 3, message.text, message.length);
  return 0;
}

int32_t refuse_arguments(wm_call* call, Message& message) {
  message.length = msg_format(nullptr, message.text, message_size, table_acte, msg_bad_arguments);
  return finish(call, bad_arguments, message);
}

}  // namespace

extern "C" {

int32_t qelacte_register(int32_t flag, void* entry_args) {
  // Order matters: the first address is routine 1, the second routine 2, and the count passed
  // below must match the table.
  static void* const routines[] = {reinterpret_cast<void*>(&acte_edit),
                                   reinterpret_cast<void*>(&acte_edit_entry)};
  return mcn_register_routines(flag, static_cast<mcn_entry_out*>(entry_args), routines, 2);
}

int32_t acte_edit(wm_call* call, void* object) {
  acte_state state{};
  Message message;
  int32_t count = 0;
  int32_t list_id = 0;
  char list_missing = 0;
  char mode = 0;
  const char* name = nullptr;
  int32_t name_length = 0;
  // The code and message arguments get null destinations because they are outputs, set later
  // through finish.
  const int32_t status = host_routine_get_args(
      call, object, 5, 5, &count, wm_code_num_result, nullptr, nullptr, wm_code_char, nullptr,
      nullptr, wm_code_list_id, &list_id, &list_missing, wm_code_one_char, &mode, 'U', wm_code_char,
      &name, &name_length);
  if (status != 0) return status;
  if (name == nullptr || name_length <= 0) return refuse_arguments(call, message);
  // A 300-character name is cut to 256, which also keeps the length within int16_t.
  const int32_t kept = std::min(name_length, name_most);
  str_copy_pad(name, kept, state.name, sizeof state.name);
  state.name_length = static_cast<int16_t>(kept);
  if (!valid_mode(mode)) return refuse_arguments(call, message);

  state.mode = mode;
  const int32_t result = acte_start_edit(&state, caller_context(call), nullptr, nullptr);
  message.length = 0;
  return finish(call, result, message);
}

int32_t acte_edit_entry(wm_call* call, void* object) {
  acte_state state{};
  Message message;
  int32_t count = 0;
  const char* name = nullptr;
  int32_t name_length = 0;
  char mode = 0;
  const int32_t status = host_routine_get_args(
      call, object, 4, 4, &count, wm_code_num_result, nullptr, nullptr, wm_code_char, nullptr,
      nullptr, wm_code_char, &name, &name_length, wm_code_one_char, &mode, 'U');
  if (status != 0) return status;
  if (name == nullptr || name_length <= 0 || !valid_mode(mode))
    return refuse_arguments(call, message);

  state.mode = mode;
  // On failure the parser has already written its own message, so that text goes back instead of
  // the general bad-arguments one.
  if (acte_parse_entry_name(name, name_length, acte_entry_type, state.libref, &state.catalog,
                            &state.entry, state.type, message.text, &message.length) != 0)
    return finish(call, bad_arguments, message);
  const int32_t result = acte_start_edit_entry(&state, caller_context(call));
  return finish(call, result, message);
}

// Accepts three or four levels; fewer are refused even when the host parse succeeds. The message
// buffer must hold message_size bytes, since no size is passed, while message_length may be null.
int32_t acte_parse_entry_name(const char* text, int32_t length, const char* default_type,
                              char* libref, name32* catalog, name32* entry, char* type,
                              char* message, int32_t* message_length) {
  int32_t levels = 0;
  name32 libref_part{};
  name32 type_part{};
  if (host_util_name_parse(0, text, length, &levels, 4, &libref_part, catalog, entry,
                           &type_part) != 0 ||
      levels < 3) {
    const int32_t n =
        msg_format(nullptr, message, message_size, table_names, msg_bad_entry_name);
    if (message_length != nullptr) *message_length = n;
    return bad_arguments;
  }
  // The clamp keeps the read inside the 32-character part: a length of 40 becomes 32, and -1
  // becomes 0.
  str_copy_pad(libref_part.name, std::clamp<int>(libref_part.length, 0, 32), libref, 8);
  // With three levels the type comes from default_type, which must supply 8 readable bytes.
  if (levels == 4)
    str_copy_pad(type_part.name, std::clamp<int>(type_part.length, 0, 32), type, 8);
  else
    std::memcpy(type, default_type, 8);
  return 0;
}

}  // extern "C"
