// avl_tree: the balanced (AVL) tree of the display module, shared with the
// platform. The BY navigator keeps its group records in a tree the host's tree
// service (vector 10) builds and walks it with ZTREORD, so both sides use this
// one node layout and these functions (the support library's implementation,
// src/runtime/avl_tree.cpp, which the platform links as it links the hash
// table).
//
// A node is any record that begins with ztre_node; the rest belongs to its
// owner, and the key lies at a key offset the caller gives with every call. A
// tree is reached through a header whose first field is the root link; the
// functions take the address of that link.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Balance of a node: -1 left subtree one level higher, 0 even, +1 right
// higher. ztre_walking marks the root of a tree ZTREORD is walking; its left
// link then holds the walk block.
inline constexpr int16_t ztre_walking = 17;

struct ztre_node {
  ztre_node* left;
  ztre_node* right;
  int16_t balance;
};
static_assert(offsetof(ztre_node, left) == 0);
static_assert(offsetof(ztre_node, right) == 8);
static_assert(offsetof(ztre_node, balance) == 16);
static_assert(sizeof(ztre_node) == 24);

// (node placed or searched for, node in the tree, key length, key offset) ->
// negative, 0 or positive as the first key is smaller, equal or larger.
typedef int32_t (*ztre_cmp_fn)(const ztre_node* a, const ztre_node* b, int32_t key_length,
                               int32_t key_offset);

// Stack entries of a walk, above a null bottom entry.
inline constexpr int32_t ztre_walk_depth = 960;

// The walk block ZTREORD keeps while it walks: first the root's own left and
// right links and balance (the block stands for the root on the stack), then
// the stack and its top (the index of the top entry, 0 when empty).
struct ztre_walk {
  ztre_node saved;
  ztre_node* stack[ztre_walk_depth + 1];
  int32_t top;
};

// Inserts node (its links and balance are set here) into the AVL tree whose
// root link is *root. Answers node when it was linked; the node already in the
// tree whose key compares equal (node is then not linked); null after
// "ztrebld: invalid compare" (the compare function contradicted itself; node
// is then linked as a leaf and the balances may be partly updated) or when
// root or node is null. With no compare function, a key length of 1 or more
// compares that many bytes as unsigned bytes and a negative one compares the
// keys as doubles.
ztre_node* ztrebld(ztre_node** root, ztre_node* node, int32_t key_length, int32_t key_offset,
                   ztre_cmp_fn cmp);

// The node whose key compares equal to the probe's (the probe holds its key at
// the key offset), null when none.
ztre_node* ztre_find(ztre_node* const* root, const ztre_node* probe, int32_t key_length,
                     int32_t key_offset, ztre_cmp_fn cmp);

// In-order walk, one node per call: the next node in ascending key order, null
// when the walk is over or root is null. The walk state lives in the tree (the
// root marked ztre_walking, its left link the walk block) until the call that
// answers null restores the root, so one walk at a time runs on a tree, the
// tree does not change during it, and every walk is run to its end (see
// qel::ztre_walk_guard). A walk deeper than ztre_walk_depth ends early after
// "ZTREORD: overflow stack"; when the walk block cannot be had (it comes
// from host_alloc_b, which has none before a host is attached) the first
// call answers null and leaves the root unmarked.
ztre_node* ZTREORD(ztre_node* root);

}  // extern "C"

namespace qel {

// Runs a ZTREORD walk and, if its owner leaves early, runs it to its end, so
// the root never stays marked:
//
//   ztre_walk_guard walk(root);
//   while (ztre_node* n = walk.next()) ...
class ztre_walk_guard {
 public:
  explicit ztre_walk_guard(ztre_node* root) : root_(root) {}
  ztre_walk_guard(const ztre_walk_guard&) = delete;
  ztre_walk_guard& operator=(const ztre_walk_guard&) = delete;
  ~ztre_walk_guard() {
    while (started_ && next() != nullptr) {
    }
  }

  // The next node; null once the walk is over (and on every later call).
  ztre_node* next() {
    if (done_) return nullptr;
    started_ = true;
    ztre_node* node = ZTREORD(root_);
    if (node == nullptr) done_ = true;
    return node;
  }

 private:
  ztre_node* root_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace qel
