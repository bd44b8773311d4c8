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
#include "platform/store/catalog.h"
#include "platform/store/store_status.h"

namespace qel::kernel {
namespace {

namespace fs = std::filesystem;

std::string temp_name(const Connection& conn) { return temp_catalog_name(conn); }

std::optional<store::Library> library(platform::Host& host, std::string_view libref) {
  return library_of_libref(host, libref);
}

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
      for (const store::CatalogItem& item : items)
        if (item.parent == 0 && item.text) texts.push_back(*item.text);
      return texts;
    }
  }
  const auto option = host.part<platform::HostOptions>().text("RISKPATH");
  if (!option) return texts;
  std::string_view rest = *option;
  while (!rest.empty()) {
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
    if (entry && fs::equivalent(entry->directory, mapped.local, ec)) return name;
  }
  for (int n = position;; n += 100) {
    const std::string name = "RSKP" + std::to_string(n);
    if (name.size() > 8) return {};
    if (librefs.find(name)) continue;
    return librefs.assign(name, text) == 0 ? name : std::string();
  }
}

// The environments of a library: its catalogs that hold INHERIT/ENVIRONM.
std::vector<std::string> environments_in(const store::Library& lib) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(lib.directory, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".qel7bcat") continue;
    const std::string stem = p.stem().string();
    if (!store::member_name_valid(stem)) continue;
    auto opened = store::Catalog::open(lib, stem, store::CatalogMode::read);
    store::CatalogEntry entry;
    if (opened.status == 0 && opened.value->find("INHERIT", "ENVIRONM", &entry) == 0)
      names.push_back(store::name_upper(stem));
  }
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
    store::Catalog::remove_member(*work, name);
    *why = "no memory for the temporary environment";
    return false;
  }
  env->path = conn.text(work->text);
  env->name_length = static_cast<int16_t>(name.size());
  std::memcpy(env->name, name.data(), name.size());
  put_padded(env->libref, "WORK");
  const std::string qualified = "WORK." + name;
  std::memcpy(env->qualified_buf, qualified.data(), qualified.size());
  env->qualified = {static_cast<uint16_t>(qualified.size()),
                    static_cast<uint16_t>(qualified.size()), env->qualified_buf};
  env->kernel_id = conn.id();
  conn.record()->temp_env = env;
  if (env->path.text == nullptr) {
    *why = "no memory for the temporary environment";
    return false;
  }
  return true;
}

void remove_temp_env(Connection& conn) {
  rskcon* c = conn.record();
  if (c == nullptr || c->temp_env == nullptr) return;
  if (const auto work = library(conn.host(), "WORK"))
    store::Catalog::remove_member(*work, temp_name(conn));
  c->temp_env = nullptr;
}

bool load_search_path(Connection& conn, std::string* why) {
  platform::Host& host = conn.host();
  rskcon* c = conn.record();
  rsk_searchlib** tail = &c->search_libs;
  std::vector<std::pair<std::string, bool>> found;  // environment name, read-only library
  int position = 0;
  for (const std::string& text : search_texts(host)) {
    const std::string libref = libref_for(host, text, ++position);
    if (libref.empty()) continue;  // not a directory under the root: skipped
    auto* node = conn.make<rsk_searchlib>();
    if (node == nullptr) {
      *why = "no memory for the search path";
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
    if (const auto lib = library(host, libref))
      for (std::string& env : environments_in(*lib))
        found.emplace_back(std::move(env), lib->read_only);
  }
  std::size_t bytes = 0;
  for (const auto& [name, read_only] : found) bytes += name.size() + rsk_env_name_overhead;
  if (found.empty()) return true;
  auto* packed = static_cast<uint8_t*>(conn.make(bytes));
  if (packed == nullptr) {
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
  c->env_names = packed;
  c->env_names_count = static_cast<int32_t>(found.size());
  return true;
}

}  // namespace qel::kernel
