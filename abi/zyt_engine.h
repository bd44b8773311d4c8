// Records exchanged between the component runtime of the modules and the
// host's component engine: the host's global context, the per-session records
// the engine call and the debug flags hang on, host events, the engine
// service descriptor, call environments, the engine object and its extension
// module, engine requests and their target, and the engine thread state.
//
// Positions the modules read are fixed here once; words marked reserved belong
// to the engine. "Operation n" of a record is its word n unless the record is
// said to lead to an operation table.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "abi/host_journal.h"
#include "abi/host_object.h"
#include "abi/host_records.h"
#include "abi/host_statuses.h"

extern "C" {

// --- Host global context (host_global_ctx) ----------------------------------

// The registry of named host objects is searched through vector 30 slot 167;
// the allocator serves the engine call's records, events and anchor cells.
struct host_global_ctx_rec {
  void* registry;
  host_allocator* allocator;
};
static_assert(offsetof(host_global_ctx_rec, allocator) == 8);

// --- Per-session records ------------------------------------------------------

// Component options record: the engine option value of the session and the
// session's debug context.
struct host_comp_options {
  uint8_t reserved0[0x10];
  uint64_t engine_option;
  uint8_t reserved1[0xa0 - 0x18];
  void* debug_ctx;
  uint8_t reserved2[0xc0 - 0xa8];
};
static_assert(offsetof(host_comp_options, engine_option) == 0x10);
static_assert(offsetof(host_comp_options, debug_ctx) == 0xa0);

// Session environment record (session record +0x48).
struct host_env_rec {
  uint8_t reserved0[0x50];
  host_comp_options* options;
  uint8_t reserved1[0x60 - 0x58];
};
static_assert(offsetof(host_env_rec, options) == 0x50);

// Component-runtime record (session record +0x50): the task's engine-call
// anchor cell, null until the task's first engine call. The cell holds the
// wait handle of the request the task waits for, and 0 at all other times;
// the post stores the handle there before the request runs, and whatever runs
// on the task meanwhile (the engine's worker too) reads it atomically.
struct host_runtime_rec {
  void* reserved[2];
  uint64_t* anchor;
  void* reserved3;
};
static_assert(offsetof(host_runtime_rec, anchor) == 0x10);

// --- Host events (vector 0 slots 149, 164, 171) ---------------------------------

struct host_sys_event;

// Event record, 32 bytes, owned by its user. Initialisation (slot 164) clears
// it and sets the two flag bits below; binding (slot 149) ties it to a system
// event object, unsignalled. The host sets `signalled` when the event is
// signalled; the flags are read when the event is waited for.
struct host_event {
  uint32_t flags;
  uint32_t signalled;  // non-zero once signalled
  host_sys_event* sys_event;
  uint64_t reserved[2];
};
static_assert(sizeof(host_event) == 32);
static_assert(offsetof(host_event, sys_event) == 8);

inline constexpr uint32_t host_event_manual_reset = 0x40000000u;  // a wait leaves it signalled
inline constexpr uint32_t host_event_shared = 0x10000000u;        // other tasks may wait for it

// System event object, 24 bytes, allocated by its user; once bound it leads to
// its event record. Whoever holds it (a journal opened with it) can signal the
// event through the host.
struct host_sys_event {
  host_event* record;
  uint64_t reserved[2];
};
static_assert(sizeof(host_sys_event) == 24);

// Results of the event wait besides 0 (an event was signalled; the out word
// holds its position in the list): host_wait_interrupted (wait again),
// host_wait_failed, host_wait_bad_list, host_event_bad_object
// (host_statuses.def).

// Wait modes: any one event of the list, or all of them.
inline constexpr int32_t host_wait_any = 1;
inline constexpr int32_t host_wait_all = 2;

// host_sys word 2: (host_sys, this block, 0, journal name or null) -> a journal
// that carries the bound system event object to whoever the journal is handed.
struct host_journal_event_block {
  void* reserved0;
  host_sys_event* event;
  void* reserved2;
  void* reserved3;
};
static_assert(sizeof(host_journal_event_block) == 32);
using host_journal_open_event_fn = host_journal* (*)(host_sys_obj* sys,
                                                     const host_journal_event_block* block,
                                                     void* reserved, const char* name);

// Task slots (vector 0 slots 349, 351): a slot that holds nothing reads with
// a status equal to this one under the mask. A slot out of range answers
// host_task_slot_bad, a null hook host_task_hook_bad (host_statuses.def).
inline constexpr uint32_t host_task_slot_empty = static_cast<uint32_t>(host_status_task_slot_empty);
inline constexpr uint32_t host_task_slot_status_mask = 0x803fffffu;
inline constexpr int32_t host_task_slot_count = 8;

// Task-exit hooks (vector 30 slot 120): called with the ending task's handle.
using host_task_exit_fn = void (*)(void* task);

// --- The engine service and call environments ------------------------------

struct zyt_ctx;
struct zyt_guid;
struct zyt_class_object;
struct zyt_comp_ref;
struct zyt_comp;
struct zyt_metadata;

// Environment operations (the table the environment's word 1 leads to).
struct zyt_ctx_env_ops {
  void (*end)(zyt_ctx* env);  // 0: ends the environment
  void* reserved1[2];
  // 3: a new output string of `length` bytes in `cell` (null when none could
  // be made); the status. The string belongs to whoever receives it from the
  // method, who gives it back to the engine.
  int32_t (*alloc_string)(zyt_ctx* env, int64_t reserved, int64_t length, char** cell);
  void* reserved4[17];
  // 21: the interface object of `iid` for an instance, in `cell`; the status.
  int32_t (*query_iface)(zyt_comp_ref* ref, zyt_ctx* env, const zyt_guid* iid, void** cell);
};
static_assert(offsetof(zyt_ctx_env_ops, alloc_string) == 3 * 8);
static_assert(offsetof(zyt_ctx_env_ops, query_iface) == 21 * 8);

// The destructor of an instance, which the destroy operation runs on the
// implementation record.
using zyt_instance_dtor = int32_t (*)(zyt_comp* impl, zyt_ctx* env);

// Component operations (the table in the environment's word 2).
struct zyt_ctx_comp_ops {
  // 0: a new instance of the class `class_id`; its component reference in `cell`.
  int32_t (*create)(zyt_ctx* env, const zyt_guid* class_id, zyt_comp_ref** cell);
  // 1: the component metadata of the type library `library_id`.
  int32_t (*load_metadata)(zyt_ctx* env, const zyt_guid* library_id, zyt_metadata** cell);
  // 2: the count of live implementation records changes by `delta` (+1, -1 or 0).
  void (*count_objects)(zyt_ctx* env, int32_t delta);
  void* reserved3;
  // 4: a new component reference of the class object, count 1, lock free.
  int32_t (*new_ref)(zyt_class_object* class_object, zyt_ctx* env, zyt_comp_ref** cell);
  // 5: gives back a component reference whose count reached 0.
  int32_t (*release_ref)(zyt_ctx* env, zyt_comp_ref* ref);
  // 6: takes the implementation record out of the reference and runs `dtor`
  // on it; its result, or a status when the reference holds no record.
  int32_t (*destroy)(zyt_comp_ref* ref, zyt_ctx* env, zyt_instance_dtor dtor, int32_t flag);
  // 7: frees an interface object whose count reached 0.
  int32_t (*free_iface)(zyt_ctx* env, void* iface);
  void* reserved8[2];
  // 10: reports a code with a value and the further arguments.
  int32_t (*report)(zyt_ctx* env, int32_t code, void* value, va_list args);
};
static_assert(offsetof(zyt_ctx_comp_ops, load_metadata) == 1 * 8);
static_assert(offsetof(zyt_ctx_comp_ops, count_objects) == 2 * 8);
static_assert(offsetof(zyt_ctx_comp_ops, new_ref) == 4 * 8);
static_assert(offsetof(zyt_ctx_comp_ops, release_ref) == 5 * 8);
static_assert(offsetof(zyt_ctx_comp_ops, destroy) == 6 * 8);
static_assert(offsetof(zyt_ctx_comp_ops, free_iface) == 7 * 8);
static_assert(offsetof(zyt_ctx_comp_ops, report) == 10 * 8);

// Status operations (the table in the environment's word 3).
struct zyt_ctx_status_ops {
  void* reserved[2];
  // 2: makes `code` the environment's status; answers the status to return.
  int32_t (*set_status)(zyt_ctx* env, int32_t code);
};
static_assert(offsetof(zyt_ctx_status_ops, set_status) == 2 * 8);

// The pool of an environment (its word 21): word 5 is the allocator its
// blocks come from. Instances keep the pool they were made in.
struct zyt_pool {
  void* reserved[5];
  host_allocator* allocator;  // 5
};
static_assert(offsetof(zyt_pool, allocator) == 5 * 8);

// The text service of an environment (its word 13): word 4 frees a text the
// engine handed out (status texts); null is nothing to free.
struct zyt_text_service {
  void* reserved[4];
  void (*free)(zyt_text_service* self, const void* text);  // 4
};
static_assert(offsetof(zyt_text_service, free) == 4 * 8);

// The allocation bracket of an environment (its word 14): word 3 enters it
// (bracket, 1, 1) before an output string is made, word 4 leaves it.
struct zyt_alloc_bracket {
  void* reserved[3];
  void (*enter)(zyt_alloc_bracket* self, int32_t a, int32_t b);  // 3
  void (*leave)(zyt_alloc_bracket* self);                        // 4
};
static_assert(offsetof(zyt_alloc_bracket, enter) == 3 * 8);
static_assert(offsetof(zyt_alloc_bracket, leave) == 4 * 8);
// What the environment's flags word holds while inside the bracket.
inline constexpr uint32_t zyt_ctx_in_bracket = 0x1000000u;

struct zyt_engine_request;
struct zyt_engine_handle;

// The engine link of an environment (its word 15): requests run while the
// caller waits are posted directly (word 44, with the context of word 0);
// the others go through zyt_engine_call with the handle of word 1.
struct zyt_engine_link {
  void* post_context;
  zyt_engine_handle* call_handle;
  void* reserved2[42];
  // 44: runs the request now and writes its status into it; 0 when it ran.
  int32_t (*post)(void* context, zyt_engine_request* request, void* reserved);
};
static_assert(offsetof(zyt_engine_link, call_handle) == 8);
static_assert(offsetof(zyt_engine_link, post) == 44 * 8);

// The engine record of an environment (its word 7): word 1 is the engine
// thread object (a zyt_engine_thread).
struct zyt_engine_rec {
  void* reserved0;
  void* thread_object;
};
static_assert(offsetof(zyt_engine_rec, thread_object) == 8);

struct zyt_engine_thread;
struct zyt_call_stats;

// A trace record on its maker's stack, both words zeroed before the start:
// word 0 is the engine's; after the start and the appends word 1 is the
// trace text (UTF-16, NUL-terminated), which the engine owns.
struct zyt_trace_rec {
  void* engine_word;
  const char16_t* text;
};
static_assert(sizeof(zyt_trace_rec) == 16);

// An append to a trace record: " label=" (its length in characters) and the
// value, which the engine renders. The result is not read.
using zyt_trace_add_fn = int32_t (*)(zyt_ctx* env, zyt_trace_rec* rec, const char16_t* label,
                                     int64_t label_length, const void* value);

// The operation table of an environment's word 0: the trace appends. An int
// value is the address of a 32-bit integer, an object value the pointer
// itself, a text value the address of the text pointer (UTF-8 text).
struct zyt_ctx_ops {
  void* reserved[5];
  zyt_trace_add_fn add_int;     // 5
  zyt_trace_add_fn add_object;  // 6
  zyt_trace_add_fn add_text;    // 7
};
static_assert(offsetof(zyt_ctx_ops, add_int) == 5 * 8);
static_assert(offsetof(zyt_ctx_ops, add_text) == 7 * 8);

// The status record of an environment (its word 19): a status code and its
// text (UTF-16, `length` characters), or a code alone.
struct zyt_status_rec {
  int32_t code;
  uint32_t reserved;
  const char16_t* text;  // null: the code has no text
  int64_t length;
};
static_assert(sizeof(zyt_status_rec) == 24);
static_assert(offsetof(zyt_status_rec, text) == 8);
static_assert(offsetof(zyt_status_rec, length) == 16);

// The memory object of an environment: frees what the engine handed out
// (status texts); a null block is nothing to free.
struct zyt_mem {
  void (*free)(zyt_mem* self, const void* block);
};

// A call environment: 200 bytes as made from the service template (the COM
// entry points make 208). Words not named here are the engine's.
struct zyt_ctx {
  const zyt_ctx_ops* ops;            // 0
  const zyt_ctx_env_ops* env_ops;    // 1
  const zyt_ctx_comp_ops* comp_ops;  // 2
  const zyt_ctx_status_ops* status_ops;  // 3
  void* reserved4[2];                    // 4 and 5: the engine's stamp
  zyt_mem* memory;                   // 6
  zyt_engine_rec* engine;            // 7
  void* class_method;                // 8: current class-level method descriptor
  void* iface_method;                // 9: current interface method descriptor
  void* default_context;             // 10
  void* extra;                       // 11
  int32_t alloc_status;              // 12: the last output-string allocation
  uint32_t flags;                    // 12, byte 100
  zyt_text_service* text_service;    // 13
  zyt_alloc_bracket* alloc_bracket;  // 14
  zyt_engine_link* engine_link;      // 15
  void* per_call;                    // 16: the per-call value
  zyt_logger* app_logger;            // 17: current application logger
  zyt_logger* perf_logger;           // 18: current performance logger
  void* status;                      // 19: status record (source of status texts)
  void* reserved20;                  // 20
  zyt_pool* pool;                    // 21: current pool
  int32_t status_code;               // 22
  uint32_t reserved22;
  void** report_record;    // 23: its first word is the report value
  uint64_t service_value;  // 24: the service descriptor's word 34
};
static_assert(sizeof(zyt_ctx) == 200);
static_assert(offsetof(zyt_ctx, status_ops) == 3 * 8);
static_assert(offsetof(zyt_ctx, memory) == 6 * 8);
static_assert(offsetof(zyt_ctx, engine) == 7 * 8);
static_assert(offsetof(zyt_ctx, class_method) == 8 * 8);
static_assert(offsetof(zyt_ctx, iface_method) == 9 * 8);
static_assert(offsetof(zyt_ctx, default_context) == 10 * 8);
static_assert(offsetof(zyt_ctx, extra) == 11 * 8);
static_assert(offsetof(zyt_ctx, alloc_status) == 96);
static_assert(offsetof(zyt_ctx, flags) == 100);
static_assert(offsetof(zyt_ctx, per_call) == 16 * 8);
static_assert(offsetof(zyt_ctx, app_logger) == 17 * 8);
static_assert(offsetof(zyt_ctx, perf_logger) == 18 * 8);
static_assert(offsetof(zyt_ctx, status) == 19 * 8);
static_assert(offsetof(zyt_ctx, reserved20) == 20 * 8);
static_assert(offsetof(zyt_ctx, pool) == 21 * 8);
static_assert(offsetof(zyt_ctx, status_code) == 22 * 8);
static_assert(offsetof(zyt_ctx, report_record) == 23 * 8);
static_assert(offsetof(zyt_ctx, service_value) == 24 * 8);

// The engine thread object (the engine record's word 1). Operation n is its
// word n; words 0 and 1 are the engine's.
struct zyt_engine_thread {
  void* reserved0[2];
  void (*release)(zyt_engine_thread* self);  // 2
  void* reserved3[8];
  void (*leave)(zyt_engine_thread* self, zyt_ctx* env);     // 11
  uint8_t (*enter)(zyt_engine_thread* self, zyt_ctx* env);  // 12: true: one leave is owed
  // 13: the text of a status record (UTF-16) and its length in characters
  // through `length`; null when there is none. Freed through the
  // environment's memory object.
  const char16_t* (*status_text)(zyt_ctx* env, zyt_engine_thread* self, void* reserved,
                                 void* status, int64_t* length);
  // 14: starts a trace record with a UTF-16 format holding one "%p" and the
  // value for it; 0 when started, else nothing is to be appended or emitted.
  int32_t (*trace_start)(zyt_ctx* env, zyt_engine_thread* self, zyt_trace_rec* rec,
                         const char16_t* format, int64_t length, const void* pointer);
  zyt_call_stats* stats;  // 15: the call statistics of the thread's invokers
};
static_assert(offsetof(zyt_engine_thread, release) == 2 * 8);
static_assert(offsetof(zyt_engine_thread, leave) == 11 * 8);
static_assert(offsetof(zyt_engine_thread, enter) == 12 * 8);
static_assert(offsetof(zyt_engine_thread, status_text) == 13 * 8);
static_assert(offsetof(zyt_engine_thread, trace_start) == 14 * 8);
static_assert(offsetof(zyt_engine_thread, stats) == 15 * 8);

// The call statistics of an engine thread object's invokers: the clock
// reading (host date-time) of the last start or end of a call, the call time
// accumulated in whole milliseconds (in seconds), and the count of calls. The
// readings are stored and the time added with relaxed atomic operations, so
// concurrent invokers may overwrite each other's readings; the count is
// changed with atomic_add and is exact.
struct zyt_call_stats {
  uint8_t reserved0[24];
  double last_clock;     // 24
  double total_seconds;  // 32
  int64_t calls;         // 40
};
static_assert(offsetof(zyt_call_stats, last_clock) == 24);
static_assert(offsetof(zyt_call_stats, total_seconds) == 32);
static_assert(offsetof(zyt_call_stats, calls) == 40);

// The engine record of an object of another engine, handed out by the class
// operation of a class that has zyt_class_engine_bound set: the engine kind
// it belongs to, its reference count (changed atomically) and the interface
// reference that stands for it in the engine of the caller.
struct zyt_engine_ref {
  uint8_t reserved0[12];
  uint16_t kind;  // 12
  uint16_t reserved14;
  uint64_t reserved16;
  int64_t count;  // 24
  uint64_t reserved32;
  void* inner;  // 40
};
static_assert(offsetof(zyt_engine_ref, kind) == 12);
static_assert(offsetof(zyt_engine_ref, count) == 24);
static_assert(offsetof(zyt_engine_ref, inner) == 40);

// The class flag that makes a returned interface of the class be converted
// for the caller's engine.
inline constexpr uint64_t zyt_class_engine_bound = 0x40;
// The request operation that hands an engine reference record to its engine.
inline constexpr uint16_t zyt_request_take_ref = 7;
// Its argument block: the record, 0 and 1.
struct zyt_take_ref_args {
  zyt_engine_ref* ref;
  int32_t zero;
  int32_t one;
  uint64_t reserved;
};
static_assert(sizeof(zyt_take_ref_args) == 24);

inline constexpr uint32_t zyt_ctx_size = 200;
inline constexpr uint32_t zyt_ctx_com_size = 208;

struct zyt_service_iface;

// The service interface's operation table: operation 26 yields the default
// context value of new environments.
struct zyt_service_iface_ops {
  void* reserved[26];
  void* (*default_context)(const zyt_service_iface_ops* table, zyt_service_iface* iface);
};
static_assert(offsetof(zyt_service_iface_ops, default_context) == 26 * 8);

struct zyt_service_iface {
  const zyt_service_iface_ops* ops;
};

// The service descriptor, registered by the engine as "__KAVU_SERVICE".
struct zyt_service_desc {
  void* reserved0;
  zyt_service_iface* iface;       // 1
  void* reserved2;
  uint8_t env_template[200];      // words 3 to 27
  void* reserved28[6];
  uint64_t env_value;             // 34: copied into every environment
};
static_assert(offsetof(zyt_service_desc, iface) == 8);
static_assert(offsetof(zyt_service_desc, env_template) == 3 * 8);
static_assert(offsetof(zyt_service_desc, env_value) == 34 * 8);

// Caller's override of the service lookup; each word may be null.
struct zyt_service_override {
  zyt_service_desc* desc;
  void* default_context;
  void* extra;
};

// The start function registered as "__ZYT_KAVUSTART_CALLBACK": 0 when started.
using zyt_service_start_fn = int32_t (*)();

// Names of the engine's registry objects (kind 0).
inline constexpr char zyt_service_name[] = "__KAVU_SERVICE";
inline constexpr char zyt_service_down_name[] = "__KAVU_SERVICE_DOWN";
inline constexpr char zyt_service_start_name[] = "__ZYT_KAVUSTART_CALLBACK";

// --- The engine object and its extension module ----------------------------

struct zyt_engine;

struct zyt_com_wrapper;
struct zyt_com_binding;
struct zyt_guid;

struct zyt_engine_ops {
  // 0: initialises a caller's environment block of `size` bytes; 0 when made.
  int32_t (*env_init)(zyt_engine* engine, void* env, int64_t size, zyt_engine** cell);
  void* reserved1[27];
  // 28: gives back a COM object's wrapper whose count reached 0, with the
  // objects it served and their reference on the instance; the status.
  int32_t (*release_wrapper)(zyt_engine* engine, zyt_ctx* env, zyt_com_wrapper* wrapper);
  void* reserved29[2];
  // 31: the COM object of the binding's instance for `iid`, with a reference
  // of the caller's, in `out`; `found` is written whenever the status is 0
  // (0: the instance has no such interface, `out` untouched).
  int32_t (*query_interface)(zyt_engine* engine, zyt_ctx* env, zyt_com_binding* binding,
                             const zyt_guid* iid, void** out, int32_t* found);
  void* reserved32[24];
  // 56: the HRESULT of a host status (engine, env, 0, 0, 1, status, 0, 0).
  int32_t (*hresult_of_status)(zyt_engine* engine, zyt_ctx* env, void* reserved1,
                               void* reserved2, int32_t one, int64_t status, void* reserved3,
                               void* reserved4);
};
static_assert(offsetof(zyt_engine_ops, release_wrapper) == 28 * 8);
static_assert(offsetof(zyt_engine_ops, query_interface) == 31 * 8);
static_assert(offsetof(zyt_engine_ops, hresult_of_status) == 56 * 8);

// The engine object's record of the task it serves: its word 35 is the
// value a call is bound to the task with.
struct zyt_engine_task {
  uint64_t reserved0[35];
  uint64_t task_binding;  // 35
};
static_assert(offsetof(zyt_engine_task, task_binding) == 35 * 8);

struct zyt_engine {
  void* reserved[10];
  zyt_engine_task* task;      // 10
  const zyt_engine_ops* ops;  // 11
  void* reserved12[25];
  uint64_t connection;  // 37: what the engine's services are called with
};
static_assert(offsetof(zyt_engine, task) == 10 * 8);
static_assert(offsetof(zyt_engine, ops) == 11 * 8);
static_assert(offsetof(zyt_engine, connection) == 37 * 8);

// The extension module "zytvxen" (host_sys word 9).
struct zyt_vxen_module {
  void* reserved0[2];
  void (*release)(zyt_vxen_module* self);  // 2
  void* reserved3[19];
  // 22: the engine, or null (reporting on the status object when one is given).
  zyt_engine* (*engine)(zyt_vxen_module* self, void* reserved1, void* reserved2,
                        host_status_obj* status);
  void* reserved23[6];
  // 29: starts a standalone engine context: the session encoding, the main
  // event to signal and the three journals of its event slots; 0 when started.
  int32_t (*start)(zyt_vxen_module* self, uint64_t encoding, host_sys_event* main_event,
                   host_journal** journals);
};
static_assert(offsetof(zyt_vxen_module, release) == 2 * 8);
static_assert(offsetof(zyt_vxen_module, engine) == 22 * 8);
static_assert(offsetof(zyt_vxen_module, start) == 29 * 8);

inline constexpr char16_t zyt_vxen_name[] = u"zytvxen";
inline constexpr int64_t zyt_vxen_name_length = 7;

// --- Engine requests ------------------------------------------------------------

// An object whose operation 2 releases it (the per-thread interface).
struct zyt_releasable {
  void* reserved[2];
  void (*release)(zyt_releasable* self);  // 2
};
static_assert(offsetof(zyt_releasable, release) == 2 * 8);

// The request's operation record: operation 5 finishes the request after it ran.
struct zyt_request_ops {
  void* reserved[5];
  int32_t (*finish)(zyt_request_ops* self, void* reserved_arg);  // 5
};
static_assert(offsetof(zyt_request_ops, finish) == 5 * 8);

struct zyt_engine_request {
  uint16_t mode;
  uint16_t entry;
  uint16_t operation;
  uint16_t reserved6;
  uint64_t reserved8;
  void* arguments;              // 16
  void* text_service;           // 24
  void* alloc_bracket;          // 32
  int32_t status;               // 40: written by the engine when the request has run
  int32_t reserved44;
  zyt_request_ops* ops;         // 48
  zyt_releasable* thread_iface;  // 56: the caller's per-thread interface
  uint64_t option;              // 64: the engine option value
  uint8_t reserved72[32];
};
static_assert(sizeof(zyt_engine_request) == 104);
static_assert(offsetof(zyt_engine_request, arguments) == 16);
static_assert(offsetof(zyt_engine_request, status) == 40);
static_assert(offsetof(zyt_engine_request, ops) == 48);
static_assert(offsetof(zyt_engine_request, thread_iface) == 56);
static_assert(offsetof(zyt_engine_request, option) == 64);

// What the post operation hands back: operation 4 releases it.
struct zyt_wait_handle {
  void* reserved[4];
  void (*release)(zyt_wait_handle* self);  // 4
};
static_assert(offsetof(zyt_wait_handle, release) == 4 * 8);

// The context converter: operation 10 turns the task's per-thread value into
// an interface; 0 on success.
struct zyt_ctx_converter {
  void* reserved[10];
  int32_t (*convert)(zyt_ctx_converter* self, void* value, zyt_releasable** out,
                     host_status_obj* status);  // 10
};
static_assert(offsetof(zyt_ctx_converter, convert) == 10 * 8);

inline constexpr uint32_t zyt_target_thread_context = 1;  // requests carry the per-thread context

// The engine's target record: the first word of an engine handle.
struct zyt_engine_target {
  uint32_t flags;
  uint32_t reserved4;
  host_status_obj* status;
  zyt_ctx_converter* converter;
  void* (*alloc)(zyt_engine_target* self, uint64_t size);
  void (*free)(zyt_engine_target* self, void* block);
  // Posts the request with the journal that carries its completion event.
  // The wait handle is stored through `wait` before the request can start to
  // run (the caller passes its anchor cell there).
  int32_t (*post)(zyt_engine_target* self, zyt_engine_request* request, host_journal* journal,
                  zyt_wait_handle** wait);
};
static_assert(offsetof(zyt_engine_target, status) == 8);
static_assert(offsetof(zyt_engine_target, converter) == 16);
static_assert(offsetof(zyt_engine_target, alloc) == 24);
static_assert(offsetof(zyt_engine_target, free) == 32);
static_assert(offsetof(zyt_engine_target, post) == 40);

struct zyt_engine_handle {
  zyt_engine_target* target;
};

// The completion record of one engine call: 40 bytes, a one-entry event list.
struct zyt_completion {
  host_event* list;  // points at `event`
  host_event event;
};
static_assert(sizeof(zyt_completion) == 40);
static_assert(offsetof(zyt_completion, event) == 8);

// The engine thread state (host_sys word 25).
struct zyt_engine_thread_state {
  uint8_t track_options;
  uint8_t reserved1[3];
  uint32_t mode;  // 3: the option value lives with the state
  uint64_t (*read_option)(zyt_engine_thread_state* self, int32_t which, void* reserved);
  void (*write_option)(zyt_engine_thread_state* self, int32_t which, uint64_t value,
                       void* reserved);
  // Completion of a tracked request on the engine's side, and its release.
  void* (*complete)(zyt_engine_handle* handle, zyt_engine_request* request, uint64_t flag,
                    void* fourth);
  void (*release)(void* completion);
};
static_assert(offsetof(zyt_engine_thread_state, mode) == 4);
static_assert(offsetof(zyt_engine_thread_state, read_option) == 8);
static_assert(offsetof(zyt_engine_thread_state, write_option) == 16);
static_assert(offsetof(zyt_engine_thread_state, complete) == 24);
static_assert(offsetof(zyt_engine_thread_state, release) == 32);

inline constexpr uint32_t zyt_engine_mode_state_options = 3;

// A standalone engine context.
struct zyt_engine_ctx {
  zyt_vxen_module* module;
  host_sys_event* main_sys_event;
  host_event main_event;
  host_event events[3];
  host_sys_event* sys_events[3];
  host_journal* journals[3];
};
static_assert(sizeof(zyt_engine_ctx) == 192);

// --- Trace context -------------------------------------------------------------

// What the wide trace printer needs: an allocator, and (word 3) a record whose
// word 30 leads to the cell holding a host status object.
struct zyt_trace_owner {
  void* reserved[30];
  host_status_obj** status_cell;  // 30
};
static_assert(offsetof(zyt_trace_owner, status_cell) == 30 * 8);

struct zyt_trace_ctx {
  host_allocator* allocator;
  void* reserved1[2];
  zyt_trace_owner* owner;  // 3
};
static_assert(offsetof(zyt_trace_ctx, owner) == 3 * 8);

// --- Logger registry (host_sys word 31) ------------------------------------------

// Operation 18: (registry, UTF-16 name, length in characters) -> the logger of
// that name, or null. The same name gives the same logger.
struct zyt_logger_registry {
  void* reserved[18];
  zyt_logger* (*find)(zyt_logger_registry* self, const char16_t* name, int64_t length);
};
static_assert(offsetof(zyt_logger_registry, find) == 18 * 8);

}  // extern "C"
