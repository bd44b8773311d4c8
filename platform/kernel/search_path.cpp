// The temporary environment and the search path of a connection.
#include "platform/kernel/search_path.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/host/host.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/text.h"
#include "platform/store/catalog.h"
#include "platform/store/file_ops.h"
#include "platform/store/store_status.h"

namespace qel::kernel {
namespace {

namespace fs = std::filesystem;

// Keeps a connection's temporary catalog in WORK and its linked list of search libraries, and
// resolves member and file names against that list. A directory text is mapped to a host
// directory, given a libref by libref_for and stored in a node. Later lookups go from the node's
// libref back to a library, so a node whose libref has gone is passed over until
// refresh_search_librefs repairs it. Adding to or clearing the list leaves env_names alone;
// list_environments has to run for the packed names to follow.
std::string temp_name(const Connection& conn) { return temp_catalog_name(conn); }

std::optional<store::Library> library(platform::Host& host, std::string_view libref) {
  return library_of_libref(host, libref);
}

// Fills the whole field with blanks first, so a short text ends in blanks and no NUL is written.
// In an eight-byte field "WORK" is followed by four blanks; a text longer than the field is cut.
// Readers therefore pass sizeof and trim.
template <std::size_t N>
void put_padded(char (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// The search path's library texts, in order.
std::vector<std::string> search_texts(platform::Host& host) {
  std::vector<std::string> texts;
  if (const auto user = library(host, "QELUSER")) {
    auto opened = store::Catalog::open(*user, "PROFILE", store::CatalogMode::read);
    std::vector<store::CatalogItem> items;
    if (opened.status == 0 && opened.value->read_items("RISKPATH", "ENVIRONM", &items) == 0) {
      // Only top-level items that carry a text count as libraries. Once the entry has been read,
      // its list is final: even an empty one returns here and the RISKPATH option is not
      // consulted.
      for (const store::CatalogItem& item : items)
        if (item.parent == 0 && item.text) texts.push_back(*item.text);
      return texts;
    }
  }
  const auto option = host.part<platform::HostOptions>().text("RISKPATH");
  if (!option) return texts;
  std::string_view rest = *option;
  while (!rest.empty()) {
    // Cuts one part off at each semicolon, trims its blanks and drops it when nothing is left. "
    // C:\a ; ;C:\b" gives "C:\a" and "C:\b". Without a further semicolon the rest becomes empty,
    // which ends the loop.
    const std::size_t cut = rest.find(';');
    std::string_view part = rest.substr(0, cut);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) texts.emplace_back(part);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return texts;
}

// The libref of a library directory: one already assigned to it, else a new
// one "RSKPnnn". Empty when the text is no directory under the root.
std::string libref_for(platform::Host& host, const std::string& text, int position) {
  auto& librefs = host.part<platform::HostLibrefs>();
  platform::MappedPath mapped;
  if (host.part<platform::HostPaths>().map(text, &mapped) != 0) return {};
  std::error_code ec;
  for (const std::string& name : librefs.librefs()) {
    const auto entry = librefs.find(name);
    // Compares the directories themselves and not their spelling, so two texts for one directory
    // share a libref. The error_code form makes a directory that cannot be examined count as no
    // match instead of throwing.
    if (entry && fs::equivalent(entry->directory, mapped.local, ec)) return name;
  }
  // The position picks the first number and steps of 100 avoid librefs already taken: position 3
  // tries RSKP3, RSKP103, RSKP203 and so on. The eight-character limit ends the search after
  // RSKP9903. A failed assignment gives up at once and does not try the next number.
  for (int n = position;; n += 100) {
    const std::string name = "RSKP" + std::to_string(n);
    if (name.size() > 8) return {};
    if (librefs.find(name)) continue;
    return librefs.assign(name, text) == 0 ? name : std::string();
  }
}

// The libraries of the search path, in order (those whose libref went are
// left out).
std::vector<store::Library> search_libraries(Connection& conn) {
  std::vector<store::Library> out;
  // The record's libref is blank-padded and need not hold a NUL, so its length comes from the
  // field size and the blanks are trimmed before the lookup.
  for (const rsk_searchlib* node = conn.record()->search_libs; node != nullptr; node = node->next)
    if (auto lib = library(conn.host(), trim_blanks({node->libref, sizeof node->libref})))
      out.push_back(std::move(*lib));
  return out;
}

// The environments of a library: its catalogs that hold INHERIT/ENVIRONM.
std::vector<std::string> environments_in(const store::Library& lib) {
  std::vector<std::string> names;
  std::error_code ec;
  // Both the opening and each step report through ec, so an unreadable directory ends the walk
  // without an exception and the names gathered up to then are kept.
  for (fs::directory_iterator it(lib.directory, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".qel7bcat") continue;
    const std::string stem = p.stem().string();
    if (!store::member_name_valid(stem)) continue;
    auto opened = store::Catalog::open(lib, stem, store::CatalogMode::read);
    store::CatalogEntry entry;
    // The catalog must open and hold the entry; one that fails either test is left out silently,
    // so a single damaged catalog does not stop the listing.
    if (opened.status == 0 && opened.value->find("INHERIT", "ENVIRONM", &entry) == 0)
      names.push_back(store::name_upper(stem));
  }
  // Directory iteration has no defined order; sorting makes the table the same from one run to the
  // next.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::optional<store::Library> library_of_libref(platform::Host& host, std::string_view libref) {
  const auto entry = host.part<platform::HostLibrefs>().find(libref);
  if (!entry) return std::nullopt;
  return store::library_of(*entry);
}

std::string temp_catalog_name(const Connection& conn) { return "_T" + std::to_string(conn.id()); }

bool make_temp_env(Connection& conn, std::string* why) {
  platform::Host& host = conn.host();
  auto work = library(host, "WORK");
  if (!work) {
    // WORK may not have been assigned yet when the connection starts, so it is requested once and
    // looked up again before giving up.
    host.part<platform::WorkLibrary>().ensure_assigned();
    work = library(host, "WORK");
  }
  if (!work) {
    *why = "the library WORK is not assigned";
    return false;
  }
  const std::string name = temp_name(conn);
  store::CatalogOptions options;
  options.replace = true;  // a left-over of an earlier process with this pid
  if (const store::Status s = store::Catalog::create(*work, name, options)) {
    *why = "the temporary environment's catalog cannot be made: " + qel::host_status_text(s) +
           store::store_failure_suffix(s);
    return false;
  }
  auto* env = conn.make<rsk_env>();
  if (env == nullptr) {
    // The catalog already exists at this point, and remove_temp_env does nothing while temp_env is
    // null, so it has to be removed here.
    store::Catalog::remove_member(*work, name);
    *why = "no memory for the temporary environment";
    return false;
  }
  env->path = conn.text(work->text);
  env->name_length = static_cast<int16_t>(name.size());
  std::memcpy(env->name, name.data(), name.size());
  put_padded(env->libref, "WORK");
  // For connection 42 this is "WORK._T42", nine characters. The counted string points into the
  // record's own buffer, so the record must stay at its address; a byte copy would still point at
  // the old one.
  const std::string qualified = "WORK." + name;
  std::memcpy(env->qualified_buf, qualified.data(), qualified.size());
  env->qualified = {static_cast<uint16_t>(qualified.size()),
                    static_cast<uint16_t>(qualified.size()), env->qualified_buf};
  env->kernel_id = conn.id();
  // Set before the path is checked: if the path text could not be allocated, remove_temp_env can
  // still find that there is a catalog to remove.
  conn.record()->temp_env = env;
  if (env->path.text == nullptr) {
    *why = "no memory for the temporary environment";
    return false;
  }
  return true;
}

void remove_temp_env(Connection& conn) {
  rskcon* c = conn.record();
  // Makes a second call, or a call after a start that never got as far as the record, do nothing.
  if (c == nullptr || c->temp_env == nullptr) return;
  if (const auto work = library(conn.host(), "WORK"))
    store::Catalog::remove_member(*work, temp_name(conn));
  c->temp_env = nullptr;
}

bool load_search_path(Connection& conn, std::string* why) {
  platform::Host& host = conn.host();
  rskcon* c = conn.record();
  // Points at the link the next node goes into, starting with the list head. The list must be
  // empty on entry, because the first node stored replaces the head.
  rsk_searchlib** tail = &c->search_libs;
  int position = 0;
  for (const std::string& text : search_texts(host)) {
    // The position counts skipped texts too: if the second of three texts names no directory, the
    // third still starts at RSKP3. It affects only newly made librefs.
    const std::string libref = libref_for(host, text, ++position);
    if (libref.empty()) continue;  // not a directory under the root: skipped
    auto* node = conn.make<rsk_searchlib>();
    if (node == nullptr) {
      *why = "no memory for the search path";
      // Nodes linked before the failure stay in the list, so a false result does not mean an empty
      // search path.
      return false;
    }
    node->path = conn.text(text);
    if (node->path.text == nullptr) {
      *why = "no memory for the search path";
      return false;
    }
    put_padded(node->libref, libref);
    *tail = node;
    tail = &node->next;
  }
  return list_environments(conn, why);
}

bool list_environments(Connection& conn, std::string* why) {
  platform::Host& host = conn.host();
  rskcon* c = conn.record();
  std::vector<std::pair<std::string, bool>> found;  // environment name, read-only library
  // Library order comes first and name order within each library second. An environment present in
  // two libraries appears twice, each time with its own library's read-only flag.
  for (const store::Library& lib : search_libraries(conn))
    for (std::string& env : environments_in(lib)) found.emplace_back(std::move(env), lib.read_only);
  std::size_t bytes = 0;
  // The size is summed beforehand because the names go into one block. It must agree with the loop
  // below, which writes a flag byte, a length byte, the name and a NUL: "BANK" takes seven bytes.
  for (const auto& [name, read_only] : found) bytes += name.size() + rsk_env_name_overhead;
  uint8_t* packed = nullptr;
  // With nothing found no block is requested and packed stays null, which is then a valid result
  // with a count of 0 and not a memory failure.
  if (!found.empty() && (packed = static_cast<uint8_t*>(conn.make(bytes))) == nullptr) {
    *why = "no memory for the environment names";
    return false;
  }
  uint8_t* at = packed;
  for (const auto& [name, read_only] : found) {
    *at++ = read_only ? rsk_env_name_read_only : 0;
    *at++ = static_cast<uint8_t>(name.size());
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    *at++ = 0;
  }
  // The old table is released only now that the new one is complete, so the failure return above
  // leaves pointer and count as they were.
  if (c->env_names != nullptr) conn.release(c->env_names);
  c->env_names = packed;
  c->env_names_count = static_cast<int32_t>(found.size());
  (void)host;
  return true;
}

// --- Setting the search path ------------------------------------------------------

int32_t add_search_library(Connection& conn, std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return host_path_missing;
  rskcon* c = conn.record();
  rsk_searchlib** tail = &c->search_libs;
  int position = 1;
  // Walks to the null link at the end while counting, so with two libraries present the new one
  // gets position 3 and, if it needs a libref, starts at RSKP3.
  for (; *tail != nullptr; tail = &(*tail)->next) ++position;
  const std::string libref = libref_for(conn.host(), std::string(text), position);
  if (libref.empty()) return host_path_missing;  // no directory under the root
  auto* node = conn.make<rsk_searchlib>();
  if (node == nullptr) return host_store_no_memory;
  node->path = conn.text(text);
  if (node->path.text == nullptr) {
    // The node is not linked yet, so releasing it leaves the list unchanged. A libref assigned
    // just before stays assigned.
    conn.release(node);
    return host_store_no_memory;
  }
  put_padded(node->libref, libref);
  *tail = node;
  return 0;
}

void clear_search_path(Connection& conn) {
  rskcon* c = conn.record();
  for (rsk_searchlib* node = c->search_libs; node != nullptr;) {
    // Read before the release, since the node's memory may not be touched afterwards.
    rsk_searchlib* next = node->next;
    conn.release(const_cast<char*>(node->path.text));
    conn.release(node);
    node = next;
  }
  c->search_libs = nullptr;
}

int32_t commit_search_path(Connection& conn) {
  platform::Host& host = conn.host();
  std::vector<store::CatalogItem> rows;
  for (const rsk_searchlib* node = conn.record()->search_libs; node != nullptr; node = node->next) {
    store::CatalogItem item;
    // Ids run from 1 in list order. An empty search path produces no rows, yet the entry is still
    // written.
    item.id = static_cast<int64_t>(rows.size()) + 1;
    item.kind = 'C';
    item.text = std::string(node->path.text != nullptr ? node->path.text : "",
                            node->path.text != nullptr ? node->path.length : 0);
    rows.push_back(std::move(item));
  }
  const auto refused = [&](const std::string& why) {
    host.log().write("kernel: the search path is not kept in QELUSER.PROFILE: " + why);
    return 1;
  };
  const auto failed = [&](store::Status s) {
    return refused(qel::host_status_text(s) + store::store_failure_suffix(s));
  };
  const auto user = library(host, "QELUSER");
  if (!user) return refused("the library QELUSER is not assigned");
  if (!store::library_writable(*user)) return refused("the library QELUSER is read-only");
  auto profile = store::Catalog::open(*user, "PROFILE", store::CatalogMode::write);
  // Only an absent catalog is built anew. Any other open failure is reported, so a PROFILE that
  // exists but cannot be opened is never replaced.
  if (profile.status == host_member_absent) {
    // The catalog and its entry in one step: a failure leaves no catalog.
    const store::Status s = store::Catalog::build(*user, "PROFILE", [&](store::Catalog& cat) {
      return cat.write_items("RISKPATH", "ENVIRONM", "", rows);
    });
    return s == 0 ? 0 : failed(s);
  }
  if (profile.status != 0) return failed(profile.status);
  const store::Status s = profile.value->write_items("RISKPATH", "ENVIRONM", "", rows);
  return s == 0 ? 0 : failed(s);
}

void refresh_search_librefs(Connection& conn) {
  platform::Host& host = conn.host();
  auto& librefs = host.part<platform::HostLibrefs>();
  int position = 0;
  for (rsk_searchlib* node = conn.record()->search_libs; node != nullptr; node = node->next) {
    // Counted before the checks below, so a node that is skipped still uses up its number and
    // later nodes keep numbers that match their places.
    ++position;
    if (node->path.text == nullptr) continue;
    const std::string text(node->path.text, node->path.length);
    platform::MappedPath mapped;
    if (host.part<platform::HostPaths>().map(text, &mapped) != 0) continue;
    const auto entry = librefs.find(trim_blanks({node->libref, sizeof node->libref}));
    std::error_code ec;
    // The libref still leads to the node's directory, so it is kept. This also catches a libref
    // that exists but was reassigned elsewhere, which a lookup by name alone would accept.
    if (entry && fs::equivalent(entry->directory, mapped.local, ec)) continue;
    const std::string libref = libref_for(host, text, position);
    // When no libref can be had, the old text remains in the node and a later refresh can try
    // again.
    if (!libref.empty()) put_padded(node->libref, libref);
  }
}

int32_t slot_searchpath_add(rskcon* c, const char* path, int32_t length, int32_t, int32_t) {
  Connection* conn = Kernel::get().find(c);
  // Lengths above 0xffff are refused because counted strings hold their length in 16 bits. The
  // last two arguments are ignored, and the different failures of add_search_library all become 1.
  if (conn == nullptr || path == nullptr || length <= 0 || length > 0xffff) return 1;
  return add_search_library(*conn, {path, static_cast<std::size_t>(length)}) == 0 ? 0 : 1;
}

int32_t slot_searchpath_clear(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  clear_search_path(*conn);
  return 0;
}

int32_t slot_searchpaths_commit(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? commit_search_path(*conn) : 1;
}

// --- Members and files along the search path -------------------------------------

namespace {

// The member kinds a type word asks for; none for a word that names none.
std::vector<store::MemberKind> kinds_of(std::string_view type) {
  const std::string word = store::name_upper(trim_blanks(type));
  // The order matters: find_member tries the kinds in this order within a library, and
  // write_member takes the first, so "DATASET" is written as a data set and never as a view.
  if (word == "DATASET") return {store::MemberKind::data, store::MemberKind::view};
  if (word == "DATA") return {store::MemberKind::data};
  if (word == "VIEW") return {store::MemberKind::view};
  if (word == "CATALOG") return {store::MemberKind::catalog};
  return {};
}

// A name as the finders take it: a library and member, or a directory and
// member when it holds a path.
struct MemberName {
  std::string libref;     // "LIB.MEMBER"
  std::string directory;  // a path's directory, host form
  std::string member;     // upper case
};

std::optional<MemberName> parse_member_name(std::string_view text,
                                            const std::vector<store::MemberKind>& kinds) {
  text = trim_blanks(text);
  // At most one of directory and libref gets filled; both empty means a bare name, which the
  // callers look up along the search path.
  MemberName out;
  const std::size_t cut = text.find_last_of("\\/:");
  if (cut != std::string_view::npos) {
    // A drive root keeps its backslash: "C:\sales" gives "C:\", while "C:\data\sales" gives
    // "C:\data". When the last separator is the colon, as in "C:sales", the next line makes the
    // directory "C:\" as well.
    out.directory = std::string(text.substr(0, cut == 2 && text[1] == ':' ? cut + 1 : cut));
    if (text[cut] == ':') out.directory = std::string(text.substr(0, cut + 1)) + "\\";
    text.remove_prefix(cut + 1);
    // The member's file may be named whole.
    for (const store::MemberKind kind : kinds) {
      const std::string ext = std::string(".") + store::member_extension(kind);
      // The name must be longer than the extension, so stripping never leaves it empty. The loop
      // stops at the first match, so at most one extension is removed.
      if (text.size() > ext.size() &&
          store::names_equal(text.substr(text.size() - ext.size()), ext)) {
        text.remove_suffix(ext.size());
        break;
      }
    }
  } else if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    const std::string_view libref = text.substr(0, dot);
    // A leading dot is refused here and not read as a bare name, so ".SALES" is invalid.
    if (libref.empty() || libref.size() > 8 || !store::member_name_valid(libref))
      return std::nullopt;
    out.libref = store::name_upper(libref);
    text.remove_prefix(dot + 1);
  }
  if (text.empty() || text.size() > 32 || !store::member_name_valid(text)) return std::nullopt;
  out.member = store::name_upper(text);
  return out;
}

// The member's file in host form, when it fits a caller's buffer.
std::optional<std::string> host_file(const store::Library& lib, std::string_view member,
                                     store::MemberKind kind) {
  std::string text = lib.text;
  if (!text.empty() && text.back() != '\\') text += '\\';
  text += store::lower(member) + "." + store::member_extension(kind);
  // The limit includes the NUL, so 259 characters pass and 260 are refused.
  if (text.size() >= longest_host_path) return std::nullopt;
  return text;
}

}  // namespace

std::optional<store::Library> directory_library(Connection& conn, const std::string& directory) {
  platform::Host& host = conn.host();
  platform::MappedPath mapped;
  std::error_code ec;
  if (host.part<platform::HostPaths>().map(directory, &mapped) != 0 ||
      !fs::is_directory(mapped.local, ec))
    return std::nullopt;
  // Looking a directory up can assign a libref to it. Numbering starts at 100, giving RSKP100,
  // RSKP200 and so on, apart from the low numbers that the first search libraries start from.
  const std::string libref = libref_for(host, mapped.text, 100);
  if (libref.empty()) return std::nullopt;
  return library(host, libref);
}

int32_t find_member(Connection& conn, std::string_view name, std::string_view type,
                    bool every_library, MemberPlace* out) {
  const std::vector<store::MemberKind> kinds = kinds_of(type);
  if (kinds.empty()) return member_name_invalid;
  const auto parsed = parse_member_name(name, kinds);
  if (!parsed) return member_name_invalid;
  std::vector<store::Library> libraries;
  if (!parsed->directory.empty()) {
    platform::MappedPath mapped;
    if (conn.host().part<platform::HostPaths>().map(parsed->directory, &mapped) != 0)
      return member_name_invalid;
    // A path that could not be handed back is refused whether it is there or not.
    store::Library named;
    // host_file reads only the library's text, so this stand-alone record can test the path length
    // before any libref is assigned. One kind that does not fit is enough to refuse the name.
    named.text = mapped.text;
    for (const store::MemberKind kind : kinds)
      if (!host_file(named, parsed->member, kind)) return member_name_invalid;
    if (auto lib = directory_library(conn, parsed->directory)) libraries.push_back(*lib);
  } else if (!parsed->libref.empty()) {
    if (auto lib = library(conn.host(), parsed->libref)) libraries.push_back(*lib);
  } else {
    libraries = search_libraries(conn);
    // Restricts a bare name to the first search library, even if that one lacks the member and a
    // later one has it.
    if (!every_library && libraries.size() > 1) libraries.resize(1);
  }
  bool fits = false;
  for (const store::Library& lib : libraries)
    for (const store::MemberKind kind : kinds) {
      // Libraries are the outer loop, so a view in an earlier library wins over a data set in a
      // later one. A path that is too long skips just that candidate; the name is invalid only if
      // no candidate fits.
      const auto text = host_file(lib, parsed->member, kind);
      if (!text) continue;
      fits = true;
      const auto file = store::member_path(lib, parsed->member, kind);
      std::error_code ec;
      if (!file || !fs::is_regular_file(*file, ec)) continue;
      *out = {lib.libref, parsed->member, *text};
      return member_found;
    }
  // A path that could not be handed back is no valid name, never a cut one.
  if (!libraries.empty() && !fits) return member_name_invalid;
  return member_not_there;
}

int32_t write_member(Connection& conn, std::string_view name, std::string_view type,
                     MemberPlace* out) {
  const std::vector<store::MemberKind> kinds = kinds_of(type);
  if (kinds.empty()) return member_name_invalid;
  const auto parsed = parse_member_name(name, kinds);
  if (!parsed) return member_name_invalid;
  std::optional<store::Library> lib;
  if (!parsed->directory.empty()) {
    lib = directory_library(conn, parsed->directory);
  } else if (!parsed->libref.empty()) {
    lib = library(conn.host(), parsed->libref);
  } else {
    // Read-only libraries are passed over, so a bare name may be written to a later library than
    // the one find_member would find it in.
    for (const store::Library& l : search_libraries(conn))
      if (store::library_writable(l)) {
        lib = l;
        break;
      }
  }
  if (!lib || !store::library_writable(*lib)) return member_not_there;
  // Whether the file exists is not checked, since it may be about to be created.
  const auto text = host_file(*lib, parsed->member, kinds.front());
  if (!text) return member_name_invalid;
  *out = {lib->libref, parsed->member, *text};
  return member_found;
}

std::optional<FilePlace> find_file(Connection& conn, std::string_view name) {
  platform::Host& host = conn.host();
  auto& paths = host.part<platform::HostPaths>();
  name = trim_blanks(name);
  if (name.empty() || name.size() >= longest_host_path) return std::nullopt;
  std::error_code ec;
  // The libref of a directory, when one is assigned to it.
  const auto libref_of = [&](const fs::path& directory) {
    // Looks among existing librefs only and assigns none, unlike directory_library; no match gives
    // an empty string.
    auto& librefs = host.part<platform::HostLibrefs>();
    for (const std::string& ref : librefs.librefs()) {
      const auto entry = librefs.find(ref);
      if (entry && fs::equivalent(entry->directory, directory, ec)) return ref;
    }
    return std::string();
  };
  if (name.find_first_of("\\/:") != std::string_view::npos) {
    platform::MappedPath mapped;
    if (paths.map(name, &mapped) != 0 || !fs::is_regular_file(mapped.local, ec))
      return std::nullopt;
    return FilePlace{mapped.text, libref_of(mapped.local.parent_path())};
  }
  // These contain no separator and so would pass as bare names, though they stand for directories.
  if (name == "." || name == "..") return std::nullopt;
  for (const store::Library& lib : search_libraries(conn)) {
    const fs::path file = lib.directory / std::string(name);
    if (!fs::is_regular_file(file, ec)) continue;
    std::string text = lib.text;
    if (!text.empty() && text.back() != '\\') text += '\\';
    text += std::string(name);
    // Too long for a caller's buffer in this library, but a later one with a shorter directory may
    // still supply the file.
    if (text.size() >= longest_host_path) continue;
    return FilePlace{text, lib.libref};
  }
  return std::nullopt;
}

}  // namespace qel::kernel
