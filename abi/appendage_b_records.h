// The records appendage B (vector 382, module qelriskb) shares with its
// callers and with the kernel: the control every caller holds, the status
// every catalogue slot answers, the attribute records of instrument,
// counterparty and mitigation types and of data sources, and the small blocks
// it hands to the kernel when it creates types and data sources. The callers
// read them by offset, so every offset is pinned here. Pointer fields of the
// attribute records are null when not set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_object.h"
#include "abi/kernel_records.h"

extern "C" {

struct appb_call;  // appendage B's own call context

// One per engine connection; appendage A writes the connection through the
// address of its first field.
struct appb_control {
  rskcon* conn;
  host_pool* pool;      // the working pool holding this record and the calls
  appb_call* active;    // calls whose status is not yet released
  appb_call* free;      // released calls kept for reuse
  char oom_text[32];    // text of the out-of-memory code, NUL-terminated
  uint64_t oom_length;  // 0 until rendered
};
static_assert(offsetof(appb_control, conn) == 0);
static_assert(offsetof(appb_control, pool) == 8);
static_assert(offsetof(appb_control, active) == 16);
static_assert(offsetof(appb_control, free) == 24);
static_assert(offsetof(appb_control, oom_text) == 32);
static_assert(offsetof(appb_control, oom_length) == 64);
static_assert(sizeof(appb_control) == 72);

// The status a catalogue slot answers; valid until released through slot 4.
struct appb_status {
  int32_t rc;           // 0, 1 after a journalled failure, or a status code
  counted_str message;  // the call's journal rendered into text
  appb_call* owner;
};
static_assert(offsetof(appb_status, rc) == 0);
static_assert(offsetof(appb_status, message) == 8);
static_assert(offsetof(appb_status, message) + offsetof(counted_str, length) == 10);
static_assert(offsetof(appb_status, message) + offsetof(counted_str, text) == 16);
static_assert(offsetof(appb_status, owner) == 24);
static_assert(sizeof(appb_status) == 32);

// Valuation record of an instrument type.
inline constexpr uint8_t appb_valrecord_none = 0;
inline constexpr uint8_t appb_valrecord_cash_flows = 1;
inline constexpr uint8_t appb_valrecord_quadratic = 2;

struct appb_instrument_type {
  counted_str* name;
  counted_str* desc;
  double modified;  // host date-time
  int32_t inhtype;  // 1 new, 2 inherited, 3 overwritten
  counted_str* envname;
  counted_str* envpath;
  counted_str* envdesc;
  counted_str* envlib;
  counted_str* super;
  counted_str* price;
  counted_str** input;  // input action names
  int32_t input_count;
  counted_str** variables;
  int32_t variables_count;
  counted_str** num_names;  // variables with a numeric default
  double** num_values;
  int32_t num_count;
  counted_str** char_names;  // variables with a character default
  counted_str** char_values;
  int32_t char_count;
  int32_t alias;
  uint8_t valrecord;
};
static_assert(offsetof(appb_instrument_type, name) == 0);
static_assert(offsetof(appb_instrument_type, desc) == 8);
static_assert(offsetof(appb_instrument_type, modified) == 16);
static_assert(offsetof(appb_instrument_type, inhtype) == 24);
static_assert(offsetof(appb_instrument_type, envname) == 32);
static_assert(offsetof(appb_instrument_type, envpath) == 40);
static_assert(offsetof(appb_instrument_type, envdesc) == 48);
static_assert(offsetof(appb_instrument_type, envlib) == 56);
static_assert(offsetof(appb_instrument_type, super) == 64);
static_assert(offsetof(appb_instrument_type, price) == 72);
static_assert(offsetof(appb_instrument_type, input) == 80);
static_assert(offsetof(appb_instrument_type, input_count) == 88);
static_assert(offsetof(appb_instrument_type, variables) == 96);
static_assert(offsetof(appb_instrument_type, variables_count) == 104);
static_assert(offsetof(appb_instrument_type, num_names) == 112);
static_assert(offsetof(appb_instrument_type, num_values) == 120);
static_assert(offsetof(appb_instrument_type, num_count) == 128);
static_assert(offsetof(appb_instrument_type, char_names) == 136);
static_assert(offsetof(appb_instrument_type, char_values) == 144);
static_assert(offsetof(appb_instrument_type, char_count) == 152);
static_assert(offsetof(appb_instrument_type, alias) == 156);
static_assert(offsetof(appb_instrument_type, valrecord) == 160);
static_assert(sizeof(appb_instrument_type) == 168);

// In a getter's record NAME is the kernel's type object (it begins with its
// name), SCORE its action record and VARIABLES its variable definitions.
struct appb_counterparty_type {
  counted_str* name;
  counted_str* super;
  counted_str* desc;
  double modified;  // 0 or missing on a set: now
  int32_t inhtype;
  counted_str* envname;
  counted_str* envpath;
  counted_str* envdesc;
  counted_str* envlib;
  counted_str* score;
  counted_str** variables;
  int32_t variables_count;
  counted_str* wev_model;
  counted_str* model2;  // kept after the scoring model; not used by callers
};
static_assert(offsetof(appb_counterparty_type, name) == 0);
static_assert(offsetof(appb_counterparty_type, super) == 8);
static_assert(offsetof(appb_counterparty_type, desc) == 16);
static_assert(offsetof(appb_counterparty_type, modified) == 24);
static_assert(offsetof(appb_counterparty_type, inhtype) == 32);
static_assert(offsetof(appb_counterparty_type, envname) == 40);
static_assert(offsetof(appb_counterparty_type, envpath) == 48);
static_assert(offsetof(appb_counterparty_type, envdesc) == 56);
static_assert(offsetof(appb_counterparty_type, envlib) == 64);
static_assert(offsetof(appb_counterparty_type, score) == 72);
static_assert(offsetof(appb_counterparty_type, variables) == 80);
static_assert(offsetof(appb_counterparty_type, variables_count) == 88);
static_assert(offsetof(appb_counterparty_type, wev_model) == 96);
static_assert(offsetof(appb_counterparty_type, model2) == 104);
static_assert(sizeof(appb_counterparty_type) == 112);

// The counterparty type's fields up to the variable count, with the
// MITIGATE action in place of SCORE.
struct appb_mitigation_type {
  counted_str* name;
  counted_str* super;
  counted_str* desc;
  double modified;
  int32_t inhtype;
  counted_str* envname;
  counted_str* envpath;
  counted_str* envdesc;
  counted_str* envlib;
  counted_str* mitigate;
  counted_str** variables;
  int32_t variables_count;
};
static_assert(offsetof(appb_mitigation_type, name) == 0);
static_assert(offsetof(appb_mitigation_type, super) == 8);
static_assert(offsetof(appb_mitigation_type, desc) == 16);
static_assert(offsetof(appb_mitigation_type, modified) == 24);
static_assert(offsetof(appb_mitigation_type, inhtype) == 32);
static_assert(offsetof(appb_mitigation_type, envname) == 40);
static_assert(offsetof(appb_mitigation_type, envpath) == 48);
static_assert(offsetof(appb_mitigation_type, envdesc) == 56);
static_assert(offsetof(appb_mitigation_type, envlib) == 64);
static_assert(offsetof(appb_mitigation_type, mitigate) == 72);
static_assert(offsetof(appb_mitigation_type, variables) == 80);
static_assert(offsetof(appb_mitigation_type, variables_count) == 88);
static_assert(sizeof(appb_mitigation_type) == 96);

// Kind of a data source.
inline constexpr int32_t appb_data_counterparty = 1;
inline constexpr int32_t appb_data_mitigation = 2;

struct appb_data_source {
  counted_str* name;
  counted_str* desc;
  int32_t kind;  // set by the getters, not read by the sets
  counted_str* classname;
  int32_t variables_count;
  counted_str** variables;  // getter: the mapping entries
  counted_str** columns;    // null or empty on a set: the variable's name
  double modified;
  int32_t inhtype;
  counted_str* envname;
  counted_str* envpath;
  counted_str* envdesc;
  counted_str* envlib;
  counted_str* location;
  counted_str* dataset;  // libref of the location, blanks cut
  counted_str* memname;
  counted_str* dataset2;  // counterparty getter only
  counted_str* memname2;
  uint64_t reserved;  // no slot uses it
};
static_assert(offsetof(appb_data_source, name) == 0);
static_assert(offsetof(appb_data_source, desc) == 8);
static_assert(offsetof(appb_data_source, kind) == 16);
static_assert(offsetof(appb_data_source, classname) == 24);
static_assert(offsetof(appb_data_source, variables_count) == 32);
static_assert(offsetof(appb_data_source, variables) == 40);
static_assert(offsetof(appb_data_source, columns) == 48);
static_assert(offsetof(appb_data_source, modified) == 56);
static_assert(offsetof(appb_data_source, inhtype) == 64);
static_assert(offsetof(appb_data_source, envname) == 72);
static_assert(offsetof(appb_data_source, envpath) == 80);
static_assert(offsetof(appb_data_source, envdesc) == 88);
static_assert(offsetof(appb_data_source, envlib) == 96);
static_assert(offsetof(appb_data_source, location) == 104);
static_assert(offsetof(appb_data_source, dataset) == 112);
static_assert(offsetof(appb_data_source, memname) == 120);
static_assert(offsetof(appb_data_source, dataset2) == 128);
static_assert(offsetof(appb_data_source, memname2) == 136);
static_assert(offsetof(appb_data_source, reserved) == 144);
static_assert(sizeof(appb_data_source) == 152);

// Property block handed to the kernel when a type is created: zero but for
// the marker byte and the modification date-time.
inline constexpr uint8_t appb_type_props_marker = 2;
struct appb_type_props {
  uint8_t reserved0[16];
  uint8_t marker;  // appb_type_props_marker
  uint8_t reserved1[7];
  double modified;  // host date-time
  uint8_t reserved2[120 - 32];
};
static_assert(offsetof(appb_type_props, marker) == 16);
static_assert(offsetof(appb_type_props, modified) == 24);
static_assert(sizeof(appb_type_props) == 120);

// Action record of a counterparty or mitigation type, made from the engine
// allocator (zero-filled); it begins with the action's name.
struct appb_action_rec {
  counted_str name;
  uint8_t reserved[200 - 16];
};
static_assert(offsetof(appb_action_rec, name) == 0);
static_assert(sizeof(appb_action_rec) == 200);

// Class name of a data source: a counted text over 32 inline bytes.
inline constexpr int32_t appb_classname_capacity = 32;
struct appb_classname {
  counted_str name;
  char text[appb_classname_capacity];
};
static_assert(offsetof(appb_classname, name) == 0);
static_assert(offsetof(appb_classname, text) == 16);
static_assert(sizeof(appb_classname) == 48);

}  // extern "C"
