// htab: the chained hash table with fixed bucket counts and block-allocated
// nodes, and its families of hash and compare functions.
#include "src/runtime/htab.h"

#include <array>
#include <bit>
#include <cstring>

#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace qel {

const int32_t htab_bucket_table[htab_bucket_table_size] = {
    29,         37,         47,      59,       67,       79,       89,        97,        103,
    127,        137,        149,     157,      167,      179,      197,       211,       223,
    251,        277,        307,     331,      353,      373,      401,       449,       503,
    557,        601,        653,     701,      751,      809,      853,       907,       953,
    1009,       1109,       1201,    1301,     1409,     1511,     1753,      2003,      2251,
    2505,       2753,       3001,    3511,     4001,     4507,     5003,      5501,      6007,
    6521,       7001,       7507,    8009,     12007,    16001,    24001,     32003,     48017,
    64007,      96001,      128021,  192007,   256019,   364001,   512009,    768013,    1024021,
    2048063,    4096129,    8192267, 16384541, 32769083, 65538167, 131076349, 262152701, 524305421,
    1048610851, 2097221723,
};

int htab_pick_bucket_count(int32_t requested, int32_t* bucket_count) {
  for (int32_t value : htab_bucket_table) {
    if (value > requested) {
      *bucket_count = value;
      return 0;
    }
  }
  *bucket_count = htab_bucket_table[htab_bucket_table_size - 1];
  return 1;
}

}  // namespace qel

namespace {

// Bytes of a node cut from the node allocator.
constexpr uint32_t node_size = sizeof(htab_node);

// Upper-casing of a-z only, for when no host is attached.
constexpr std::array<uint8_t, 256> ascii_upcase = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return table;
}();

// The host's upper-case table, looked up once per operation.
const uint8_t* upcase_table() {
  const host_object* host = mcn_host_object;
  if (host != nullptr && host->host_upcase_table != nullptr) return host->host_upcase_table;
  return ascii_upcase.data();
}

// XOR of the text's big-endian 4-byte chunks, a short last chunk right-aligned.
uint32_t xor_fold(const uint8_t* p, int32_t length) {
  uint32_t h = 0;
  int32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t chunk;
    std::memcpy(&chunk, p + i, sizeof chunk);
    if constexpr (std::endian::native == std::endian::little) chunk = __builtin_bswap32(chunk);
    h ^= chunk;
  }
  uint32_t tail = 0;
  for (; i < length; ++i) tail = (tail << 8) | p[i];
  return h ^ tail;
}

// Sum of the upper-cased bytes, the last weighing 31, the one before 30, and so
// on (weight (n - 1 - i) XOR 31), in unsigned arithmetic.
uint32_t weighted_sum(const uint8_t* p, int32_t n, const uint8_t* up) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; ++i)
    sum += uint32_t{up[p[i]]} * (static_cast<uint32_t>(n - 1 - i) ^ 31u);
  return sum;
}

// A key length of 0 or less means the key is NUL-terminated.
int32_t key_length(const void* text, int32_t length) {
  return length > 0 ? length : str_len(static_cast<const char*>(text));
}

const counted_str* as_counted(const void* key) { return static_cast<const counted_str*>(key); }

int32_t bucket_of(const htab* t, const void* key) {
  const int32_t b = t->hash(key, t->bucket_count, t->user_arg);
  // A hash function that leaves the range is the installer's fault; keep the
  // table's memory safe all the same.
  if (b < 0 || b >= t->bucket_count)
    return static_cast<int32_t>(static_cast<uint32_t>(b) % static_cast<uint32_t>(t->bucket_count));
  return b;
}

htab_node* first_node_from(htab_iter* it, int32_t bucket) {
  const htab* t = it->table;
  for (; bucket < t->bucket_count; ++bucket) {
    if (t->buckets[bucket] != nullptr) {
      it->bucket = bucket;
      it->node = t->buckets[bucket];
      ++it->visited;
      return it->node;
    }
    // Moving on to the next bucket: stop once every element has been seen.
    if (it->visited >= t->count) break;
  }
  it->bucket = t->bucket_count;
  it->node = nullptr;
  return nullptr;
}

htab_node* iter_first(htab_iter* it) {
  if (it == nullptr || it->table == nullptr) return nullptr;
  it->visited = 0;
  it->node = nullptr;
  return first_node_from(it, 0);
}

htab_node* iter_next(htab_iter* it) {
  if (it == nullptr || it->table == nullptr) return nullptr;
  if (it->bucket < 0) return iter_first(it);
  if (it->node == nullptr) return nullptr;
  if (it->node->next != nullptr) {
    it->node = it->node->next;
    ++it->visited;
    return it->node;
  }
  if (it->visited >= it->table->count) {
    it->bucket = it->table->bucket_count;
    it->node = nullptr;
    return nullptr;
  }
  return first_node_from(it, it->bucket + 1);
}

int32_t chain_length(const htab_node* node) {
  int32_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

}  // namespace

extern "C" {

// ---- hash and compare functions ----

int32_t str_hash_xor(const void* text, int32_t bucket_count, int32_t length) {
  if (text == nullptr || length <= 0 || bucket_count <= 0) return 0;
  const uint32_t h = xor_fold(static_cast<const uint8_t*>(text), length);
  return static_cast<int32_t>(h % static_cast<uint32_t>(bucket_count));
}

int32_t htab_hash_str(const void* text, int32_t bucket_count, int32_t length) {
  return str_hash_xor(text, bucket_count, key_length(text, length));
}

int32_t htab_cmp_str(const void* a, const void* b, int32_t length) {
  const auto* x = static_cast<const char*>(a);
  const auto* y = static_cast<const char*>(b);
  if (length > 0) return str_cmp_blank(x, length, y, length);
  return str_cmp_blank(x, str_len(x), y, str_len(y));
}

// Weighted sum of the upper-cased bytes: the last byte weighs 31, the one
// before 30, and so on (weight (L - 1 - i) XOR 31). Unsigned arithmetic, so a
// key of any length gives a bucket in range.
int32_t htab_hash_str_nocase(const void* text, int32_t bucket_count, int32_t length) {
  if (text == nullptr || bucket_count <= 0) return 0;
  const uint32_t sum =
      weighted_sum(static_cast<const uint8_t*>(text), key_length(text, length), upcase_table());
  return static_cast<int32_t>(sum % static_cast<uint32_t>(bucket_count));
}

int32_t htab_cmp_str_nocase(const void* a, const void* b, int32_t length) {
  int32_t la = length;
  int32_t lb = length;
  if (length <= 0) {
    la = str_len(static_cast<const char*>(a));
    lb = str_len(static_cast<const char*>(b));
    if (la != lb) return la < lb ? -1 : 1;
  }
  if (la == 0) return 0;
  return host_rtl_memicmp(a, b, la);
}

}  // extern "C"

namespace {

// Counted keys hash and compare over their text and length; length 0 is the
// empty key, whose text is not read. Lengths are compared first.
template <int32_t (*hash_text)(const void*, int32_t, int32_t)>
int32_t hash_counted(const void* key, int32_t bucket_count) {
  const counted_str* k = as_counted(key);
  if (k == nullptr || k->length == 0) return 0;
  return hash_text(k->text, bucket_count, k->length);
}

template <int32_t (*cmp_text)(const void*, const void*, int32_t)>
int32_t cmp_counted(const void* a, const void* b) {
  const counted_str* x = as_counted(a);
  const counted_str* y = as_counted(b);
  const int32_t lx = x != nullptr ? x->length : 0;
  const int32_t ly = y != nullptr ? y->length : 0;
  if (lx != ly) return lx < ly ? -1 : 1;
  if (lx == 0) return 0;
  return cmp_text(x->text, y->text, lx);
}

}  // namespace

extern "C" {

int32_t htab_hash_counted(const void* key, int32_t bucket_count, int32_t) {
  return hash_counted<&htab_hash_str>(key, bucket_count);
}

int32_t htab_cmp_counted(const void* a, const void* b, int32_t) {
  return cmp_counted<&htab_cmp_str>(a, b);
}

int32_t htab_hash_counted_nocase(const void* key, int32_t bucket_count, int32_t) {
  return hash_counted<&htab_hash_str_nocase>(key, bucket_count);
}

int32_t htab_cmp_counted_nocase(const void* a, const void* b, int32_t) {
  return cmp_counted<&htab_cmp_str_nocase>(a, b);
}

int32_t htab_hash_int(const void* key, int32_t bucket_count, int32_t) {
  if (key == nullptr || bucket_count <= 0) return 0;
  int32_t value;
  std::memcpy(&value, key, sizeof value);
  return static_cast<int32_t>(static_cast<uint32_t>(value) % static_cast<uint32_t>(bucket_count));
}

int32_t htab_cmp_int(const void* a, const void* b, int32_t) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  int32_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y ? 0 : 1;
}

}  // extern "C"

namespace {

// ---- lookup ----
//
// The built-in hash and compare pairs are recognised by address and served by
// one walk each: the key is measured and hashed once, and each chain node is
// compared in one pass that stops at the first differing byte. The hash values
// are those of the public functions (the same helpers compute both); equality
// is what the public compare functions call 0. Any other pair goes through the
// installed functions.

// Blank-padded equality of the NUL-terminated node text with the n-byte query
// text (which holds no NUL): the shorter is extended with blanks.
bool equal_blank_padded(const uint8_t* a, const uint8_t* q, int32_t n) {
  int32_t i = 0;
  for (; i < n; ++i) {
    if (a[i] == q[i]) continue;
    if (a[i] != 0) return false;
    for (; i < n; ++i)  // the node text ended: the query's tail must be blanks
      if (q[i] != ' ') return false;
    return true;
  }
  for (; a[i] != 0; ++i)
    if (a[i] != ' ') return false;
  return true;
}

// Case-blind equality of n bytes. The upper-case table rules out the
// candidates that differ; the host's case-blind comparison decides the rest.
bool equal_nocase(const uint8_t* a, const uint8_t* q, int32_t n, const uint8_t* up) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != q[i] && up[a[i]] != up[q[i]]) return false;
  return n == 0 || host_rtl_memicmp(a, q, n) == 0;
}

// Case-blind equality of the NUL-terminated node text with the n-byte query
// text (which holds no NUL): the same length and the same bytes but for case.
bool equal_nocase_nul(const uint8_t* a, const uint8_t* q, int32_t n, const uint8_t* up) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != q[i] && (a[i] == 0 || up[a[i]] != up[q[i]])) return false;
  return a[n] == 0 && (n == 0 || host_rtl_memicmp(a, q, n) == 0);
}

const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }

int32_t in_range(uint32_t h, int32_t bucket_count) {
  return static_cast<int32_t>(h % static_cast<uint32_t>(bucket_count));
}

// Where a key is or would go: the link holding its node (null at the chain's
// end when absent), the key's bucket and the number of nodes before the link.
struct place {
  htab_node** link;
  int32_t bucket;
  int32_t depth;
};

template <class Equal>
place walk(const htab* t, int32_t bucket, Equal equal) {
  htab_node** link = &t->buckets[bucket];
  int32_t depth = 0;
  for (htab_node* n = *link; n != nullptr; n = *link) {
    if (equal(n->key)) break;
    link = &n->next;
    ++depth;
  }
  return {link, bucket, depth};
}

place locate_with_installed(const htab* t, const void* key) {
  return walk(t, bucket_of(t, key),
              [t, key](const void* k) { return t->cmp(k, key, t->user_arg) == 0; });
}

place locate_text(const htab* t, const void* key) {
  const uint8_t* q = bytes(key);
  if (t->user_arg > 0) {
    const int32_t n = t->user_arg;
    return walk(t, in_range(xor_fold(q, n), t->bucket_count),
                [q, n](const void* k) { return std::memcmp(k, q, static_cast<size_t>(n)) == 0; });
  }
  const int32_t n = str_len(static_cast<const char*>(key));
  return walk(t, in_range(xor_fold(q, n), t->bucket_count),
              [q, n](const void* k) { return equal_blank_padded(bytes(k), q, n); });
}

place locate_text_nocase(const htab* t, const void* key) {
  const uint8_t* q = bytes(key);
  const uint8_t* up = upcase_table();
  if (t->user_arg > 0) {
    const int32_t n = t->user_arg;
    return walk(t, in_range(weighted_sum(q, n, up), t->bucket_count),
                [q, n, up](const void* k) { return equal_nocase(bytes(k), q, n, up); });
  }
  const int32_t n = str_len(static_cast<const char*>(key));
  return walk(t, in_range(weighted_sum(q, n, up), t->bucket_count),
              [q, n, up](const void* k) { return equal_nocase_nul(bytes(k), q, n, up); });
}

// Counted keys: lengths first, then the texts. A node key with a length but no
// text goes to the installed compare, which has the rule for it.
template <bool Nocase>
place locate_counted(const htab* t, const void* key) {
  const counted_str* k = as_counted(key);
  const int32_t n = k->length;
  if (n == 0) {
    return walk(t, 0, [](const void* other) {
      const counted_str* o = as_counted(other);
      return o == nullptr || o->length == 0;
    });
  }
  if (k->text == nullptr) return locate_with_installed(t, key);
  const uint8_t* q = bytes(k->text);
  const uint8_t* up = Nocase ? upcase_table() : nullptr;
  const uint32_t h = Nocase ? weighted_sum(q, n, up) : xor_fold(q, n);
  return walk(t, in_range(h, t->bucket_count), [t, key, q, n, up](const void* other) {
    const counted_str* o = as_counted(other);
    if (o == nullptr || o->length != n) return false;
    if (o->text == nullptr) return t->cmp(other, key, t->user_arg) == 0;
    if constexpr (Nocase) {
      return equal_nocase(bytes(o->text), q, n, up);
    } else {
      static_cast<void>(up);  // the case-sensitive table has no upper-case table
      return std::memcmp(o->text, q, static_cast<size_t>(n)) == 0;
    }
  });
}

place locate_int(const htab* t, const void* key) {
  int32_t v;
  std::memcpy(&v, key, sizeof v);
  return walk(t, in_range(static_cast<uint32_t>(v), t->bucket_count), [v](const void* other) {
    int32_t o;
    std::memcpy(&o, other, sizeof o);
    return o == v;
  });
}

// The key (not null) in its table.
place locate(const htab* t, const void* key) {
  const htab_hash_fn h = t->hash;
  const htab_cmp_fn c = t->cmp;
  if (h == &htab_hash_counted && c == &htab_cmp_counted) return locate_counted<false>(t, key);
  if (h == &htab_hash_str_nocase && c == &htab_cmp_str_nocase) return locate_text_nocase(t, key);
  if (h == &htab_hash_counted_nocase && c == &htab_cmp_counted_nocase)
    return locate_counted<true>(t, key);
  if (h == &htab_hash_str && c == &htab_cmp_str) return locate_text(t, key);
  if (h == &htab_hash_int && c == &htab_cmp_int) return locate_int(t, key);
  return locate_with_installed(t, key);
}

}  // namespace

extern "C" {

// ---- the table ----

htab* htab_new(const htab_params* params) {
  if (params == nullptr || params->pool == nullptr) return nullptr;
  host_pool* pool = params->pool;
  auto* t = static_cast<htab*>(pool->alloc(pool, sizeof(htab), host_pool_zero_flag));
  if (t == nullptr) return nullptr;
  qel::htab_pick_bucket_count(params->buckets, &t->bucket_count);
  t->empty_buckets = t->bucket_count;
  t->count = 0;
  t->pool = pool;
  t->user_arg = params->user_arg;
  t->nocase = params->nocase;
  if (params->hash != nullptr && params->cmp != nullptr) {
    t->hash = params->hash;
    t->cmp = params->cmp;
  } else if (params->nocase != 0) {
    t->hash = &htab_hash_str_nocase;
    t->cmp = &htab_cmp_str_nocase;
  } else {
    t->hash = &htab_hash_str;
    t->cmp = &htab_cmp_str;
  }
  t->buckets = static_cast<htab_node**>(pool->alloc(
      pool, sizeof(htab_node*) * static_cast<uint64_t>(t->bucket_count), host_pool_zero_flag));
  if (t->buckets == nullptr) {
    pool->free(pool, t);
    return nullptr;
  }
  const int64_t expected = params->expected < 10 ? 10 : params->expected;
  const int64_t block = node_size * expected;
  mblk_params nodes{pool, block > mblk_max_block ? mblk_max_block : static_cast<uint32_t>(block),
                    1};
  t->nodes = mblk_new(&nodes);
  if (t->nodes == nullptr) {
    pool->free(pool, t->buckets);
    pool->free(pool, t);
    return nullptr;
  }
  return t;
}

htab* htab_new_counted_nocase(host_pool* pool, int32_t expected) {
  const htab_params params{
      pool, 0, expected / 20, expected, &htab_hash_counted_nocase, &htab_cmp_counted_nocase, 1};
  return htab_new(&params);
}

htab* htab_new_str_nocase(host_pool* pool, int32_t expected, int32_t user_arg) {
  const htab_params params{pool,     user_arg > 0 ? user_arg : 0, expected / 20,
                           expected, &htab_hash_str_nocase,       &htab_cmp_str_nocase,
                           1};
  return htab_new(&params);
}

int32_t htab_insert(htab* t, const void* key, void* value) {
  if (t == nullptr || key == nullptr || value == nullptr) return 1;
  auto* node = static_cast<htab_node*>(mblk_alloc(t->nodes, node_size));
  if (node == nullptr) return 2;
  const place at = locate(t, key);
  if (*at.link != nullptr) {
    (*at.link)->value = value;  // the new node stays unused in the allocator
    return 0;
  }
  node->value = value;
  node->key = key;
  node->next = nullptr;
  *at.link = node;  // appended: the chain keeps insertion order
  ++t->count;
  if (at.depth == 0)
    --t->empty_buckets;
  else if (at.depth + 1 > t->max_depth)
    t->max_depth = at.depth + 1;
  return 0;
}

void* htab_find(const htab* t, const void* key) {
  if (t == nullptr || key == nullptr) return nullptr;
  const htab_node* n = *locate(t, key).link;
  return n != nullptr ? n->value : nullptr;
}

void* htab_remove(htab* t, const void* key) {
  if (t == nullptr || key == nullptr) return nullptr;
  const place at = locate(t, key);
  htab_node* n = *at.link;
  if (n == nullptr) return nullptr;
  *at.link = n->next;
  if (t->buckets[at.bucket] == nullptr) ++t->empty_buckets;
  void* value = n->value;
  n->value = nullptr;
  n->key = nullptr;
  n->next = nullptr;
  --t->count;
  return value;
}

int32_t htab_count(const htab* t) { return t != nullptr ? t->count : 0; }

void htab_free(htab* t) {
  if (t == nullptr) return;
  host_pool* pool = t->pool;
  pool->free(pool, t->buckets);
  mblk_free(t->nodes);
  pool->free(pool, t);
}

// ---- iteration ----

htab_iter* htab_iter_new(htab* t) {
  if (t == nullptr) return nullptr;
  auto* it =
      static_cast<htab_iter*>(t->pool->alloc(t->pool, sizeof(htab_iter), host_pool_zero_flag));
  if (it == nullptr) return nullptr;
  it->table = t;
  it->visited = 0;
  it->bucket = -1;
  it->node = nullptr;
  return it;
}

void htab_iter_free(htab_iter* it) {
  if (it == nullptr || it->table == nullptr) return;
  it->table->pool->free(it->table->pool, it);
}

void* htab_iter_first(htab_iter* it) {
  const htab_node* n = iter_first(it);
  return n != nullptr ? n->value : nullptr;
}

void* htab_iter_next(htab_iter* it) {
  const htab_node* n = iter_next(it);
  return n != nullptr ? n->value : nullptr;
}

const void* htab_iter_first_key(htab_iter* it) {
  const htab_node* n = iter_first(it);
  return n != nullptr ? n->key : nullptr;
}

const void* htab_iter_next_key(htab_iter* it) {
  const htab_node* n = iter_next(it);
  return n != nullptr ? n->key : nullptr;
}

void* htab_iter_value(const htab_iter* it) {
  return it != nullptr && it->node != nullptr ? it->node->value : nullptr;
}

const void* htab_iter_key(const htab_iter* it) {
  return it != nullptr && it->node != nullptr ? it->node->key : nullptr;
}

int32_t htab_iter_visited(const htab_iter* it) { return it != nullptr ? it->visited : 0; }

// ---- diagnostics ----

void htab_diag(const htab* t) {
  if (t == nullptr) return;
  host_util_log_line("Printing hashtable diagnostics");
  host_util_log_line("No. of elements: %i", t->count);
  host_util_log_line("No. of hash keys/buckets: %i", t->bucket_count);
  host_util_log_line("Maximum depth of any bucket: %i", t->max_depth);
  host_util_log_line("No. of empty buckets: %i", t->empty_buckets);
}

void htab_dump(const htab* t) {
  if (t == nullptr) return;
  htab_diag(t);
  host_util_log_line("Bucket No.\tDepth");
  for (int32_t b = 0; b < t->bucket_count; ++b)
    host_util_log_line("%i\t%i", b, chain_length(t->buckets[b]));
}

}  // extern "C"
