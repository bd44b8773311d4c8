// Distinct-value sets over the AVL tree (valset.h).
#include "src/displays/riskg/valset.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "abi/host_store.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"

namespace {

void* pool_alloc(host_pool* pool, uint64_t size) {
  return pool->alloc(pool, size, host_pool_zero_flag);
}

int32_t node_size(const valset* set) {
  return set->kind == valset_numeric ? valset_num_offset + static_cast<int32_t>(sizeof(double))
                                     : valset_char_offset + set->width;
}

int32_t key_length(const valset* set) {
  return set->kind == valset_numeric ? static_cast<int32_t>(sizeof(double)) : set->width;
}

const char* value_of(const valset* set, const valset_node* node) {
  return reinterpret_cast<const char*>(node) + set->key_offset;
}

// The value of a node as the array and the export hold it: a number as its
// 16-character text (into buffer), a character value as it is.
const char* value_text(const valset* set, const valset_node* node, char* buffer) {
  if (set->kind != valset_numeric) return value_of(set, node);
  double x;
  std::memcpy(&x, value_of(set, node), sizeof x);
  host_util_num_store(x, valset_number_width, set->format_code, buffer);
  return buffer;
}

// In-order walk (left, node, right); the depth is the tree's height.
template <typename F>
void walk(ztre_node* node, F& f) {
  if (node == nullptr) return;
  walk(node->left, f);
  f(reinterpret_cast<valset_node*>(node));
  walk(node->right, f);
}

void free_nodes(host_pool* pool, ztre_node* node) {
  if (node == nullptr) return;
  free_nodes(pool, node->left);
  free_nodes(pool, node->right);
  pool->free(pool, node);
}

// Rank of a missing value among the missing values: "_" first, then the
// kinds 45 and "." (46), then "A" to "Z". The kind is the complement of byte
// 5; a value whose byte 5 names no special kind (the host's standard missing
// value has 0 there, an infinity too) is ".".
int32_t missing_rank(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  int32_t kind = static_cast<uint8_t>(~(bits >> 40));
  if (!qel::host_missing_kind_valid(static_cast<char>(kind))) kind = '.';
  switch (kind) {
    case 95:
      return 0;
    case 45:
      return 1;
    case 46:
      return 2;
    default:
      return kind - 62;
  }
}

bool is_missing(double value) {
  return (std::bit_cast<uint64_t>(value) & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL;
}

}  // namespace

int32_t valset_cmp_char(const ztre_node* a, const ztre_node* b, int32_t length, int32_t key_offset) {
  return std::memcmp(reinterpret_cast<const char*>(a) + key_offset,
                     reinterpret_cast<const char*>(b) + key_offset, static_cast<size_t>(length));
}

// Numbers equal within a relative tolerance of 500 units of 2^-53, so values
// that differ only by rounding are one value; missing values before every
// number, ordered by their ranks.
int32_t valset_cmp_num(const ztre_node* a, const ztre_node* b, int32_t, int32_t key_offset) {
  double x, y;
  std::memcpy(&x, reinterpret_cast<const char*>(a) + key_offset, sizeof x);
  std::memcpy(&y, reinterpret_cast<const char*>(b) + key_offset, sizeof y);
  const bool mx = is_missing(x);
  const bool my = is_missing(y);
  if (mx || my) {
    if (!my) return -1;
    if (!mx) return 1;
    const int32_t rx = missing_rank(x);
    const int32_t ry = missing_rank(y);
    return rx < ry ? -1 : (rx > ry ? 1 : 0);
  }
  const double tol = std::fabs(x + y) * 500 * 1.1102230246251565e-16;
  if (x < y - tol) return -1;
  if (x > y + tol) return 1;
  return 0;
}

int32_t valset_new(valset** out, host_pool* pool, int32_t kind, int32_t width,
                   int32_t format_code) {
  if (out == nullptr || pool == nullptr) return valset_no_set;
  *out = nullptr;
  auto* set = static_cast<valset*>(pool_alloc(pool, sizeof(valset)));
  if (set == nullptr) return valset_no_memory;
  set->pool = pool;
  set->kind = kind;
  if (kind == valset_numeric) {
    set->width = valset_number_width;
    set->key_offset = valset_num_offset;
    set->format_code = format_code != 0 ? format_code : valset_default_format;
    set->cmp = valset_cmp_num;
  } else if (kind == valset_character) {
    // The export writes a value's length in 16 bits.
    if (width < 1 || width > valset_max_width) {
      pool->free(pool, set);
      return valset_bad_width;
    }
    set->width = width;
    set->key_offset = valset_char_offset;
    set->cmp = valset_cmp_char;
  } else {
    pool->free(pool, set);
    return valset_bad_kind;
  }
  *out = set;
  return valset_ok;
}

int32_t valset_insert(valset* set, const void* value) {
  if (set == nullptr || value == nullptr) return valset_no_set;
  auto* node = static_cast<valset_node*>(pool_alloc(set->pool, node_size(set)));
  if (node == nullptr) return valset_no_memory;
  std::memcpy(reinterpret_cast<char*>(node) + set->key_offset, value, key_length(set));
  ztre_node* placed = ztrebld(&set->root, &node->tree, key_length(set), set->key_offset, set->cmp);
  if (placed == nullptr) return valset_tree_refused;
  if (placed != &node->tree) {
    set->pool->free(set->pool, node);
    return valset_present;
  }
  node->index = set->count++;
  return valset_ok;
}

int32_t valset_width(const valset* set) { return set != nullptr ? set->width : 0; }

int32_t valset_count(const valset* set) { return set != nullptr ? set->count : 0; }

int32_t valset_to_array(valset* set, int32_t mode, char** out) {
  if (set == nullptr) return valset_no_set;
  if (out == nullptr) return valset_no_output;
  *out = nullptr;
  if (set->array != nullptr) set->pool->free(set->pool, set->array);
  set->array = nullptr;
  set->array_size = 0;
  set->walked = 0;
  const int64_t size = static_cast<int64_t>(set->width) * set->count;
  if (size > 0) {
    set->array = static_cast<char*>(pool_alloc(set->pool, static_cast<uint64_t>(size)));
    if (set->array == nullptr) return valset_no_memory;
    set->array_size = static_cast<int32_t>(size);
  }
  char text[valset_number_width];
  auto place = [&](valset_node* node) {
    int32_t slot = node->index;
    if (mode == 1) {
      slot = set->walked;
      node->index = slot;
    }
    if (slot >= 0 && slot < set->count)
      std::memcpy(set->array + static_cast<int64_t>(slot) * set->width,
                  value_text(set, node, text), set->width);
    ++set->walked;
  };
  walk(set->root, place);
  if (set->walked != set->count) return valset_walk_mismatch;
  *out = set->array;
  return valset_ok;
}

valset_node* valset_find(const valset* set, const void* value) {
  if (set == nullptr || value == nullptr) return nullptr;
  // A probe node on the stack; a wider value needs one from the pool.
  alignas(8) char local[2048];
  const int32_t size = node_size(set);
  char* probe = local;
  if (size > static_cast<int32_t>(sizeof local)) {
    probe = static_cast<char*>(pool_alloc(set->pool, size));
    if (probe == nullptr) return nullptr;
  }
  std::memcpy(probe + set->key_offset, value, key_length(set));
  ztre_node* found = ztre_find(&set->root, reinterpret_cast<ztre_node*>(probe), key_length(set),
                               set->key_offset, set->cmp);
  if (probe != local) set->pool->free(set->pool, probe);
  return reinterpret_cast<valset_node*>(found);
}

int32_t valset_index(const valset* set, const void* value) {
  const valset_node* node = valset_find(set, value);
  return node != nullptr ? node->index : -1;
}

int32_t valset_free(valset* set) {
  if (set == nullptr) return valset_no_set;
  host_pool* pool = set->pool;
  if (set->array_size > 0) pool->free(pool, set->array);
  free_nodes(pool, set->root);
  pool->free(pool, set);
  return valset_ok;
}

int32_t valset_export(valset* set, void* stream) {
  if (set == nullptr) return valset_no_set;
  if (stream == nullptr) return valset_no_output;
  set->walked = 0;
  // A write of no bytes first: the entry is written (replaced) even when
  // the set is empty, which then leaves it empty.
  int32_t failed = host_lib_write(stream, "", 0);
  char text[valset_number_width];
  auto write = [&](valset_node* node) {
    node->index = set->walked++;
    if (failed != 0) return;
    const char* bytes = value_text(set, node, text);
    const int16_t length = static_cast<int16_t>(
        set->kind == valset_numeric ? valset_number_width : str_trimlen(bytes, set->width));
    failed = host_lib_write(stream, &length, sizeof length);
    if (failed == 0 && length > 0) failed = host_lib_write(stream, bytes, length);
  };
  walk(set->root, write);
  if (failed != 0) return failed;
  return set->walked == set->count ? valset_ok : valset_walk_mismatch;
}
