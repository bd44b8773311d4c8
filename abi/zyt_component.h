// Records of server components shared by the modules and the host's
// component engine: the instance lock and its owner records, component
// references, class objects, class data, implementation records, and the
// class metadata with its method descriptors.
//
// Reference counts are 32-bit words that every side changes only atomically
// (std::atomic_ref), so the layouts stay those of plain integers.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "abi/host_object.h"
#include "abi/host_records.h"
#include "abi/zyt_engine.h"

extern "C" {

// A 128-bit identifier (class ids, interface ids).
struct zyt_guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(zyt_guid) == 16);

// --- Instance lock ---------------------------------------------------------------

// The state word of a lock in its light form, the only form taken and given
// back without the host.
inline constexpr uint32_t host_lock_light = 0x04239256u;
// An acquire status that, like 0, leaves the caller holding the lock.
inline constexpr int32_t host_lock_held_again = 0x3010;
// The mode of an acquire through the host: 32-bit.
inline constexpr int32_t host_lock_mode_32 = 3;
// The kind of an owner record attached to a lock or lying on the free list.
inline constexpr uint32_t host_lock_owner_kind = 2;

struct host_lock_owner;

// A lock held inline in its owner's record; made and initialised by the host.
struct host_lock {
  uint32_t state;
  uint32_t status;         // the status of an acquire without the host
  host_lock_owner* owner;  // null: the lock has no owner
};
static_assert(sizeof(host_lock) == 16);
static_assert(offsetof(host_lock, owner) == 8);

// The owner record of a held lock; between owners it lies on the host's free
// list (host_object.host_lock_owner_free), linked through `link`.
struct host_lock_owner {
  host_lock_owner* link;  // the next record on the free list
  uint64_t host1;         // the host's
  host_lock_owner* self;  // the record's own address while attached
  uintptr_t session;      // the session word of the owner
  host_lock* lock;        // the lock the record owns
  uintptr_t waiter;       // non-null while someone waits for the lock
  uint64_t host2;         // the host's
  uint32_t kind;
  uint32_t hold;  // hold count
};
static_assert(sizeof(host_lock_owner) == 64);
static_assert(offsetof(host_lock_owner, self) == 16);
static_assert(offsetof(host_lock_owner, session) == 24);
static_assert(offsetof(host_lock_owner, lock) == 32);
static_assert(offsetof(host_lock_owner, waiter) == 40);
static_assert(offsetof(host_lock_owner, kind) == 56);
static_assert(offsetof(host_lock_owner, hold) == 60);

// --- Metadata ------------------------------------------------------------------------

// A method descriptor of the component metadata: a class-level one per method
// slot (entry slot + 3 of the class array), an interface-level one per public
// method number (entry number of the interface array).
inline constexpr uint32_t zyt_method_desc_class = 1;
inline constexpr uint32_t zyt_method_desc_iface = 2;
struct zyt_method_desc {
  uint32_t kind;         // zyt_method_desc_class or zyt_method_desc_iface
  int32_t id;            // the slot, or the public number
  const char16_t* name;  // the method name, or null
  uint64_t reserved;
};
static_assert(sizeof(zyt_method_desc) == 24);

struct zyt_iface_metadata {
  zyt_guid iid;
  zyt_method_desc* methods;  // indexed by public method number
  uint32_t method_count;
  uint32_t reserved;
};

// One entry of a class's interface list.
struct zyt_iface_list_entry {
  zyt_iface_metadata* iface;
  uint64_t reserved;
};
static_assert(sizeof(zyt_iface_list_entry) == 16);

// The class entry of the component metadata.
struct zyt_class_metadata {
  zyt_guid class_id;
  int32_t major_version;
  int32_t minor_version;
  const char* major_uuid;
  const char* minor_uuid;
  zyt_method_desc* methods;  // three leading entries, then one per method slot
  uint32_t method_count;
  uint32_t iface_count;
  zyt_iface_list_entry* ifaces;
};

// The kind of the library entry that leads to a class entry.
inline constexpr uint32_t zyt_library_class_entry = 10;

// One entry of a metadata object's library description.
struct zyt_library_entry {
  uint32_t kind;
  uint32_t reserved;
  void* entry;  // a zyt_class_metadata for zyt_library_class_entry
  uint64_t reserved16;
};
static_assert(sizeof(zyt_library_entry) == 24);

// The component metadata of one type library, as the engine's component
// operation 1 hands it out; its operation 1 gives it back.
struct zyt_metadata {
  void* reserved0;
  int32_t (*release)(zyt_metadata* self, zyt_ctx* env, void* reserved);  // 1
  uint16_t entry_count;
  uint16_t reserved18[3];
  zyt_library_entry* entries;
};
static_assert(offsetof(zyt_metadata, release) == 8);
static_assert(offsetof(zyt_metadata, entry_count) == 16);
static_assert(offsetof(zyt_metadata, entries) == 24);

// --- Type libraries ----------------------------------------------------------------
//
// A component module carries the type library of its classes as the data
// symbol `mcn_typelib`; the engine builds the metadata it hands out from it.

// Kinds of a method's parameters and result in a type library.
inline constexpr uint8_t zyt_param_text = 1;     // const char*, NUL-terminated or null
inline constexpr uint8_t zyt_param_integer = 2;  // int32_t
inline constexpr uint8_t zyt_param_object = 3;   // a component reference
inline constexpr uint8_t zyt_param_handle =
    4;  // a request handle, only from component to component
inline constexpr uint8_t zyt_result_none = 0;
inline constexpr uint8_t zyt_result_text = 1;   // an output string of the environment
inline constexpr uint8_t zyt_result_iface = 2;  // an interface object

// One method of a class: its name, its result kind and its in-parameters in
// call order (each with its name). A stub is called with (component
// reference, environment, the in-parameters, the result cell when there is a
// result).
struct zyt_typelib_method {
  const char16_t* name;
  uint8_t result;
  uint8_t param_count;
  uint8_t params[4];
  const char16_t* param_names[4];
  int32_t public_number;  // its number on the class's interface (its DISPID); -1: not public
};

struct zyt_typelib_class {
  zyt_guid class_id;
  zyt_guid iid;          // the class's interface
  const char16_t* name;  // the class name
  int32_t major_version;
  int32_t minor_version;
  const char* major_uuid;
  const char* minor_uuid;
  uint32_t method_count;              // method slots
  const zyt_typelib_method* methods;  // each slot's method
};

struct zyt_typelib {
  zyt_guid id;
  const char16_t* name;
  uint32_t class_count;
  const zyt_typelib_class* classes;
};

inline constexpr char zyt_typelib_symbol[] = "mcn_typelib";

// --- Late-bound calls ----------------------------------------------------------------
//
// The engine calls a method late-bound with a call frame: the instance, the
// method's interface and public number, the caller's engine kind and one
// argument descriptor per parameter, the result last. The invoker of the
// method (the class's invoker table) takes the values by position.

// Type codes and directions of an argument descriptor.
inline constexpr int32_t zyt_arg_integer = 6;     // int32_t in the low four bytes of the value
inline constexpr int32_t zyt_arg_text = 10;       // the text pointer
inline constexpr int32_t zyt_arg_text_out = 26;   // the caller's cell for the result text
inline constexpr int32_t zyt_arg_iface_out = 32;  // the caller's cell for the result interface
inline constexpr int32_t zyt_arg_in = 1;
inline constexpr int32_t zyt_arg_out = 2;

struct zyt_arg_desc {
  int32_t type;
  int32_t direction;
  uint64_t reserved8;
  uint64_t value;  // a pointer, or an integer in the low four bytes
  uint64_t reserved24;
};
static_assert(sizeof(zyt_arg_desc) == 32);
static_assert(offsetof(zyt_arg_desc, direction) == 4);
static_assert(offsetof(zyt_arg_desc, value) == 16);

struct zyt_comp_ref;

// The engine kind of a caller on the COM side.
inline constexpr int16_t zyt_caller_com = 4;

struct zyt_call_frame {
  zyt_comp_ref* comp_ref;
  int16_t iface_index;    // the interface's position in the class metadata's list
  int16_t method_number;  // the method's public number
  uint32_t reserved12;
  int16_t caller_kind;  // the caller's engine kind
  int16_t arg_count;    // descriptors, the result's included
  uint32_t reserved20;
  zyt_arg_desc* args;  // in parameter order, the result last
  int32_t result;      // the method's status, written by the invoker
  uint8_t reserved36[20];
};
static_assert(sizeof(zyt_call_frame) == 56);
static_assert(offsetof(zyt_call_frame, iface_index) == 8);
static_assert(offsetof(zyt_call_frame, method_number) == 10);
static_assert(offsetof(zyt_call_frame, caller_kind) == 16);
static_assert(offsetof(zyt_call_frame, arg_count) == 18);
static_assert(offsetof(zyt_call_frame, args) == 24);
static_assert(offsetof(zyt_call_frame, result) == 32);

struct zyt_method_desc;

// What a COM method entry hands the engine's invoke service.
struct zyt_com_call_block {
  uint8_t reserved0[208];
  zyt_comp_ref* comp_ref;              // 208
  zyt_call_frame* frame;               // 216
  void* com_object;                    // 224: the object the client called
  void* reserved232;
  const zyt_method_desc* iface_method;  // 240: the interface-level descriptor
  const zyt_method_desc* class_method;  // 248: the class-level descriptor
  const void* entry_word;               // 256: not read by the service
};
static_assert(sizeof(zyt_com_call_block) == 264);
static_assert(offsetof(zyt_com_call_block, comp_ref) == 208);
static_assert(offsetof(zyt_com_call_block, frame) == 216);
static_assert(offsetof(zyt_com_call_block, com_object) == 224);
static_assert(offsetof(zyt_com_call_block, iface_method) == 240);
static_assert(offsetof(zyt_com_call_block, class_method) == 248);
static_assert(offsetof(zyt_com_call_block, entry_word) == 256);

// An invoker: runs the frame's method and writes its status into the frame.
using zyt_invoker_fn = void (*)(zyt_call_frame* frame, zyt_ctx* env);

// The engine's invoke service (host_sys word 32): runs the frame of the call
// block through the invoker of its method and stores the outcome as an
// HRESULT, which it also answers. The connection value is the engine's.
using host_sys_invoke_fn = int32_t (*)(host_sys_obj* sys, uint64_t connection,
                                       zyt_com_call_block* block, int32_t* hresult,
                                       void* reserved1, void* reserved2);

// HRESULTs of the invoke service: S_OK; a method status s (0 < s <= 0xFDFF)
// is 0x80040200 + s; any other status E_FAIL; a frame that leads to no method
// DISP_E_MEMBERNOTFOUND.
inline constexpr int32_t zyt_s_ok = 0;
inline constexpr int32_t zyt_e_fail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t zyt_disp_e_membernotfound = static_cast<int32_t>(0x80020003u);
inline constexpr uint32_t zyt_hresult_status_base = 0x80040200u;
inline constexpr int32_t zyt_hresult_status_max = 0xFDFF;

// --- COM objects ---------------------------------------------------------------------
//
// The engine makes a COM object for an instance that a COM client holds; its
// operation table is the class's COM table (IUnknown, IDispatch, then one
// method entry per public method). A method entry calls the invoke service
// with a call block built from the object's binding.

struct zyt_com_binding;

// The engine-side wrapper of a COM object.
struct zyt_com_wrapper {
  uint32_t reserved0;
  int32_t count;             // bytes 4-7 (atomic)
  zyt_com_binding* binding;  // 1
};
static_assert(offsetof(zyt_com_wrapper, count) == 4);
static_assert(offsetof(zyt_com_wrapper, binding) == 8);

// What ties a COM object to its instance and to the engine that made it.
struct zyt_com_binding {
  void* reserved0[8];
  zyt_comp_ref* comp_ref;  // 8: the instance's component reference
  zyt_engine* engine;      // 9: the engine object
};
static_assert(offsetof(zyt_com_binding, comp_ref) == 8 * 8);
static_assert(offsetof(zyt_com_binding, engine) == 9 * 8);

struct zyt_com_object {
  const void* const* ops;    // 0: the class's COM table
  zyt_com_wrapper* wrapper;  // 1
  void* reserved2[2];
  void* type_info;  // 4: cached type information, null until asked for
};
static_assert(offsetof(zyt_com_object, wrapper) == 8);
static_assert(offsetof(zyt_com_object, type_info) == 4 * 8);

// The error-info table of a class: entries 0-2 the IUnknown of the
// error-info object, entry 3 whether an interface reports error information
// (S_OK or S_FALSE).
struct zyt_errinfo_vtbl {
  void* query_interface;                                              // 0
  void* add_ref;                                                      // 1
  void* release;                                                      // 2
  int32_t (*supports_error_info)(void* object, const zyt_guid* iid);  // 3
};
static_assert(offsetof(zyt_errinfo_vtbl, supports_error_info) == 3 * 8);

// The COM description of a class, which the class object's com_info leads to.
struct zyt_com_info {
  const zyt_guid* iid;                    // 0: the class's interface
  const void* const* com_table;           // 1
  const zyt_guid* errinfo_iid;            // 2: IID_ISupportErrorInfo
  const zyt_errinfo_vtbl* errinfo_table;  // 3
  void* reserved4[2];                     // 4, 5: zero
};
static_assert(sizeof(zyt_com_info) == 6 * 8);
static_assert(offsetof(zyt_com_info, com_table) == 8);
static_assert(offsetof(zyt_com_info, errinfo_iid) == 16);
static_assert(offsetof(zyt_com_info, errinfo_table) == 24);
static_assert(offsetof(zyt_com_info, reserved4) == 32);

// The guard block of a COM call: the jump buffer a failure returns to, its
// code, and the buffer of its error text with its capacity.
static_assert(sizeof(jmp_buf) <= 672 - 16);
struct zyt_com_guard {
  uint64_t reserved0[2];
  union {
    jmp_buf jump;  // 16
    uint8_t jump_room[672 - 16];
  };
  int32_t code;  // 672
  uint32_t reserved676;
  uint64_t capacity;  // 680
  uint64_t reserved688;
  void* buffer;  // 696
};
static_assert(sizeof(zyt_com_guard) == 704);
static_assert(offsetof(zyt_com_guard, jump) == 16);
static_assert(offsetof(zyt_com_guard, code) == 672);
static_assert(offsetof(zyt_com_guard, capacity) == 680);
static_assert(offsetof(zyt_com_guard, buffer) == 696);

// Room of the message buffer a guard block leads to.
inline constexpr uint64_t zyt_com_guard_message_room = 4096;

// A host task context, entered by name (host_sys word 22) and left (word 23)
// with a two-word block of the caller's, which it keeps until the leave.
// Operation 11 binds a call to the engine's task (its task-binding value)
// under a cleared guard block: while bound, the host may abandon the call by
// leaving a code and a NUL-terminated message in the guard and jumping back to
// its jump buffer. Operation 10 unbinds.
struct host_task_context {
  void* reserved[10];
  void (*unbind)(host_task_context* self, void* binding);  // 10
  // 11: the binding, or null (told on the status object).
  void* (*bind)(host_task_context* self, uint64_t task_binding, zyt_com_guard* guard,
                host_status_obj* status);
};
static_assert(offsetof(host_task_context, unbind) == 10 * 8);
static_assert(offsetof(host_task_context, bind) == 11 * 8);

// host_sys word 22: the task context named `name`, or null (told on the
// status object); word 23 leaves it.
using host_task_enter_fn = host_task_context* (*)(host_sys_obj* sys, void** block,
                                                  host_status_obj* status, const char* name);
using host_task_leave_fn = void (*)(host_sys_obj* sys, void** block);

// The task context of the COM entry points.
inline constexpr char zyt_com_task_name[] = "COM MTA";
// Level of the host's message when it abandoned a COM call.
inline constexpr int32_t zyt_com_abandon_level = 2;

// --- Classes, instances --------------------------------------------------------------

struct zyt_class_object;
struct zyt_comp;

// A component reference, made by the host engine for each instance.
struct zyt_comp_ref {
  zyt_class_object* class_object;
  void* engine_entries[7];  // per-instance engine entries, or null
  int32_t count;            // reference count (atomic)
  uint32_t reserved;
  host_lock lock;  // the instance lock
  zyt_comp* impl;  // the implementation record, or null
  void* per_call;  // the per-call value of the instance's calls
};
static_assert(offsetof(zyt_comp_ref, engine_entries) == 8);
static_assert(offsetof(zyt_comp_ref, count) == 64);
static_assert(offsetof(zyt_comp_ref, lock) == 72);
static_assert(offsetof(zyt_comp_ref, impl) == 88);
static_assert(offsetof(zyt_comp_ref, per_call) == 96);
static_assert(sizeof(zyt_comp_ref) == 104);

// What the host gives a component module's entry: the monitor, whose first
// word is the allocator of the class data and whose third leads to an
// environment record whose word 5 is the allocator of the class object, and
// the cell that receives the class data.
struct zyt_monitor {
  host_allocator* class_data_alloc;
  void* reserved;
  void* const* environment;
};
inline constexpr int zyt_monitor_class_object_alloc = 5;
struct zyt_main_args {
  zyt_monitor* monitor;
  void** class_data_cell;
};

// An in-process interface object of an instance: the interface operation
// table, the component reference and the object's own count (atomic).
struct zyt_iface_object {
  void* const* ops;
  zyt_comp_ref* comp_ref;
  int32_t count;
  uint32_t reserved;
};
static_assert(sizeof(zyt_iface_object) == 24);

// The class object: one per component while the host holds the class.
struct zyt_class_object {
  void* const* ops;  // the class operation table
  char tag[4];       // "CLAS"
  zyt_guid class_id;
  uint32_t reserved28;
  uint64_t flags;
  zyt_class_metadata* metadata;  // the class entry of the metadata, or null
  const void* com_info;
  void* reserved56[2];
  int32_t count;  // reference count (atomic)
  uint32_t reserved76;
  void* const* impl_table;
  void* const* stub_table;
  void* const* invoker_table;
  uint32_t iface_count;
  uint32_t reserved108;
  const void* ifaces;
  uint64_t host_value;
  host_allocator* allocator;
  void* class_data;
  void* metadata_object;
  uint32_t reserved152;
  int32_t extra_size;
  void* extra;
  void* reserved168[2];
};
static_assert(offsetof(zyt_class_object, tag) == 8);
static_assert(offsetof(zyt_class_object, class_id) == 12);
static_assert(offsetof(zyt_class_object, flags) == 32);
static_assert(offsetof(zyt_class_object, metadata) == 40);
static_assert(offsetof(zyt_class_object, com_info) == 48);
static_assert(offsetof(zyt_class_object, count) == 72);
static_assert(offsetof(zyt_class_object, impl_table) == 80);
static_assert(offsetof(zyt_class_object, stub_table) == 88);
static_assert(offsetof(zyt_class_object, invoker_table) == 96);
static_assert(offsetof(zyt_class_object, iface_count) == 104);
static_assert(offsetof(zyt_class_object, ifaces) == 112);
static_assert(offsetof(zyt_class_object, host_value) == 120);
static_assert(offsetof(zyt_class_object, allocator) == 128);
static_assert(offsetof(zyt_class_object, class_data) == 136);
static_assert(offsetof(zyt_class_object, metadata_object) == 144);
static_assert(offsetof(zyt_class_object, extra_size) == 156);
static_assert(offsetof(zyt_class_object, extra) == 160);
static_assert(sizeof(zyt_class_object) == 184);

// The kernel object of an implementation record, prepared by the host
// (vector 0 slot 199): its first word is this mark, the rest zero.
inline constexpr std::size_t host_kernel_object_size = 40;
inline constexpr uint64_t host_kernel_object_mark = 0x4a424f4b524e4bull;  // "KRNKOBJ"

// The implementation record of one instance.
struct zyt_comp {
  void* const* impl_table;  // the class data's implementation table
  char tag[4];              // "COMP"
  zyt_guid class_id;
  uint32_t reserved28;
  zyt_class_object* class_object;
  zyt_pool* pool;  // the instance's pool
  host_allocator* pool_allocator;
  uint32_t flags;
  uint32_t reserved60;
  int32_t extra_size;
  uint32_t reserved68;
  void* extra;
  zyt_comp_ref* comp_ref;
  uint8_t kernel_object[host_kernel_object_size];
  void* private_data;
};
static_assert(offsetof(zyt_comp, tag) == 8);
static_assert(offsetof(zyt_comp, class_id) == 12);
static_assert(offsetof(zyt_comp, class_object) == 32);
static_assert(offsetof(zyt_comp, pool) == 40);
static_assert(offsetof(zyt_comp, pool_allocator) == 48);
static_assert(offsetof(zyt_comp, flags) == 56);
static_assert(offsetof(zyt_comp, extra_size) == 64);
static_assert(offsetof(zyt_comp, extra) == 72);
static_assert(offsetof(zyt_comp, comp_ref) == 80);
static_assert(offsetof(zyt_comp, kernel_object) == 88);
static_assert(offsetof(zyt_comp, private_data) == 128);
static_assert(sizeof(zyt_comp) == 136);

// The interface entry of a class data.
struct zyt_iface_entry {
  const zyt_guid* iid;
  void* const* ops;  // the interface operation table
  uint32_t zero;
  uint32_t reserved;
};
static_assert(sizeof(zyt_iface_entry) == 24);

// The fixed head of a class data (the fields before its tables).
struct zyt_class_data_head {
  void* init_class_object;
  void* term_class_object;
  void* term_class_data;
  char tag[4];  // "CLAD"
  zyt_guid class_id;
  uint32_t reserved44;
  host_allocator* release_allocator;
  void* monitor;
  char typelib_name[32];
  uint32_t typelib_name_length;
  char class_name[32];
  uint32_t class_name_length;
  zyt_logger** method_app_loggers;   // the app_loggers table, or null
  zyt_logger** method_perf_loggers;  // the perf_loggers table, or null
  zyt_logger* class_app_logger;
  zyt_logger* class_perf_logger;
  void* reserved168;
  uint32_t iface_count;
  uint32_t reserved180;
  zyt_iface_entry iface;
};
static_assert(offsetof(zyt_class_data_head, tag) == 24);
static_assert(offsetof(zyt_class_data_head, class_id) == 28);
static_assert(offsetof(zyt_class_data_head, release_allocator) == 48);
static_assert(offsetof(zyt_class_data_head, monitor) == 56);
static_assert(offsetof(zyt_class_data_head, typelib_name) == 64);
static_assert(offsetof(zyt_class_data_head, typelib_name_length) == 96);
static_assert(offsetof(zyt_class_data_head, class_name) == 100);
static_assert(offsetof(zyt_class_data_head, class_name_length) == 132);
static_assert(offsetof(zyt_class_data_head, method_app_loggers) == 136);
static_assert(offsetof(zyt_class_data_head, method_perf_loggers) == 144);
static_assert(offsetof(zyt_class_data_head, class_app_logger) == 152);
static_assert(offsetof(zyt_class_data_head, class_perf_logger) == 160);
static_assert(offsetof(zyt_class_data_head, iface_count) == 176);
static_assert(offsetof(zyt_class_data_head, iface) == 184);
static_assert(sizeof(zyt_class_data_head) == 208);

}  // extern "C"

// The class data of a component with N method slots: 288 + 48 N bytes.
template <std::size_t N>
struct zyt_class_data {
  zyt_class_data_head head;
  void* impl[N];          // the implementation of each slot
  void* dtor;             // the instance destructor
  void* stubs[N];         // the stub of each slot
  void* invokers[N + 2];  // add-ref, release, then the invoker of slot k at 2 + k
  void* class_ops[6];
  void* iface_ops[N + 1];  // add-ref, release, then the forwarder of slot k at 1 + k
  zyt_logger* app_loggers[N];
  zyt_logger* perf_loggers[N];
};
static_assert(sizeof(zyt_class_data<82>) == 4224);
static_assert(offsetof(zyt_class_data<82>, impl) == 208);
