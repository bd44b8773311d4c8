// The help library QELHELP: Q:\QELHELP under the host's root, assigned
// read-only at start as WORK is. It holds the catalogs of frames and programs
// the modules name; the platform writes them, nobody else. A catalog that is
// missing, or that another version of the platform wrote (its
// GENERATION.VERSION entry holds another line), is built whole in a temporary
// and renamed into place, so processes starting at once each see either no
// catalog or a whole one, never half of one.
//
// RSKGRAF: the FRAME entries of the result and yield-curve displays.
// RSKACT: the FRAME entries of the action editor (its window, dialogs and
// variable frame). RISKUI: the help program of the action editor (type YUL).
// Each entry is kind L, a small descriptor: TITLE, and MODAL "Y" or "N" for
// a frame.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qel::platform {
class Host;
}

namespace qel::store {

// The line the GENERATION.VERSION entry of each help catalog holds. Raised
// whenever a catalog's contents change, so that every existing QELHELP is
// built again.
inline constexpr std::string_view help_library_version = "QELHELP generation 2";

struct HelpEntry {
  const char* entry;
  const char* type;
  const char* title;
  const char* modal;  // "Y" or "N"; null: no MODAL item (not a frame)
};

struct HelpCatalog {
  const char* name;
  const char* label;
  std::span<const HelpEntry> entries;
};

// Every catalog of QELHELP.
std::span<const HelpCatalog> help_catalogs();

// Builds what is missing or outdated and assigns QELHELP read-only, unless
// QELHELP is assigned already. 0 or a host status (a catalog that cannot be
// built is written to the log; the library is still assigned).
int32_t assign_help_library(platform::Host& host);

// Whether LIBRARY.CATALOG.ENTRY.TYPE is an existing entry of a list kind:
// the display manager's check of a frame before it opens one. 0 or a status.
int32_t frame_entry_check(platform::Host& host, std::string_view library,
                          std::string_view catalog, std::string_view entry,
                          std::string_view type);

}  // namespace qel::store
