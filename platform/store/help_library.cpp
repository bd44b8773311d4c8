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

// Constant tables describe the catalogs of QELHELP, and a version line stored in each catalog
// tells whether the copy on disk still matches them. assign_help_library maps the directory, asks
// current about each table's catalog and, on a no, has Catalog::build run fill for it. The libref
// is assigned last and read-only, so the building goes through a Library value filled in by hand.
// frame_entry_check is separate: it looks an entry up through whatever libref is assigned when it
// is called.
constexpr HelpEntry rskgraf[] = {
    {"BYDSPPLC", "FRAME", "Profit and loss curve", "N"},
    {"BYDSPPLS", "FRAME", "Profit and loss surface", "N"},
    {"BYDSPPDF", "FRAME", "Simulation density and statistics", "N"},
    {"BYDSPSIM", "FRAME", "Simulation results over time", "N"},
    {"BYTABCC", "FRAME", "BY group selector", "N"},
    {"YLDCURVE", "FRAME", "Yield curves", "Y"},
};

// The action editor's window (BLDACT), its non-modal variable frame and its
// modal dialogs.
constexpr HelpEntry rskact[] = {
    {"ACTVARS", "FRAME", "Action variables", "N"},   {"MSGDLG", "FRAME", "Message", "Y"},
    {"ACTSAVE", "FRAME", "Save the action as", "Y"}, {"ACTOPEN", "FRAME", "Open an action", "Y"},
    {"BLDACT", "FRAME", "Action editor", "N"},
};

constexpr HelpEntry riskui[] = {
    {"RISKHELP", "YUL", "Help on actions", nullptr},
};

constexpr HelpCatalog catalogs[] = {
    {"RSKGRAF", "Frames of the result and yield-curve displays", rskgraf},
    {"RSKACT", "Frames of the action editor", rskact},
    {"RISKUI", "Help programs of the action editor", riskui},
};

constexpr const char* version_entry = "GENERATION";
constexpr const char* version_type = "VERSION";

// Whether the catalog exists and this platform wrote it.
bool current(const Library& lib, std::string_view name) {
  // A catalog that cannot be opened, for whatever reason, counts as not current and so is rebuilt.
  auto opened = Catalog::open(lib, name, CatalogMode::read);
  if (opened.status != 0) return false;
  std::vector<std::string> lines;
  if (opened.value->read_lines(version_entry, version_type, &lines) != 0) return false;
  // The match is exact, so a line from a later generation fails as well as one from an earlier.
  return lines.size() == 1 && lines[0] == help_library_version;
}

Status fill(Catalog& cat, const HelpCatalog& help) {
  for (const HelpEntry& e : help.entries) {
    // Both items sit at the top level (parent 0). BYTABCC gets row 1 "BY group selector" and row 2
    // "N"; RISKHELP, whose modal is null, gets the TITLE row alone.
    std::vector<CatalogItem> items{
        {1, 0, 'C', std::string("TITLE"), std::nullopt, std::string(e.title)}};
    if (e.modal != nullptr)
      items.push_back({2, 0, 'C', std::string("MODAL"), std::nullopt, std::string(e.modal)});
    if (Status s = cat.write_items(e.entry, e.type, e.title, items)) return s;
  }
  // Written last: a failed write_items returns before this point, so the version line is added
  // only after every entry was written.
  const std::vector<std::string> lines{std::string(help_library_version)};
  return cat.write_lines(version_entry, version_type, "Platform generation", lines);
}

}  // namespace

std::span<const HelpCatalog> help_catalogs() { return catalogs; }

int32_t assign_help_library(platform::Host& host) {
  auto& librefs = host.part<platform::HostLibrefs>();
  // An existing assignment wins, and then nothing is checked or built.
  if (librefs.find("QELHELP")) return 0;
  constexpr const char* text = "Q:\\QELHELP";
  platform::MappedPath mapped;
  if (const int32_t s = host.part<platform::HostPaths>().map(text, &mapped)) return s;
  std::error_code ec;
  std::filesystem::create_directories(mapped.local, ec);
  // The result of create_directories is not looked at; what counts is that a directory is there
  // now, whoever made it.
  if (!std::filesystem::is_directory(mapped.local, ec)) return host_path_missing;
  Library lib;
  lib.libref = "QELHELP";
  lib.directory = mapped.local;
  lib.text = text;
  for (const HelpCatalog& help : catalogs) {
    if (current(lib, help.name)) continue;
    // A catalog that is missing or outdated is no failure of this thread's.
    store_clear_failure();
    CatalogOptions options;
    options.replace = true;
    options.label = help.label;
    const auto filled = [&help](Catalog& cat) { return fill(cat, help); };
    if (const Status s = Catalog::build(lib, help.name, filled, options))
      host.log().write(std::string("WARNING: The catalog QELHELP.") + help.name +
                       " cannot be built (status " + std::to_string(s) + ").");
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
  // An entry that exists but is of another kind is answered as absent.
  return e.kind == 'L' ? 0 : host_entry_absent;
}

}  // namespace qel::store
