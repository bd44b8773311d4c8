// The inheritance tree of environments that GetEnvInfo answers as COMPLETE:
// one node per inherited environment, each a list with its TEXT
// ("LIB.NAME in PATH") and the CHILDREN list of the environments it inherits
// in turn. An environment shared by two children appears under each of them.
//
// The walk stops at an environment already on the current path (a cycle of
// stored environments), below depth tree_max_depth, and after
// tree_max_nodes nodes in all: the node where it stopped is shown without
// children, no node is added after the node bound, and one line in the
// host log (a warning) names the environment and the bound. A list that cannot be made
// shortens the tree the same way ("ERROR in creating sublists." logged).
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"

namespace qel::riskreq {

inline constexpr int tree_max_depth = 32;
inline constexpr int tree_max_nodes = 4096;
// Room of a TEXT, NUL included: longer texts are cut to 263 characters.
inline constexpr int tree_text_room = 264;

// Appends the tree of each environment `env` inherits to `parent`, in chain
// order. The number of nodes added.
int env_tree_add_inherited(slist_ctx* ctx, SLIST* parent, const rsk_env* env);

}  // namespace qel::riskreq
