// The action editor: the two routines of module qelacte, the editor's start,
// its window and command loop, and the steps that load an action into the
// editor and save it.
//
// action_routines.cpp: the module entry and the routines; action_editor.cpp:
// the start, the set-up, the passes and the clean-up; action_load_save.cpp:
// loading, saving and the question whether to save.
#pragma once

#include <cstdint>

#include "abi/host_editor.h"
#include "abi/host_routine.h"
#include "src/routines/acte/acte.h"

// A catalog the editor's start opened, newest first.
struct acte_open_catalog {
  acte_open_catalog* previous;
  void* catalog;
};

// What a routine hands the editor's start (zero-filled before use).
struct acte_state {
  acte_open_catalog* catalogs;  // null at the start
  char mode;                    // 'B' browse, 'E' edit, 'N' new
  char libref[8];               // blank-padded
  name32 catalog;
  name32 entry;
  char type[8];
  int16_t name_length;  // the name argument's length, at most 256
  char name[256];       // blank-padded
  char title[200];
  name32 class_catalog;
  name32 class_entry;
  char class_type[8];
  int16_t window_name_length;
  char window_name[8];
};

// What the source entry commands (COPY, STORE, ENDSTORE) work on: parts of
// the loop's state, and the two things kept from one pass to the next.
struct acte_source {
  const int32_t* selector;
  slist_ctx* ctx;  // its message line
  host_text* text;
  void* catalog;  // the editor's default catalog, or none
  acte_rec* rec;  // its target names
  bool browse;
  void* stream;         // the output stream, kept between commands, or none
  bool qelbld_loaded;   // the build step was loaded
  bool end_editor;      // set when the build step could not be loaded
};

// The command codes the loop handles itself.
enum acte_command : int32_t {
  acte_cmd_word = -1,  // a command word the host's table lacks
  acte_cmd_end = 3001,
  acte_cmd_copy = 3007,
  acte_cmd_save = 3008,
  acte_cmd_return = 3029,
  acte_cmd_cancel = 3030,
  acte_cmd_store = 3045,
  acte_cmd_endstore = 3047,
  acte_cmd_include = 4005,
  acte_cmd_catalog1 = 6014,
  acte_cmd_build = 6020,
  acte_cmd_catalog2 = 6037,
  acte_cmd_v114 = 6109,
  acte_cmd_return2 = 6179,
  acte_cmd_open = 6265,
  acte_cmd_save_as = 9901,
  acte_cmd_open_named = 9902,
  acte_cmd_vars = 9903,
  acte_cmd_help = 9920,
};

// The editor's result when its set-up failed.
inline constexpr int32_t acte_start_no_window = -1;

// The catalog routine 1 edits its actions in.
inline constexpr char acte_default_libref[9] = "QELUSER ";
inline constexpr char acte_default_catalog[] = "PROFILE";
inline constexpr char acte_default_entry[] = "PRINTING";

extern "C" {

// ---- Module and routines -------------------------------------------------------

int32_t qelacte_register(int32_t flag, void* entry_args);
int32_t acte_edit(wm_call* call, void* object);
int32_t acte_edit_entry(wm_call* call, void* object);
int32_t acte_parse_entry_name(const char* text, int32_t length, const char* default_type,
                              char* libref, name32* catalog, name32* entry, char* type,
                              char* message, int32_t* message_length);

// ---- The editor ---------------------------------------------------------------

int32_t acte_start_edit(acte_state* state, slist_ctx* ctx, rskcon* engine, SLIST* template_list);
int32_t acte_start_edit_entry(acte_state* state, slist_ctx* ctx);
int32_t action_editor_loop(acte_state* state, slist_ctx* ctx, rskcon* engine,
                           SLIST* template_list);
// The code of a command word of the editor's own (9903, 9902, 9901, 9920), -1
// for any other; `key` (8 characters, or null) gets the word's key.
int32_t action_command_code(const char* word, int32_t length, char* key);
// The editor window's rows for a screen of `screen_rows`.
int32_t acte_window_rows(int32_t screen_rows);
int32_t action_window_create(acte_state* state, host_text* text, host_win_rec** window,
                             host_win_part** part, int32_t* geometry);
int32_t acte_rec_init(slist_ctx* ctx, const acte_state* state, acte_rec* rec);
int32_t acte_rec_free(slist_ctx* ctx, acte_rec* rec);
void acte_set_title(const int32_t* selector, host_win_rec* window, const name32* name);

// ---- Load and save -----------------------------------------------------------

int32_t acte_load(const int32_t* selector, slist_ctx* ctx, host_win_rec* window, acte_env* env,
                  void* catalog, acte_rec* rec, host_text* text);
int32_t acte_save(const int32_t* selector, slist_ctx* ctx, host_win_rec* window, acte_env* env,
                  void* catalog, acte_rec* rec, int32_t ask_name, int32_t report,
                  host_text* text);
// 0: go on (saved, nothing to save, or the user chose not to); -1: stay in
// the editor (cancelled, or the save the user asked for did not happen).
int32_t acte_save_if_changed(const int32_t* selector, slist_ctx* ctx, host_win_rec* window,
                             acte_env* env, void* catalog, acte_rec* rec, host_text* text);

// ---- SOURCE entries -----------------------------------------------------------

// 1 when the lengths are equal and the texts equal ignoring case, else 0.
int32_t acte_name_equal(const char* a, int32_t a_length, const char* b, int32_t b_length);
// 3007: a SOURCE entry's lines into the text.
void acte_copy_source(acte_source* source);
// 3045: the text written to a SOURCE entry by the build step.
void acte_store_source(acte_source* source);
// 3047: the output stream closed.
void acte_end_store(acte_source* source);
// The editor's end: an output stream still open is closed, what it accepted
// committed; 0, or the close's status.
int32_t acte_source_close(acte_source* source);

}  // extern "C"

