// The counterparty and mitigation parts of a connection: the part records
// (`rskcon.cpty_part`, `rskcon.mitig_part`, present when their kind word is
// 55) with their hash tables, and the objects filed in them: types, data
// sources, the data sources' mapping entries and the parts' variable
// definitions. Appendage B works on the tables itself (abi/htab.h); the
// kernel makes, files, removes and frees the objects.
//
// Ownership: an object's record and texts come from the connection's
// allocator. What appendage B made from that allocator and handed over (a
// type's action record and its name, a data source's engine name and class
// name, a mapping's column) belongs to the object from then on and goes with
// it. A data source's variable table may also hold the part's own definitions
// (its default variables); those stay the part's. Whatever is still alive
// when the connection ends is freed then.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/htab.h"
#include "abi/kernel_records.h"
#include "platform/kernel/def.h"

namespace qel::kernel {

class Connection;

enum class PartKind { counterparty, mitigation };

class Parts {
 public:
  explicit Parts(Connection& conn);
  ~Parts();
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // The part, made with its definition, default and transaction-source
  // tables when missing. 0, or nonzero when it cannot be made.
  int32_t init(PartKind kind, int32_t size_hint);
  // The part's tables, or null when the part is missing.
  htab* types(PartKind kind) const;
  htab* vardefs(PartKind kind) const;
  htab* defaults(PartKind kind) const;
  htab* datasrcs(PartKind kind) const;

  // A variable definition of the part (a default variable too when
  // `is_default`); replaces one of the same name. Null when it cannot be made.
  rsk_part_var* define_variable(PartKind kind, std::string_view name, bool mappable,
                                bool is_default);

  // What a definition keeps beside its record, from the variable it was set
  // from: the label and role texts, the type code and, for a default
  // definition, the default's value.
  struct VariableFacts {
    std::string label, role;
    int32_t type = 0;
    std::optional<DefItem> value;
  };
  // The facts of a definition, or null when it has none.
  const VariableFacts* variable_facts(PartKind kind, std::string_view name) const;

  // Definitions from the directory's variables (part_variables.cpp): the
  // part's variables are those of kind 11 (counterparty) and 12 (mitigation).
  // The definition `name` of the variable `var`, added or replaced: mappable
  // unless the variable's flag 0x02 says not, a default definition when its
  // flag 0x01 says so, valued by the DEFAULT of the variable's definition.
  // Null when it cannot be made.
  rsk_part_var* define_from_variable(PartKind kind, std::string_view name, const rsk_var* var,
                                     std::string_view label, std::string_view role, int32_t type);
  // The definitions of every variable of the part's kind in the directory,
  // the part made when missing. 0, or nonzero when one cannot be made.
  int32_t define_from_variables(PartKind kind, int32_t size_hint);
  // The definition of a deleted variable taken out of the part, unless a
  // type or data source of the part still uses it.
  void forget_variable(PartKind kind, std::string_view name);
  // The directory's variable of that name when it is one of the part's.
  const rsk_var* part_variable(PartKind kind, std::string_view name) const;

  // Types.
  void* create_type(PartKind kind, const char* name, appb_action_rec* action,
                    const counted_str* model, const counted_str* model2, const char* desc,
                    const appb_type_props* props, int32_t variables, rsk_env* env);
  int32_t inherit_type(void* parent, void* type);
  int32_t add_type(PartKind kind, void* type);
  int32_t free_type(void* type);

  // Data sources.
  void* create_datasrc(PartKind kind, const char* name, const counted_str* desc,
                       const counted_str* location, const appb_type_props* props, rsk_env* env);
  rsk_part_var* create_mapping(void* definition, const char* name, int32_t length, int32_t word1,
                               int32_t word2, int32_t word3, void* pointer);
  int32_t set_classname(appb_classname* block, const char* text, int32_t length);
  int32_t remove_datasrc(PartKind kind, const counted_str* name);
  int32_t delete_datasrc(PartKind kind, const counted_str* name);
  int32_t free_datasrc(void* source);

  // The part's save entry, made once; whether an entry is one of them.
  rsk_entry* save_entry(PartKind kind);
  bool is_save_entry(const rsk_entry* entry, PartKind* kind) const;
  // Where a part is stored: its catalog entry name and type.
  static const char* entry_name(PartKind kind);
  static const char* entry_type(PartKind kind);

  // The part as it is stored: its variable definitions (VARDEFS), types
  // (TYPES), data sources (DATASOURCES) and transaction sources (TSOURCES),
  // the environment's own only (not what it inherits).
  Def to_def(PartKind kind) const;
  // Files what a stored part holds into the part, made when missing; types
  // and data sources of a name already there are replaced. Variables a type
  // or data source names that the part does not define are left out, with a
  // line in the log. 0, or nonzero when the part or an object cannot be made.
  int32_t load(PartKind kind, const Def& def, rsk_env* env);

  // Frees every object still alive (the connection is ending; its table pool
  // goes after this, with the tables).
  void release_all();
  // Drops both parts with everything in them (another environment is being
  // opened): the parts are missing afterwards.
  void reset();

  // The Parts an object of any live connection belongs to, or null.
  static Parts* owner_of(const void* object);

 private:
  enum class ObjectKind { type, datasrc, mapping };
  struct Object {
    ObjectKind what;
    PartKind kind;
    std::vector<void*> own;       // blocks of the connection, released with it
    std::vector<void*> borrowed;  // blocks appendage B made and handed over
  };

  bool track(void* object, Object info);
  // The key of a definition's facts: its name upper-cased, blanks trimmed.
  static std::string facts_key(std::string_view name);
  // The definition of a variable record with the record's own facts.
  rsk_part_var* define_from_record(PartKind kind, const rsk_var* var);
  void free_object(void* object, bool with_tables);
  void free_borrowed(void* block);
  counted_str own_text(Object& info, std::string_view value);
  htab* new_table(int32_t expected);

  Connection& conn_;
  std::unordered_map<void*, Object> objects_;
  std::unordered_map<std::string, void*> removed_;  // data sources removed, not yet deleted
  // Facts of definitions by upper-cased name, counterparty then mitigation.
  std::array<std::unordered_map<std::string, VariableFacts>, 2> facts_;
};

}  // namespace qel::kernel
