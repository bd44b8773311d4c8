// Outputs: their directory, their libref, their definition and the report
// macros made over them.
#include "platform/kernel/outputs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/text.h"

namespace qel::kernel {
namespace {

namespace fs = std::filesystem;

// The output record of a loaded output object kept by the connection, or null.
rsk_output* output_of(Connection& conn, void* object) {
  if (object == nullptr) return nullptr;
  const rsk_entry* entry = conn.objects().entry_of(object);
  if (entry == nullptr || conn.objects().kind_of(entry) != ObjectKind::output) return nullptr;
  return static_cast<rsk_output*>(object);
}

// The local directory of the output's path, when that path names one.
std::optional<fs::path> output_directory(Connection& conn, const rsk_output& output) {
  const std::string_view path = trim_blanks(text_of(output.path));
  if (path.empty()) return std::nullopt;
  platform::MappedPath mapped;
  if (conn.host().part<platform::HostPaths>().map(path, &mapped) != 0) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(mapped.local, ec)) return std::nullopt;
  return mapped.local;
}

}  // namespace

int32_t slot_output_dir_find(rskcon* c, void* object, rsk_env*, counted_str* directory) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  const rsk_output* output = output_of(*conn, object);
  if (output == nullptr || !output_directory(*conn, *output)) return 1;
  // The field names the output's own path text, which lives as long as the
  // object does.
  if (directory != nullptr) {
    directory->size = output->path.length;
    directory->length = output->path.length;
    directory->text = output->path.text;
  }
  return 0;
}

int32_t slot_output_libname_assign(rskcon* c, rsk_entry* entry) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || entry == nullptr || !conn->objects().holds(entry) ||
      conn->objects().kind_of(entry) != ObjectKind::output)
    return 1;
  auto* output = static_cast<rsk_output*>(conn->objects().object(entry));
  if (output == nullptr) return 1;
  const std::optional<fs::path> local = output_directory(*conn, *output);
  if (!local) return 1;
  // The libref the output holds is kept while it still names the directory.
  const std::string_view held = trim_blanks({output->libref, sizeof output->libref});
  if (!held.empty()) {
    const auto assigned = conn->host().part<platform::HostLibrefs>().find(held);
    std::error_code ec;
    if (assigned && fs::equivalent(assigned->directory, *local, ec)) return 0;
  }
  const auto lib = directory_library(*conn, std::string(trim_blanks(text_of(output->path))));
  const std::string_view libref = lib ? trim_blanks(lib->libref) : std::string_view();
  if (libref.empty() || libref.size() > sizeof output->libref) return 1;
  std::memset(output->libref, ' ', sizeof output->libref);
  std::memcpy(output->libref, libref.data(), libref.size());
  return 0;
}

int32_t slot_output_to_list(rskcon* c, void* object, SLIST* list, slist_ctx*, int32_t, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || list == nullptr || output_of(*conn, object) == nullptr) return 1;
  // The output kind's hook lists DATASET and MDDB, empty when the
  // definition has none.
  const std::optional<Def> def = conn->objects().definition(conn->objects().entry_of(object));
  if (!def) return 1;
  auto& lists = conn->host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  return def->to_list(lists, list) == 0 ? 0 : 1;
}

int32_t slot_report_macros_create(rskcon* c, void* object) {
  // No macro language here: the call is what the call log records, and an
  // output without a directory has nothing to make them over.
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  const rsk_output* output = output_of(*conn, object);
  return output != nullptr && output_directory(*conn, *output) ? 0 : 1;
}

}  // namespace qel::kernel
