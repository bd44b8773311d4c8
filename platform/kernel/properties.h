// Object properties: the entry type word of an object type code (C47), the
// properties of a block loaded from a stored definition's PROPERTIES sublist
// (C80) and written as items (C82), and the catalog facts of a stored entry
// or of an environment's header (C92).
//
// A properties block (rsk_props) sits in every entry, variable and
// environment record. What C80 loads into one is kept here, per block, until
// the block is loaded again or the connection ends; the block's load state
// says whether it holds loaded properties (2) or not. A define that replaces
// an object in place sets the load state back, so a replaced definition's
// properties are read again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "platform/kernel/def.h"

namespace qel::kernel {

class Connection;

// The load state of a block that holds the properties of a stored list.
inline constexpr uint8_t props_loaded = 2;

// The catalog entry type word of an object type code: the kinds of
// kinds.def and VARIABLE (12), ENVIRONM (11), COUNTERP (26), MITIGATE (27);
// none for any other code.
std::optional<std::string_view> objtype_entry_type(int32_t code);

class Properties {
 public:
  explicit Properties(Connection& conn) : conn_(conn) {}
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  // The block holds these properties from now on (load state 2).
  void load(rsk_props* block, std::vector<DefItem> items);
  // The properties loaded into the block; null when it holds none.
  const std::vector<DefItem>* loaded(const rsk_props* block) const;

  // The facts of the stored entry (name, entry type) of an environment: the
  // catalog holding it ("LIB.NAME"), its creation and modification. An
  // entry of the working environment is read from T's catalog; one of the
  // current environment as the working layer reads it (the staged copy in
  // T, else the environment's own); any other from the environment's
  // catalog. Dates are none when no catalog holds the entry.
  struct Facts {
    std::string catalog;
    std::optional<double> created, modified;
  };
  Facts facts(const rsk_env* env, std::string_view name, std::string_view type);

 private:
  Connection& conn_;
  std::unordered_map<const rsk_props*, std::vector<DefItem>> loaded_;
};

// C47: the entry type word of the code, blank-padded to 8 characters; an
// unknown code answers nonzero with 8 blanks.
int32_t slot_objtype_entry_type(rskcon* c, int32_t code, char* entry_type);
// C80: loads the PROPERTIES sublist of the list (none: no properties) into
// the block, load state 2; nonzero for a list that does not convert.
int32_t slot_props_from_list(rskcon* c, void* properties, SLIST* list);
// C82: one item per property the block holds; the number that could not be
// inserted.
int32_t slot_props_to_list(rskcon* c, void* properties, SLIST* list);
// C92: mode 1, an environment's properties, then the facts of its header
// entry (CATALOG, ENTRY, ENTRYTYPE, CREATED, MODIFIED), the working
// environment described by the current one; mode 4, the facts of the stored
// entry `name` of type `code` of the environment. The number of items that
// could not be added.
int32_t slot_entry_props_get(rskcon* c, void* properties, rsk_env* env, const char* name,
                             int16_t length, int32_t code, int32_t mode, SLIST* list);

}  // namespace qel::kernel
