// The services of the host's editor (editor.h) and the parser statistics an
// editor's build reads.
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/kernel_records.h"
#include "platform/host/editor/editor.h"
#include "platform/host/host.h"

namespace qel::platform {
namespace {

// Connects the host's numbered services to the Editor of the running host. The adapters below take
// the parameter list of their service, leave out what the editor has no use for, and return the
// editor's result unchanged; they keep no state and take no lock, as both belong to Editor. The
// editor is looked up again at each call, so a host must be running by then. host_stat_count is
// the exception: it answers from the record it is given. install_host_editor attaches the editor
// first and then registers the adapters.
Editor& editor() { return Host::running()->part<Editor>(); }

// 47: text objects.
host_text* host_text_new(const host_text_create_rec* record) { return editor().text_new(record); }
int32_t host_text_free(host_text* text) { return editor().text_free(text); }
int32_t host_text_attach(host_text* text, host_win_rec* window) {
  return editor().text_attach(text, window);
}
int32_t host_text_rewind(host_text* text, int32_t position) {
  return editor().text_rewind(text, position);
}
// Of the four numbers after the characters only the second, the length, is handed on. They all
// have one type, so a shifted parameter would still compile.
int32_t host_text_add_line(host_text* text, const char* chars, int32_t, int32_t length, int32_t,
                           int32_t) {
  return editor().text_add_line(text, chars, length);
}
int32_t host_text_next_line(host_text* text, const char** chars, int32_t* reserved, int32_t* length,
                            int32_t) {
  return editor().text_next_line(text, chars, reserved, length);
}
int32_t host_text_line_count(host_text* text) { return editor().text_line_count(text); }
int32_t host_text_delete_lines(host_text* text) { return editor().text_delete_lines(text); }
int32_t host_text_show(host_text* text) { return editor().text_show(text); }
int32_t host_text_command(host_text* text, const int32_t* code) {
  return editor().text_command(text, code);
}

// 224: the editor's flags of a text.
int32_t host_edit_readonly(host_text* text, int32_t on, int32_t, int32_t) {
  return editor().edit_readonly(text, on);
}
int32_t host_edit_modified(host_text* text, int32_t mode) {
  return editor().edit_modified(text, mode);
}
// The file may hold at most Editor::include_limit bytes, 16 << 20 = 16,777,216.
int32_t host_edit_include(host_text* text, const char* path, int32_t length, int32_t, int32_t) {
  return editor().edit_include(text, path, length);
}

// 8/118: the file dialog.
int32_t host_dlg_file_select(host_win_rec* window, host_file_choice* result, int32_t, int32_t,
                             const host_file_filters* filters, int32_t, int32_t mode) {
  // The editor takes the filters directly after the result, unlike the service, which has two
  // unused numbers between them.
  return editor().dlg_file_select(window, result, filters, mode);
}

// 32: editor windows.
int32_t host_win_new(void*, host_win_rec** window, int32_t flags, const char* title, int32_t) {
  return editor().win_new(window, flags, title);
}
int32_t host_win_free(host_win_rec* window) { return editor().win_free(window); }
// An area is given by its edges, bottom and right included, while host_win_resize takes a corner
// and a size in rows and columns.
int32_t host_win_area_add(host_win_rec* window, void*, int32_t top, int32_t left, int32_t bottom,
                          int32_t right, int32_t flags) {
  return editor().win_area_add(window, top, left, bottom, right, flags);
}
int32_t host_win_resize(host_win_rec* window, int32_t top, int32_t left, int32_t rows,
                        int32_t columns) {
  return editor().win_resize(window, top, left, rows, columns);
}
int32_t host_win_op49(host_win_rec* window) { return editor().win_op49(window); }
int32_t host_win_op71(void*, void* catalog, int32_t display, const name32* name, void* area,
                      int32_t, int32_t) {
  // The first pointer of the service is dropped and the second is the catalog; both are void*, so
  // the compiler would not notice a swap.
  return editor().win_op71(catalog, display, name, area);
}

// 63: the editor's display calls.
int32_t host_disp_op4() { return editor().disp_pass_end(); }
// The part is not handed on: the editor answers from the window and the text alone.
int32_t host_disp_next_command(host_win_rec* window, host_win_part*, host_text* text, int32_t) {
  return editor().disp_next_command(window, text);
}
int32_t host_disp_op7(host_win_rec* window, host_win_part* part) {
  return editor().disp_teardown(window, part);
}
host_win_part* host_disp_op8(host_win_rec* window, int32_t kind, int32_t, int32_t) {
  return editor().disp_part(window, kind);
}
int32_t host_disp_op105(slist_ctx* ctx) { return editor().disp_op105(ctx); }
int32_t host_disp_op22(name32* libref, name32* catalog, name32* entry, name32* type,
                       int32_t reserved) {
  return editor().disp_op22(libref, catalog, entry, type, reserved);
}
// The message buffer comes without a size, so the caller must provide Editor::message_line_size,
// 200 bytes.
int32_t host_disp_op54(host_save_request* request, int32_t mode, char* message) {
  return editor().disp_op54(request, mode, message);
}

// 201/33, 114/24 and 30/253.
int32_t host_cmd_state(host_win_rec* window, int32_t code, int32_t enabled) {
  return editor().cmd_state(window, code, enabled);
}
int32_t host_v114_op24(void*, char* message, int32_t code) {
  return editor().v114_op24(message, code);
}
// Gives the address of the editor's own record, not a copy: it lasts as long as the editor and is
// not the caller's to free.
host_text_seed_rec* host_util_op253() { return editor().seed_record(); }

// 139/17: what the method parser counted in its statistics block.
int32_t host_stat_count(int32_t letter, const rsk_parser_stats* stats) {
  if (stats == nullptr) return host_edit_bad_request;
  // The letters are case-sensitive, and a count and a refusal share the return value.
  switch (letter) {
    case 's': return stats->compiled;
    case 'f': return stats->failed;
    default: return host_edit_bad_request;
  }
}

}  // namespace

void install_host_editor(Host& host) {
  host.part<Editor>();
  constexpr const char* unit = "host/editor/editor_services";
  // The adapters have internal linkage, so one missing from this list cannot be reached.
  QEL_SERVE(host, unit, host_text_new, host_text_free, host_text_attach, host_text_rewind,
            host_text_add_line, host_text_next_line, host_text_line_count, host_text_delete_lines,
            host_text_show, host_text_command, host_edit_readonly, host_edit_modified,
            host_edit_include, host_dlg_file_select, host_win_new, host_win_free, host_win_area_add,
            host_win_resize, host_win_op49, host_win_op71, host_disp_op4, host_disp_next_command,
            host_disp_op7, host_disp_op8, host_disp_op105, host_disp_op22, host_disp_op54,
            host_cmd_state, host_v114_op24, host_util_op253, host_stat_count);
}

}  // namespace qel::platform
