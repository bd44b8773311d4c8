// A layer over the catalogs for the reads of 232/65: an environment's
// entries may have newer copies elsewhere (the kernel's working layer holds
// what a connection changed in its open environment until it is saved). A
// reader set here is asked first; it answers the rows of the entry, that the
// entry is gone, or that the catalog itself holds what is to be read.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/store/catalog.h"

namespace qel::platform {
class Host;
}

namespace qel::store {

class EntryLayer {
 public:
  enum class Answer { catalog, rows, absent };
  // (libref, catalog, entry, type, rows out); names as the request gives
  // them, the type without its trailing blanks.
  using Reader = std::function<Answer(std::string_view libref, std::string_view catalog,
                                      std::string_view entry, std::string_view type,
                                      std::vector<CatalogItem>* rows)>;

  explicit EntryLayer(platform::Host&) {}
  // Replaces the reader; an empty one leaves every read to the catalogs.
  void set(Reader reader);
  Answer read(std::string_view libref, std::string_view catalog, std::string_view entry,
              std::string_view type, std::vector<CatalogItem>* rows) const;

 private:
  mutable std::mutex mutex_;
  Reader reader_;
};

}  // namespace qel::store
