// Object properties: C47, C80, C82 and C92 over the blocks of entries,
// variables and environments.
#include "platform/kernel/properties.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "abi/host_store.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/kinds.h"
#include "platform/kernel/text.h"
#include "platform/store/catalog.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

// Names the entry that stands for an environment itself: mode 1 of slot_entry_props_get reads its
// PROPERTIES list and takes the creation and modification times from it.
constexpr std::string_view kHeaderName = "INHERIT";
constexpr std::string_view kHeaderType = "ENVIRONM";

// The facts of an entry in one environment's catalog; false when the catalog
// cannot be read or does not hold the entry.
bool find_in(Connection& conn, const rsk_env* env, std::string_view name, std::string_view type,
             Properties::Facts* out) {
  // Nothing is written to `out` until the entry has been found, so facts() can try one catalog,
  // fail, and pass the same struct on to the next.
  const auto id = conn.environments().identity_of(env);
  if (!id) return false;
  auto cat = store::Catalog::open(id->lib, id->name, store::CatalogMode::read);
  store::CatalogEntry entry;
  if (cat.status != 0 || cat.value->find(name, type, &entry) != 0) return false;
  out->catalog = std::string(text_of(env->qualified));
  out->created = entry.created;
  out->modified = entry.modified;
  return true;
}

// Without a running host the line is dropped.
void log_line(const std::string& line) {
  if (platform::Host* host = platform::Host::running()) host->log().write(line);
}

}  // namespace

// The kinds table is asked first; the switch serves only codes without a row there, and a code
// known to neither gives nullopt.
std::optional<std::string_view> objtype_entry_type(int32_t code) {
  if (const KindRow* row = kind_row_of_code(code)) return std::string_view(row->entry_type);
  switch (code) {
    case 11: return "ENVIRONM";
    case 12: return "VARIABLE";
    case 26: return "COUNTERP";
    case 27: return "MITIGATE";
    default: return std::nullopt;
  }
}

// The items are kept in loaded_ under the block's address, and the block itself gets only the load
// mark. Loading the same block again replaces its items.
void Properties::load(rsk_props* block, std::vector<DefItem> items) {
  loaded_[block] = std::move(items);
  block->load_state = props_loaded;
}

// Both the mark and the map entry are needed: a block whose load_state was reset counts as not
// loaded even while loaded_ still holds items for its address. The result points into loaded_ and
// is no copy, so a later load() of that block changes what it shows.
const std::vector<DefItem>* Properties::loaded(const rsk_props* block) const {
  if (block == nullptr || block->load_state != props_loaded) return nullptr;
  const auto it = loaded_.find(block);
  return it != loaded_.end() ? &it->second : nullptr;
}

Properties::Facts Properties::facts(const rsk_env* env, std::string_view name,
                                    std::string_view type) {
  Facts facts;
  if (env == nullptr) return facts;
  // Set before any lookup, so an entry found in neither catalog still reports the environment's
  // name, with both times left empty.
  facts.catalog = std::string(text_of(env->qualified));
  const std::string entry = store::name_upper(trim_blanks(name));
  const rskcon* c = conn_.record();
  // The working layer reads the staged copy before the current
  // environment's own.
  if (env == c->cur_env && c->temp_env != nullptr &&
      find_in(conn_, c->temp_env, entry, type, &facts))
    return facts;
  find_in(conn_, env, entry, type, &facts);
  return facts;
}

int32_t slot_objtype_entry_type(rskcon* c, int32_t code, char* entry_type) {
  if (entry_type == nullptr) return 1;
  // Blanked before the checks, so every later failure leaves eight blanks. The field has fixed
  // width and gets no terminator: ENVIRONM fills it, a shorter word keeps trailing blanks.
  std::memset(entry_type, ' ', 8);
  if (Kernel::get().find(c) == nullptr) return 1;
  const std::optional<std::string_view> word = objtype_entry_type(code);
  if (!word) return 1;
  std::memcpy(entry_type, word->data(), std::min<std::size_t>(word->size(), 8));
  return 0;
}

int32_t slot_props_from_list(rskcon* c, void* properties, SLIST* list) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || properties == nullptr || list == nullptr) return 1;
  const std::optional<Def> def = conn->definition_of(list);
  if (!def) return 1;
  const std::vector<DefItem>* items = def->list("PROPERTIES");
  // A definition without PROPERTIES loads an empty vector, which marks the block as loaded with
  // nothing in it.
  conn->properties().load(static_cast<rsk_props*>(properties),
                          items != nullptr ? *items : std::vector<DefItem>{});
  return 0;
}

int32_t slot_props_to_list(rskcon* c, void* properties, SLIST* list) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || properties == nullptr || list == nullptr) return 1;
  const std::vector<DefItem>* items =
      conn->properties().loaded(static_cast<const rsk_props*>(properties));
  // A block that was never loaded is no error: the list stays untouched.
  if (items == nullptr) return 0;
  auto& lists = conn->host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  // A failing item does not stop the rest; the result is the number of items that could not be
  // added.
  int32_t failed = 0;
  for (const DefItem& item : *items)
    if (Def({item}).to_list(lists, list) != 0) ++failed;
  return failed;
}

int32_t slot_entry_props_get(rskcon* c, void* properties, rsk_env* env, const char* name,
                             int16_t length, int32_t code, int32_t mode, SLIST* list) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || list == nullptr || env == nullptr) return 1;
  if (mode != 1 && mode != 4) {
    log_line("kernel: the properties of an entry have modes 1 and 4, not " + std::to_string(mode));
    return 1;
  }
  // The name is counted, not terminated. A null name or a length of zero or less gives an empty
  // entry, which mode 4 refuses below and mode 1 accepts.
  const std::string entry =
      name != nullptr && length > 0 ? std::string(trim_blanks({name, std::size_t(length)})) : "";
  std::vector<DefItem> items;
  std::string_view type;
  const rsk_env* described = env;
  if (mode == 1) {
    // An environment: its properties first; the working environment is
    // described by the one open, if any.
    Environments& envs = conn->environments();
    const auto* block = static_cast<const rsk_props*>(properties);
    // A definition already held by the block wins over the stored header. If that header cannot be
    // read or parsed, the items stay empty and only the five facts are returned.
    if (block != nullptr && block->def != nullptr) {
      items = static_cast<const Def*>(block->def)->items();
    } else {
      std::vector<store::CatalogItem> rows;
      Def header;
      std::string why;
      if (envs.env_list(env, kHeaderName, &rows) == 0 && Def::from_items(rows, &header, &why))
        if (const std::vector<DefItem>* props = header.list("PROPERTIES")) items = *props;
    }
    // This redirects only the facts; the properties gathered above still come from `env`.
    if (envs.is_working(env) && c->cur_env != nullptr) described = c->cur_env;
    type = kHeaderType;
  } else {
    const std::optional<std::string_view> word = objtype_entry_type(code);
    if (!word || entry.empty()) return 1;
    type = *word;
  }
  // In mode 1 the lookup uses INHERIT, while ENTRY below still reports the caller's name: "prod "
  // is returned as PROD with type ENVIRONM.
  const Properties::Facts facts =
      conn->properties().facts(described, mode == 1 ? kHeaderName : entry, type);
  // An unknown time is passed as the host's missing value, built from its exact bit pattern.
  const double missing = std::bit_cast<double>(host_missing_value_bits);
  items.push_back(DefItem::make_text("CATALOG", facts.catalog));
  items.push_back(DefItem::make_text("ENTRY", store::name_upper(entry)));
  items.push_back(DefItem::make_text("ENTRYTYPE", type));
  items.push_back(DefItem::make_number("CREATED", facts.created.value_or(missing)));
  items.push_back(DefItem::make_number("MODIFIED", facts.modified.value_or(missing)));
  auto& lists = conn->host().part<platform::HostLists>();
  // Locked only now, after the catalog reads, so the host's lists are not held during them.
  std::lock_guard lock(lists.mutex());
  int32_t failed = 0;
  for (DefItem& item : items)
    if (Def({std::move(item)}).to_list(lists, list) != 0) ++failed;
  return failed;
}

}  // namespace qel::kernel
