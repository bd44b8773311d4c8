// The action editor's dialogs, its variable frame and help, and the lists of
// the engine's action and variable names they show.
//
// Who owns which list: every dialog makes its own argument list and deletes
// that list alone (flag 0), so the caller's lists it holds as sublists (the
// message lines, the action names) stay the caller's; the message dialog
// deletes its button list itself. The variable frame's argument list belongs
// to its window once the frame opened.
#include <algorithm>
#include <cstring>
#include <utility>

#include "abi/host_display.h"
#include "abi/host_editor.h"
#include "abi/host_services.h"
#include "abi/host_window.h"
#include "src/routines/acte/acte.h"
#include "src/routines/acte/acte_text.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"

namespace {

constexpr char kLibrary[] = "QELHELP ";
constexpr char kFrameType[] = "FRAME   ";
constexpr char kProgramType[] = "YUL     ";
constexpr int32_t kListSize = 84;
constexpr int32_t kVarsListSize = 71;
constexpr int32_t kTable = 667;
constexpr int32_t kTextSize = 200;  // formatted messages and titles
constexpr int32_t kMostButtons = 4;
constexpr int32_t kNameMost = 32;
constexpr int32_t kTypeMost = 40;
constexpr int32_t kNoAnswer = -2;
// Predefined item names of the list service: the frame's entry and its type.
constexpr int32_t kNameEntry = 3;
constexpr int32_t kNameType = 121;
constexpr int32_t kNulTerminated = -999;  // the name length of a NUL-terminated name
// Variables of this kind are listed in no group.
constexpr int32_t kUnlistedKind = 999;
constexpr uint8_t kInputFlag = 0x08;
constexpr const char* kGroups[] = {"P", "I", "T", "J"};

name32 catalog_name(const char* text) {
  name32 n{};
  n.length = static_cast<int16_t>(std::min<std::size_t>(std::strlen(text), sizeof n.name));
  std::memcpy(n.name, text, static_cast<std::size_t>(n.length));
  return n;
}

int32_t name_length(const char* name) { return static_cast<int32_t>(std::strlen(name)); }

int32_t put_char(SLIST* list, const char* name, const char* text, int32_t length) {
  return host_slist_insert_char(list, text, length, -1, name,
                                name != nullptr ? name_length(name) : 0);
}
int32_t put_text(SLIST* list, const char* name, const char* text) {
  return put_char(list, name, text, name_length(text));
}
int32_t put_int(SLIST* list, const char* name, int32_t value) {
  return host_slist_insert_int(list, value, -1, name, name_length(name));
}
int32_t put_list(SLIST* list, const char* name, const SLIST* sub) {
  return sub != nullptr ? host_slist_insert_list(list, sub->id, -1, name, name_length(name)) : -1;
}

// A list this module made for one call: deleted alone (its sublists are not
// its own) when the call ends, whatever way it ends.
class OwnList {
 public:
  OwnList(slist_ctx* ctx, int32_t size) : ctx_(ctx) {
    if (host_slist_create(&list_, ctx, size) == 0) list_ = nullptr;
  }
  OwnList(const OwnList&) = delete;
  OwnList& operator=(const OwnList&) = delete;
  ~OwnList() {
    if (list_ != nullptr) host_slist_delete_id(list_->id, 0, ctx_);
  }
  SLIST* get() const { return list_; }
  // Hands the list over to a new owner.
  SLIST* release() { return std::exchange(list_, nullptr); }

 private:
  slist_ctx* ctx_;
  SLIST* list_ = nullptr;
};

// Runs a modal frame of RSKACT on the argument list: 0 when it ran, else
// the host's status.
int32_t run_frame(void* window, const char* entry, const SLIST* args) {
  const name32 catalog = catalog_name("RSKACT");
  const name32 frame = catalog_name(entry);
  host_frame_params params{};
  params.list = args->id;
  return host_call_frame(kLibrary, &catalog, &frame, kFrameType, window, 0, 0, &params, 0, 0);
}

// The buttons message cut at its commas into at most four trimmed texts.
bool fill_buttons(SLIST* buttons, int32_t message) {
  char text[kTextSize];
  const int32_t n = msg_format(nullptr, text, kTextSize, kTable, message);
  for (int32_t at = 0, made = 0; at < n && made < kMostButtons; ++made) {
    const char* comma = static_cast<const char*>(std::memchr(text + at, ',', n - at));
    const int32_t end = comma != nullptr ? static_cast<int32_t>(comma - text) : n;
    int length = 0, start = 0;
    str_justify(text + at, end - at, 'l', &length, &start);
    if (put_char(buttons, nullptr, text + at, length) != 0) return false;
    at = end + 1;
  }
  return true;
}

// ACTSAVE and ACTOPEN: the chosen name replaces `name` when the frame gives
// one; the answer is the frame's RC, or -2 when none was read.
int32_t name_dialog(slist_ctx* ctx, void* window, const char* entry, SLIST* names, name32* name) {
  acte_blank_line(ctx);
  OwnList args(ctx, kListSize);
  SLIST* a = args.get();
  if (a == nullptr || name == nullptr) return acte_failed;
  const int32_t current = std::clamp<int32_t>(name->length, 0, kNameMost);
  if ((put_list(a, "ACTNAMES", names) | put_char(a, "ACTION", name->name, current) |
       put_int(a, "RC", 0)) != 0)
    return acte_failed;
  if (run_frame(window, entry, a) != 0) return kNoAnswer;
  int32_t rc = 0;
  if (host_slist_get_int(a, "RC", 2, 1, 1, &rc, 0) != 0) return kNoAnswer;
  const char* text = nullptr;
  int16_t length = 0;
  if (rc >= 0 && host_slist_get_char(a, "ACTION", 6, 1, 1, &text, &length, nullptr, 0) == 0 &&
      length > 0 && text != nullptr) {
    const int32_t kept = str_trimlen(text, std::min<int32_t>(length, kNameMost));
    str_copy_pad(text, kept, name->name, sizeof name->name);
    name->length = static_cast<int16_t>(kept);
  }
  return rc;
}

// The instance link a message to a frame object travels with, or none.
wm_instance_link* link_of(const wm_object* object) {
  if (object == nullptr || object->instance == nullptr ||
      (object->flags & wm_object_no_link) != 0 ||
      (object->instance->flags & wm_instance_no_link) != 0)
    return nullptr;
  return object->instance->link;
}

int32_t send(wm_object* object, int32_t id, const char* message, wm_instance_link* link) {
  return host_routine_send(object, id, nullptr, 0, message, name_length(message),
                           link != nullptr ? link->message_block : nullptr, link, 0);
}

// ALLVARS's groups: which variables each lists.
bool in_group(char group, const rsk_var* var) {
  if (var->kind == kUnlistedKind) return false;
  switch (group) {
    case 'P': return true;
    case 'I': return (var->kind_flags & kInputFlag) != 0 || var->kind == 3;
    case 'T':
      return var->kind == 2 || var->kind == 4 || var->kind == 5 || var->kind == 6 ||
             var->kind == 8 || var->kind == 9 || var->kind == 13;
    case 'J': return var->kind == 5 || var->kind == 8 || var->kind == 13;
    default: return false;
  }
}

int32_t counted_length(const counted_str& text) {
  return text.text != nullptr ? std::max<int32_t>(text.length, 0) : 0;
}

// A new list appended to `parent` under `name`, which owns it from then on;
// null when it could not be made or appended.
SLIST* new_sublist(slist_ctx* ctx, SLIST* parent, const char* name) {
  OwnList made(ctx, kListSize);
  if (made.get() == nullptr || put_list(parent, name, made.get()) != 0) return nullptr;
  return made.release();
}

// A variable's sublist of its group: NAME, LABEL and TYPE.
bool add_variable(slist_ctx* ctx, rskcon* engine, SLIST* group, int32_t number,
                  const rsk_var* var) {
  char name[12];
  host_util_snprintf(name, sizeof name, "%d", number);
  SLIST* entry = new_sublist(ctx, group, name);
  if (entry == nullptr) return false;
  char type[kTypeMost];
  const int32_t type_length = std::clamp<int32_t>(
      appc_vartype_name_copy(engine, var->type_code, type, kTypeMost), 0, kTypeMost);
  return (put_char(entry, "NAME", var->name.text, counted_length(var->name)) |
          put_char(entry, "LABEL", var->props.head.text, counted_length(var->props.head)) |
          put_char(entry, "TYPE", type, type_length)) == 0;
}

rsk_directory* directory_of(const acte_env* env) {
  return env != nullptr && env->conn != nullptr ? env->conn->objects : nullptr;
}

}  // namespace

extern "C" {

int32_t acte_msg_dialog(slist_ctx* ctx, void* window, SLIST* messages, const char* kind,
                        int32_t buttons, const counted_str* title) {
  acte_blank_line(ctx);
  OwnList pblist(ctx, kListSize);
  if (pblist.get() == nullptr || !fill_buttons(pblist.get(), buttons)) return acte_failed;
  OwnList args(ctx, kListSize);
  SLIST* a = args.get();
  if (a == nullptr) return acte_failed;
  const bool titled = title != nullptr && title->text != nullptr && title->length > 0;
  if ((put_list(a, "MSGLIST", messages) | put_char(a, "WTYPE", kind != nullptr ? kind : " ", 1) |
       put_list(a, "PBLIST", pblist.get()) |
       put_char(a, "WNAME", titled ? title->text : " ",
                titled ? std::min<int32_t>(title->length, std::max<int32_t>(title->size, 0)) : 1) |
       put_int(a, "RC", 0)) != 0)
    return acte_failed;
  int32_t answer = run_frame(window, "MSGDLG", a);
  if (answer == 0) host_slist_get_int(a, "RC", 2, 1, 1, &answer, 0);
  return answer;
}

int32_t acte_ask_list(slist_ctx* ctx, void* window, SLIST* messages, const char* kind,
                      int32_t buttons, int32_t title) {
  char text[kTextSize];
  const int32_t n = msg_format(nullptr, text, kTextSize - 1, kTable, title);
  text[n] = '\0';
  const counted_str counted{static_cast<uint16_t>(kTextSize), static_cast<uint16_t>(n), text};
  return acte_msg_dialog(ctx, window, messages, kind, buttons, &counted);
}

int32_t acte_ask_text(slist_ctx* ctx, void* window, counted_str* text, const char* kind,
                      int32_t buttons, int32_t title) {
  OwnList lines(ctx, kListSize);
  if (lines.get() == nullptr) return -1;
  const int32_t n = text != nullptr && text->text != nullptr
                        ? std::clamp<int32_t>(text->length, 0, text->size)
                        : 0;
  if (put_char(lines.get(), nullptr, n > 0 ? text->text : " ", n > 0 ? n : 1) != 0) return -1;
  return acte_ask_list(ctx, window, lines.get(), kind, buttons, title);
}

int32_t acte_ask(slist_ctx* ctx, void* window, int32_t message, const char* kind, int32_t buttons,
                 int32_t title) {
  char text[kTextSize];
  const int32_t n = msg_format(nullptr, text, kTextSize - 1, kTable, message);
  text[n] = '\0';
  counted_str counted{static_cast<uint16_t>(kTextSize), static_cast<uint16_t>(n), text};
  return acte_ask_text(ctx, window, &counted, kind, buttons, title);
}

int32_t acte_ask_save_name(slist_ctx* ctx, void* window, SLIST* names, name32* name) {
  return name_dialog(ctx, window, "ACTSAVE", names, name);
}

int32_t acte_ask_open_name(slist_ctx* ctx, void* window, SLIST* names, name32* name) {
  return name_dialog(ctx, window, "ACTOPEN", names, name);
}

int32_t acte_vars_open(slist_ctx* ctx, host_win_rec* window, int32_t* geometry, char mode,
                       SLIST* varlist, SLIST* allvars, SLIST* share, int32_t* frame) {
  const int32_t display = host_disp_current(host_current_session_record());
  host_disp_rec* record = host_disp_record(display);
  acte_blank_line(ctx);
  geometry[2] = window != nullptr ? window->rows : -1;
  geometry[3] = window != nullptr ? window->columns : -1;
  OwnList args(ctx, kVarsListSize);
  SLIST* a = args.get();
  if (a == nullptr) return acte_failed;
  const char* entry_name = host_slist_name_text(ctx, kNameEntry);
  const char* type_name = host_slist_name_text(ctx, kNameType);
  if (entry_name == nullptr || type_name == nullptr ||
      (put_char(a, "MODE", &mode, 1) | put_int(a, "NROW", geometry[0]) |
       put_int(a, "NCOL", geometry[1]) | put_int(a, "EROW", geometry[2]) |
       put_int(a, "ECOL", geometry[3]) | put_int(a, "VARLIST", varlist ? varlist->id : 0) |
       put_int(a, "ALLVARS", allvars ? allvars->id : 0) |
       put_int(a, "SHARE", share ? share->id : 0) | put_text(a, "LIBNAME", "QELHELP") |
       put_text(a, "CATALOG", "RSKACT") |
       host_slist_insert_char(a, "ACTVARS", 7, -1, entry_name, kNulTerminated) |
       host_slist_insert_char(a, "FRAME", 5, -1, type_name, kNulTerminated)) != 0)
    return acte_failed;
  if (record != nullptr) record->flags |= host_disp_flag_frame_open;
  const name32 catalog = catalog_name("RSKACT");
  const name32 entry = catalog_name("ACTVARS");
  if (frame != nullptr) *frame = 0;
  // A frame the host did not open holds nothing: its list goes, and the
  // display's frame word still names an older window, which is not ours.
  if (host_disp_frame_run(window, kLibrary, &catalog, &entry, kFrameType, 'A', 0, 'C', 'R', nullptr,
                          a->id) != 0)
    return acte_no_window;
  args.release();  // the window's now
  const int32_t id = record != nullptr ? host_disp_window_id(record->frame) : 0;
  if (frame != nullptr) *frame = id;
  if (id == 0) return acte_no_window;
  host_disp_activate(display, 0, window);
  return 0;
}

int32_t acte_vars_refresh(slist_ctx*, SLIST* share) {
  int32_t ids[3] = {};
  wm_object* objects[3] = {};
  const char* names[3] = {"SELF", "MODEL", "FRAME"};
  for (int k = 0; k < 3; ++k)
    if (share == nullptr ||
        host_slist_get_int(share, names[k], name_length(names[k]), 1, 1, &ids[k], 0) != 0 ||
        ids[k] == 0)
      return -1;
  for (int k = 0; k < 3; ++k)
    if ((objects[k] = host_routine_object(ids[k])) == nullptr) return -1;
  wm_instance_link* link = link_of(objects[0]);
  send(objects[1], ids[1], "_UPDATE_", link);
  return send(objects[2], ids[2], "_REFRESH_", link);
}

int32_t acte_help(slist_ctx* ctx, void* window) {
  acte_blank_line(ctx);
  OwnList args(ctx, kListSize);
  SLIST* a = args.get();
  if (a == nullptr || (put_text(a, "TOPIC", "METHOD2") | put_int(a, "RC", 0)) != 0)
    return acte_failed;
  const name32 catalog = catalog_name("RISKUI");
  const name32 entry = catalog_name("RISKHELP");
  host_frame_params params{};
  params.list = a->id;
  int32_t answer =
      host_call_program(kLibrary, &catalog, &entry, kProgramType, window, 0, &params, 0, ctx);
  if (answer == 0) host_slist_get_int(a, "RC", 2, 1, 1, &answer, 0);
  return answer;
}

int32_t acte_names_fill(slist_ctx* ctx, acte_env* env, SLIST* list) {
  if (list == nullptr || host_slist_delete(list, slist_keep_list, ctx) != 0) return acte_failed;
  rsk_directory* dir = directory_of(env);
  if (dir == nullptr) return 0;
  for (const rsk_node* node = dir->actions.chain.first; node != nullptr; node = node->next) {
    if (node->entry == nullptr) continue;
    if (put_char(list, nullptr, node->entry->name.text, counted_length(node->entry->name)) != 0)
      return acte_failed;
  }
  return 0;
}

int32_t acte_vars_fill(slist_ctx* ctx, acte_env* env, SLIST* list) {
  // The groups of an earlier fill are this list's alone: they go with it.
  if (list == nullptr || host_slist_delete(list, slist_keep_list | slist_with_sublists, ctx) != 0)
    return acte_failed;
  rsk_directory* dir = directory_of(env);
  for (const char* g : kGroups) {
    SLIST* group = new_sublist(ctx, list, g);
    if (group == nullptr) return acte_failed;
    if (dir == nullptr) continue;
    int32_t number = 0;
    for (const rsk_node* node = dir->variables.chain.first; node != nullptr; node = node->next) {
      if (node->var == nullptr || !in_group(g[0], node->var)) continue;
      if (!add_variable(ctx, env->conn, group, ++number, node->var)) return acte_failed;
    }
  }
  return 0;
}

}  // extern "C"
