// The connection's object directory: chains, their name index and the
// second variable chain.
#include "platform/kernel/directory.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <unordered_set>

#include "platform/kernel/connection.h"

namespace qel::kernel {

// Entries and variables both begin with a link word and then their name.
static_assert(offsetof(rsk_entry, name) == 8);
// name_of adds a fixed 8 bytes to any record without knowing its type, so both record types must
// keep their name at that offset; a layout change stops the build here.
static_assert(offsetof(rsk_var, name) == 8);

namespace {

// Both limits apply after trailing blanks are dropped, so a 32-character name padded to 40 still
// fits.
constexpr std::size_t longest_object_name = 32;
constexpr std::size_t longest_variable_name = 64;

}  // namespace

Directory::Directory(Connection& conn)
    : conn_(conn), index_(chain_count), tails_(chain_count, nullptr) {}

// Unlike record names, chain names are compared exactly, case included.
std::optional<std::size_t> Directory::chain_named(std::string_view name) {
  for (std::size_t i = 0; i < chain_count; ++i)
    if (name == rsk_directory_chains[i].name) return i;
  return std::nullopt;
}

bool Directory::is_variables(std::size_t chain) {
  return rsk_directory_chains[chain].head == RSK_DIR_HEAD(variables);
}

std::size_t Directory::longest_name(std::size_t chain) {
  return is_variables(chain) ? longest_variable_name : longest_object_name;
}

// The table gives each head as a byte offset into the objects grid. The grid pointer must not be
// null here; append, remove and count test it first.
rsk_chain& Directory::head(std::size_t chain) const {
  return *reinterpret_cast<rsk_chain*>(reinterpret_cast<char*>(conn_.record()->objects) +
                                       rsk_directory_chains[chain].head);
}

const counted_str& Directory::name_of(const void* record) {
  return *reinterpret_cast<const counted_str*>(static_cast<const char*>(record) + 8);
}

// Both the index and every look-up go through this folding, so they agree: "abc  " becomes "ABC".
// A name that is empty, all blanks or too long has no key. The cast to unsigned char keeps toupper
// defined for bytes above 127.
std::optional<std::string> Directory::key_of(std::size_t chain, std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty() || name.size() > longest_name(chain)) return std::nullopt;
  std::string key(name);
  for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return key;
}

// Everything that can fail (key, node, link, index entry) is done before the chain is touched, so
// a null return leaves the chain, its count and var_chain as they were.
rsk_node* Directory::append(std::size_t chain, void* record, int32_t kind) {
  if (chain >= chain_count || record == nullptr || conn_.record()->objects == nullptr)
    return nullptr;
  const counted_str& name = name_of(record);
  const std::optional<std::string> key =
      name.text != nullptr ? key_of(chain, {name.text, name.length}) : std::nullopt;
  if (!key) return nullptr;
  auto* node = conn_.make<rsk_node>();
  if (node == nullptr) return nullptr;
  rsk_link* link = nullptr;
  if (is_variables(chain) && (link = conn_.make<rsk_link>()) == nullptr) {
    conn_.release(node);
    return nullptr;
  }
  try {
    // Adding at the back keeps same-named nodes in chain order, because the node also goes to the
    // end of the chain. If push_back throws, an empty list may stay under the key, which find
    // allows for.
    index_[chain][*key].push_back(node);
  } catch (...) {
    conn_.release(link);
    conn_.release(node);
    return nullptr;
  }
  node->kind = kind;
  node->entry = static_cast<rsk_entry*>(record);
  rsk_chain& h = head(chain);
  // The last node as the directory left it; walked to should the chain have
  // grown behind its back.
  rsk_node* last = h.first != nullptr ? tails_[chain] : nullptr;
  // A chain that has nodes but no remembered tail is walked from its first node.
  if (last == nullptr) last = h.first;
  while (last != nullptr && last->next != nullptr) last = last->next;
  node->prev = last;
  (last != nullptr ? last->next : h.first) = node;
  tails_[chain] = node;
  ++h.count;
  if (link != nullptr) {
    link->item = record;
    // From the last link the directory made, walked on should the chain
    // have grown behind its back.
    rsk_link** end = var_tail_ != nullptr && conn_.record()->var_chain != nullptr
                         ? &var_tail_->next
                         : &conn_.record()->var_chain;
    while (*end != nullptr) end = &(*end)->next;
    *end = link;
    var_tail_ = link;
  }
  return node;
}

bool Directory::remove(std::size_t chain, const void* record) {
  if (chain >= chain_count || record == nullptr || conn_.record()->objects == nullptr) return false;
  rsk_chain& h = head(chain);
  auto& index = index_[chain];
  // The node, found through the index under the record's name: the first of
  // that name's nodes (they are in chain order) that holds the record. A
  // record renamed since it was appended is not there under its name; the
  // chain is walked for it then.
  const counted_str& name = name_of(record);
  const std::optional<std::string> key =
      name.text != nullptr ? key_of(chain, {name.text, name.length}) : std::nullopt;
  auto at = key ? index.find(*key) : index.end();
  rsk_node* node = nullptr;
  std::vector<rsk_node*>::iterator in_list;
  if (at != index.end()) {
    auto& nodes = at->second;
    // The match is by record address, since several records may share the name.
    in_list = std::find_if(nodes.begin(), nodes.end(),
                           [&](const rsk_node* n) { return n->entry == record; });
    if (in_list != nodes.end()) node = *in_list;
  }
  if (node == nullptr) {
    // Resetting the iterator marks that the index did not lead to the node; in_list is then not
    // usable, and the index is searched under every name further down.
    at = index.end();
    node = h.first;
    while (node != nullptr && node->entry != record) node = node->next;
    if (node == nullptr) return false;
  }
  (node->prev != nullptr ? node->prev->next : h.first) = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  // Removing the last node moves the tail back one; for a chain of one node it becomes null.
  // Without this the next append would start from a freed node.
  if (tails_[chain] == node) tails_[chain] = node->prev;
  --h.count;
  // The index: the node goes from the list of its name, which is looked for
  // under every name when the record was found by the walk.
  auto drop = [&](auto it, auto found) {
    auto& nodes = it->second;
    nodes.erase(found);
    // A name without nodes leaves the index, which invalidates the iterator; the loop below
    // therefore breaks right after its drop.
    if (nodes.empty()) index.erase(it);
  };
  if (at != index.end()) {
    drop(at, in_list);
  } else {
    for (auto it = index.begin(); it != index.end(); ++it) {
      const auto found = std::find(it->second.begin(), it->second.end(), node);
      if (found == it->second.end()) continue;
      drop(it, found);
      break;
    }
  }
  if (is_variables(chain)) {
    rsk_link* before = nullptr;
    // `at` points at the word that refers to the current link, so the first link and later ones
    // are unlinked alike. `before` trails one link behind to become the new var_tail_ when the
    // last link goes.
    for (rsk_link** at = &conn_.record()->var_chain; *at != nullptr;
         before = *at, at = &(*at)->next) {
      if ((*at)->item != record) continue;
      rsk_link* link = *at;
      *at = link->next;
      if (var_tail_ == link) var_tail_ = before;
      conn_.release(link);
      break;
    }
  }
  // Released last, when neither the chain, the tail nor the index refers to it any more.
  conn_.release(node);
  return true;
}

void* Directory::find(std::size_t chain, const counted_str* name) const {
  if (name == nullptr || name->text == nullptr) return nullptr;
  return find(chain, std::string_view(name->text, name->length));
}

// Only the index is consulted, never the chain. A record renamed after its append is thus still
// found under its old name, and a node linked in by other code is not found.
void* Directory::find(std::size_t chain, std::string_view name) const {
  if (chain >= chain_count) return nullptr;
  const std::optional<std::string> key = key_of(chain, name);
  if (!key) return nullptr;
  const auto it = index_[chain].find(*key);
  return it == index_[chain].end() || it->second.empty() ? nullptr : it->second.front()->entry;
}

int32_t Directory::count(std::size_t chain) const {
  if (chain >= chain_count || conn_.record()->objects == nullptr) return 0;
  return head(chain).count;
}

// Stops at the first fault and writes `why` only then, prefixed with the chain's name; on success
// `why` is untouched.
bool Directory::check(std::string* why) const {
  auto fail = [&](std::size_t chain, const std::string& what) {
    *why = std::string(rsk_directory_chains[chain].name) + ": " + what;
    return false;
  };
  for (std::size_t chain = 0; chain < chain_count; ++chain) {
    const rsk_chain& h = head(chain);
    std::unordered_set<const rsk_node*> seen;
    const rsk_node* prev = nullptr;
    int32_t n = 0;
    for (const rsk_node* node = h.first; node != nullptr; node = node->next) {
      // Inserting before following the link ends the walk on a cycle. The set also serves below to
      // test the index against the chain.
      if (!seen.insert(node).second) return fail(chain, "a node twice (a cycle)");
      if (node->prev != prev) return fail(chain, "a node's previous link is wrong");
      prev = node;
      ++n;
    }
    if (n != h.count) return fail(chain, "the count is not the number of nodes");
    std::size_t indexed = 0;
    for (const auto& [key, nodes] : index_[chain]) {
      for (const rsk_node* node : nodes) {
        if (seen.count(node) == 0) return fail(chain, "the index holds a node not in the chain");
        const counted_str& name = name_of(node->entry);
        // The key is worked out afresh from the record, so a rename since the append shows up
        // here.
        if (key_of(chain, {name.text, name.length}) != key)
          return fail(chain, "a node is indexed under another name");
      }
      indexed += nodes.size();
    }
    // Each indexed node was found in the chain above, so a smaller total means that some node is
    // not indexed.
    if (indexed != seen.size()) return fail(chain, "the index misses a node");
    // Same-named nodes are indexed in chain order.
    for (const auto& [key, nodes] : index_[chain])
      for (std::size_t i = 1; i < nodes.size(); ++i) {
        // Each node must be reachable from the one indexed before it. For a chain A1, B, A2, the
        // list A1, A2 passes and A2, A1 fails. A node listed twice in a row fails too.
        const rsk_node* later = nodes[i - 1]->next;
        while (later != nullptr && later != nodes[i]) later = later->next;
        if (later == nullptr) return fail(chain, "same-named nodes out of chain order");
      }
    if (is_variables(chain)) {
      const rsk_link* link = conn_.record()->var_chain;
      // Both chains advance in step: a null link means var_chain ended early, and a link left over
      // after the loop means it is longer.
      for (const rsk_node* node = h.first; node != nullptr; node = node->next, link = link->next)
        if (link == nullptr || link->item != node->var)
          return fail(chain, "the second variable chain differs");
      if (link != nullptr) return fail(chain, "the second variable chain is longer");
    }
  }
  return true;
}

}  // namespace qel::kernel
