// The risk kernel's records as the modules read and write them by offset: the
// connection `rskcon`, its object directory and chains, entries, environments,
// variables, the loaded objects, the connection's sub-records and tables, the
// counterparty and mitigation parts, and the records the modules build and
// hand to the kernel. Every offset a caller relies on is pinned here by a
// static_assert; fields marked "ours" are placed by the kernel itself (the
// modules that share them read them at the same places). Space nobody names
// is reserved and stays zero. Integer widths are exact: a 32-bit "long" is
// int32_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/host_object.h"

extern "C" {

struct htab;  // the runtime's case-blind text hash table

// Records of appendage B that kernel objects point to (appendage_b_records.h).
struct appb_action_rec;
struct appb_classname;

struct rskcon;
struct rsk_entry;
struct rsk_env;
struct rsk_var;

// ---------------------------------------------------------------------------
// Chains

// Node of a directory chain. Variable chains hold the variable record itself.
struct rsk_node {
  rsk_node* prev;  // ours
  rsk_node* next;
  int32_t kind;  // ours: object kind code
  uint8_t reserved0[4];
  uint8_t reserved1[8];
  union {
    rsk_entry* entry;
    rsk_var* var;
  };
};
static_assert(offsetof(rsk_node, prev) == 0x00);
static_assert(offsetof(rsk_node, next) == 0x08);
static_assert(offsetof(rsk_node, kind) == 0x10);
static_assert(offsetof(rsk_node, entry) == 0x20);
static_assert(offsetof(rsk_node, var) == 0x20);
static_assert(sizeof(rsk_node) == 0x28);

// Simple link: variable chains of the connection, an instrument type's
// variables and input actions.
struct rsk_link {
  rsk_link* next;
  void* item;
};
static_assert(offsetof(rsk_link, next) == 0x00);
static_assert(offsetof(rsk_link, item) == 0x08);
static_assert(sizeof(rsk_link) == 16);

// Link of a project's report-name chain.
struct rsk_name_link {
  rsk_name_link* next;
  counted_str name;
};
static_assert(offsetof(rsk_name_link, next) == 0x00);
static_assert(offsetof(rsk_name_link, name) == 0x08);
static_assert(sizeof(rsk_name_link) == 24);

// Link of an environment's inherited chain: the record sits at +0x10.
struct rsk_inherit_link {
  rsk_inherit_link* next;
  uint8_t reserved[8];
  rsk_env* env;
};
static_assert(offsetof(rsk_inherit_link, next) == 0x00);
static_assert(offsetof(rsk_inherit_link, env) == 0x10);
static_assert(sizeof(rsk_inherit_link) == 24);

// Node of the search path; the path text lives out of line.
struct rsk_searchlib {
  rsk_searchlib* next;
  counted_str path;
  uint8_t reserved[0x120 - 0x18];
  char libref[8];  // blank-padded
};
static_assert(offsetof(rsk_searchlib, next) == 0x00);
static_assert(offsetof(rsk_searchlib, path) == 0x08);
static_assert(offsetof(rsk_searchlib, path) + offsetof(counted_str, length) == 0x0a);
static_assert(offsetof(rsk_searchlib, path) + offsetof(counted_str, text) == 0x10);
static_assert(offsetof(rsk_searchlib, libref) == 0x120);
static_assert(sizeof(rsk_searchlib) == 0x128);

// What the file finder of the search path answers (ours): the file's path in
// host form and the libref of its directory (blanks when it has none).
struct rsk_file_place {
  counted_str path;
  char libref[8];  // blank-padded
};
static_assert(offsetof(rsk_file_place, path) == 0x00);
static_assert(offsetof(rsk_file_place, libref) == 0x10);
static_assert(sizeof(rsk_file_place) == 0x18);

// ---------------------------------------------------------------------------
// Object directory (`rskcon.objects`): list records 0x58 apart, record k at
// 0x58 * k, its chain head at +0x18. The RISK31 head sits off that grid at
// 0x850 (count 0x858), in the place of grid record 24, which therefore does
// not exist; nothing else is placed there.

struct rsk_chain {
  rsk_node* first;
  int32_t count;
  uint8_t reserved[4];
};
static_assert(offsetof(rsk_chain, first) == 0);
static_assert(offsetof(rsk_chain, count) == 8);
static_assert(sizeof(rsk_chain) == 16);

inline constexpr uint32_t rsk_list_rec_size = 0x58;
inline constexpr uint32_t rsk_list_head_offset = 0x18;

struct rsk_list_rec {
  uint8_t reserved0[0x18];
  rsk_chain chain;
  uint8_t reserved1[0x58 - 0x28];
};
static_assert(offsetof(rsk_list_rec, chain) == rsk_list_head_offset);
static_assert(offsetof(rsk_list_rec, chain) + offsetof(rsk_chain, count) == 0x20);
static_assert(sizeof(rsk_list_rec) == rsk_list_rec_size);

// The place of grid record 24, holding the off-grid RISK31 head.
struct rsk_risk31_rec {
  uint8_t reserved0[0x10];
  rsk_chain chain;
  uint8_t reserved1[0x58 - 0x20];
};
static_assert(sizeof(rsk_risk31_rec) == rsk_list_rec_size);

struct rsk_directory {
  rsk_list_rec unused_0;      // 0x000
  rsk_list_rec variables;     // 0x058, head 0x070
  rsk_list_rec projects;      // 0x0b0, head 0x0c8
  rsk_list_rec analyses;      // 0x108, head 0x120
  rsk_list_rec crossclasses;  // 0x160, head 0x178
  rsk_list_rec instypes;      // 0x1b8, head 0x1d0 (ours)
  rsk_list_rec pmxs;          // 0x210, head 0x228 (ours)
  rsk_list_rec reports;       // 0x268, head 0x280
  rsk_list_rec riskreports;   // 0x2c0, head 0x2d8 ("further report entries")
  rsk_list_rec outputs;       // 0x318, head 0x330
  rsk_list_rec filters;       // 0x370, head 0x388
  rsk_list_rec inputds;       // 0x3c8, head 0x3e0
  rsk_list_rec transmats;     // 0x420, head 0x438 (ours)
  rsk_list_rec transstats;    // 0x478, head 0x490
  rsk_list_rec unused_14;     // 0x4d0
  rsk_list_rec prsets;        // 0x528, head 0x540
  rsk_list_rec calendars;     // 0x580, head 0x598 (ours)
  rsk_list_rec timegrids;     // 0x5d8, head 0x5f0
  rsk_list_rec rfcategories;  // 0x630, head 0x648
  rsk_list_rec modspecs;      // 0x688, head 0x6a0 (ours)
  rsk_list_rec modfits;       // 0x6e0, head 0x6f8 (ours)
  rsk_list_rec unused_21;     // 0x738
  rsk_list_rec risk32;        // 0x790, head 0x7a8
  rsk_list_rec fundcl;        // 0x7e8, head 0x800
  rsk_risk31_rec risk31;      // 0x840, head 0x850 (off the grid)
  rsk_list_rec tfiles;        // 0x898, head 0x8b0
  rsk_list_rec tsources;      // 0x8f0, head 0x908
  rsk_list_rec tdata;         // 0x948, head 0x960
  rsk_list_rec actions;       // 0x9a0, head 0x9b8: "the action list"
  uint8_t reserved[0xa00 - 0x9f8];
};

// The chain head of a directory member.
#define RSK_DIR_HEAD(member) (offsetof(rsk_directory, member) + offsetof(rsk_list_rec, chain))
static_assert(RSK_DIR_HEAD(variables) == 0x70);
static_assert(RSK_DIR_HEAD(projects) == 0xc8);
static_assert(RSK_DIR_HEAD(analyses) == 0x120);
static_assert(RSK_DIR_HEAD(crossclasses) == 0x178);
static_assert(RSK_DIR_HEAD(instypes) == 0x1d0);
static_assert(RSK_DIR_HEAD(pmxs) == 0x228);
static_assert(RSK_DIR_HEAD(reports) == 0x280);
static_assert(RSK_DIR_HEAD(riskreports) == 0x2d8);
static_assert(RSK_DIR_HEAD(outputs) == 0x330);
static_assert(RSK_DIR_HEAD(filters) == 0x388);
static_assert(RSK_DIR_HEAD(inputds) == 0x3e0);
static_assert(RSK_DIR_HEAD(transmats) == 0x438);
static_assert(RSK_DIR_HEAD(transstats) == 0x490);
static_assert(RSK_DIR_HEAD(prsets) == 0x540);
static_assert(RSK_DIR_HEAD(calendars) == 0x598);
static_assert(RSK_DIR_HEAD(timegrids) == 0x5f0);
static_assert(RSK_DIR_HEAD(rfcategories) == 0x648);
static_assert(RSK_DIR_HEAD(modspecs) == 0x6a0);
static_assert(RSK_DIR_HEAD(modfits) == 0x6f8);
static_assert(RSK_DIR_HEAD(risk32) == 0x7a8);
static_assert(RSK_DIR_HEAD(fundcl) == 0x800);
static_assert(RSK_DIR_HEAD(tfiles) == 0x8b0);
static_assert(RSK_DIR_HEAD(tsources) == 0x908);
static_assert(RSK_DIR_HEAD(tdata) == 0x960);
static_assert(RSK_DIR_HEAD(actions) == 0x9b8);
static_assert(offsetof(rsk_directory, actions) == 0x9a0);
static_assert(offsetof(rsk_directory, risk31) + offsetof(rsk_risk31_rec, chain) == 0x850);
static_assert(offsetof(rsk_directory, risk31) + offsetof(rsk_risk31_rec, chain) +
                  offsetof(rsk_chain, count) ==
              0x858);
static_assert(sizeof(rsk_directory) == 0xa00);

// Every chain of the directory by the offset of its head, in directory order:
// what walks every chain (the kernel's checks, lookups by kind) reads.
struct rsk_directory_chain_row {
  const char* name;
  uint32_t head;  // offset of the rsk_chain within rsk_directory
};
inline constexpr rsk_directory_chain_row rsk_directory_chains[] = {
    {"variables", RSK_DIR_HEAD(variables)},
    {"projects", RSK_DIR_HEAD(projects)},
    {"analyses", RSK_DIR_HEAD(analyses)},
    {"crossclasses", RSK_DIR_HEAD(crossclasses)},
    {"instypes", RSK_DIR_HEAD(instypes)},
    {"pmxs", RSK_DIR_HEAD(pmxs)},
    {"reports", RSK_DIR_HEAD(reports)},
    {"riskreports", RSK_DIR_HEAD(riskreports)},
    {"outputs", RSK_DIR_HEAD(outputs)},
    {"filters", RSK_DIR_HEAD(filters)},
    {"inputds", RSK_DIR_HEAD(inputds)},
    {"transmats", RSK_DIR_HEAD(transmats)},
    {"transstats", RSK_DIR_HEAD(transstats)},
    {"prsets", RSK_DIR_HEAD(prsets)},
    {"calendars", RSK_DIR_HEAD(calendars)},
    {"timegrids", RSK_DIR_HEAD(timegrids)},
    {"rfcategories", RSK_DIR_HEAD(rfcategories)},
    {"modspecs", RSK_DIR_HEAD(modspecs)},
    {"modfits", RSK_DIR_HEAD(modfits)},
    {"risk32", RSK_DIR_HEAD(risk32)},
    {"fundcl", RSK_DIR_HEAD(fundcl)},
    {"risk31", offsetof(rsk_directory, risk31) + offsetof(rsk_risk31_rec, chain)},
    {"tfiles", RSK_DIR_HEAD(tfiles)},
    {"tsources", RSK_DIR_HEAD(tsources)},
    {"tdata", RSK_DIR_HEAD(tdata)},
    {"actions", RSK_DIR_HEAD(actions)},
};

// The chain whose head lies at `head` (a row of rsk_directory_chains).
inline rsk_chain* rsk_directory_chain(rsk_directory* dir, uint32_t head) {
  return reinterpret_cast<rsk_chain*>(reinterpret_cast<unsigned char*>(dir) + head);
}

// ---------------------------------------------------------------------------
// Entries, properties, environments, variables

// Properties block: its head is a counted text (a package's description, an
// action's source, a variable's label).
struct rsk_props {
  counted_str head;
  uint8_t load_state;  // 0 not loaded; 2 loaded from a list
  uint8_t reserved0[7];
  void* def;  // ours: the kernel's property definition
  uint8_t reserved1[8];
};
static_assert(offsetof(rsk_props, head) == 0x00);
static_assert(offsetof(rsk_props, load_state) == 0x10);
static_assert(offsetof(rsk_props, def) == 0x18);
static_assert(sizeof(rsk_props) == 0x28);

// Inheritance types of entries, variables and part objects.
inline constexpr int32_t rsk_inh_new = 1;
inline constexpr int32_t rsk_inh_inherited = 2;
inline constexpr int32_t rsk_inh_overwritten = 3;

// A directory entry. An action's source is its properties head: the size field
// (+0x90) always equals the length (+0x92), so both readings agree.
struct rsk_entry {
  rsk_entry* link;  // next on `action_free` while retired
  counted_str name;
  char name_buf[32];  // ours: the name's inline text
  int32_t objtype;    // object type code
  uint8_t reserved0[4];
  counted_str catalog_name;   // catalog entry name
  char catalog_name_buf[32];  // ours
  char member[8];             // ours: the entry type word, blank-padded
  rsk_env* env;               // owning environment
  int32_t inhtype;
  uint8_t reserved1[4];
  void* object;        // loaded object, or null
  rsk_props props;     // load state at +0xa0
  uint64_t kernel_id;  // ours
  uint8_t reserved2[0x108 - 0xc0];
  int32_t report_type;  // report-type table position + 1 (0 unknown)
  uint8_t reserved3[0x118 - 0x10c];
};
static_assert(offsetof(rsk_entry, link) == 0x00);
static_assert(offsetof(rsk_entry, name) == 0x08);
static_assert(offsetof(rsk_entry, name_buf) == 0x18);
static_assert(offsetof(rsk_entry, objtype) == 0x38);
static_assert(offsetof(rsk_entry, catalog_name) == 0x40);
static_assert(offsetof(rsk_entry, catalog_name) + offsetof(counted_str, length) == 0x42);
static_assert(offsetof(rsk_entry, catalog_name) + offsetof(counted_str, text) == 0x48);
static_assert(offsetof(rsk_entry, catalog_name_buf) == 0x50);
static_assert(offsetof(rsk_entry, member) == 0x70);
static_assert(offsetof(rsk_entry, env) == 0x78);
static_assert(offsetof(rsk_entry, inhtype) == 0x80);
static_assert(offsetof(rsk_entry, object) == 0x88);
static_assert(offsetof(rsk_entry, props) == 0x90);
static_assert(offsetof(rsk_entry, props) + offsetof(counted_str, length) == 0x92);
static_assert(offsetof(rsk_entry, props) + offsetof(counted_str, text) == 0x98);
static_assert(offsetof(rsk_entry, props) + offsetof(rsk_props, load_state) == 0xa0);
static_assert(offsetof(rsk_entry, kernel_id) == 0xb8);
static_assert(offsetof(rsk_entry, report_type) == 0x108);
static_assert(sizeof(rsk_entry) == 0x118);

struct rsk_env {
  rsk_env* link;        // ours: free chain and view chain
  counted_str path;     // host form "C:\..."
  counted_str outpath;  // ours
  uint8_t updatewev;    // ours
  uint8_t reserved0[7];
  uint64_t kernel_id;  // ours
  uint8_t reserved1[0x120 - 0x38];
  int16_t name_length;
  char name[32];
  char libref[8];  // blank-padded
  uint8_t reserved2[0x150 - 0x14a];
  counted_str qualified;   // "LIBREF.NAME"
  char qualified_buf[56];  // ours
  int16_t desc_length;
  char desc[256];
  uint8_t closed;  // ours: 1 once an environment view closed the record
  uint8_t reserved3[0x2a0 - 0x29b];
  rsk_inherit_link* inherited;
  uint8_t reserved4[8];
  int32_t inherited_count;
  uint8_t reserved5[0x3e0 - 0x2b4];
  rsk_props props;
  uint8_t reserved6[0x448 - 0x408];
  int32_t env_word;  // copied to rskcon.env_word
  uint8_t reserved7[0x463 - 0x44c];
  uint8_t methods_changed;
  uint8_t reserved8[0x480 - 0x464];
};
static_assert(offsetof(rsk_env, link) == 0x00);
static_assert(offsetof(rsk_env, path) == 0x08);
static_assert(offsetof(rsk_env, path) + offsetof(counted_str, length) == 0x0a);
static_assert(offsetof(rsk_env, path) + offsetof(counted_str, text) == 0x10);
static_assert(offsetof(rsk_env, outpath) == 0x18);
static_assert(offsetof(rsk_env, updatewev) == 0x28);
static_assert(offsetof(rsk_env, kernel_id) == 0x30);
static_assert(offsetof(rsk_env, name_length) == 0x120);
static_assert(offsetof(rsk_env, name) == 0x122);
static_assert(offsetof(rsk_env, libref) == 0x142);
static_assert(offsetof(rsk_env, qualified) == 0x150);
static_assert(offsetof(rsk_env, qualified) + offsetof(counted_str, length) == 0x152);
static_assert(offsetof(rsk_env, qualified) + offsetof(counted_str, text) == 0x158);
static_assert(offsetof(rsk_env, qualified_buf) == 0x160);
static_assert(offsetof(rsk_env, desc_length) == 0x198);
static_assert(offsetof(rsk_env, desc) == 0x19a);
static_assert(offsetof(rsk_env, closed) == 0x29a);
static_assert(offsetof(rsk_env, inherited) == 0x2a0);
static_assert(offsetof(rsk_env, inherited_count) == 0x2b0);
static_assert(offsetof(rsk_env, props) == 0x3e0);
static_assert(offsetof(rsk_env, env_word) == 0x448);
static_assert(offsetof(rsk_env, methods_changed) == 0x463);
static_assert(sizeof(rsk_env) == 0x480);

// Bits of a variable's flag bytes.
inline constexpr uint8_t rsk_var_cross_class = 0x02;   // kind_flags
inline constexpr uint8_t rsk_var_transaction = 0x08;   // kind_flags
inline constexpr uint8_t rsk_var_not_r = 0x20;         // select_flags: excluded from "R"
inline constexpr uint8_t rsk_var_hidden_ref = 0x40;    // select_flags
inline constexpr uint8_t rsk_var_counterparty = 0x20;  // part_flags
inline constexpr uint8_t rsk_var_mitigation = 0x01;    // part_flags
inline constexpr uint8_t rsk_var_unlisted = 0x20;      // list_flags: left out of group lists
inline constexpr uint8_t rsk_var_part_default = 0x01;  // part_var_flags (ours)
inline constexpr uint8_t rsk_var_not_mappable = 0x02;  // part_var_flags (ours)

// Storage types of a variable's value.
inline constexpr int32_t rsk_storage_number = 2;
inline constexpr int32_t rsk_storage_text = 3;  // also 41 and 42

struct rsk_var {
  uint8_t reserved0[8];
  counted_str name;
  uint8_t reserved1[0x38 - 0x18];
  int32_t kind;
  int16_t system_mark;
  uint8_t reserved2[2];
  int32_t role;
  uint8_t reserved3[0x4c - 0x44];
  int16_t group_length;
  char group[0x78 - 0x4e];
  uint8_t kind_flags;      // first flags byte
  uint8_t flags_79;        // second flags byte
  uint8_t select_flags;    // third flags byte
  uint8_t part_flags;      // fourth flags byte
  uint8_t list_flags;      // fifth flags byte
  uint8_t part_var_flags;  // ours
  uint8_t reserved4[0x98 - 0x7e];
  int32_t type_code;  // 60 curve, 1 scalar reference
  uint8_t reserved5[2];
  int16_t text_width;
  int32_t storage;
  uint8_t reserved6[4];
  char currency1[3];  // ours
  char currency2[3];  // ours
  uint8_t reserved7[2];
  double maturity;  // ours
  uint8_t reserved8[8];
  double dim_limit;  // largest array dimension
  uint8_t reserved9[0x138 - 0xc8];
  // Byte offsets within the delta-gamma array area the value points to.
  int32_t dg_names;
  int32_t dg_centers;
  int32_t dg_base;
  int32_t dg_deltas;
  int32_t dg_gammas;
  // Byte offsets within the cash-flow array area.
  int32_t cf_currencies;
  int32_t cf_dates;
  int32_t cf_values;
  uint8_t reserved10[0x198 - 0x158];
  void* value;  // current value: a double, a text or an array area
  uint8_t reserved11[0x3a8 - 0x1a0];
  rsk_env* env;     // owning environment, null for system variables
  int32_t objtype;  // 12
  int32_t inhtype;
  rsk_props props;  // the head is the label
};
static_assert(offsetof(rsk_var, name) == 0x08);
static_assert(offsetof(rsk_var, name) + offsetof(counted_str, length) == 0x0a);
static_assert(offsetof(rsk_var, name) + offsetof(counted_str, text) == 0x10);
static_assert(offsetof(rsk_var, kind) == 0x38);
static_assert(offsetof(rsk_var, system_mark) == 0x3c);
static_assert(offsetof(rsk_var, role) == 0x40);
static_assert(offsetof(rsk_var, group_length) == 0x4c);
static_assert(offsetof(rsk_var, group) == 0x4e);
static_assert(offsetof(rsk_var, kind_flags) == 0x78);
static_assert(offsetof(rsk_var, select_flags) == 0x7a);
static_assert(offsetof(rsk_var, part_flags) == 0x7b);
static_assert(offsetof(rsk_var, list_flags) == 0x7c);
static_assert(offsetof(rsk_var, part_var_flags) == 0x7d);
static_assert(offsetof(rsk_var, type_code) == 0x98);
static_assert(offsetof(rsk_var, text_width) == 0x9e);
static_assert(offsetof(rsk_var, storage) == 0xa0);
static_assert(offsetof(rsk_var, currency1) == 0xa8);
static_assert(offsetof(rsk_var, currency2) == 0xab);
static_assert(offsetof(rsk_var, maturity) == 0xb0);
static_assert(offsetof(rsk_var, dim_limit) == 0xc0);
static_assert(offsetof(rsk_var, dg_names) == 0x138);
static_assert(offsetof(rsk_var, dg_centers) == 0x13c);
static_assert(offsetof(rsk_var, dg_base) == 0x140);
static_assert(offsetof(rsk_var, dg_deltas) == 0x144);
static_assert(offsetof(rsk_var, dg_gammas) == 0x148);
static_assert(offsetof(rsk_var, cf_currencies) == 0x14c);
static_assert(offsetof(rsk_var, cf_dates) == 0x150);
static_assert(offsetof(rsk_var, cf_values) == 0x154);
static_assert(offsetof(rsk_var, value) == 0x198);
static_assert(offsetof(rsk_var, env) == 0x3a8);
static_assert(offsetof(rsk_var, objtype) == 0x3b0);
static_assert(offsetof(rsk_var, inhtype) == 0x3b4);
static_assert(offsetof(rsk_var, props) == 0x3b8);
static_assert(offsetof(rsk_var, props) + offsetof(counted_str, length) == 0x3ba);
static_assert(offsetof(rsk_var, props) + offsetof(counted_str, text) == 0x3c0);
static_assert(offsetof(rsk_var, props) + offsetof(rsk_props, load_state) == 0x3c8);
static_assert(sizeof(rsk_var) == 0x3e0);

// Delta-gamma names in the array area: 32 characters, one every 48 bytes.
inline constexpr int32_t rsk_dg_name_stride = 48;
inline constexpr int32_t rsk_dg_name_width = 32;

// ---------------------------------------------------------------------------
// Loaded objects (what the entry's +0x88 points to)

struct rsk_project {
  uint8_t reserved0[8];
  counted_str name;
  counted_str transfile;  // ours
  uint8_t reserved1[0x348 - 0x28];
  rsk_name_link* reports;  // report names
  uint8_t reserved2[0x360 - 0x350];
};
static_assert(offsetof(rsk_project, name) == 0x08);
static_assert(offsetof(rsk_project, name) + offsetof(counted_str, length) == 0x0a);
static_assert(offsetof(rsk_project, name) + offsetof(counted_str, text) == 0x10);
static_assert(offsetof(rsk_project, transfile) == 0x18);
static_assert(offsetof(rsk_project, reports) == 0x348);
static_assert(sizeof(rsk_project) == 0x360);

struct rsk_output {
  uint8_t reserved0[0x10];
  counted_str name;
  uint8_t reserved1[0x50 - 0x20];
  counted_str path;
  uint8_t reserved2[0x168 - 0x60];
  char libref[8];
  uint8_t reserved3[0x178 - 0x170];
  counted_str directory;  // ours: the directory field's shape
  uint8_t reserved4[0x2a0 - 0x188];
  counted_str project;  // project name
  uint8_t reserved5[0x2c0 - 0x2b0];
};
static_assert(offsetof(rsk_output, name) == 0x10);
static_assert(offsetof(rsk_output, name) + offsetof(counted_str, length) == 0x12);
static_assert(offsetof(rsk_output, name) + offsetof(counted_str, text) == 0x18);
static_assert(offsetof(rsk_output, path) == 0x50);
static_assert(offsetof(rsk_output, path) + offsetof(counted_str, length) == 0x52);
static_assert(offsetof(rsk_output, path) + offsetof(counted_str, text) == 0x58);
static_assert(offsetof(rsk_output, libref) == 0x168);
static_assert(offsetof(rsk_output, directory) == 0x178);
static_assert(offsetof(rsk_output, project) == 0x2a0);
static_assert(sizeof(rsk_output) == 0x2c0);

struct rsk_riskreport {
  uint8_t reserved0[8];
  counted_str name;  // ours
  uint8_t reserved1a[0x38 - 0x18];
  counted_str file;  // report file name
  uint8_t reserved1[0x180 - 0x48];
  counted_str output;  // output name
};
static_assert(offsetof(rsk_riskreport, name) == 0x08);
static_assert(offsetof(rsk_riskreport, file) == 0x38);
static_assert(offsetof(rsk_riskreport, file) + offsetof(counted_str, length) == 0x3a);
static_assert(offsetof(rsk_riskreport, file) + offsetof(counted_str, text) == 0x40);
static_assert(offsetof(rsk_riskreport, output) == 0x180);
static_assert(offsetof(rsk_riskreport, output) + offsetof(counted_str, length) == 0x182);
static_assert(offsetof(rsk_riskreport, output) + offsetof(counted_str, text) == 0x188);
static_assert(sizeof(rsk_riskreport) == 0x190);

struct rsk_analysis {
  uint8_t reserved0[8];
  counted_str name;  // ours
  uint8_t reserved1[0x38 - 0x18];
  int32_t kind;
  uint8_t reserved2[4];
};
static_assert(offsetof(rsk_analysis, name) == 0x08);
static_assert(offsetof(rsk_analysis, kind) == 0x38);
static_assert(sizeof(rsk_analysis) == 0x40);

struct rsk_parser_state;

// The method parser's record, inline in the method object (and the action
// editor's own): the connection, then the state the parser's init makes.
struct appa_parser {
  rskcon* conn;
  rsk_parser_state* state;
  uint8_t reserved[64 - 16];
};
static_assert(offsetof(appa_parser, conn) == 0);
static_assert(offsetof(appa_parser, state) == 8);
static_assert(sizeof(appa_parser) == 64);

// State of the method parser.
struct rsk_parser_stats {
  int32_t compiled;
  int32_t failed;
};
struct rsk_parser_state {
  uint8_t reserved0[0x10];
  rsk_parser_stats stats;  // read by the statistics service
  uint8_t reserved1[0x240 - 0x18];
  counted_str build_msg;
  uint8_t reserved2[0xa50 - 0x250];
  counted_str log_msg;
};
static_assert(offsetof(rsk_parser_state, stats) == 0x10);
static_assert(offsetof(rsk_parser_state, build_msg) == 0x240);
static_assert(offsetof(rsk_parser_state, build_msg) + offsetof(counted_str, length) == 0x242);
static_assert(offsetof(rsk_parser_state, build_msg) + offsetof(counted_str, text) == 0x248);
static_assert(offsetof(rsk_parser_state, log_msg) == 0xa50);
static_assert(sizeof(rsk_parser_state) == 0xa60);

// Method (action) object. Its line table holds one counted text per line
// (size = length + 1, the text NUL-terminated).
inline constexpr uint16_t rsk_method_desc_capacity = 40;
struct rsk_method {
  uint8_t reserved0[8];
  counted_str name;  // ours
  uint8_t reserved1[0x30 - 0x18];
  char kind;  // kind letter
  uint8_t reserved2[7];
  counted_str desc;  // capacity 40, over desc_buf
  char desc_buf[40];
  counted_str* lines;
  int32_t line_count;
  uint8_t reserved3[4];
  char* source;
  int32_t source_length;
  uint8_t reserved4[4];
  appa_parser parser;
  uint8_t reserved5[8];
  uint8_t flag_d8;
  uint8_t flag_d9;
  uint8_t reserved6[0xe0 - 0xda];
};
static_assert(offsetof(rsk_method, name) == 0x08);
static_assert(offsetof(rsk_method, kind) == 0x30);
static_assert(offsetof(rsk_method, desc) == 0x38);
static_assert(offsetof(rsk_method, desc) + offsetof(counted_str, length) == 0x3a);
static_assert(offsetof(rsk_method, desc) + offsetof(counted_str, text) == 0x40);
static_assert(offsetof(rsk_method, desc_buf) == 0x48);
static_assert(offsetof(rsk_method, lines) == 0x70);
static_assert(offsetof(rsk_method, line_count) == 0x78);
static_assert(offsetof(rsk_method, source) == 0x80);
static_assert(offsetof(rsk_method, source_length) == 0x88);
static_assert(offsetof(rsk_method, parser) == 0x90);
static_assert(offsetof(rsk_method, parser) + offsetof(appa_parser, state) == 0x98);
static_assert(offsetof(rsk_method, flag_d8) == 0xd8);
static_assert(offsetof(rsk_method, flag_d9) == 0xd9);
static_assert(sizeof(rsk_method) == 0xe0);

// Default value of an instrument type (ours). Kind word 2: numeric; 3: text.
inline constexpr int32_t rsk_default_numeric = 2;
inline constexpr int32_t rsk_default_text = 3;
struct rsk_default {
  rsk_default* next;
  int32_t kind;
  uint8_t reserved[4];
  counted_str var;
  double number;
  counted_str text;
};
static_assert(offsetof(rsk_default, next) == 0x00);
static_assert(offsetof(rsk_default, kind) == 0x08);
static_assert(offsetof(rsk_default, var) == 0x10);
static_assert(offsetof(rsk_default, number) == 0x20);
static_assert(offsetof(rsk_default, text) == 0x28);
static_assert(sizeof(rsk_default) == 0x38);

// Instrument type; everything but the variable chain is ours.
struct rsk_instype {
  uint8_t reserved0[8];
  counted_str name;
  counted_str desc;
  counted_str super;
  appb_action_rec* price;  // PRICE action
  rsk_link* inputs;        // INPUT action records
  int32_t input_count;
  uint8_t reserved1[4];
  double modified;
  int32_t inhtype;
  uint8_t reserved2[4];
  rsk_env* env;
  rsk_default* defaults;
  int32_t default_count;
  uint8_t reserved3[4];
  uint8_t cashflows;
  uint8_t quadratic;
  uint8_t reserved4[2];
  int32_t alias;
  uint8_t reserved5[0x158 - 0x80];
  rsk_link* vars;  // variable records (given)
  int32_t var_count;
  uint8_t reserved6[0x170 - 0x164];
};
static_assert(offsetof(rsk_instype, name) == 0x08);
static_assert(offsetof(rsk_instype, desc) == 0x18);
static_assert(offsetof(rsk_instype, super) == 0x28);
static_assert(offsetof(rsk_instype, price) == 0x38);
static_assert(offsetof(rsk_instype, inputs) == 0x40);
static_assert(offsetof(rsk_instype, input_count) == 0x48);
static_assert(offsetof(rsk_instype, modified) == 0x50);
static_assert(offsetof(rsk_instype, inhtype) == 0x58);
static_assert(offsetof(rsk_instype, env) == 0x60);
static_assert(offsetof(rsk_instype, defaults) == 0x68);
static_assert(offsetof(rsk_instype, default_count) == 0x70);
static_assert(offsetof(rsk_instype, cashflows) == 0x78);
static_assert(offsetof(rsk_instype, quadratic) == 0x79);
static_assert(offsetof(rsk_instype, alias) == 0x7c);
static_assert(offsetof(rsk_instype, vars) == 0x158);
static_assert(offsetof(rsk_instype, var_count) == 0x160);
static_assert(sizeof(rsk_instype) == 0x170);

// Value holder of an instrument record.
struct rsk_holder {
  rsk_holder* next;
  rsk_var* var;
  union {  // ours
    double number;
    char* text;  // into the record's text area
  } value;
};
static_assert(offsetof(rsk_holder, next) == 0x00);
static_assert(offsetof(rsk_holder, var) == 0x08);
static_assert(offsetof(rsk_holder, value) == 0x10);
static_assert(sizeof(rsk_holder) == 0x18);

// The instrument record the instrument-file reader fills.
struct rsk_instrec {
  uint8_t reserved0[8];
  counted_str name;
  uint8_t reserved1[0x158 - 0x18];
  rsk_holder* holders;
  uint8_t reserved2[0x250 - 0x160];
  uint8_t has_delta_gamma;
  uint8_t has_cash_flows;
  uint8_t reserved3[0x260 - 0x252];
};
static_assert(offsetof(rsk_instrec, name) == 0x08);
static_assert(offsetof(rsk_instrec, name) + offsetof(counted_str, length) == 0x0a);
static_assert(offsetof(rsk_instrec, name) + offsetof(counted_str, text) == 0x10);
static_assert(offsetof(rsk_instrec, holders) == 0x158);
static_assert(offsetof(rsk_instrec, has_delta_gamma) == 0x250);
static_assert(offsetof(rsk_instrec, has_cash_flows) == 0x251);
static_assert(sizeof(rsk_instrec) == 0x260);

// The remaining loaded objects are the kernel's own (ours throughout).

struct rsk_tdata_map {  // column NAME -> variable VARNAME
  rsk_tdata_map* next;
  counted_str column;
  counted_str var;
};
static_assert(offsetof(rsk_tdata_map, column) == 0x08);
static_assert(offsetof(rsk_tdata_map, var) == 0x18);
static_assert(sizeof(rsk_tdata_map) == 0x28);

struct rsk_tdata {
  uint8_t reserved0[8];
  counted_str name;
  counted_str desc;
  int32_t format;
  uint8_t reserved1[4];
  counted_str classname;
  counted_str memname;
  rsk_tdata_map* maps;
  int32_t map_count;
  uint8_t reserved2[4];
  rsk_entry* entry;
};
static_assert(offsetof(rsk_tdata, name) == 0x08);
static_assert(offsetof(rsk_tdata, desc) == 0x18);
static_assert(offsetof(rsk_tdata, format) == 0x28);
static_assert(offsetof(rsk_tdata, classname) == 0x30);
static_assert(offsetof(rsk_tdata, memname) == 0x40);
static_assert(offsetof(rsk_tdata, maps) == 0x50);
static_assert(offsetof(rsk_tdata, map_count) == 0x58);
static_assert(offsetof(rsk_tdata, entry) == 0x60);
static_assert(sizeof(rsk_tdata) == 0x68);

struct rsk_tsource {
  uint8_t reserved0[8];
  counted_str name;
  counted_str desc;
  rsk_link* tdata;  // TDATA entries
  int32_t tdata_count;
  uint8_t reserved1[4];
};
static_assert(offsetof(rsk_tsource, name) == 0x08);
static_assert(offsetof(rsk_tsource, desc) == 0x18);
static_assert(offsetof(rsk_tsource, tdata) == 0x28);
static_assert(offsetof(rsk_tsource, tdata_count) == 0x30);
static_assert(sizeof(rsk_tsource) == 0x38);

struct rsk_tfile {
  uint8_t reserved0[8];
  counted_str name;
  counted_str path;
  counted_str tsource;
  double n;  // counts of the creation
  double total;
  double nselect;
  int32_t nfiles;
  uint8_t reserved1[4];
};
static_assert(offsetof(rsk_tfile, name) == 0x08);
static_assert(offsetof(rsk_tfile, path) == 0x18);
static_assert(offsetof(rsk_tfile, tsource) == 0x28);
static_assert(offsetof(rsk_tfile, n) == 0x38);
static_assert(sizeof(rsk_tfile) == 0x58);

struct rsk_filter {
  uint8_t reserved0[8];
  counted_str name;
  void* where;  // the WHERE predicate
};
static_assert(offsetof(rsk_filter, name) == 0x08);
static_assert(offsetof(rsk_filter, where) == 0x18);
static_assert(sizeof(rsk_filter) == 0x20);

struct rsk_pmx {
  uint8_t reserved0[8];
  counted_str name;
  uint8_t reserved1[0x30 - 0x18];
  uint8_t list_flag;
  uint8_t reserved2[7];
};
static_assert(offsetof(rsk_pmx, name) == 0x08);
static_assert(offsetof(rsk_pmx, list_flag) == 0x30);
static_assert(sizeof(rsk_pmx) == 0x38);

struct rsk_inputds {
  uint8_t reserved0[8];
  counted_str name;
  uint8_t reserved1[0x30 - 0x18];
  int32_t type_code;
  uint8_t reserved2[4];
  counted_str memname;
};
static_assert(offsetof(rsk_inputds, name) == 0x08);
static_assert(offsetof(rsk_inputds, type_code) == 0x30);
static_assert(offsetof(rsk_inputds, memname) == 0x38);
static_assert(sizeof(rsk_inputds) == 0x48);

// An object with only a name (time grids, cross classes, calendars, ...).
struct rsk_generic {
  uint8_t reserved0[8];
  counted_str name;
};
static_assert(offsetof(rsk_generic, name) == 0x08);
static_assert(sizeof(rsk_generic) == 0x18);

// ---------------------------------------------------------------------------
// Connection sub-records

// A bag of option items (ours).
struct rsk_bag {
  uint32_t tag;
  uint32_t count;
  void* def;
};
static_assert(offsetof(rsk_bag, def) == 8);
static_assert(sizeof(rsk_bag) == 16);

// Report-type table: `count` packed entries of width + 1 bytes each, a length
// byte and then the name; code k is entry k - 1.
struct rsk_options {
  uint8_t reserved0[0x770];
  rsk_bag env_options;
  uint8_t reserved1[0xe9b - 0x780];
  uint8_t auto_search;  // search every library, not only the first
  uint8_t no_change;    // ours
  uint8_t reserved2[0xee0 - 0xe9d];
  rsk_bag run_options;
  uint8_t reserved3[0x16f8 - 0xef0];
  uint8_t* report_types;
  int32_t report_type_width;
  uint8_t reserved4[4];
  int32_t report_type_count;
  uint8_t reserved5[4];
};
static_assert(offsetof(rsk_options, env_options) == 0x770);
static_assert(offsetof(rsk_options, auto_search) == 0xe9b);
static_assert(offsetof(rsk_options, no_change) == 0xe9c);
static_assert(offsetof(rsk_options, run_options) == 0xee0);
static_assert(offsetof(rsk_options, report_types) == 0x16f8);
static_assert(offsetof(rsk_options, report_type_width) == 0x1700);
static_assert(offsetof(rsk_options, report_type_count) == 0x1708);
static_assert(sizeof(rsk_options) == 0x1710);

// The control block handed to the instrument-file slots; its contents are
// the reader's own.
struct rsk_instfile_ctl {
  uint8_t reserved[64];
};

struct rsk_instfile {
  uint8_t reserved0[0x968];
  rsk_instfile_ctl control;
  double n;
  uint8_t reserved1[0x9d0 - 0x9b0];
  double total;
  double nselect;
  int32_t nfiles;
  uint8_t reserved2[0xa00 - 0x9e4];
};
static_assert(offsetof(rsk_instfile, control) == 0x968);
static_assert(offsetof(rsk_instfile, n) == 0x9a8);
static_assert(offsetof(rsk_instfile, total) == 0x9d0);
static_assert(offsetof(rsk_instfile, nselect) == 0x9d8);
static_assert(offsetof(rsk_instfile, nfiles) == 0x9e0);
static_assert(sizeof(rsk_instfile) == 0xa00);

struct rsk_kernel_rec {
  uint8_t reserved0[0x140];
  rsk_entry* action_free;  // retired action entries, linked through +0x00
  uint8_t reserved1[0x158 - 0x148];
  rsk_env* env_free;  // retired environment records, linked through +0x00
};
static_assert(offsetof(rsk_kernel_rec, action_free) == 0x140);
static_assert(offsetof(rsk_kernel_rec, env_free) == 0x158);
static_assert(sizeof(rsk_kernel_rec) == 0x160);

// The records whose chains the variable-list formats walk.
struct rsk_instvar_rec {
  uint8_t reserved[0x78];
  rsk_link* chain;  // instrument variables
};
static_assert(offsetof(rsk_instvar_rec, chain) == 0x78);

struct rsk_format4_rec {
  uint8_t reserved[0x68];
  rsk_link* chain;  // the format-4 variables
};
static_assert(offsetof(rsk_format4_rec, chain) == 0x68);

// ---------------------------------------------------------------------------
// Table records

// One shape for object, method, market-data and analysis types, variable
// kinds and error models. Record 0 of a table read "from record 1" is a
// placeholder.
struct rsk_code_rec {
  int32_t id;
  char short_name[12];  // the code text of market-data types
  int16_t short_length;
  char long_name[80];
  int16_t long_length;
};
static_assert(offsetof(rsk_code_rec, id) == 0);
static_assert(offsetof(rsk_code_rec, short_name) == 4);
static_assert(offsetof(rsk_code_rec, short_length) == 16);
static_assert(offsetof(rsk_code_rec, long_name) == 18);
static_assert(offsetof(rsk_code_rec, long_length) == 98);
static_assert(sizeof(rsk_code_rec) == 100);

struct rsk_generator {
  uint8_t reserved0[24];
  char name[80];
  int16_t length;
  uint8_t reserved1[2];
};
static_assert(offsetof(rsk_generator, name) == 24);
static_assert(offsetof(rsk_generator, length) == 104);
static_assert(sizeof(rsk_generator) == 108);

struct rsk_role {
  int32_t code;
  uint8_t reserved0[6];
  char name[16];
  int16_t length;
  uint8_t reserved1[112 - 28];
};
static_assert(offsetof(rsk_role, code) == 0);
static_assert(offsetof(rsk_role, name) == 10);
static_assert(offsetof(rsk_role, length) == 26);
static_assert(sizeof(rsk_role) == 112);

struct rsk_currency {  // ours
  char code[3];
  uint8_t display;  // flag byte
  int16_t index;
  uint8_t reserved[2];
  counted_str name;
};
static_assert(offsetof(rsk_currency, display) == 3);
static_assert(offsetof(rsk_currency, index) == 4);
static_assert(offsetof(rsk_currency, name) == 8);
static_assert(sizeof(rsk_currency) == 24);

inline constexpr uint8_t rsk_pair_has_spot = 2;
struct rsk_currency_pair {  // ours
  uint8_t kind;             // rsk_pair_has_spot
  uint8_t reserved0[7];
  counted_str spot;  // spot entry name
  char key[8];       // "AAA->BBB"
  uint8_t reserved1[8];
};
static_assert(offsetof(rsk_currency_pair, kind) == 0);
static_assert(offsetof(rsk_currency_pair, spot) == 8);
static_assert(offsetof(rsk_currency_pair, key) == 24);
static_assert(sizeof(rsk_currency_pair) == 40);

// Environment-name table (`env_names`): `count` packed entries, each a flag
// byte, a length byte, the text and a closing byte.
inline constexpr uint8_t rsk_env_name_read_only = 1;  // flag: a read-only library
inline constexpr uint32_t rsk_env_name_overhead = 3;  // bytes besides the text

// ---------------------------------------------------------------------------
// Counterparty and mitigation parts (present when the kind word is 55)

inline constexpr int16_t rsk_part_present = 55;

struct rsk_cpty_part {
  htab* types;     // ours
  htab* vardefs;   // ours: variable definitions
  htab* defaults;  // ours: default variables
  htab* datasrcs;  // by upper-case name
  htab* tsources;
  int32_t creation_value;  // ours: handed to data-source creation
  uint8_t reserved[4];
  rsk_entry* save_entry;  // ours
};
static_assert(offsetof(rsk_cpty_part, types) == 0x00);
static_assert(offsetof(rsk_cpty_part, vardefs) == 0x08);
static_assert(offsetof(rsk_cpty_part, defaults) == 0x10);
static_assert(offsetof(rsk_cpty_part, datasrcs) == 0x18);
static_assert(offsetof(rsk_cpty_part, tsources) == 0x20);
static_assert(offsetof(rsk_cpty_part, creation_value) == 0x28);
static_assert(offsetof(rsk_cpty_part, save_entry) == 0x30);
static_assert(sizeof(rsk_cpty_part) == 0x38);

struct rsk_mitig_part {
  htab* datasrcs;
  htab* types;     // ours
  htab* vardefs;   // ours
  htab* defaults;  // ours
  htab* tsources;
  int32_t creation_value;  // ours
  uint8_t reserved[4];
  rsk_entry* save_entry;  // ours
};
static_assert(offsetof(rsk_mitig_part, datasrcs) == 0x00);
static_assert(offsetof(rsk_mitig_part, types) == 0x08);
static_assert(offsetof(rsk_mitig_part, vardefs) == 0x10);
static_assert(offsetof(rsk_mitig_part, defaults) == 0x18);
static_assert(offsetof(rsk_mitig_part, tsources) == 0x20);
static_assert(offsetof(rsk_mitig_part, creation_value) == 0x28);
static_assert(offsetof(rsk_mitig_part, save_entry) == 0x30);
static_assert(sizeof(rsk_mitig_part) == 0x38);

// The part objects are ours; each begins with its name.

struct rsk_cpty_type {
  counted_str name;
  counted_str desc;
  counted_str super;        // a copy of the parent's name
  appb_action_rec* action;  // SCORE
  counted_str model;        // WEV_MODEL
  counted_str model2;
  double modified;
  int32_t inhtype;
  uint8_t reserved0[4];
  rsk_env* env;
  htab* vars;
  int32_t var_count;
  uint8_t reserved1[0x98 - 0x7c];
};
static_assert(offsetof(rsk_cpty_type, desc) == 0x10);
static_assert(offsetof(rsk_cpty_type, super) == 0x20);
static_assert(offsetof(rsk_cpty_type, action) == 0x30);
static_assert(offsetof(rsk_cpty_type, model) == 0x38);
static_assert(offsetof(rsk_cpty_type, model2) == 0x48);
static_assert(offsetof(rsk_cpty_type, modified) == 0x58);
static_assert(offsetof(rsk_cpty_type, inhtype) == 0x60);
static_assert(offsetof(rsk_cpty_type, env) == 0x68);
static_assert(offsetof(rsk_cpty_type, vars) == 0x70);
static_assert(offsetof(rsk_cpty_type, var_count) == 0x78);
static_assert(sizeof(rsk_cpty_type) == 0x98);

struct rsk_mitig_type {
  counted_str name;
  counted_str desc;
  counted_str super;
  appb_action_rec* action;  // MITIGATE
  double modified;
  int32_t inhtype;
  uint8_t reserved0[4];
  rsk_env* env;
  htab* vars;
  int32_t var_count;
  uint8_t reserved1[0x78 - 0x5c];
};
static_assert(offsetof(rsk_mitig_type, desc) == 0x10);
static_assert(offsetof(rsk_mitig_type, super) == 0x20);
static_assert(offsetof(rsk_mitig_type, action) == 0x30);
static_assert(offsetof(rsk_mitig_type, modified) == 0x38);
static_assert(offsetof(rsk_mitig_type, inhtype) == 0x40);
static_assert(offsetof(rsk_mitig_type, env) == 0x48);
static_assert(offsetof(rsk_mitig_type, vars) == 0x50);
static_assert(offsetof(rsk_mitig_type, var_count) == 0x58);
static_assert(sizeof(rsk_mitig_type) == 0x78);

// A part's variable definition and a data source's mapping entry share this
// shape, so a reader of either finds the column at the same place (a
// definition's column is its own name).
struct rsk_part_var {
  counted_str name;
  counted_str column;
  int32_t mappable;
  int32_t word1;
  int32_t word2;
  int32_t word3;
  void* ptr;
};
static_assert(offsetof(rsk_part_var, name) == 0x00);
static_assert(offsetof(rsk_part_var, column) == 0x10);
static_assert(offsetof(rsk_part_var, mappable) == 0x20);
static_assert(offsetof(rsk_part_var, word1) == 0x24);
static_assert(offsetof(rsk_part_var, word2) == 0x28);
static_assert(offsetof(rsk_part_var, word3) == 0x2c);
static_assert(offsetof(rsk_part_var, ptr) == 0x30);
static_assert(sizeof(rsk_part_var) == 0x38);

// Where a data source's data lives: a libref and a member name.
struct rsk_location {
  char libref[8];
  counted_str member;
};
static_assert(offsetof(rsk_location, member) == 8);
static_assert(sizeof(rsk_location) == 24);

struct rsk_part_datasrc {
  counted_str name;
  counted_str desc;
  appb_classname* classname;  // the 48-byte class-name block, or null
  counted_str location;
  rsk_location loc;
  rsk_location loc2;  // counterparty data sources only
  int32_t inhtype;
  uint8_t reserved0[4];
  double modified;
  rsk_env* env;
  htab* vars;  // rsk_part_var mapping entries
  int32_t var_count;
  uint8_t has_vars;
  uint8_t reserved1[3];
};
static_assert(offsetof(rsk_part_datasrc, desc) == 0x10);
static_assert(offsetof(rsk_part_datasrc, classname) == 0x20);
static_assert(offsetof(rsk_part_datasrc, location) == 0x28);
static_assert(offsetof(rsk_part_datasrc, loc) == 0x38);
static_assert(offsetof(rsk_part_datasrc, loc2) == 0x50);
static_assert(offsetof(rsk_part_datasrc, inhtype) == 0x68);
static_assert(offsetof(rsk_part_datasrc, modified) == 0x70);
static_assert(offsetof(rsk_part_datasrc, env) == 0x78);
static_assert(offsetof(rsk_part_datasrc, vars) == 0x80);
static_assert(offsetof(rsk_part_datasrc, var_count) == 0x88);
static_assert(offsetof(rsk_part_datasrc, has_vars) == 0x8c);
static_assert(sizeof(rsk_part_datasrc) == 0x90);

// ---------------------------------------------------------------------------
// Records the modules build and the kernel reads

// Portfolio block of a project run: zero but for the name and three words.
struct rsk_portfolio {
  counted_str name;  // PORTFOLIO
  uint8_t reserved0[0x3c - 0x10];
  int32_t word_3c;  // 1
  int32_t word_40;  // 1
  uint8_t reserved1[4];
  int32_t word_48;  // 1
  uint8_t reserved2[976 - 0x4c];
};
static_assert(offsetof(rsk_portfolio, name) == 0);
static_assert(offsetof(rsk_portfolio, name) + offsetof(counted_str, length) == 2);
static_assert(offsetof(rsk_portfolio, name) + offsetof(counted_str, text) == 8);
static_assert(offsetof(rsk_portfolio, word_3c) == 0x3c);
static_assert(offsetof(rsk_portfolio, word_40) == 0x40);
static_assert(offsetof(rsk_portfolio, word_48) == 0x48);
static_assert(sizeof(rsk_portfolio) == 976);

// Run-control record of a project run: zero but for the values the caller
// fills (the comments); the kernel gives them no further meaning.
struct rsk_run_control {
  int32_t word_00;  // 4
  int32_t word_04;  // 1
  int32_t word_08;  // 1
  int32_t word_0c;  // 1
  int32_t word_10;  // 1
  uint8_t reserved0[0x2c - 0x14];
  uint8_t byte_2c;  // 1
  uint8_t byte_2d;  // 1
  uint8_t byte_2e;  // 1
  uint8_t byte_2f;  // 1
  uint8_t reserved1[8];
  rsk_portfolio* portfolio;
  int32_t word_40;  // 1
  int32_t word_44;  // 1
  uint8_t reserved2[80 - 0x48];
};
static_assert(offsetof(rsk_run_control, word_00) == 0x00);
static_assert(offsetof(rsk_run_control, word_04) == 0x04);
static_assert(offsetof(rsk_run_control, word_08) == 0x08);
static_assert(offsetof(rsk_run_control, word_0c) == 0x0c);
static_assert(offsetof(rsk_run_control, word_10) == 0x10);
static_assert(offsetof(rsk_run_control, byte_2c) == 0x2c);
static_assert(offsetof(rsk_run_control, byte_2d) == 0x2d);
static_assert(offsetof(rsk_run_control, byte_2e) == 0x2e);
static_assert(offsetof(rsk_run_control, byte_2f) == 0x2f);
static_assert(offsetof(rsk_run_control, portfolio) == 0x38);
static_assert(offsetof(rsk_run_control, word_40) == 0x40);
static_assert(offsetof(rsk_run_control, word_44) == 0x44);
static_assert(sizeof(rsk_run_control) == 80);

// A name field (ours): a counted text and 24 inline bytes; a longer name
// points into the kernel's interned names.
struct rsk_name_field {
  counted_str name;
  char inline_text[24];
};
static_assert(offsetof(rsk_name_field, inline_text) == 16);
static_assert(sizeof(rsk_name_field) == 40);

// Filter node: chained newest first, freed by whoever made it.
struct rsk_filter_node {
  rsk_filter_node* next;
  rsk_name_field name;
  uint8_t reserved[56 - 48];
};
static_assert(offsetof(rsk_filter_node, next) == 0x00);
static_assert(offsetof(rsk_filter_node, name) == 0x08);
static_assert(sizeof(rsk_filter_node) == 56);

// Open-options record of a data source.
struct rsk_open_options {
  uint8_t reserved0[8];
  rsk_name_field name;
};
static_assert(offsetof(rsk_open_options, name) == 0x08);
static_assert(sizeof(rsk_open_options) == 48);

// Data-source record of the open and close slots.
struct rsk_datasrc_rec {
  uint8_t reserved0[0x98];
  void* dataset;  // host data-set handle
  void* binding;
  uint8_t reserved1[0xb0 - 0xa8];
};
static_assert(offsetof(rsk_datasrc_rec, dataset) == 0x98);
static_assert(offsetof(rsk_datasrc_rec, binding) == 0xa0);
static_assert(sizeof(rsk_datasrc_rec) == 0xb0);

// Name list {head, tail}, empty as {0, 0}; the nodes are the kernel's.
struct rsk_name_node {
  rsk_name_node* next;
  int32_t length;
  uint8_t reserved[4];
  char* text;
};
static_assert(offsetof(rsk_name_node, length) == 8);
static_assert(offsetof(rsk_name_node, text) == 16);
static_assert(sizeof(rsk_name_node) == 24);

struct rsk_name_list {
  rsk_name_node* head;
  rsk_name_node* tail;
};
static_assert(sizeof(rsk_name_list) == 16);

// Scratch save area of an environment view: opaque to the caller.
struct rsk_scratch_area {
  uint8_t bytes[1024];
};
static_assert(sizeof(rsk_scratch_area) == 1024);

// ---------------------------------------------------------------------------
// The connection

// Positions in `rskcon.debug`.
enum rsk_debug_switch : int32_t {
  rsk_debug = 0,
  rsk_debug_a,
  rsk_debug_c,
  rsk_debug_d,
  rsk_debug_e,
  rsk_debug_f,
  rsk_debug_g,
  rsk_debug_m,
  rsk_debug_o,
  rsk_debug_p,
  rsk_debug_r,
  rsk_debug_t,
  rsk_debug_v,
  rsk_debug_x,
  rsk_debug_af,
  rsk_debug_count,
};

// Values of the message selector.
inline constexpr int32_t rsk_msg_selector_values[] = {1, 21, 41, 61};

struct rskcon {
  int32_t debug[rsk_debug_count];  // DEBUG ... DEBUGAF
  uint8_t reserved0[0x6c - 0x3c];
  int32_t timer;
  uint8_t reserved1[0xc8 - 0x70];
  rsk_instvar_rec* instvar_rec;
  uint8_t reserved2[8];
  rsk_format4_rec* format4_rec;
  rsk_options* options;
  rsk_instfile* instfile;
  uint8_t reserved3[8];
  rsk_directory* objects;
  slist_ctx* list_ctx;         // ours
  host_pool* table_pool;       // ours
  rsk_code_rec* object_types;  // ours
  int16_t object_types_count;  // ours
  uint8_t reserved4[6];
  rsk_link* var_chain;         // the same records as objects->variables
  rsk_code_rec* method_types;  // ours
  int16_t method_types_count;  // ours
  uint8_t reserved5[6];
  void* special_vars;        // reserved-variable table
  rsk_currency* currencies;  // ours
  int16_t currencies_count;  // ours
  uint8_t reserved6[6];
  rsk_currency_pair* currency_pairs;  // ours
  int16_t currency_pairs_count;       // ours
  uint8_t reserved7[6];
  uint8_t* env_names;       // ours: packed environment names
  int32_t env_names_count;  // ours
  uint8_t reserved8[0x190 - 0x16c];
  rsk_scratch_area* scratch_save;  // written by the environment view
  uint8_t reserved9[1];
  uint8_t env_changed;
  uint8_t cpty_changed;   // ours
  uint8_t mitig_changed;  // ours
  uint8_t timegrids_changed;
  uint8_t instypes_changed;
  uint8_t actions_changed;
  uint8_t skip_validation;  // ours
  uint8_t reserved10[0x1a8 - 0x1a0];
  int32_t mddb_enabled;  // bit 0
  uint8_t reserved11[0x1f0 - 0x1ac];
  rsk_searchlib* search_libs;
  uint8_t reserved12[0x550 - 0x1f8];
  rsk_env* temp_env;
  rsk_env* cur_env;
  rsk_env* view_first;       // records made during a view
  rsk_env** view_last_link;  // where the view chain's end is linked
  uint8_t reserved13[0x588 - 0x570];
  host_allocator* allocator;  // also the working or connection pool
  uint8_t reserved14[0x5e8 - 0x590];
  rsk_var* trans_var1;
  rsk_var* trans_var2;
  uint8_t reserved15[0x668 - 0x5f8];
  rsk_var* excluded_var;
  uint8_t reserved16[0x6e0 - 0x670];
  rsk_var* designated_6e0;  // designated variables of formats 2 to 4
  rsk_var* designated_6e8;
  rsk_var* designated_6f0;
  uint8_t reserved17[0x708 - 0x6f8];
  rsk_var* designated_708;
  rsk_var* designated_710;
  rsk_var* designated_718;
  rsk_var* designated_720;
  rsk_var* designated_728;
  uint8_t reserved18[0x780 - 0x730];
  rsk_var* trans_var3;
  uint8_t reserved19[8];
  rsk_var* delta_gamma_var;
  rsk_var* cash_flow_var;
  uint8_t reserved20[0x7e8 - 0x7a0];
  rsk_code_rec* varkinds;
  int16_t varkinds_count;
  uint8_t reserved21[0x888 - 0x7f2];
  rsk_role* roles_system;
  int16_t roles_system_count;
  uint8_t reserved22[6];
  rsk_role* roles_transfield;
  int16_t roles_transfield_count;
  uint8_t reserved23[6];
  rsk_role* roles_counterparty;
  uint8_t reserved24[2];
  int16_t roles_counterparty_count;  // at +0xa, off the pattern
  uint8_t reserved25[4];
  rsk_role* roles_mitigation;
  uint8_t reserved26[2];
  int16_t roles_mitigation_count;  // at +0xa
  uint8_t reserved27[4];
  rsk_role* roles_riskfactor;
  int16_t roles_riskfactor_count;
  uint8_t reserved28[6];
  rsk_role* roles_reference;
  int16_t roles_reference_count;
  uint8_t reserved29[6];
  rsk_role* roles_output;
  int16_t roles_output_count;
  uint8_t reserved30[6];
  rsk_role* roles_projvar;
  int16_t roles_projvar_count;
  uint8_t reserved31[6];
  rsk_role* roles_stvar;
  int16_t roles_stvar_count;
  uint8_t reserved32[0x948 - 0x912];
  rsk_code_rec* analysis_types;
  int16_t analysis_types_count;
  uint8_t reserved33[0x9c8 - 0x952];
  rsk_code_rec* mktds_types;
  int16_t mktds_types_count;
  uint8_t reserved34[6];
  rsk_generator* generators;
  uint8_t reserved35[2];
  int16_t generators_count;  // at +0xa
  uint8_t reserved36[4];
  rsk_code_rec* error_models;
  int16_t error_models_count;
  uint8_t reserved37[0xa08 - 0x9f2];
  rsk_kernel_rec* kernel_rec;
  uint8_t reserved38[0xae0 - 0xa10];
  int32_t env_word;
  uint8_t reserved39[0xb38 - 0xae4];
  double var_stamp;  // host date-time of the last variable change
  uint8_t reserved40[8];
  rsk_cpty_part* cpty_part;
  int16_t cpty_kind;  // rsk_part_present when the part exists
  uint8_t reserved41[6];
  rsk_mitig_part* mitig_part;
  int16_t mitig_kind;
  uint8_t reserved42[0xc48 - 0xb62];
  int32_t* msg_selector;  // also called the journal
  uint8_t reserved43[0xcf8 - 0xc50];
  void* kernel;  // ours: back to the kernel's connection
};
static_assert(offsetof(rskcon, debug) == 0x000);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_a == 4);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_c == 8);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_d == 12);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_e == 16);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_f == 20);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_g == 24);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_m == 28);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_o == 32);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_p == 36);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_r == 40);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_t == 44);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_v == 48);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_x == 52);
static_assert(offsetof(rskcon, debug) + sizeof(int32_t) * rsk_debug_af == 56);
static_assert(offsetof(rskcon, timer) == 0x06c);
static_assert(offsetof(rskcon, instvar_rec) == 0x0c8);
static_assert(offsetof(rskcon, format4_rec) == 0x0d8);
static_assert(offsetof(rskcon, options) == 0x0e0);
static_assert(offsetof(rskcon, instfile) == 0x0e8);
static_assert(offsetof(rskcon, objects) == 0x0f8);
static_assert(offsetof(rskcon, list_ctx) == 0x100);
static_assert(offsetof(rskcon, table_pool) == 0x108);
static_assert(offsetof(rskcon, object_types) == 0x110);
static_assert(offsetof(rskcon, object_types_count) == 0x118);
static_assert(offsetof(rskcon, var_chain) == 0x120);
static_assert(offsetof(rskcon, method_types) == 0x128);
static_assert(offsetof(rskcon, method_types_count) == 0x130);
static_assert(offsetof(rskcon, special_vars) == 0x138);
static_assert(offsetof(rskcon, currencies) == 0x140);
static_assert(offsetof(rskcon, currencies_count) == 0x148);
static_assert(offsetof(rskcon, currency_pairs) == 0x150);
static_assert(offsetof(rskcon, currency_pairs_count) == 0x158);
static_assert(offsetof(rskcon, env_names) == 0x160);
static_assert(offsetof(rskcon, env_names_count) == 0x168);
static_assert(offsetof(rskcon, scratch_save) == 0x190);
static_assert(offsetof(rskcon, env_changed) == 0x199);
static_assert(offsetof(rskcon, cpty_changed) == 0x19a);
static_assert(offsetof(rskcon, mitig_changed) == 0x19b);
static_assert(offsetof(rskcon, timegrids_changed) == 0x19c);
static_assert(offsetof(rskcon, instypes_changed) == 0x19d);
static_assert(offsetof(rskcon, actions_changed) == 0x19e);
static_assert(offsetof(rskcon, skip_validation) == 0x19f);
static_assert(offsetof(rskcon, mddb_enabled) == 0x1a8);
static_assert(offsetof(rskcon, search_libs) == 0x1f0);
static_assert(offsetof(rskcon, temp_env) == 0x550);
static_assert(offsetof(rskcon, cur_env) == 0x558);
static_assert(offsetof(rskcon, view_first) == 0x560);
static_assert(offsetof(rskcon, view_last_link) == 0x568);
static_assert(offsetof(rskcon, allocator) == 0x588);
static_assert(offsetof(rskcon, trans_var1) == 0x5e8);
static_assert(offsetof(rskcon, trans_var2) == 0x5f0);
static_assert(offsetof(rskcon, excluded_var) == 0x668);
static_assert(offsetof(rskcon, designated_6e0) == 0x6e0);
static_assert(offsetof(rskcon, designated_6e8) == 0x6e8);
static_assert(offsetof(rskcon, designated_6f0) == 0x6f0);
static_assert(offsetof(rskcon, designated_708) == 0x708);
static_assert(offsetof(rskcon, designated_710) == 0x710);
static_assert(offsetof(rskcon, designated_718) == 0x718);
static_assert(offsetof(rskcon, designated_720) == 0x720);
static_assert(offsetof(rskcon, designated_728) == 0x728);
static_assert(offsetof(rskcon, trans_var3) == 0x780);
static_assert(offsetof(rskcon, delta_gamma_var) == 0x790);
static_assert(offsetof(rskcon, cash_flow_var) == 0x798);
static_assert(offsetof(rskcon, varkinds) == 0x7e8);
static_assert(offsetof(rskcon, varkinds_count) == 0x7f0);
static_assert(offsetof(rskcon, roles_system) == 0x888);
static_assert(offsetof(rskcon, roles_system_count) == 0x890);
static_assert(offsetof(rskcon, roles_transfield) == 0x898);
static_assert(offsetof(rskcon, roles_transfield_count) == 0x8a0);
static_assert(offsetof(rskcon, roles_counterparty) == 0x8a8);
static_assert(offsetof(rskcon, roles_counterparty_count) == 0x8b2);
static_assert(offsetof(rskcon, roles_mitigation) == 0x8b8);
static_assert(offsetof(rskcon, roles_mitigation_count) == 0x8c2);
static_assert(offsetof(rskcon, roles_riskfactor) == 0x8c8);
static_assert(offsetof(rskcon, roles_riskfactor_count) == 0x8d0);
static_assert(offsetof(rskcon, roles_reference) == 0x8d8);
static_assert(offsetof(rskcon, roles_reference_count) == 0x8e0);
static_assert(offsetof(rskcon, roles_output) == 0x8e8);
static_assert(offsetof(rskcon, roles_output_count) == 0x8f0);
static_assert(offsetof(rskcon, roles_projvar) == 0x8f8);
static_assert(offsetof(rskcon, roles_projvar_count) == 0x900);
static_assert(offsetof(rskcon, roles_stvar) == 0x908);
static_assert(offsetof(rskcon, roles_stvar_count) == 0x910);
static_assert(offsetof(rskcon, analysis_types) == 0x948);
static_assert(offsetof(rskcon, analysis_types_count) == 0x950);
static_assert(offsetof(rskcon, mktds_types) == 0x9c8);
static_assert(offsetof(rskcon, mktds_types_count) == 0x9d0);
static_assert(offsetof(rskcon, generators) == 0x9d8);
static_assert(offsetof(rskcon, generators_count) == 0x9e2);
static_assert(offsetof(rskcon, error_models) == 0x9e8);
static_assert(offsetof(rskcon, error_models_count) == 0x9f0);
static_assert(offsetof(rskcon, kernel_rec) == 0xa08);
static_assert(offsetof(rskcon, env_word) == 0xae0);
static_assert(offsetof(rskcon, var_stamp) == 0xb38);
static_assert(offsetof(rskcon, cpty_part) == 0xb48);
static_assert(offsetof(rskcon, cpty_kind) == 0xb50);
static_assert(offsetof(rskcon, mitig_part) == 0xb58);
static_assert(offsetof(rskcon, mitig_kind) == 0xb60);
static_assert(offsetof(rskcon, msg_selector) == 0xc48);
static_assert(offsetof(rskcon, kernel) == 0xcf8);
static_assert(sizeof(rskcon) == 0xd00);

}  // extern "C"
