// The action editor's engine room: an action held as a host list (its
// catalog entry of type RAZE24), the editor's working record, the moves of
// an action between its entry, its list, the editor's text and the kernel's
// engine, and the compile of its text by the kernel's method parser.
//
// action_entry.cpp: the entry, the list and the text; action_compile.cpp:
// the parser's environment, the compile, the build and its messages;
// action_dialogs.cpp: the dialogs, the variable frame and the name lists.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/host_store.h"
#include "abi/kernel_records.h"

struct host_text;
struct host_win_rec;

// The action's catalog entry type.
inline constexpr char acte_entry_type[9] = "RAZE24  ";
// The version every written action carries.
inline constexpr char acte_version[9] = "V9      ";

// The parser's record: the engine, then the state the parser's init makes.
using acte_env = appa_parser;

// The editor's working record while an action is edited (zero-filled at the
// editor's start).
struct acte_rec {
  rskcon* engine;  // given to the editor, or null
  SLIST* names;    // the action names (the name dialogs fill it)
  int32_t names_id;
  SLIST* allvars;  // ALLVARS
  int32_t allvars_id;
  char target_libref[8];
  name32 target_catalog;
  name32 target_entry;
  char target_type[8];
  SLIST* template_list;       // its KIND seeds a new action's kind, or null
  char entry_description[200];  // NUL-terminated, at most 199 characters
  SLIST* action;  // the action list
  int32_t action_id;
  SLIST* codeseg;  // CODESEGMENT
  int32_t codeseg_id;
  SLIST* stmttext;  // STMTTEXT
  int32_t stmttext_id;
  counted_str kind;  // capacity 40, over kind_text
  char kind_text[40];
  name32 name;
  int16_t desc_length;
  char desc[256];
  int32_t actvars_window;  // the ACTVARS frame's window id
  SLIST* varlist;          // VARLIST
  int32_t varlist_id;
  SLIST* share;  // SHARE
  int32_t share_id;
  char mode;         // 'B' browse, 'E' edit, 'N' new
  char engine_flag;  // 'Y' when an engine was given, else 'N'
  uint8_t content;   // 1 once an action was loaded for editing or saved
  uint8_t not_built;
  uint8_t not_saved;
  counted_str* build_msg;  // the parser state's build messages
  counted_str* log_msg;    // the parser state's log
  int32_t compile_position;
};

extern "C" {

// ---- The action entry, its list and the editor's text -----------------------

// Result codes.
inline constexpr int32_t acte_entry_absent = -994;
inline constexpr int32_t acte_entry_unopened = -995;
inline constexpr int32_t acte_entry_unwritable = -996;
inline constexpr int32_t acte_entry_empty = -997;
inline constexpr int32_t acte_failed = -999;

int32_t acte_entry_read(const int32_t* selector, slist_ctx* ctx, void* catalog,
                        const name32* entry, int32_t* list_id, char* description);
int32_t acte_entry_write(const int32_t* selector, slist_ctx* ctx, void* catalog,
                         const name32* entry, int32_t list_id, const char* description);
int32_t acte_list_to_text(const int32_t* selector, slist_ctx* ctx, acte_rec* rec,
                          host_text* text);
int32_t acte_stmttext_to_text(SLIST* stmttext, host_text* text);
int32_t acte_text_to_list(const int32_t* selector, slist_ctx* ctx, acte_rec* rec,
                          host_text* text);
int32_t acte_text_to_stmttext(const int32_t* selector, slist_ctx* ctx, host_text* text,
                              SLIST* stmttext);
int32_t acte_engine_load(slist_ctx* ctx, acte_env* env, char mode, const name32* name,
                         SLIST* action);
int32_t acte_engine_save(slist_ctx* ctx, acte_env* env, SLIST* action);

// ---- The compile --------------------------------------------------------------

// Result codes of a compile.
inline constexpr int32_t acte_compiled = 0;
inline constexpr int32_t acte_compiled_early_end = 1;
inline constexpr int32_t acte_stopped_at_last_line = -991;
inline constexpr int32_t acte_no_parser = -992;
inline constexpr int32_t acte_errors = -993;
inline constexpr int32_t acte_no_lines = -997;
inline constexpr int32_t acte_no_memory = -999;

// The kernel's appendages: A serves the engine and the parser (vector 381),
// C the parser's argument list and the engine's actions (vector 383).
inline constexpr int32_t acte_appendage_a_id = 0xE017D;
inline constexpr int32_t acte_appendage_c_id = 0xE017F;

// The closing lines fed after the source: the method's end, and the line that
// asks the parser whether everything is complete.
inline constexpr char acte_closing_line[] = "endmethod;";
inline constexpr char acte_quit_line[] = ";_q_U_i_T_;";

// The message line of a build (blank-padded, not NUL-terminated).
inline constexpr int32_t acte_message_line_size = 200;

// With `load`, loads appendages A and C and, without a given engine, makes
// one; then starts the parser on `env`. An engine made here belongs to the
// editor: acte_env_close ends it, and so does a failed parser start right
// after it was made. Which engines those are is kept by this module, beside
// the records (the record's bytes after its state word are the parser's).
int32_t action_env_open(int32_t load, acte_env* env, rskcon* engine, counted_str* messages);
// 1 when the record's engine was made by action_env_open and is not ended yet.
int32_t acte_env_owns_engine(const acte_env* env);
int32_t acte_env_close(acte_env* env, counted_str* messages);
int32_t action_compile(acte_env* env, host_text* text, acte_rec* rec, int32_t flags);
int32_t acte_compile_line_check(const int32_t* selector, int32_t answer, int32_t line,
                                int32_t* position, counted_str* messages);
int32_t acte_compile_end_check(const int32_t* selector, int32_t answer, int32_t lines,
                               int32_t closing_length, int32_t* position,
                               counted_str* messages);
int32_t acte_build(const int32_t* selector, slist_ctx* ctx, void* window, host_text* text,
                   acte_rec* rec, acte_env* env, int32_t interactive);
void acte_build_message(int32_t result, const acte_rec* rec, char* message_line);

// ---- Dialogs, the variable frame, help and the engine's name lists -----------
// (action_dialogs.cpp)
//
// The frames are entries of QELHELP.RSKACT and run in `window`, the caller's
// frame environment. Each dialog blanks the message line, makes its own
// argument list and deletes that list alone, so the caller's lists it holds
// (the message lines, the action names) stay the caller's. Message, button
// and title numbers are of table 667; `kind` is the window type, "W" for a
// question, "E" for an error.

// The variable frame opened, but the host answered no window for it.
inline constexpr int32_t acte_no_window = 9999;

// MSGDLG: the lines of `messages`, up to four buttons cut at the commas of
// the buttons message, and the title (" " when none). The pressed button's
// number, the frame call's nonzero status, or -999.
int32_t acte_msg_dialog(slist_ctx* ctx, void* window, SLIST* messages, const char* kind,
                        int32_t buttons, const counted_str* title);
// The same with the title as a message number.
int32_t acte_ask_list(slist_ctx* ctx, void* window, SLIST* messages, const char* kind,
                      int32_t buttons, int32_t title);
// The same with one line of text (" " when empty); -1 when its list cannot
// be made.
int32_t acte_ask_text(slist_ctx* ctx, void* window, counted_str* text, const char* kind,
                      int32_t buttons, int32_t title);
// The same with the text as a message number.
int32_t acte_ask(slist_ctx* ctx, void* window, int32_t message, const char* kind, int32_t buttons,
                 int32_t title);

// ACTSAVE and ACTOPEN over the action names: the frame's RC (negative:
// cancelled), -2 when no RC was read, -999. With an RC of 0 or more the
// frame's ACTION replaces `name`: at most 32 characters, trailing blanks
// dropped; an all-blank one leaves the name empty.
int32_t acte_ask_save_name(slist_ctx* ctx, void* window, SLIST* names, name32* name);
int32_t acte_ask_open_name(slist_ctx* ctx, void* window, SLIST* names, name32* name);

// Opens the non-modal ACTVARS frame. `geometry` holds NROW, NCOL, EROW and
// ECOL; the last two become the editor window's rows and columns (-1 without
// a window). *frame gets the frame's window id. 0; acte_no_window when the
// frame did not open or the host answered no window for it; -999. The
// argument list belongs to the window once it opened.
int32_t acte_vars_open(slist_ctx* ctx, host_win_rec* window, int32_t* geometry, char mode,
                       SLIST* varlist, SLIST* allvars, SLIST* share, int32_t* frame);
// Sends "_UPDATE_" to the frame's MODEL object and then "_REFRESH_" to its
// FRAME object, the ids the frame put into SHARE, with SELF's instance link:
// the second send's result; -1 when an id is missing or names no object.
int32_t acte_vars_refresh(slist_ctx* ctx, SLIST* share);
// The help program RISKUI.RISKHELP on topic METHOD2: its RC, the call's
// nonzero status, or -999.
int32_t acte_help(slist_ctx* ctx, void* window);

// The names of the engine's actions, in the engine's order, as the list's
// unnamed items (its earlier items go). 0 or -999.
int32_t acte_names_fill(slist_ctx* ctx, acte_env* env, SLIST* list);
// ALLVARS: the groups P, I, T and J, each a sublist of the engine's
// variables it selects, named "1", "2", ... and holding NAME, LABEL and TYPE.
// The groups of an earlier fill are deleted. 0 or -999.
int32_t acte_vars_fill(slist_ctx* ctx, acte_env* env, SLIST* list);

}  // extern "C"
