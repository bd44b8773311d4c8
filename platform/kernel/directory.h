// The connection's object directory (`rskcon.objects`): one chain of nodes
// per kind of object, in the grid the modules read by offset, with a name
// index per chain; and the connection's second chain of variables
// (`rskcon.var_chain`, simple links), which holds the same variables in the
// same order as the directory's variables chain.
//
// Names are found without regard to case, trailing blanks ignored. A null
// text, a length of 0, or one beyond 32 characters (64 for variables) finds
// nothing. A chain may hold two records of one name (a define replaces, but
// a fixture may not); a look-up finds the first in chain order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/kernel_records.h"

namespace qel::kernel {

class Connection;

class Directory {
 public:
  static constexpr std::size_t chain_count = std::size(rsk_directory_chains);

  explicit Directory(Connection& conn);
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The row of rsk_directory_chains of that name.
  static std::optional<std::size_t> chain_named(std::string_view name);
  static bool is_variables(std::size_t chain);
  // The longest name a record of the chain can have.
  static std::size_t longest_name(std::size_t chain);

  // Appends a record at the end of its chain (entries; on the variables
  // chain, variable records, also linked at the end of rskcon.var_chain).
  // The node, or null without memory or for a record of no usable name.
  rsk_node* append(std::size_t chain, void* record, int32_t kind);
  // Unlinks the record's node and frees it; false when the chain does not
  // hold the record.
  bool remove(std::size_t chain, const void* record);
  // The first record of that name in chain order, or null.
  void* find(std::size_t chain, const counted_str* name) const;
  void* find(std::size_t chain, std::string_view name) const;
  int32_t count(std::size_t chain) const;

  // Every chain well formed: links agree both ways, the count is the number
  // of nodes, the index holds exactly the chain's records, and var_chain
  // holds the variables in the same order. The first fault, when there is one.
  bool check(std::string* why) const;

 private:
  rsk_chain& head(std::size_t chain) const;
  static const counted_str& name_of(const void* record);
  static std::optional<std::string> key_of(std::size_t chain, std::string_view name);

  Connection& conn_;
  // Per chain: folded name -> the nodes of that name in chain order.
  std::vector<std::unordered_map<std::string, std::vector<rsk_node*>>> index_;
  // Per chain: its last node, so that an append takes constant time.
  std::vector<rsk_node*> tails_;
  // The last link of rskcon.var_chain, for the same reason.
  rsk_link* var_tail_ = nullptr;
};

}  // namespace qel::kernel
