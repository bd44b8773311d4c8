// The help library's catalogs, built whole when missing or outdated.
#include "platform/store/help_library.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/store/catalog.h"
#include "platform/store/store_status.h"

namespace qel::store {

namespace {

constexpr HelpFrame rskgraf[] = {
    {"BYDSPPLC", "Profit and loss curve", false},
    {"BYDSPPLS", "Profit and loss surface", false},
    {"BYDSPPDF", "Simulation density and statistics", false},
    {"BYDSPSIM", "Simulation results over time", false},
    {"BYTABCC", "BY group selector", false},
    {"YLDCURVE", "Yield curves", true},
};

constexpr const char* version_entry = "GENERATION";
constexpr const char* version_type = "VERSION";

// Whether the catalog exists and this platform wrote it.
bool current(const Library& lib, std::string_view name) {
  auto opened = Catalog::open(lib, name, CatalogMode::read);
  if (opened.status != 0) return false;
  std::vector<std::string> lines;
  if (opened.value->read_lines(version_entry, version_type, &lines) != 0) return false;
  return lines.size() == 1 && lines[0] == help_library_version;
}

Status fill_rskgraf(Catalog& cat) {
  for (const HelpFrame& f : rskgraf) {
    const std::vector<CatalogItem> items{
        {1, 0, 'C', std::string("TITLE"), std::nullopt, std::string(f.title)},
        {2, 0, 'C', std::string("MODAL"), std::nullopt, std::string(f.modal ? "Y" : "N")},
    };
    if (Status s = cat.write_items(f.entry, "FRAME", f.title, items)) return s;
  }
  const std::vector<std::string> lines{std::string(help_library_version)};
  return cat.write_lines(version_entry, version_type, "Platform generation", lines);
}

}  // namespace

std::span<const HelpFrame> rskgraf_frames() { return rskgraf; }

int32_t assign_help_library(platform::Host& host) {
  auto& librefs = host.part<platform::HostLibrefs>();
  if (librefs.find("QELHELP")) return 0;
  constexpr const char* text = "Q:\\QELHELP";
  platform::MappedPath mapped;
  if (const int32_t s = host.part<platform::HostPaths>().map(text, &mapped)) return s;
  std::error_code ec;
  std::filesystem::create_directories(mapped.local, ec);
  if (!std::filesystem::is_directory(mapped.local, ec)) return host_path_missing;
  Library lib;
  lib.libref = "QELHELP";
  lib.directory = mapped.local;
  lib.text = text;
  if (!current(lib, "RSKGRAF")) {
    // A catalog that is missing or outdated is no failure of this thread's.
    store_clear_failure();
    CatalogOptions options;
    options.replace = true;
    options.label = "Frames of the result and yield-curve displays";
    if (const Status s = Catalog::build(lib, "RSKGRAF", fill_rskgraf, options))
      host.log().write("WARNING: The catalog QELHELP.RSKGRAF cannot be built (status " +
                       std::to_string(s) + ").");
  }
  return librefs.assign("QELHELP", text, {}, platform::host_libref_read_only);
}

int32_t frame_entry_check(platform::Host& host, std::string_view library,
                          std::string_view catalog, std::string_view entry,
                          std::string_view type) {
  auto found = host.part<platform::HostLibrefs>().find(library);
  if (!found) return static_cast<int32_t>(host_libref_unassigned);
  auto opened = Catalog::open(library_of(*found), catalog, CatalogMode::read);
  if (opened.status != 0) return opened.status;
  CatalogEntry e;
  if (const Status s = opened.value->find(entry, type, &e)) return s;
  return e.kind == 'L' ? 0 : host_entry_absent;
}

}  // namespace qel::store
