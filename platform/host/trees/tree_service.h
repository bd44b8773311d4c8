// The host's balanced-tree service, vector 10: slot 2 inserts a node into an
// AVL tree and slot 4 finds one, keys compared as bytes over the key length
// (as doubles for a negative length). The trees are those of abi/avl_tree.h,
// built by the same ztrebld the display module uses, so a tree the host built
// is walked by ZTREORD in key order.
#pragma once

#include <cstdint>

#include "abi/avl_tree.h"

namespace qel::platform {

class Host;

// The inserted node, or the node already holding that key (node is then not
// linked); null for a null root link or node.
ztre_node* host_tree_insert(ztre_node** root, ztre_node* node, int32_t key_length,
                            int32_t key_offset);
// The node whose key equals the probe's, or null.
ztre_node* host_tree_find(ztre_node* const* root, const ztre_node* probe, int32_t key_length,
                          int32_t key_offset);

// Puts the two slots into vector 10.
void install_host_trees(Host& host);

}  // namespace qel::platform
