// The balanced-tree service over the shared AVL tree.
#include "platform/host/trees/tree_service.h"

#include "platform/host/host.h"

namespace qel::platform {

// Answers the host's tree insert and find slots by passing each call straight to ztrebld or
// ztre_find, with null as the last argument; no state is kept here, so a tree is reached only
// through the caller's root link.
ztre_node* host_tree_insert(ztre_node** root, ztre_node* node, int32_t key_length,
                            int32_t key_offset) {
  return ztrebld(root, node, key_length, key_offset, nullptr);
}

ztre_node* host_tree_find(ztre_node* const* root, const ztre_node* probe, int32_t key_length,
                          int32_t key_offset) {
  return ztre_find(root, probe, key_length, key_offset, nullptr);
}

void install_host_trees(Host& host) {
  QEL_SERVE(host, "host/trees/tree_service", host_tree_insert, host_tree_find);
}

}  // namespace qel::platform
