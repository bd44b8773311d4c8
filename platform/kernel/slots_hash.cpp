// The kernel slot over the shared hash tables.
#include "platform/kernel/slots_hash.h"

#include <string>
#include <vector>

#include "abi/htab.h"
#include "abi/kernel_records.h"
#include "platform/kernel/connection.h"

namespace qel::kernel {

namespace {

// The node that holds a key equal to `key` under the table's rule, or null.
htab_node* node_of(const htab* table, const char* key) {
  if (table->buckets == nullptr || table->bucket_count <= 0 || table->hash == nullptr ||
      table->cmp == nullptr)
    return nullptr;
  const int32_t bucket = table->hash(key, table->bucket_count, table->user_arg);
  if (bucket < 0 || bucket >= table->bucket_count) return nullptr;
  for (htab_node* n = table->buckets[bucket]; n != nullptr; n = n->next)
    if (n->key != nullptr && table->cmp(n->key, key, table->user_arg) == 0) return n;
  return nullptr;
}

// Frees a name appendage B copied into engine memory.
void free_engine_text(rskcon* c, const void* text) {
  if (text != nullptr) c->allocator->free(c->allocator, const_cast<void*>(text), 0, 4);
}

}  // namespace

int32_t hash_remove(void* table, const char* key, int32_t length) {
  auto* t = static_cast<htab*>(table);
  if (t == nullptr || key == nullptr || length <= 0) return 1;
  // The key as the table's functions take it: measured up to its NUL.
  std::string text(key, static_cast<std::size_t>(length));
  text.resize(text.find('\0') != std::string::npos ? text.find('\0') : text.size());
  const htab_node* node = node_of(t, text.c_str());
  if (node == nullptr) return 1;
  const void* stored_key = node->key;
  void* value = htab_remove(t, text.c_str());

  Connection* conn = Kernel::get().owner_of_tsources(t);
  if (conn == nullptr) return 0;
  // A part's transaction source: its name and its data-set table are the
  // copies appendage B filed, reachable from nowhere else now.
  rskcon* c = conn->record();
  auto* sets = static_cast<htab*>(value);
  std::vector<const void*> names;
  if (sets != nullptr) {
    htab_iter iter{sets, 0, -1, nullptr};
    for (void* v = htab_iter_first(&iter); v != nullptr; v = htab_iter_next(&iter))
      names.push_back(htab_iter_key(&iter));
  }
  for (const void* name : names) free_engine_text(c, name);
  if (sets != nullptr) htab_free(sets);
  free_engine_text(c, stored_key);
  return 0;
}

}  // namespace qel::kernel
