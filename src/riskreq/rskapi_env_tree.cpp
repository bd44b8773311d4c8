// The inheritance tree of GetEnvInfo's COMPLETE.
#include "src/riskreq/rskapi_env_tree.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_services.h"

namespace qel::riskreq {

namespace {

// Builds a nested host list from a chain of inherited environments, depth first.
// env_tree_add_inherited starts at add_children with the root, which gets no node of its own; from
// there add makes a node per link and calls add_children for that node's links. Both share the
// node count, the current path and the flag that limits logging to one line per walk. A walk
// serves one tree, since the count and the flag are not reset.
class Walk {
 public:
  explicit Walk(slist_ctx* ctx) : ctx_(ctx) {}

  // The node of `env` at the end of `parent`, then its children.
  void add(SLIST* parent, const rsk_env* env) {
    if (nodes_ >= tree_max_nodes) {
      stop(env, "there are more than 4096 environments in it");
      return;
    }
    SLIST* children = nullptr;
    SLIST* node = nullptr;
    const int32_t children_id = host_slist_create(&children, ctx_, list_size_hint);
    const int32_t node_id = host_slist_create(&node, ctx_, list_size_hint);
    if (children_id == 0 || node_id == 0 || children == nullptr || node == nullptr) {
      if (children_id != 0) host_slist_delete_id(children_id, slist_with_sublists, ctx_);
      if (node_id != 0) host_slist_delete_id(node_id, slist_with_sublists, ctx_);
      host_util_log_msg("ERROR in creating sublists.");
      return;
    }
    char text[tree_text_room];
    const int32_t length = node_text(env, text);
    // The order is inner to outer: the text and the children list go into the node before the node
    // goes into the parent, so the parent receives only a node that has both.
    if (host_slist_insert_char(node, text, length, -1, "TEXT", 4) != 0 ||
        host_slist_insert_list(node, children_id, -1, "CHILDREN", 8) != 0 ||
        host_slist_insert_list(parent, node_id, -1, nullptr, 0) != 0) {
      host_slist_delete_id(node_id, slist_with_sublists, ctx_);
      host_slist_delete_id(children_id, slist_with_sublists, ctx_);
      host_util_log_msg("ERROR in creating sublists.");
      return;
    }
    // Counted before descending, so the bound covers the whole walk. An environment shared by
    // several parents is expanded and counted under each of them.
    ++nodes_;
    add_children(children, env);
  }

  void add_children(SLIST* children, const rsk_env* env) {
    if (env->inherited_count <= 0) return;
    // Only the current path is searched, not everything visited. With A inheriting B and B
    // inheriting A, a walk from A adds B, then A below it, and stops there.
    if (std::find(path_.begin(), path_.begin() + depth_, env) != path_.begin() + depth_) {
      stop(env, "it inherits itself");
      return;
    }
    if (depth_ >= tree_max_depth) {
      stop(env, "it lies deeper than 32 levels");
      return;
    }
    // The root takes the first slot, so 32 slots allow 32 levels of nodes beneath it. The matching
    // decrement frees the slot for the next sibling.
    path_[depth_++] = env;
    for (const rsk_inherit_link* link = env->inherited; link != nullptr; link = link->next)
      if (link->env != nullptr) add(children, link->env);
    --depth_;
  }

  int nodes() const { return nodes_; }

 private:
  // "LIB.NAME in PATH", the qualified name blank-padded to 8 characters,
  // cut to the room of a TEXT.
  static int32_t node_text(const rsk_env* env, char* out) {
    int32_t n = 0;
    const auto put = [&](const char* text, int32_t length) {
      // One character is kept back for the NUL, so n ends at 263 at most and the terminator fits.
      const int32_t take = std::min<int32_t>(length, tree_text_room - 1 - n);
      if (take > 0 && text != nullptr) std::memcpy(out + n, text, static_cast<std::size_t>(take));
      n += std::max<int32_t>(take, 0);
    };
    const int32_t qualified = env->qualified.text != nullptr ? env->qualified.length : 0;
    put(env->qualified.text, qualified);
    // A qualified name of 3 characters gets 5 blanks, so the path starts at offset 12; a name of 8
    // or more gets none.
    for (int32_t i = qualified; i < 8; ++i) put(" ", 1);
    put(" in ", 4);
    put(env->path.text, env->path.text != nullptr ? env->path.length : 0);
    out[n] = '\0';
    return n;
  }

  void stop(const rsk_env* env, const char* why) {
    if (logged_) return;
    logged_ = true;
    const int length = env->qualified.text != nullptr ? env->qualified.length : 0;
    host_util_log_msg("%2zThe inheritance tree stops at %*s: %s.", length,
                      env->qualified.text != nullptr ? env->qualified.text : "", why);
  }

  slist_ctx* ctx_;
  int nodes_ = 0;
  int depth_ = 0;
  bool logged_ = false;
  std::array<const rsk_env*, tree_max_depth> path_{};
};

}  // namespace

int env_tree_add_inherited(slist_ctx* ctx, SLIST* parent, const rsk_env* env) {
  Walk walk(ctx);
  walk.add_children(parent, env);
  return walk.nodes();
}

}  // namespace qel::riskreq
