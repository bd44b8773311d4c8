// qelhost lib put-entry and lib get-entry: the host list of a kind-L catalog
// entry to and from a list-XML file, so that a user writes a saved list (a
// package's FUNCS, a PROPERS entry) and reads it back as a module reads it.
//   lib put-entry LIBREF.CATALOG.ENTRY.TYPE FILE.xml
//       reads FILE.xml as routine --list reads it and writes its list as the
//       entry, making the catalog when it is missing and replacing an entry
//       of that name and type (its description kept).
//   lib get-entry LIBREF.CATALOG.ENTRY.TYPE
//       prints the entry's list as list XML, as routine prints lists.
// The name has the four levels host vector 232 slot 65 reads; its first is a
// libref (WORK, QELUSER or one of --lib), never a path text, so that a dot in
// a directory name cannot shift the levels. Whatever is refused is refused
// before anything is written.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/member_names.h"
#include "platform/host/lists/list_model.h"
#include "platform/store/catalog.h"
#include "platform/store/item_codec.h"
#include "platform/store/member.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "tools/qelhost/list_files.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {
namespace {

namespace store = qel::store;
using qel::platform::host_name_valid;

// The four levels of an entry's name, each as it was given.
struct EntryName {
  std::string libref, catalog, entry, type;
  // LIBREF.CATALOG.ENTRY.TYPE in upper case.
  std::string text() const {
    return store::name_upper(libref + "." + catalog + "." + entry + "." + type);
  }
};

// A name as a message shows it: a long one cut, so that the message stays
// one readable line.
std::string shown_name(std::string_view name) {
  constexpr std::size_t most = 80;
  if (name.size() <= most) return std::string(name);
  return std::string(name.substr(0, most)) + "... (" + std::to_string(name.size()) + " characters)";
}

// The levels of LIBREF.CATALOG.ENTRY.TYPE, each a name the store takes at
// its place: the libref 1-8 name characters, the catalog and the entry host
// names of at most 32, the type 1-8 name characters. False with the reason.
bool parse_entry_name(std::string_view text, EntryName* out, std::string* problem) {
  std::vector<std::string_view> levels;
  for (std::size_t from = 0;;) {
    const std::size_t dot = text.find('.', from);
    levels.push_back(text.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  const std::string shown = shown_name(text);
  if (levels.size() != 4) {
    *problem = shown + " is not LIBREF.CATALOG.ENTRY.TYPE: it has " +
               std::to_string(levels.size()) + (levels.size() == 1 ? " level" : " levels") +
               ", not 4";
    return false;
  }
  struct Level {
    const char* what;
    std::size_t longest;
  };
  const Level rules[] = {{"the libref", 8},
                         {"the catalog", static_cast<std::size_t>(store::max_entry_name)},
                         {"the entry", static_cast<std::size_t>(store::max_entry_name)},
                         {"the entry type", static_cast<std::size_t>(store::max_entry_type)}};
  for (std::size_t k = 0; k < 4; ++k) {
    if (host_name_valid(levels[k], rules[k].longest)) continue;
    *problem =
        shown + " is not LIBREF.CATALOG.ENTRY.TYPE: " + rules[k].what + " " +
        (levels[k].empty() ? std::string("is empty, not") : shown_name(levels[k]) + " is not") +
        " 1 to " + std::to_string(rules[k].longest) +
        " letters, digits and _, not beginning with a digit";
    return false;
  }
  *out = {std::string(levels[0]), std::string(levels[1]), std::string(levels[2]),
          std::string(levels[3])};
  return true;
}

int refuse(const char* command, const std::string& what) {
  std::fprintf(stderr, "qelhost: lib %s: %s\n", command, what.c_str());
  return exit_failed;
}

// The library the name's libref is assigned to; false with the reason.
bool library_of_name(qel::platform::Host& host, const EntryName& name, store::Library* lib,
                     std::string* problem) {
  const auto entry = host.part<qel::platform::HostLibrefs>().find(name.libref);
  if (!entry) {
    *problem = "the libref " + store::name_upper(name.libref) +
               " is not assigned (WORK, QELUSER or one of --lib NAME=PATH)";
    return false;
  }
  *lib = store::library_of(*entry);
  return true;
}

// Writes the rows as the entry: into the catalog when it exists, else into a
// new one made with the entry in one step, so that nothing is left of a
// refused write; a catalog another writer made meanwhile gets the entry. The
// description of a replaced entry is kept.
store::Status write_entry(const store::Library& lib, const EntryName& name,
                          const std::vector<store::CatalogItem>& rows) {
  const auto write = [&](store::Catalog& cat) {
    store::CatalogEntry old;
    const store::Status found = cat.find(name.entry, name.type, &old);
    if (found != 0 && found != host_entry_absent) return found;
    return cat.write_items(name.entry, name.type, found == 0 ? old.description : "", rows);
  };
  auto opened = store::Catalog::open(lib, name.catalog, store::CatalogMode::write);
  if (opened.status == host_member_absent) {
    const store::Status made = store::Catalog::create(lib, name.catalog, write);
    if (made != host_member_exists) return made;
    opened = store::Catalog::open(lib, name.catalog, store::CatalogMode::write);
  }
  if (opened.status != 0) return opened.status;
  return write(*opened.value);
}

int put_entry(const Options& options, const Words& words) {
  if (words.size() != 4) {
    std::fputs(lib_usage, stderr);
    return exit_usage;
  }
  EntryName name;
  std::string problem;
  if (!parse_entry_name(words[2], &name, &problem)) return refuse("put-entry", problem);
  const std::string file(words[3]);
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  store::Library lib;
  if (!library_of_name(host, name, &lib, &problem)) return refuse("put-entry", problem);
  ListSession session(host);
  if (!session.make_pool()) return refuse("put-entry", "no memory for the list");
  SLIST* list = read_list(host, session.pool, nullptr, file, "lib put-entry", problem);
  if (list == nullptr) return refuse("put-entry", problem);
  std::vector<store::CatalogItem> rows;
  {
    auto& lists = host.part<qel::platform::HostLists>();
    std::lock_guard lock(lists.mutex());
    std::string why;
    const int32_t converted = store::list_to_items(lists, list, &rows, &why);
    lists.delete_list(list, slist_with_sublists);
    if (converted != 0) return refuse("put-entry", file + " holds no list an entry keeps: " + why);
  }
  if (const store::Status s = write_entry(lib, name, rows))
    return refuse("put-entry", name.text() + ": " + store_status_text(s));
  std::printf("%s: %zu %s\n", name.text().c_str(), rows.size(),
              rows.size() == 1 ? "item" : "items");
  return exit_ok;
}

int get_entry(const Options& options, const Words& words) {
  if (words.size() != 3) {
    std::fputs(lib_usage, stderr);
    return exit_usage;
  }
  EntryName name;
  std::string problem;
  if (!parse_entry_name(words[2], &name, &problem)) return refuse("get-entry", problem);
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  store::Library lib;
  if (!library_of_name(host, name, &lib, &problem)) return refuse("get-entry", problem);
  std::vector<store::CatalogItem> rows;
  {
    auto opened = store::Catalog::open(lib, name.catalog, store::CatalogMode::read);
    if (opened.status != 0)
      return refuse("get-entry", name.text() + ": " + store_status_text(opened.status));
    store::CatalogEntry entry;
    store::Status s = opened.value->find(name.entry, name.type, &entry);
    if (s == 0 && entry.kind != 'L')
      return refuse("get-entry", name.text() + ": the entry holds " +
                                     (entry.kind == 'T' ? "text lines" : "bytes") + ", not a list");
    if (s == 0) s = opened.value->read_items(name.entry, name.type, &rows);
    if (s != 0) return refuse("get-entry", name.text() + ": " + store_status_text(s));
  }
  ListSession session(host);
  if (!session.make_pool()) return refuse("get-entry", "no memory for the list");
  auto& lists = host.part<qel::platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  SLIST* list = lists.create(nullptr, 84);
  if (list == nullptr) return refuse("get-entry", "no memory for the list");
  std::string why;
  const int32_t s = store::items_to_list(lists, rows, list, nullptr, &why);
  const bool written =
      s == 0 && list_document(session.pool, nullptr, list, options.digits, stdout);
  lists.delete_list(list, slist_with_sublists);
  if (s != 0) return refuse("get-entry", name.text() + ": " + store_status_text(s) + ": " + why);
  if (!written)
    return refuse("get-entry", name.text() + ": the list cannot be written as list XML");
  return exit_ok;
}

}  // namespace

int cmd_lib_entry(const Options& options, const Words& words) {
  return words[1] == "put-entry" ? put_entry(options, words) : get_entry(options, words);
}

}  // namespace qelhost
