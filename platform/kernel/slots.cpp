// The built slots of appendages A and C: thin functions that unpack their
// arguments and call the connection's mechanisms, each behind the kernel's
// slot wrapper.
#include "platform/kernel/slots.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "abi/host_services.h"
#include "abi/host_store.h"
#include "abi/mcn_image.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/actions.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/data_sources.h"
#include "platform/kernel/env_view.h"
#include "platform/kernel/name_lists.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/options.h"
#include "platform/kernel/packages.h"
#include "platform/kernel/outputs.h"
#include "platform/kernel/parser.h"
#include "platform/kernel/part_variables.h"
#include "platform/kernel/positions.h"
#include "platform/kernel/properties.h"
#include "platform/kernel/runs.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/slot.h"
#include "platform/kernel/slots_currency.h"
#include "platform/kernel/slots_hash.h"
#include "platform/kernel/slots_lists.h"
#include "platform/kernel/slots_setters.h"
#include "platform/kernel/tables.h"
#include "platform/kernel/text.h"
#include "platform/kernel/variables.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

void log_line(const std::string& line) {
  if (platform::Host* host = platform::Host::running()) host->log().write(line);
}

// The kernel shares the counterparty and mitigation tables with appendage B,
// through the support library it carries: that copy works for the host the
// kernel serves, unless the program attached it to a host itself.
std::mutex g_attach_mutex;
void attach_support_library(platform::Host& host) {
  std::lock_guard lock(g_attach_mutex);
  if (mcn_attached_host() == nullptr) mcn_attach_host(host.object());
}

// A2: a new connection, stored through `out`. a, b and c are only logged.
int32_t engine_init(rskcon** out, int32_t a, void* b, void* c) {
  if (out == nullptr) return 1;
  platform::Host* host = platform::Host::running();
  if (host == nullptr) return 1;
  attach_support_library(*host);
  std::string why;
  Connection* conn = Kernel::get().open(*host, &why);
  if (conn == nullptr) {
    log_line("kernel: no engine connection: " + why);
    return 1;
  }
  log_line("kernel: " + Kernel::name_of(conn->record()) + " started (" + std::to_string(a) + ", " +
           render_pointer(b) + ", " + render_pointer(c) + ")");
  *out = conn->record();
  return 0;
}

// A10: ends a connection; a record that is no live connection is left alone.
int32_t engine_term(rskcon* c) {
  const std::string name = Kernel::name_of(c);
  if (!Kernel::get().close(c)) {
    log_line("kernel: end of a connection that is not live ignored");
    return 1;
  }
  const uint64_t leaked = Kernel::get().last_leak();
  if (leaked != 0)
    log_line("kernel: " + name + " ended with " + std::to_string(leaked) + " blocks live");
  return 0;
}

// The parts: the connection's Parts, or null for a record that is no live
// connection.
Parts* parts_of(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? &conn->parts() : nullptr;
}

// A291, A292: the part, made when missing, with the definitions of the
// directory's variables of its kind.
int32_t cpty_connection_init(rskcon* c, int32_t size_hint) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->define_from_variables(PartKind::counterparty, size_hint) : 1;
}
int32_t mit_connection_init(rskcon* c, int32_t size_hint) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->define_from_variables(PartKind::mitigation, size_hint) : 1;
}

// A265, A269: a new unfiled type.
void* cptytype_create(host_allocator*, void*, const char* name, void* action,
                      const counted_str* wev_model, const counted_str* model2, const char* desc,
                      void* block, int32_t variables, rskcon* c, rsk_env* env) {
  Parts* p = parts_of(c);
  return p != nullptr
             ? p->create_type(PartKind::counterparty, name, static_cast<appb_action_rec*>(action),
                              wev_model, model2, desc, static_cast<const appb_type_props*>(block),
                              variables, env)
             : nullptr;
}
void* mittype_create(host_allocator*, void*, const char* name, void* action, const char* desc,
                     void* block, int32_t variables, rskcon* c, rsk_env* env) {
  Parts* p = parts_of(c);
  return p != nullptr
             ? p->create_type(PartKind::mitigation, name, static_cast<appb_action_rec*>(action),
                              nullptr, nullptr, desc, static_cast<const appb_type_props*>(block),
                              variables, env)
             : nullptr;
}

// A276, A263: the parent's variables and a copy of its name as SUPER.
int32_t type_inherit(void* parent, void* type) {
  Parts* p = Parts::owner_of(type);
  return p != nullptr ? p->inherit_type(parent, type) : 1;
}

// A290, A272: files the type, a replaced one freed.
int32_t cptytype_add(rskcon* c, void* type) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->add_type(PartKind::counterparty, type) : 1;
}
int32_t mittype_add(rskcon* c, void* type) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->add_type(PartKind::mitigation, type) : 1;
}

// A262, A271: frees a type.
int32_t type_free(host_allocator*, void* type) {
  Parts* p = Parts::owner_of(type);
  return p != nullptr ? p->free_type(type) : 1;
}

// A264, A268: a new unfiled data source.
void* cptydata_create(rskcon* c, host_allocator*, void*, const char* name, const counted_str* desc,
                      const counted_str* location, int32_t, void* block, rsk_env* env, int32_t) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->create_datasrc(PartKind::counterparty, name, desc, location,
                                          static_cast<const appb_type_props*>(block), env)
                      : nullptr;
}
void* mitdata_create(rskcon* c, host_allocator*, void*, const char* name, const counted_str* desc,
                     const counted_str* location, int32_t, void* block, rsk_env* env, int32_t) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->create_datasrc(PartKind::mitigation, name, desc, location,
                                          static_cast<const appb_type_props*>(block), env)
                      : nullptr;
}

// A266, A270: a mapping entry of a data source.
void* data_var_create(rskcon* c, host_allocator*, void* definition, const char* name,
                      int32_t length, int32_t word1, int32_t word2, int32_t word3, void* pointer) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->create_mapping(definition, name, length, word1, word2, word3, pointer)
                      : nullptr;
}

// A308, A309 then A295, A296: out of the table, then freed.
int32_t cptydata_remove(rskcon* c, const char*, const counted_str* name) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->remove_datasrc(PartKind::counterparty, name) : 1;
}
int32_t mitdata_remove(rskcon* c, const char*, const counted_str* name) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->remove_datasrc(PartKind::mitigation, name) : 1;
}
int32_t cptydata_delete(rskcon* c, const char*, const counted_str* name) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->delete_datasrc(PartKind::counterparty, name) : 1;
}
int32_t mitdata_delete(rskcon* c, const char*, const counted_str* name) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->delete_datasrc(PartKind::mitigation, name) : 1;
}

// A306, A307: frees an unfiled data source.
int32_t data_free(host_allocator*, void* source) {
  Parts* p = Parts::owner_of(source);
  return p != nullptr ? p->free_datasrc(source) : 1;
}

// A310: the class-name block.
int32_t classname_set(rskcon* c, void* block, const char* text, int32_t length) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->set_classname(static_cast<appb_classname*>(block), text, length) : 1;
}

// A283, A288: the part's save entry.
rsk_entry* cptypart_entry(rskcon* c, host_allocator*) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->save_entry(PartKind::counterparty) : nullptr;
}
rsk_entry* mitpart_entry(rskcon* c, host_allocator*) {
  Parts* p = parts_of(c);
  return p != nullptr ? p->save_entry(PartKind::mitigation) : nullptr;
}

// The bytes of a counted text; empty for a null one.
// The part objects (types and data sources) owned by `owner`, each with its
// name: their owner and inheritance type set.
void mark_part_objects(Parts& parts, PartKind kind, const rsk_env* owner, int32_t inhtype,
                       const std::set<std::string>* overwritten, std::set<std::string>* names) {
  const bool cpty = kind == PartKind::counterparty;
  const auto visit = [&](htab* table, auto&& fields) {
    if (table == nullptr) return;
    htab_iter* it = htab_iter_new(table);
    if (it == nullptr) return;
    for (void* v = htab_iter_first(it); v != nullptr; v = htab_iter_next(it)) {
      auto [name, object_owner, object_inhtype] = fields(v);
      if (*object_owner != owner) continue;
      const std::string key = store::name_upper(text_of(name));
      *object_inhtype = overwritten != nullptr
                            ? (overwritten->contains(key) ? rsk_inh_overwritten : inhtype)
                            : inhtype;
      if (names != nullptr) names->insert(key);
    }
    htab_iter_free(it);
  };
  visit(parts.types(kind), [&](void* v) {
    if (cpty) {
      auto* t = static_cast<rsk_cpty_type*>(v);
      return std::tuple{&t->name, &t->env, &t->inhtype};
    }
    auto* t = static_cast<rsk_mitig_type*>(v);
    return std::tuple{&t->name, &t->env, &t->inhtype};
  });
  visit(parts.datasrcs(kind), [&](void* v) {
    auto* d = static_cast<rsk_part_datasrc*>(v);
    return std::tuple{&d->name, &d->env, &d->inhtype};
  });
}

// The parts and objects of the environment just opened, as it and the
// environments it inherits stored them (a nearer environment's types and
// data sources replacing a farther one's); those of the one open before are
// dropped.
int32_t load_environment(Connection& conn) {
  rsk_env* env = conn.record()->cur_env;
  conn.options().load_env_options();
  if (conn.objects().load(env) != 0) {
    log_line("kernel: the stored objects could not be listed");
    return 1;
  }
  Environments& envs = conn.environments();
  Parts& parts = conn.parts();
  parts.reset();
  for (const PartKind kind : {PartKind::counterparty, PartKind::mitigation}) {
    const std::string what = kind == PartKind::counterparty ? "counterparty" : "mitigation";
    std::set<std::string> inherited;
    const auto& ancestors = envs.ancestors();
    for (auto a = ancestors.rbegin(); a != ancestors.rend(); ++a) {
      std::vector<Environments::LayerEntry> entries;
      if (envs.stored_entries(*a, Parts::entry_type(kind), &entries) != 0) return 1;
      for (const Environments::LayerEntry& e : entries) {
        if (!store::names_equal(e.name, Parts::entry_name(kind)) || !e.def) continue;
        if (parts.load(kind, *e.def, a->record) != 0) {
          log_line("kernel: the " + what + " part of " +
                   std::string(text_of(&a->record->qualified)) + " could not be loaded");
          return 1;
        }
        mark_part_objects(parts, kind, a->record, rsk_inh_inherited, nullptr, &inherited);
      }
    }
    const std::optional<Def> def = envs.read(Parts::entry_name(kind), Parts::entry_type(kind));
    if (!def) continue;
    if (parts.load(kind, *def, env) != 0) {
      log_line("kernel: the stored " + what + " part could not be loaded");
      return 1;
    }
    mark_part_objects(parts, kind, env, rsk_inh_new, &inherited, nullptr);
  }
  return 0;
}

// The texts of a host list's items, in order; none for an id that is no list.
std::optional<std::vector<std::string>> list_texts(Connection& conn, int32_t id) {
  const std::optional<Def> def = conn.definition_of(id);
  if (!def) return std::nullopt;
  std::vector<std::string> texts;
  for (const DefItem& item : def->items())
    if (item.kind == DefItem::text) texts.push_back(item.str);
  return texts;
}

// The names of the environments along the search path again, after a
// create, save-as or delete changed them; the old list stays when no new
// one can be made (the save or delete happened all the same).
void list_environment_names(Connection& conn) {
  std::string why;
  if (!list_environments(conn, &why))
    log_line("kernel: the environment names are not listed again: " + why);
}

// C22: opens the environment `name`, or with create 1 makes it first with
// that header, inheriting from the environments the list `inherit_id` names.
int32_t env_open(rskcon* c, const counted_str* name, const counted_str* desc, int32_t, int32_t,
                 int32_t, int32_t, int32_t inherit_id, int32_t create, const counted_str* out_path,
                 int32_t update_wev) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || text_of(name).empty() || (create != 0 && create != 1)) return 1;
  // The header and the objects of each environment from one version of it.
  const Environments::Snapshot snapshot(conn->environments());
  if (create == 0)
    return conn->environments().open(text_of(name)) == 0 ? load_environment(*conn) : 1;
  std::vector<std::string> parents;
  if (inherit_id != 0) {
    auto texts = list_texts(*conn, inherit_id);
    if (!texts) return 1;
    parents = std::move(*texts);
  }
  if (conn->environments().create(text_of(name), text_of(desc), text_of(out_path), update_wev,
                                  parents) != 0)
    return 1;
  list_environment_names(*conn);
  return load_environment(*conn);
}

// C29: saves the environment with the working layer as `name`, which is
// then the current one.
int32_t env_save_as(rskcon* c, const counted_str* name, int32_t, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || text_of(name).empty()) return 1;
  // Methods edited in place reach the layer first (KERNEL.md 2.3, step 1).
  if (conn->objects().sync_actions() != 0) return 1;
  if (conn->environments().save_as(text_of(name)) != 0) return 1;
  conn->objects().reown(c->temp_env, c->cur_env);
  conn->variables().reown(c->temp_env, c->cur_env);
  list_environment_names(*conn);
  return 0;
}

// C19: deletes an environment that is neither open nor inherited by the
// one open.
int32_t env_delete(rskcon* c, const counted_str* name, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || text_of(name).empty()) return 1;
  if (conn->environments().remove(text_of(name)) != 0) return 1;
  list_environment_names(*conn);
  return 0;
}

// C16: the connection catches up with the stores: the inheritance and the
// generations seen, the environment names, and the directory (objects that
// are still there keep their records).
int32_t env_refresh(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  // Methods edited in place reach the working layer first: the objects are
  // loaded again below, and an edit held only by its object would be lost.
  int32_t failed = conn->objects().sync_actions() != 0 ? 1 : 0;
  const Environments::Snapshot snapshot(conn->environments());
  if (conn->environments().refresh() != 0) failed = 1;
  refresh_search_librefs(*conn);
  std::string why;
  if (!list_environments(*conn, &why)) {
    log_line("kernel: the environment names are not listed again: " + why);
    failed = 1;
  }
  if (conn->objects().load(c->cur_env) != 0) failed = 1;
  return failed;
}

// C33: mode 1, whether a store of the environment or of one it inherits was
// written by someone else since this connection read it; mode 0, whether
// this connection has changes not saved (a method edited in place counts).
int32_t env_changed(rskcon* c, int32_t by_others) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  if (by_others != 0) return conn->environments().changed_by_others();
  const bool bytes = c->env_changed != 0 || c->cpty_changed != 0 || c->mitig_changed != 0 ||
                     c->timegrids_changed != 0 || c->instypes_changed != 0 ||
                     c->actions_changed != 0;
  return bytes || conn->environments().layer_holds_changes() || conn->objects().actions_edited()
             ? 1
             : 0;
}

// C34: an environment-level list into a new list of the connection's list
// context; an absent one answers list id 0.
int32_t env_list_read(rskcon* c, rsk_env* env, const counted_str* name, int32_t* list_id, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || list_id == nullptr || text_of(name).empty()) return 1;
  *list_id = 0;
  std::vector<store::CatalogItem> rows;
  const int32_t s = conn->environments().env_list(env, trim_blanks(text_of(name)), &rows);
  if (s == host_entry_absent) return 0;
  Def def;
  std::string why;
  if (s != 0 || !Def::from_items(rows, &def, &why)) return 1;
  auto& lists = conn->host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  SLIST* list = lists.create(c->list_ctx, 0);
  if (list == nullptr) return 1;
  if (def.to_list(lists, list) != 0) {
    lists.delete_list(list, 0);
    return 1;
  }
  *list_id = list->id;
  return 0;
}

// C52: a package entry of the kind the code names (32 RISK31, 2 FUNDCL, 33
// RISK32) whose catalog entry name is the record's 8-character field, with
// DESC and an empty FUNCS list: in the directory at once, owned by the
// working environment, and staged in the working layer.
int32_t package_symbol_add(rskcon* c, void* record, const counted_str*, const counted_str* desc,
                           int32_t code) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || record == nullptr) return 1;
  const char* type = code == 32 ? "RISK31" : code == 2 ? "FUNDCL" : code == 33 ? "RISK32" : nullptr;
  const std::string_view field =
      trim_blanks({static_cast<const char*>(record), strnlen(static_cast<const char*>(record), 8)});
  if (type == nullptr || field.empty() || !store::member_name_valid(field)) return 1;
  const std::string name = store::name_upper(field);
  const Def def({DefItem::make_text("NAME", name), DefItem::make_text("DESC", text_of(desc)),
                 DefItem::make_list("FUNCS")});
  if (add_package(*conn, static_cast<ObjectKind>(code), def) != 0) return 1;
  c->env_changed = 1;
  return 0;
}

// A blank-padded field of 8 characters.
void put_field8(char* field, std::string_view text) {
  std::memset(field, ' ', 8);
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 8));
}

// Hands a found member to the caller's fields: the libref, the member name
// (into the caller's text when it has room, else a text of the kernel's
// kept until the next call) and the path (a buffer of 260 bytes).
void hand_member(Environments::Found& found, const MemberPlace& place, char* libref,
                 counted_str* member, char* path) {
  if (libref != nullptr) put_field8(libref, place.libref);
  if (member != nullptr) {
    if (member->text != nullptr && member->size >= place.member.size()) {
      std::memcpy(const_cast<char*>(member->text), place.member.data(), place.member.size());
    } else {
      found.member = place.member;
      member->text = found.member.c_str();
      member->size = static_cast<uint16_t>(found.member.size());
    }
    member->length = static_cast<uint16_t>(place.member.size());
  }
  if (path != nullptr) {
    std::memcpy(path, place.path.data(), place.path.size());
    path[place.path.size()] = '\0';
  }
}

// A160: a member along the search path: 0 found, 1 not a member name (or a
// path that does not fit 260 bytes), 2 not there.
int32_t searchpath_find_member(rskcon* c, const counted_str* name, const char* member_type, int32_t,
                               char* libref, counted_str* member, char* path, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || member_type == nullptr || text_of(name).empty())
    return member_name_invalid;
  const bool every = c->options != nullptr && c->options->auto_search != 0;
  MemberPlace place;
  const int32_t found =
      find_member(*conn, text_of(name), {member_type, strnlen(member_type, 8)}, every, &place);
  if (found == member_found) hand_member(conn->environments().found(), place, libref, member, path);
  return found;
}

// A164: where a member is to be written.
int32_t searchpath_write_member(rskcon* c, const counted_str* name, const char* member_type,
                                char* libref, counted_str* member, int32_t, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || member_type == nullptr || text_of(name).empty()) return 1;
  MemberPlace place;
  if (write_member(*conn, text_of(name), {member_type, strnlen(member_type, 8)}, &place) != 0)
    return 1;
  hand_member(conn->environments().found(), place, libref, member, nullptr);
  return 0;
}

// A166: a file by its path or along the search directories; the record is
// the kernel's, valid until the next call.
void* searchpath_find_file(rskcon* c, const counted_str* name, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || text_of(name).empty()) return nullptr;
  const auto file = find_file(*conn, text_of(name));
  if (!file) return nullptr;
  Environments::Found& found = conn->environments().found();
  found.path = file->path;
  found.place.path = {static_cast<uint16_t>(found.path.size()),
                      static_cast<uint16_t>(found.path.size()), found.path.c_str()};
  put_field8(found.place.libref, file->libref);
  return &found.place;
}

// The definition the list of that id holds, read under the host lists'
// lock; none for the id 0. False when the id names no list or the list
// does not convert.
bool definition_in(Connection& conn, int32_t list_id, std::optional<Def>& def) {
  if (list_id == 0) return true;
  def = conn.definition_of(list_id);
  return def.has_value();
}

// C53: stages an entry's definition in the working layer: the list `list_id`,
// which becomes the definition, or for 0 the current one. The parts' save
// entries are staged from the parts.
int32_t entry_save(rskcon* c, rsk_entry* entry, int32_t list_id) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || entry == nullptr) return 1;
  PartKind kind;
  if (conn->parts().is_save_entry(entry, &kind)) {
    if (list_id != 0) return 1;  // a part is saved from itself
    if (conn->environments().stage(Parts::entry_name(kind), Parts::entry_type(kind), "",
                                   conn->parts().to_def(kind)) != 0)
      return 1;
    c->env_changed = 1;
    return 0;
  }
  if (!conn->objects().holds(entry)) return 1;
  std::optional<Def> def;
  if (!definition_in(*conn, list_id, def)) return 1;
  if (conn->objects().save(entry, def ? &*def : nullptr) != 0) return 1;
  c->env_changed = 1;
  return 0;
}

// C18: saves the working layer into the current environment, which then
// owns what the layer defined.
int32_t env_save(rskcon* c, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  // Methods edited in place reach the layer first.
  if (conn->objects().sync_actions() != 0 || conn->environments().save() != 0) return 1;
  conn->objects().reown(c->temp_env, c->cur_env);
  conn->variables().reown(c->temp_env, c->cur_env);
  return 0;
}

// C49: the entry's staged copy removed and a tombstone recorded, for the
// working layer or the current environment; other environments are refused.
bool names_env(const rsk_env* env, const char* libref, const char* name, int32_t length) {
  if (env == nullptr || libref == nullptr || name == nullptr || length <= 0) return false;
  const std::string_view want_lib = trim_blanks({libref, strnlen(libref, 8)});
  const std::string_view have_lib = trim_blanks({env->libref, strnlen(env->libref, 8)});
  const std::string_view have_name(
      env->name, static_cast<std::size_t>(std::clamp<int>(env->name_length, 0, sizeof env->name)));
  return store::names_equal(want_lib, have_lib) &&
         store::names_equal(trim_blanks({name, static_cast<std::size_t>(length)}),
                            trim_blanks(have_name));
}
int32_t catalog_entry_delete(rskcon* c, const char* libref, const char* env_name,
                             int32_t env_length, const char* entry_name, int32_t entry_length,
                             const char* entry_type) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || entry_name == nullptr || entry_length <= 0 || entry_type == nullptr)
    return 1;
  if (!names_env(c->temp_env, libref, env_name, env_length) &&
      !names_env(c->cur_env, libref, env_name, env_length))
    return 1;
  const std::string name =
      store::name_upper(trim_blanks({entry_name, static_cast<std::size_t>(entry_length)}));
  const std::string type(trim_blanks({entry_type, strnlen(entry_type, 8)}));
  return conn->environments().tombstone(name, type) == 0 ? 0 : 1;
}

// The directory's objects, or null for a record that is no live connection.
Objects* objects_of(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? &conn->objects() : nullptr;
}

// A77, A88, A144: the instrument-type object, the TDATA and tsource entries.
void* instype_find(rskcon* c, const counted_str* name) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->find_instype(name) : nullptr;
}
rsk_entry* tdata_find(rskcon* c, const counted_str* name) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->find(ObjectKind::tdata, name) : nullptr;
}
rsk_entry* tsource_find(rskcon* c, const counted_str* name) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->find(ObjectKind::tsource, name) : nullptr;
}

// A78, A11, A83, A93, A80, C11, A79: instrument types.
int32_t instype_create(rskcon* c, void** out, const counted_str* name, const counted_str* super,
                       const counted_str* desc, int32_t cash_flows, int32_t quadratic, rsk_env* env,
                       int32_t alias, int32_t) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->create_instype(reinterpret_cast<rsk_instype**>(out), name, super, desc,
                                          cash_flows != 0, quadratic != 0, env, alias)
                      : 1;
}
int32_t instype_add_action(rskcon* c, void* type, int32_t kind, const counted_str* name) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->add_instype_action(static_cast<rsk_instype*>(type), kind, name) : 1;
}
int32_t instype_add_var(rskcon* c, void* type, const counted_str* name) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->add_instype_variable(static_cast<rsk_instype*>(type), name) : 1;
}
int32_t instype_set_default(rskcon* c, void* type, const counted_str* variable, double number,
                            const char* text, int32_t length, int32_t kind) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->set_instype_default(static_cast<rsk_instype*>(type), variable, number,
                                               text, length, kind)
                      : 1;
}
int32_t instype_validate(rskcon* c, void* type, int32_t) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->validate_instype(static_cast<rsk_instype*>(type)) : 1;
}
int32_t instype_store(rskcon* c, void* type, int32_t, int32_t alias) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->store_instype(static_cast<rsk_instype*>(type), alias) : 1;
}
int32_t instype_delete(rskcon* c, void* type) {
  Objects* o = objects_of(c);
  rsk_entry* entry = o != nullptr ? o->entry_of(type) : nullptr;
  return entry != nullptr ? o->remove(entry) : 1;
}

// A90, A89: transaction data. The value is not kept.
int32_t tdata_create(rskcon* c, rsk_entry** out, const counted_str* name, const counted_str* desc,
                     int32_t format, const counted_str* class_name, const counted_str* member,
                     int32_t, int32_t) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->create_tdata(out, name, desc, format, class_name, member) : 1;
}
int32_t tdata_var_map(rskcon* c, void* tdata, const counted_str* column,
                      const counted_str* variable) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->map_tdata(static_cast<rsk_tdata*>(tdata), column, variable) : 1;
}

// A145, A143: transaction sources.
int32_t tsource_define(rskcon* c, rsk_entry** out, const counted_str* name, const counted_str* desc,
                       int32_t) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->define_tsource(out, name, desc) : 1;
}
int32_t tsource_add_tdata(rskcon* c, void* tsource, const counted_str* data_set) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->tsource_add_tdata(static_cast<rsk_tsource*>(tsource), data_set) : 1;
}

// --- Objects of every kind
// The finders of appendage A: the kind's entry of that name, or null.
template <ObjectKind K>
rsk_entry* find_kind(rskcon* c, const counted_str* name) {
  Objects* o = objects_of(c);
  return o != nullptr ? o->find(K, name) : nullptr;
}

// C54, A135, A193: deletes the object; an inherited one is refused.
int32_t entry_delete(rskcon* c, rsk_entry* entry) {
  Objects* o = objects_of(c);
  return o != nullptr && entry != nullptr ? o->remove(entry) : 1;
}

// Appends a definition's items to a host list.
int32_t def_to_list(Connection& conn, const Def& def, SLIST* list) {
  auto& lists = conn.host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  return list != nullptr && def.to_list(lists, list) == 0 ? 0 : 1;
}

// C55: the stored definition into the list of that id.
int32_t entry_to_list(rskcon* c, rsk_entry* entry, int32_t list_id) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || entry == nullptr || !conn->objects().holds(entry)) return 1;
  const std::optional<Def> def = conn->objects().stored_definition(entry);
  if (!def) return 1;
  SLIST* list = nullptr;
  {
    auto& lists = conn->host().part<platform::HostLists>();
    std::lock_guard lock(lists.mutex());
    list = lists.from_id(list_id);
  }
  return def_to_list(*conn, *def, list);
}

// C56: the entry's object, built from its definition when it has none. The
// modes (0, 1, 4) do not differ.
void* entry_object(rskcon* c, rsk_entry* entry, int32_t) {
  Objects* o = objects_of(c);
  return o != nullptr && entry != nullptr ? o->object(entry) : nullptr;
}

// The to-list slots: the object's definition, its items in stored order with
// those the object owns as it holds them.
template <ObjectKind K>
int32_t kind_to_list(rskcon* c, void* object, SLIST* list, slist_ctx*, int32_t, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || object == nullptr) return 1;
  const rsk_entry* entry = conn->objects().entry_of(object);
  if (entry == nullptr || conn->objects().kind_of(entry) != K) return 1;
  const std::optional<Def> def = conn->objects().definition(entry);
  return def ? def_to_list(*conn, *def, list) : 1;
}

// C24: a known environment record, or one made for the environment NAME of
// library ENVLIB.
rsk_env* env_find(rskcon* c, const char* libref, const char* name, int32_t length) {
  Connection* conn = Kernel::get().find(c);
  return conn == nullptr ? nullptr : conn->environments().find(libref, name, length);
}

// --- Variables, tables and the parser

// The connection of a record, or null for one that is no live connection.
Connection* connection_of(const rskcon* c) { return Kernel::get().find(c); }

// A218: the variable record of that name.
rsk_var* var_find(rskcon* c, const counted_str* name) {
  Connection* conn = connection_of(c);
  return conn != nullptr ? conn->variables().find(name) : nullptr;
}

// A224: deletes a variable of the directory.
int32_t var_delete(rskcon* c, rsk_var* var) {
  Connection* conn = connection_of(c);
  return conn != nullptr ? conn->variables().remove(var) : 1;
}

// C109: the variable's definition into the list.
int32_t var_to_list(rskcon* c, rsk_var* var, SLIST* list, slist_ctx*, int32_t, int32_t) {
  Connection* conn = connection_of(c);
  return conn != nullptr ? conn->variables().to_list(var, list) : 1;
}

// A179: the reserved name that equals `name`, or null.
void* var_reserve_check(rskcon* c, void* special_vars, const counted_str* name) {
  if (connection_of(c) == nullptr) return nullptr;
  return const_cast<counted_str*>(Variables::reserved(special_vars, name));
}

// A314, A316: 0 when no type or data source of the part uses the variable;
// else 1, with a message naming the user written into the caller's buffer
// within its size (the last byte kept for the NUL).
// A reason written into a caller's message within its size, the last byte
// kept for the NUL; nothing for a message without room.
void write_reason(counted_str* message, const std::string& text) {
  if (message == nullptr || message->text == nullptr || message->size == 0) return;
  const std::size_t n = std::min<std::size_t>(text.size(), message->size - 1u);
  auto* buffer = const_cast<char*>(message->text);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  message->length = static_cast<uint16_t>(n);
}

int32_t part_var_delete_check(rskcon* c, PartKind kind, const char* name, counted_str* message) {
  Connection* conn = connection_of(c);
  if (conn == nullptr || name == nullptr) return 1;
  constexpr std::size_t kLongestName = 1024;
  const std::string_view wanted = trim_blanks({name, strnlen(name, kLongestName)});
  const std::optional<std::string> user = conn->variables().part_user(kind, wanted);
  if (!user) return 0;
  write_reason(message, "Variable " + std::string(wanted) + " is used by " + *user + ".");
  return 1;
}
int32_t cptyvar_delete_check(rskcon* c, const char* name, counted_str* message) {
  return part_var_delete_check(c, PartKind::counterparty, name, message);
}
int32_t mitvar_delete_check(rskcon* c, const char* name, counted_str* message) {
  return part_var_delete_check(c, PartKind::mitigation, name, message);
}

// A44, A67, A68: market-data and variable type codes and names.
int32_t inputds_type_code(rskcon* c, const char* text, int32_t length) {
  return connection_of(c) != nullptr ? mktds_type_code(c, text, length) : 0;
}
int16_t vartype_name_of(rskcon* c, int32_t code, char** out) {
  if (connection_of(c) == nullptr) return 0;
  const char* name = nullptr;
  const int16_t length = vartype_name(code, &name);
  if (out != nullptr) *out = const_cast<char*>(name);
  return length;
}
// C103: the short name of a variable type copied into the caller's buffer,
// at most `capacity` bytes (no NUL added); 0 and nothing written for an
// unknown code, a dead connection or no room.
int16_t vartype_name_copy(rskcon* c, int32_t code, char* buffer, int32_t capacity) {
  if (connection_of(c) == nullptr || buffer == nullptr || capacity <= 0) return 0;
  const char* name = nullptr;
  const int16_t length = std::min<int32_t>(vartype_name(code, &name), capacity);
  std::memcpy(buffer, name, static_cast<std::size_t>(length));
  return length;
}
int16_t inputds_type_name(rskcon* c, int32_t code, char** out) {
  if (connection_of(c) == nullptr) return 0;
  const char* name = nullptr;
  const int16_t length = mktds_type_name(c, code, &name);
  if (out != nullptr) *out = const_cast<char*>(name);
  return length;
}

// A text argument of the code slots; none for null or a length of 0 or less.
std::string_view code_text(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? std::string_view(text, static_cast<std::size_t>(length))
                                       : std::string_view();
}

// A41, A46, A52, A53, A55: variable types, data-set formats, roles, kinds and
// their combinations by name; 0 for a name the tables do not have.
int32_t vartype_code_of(rskcon* c, int32_t type_class, const char* text, int32_t length) {
  return connection_of(c) != nullptr ? vartype_code(type_class, code_text(text, length)) : 0;
}
// A46 is how a data-set listing starts: the data-set variables are laid
// first when variables or instrument types changed since.
int32_t pdsformat_code_of(rskcon* c, const char* text, int32_t length) {
  Connection* conn = connection_of(c);
  if (conn == nullptr) return 0;
  const int32_t code = pdsformat_code(code_text(text, length));
  if (code != 0 && !conn->variables().lay_pds_variables()) return 0;
  return code;
}
int32_t varrole_code_of(rskcon* c, int32_t kind, const char* text, int32_t length) {
  return connection_of(c) != nullptr ? varrole_code(c, kind, code_text(text, length)) : 0;
}
int32_t varkind_code_of(rskcon* c, const char* text, int32_t length) {
  return connection_of(c) != nullptr ? varkind_code(c, code_text(text, length)) : 0;
}
int32_t var_combination_check(rskcon* c, int32_t kind, int32_t role, int32_t type) {
  return connection_of(c) != nullptr && var_combination_valid(kind, role, type) ? 0 : 1;
}

// A60: the name of a role, from the role tables the role lists walk; 0 and
// an empty text for an unknown role.
int16_t varrole_name_of(rskcon* c, int32_t role, char** out) {
  static char none[] = "";
  const rsk_role* r = connection_of(c) != nullptr ? role_record(c, role) : nullptr;
  if (out != nullptr) *out = r != nullptr ? const_cast<char*>(r->name) : none;
  return r != nullptr ? static_cast<int16_t>(std::clamp<int>(r->length, 0, sizeof r->name)) : 0;
}

// A85, A94: a currency, a currency pair (base FROM, quote TO).
void* currency_find(rskcon* c, const char* code) {
  if (connection_of(c) == nullptr) return nullptr;
  return const_cast<rsk_currency*>(find_currency(c, code));
}
void* currency_pair_find(rskcon* c, const char* to, const char* from) {
  if (connection_of(c) == nullptr) return nullptr;
  return const_cast<rsk_currency_pair*>(find_currency_pair(c, to, from));
}

// A355: the key of a library for an environment.
int32_t* env_libkey(rskcon* c, rsk_env* env, const char* libref) {
  Connection* conn = connection_of(c);
  return conn != nullptr ? conn->variables().library_key(env, libref) : nullptr;
}

// A206: checks a method object's lines with its own parser record.
int32_t action_parse(rskcon* c, void* action, int32_t) {
  Connection* conn = connection_of(c);
  return conn != nullptr ? conn->parser().parse(static_cast<rsk_method*>(action)) : -1;
}

// C100: the arguments the last check of a parser record declared.
int32_t parser_args_list(appa_parser* p, slist_ctx*, const char* name, int32_t length,
                         SLIST* list) {
  Connection* conn = p != nullptr ? connection_of(p->conn) : nullptr;
  return conn != nullptr ? conn->parser().args_to_list(p, name, length, list) : -1;
}

// --- Variable and analysis queries

// A315, A317: a variable that a type or data source of the part uses cannot
// be renamed: the answer and the reason are those of the delete checks. The
// kind word must be the part's own (11 counterparty, 12 mitigation); any
// other is refused with its reason.
int32_t part_var_rename_check(rskcon* c, PartKind part, const char* name, counted_str* message,
                              int32_t kind) {
  const int32_t part_kind = part == PartKind::counterparty ? 11 : 12;
  if (kind != part_kind) {
    if (connection_of(c) == nullptr) return 1;
    write_reason(message, "Variable kind " + std::to_string(kind) + " is not a " +
                              (part == PartKind::counterparty ? "counterparty" : "mitigation") +
                              " variable kind.");
    return 1;
  }
  return part_var_delete_check(c, part, name, message);
}
int32_t cptyvar_rename_check(rskcon* c, const char* name, counted_str* message, int32_t kind) {
  return part_var_rename_check(c, PartKind::counterparty, name, message, kind);
}
int32_t mitvar_rename_check(rskcon* c, const char* name, counted_str* message, int32_t kind) {
  return part_var_rename_check(c, PartKind::mitigation, name, message, kind);
}

// --- Defining and storing variables

// C111: defines or replaces a variable from the definition list, owned by
// `env` (T); the caller's list is not changed.
int32_t var_from_list(rskcon* c, SLIST* list, slist_ctx*, int32_t, int32_t, rsk_var** out,
                      rsk_env* env) {
  Connection* conn = connection_of(c);
  if (conn == nullptr) return 1;
  const std::optional<Def> def = conn->definition_of(list);
  if (!def) return 1;
  return conn->variables().define(*def, env != nullptr ? env : c->temp_env, out);
}

// C108: stages the variable in the working layer: the list `list_id`, which
// becomes its definition, or for 0 the current one.
int32_t var_save(rskcon* c, rsk_var* var, int32_t list_id) {
  Connection* conn = connection_of(c);
  if (conn == nullptr || var == nullptr) return 1;
  std::optional<Def> def;
  if (!definition_in(*conn, list_id, def)) return 1;
  if (conn->variables().save(var, def ? &*def : nullptr) != 0) return 1;
  c->env_changed = 1;
  return 0;
}

// --- Part variables and variable dependencies

// A277, A278: the part's definition of a variable of the directory whose
// kind is the part's, added or replaced, with the label, role and type the
// caller gives; the part is made when missing.
int32_t part_var_set(rskcon* c, PartKind kind, const counted_str* name, const counted_str* label,
                     const counted_str* role, int32_t type, rsk_var* var) {
  Connection* conn = connection_of(c);
  if (conn == nullptr || !conn->variables().held(var) || var->kind != part_variable_kind(kind))
    return 1;
  const std::string_view wanted = trim_blanks(text_of(name));
  if (wanted.empty()) return 1;
  return conn->parts().define_from_variable(kind, wanted, var, text_of(label), text_of(role),
                                            type) != nullptr
             ? 0
             : 1;
}
int32_t cptyvar_set(rskcon* c, const counted_str* name, const counted_str* label,
                    const counted_str* role, int32_t type, rsk_var* var) {
  return part_var_set(c, PartKind::counterparty, name, label, role, type, var);
}
int32_t mitvar_set(rskcon* c, const counted_str* name, const counted_str* label,
                   const counted_str* role, int32_t type, rsk_var* var) {
  return part_var_set(c, PartKind::mitigation, name, label, role, type, var);
}

// A219: 0 when every variable's references name variables; else 1, with the
// first that does not in the host log.
int32_t var_dependencies_resolve(rskcon* c) {
  Connection* conn = connection_of(c);
  if (conn == nullptr) return 1;
  const std::optional<std::string> unresolved = unresolved_reference(*conn);
  if (!unresolved) return 0;
  log_line("kernel: " + *unresolved + " names no variable");
  return 1;
}

// The slots the kernel answers without doing anything.
int32_t op61(rskcon*, int32_t) { return 0; }
int32_t op89(rskcon*) { return 0; }
int32_t op90(rskcon*) { return 0; }

// The highest slot number of each vector.
constexpr unsigned kLastA = 355;
constexpr unsigned kLastC = 121;

const KernelBlock<kLastA>& block_a() {
  static const auto block = kernel_block<381, kLastA>(
      slot<svc::appa_engine_init, &engine_init>{}, slot<svc::appa_engine_term, &engine_term>{},
      slot<svc::appa_op61, &op61>{}, slot<svc::appa_cpty_connection_init, &cpty_connection_init>{},
      slot<svc::appa_mit_connection_init, &mit_connection_init>{},
      slot<svc::appa_cptytype_create, &cptytype_create>{},
      slot<svc::appa_mittype_create, &mittype_create>{},
      slot<svc::appa_cptytype_inherit, &type_inherit>{},
      slot<svc::appa_mittype_inherit, &type_inherit>{},
      slot<svc::appa_cptytype_add, &cptytype_add>{}, slot<svc::appa_mittype_add, &mittype_add>{},
      slot<svc::appa_cptytype_free, &type_free>{}, slot<svc::appa_mittype_free, &type_free>{},
      slot<svc::appa_cptydata_create, &cptydata_create>{},
      slot<svc::appa_mitdata_create, &mitdata_create>{},
      slot<svc::appa_cptydata_var_create, &data_var_create>{},
      slot<svc::appa_mitdata_var_create, &data_var_create>{},
      slot<svc::appa_cptydata_remove, &cptydata_remove>{},
      slot<svc::appa_mitdata_remove, &mitdata_remove>{},
      slot<svc::appa_cptydata_delete, &cptydata_delete>{},
      slot<svc::appa_mitdata_delete, &mitdata_delete>{},
      slot<svc::appa_cptydata_free, &data_free>{}, slot<svc::appa_mitdata_free, &data_free>{},
      slot<svc::appa_classname_set, &classname_set>{},
      slot<svc::appa_cptypart_entry, &cptypart_entry>{},
      slot<svc::appa_mitpart_entry, &mitpart_entry>{},
      slot<svc::appa_instype_find, &instype_find>{},
      slot<svc::appa_instype_create, &instype_create>{},
      slot<svc::appa_instype_add_action, &instype_add_action>{},
      slot<svc::appa_instype_add_var, &instype_add_var>{},
      slot<svc::appa_instype_set_default, &instype_set_default>{},
      slot<svc::appa_instype_validate, &instype_validate>{},
      slot<svc::appa_instype_delete, &instype_delete>{}, slot<svc::appa_tdata_find, &tdata_find>{},
      slot<svc::appa_tdata_create, &tdata_create>{},
      slot<svc::appa_tdata_var_map, &tdata_var_map>{},
      slot<svc::appa_tsource_find, &tsource_find>{},
      slot<svc::appa_tsource_define, &tsource_define>{},
      slot<svc::appa_tsource_add_tdata, &tsource_add_tdata>{},
      slot<svc::appa_searchpath_find_member, &searchpath_find_member>{},
      slot<svc::appa_searchpath_write_member, &searchpath_write_member>{},
      slot<svc::appa_searchpath_find_file, &searchpath_find_file>{},
      // Objects of every kind
      slot<svc::appa_analysis_find, &find_kind<ObjectKind::analysis>>{},
      slot<svc::appa_crossclass_find, &find_kind<ObjectKind::crossclass>>{},
      slot<svc::appa_inputds_find, &find_kind<ObjectKind::inputds>>{},
      slot<svc::appa_output_find, &find_kind<ObjectKind::output>>{},
      slot<svc::appa_pmx_find, &find_kind<ObjectKind::pmx>>{},
      slot<svc::appa_project_find, &find_kind<ObjectKind::project>>{},
      slot<svc::appa_prs_find, &find_kind<ObjectKind::prs>>{},
      slot<svc::appa_riskreport_find, &find_kind<ObjectKind::riskreport>>{},
      slot<svc::appa_tfile_find, &find_kind<ObjectKind::tfile>>{},
      slot<svc::appa_timegrid_find, &find_kind<ObjectKind::timegrid>>{},
      slot<svc::appa_action_find, &find_kind<ObjectKind::action>>{},
      slot<svc::appa_transstats_find, &find_kind<ObjectKind::transstats>>{},
      slot<svc::appa_filter_find, &find_kind<ObjectKind::filter>>{},
      slot<svc::appa_tmx_find, &find_kind<ObjectKind::tmx>>{},
      slot<svc::appa_calendar_find, &find_kind<ObjectKind::calendar>>{},
      slot<svc::appa_modfit_find, &find_kind<ObjectKind::modfit>>{},
      slot<svc::appa_modspec_find, &find_kind<ObjectKind::modspec>>{},
      slot<svc::appa_output_delete, &entry_delete>{}, slot<svc::appa_tfile_delete, &entry_delete>{},
      // Variables, tables and the parser
      slot<svc::appa_var_find, &var_find>{}, slot<svc::appa_var_delete, &var_delete>{},
      slot<svc::appa_var_reserve_check, &var_reserve_check>{},
      slot<svc::appa_cptyvar_delete_check, &cptyvar_delete_check>{},
      slot<svc::appa_mitvar_delete_check, &mitvar_delete_check>{},
      slot<svc::appa_inputds_type_code, &inputds_type_code>{},
      slot<svc::appa_vartype_name, &vartype_name_of>{},
      slot<svc::appa_inputds_type_name, &inputds_type_name>{},
      slot<svc::appa_currency_find, &currency_find>{},
      slot<svc::appa_currency_pair_find, &currency_pair_find>{},
      slot<svc::appa_env_libkey, &env_libkey>{}, slot<svc::appa_action_parse, &action_parse>{},
      // Report lists
      slot<svc::appa_reporttype_name, &reporttype_name>{},
      // Environment views and the librefs environments own
      slot<svc::appa_env_libref_register, &env_libref_register>{},
      slot<svc::appa_env_scratch_begin, &env_scratch_begin>{},
      slot<svc::appa_env_scratch_end, &env_scratch_end>{},
      // Setting the search path
      slot<svc::appa_searchpath_add, &slot_searchpath_add>{},
      slot<svc::appa_searchpath_clear, &slot_searchpath_clear>{},
      // Variable code tables
      slot<svc::appa_vartype_code, &vartype_code_of>{},
      slot<svc::appa_pdsformat_code, &pdsformat_code_of>{},
      slot<svc::appa_varrole_code, &varrole_code_of>{},
      slot<svc::appa_varkind_code, &varkind_code_of>{},
      slot<svc::appa_var_combination_check, &var_combination_check>{},
      slot<svc::appa_varrole_name, &varrole_name_of>{},
      // Variable and analysis queries
      slot<svc::appa_cptyvar_rename_check, &cptyvar_rename_check>{},
      slot<svc::appa_mitvar_rename_check, &mitvar_rename_check>{},
      // Part variables and variable dependencies
      slot<svc::appa_cptyvar_set, &cptyvar_set>{}, slot<svc::appa_mitvar_set, &mitvar_set>{},
      slot<svc::appa_var_dependencies_resolve, &var_dependencies_resolve>{},
      // Actions: recycled entries, the method's delete, the parser line by line
      slot<svc::appa_entry_list_remove, &action_list_remove>{},
      slot<svc::appa_action_create, &action_create>{},
      slot<svc::appa_action_delete, &action_delete>{}, slot<svc::appa_parser_init, &parser_init>{},
      slot<svc::appa_parser_feed, &parser_feed>{}, slot<svc::appa_parser_term, &parser_term>{},
      // Name lists and name fields
      slot<svc::appa_namelist_add, &namelist_add>{},
      slot<svc::appa_namelist_free, &namelist_free>{},
      slot<svc::appa_name_field_set, &name_field_set>{},
      // Shared hash tables
      slot<svc::appa_hash_remove, &hash_remove>{},
      // Currency display
      slot<svc::appa_currency_set_display, &currency_set_display>{},
      // Positions: transaction files and the instrument file
      slot<svc::appa_filter_validate, &slot_filter_validate>{},
      slot<svc::appa_instfile_filter, &slot_instfile_filter>{},
      slot<svc::appa_instfile_create1, &slot_instfile_create>{},
      slot<svc::appa_instfile_create2, &slot_instfile_create>{},
      slot<svc::appa_instfile_cleanup, &slot_instfile_cleanup>{},
      slot<svc::appa_instfile_open, &slot_instfile_open>{},
      slot<svc::appa_instfile_close, &slot_instfile_close>{},
      slot<svc::appa_instfile_read, &slot_instfile_read>{},
      slot<svc::appa_instrec_var, &slot_instrec_var>{},
      slot<svc::appa_tfile_create, &slot_tfile_create>{},
      // Runs: report files, project runs, rates and prices
      slot<svc::appa_file_resolve, &slot_file_resolve>{},
      slot<svc::appa_project_execute, &slot_project_execute>{},
      slot<svc::appa_rates_compute, &slot_rates_compute>{},
      slot<svc::appa_tfile_price, &slot_tfile_price>{},
      // Outputs and report macros
      slot<svc::appa_output_dir_find, &slot_output_dir_find>{},
      // Input data and data sources
      slot<svc::appa_datasrc_open, &datasrc_open>{},
      slot<svc::appa_datasrc_close, &datasrc_close>{});
  return block;
}

const KernelBlock<kLastC>& block_c() {
  static const auto block = kernel_block<383, kLastC>(
      slot<svc::appc_env_save, &env_save>{}, slot<svc::appc_env_open, &env_open>{},
      slot<svc::appc_entry_save, &entry_save>{}, slot<svc::appc_env_find, &env_find>{},
      slot<svc::appc_instype_store, &instype_store>{},
      slot<svc::appc_catalog_entry_delete, &catalog_entry_delete>{}, slot<svc::appc_op89, &op89>{},
      slot<svc::appc_op90, &op90>{}, slot<svc::appc_env_save_as, &env_save_as>{},
      slot<svc::appc_env_delete, &env_delete>{}, slot<svc::appc_env_refresh, &env_refresh>{},
      slot<svc::appc_env_changed, &env_changed>{}, slot<svc::appc_env_list_read, &env_list_read>{},
      slot<svc::appc_package_symbol_add, &package_symbol_add>{},
      // Objects of every kind
      slot<svc::appc_entry_delete, &entry_delete>{},
      slot<svc::appc_entry_to_list, &entry_to_list>{},
      slot<svc::appc_entry_object, &entry_object>{},
      slot<svc::appc_report_find, &find_kind<ObjectKind::report>>{},
      slot<svc::appc_fundcl_find, &find_kind<ObjectKind::fundcl>>{},
      slot<svc::appc_risk31_find, &find_kind<ObjectKind::risk31>>{},
      slot<svc::appc_risk32_find, &find_kind<ObjectKind::risk32>>{},
      slot<svc::appc_analysis_to_list, &kind_to_list<ObjectKind::analysis>>{},
      slot<svc::appc_crossclass_to_list, &kind_to_list<ObjectKind::crossclass>>{},
      slot<svc::appc_pmx_to_list, &kind_to_list<ObjectKind::pmx>>{},
      slot<svc::appc_tsource_to_list, &kind_to_list<ObjectKind::tsource>>{},
      slot<svc::appc_prs_to_list, &kind_to_list<ObjectKind::prs>>{},
      slot<svc::appc_riskreport_to_list, &kind_to_list<ObjectKind::riskreport>>{},
      slot<svc::appc_tfile_to_list, &kind_to_list<ObjectKind::tfile>>{},
      slot<svc::appc_timegrid_to_list, &kind_to_list<ObjectKind::timegrid>>{},
      slot<svc::appc_action_to_list, &kind_to_list<ObjectKind::action>>{},
      slot<svc::appc_transstats_to_list, &kind_to_list<ObjectKind::transstats>>{},
      slot<svc::appc_filter_to_list, &kind_to_list<ObjectKind::filter>>{},
      slot<svc::appc_tmx_to_list, &kind_to_list<ObjectKind::tmx>>{},
      // Variables, tables and the parser
      slot<svc::appc_var_to_list, &var_to_list>{},
      slot<svc::appc_parser_args_list, &parser_args_list>{},
      slot<svc::appc_vartype_name_copy, &vartype_name_copy>{},
      // Environment views and the working environment's settings
      slot<svc::appc_env_record_open, &env_record_open>{},
      slot<svc::appc_env_inherit_set, &env_inherit_set>{},
      slot<svc::appc_env_record_close, &env_record_close>{},
      slot<svc::appc_env_set_info, &env_set_info>{},
      slot<svc::appc_entry_props_set, &entry_props_set>{},
      // Options, trace lists and keeping the search path
      slot<svc::appc_options_to_list, &slot_options_to_list>{},
      slot<svc::appc_options_from_list, &slot_options_from_list>{},
      slot<svc::appc_envopts_apply, &slot_envopts_apply>{},
      slot<svc::appc_runtrace_to_list, &slot_runtrace_to_list>{},
      slot<svc::appc_runtrace_from_list, &slot_runtrace_from_list>{},
      slot<svc::appc_statictrace_to_list, &slot_statictrace_to_list>{},
      slot<svc::appc_statictrace_from_list, &slot_statictrace_from_list>{},
      slot<svc::appc_searchpaths_commit, &slot_searchpaths_commit>{},
      // Defining and storing variables
      slot<svc::appc_var_from_list, &var_from_list>{}, slot<svc::appc_var_save, &var_save>{},
      // Actions: entries for a definition to come, and their definitions
      slot<svc::appc_entry_create, &action_entry_create>{},
      slot<svc::appc_action_from_list, &action_from_list>{},
      // Objects defined from lists, and the working environment's lists
      slot<svc::appc_analysis_from_list, &kind_from_list<ObjectKind::analysis>>{},
      slot<svc::appc_crossclass_from_list, &kind_from_list<ObjectKind::crossclass>>{},
      slot<svc::appc_inputds_from_list, &kind_from_list<ObjectKind::inputds>>{},
      slot<svc::appc_pmx_from_list, &kind_from_list<ObjectKind::pmx>>{},
      slot<svc::appc_tsource_from_list, &kind_from_list<ObjectKind::tsource>>{},
      slot<svc::appc_prs_from_list, &kind_from_list<ObjectKind::prs>>{},
      slot<svc::appc_riskreport_from_list, &kind_from_list<ObjectKind::riskreport>>{},
      slot<svc::appc_timegrid_from_list, &kind_from_list<ObjectKind::timegrid>>{},
      slot<svc::appc_transstats_from_list, &kind_from_list<ObjectKind::transstats>>{},
      slot<svc::appc_filter_from_list, &kind_from_list<ObjectKind::filter>>{},
      slot<svc::appc_tmx_from_list, &kind_from_list<ObjectKind::tmx>>{},
      slot<svc::appc_project_from_list, &kind_from_list<ObjectKind::project>>{},
      slot<svc::appc_env_list_persist, &env_list_persist>{},
      // Outputs and report macros
      slot<svc::appc_output_to_list, &slot_output_to_list>{},
      slot<svc::appc_output_libname_assign, &slot_output_libname_assign>{},
      slot<svc::appc_report_macros_create, &slot_report_macros_create>{},
      // Input data and data sources
      slot<svc::appc_inputds_to_list, &inputds_to_list>{},
      // Properties: entry types of object types, properties loaded and
      // written, the catalog facts of stored entries
      slot<svc::appc_objtype_entry_type, &slot_objtype_entry_type>{},
      slot<svc::appc_props_from_list, &slot_props_from_list>{},
      slot<svc::appc_props_to_list, &slot_props_to_list>{},
      slot<svc::appc_entry_props_get, &slot_entry_props_get>{});
  return block;
}

int32_t provide(platform::Host& host, uint32_t id) {
  const void* block = id == appendage_a_id ? static_cast<const void*>(block_a().words())
                                           : static_cast<const void*>(block_c().words());
  return host.part<platform::Appendages>().register_block(id, block, nullptr, nullptr);
}

// Ends the connections of a host that goes: they hold it.
class HostConnections {
 public:
  explicit HostConnections(platform::Host& host) : host_(host) {}
  ~HostConnections() {
    Kernel::get().close_all(host_);
    std::lock_guard lock(g_attach_mutex);
    if (mcn_attached_host() == host_.object()) mcn_attach_host(nullptr);
  }

 private:
  platform::Host& host_;
};

}  // namespace

void install_kernel(platform::Host& host) {
  host.part<HostConnections>();
  auto& appendages = host.part<platform::Appendages>();
  appendages.provide(appendage_a_id, &provide);
  appendages.provide(appendage_c_id, &provide);
}

}  // namespace qel::kernel
