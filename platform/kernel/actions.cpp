// The action slots: A204, C102, C121, A181, A205, and the parser's A210 to A212.
#include "platform/kernel/actions.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/parser.h"
#include "platform/kernel/text.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

constexpr int32_t action_code = static_cast<int32_t>(ObjectKind::action);

Connection* connection_of(const rskcon* c) { return Kernel::get().find(c); }

// Whether `list` is the connection's action list (directory record 0x9a0).
bool is_action_list(const rskcon* c, const void* list) {
  return c->objects != nullptr && list == &c->objects->actions;
}

// Whether the entry is an action the connection holds.
bool holds_action(Connection& conn, const rsk_entry* entry) {
  const std::optional<ObjectKind> kind = conn.objects().kind_of(entry);
  return kind && *kind == ObjectKind::action;
}

// The head of `action_free`, taken off the list when it is a blank entry
// record of the connection's that the kernel does not hold; else null (a
// record that is none of these is dropped from the list and not used).
rsk_entry* take_free_entry(Connection& conn) {
  rsk_kernel_rec* k = conn.record()->kernel_rec;
  if (k == nullptr || k->action_free == nullptr) return nullptr;
  rsk_entry* e = k->action_free;
  if (conn.allocator().size_of(e) != sizeof(rsk_entry) || conn.objects().holds(e)) {
    k->action_free = nullptr;
    conn.host().log().write("kernel: action_free holds a record that is no free entry; dropped");
    return nullptr;
  }
  k->action_free = e->link;
  return e;
}

}  // namespace

int32_t action_from_list(rskcon* c, SLIST* list, slist_ctx*, int32_t, int32_t, rsk_entry** out,
                         rsk_entry* target) {
  Connection* conn = connection_of(c);
  if (conn == nullptr || list == nullptr) return 1;
  if (target != nullptr && !holds_action(*conn, target)) return 1;
  std::optional<Def> read = conn->definition_of(list);
  if (!read) return 1;
  Def& def = *read;
  if (target == nullptr) {
    rsk_entry* e = conn->objects().define(ObjectKind::action, def, c->temp_env, true);
    if (e == nullptr) return 1;
    if (out != nullptr) *out = e;
    return 0;
  }
  // Into the given entry: a list of another name is refused.
  const std::string name(text_of(&target->name));
  if (const std::optional<std::string> named = def.text("NAME")) {
    if (!store::names_equal(trim_blanks(*named), trim_blanks(name))) return 1;
  } else {
    def.set_text("NAME", name);
  }
  if (conn->objects().define(ObjectKind::action, def, c->temp_env, true) != target) return 1;
  if (out != nullptr) *out = target;
  return conn->objects().stage(target);
}

int32_t action_entry_create(rskcon* c, void* list, const counted_str* name, const counted_str*,
                            rsk_env* env, int32_t, const counted_str*, int32_t code,
                            rsk_entry** out) {
  if (out != nullptr) *out = nullptr;
  Connection* conn = connection_of(c);
  if (conn == nullptr || out == nullptr || !is_action_list(c, list) || code != action_code ||
      env == nullptr)
    return 1;
  const std::string_view wanted = trim_blanks(text_of(name));
  if (rsk_entry* e = conn->objects().find(ObjectKind::action, name)) {
    // An inherited action is the working layer's from now on, as a define
    // over it makes it.
    if (e->inhtype == rsk_inh_inherited) {
      e->env = env;
      e->inhtype = rsk_inh_overwritten;
    }
    *out = e;
    return 0;
  }
  if (wanted.empty() || wanted.size() > sizeof(rsk_entry::name_buf)) return 1;
  rsk_entry* e =
      conn->objects().make_entry(ObjectKind::action, wanted, env, take_free_entry(*conn));
  if (e == nullptr) return 1;
  *out = e;
  return 0;
}

int32_t action_create(rskcon* c, rsk_entry** out, const counted_str* name,
                      const counted_str* desc, int32_t kind, int32_t) {
  if (out != nullptr) *out = nullptr;
  Connection* conn = connection_of(c);
  if (conn == nullptr || out == nullptr) return 1;
  const std::string_view wanted = trim_blanks(text_of(name));
  if (wanted.empty() || wanted.size() > sizeof(rsk_entry::name_buf) ||
      conn->objects().find(ObjectKind::action, wanted) != nullptr)
    return 1;
  // A letter, or 0 for the default kind.
  if (kind != 0 && (kind < 0 || kind > 0x7f || std::isalpha(kind) == 0)) return 1;
  std::string description(trim_blanks(text_of(desc)));
  if (description.size() > rsk_method_desc_capacity) description.resize(rsk_method_desc_capacity);
  const Def def({DefItem::make_text("NAME", wanted), DefItem::make_text("DESC", description),
                 DefItem::make_text("KIND", kind != 0 ? std::string(1, static_cast<char>(
                                                                           std::toupper(kind)))
                                                      : std::string())});
  rsk_entry* e = conn->objects().define(ObjectKind::action, def, c->temp_env, true);
  if (e == nullptr) return 1;
  if (e->object == nullptr || conn->objects().stage(e) != 0) {
    conn->objects().remove(e);
    return 1;
  }
  *out = e;
  return 0;
}

int32_t action_list_remove(rskcon* c, void* list, const counted_str* name) {
  Connection* conn = connection_of(c);
  if (conn == nullptr || !is_action_list(c, list)) return 1;
  rsk_entry* e = conn->objects().find(ObjectKind::action, name);
  return e != nullptr ? conn->objects().hand_over(e) : 1;
}

int32_t action_delete(rskcon* c, void* method, int32_t, int32_t inheritance) {
  Connection* conn = connection_of(c);
  if (conn == nullptr || method == nullptr) return 1;
  rsk_entry* e = conn->objects().entry_of(method);
  if (e == nullptr || !holds_action(*conn, e) || e->inhtype == rsk_inh_inherited) return 1;
  if (inheritance == 0) return conn->objects().remove(e);
  return conn->objects().unload(e);
}

int32_t parser_init(appa_parser* parser) {
  Connection* conn = parser != nullptr ? connection_of(parser->conn) : nullptr;
  return conn != nullptr ? conn->parser().init(parser) : 1;
}

int32_t parser_feed(appa_parser* parser, const char* line, int32_t, int32_t flags) {
  Connection* conn = parser != nullptr ? connection_of(parser->conn) : nullptr;
  if (conn == nullptr) return parser_open;
  // One more than the longest line is enough to know a line is too long.
  const std::string_view text = line != nullptr
                                    ? std::string_view(line, strnlen(line, parser_longest_line + 1))
                                    : std::string_view();
  return conn->parser().feed(parser, text, flags);
}

int32_t parser_term(appa_parser* parser, counted_str* messages) {
  Connection* conn = parser != nullptr ? connection_of(parser->conn) : nullptr;
  if (conn != nullptr) return conn->parser().term(parser, messages);
  // No live connection: its states went with it.
  if (messages != nullptr) messages->length = 0;
  if (parser != nullptr) parser->state = nullptr;
  return 1;
}

}  // namespace qel::kernel
