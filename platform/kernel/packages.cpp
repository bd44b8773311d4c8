// Function packages in the working layer, and the reads of stored entries
// through the working layers (packages.h).
#include "platform/kernel/packages.h"

#include <string>
#include <string_view>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/slot.h"
#include "platform/kernel/text.h"
#include "platform/store/entry_layer.h"
#include "platform/store/member.h"

namespace qel::kernel {

int32_t add_package(Connection& conn, ObjectKind kind, const Def& def) {
  rsk_entry* entry = conn.objects().define(kind, def, conn.record()->temp_env, false);
  if (entry == nullptr) return 1;
  return conn.objects().save(entry, nullptr);
}

namespace {

// Whether the record is the environment `catalog` of the library `libref`.
bool is_environment(const rsk_env* env, std::string_view libref, std::string_view catalog) {
  if (env == nullptr || env->name_length <= 0) return false;
  const std::string_view name(env->name, static_cast<std::size_t>(env->name_length));
  return store::names_equal(trim_blanks({env->libref, sizeof env->libref}), trim_blanks(libref)) &&
         store::names_equal(trim_blanks(name), trim_blanks(catalog));
}

}  // namespace

void read_entries_through_layers(platform::Host& host) {
  platform::Host* at = &host;
  host.part<store::EntryLayer>().set([at](std::string_view libref, std::string_view catalog,
                                          std::string_view entry, std::string_view type,
                                          std::vector<store::CatalogItem>* rows) {
    // Only the connection this thread works for: what another connection
    // staged is not saved yet, and is that connection's own.
    Connection* conn = Kernel::get().find(t_last_connection);
    if (conn != nullptr && &conn->host() == at &&
        is_environment(conn->record()->cur_env, libref, catalog)) {
      auto read = conn->environments().read_items(entry, type);
      if (!read) return store::EntryLayer::Answer::absent;
      *rows = std::move(*read);
      return store::EntryLayer::Answer::rows;
    }
    return store::EntryLayer::Answer::catalog;
  });
}

}  // namespace qel::kernel
