// The view's scratch mode (A237, A238, C31, C26, C21), the librefs owned by
// an environment (A163), and T's settings (C20, C93).
#include "platform/kernel/env_view.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/host/files/librefs.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/text.h"

namespace qel::kernel {
namespace {

void log_line(Connection& conn, const std::string& line) { conn.host().log().write(line); }

// The texts of a list's items, in order: the parents an INHERIT list names.
std::optional<std::vector<std::string>> list_texts(Connection& conn, int32_t id) {
  const std::optional<Def> def = conn.definition_of(id);
  if (!def) return std::nullopt;
  std::vector<std::string> texts;
  for (const DefItem& item : def->items())
    if (item.kind == DefItem::text) texts.push_back(item.str);
  return texts;
}

// The view of a live connection in scratch mode, or null.
EnvView* scratch_of(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr && conn->view().active() ? &conn->view() : nullptr;
}

}  // namespace

// --- EnvView ----------------------------------------------------------------

int32_t EnvView::begin(const rsk_kernel_rec* kernel) {
  if (active_ || kernel == nullptr || kernel != conn_.record()->kernel_rec) return 1;
  active_ = true;
  made_ = {};
  return 0;
}

int32_t EnvView::end() {
  if (!active_) return 1;
  for (rsk_inherit_link* link : made_.links) conn_.release(link);
  // The records stay where the caller linked them; their texts go, and they
  // are blank for the next view.
  for (rsk_env* env : made_.records) {
    conn_.release(const_cast<char*>(env->path.text));
    conn_.release(const_cast<char*>(env->outpath.text));
    rsk_env* link = env->link;
    std::memset(env, 0, sizeof *env);
    env->link = link;
  }
  made_ = {};
  active_ = false;
  return 0;
}

bool EnvView::holds(const rsk_env* env) const {
  return active_ &&
         std::find(made_.records.begin(), made_.records.end(), env) != made_.records.end();
}

rsk_env* EnvView::take_record() {
  rskcon* c = conn_.record();
  rsk_env* env = nullptr;
  if (c->kernel_rec != nullptr && c->kernel_rec->env_free != nullptr) {
    env = c->kernel_rec->env_free;
    c->kernel_rec->env_free = env->link;
  } else {
    env = conn_.make<rsk_env>();
    if (env == nullptr) return nullptr;
  }
  env->link = nullptr;
  if (c->view_last_link == nullptr)
    c->view_first = env;
  else
    *c->view_last_link = env;
  c->view_last_link = &env->link;
  made_.records.push_back(env);
  return env;
}

void EnvView::keep_libref(std::string libref) {
  if (std::find(librefs_.begin(), librefs_.end(), libref) == librefs_.end())
    librefs_.push_back(std::move(libref));
}

void EnvView::release() {
  auto& librefs = conn_.host().part<platform::HostLibrefs>();
  for (const std::string& libref : librefs_) librefs.clear(libref);
  librefs_.clear();
}

// --- Slots --------------------------------------------------------------------

// A163: the libref is the environment's, cleared when the connection ends.
// The mode is only logged.
int32_t env_libref_register(rskcon* c, rsk_env* env, const counted_str* libref, int32_t) {
  Connection* conn = Kernel::get().find(c);
  const std::string_view name = trim_blanks(text_of(libref));
  if (conn == nullptr || env == nullptr || name.empty() || name.size() > 8) return 1;
  conn->view().keep_libref(std::string(name));
  return 0;
}

// A237: scratch mode begins. The save area and the pool are the caller's;
// the view relies on nothing in them.
int32_t env_scratch_begin(rskcon* c, void* save_area, int32_t, int32_t, void*,
                          rsk_kernel_rec* kernel, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || save_area == nullptr) return 1;
  return conn->view().begin(kernel);
}

// A238: scratch mode ends.
int32_t env_scratch_end(rskcon* c, void*) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? conn->view().end() : 1;
}

// C31: the record of the environment viewed, stored through `where` only
// when it was made. A name of 1 to 32 characters; the libref names the
// library whose stored header fills what the caller leaves blank.
int32_t env_record_open(rskcon* c, rsk_env** where, const char* path, int32_t path_length,
                        const counted_str* libref, const char* name, int32_t name_length,
                        const counted_str* desc, const counted_str* out_path, int32_t) {
  EnvView* view = scratch_of(c);
  if (view == nullptr || where == nullptr || name == nullptr || name_length <= 0 ||
      name_length > 32 || path_length < 0 || (path == nullptr && path_length > 0))
    return 1;
  Connection* conn = Kernel::get().find(c);
  rsk_env* env = view->take_record();
  if (env == nullptr) return 1;
  const auto blank = [view] { return view->take_record(); };
  const std::string_view path_text =
      path != nullptr ? std::string_view(path, static_cast<std::size_t>(path_length)) : "";
  if (conn->environments().fill_view_record(
          env, path_text, text_of(libref), {name, static_cast<std::size_t>(name_length)},
          text_of(desc), text_of(out_path), blank, &view->made()) != 0)
    return 1;
  *where = env;
  return 0;
}

// C26: temp_env's parents, from the names of the list; an unknown name or a
// cycle is refused with the chain as it was. List id 0 keeps the stored
// parents C31 gave the record.
int32_t env_inherit_set(rskcon* c, int32_t inherit_id) {
  EnvView* view = scratch_of(c);
  if (view == nullptr || c->temp_env == nullptr) return 1;
  if (inherit_id == 0) return 0;
  Connection* conn = Kernel::get().find(c);
  const auto parents = list_texts(*conn, inherit_id);
  if (!parents) return 1;
  Environments& envs = conn->environments();
  const auto blank = [view] { return view->take_record(); };
  std::string why;
  if (envs.inherit(c->temp_env, envs.identity_of(c->temp_env), *parents, blank, &view->made(),
                   &why) != 0) {
    log_line(*conn, "kernel: the view's parents are refused: " + why);
    return 1;
  }
  return 0;
}

// C21: the record is closed; its link word is left as it is.
int32_t env_record_close(rskcon* c, rsk_env* env) {
  if (Kernel::get().find(c) == nullptr || env == nullptr) return 1;
  env->closed = 1;
  return 0;
}

// C20: T's DESC, OUTPATH and parents (the names of the list; none for id 0).
// A name that is found nowhere, a cycle or a DESC too long is refused with
// nothing changed and the reason in the host log.
int32_t env_set_info(rskcon* c, const counted_str* desc, const counted_str* out_path,
                     int32_t inherit_id) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  std::vector<std::string> parents;
  if (inherit_id != 0) {
    auto texts = list_texts(*conn, inherit_id);
    if (!texts) return 1;
    parents = std::move(*texts);
  }
  std::string why;
  if (conn->environments().set_info(text_of(desc), text_of(out_path), parents, &why) != 0) {
    log_line(*conn, "kernel: the working environment's settings are not changed: " + why);
    return 1;
  }
  c->env_changed = 1;
  return 0;
}

// C93: T's PROPERTIES from the list's PROPERTIES sublist; a list without one
// changes nothing. Only T's block is set; the word, code and mode are logged.
int32_t entry_props_set(rskcon* c, void* properties, rsk_env* env, const char*, int32_t, int32_t,
                        int32_t, SLIST* list) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || env == nullptr || env != c->temp_env ||
      properties != static_cast<void*>(&env->props) || list == nullptr)
    return 1;
  const std::optional<Def> def = conn->definition_of(list);
  if (!def) return 1;
  const std::vector<DefItem>* items = def->list("PROPERTIES");
  if (items == nullptr) return 0;
  conn->environments().set_properties(Def({DefItem::make_list("PROPERTIES", *items)}).to_items());
  c->env_changed = 1;
  return 0;
}

}  // namespace qel::kernel
