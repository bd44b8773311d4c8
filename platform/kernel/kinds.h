// The kinds of object of the connection's directory (kinds.def): per kind
// its type code, catalog entry type, chain, loaded-object record and hook.
// The hook is what a definition places beyond the name: it builds the
// loaded object from the definition (C56), refreshes the definition's items
// the object owns before a to-list writes it, and places what the entry
// itself holds (a report's type, a package's description).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "abi/kernel_records.h"
#include "platform/kernel/def.h"

namespace qel::kernel {

enum class ObjectKind : int32_t {
#define KERNEL_KIND(name, code, type, chain, record, hook) name = code,
#include "platform/kernel/kinds.def"
#undef KERNEL_KIND
};

// What a hook builds an object with: texts and blocks the object owns (they
// go with it), and definitions it keeps (a filter's predicate).
class KindBuilder {
 public:
  virtual rskcon* connection() const = 0;
  // A text of the object's; its text is null without memory.
  virtual counted_str text(std::string_view value) = 0;
  // A zero-filled block of the object's, or null.
  virtual void* block(std::size_t size) = 0;
  // A definition kept as long as the object.
  virtual const Def* keep(Def def) = 0;

 protected:
  ~KindBuilder() = default;
};

struct KindHook {
  // Whether the definition converts; checked before anything changes.
  bool (*accepts)(const Def& def);
  // Fills the kind's blank record from an accepted definition; false
  // without memory.
  bool (*build)(KindBuilder& b, const Def& def, void* record);
  // Sets the definition's items the record owns, as a to-list writes them.
  void (*refresh)(const void* record, Def& def);
  // Places what the entry holds of the definition; false without memory.
  bool (*entry)(KindBuilder& b, const Def& def, rsk_entry* entry);
};

struct KindRow {
  ObjectKind kind;
  const char* entry_type;
  std::size_t chain;        // row of rsk_directory_chains
  std::size_t record_size;  // 0: the kind has no loaded object
  const KindHook* hook;     // null: built by Objects itself
};

std::span<const KindRow> kind_rows();
const KindRow* kind_row(ObjectKind kind);
const KindRow* kind_row_of_code(int32_t code);
const KindRow* kind_row_of_type(std::string_view entry_type);

// The texts of the action list's first and last statement items: the host
// catalog's messages 668/7965 (name, description and kind word, each a
// length and a text) and 668/7966, formatted, as the action editor formats
// them; and the kind word of a kind letter (I INPUT, P PRICE, T TRANS,
// J PROJECT, else NONE).
inline constexpr int32_t action_header_table = 668;
inline constexpr int32_t action_header_message = 7965;
inline constexpr int32_t action_footer_message = 7966;
std::string action_header(std::string_view name, std::string_view desc, char kind);
std::string action_footer();
const char* action_kind_word(char kind);
// The CODESEGMENT item of an action list: STMTTEXT (the header, the lines
// named by their right-justified numbers, the footer) and BUFLEN (the bytes
// of those texts, each with its terminator).
DefItem action_code_segment(std::string_view name, std::string_view desc, char kind,
                            std::span<const std::string_view> lines);

// Whether a method object holds what its definition gives it: the kind
// letter, the description (cut to the object's 40 bytes) and the lines. A
// client edits the object in place (kind byte, description, line table), so
// this compares contents, never pointers.
bool action_object_matches(const Def& def, const rsk_method& method);

}  // namespace qel::kernel
