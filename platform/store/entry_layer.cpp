// The reader over the catalogs of 232/65 (entry_layer.h).
#include "platform/store/entry_layer.h"

#include <utility>

namespace qel::store {

// Keeps one replaceable reader callback behind a mutex; read hands each request to it, or answers
// Answer::catalog when none is set, which sends the caller to the catalog itself.
void EntryLayer::set(Reader reader) {
  std::lock_guard lock(mutex_);
  reader_ = std::move(reader);
}

EntryLayer::Answer EntryLayer::read(std::string_view libref, std::string_view catalog,
                                    std::string_view entry, std::string_view type,
                                    std::vector<CatalogItem>* rows) const {
  Reader reader;
  {
    // Only the copy is made under the lock. The reader runs unlocked, so it may call set itself,
    // and a call under way can finish on the old reader after a replacement.
    std::lock_guard lock(mutex_);
    reader = reader_;
  }
  return reader ? reader(libref, catalog, entry, type, rows) : Answer::catalog;
}

}  // namespace qel::store
