// avl_tree: AVL insertion with balance factors (-1, 0, +1), look-up, and the
// in-order walk whose state lives in the tree. The functions are declared in
// abi/avl_tree.h: the display module and the host's tree service (vector 10)
// both build trees with them.
#include "abi/avl_tree.h"

#include <bit>
#include <cstring>

#include "src/runtime/alloc_b.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

// The key of a node, at the caller's offset.
inline const unsigned char* key_of(const ztre_node* node, int32_t key_offset) {
  return reinterpret_cast<const unsigned char*>(node) + key_offset;
}

// Unsigned bytes compared as memcmp does, eight at a time: the keys are
// short, and a call to memcmp per node cost more than the rest of a look-up.
inline int32_t compare_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Key bytes compared as unsigned bytes over the key length.
struct byte_compare {
  int32_t length;
  int32_t offset;
  int32_t operator()(const ztre_node* a, const ztre_node* b) const {
    return compare_bytes(key_of(a, offset), key_of(b, offset), static_cast<size_t>(length));
  }
};

// Keys compared as doubles: the sign of the first minus the second.
struct double_compare {
  int32_t offset;
  int32_t operator()(const ztre_node* a, const ztre_node* b) const {
    double x, y;
    std::memcpy(&x, key_of(a, offset), sizeof x);
    std::memcpy(&y, key_of(b, offset), sizeof y);
    const double d = x - y;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
};

// The owner's compare function.
struct owner_compare {
  ztre_cmp_fn cmp;
  int32_t length;
  int32_t offset;
  int32_t operator()(const ztre_node* a, const ztre_node* b) const {
    return cmp(a, b, length, offset);
  }
};

// Calls f with the compare the arguments select.
template <typename F>
decltype(auto) with_compare(ztre_cmp_fn cmp, int32_t key_length, int32_t key_offset, F&& f) {
  if (cmp != nullptr) return f(owner_compare{cmp, key_length, key_offset});
  if (key_length < 0) return f(double_compare{key_offset});
  return f(byte_compare{key_length, key_offset});
}

// A diagnostic line through the host the library is attached to; without one
// there is nowhere to write it.
void diagnostic(const char* line) {
  if (mcn_host_object != nullptr) host_diag_printf("%s", line);
}

inline ztre_node*& link(ztre_node* node, int side) { return side < 0 ? node->left : node->right; }

// Knuth's balanced-tree insertion (Algorithm A of section 6.2.3).
template <typename Compare>
ztre_node* insert(ztre_node** root, ztre_node* node, Compare compare) {
  node->left = nullptr;
  node->right = nullptr;
  node->balance = 0;
  if (*root == nullptr) {
    *root = node;
    return node;
  }

  // Search, remembering the last node whose balance is not 0 (s, the
  // rebalancing point) and its parent (t, null for the root).
  ztre_node* t = nullptr;
  ztre_node* s = *root;
  ztre_node* p = s;
  for (;;) {
    const int32_t c = compare(node, p);
    if (c == 0) return p;
    ztre_node*& next = c < 0 ? p->left : p->right;
    if (next == nullptr) {
      next = node;
      break;
    }
    if (next->balance != 0) {
      t = p;
      s = next;
    }
    p = next;
  }

  // Balances from the rebalancing point's child down to the new node.
  const int32_t cs = compare(node, s);
  if (cs == 0) {
    diagnostic("ztrebld: invalid compare");
    return nullptr;
  }
  const int a = cs < 0 ? -1 : 1;
  ztre_node* r = link(s, a);
  for (p = r; p != node;) {
    const int32_t c = compare(node, p);
    if (c == 0) {
      diagnostic("ztrebld: invalid compare");
      return nullptr;
    }
    p->balance = static_cast<int16_t>(c < 0 ? -1 : 1);
    p = c < 0 ? p->left : p->right;
  }

  // The rebalancing point.
  if (s->balance == 0) {
    s->balance = static_cast<int16_t>(a);
    return node;
  }
  if (s->balance == -a) {
    s->balance = 0;
    return node;
  }
  ztre_node* top;
  if (r->balance == a) {  // single rotation
    top = r;
    link(s, a) = link(r, -a);
    link(r, -a) = s;
    s->balance = 0;
    r->balance = 0;
  } else {  // double rotation through r's child on the other side
    top = link(r, -a);
    link(r, -a) = link(top, a);
    link(top, a) = r;
    link(s, a) = link(top, -a);
    link(top, -a) = s;
    if (top->balance == a) {
      s->balance = static_cast<int16_t>(-a);
      r->balance = 0;
    } else if (top->balance == -a) {
      s->balance = 0;
      r->balance = static_cast<int16_t>(a);
    } else {
      s->balance = 0;
      r->balance = 0;
    }
    top->balance = 0;
  }
  if (t == nullptr)
    *root = top;
  else if (s == t->right)
    t->right = top;
  else
    t->left = top;
  return node;
}

template <typename Compare>
ztre_node* find(ztre_node* p, const ztre_node* probe, Compare compare) {
  while (p != nullptr) {
    const int32_t c = compare(probe, p);
    if (c == 0) return p;
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}

// A walk block from the host's second allocator (zero-filled); null when it
// cannot be had, also before a host is attached.
ztre_walk* new_walk() {
  auto* walk = static_cast<ztre_walk*>(host_alloc_b(sizeof(ztre_walk)));
  if (walk == nullptr) return nullptr;
  walk->stack[0] = nullptr;
  walk->top = 0;
  return walk;
}

// Pushes node and its chain of left children; false when the stack is full.
bool push_left_chain(ztre_walk* walk, ztre_node* node) {
  for (; node != nullptr; node = node->left) {
    if (walk->top == ztre_walk_depth) {
      diagnostic("ZTREORD: overflow stack");
      walk->top = 0;
      return false;
    }
    walk->stack[++walk->top] = node;
  }
  return true;
}

}  // namespace

extern "C" {

ztre_node* ztrebld(ztre_node** root, ztre_node* node, int32_t key_length, int32_t key_offset,
                   ztre_cmp_fn cmp) {
  if (root == nullptr || node == nullptr) return nullptr;
  return with_compare(cmp, key_length, key_offset,
                      [&](auto compare) { return insert(root, node, compare); });
}

ztre_node* ztre_find(ztre_node* const* root, const ztre_node* probe, int32_t key_length,
                     int32_t key_offset, ztre_cmp_fn cmp) {
  if (root == nullptr || probe == nullptr) return nullptr;
  return with_compare(cmp, key_length, key_offset,
                      [&](auto compare) { return find(*root, probe, compare); });
}

ztre_node* ZTREORD(ztre_node* root) {
  if (root == nullptr) return nullptr;
  ztre_walk* walk;
  if (root->balance != ztre_walking) {
    walk = new_walk();
    if (walk == nullptr) return nullptr;
    walk->saved = *root;
    root->balance = ztre_walking;
    root->left = &walk->saved;
    walk->stack[++walk->top] = &walk->saved;
    push_left_chain(walk, walk->saved.left);
  } else {
    walk = reinterpret_cast<ztre_walk*>(root->left);
    if (walk->top > 0) {
      ztre_node* last = walk->stack[walk->top--];
      push_left_chain(walk, last->right);
    }
  }
  if (walk->top > 0) {
    ztre_node* next = walk->stack[walk->top];
    return next == &walk->saved ? root : next;
  }
  // The walk is over: the root gets back its left link and balance.
  root->left = walk->saved.left;
  root->balance = walk->saved.balance;
  host_free_b(walk);
  return nullptr;
}

}  // extern "C"
