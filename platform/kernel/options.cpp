// The option bags of a connection and the slots over them.
#include "platform/kernel/options.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"

namespace qel::kernel {
namespace {

// The tags of the bag records ("ENVO", "RUNO").
constexpr uint32_t kEnvOptionsTag = 0x4f564e45;
constexpr uint32_t kRunOptionsTag = 0x4f4e5552;

// Only the numbers and texts of a list: the options a bag keeps.
Def numbers_and_texts(const Def& def) {
  // Filters the top level only: an item that is itself a list is dropped without an error and the
  // rest keep their order. Two numbers and one nested list give a bag of two items.
  std::vector<DefItem> kept;
  for (const DefItem& item : def.items())
    if (item.kind != DefItem::list) kept.push_back(item);
  return Def(std::move(kept));
}

}  // namespace

Options::Options(Connection& conn) : conn_(conn) {}

void Options::attach() { sync(); }

// Refreshes the bag records a client sees. The count is a copy, so this has to run after every
// change of env_ or run_, or the record would give the old number of items. The pointer is to the
// member itself and stays right when a new Def is assigned to it. Does nothing while the
// connection has no record or no options block.
void Options::sync() {
  rskcon* c = conn_.record();
  if (c == nullptr || c->options == nullptr) return;
  const auto point = [](rsk_bag& bag, uint32_t tag, Def& def) {
    bag.tag = tag;
    bag.count = static_cast<uint32_t>(def.items().size());
    bag.def = &def;
  };
  point(c->options->env_options, kEnvOptionsTag, env_);
  point(c->options->run_options, kRunOptionsTag, run_);
}

// Recognises a bag by the address of its record alone and never reads through the pointer, so a
// null or foreign one gives null.
Def* Options::bag_of(const void* record) {
  rskcon* c = conn_.record();
  if (record == nullptr || c == nullptr || c->options == nullptr) return nullptr;
  if (record == &c->options->env_options) return &env_;
  if (record == &c->options->run_options) return &run_;
  return nullptr;
}

int32_t Options::to_list(const void* record, SLIST* list) {
  const Def* bag = bag_of(record);
  if (bag == nullptr || list == nullptr) return 1;
  // The host's list mutex is held for the whole write to the list.
  auto& lists = conn_.host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  return bag->to_list(lists, list) == 0 ? 0 : 1;
}

int32_t Options::from_list(void* record, const SLIST* list) {
  Def* bag = bag_of(record);
  if (bag == nullptr) return 1;
  // The list is converted in full before the bag is touched, so one that does not convert leaves
  // the old options in place.
  const std::optional<Def> read = conn_.definition_of(list);
  if (!read) return 1;
  *bag = numbers_and_texts(*read);
  sync();
  return 0;
}

int32_t Options::trace_to_list(Trace which, SLIST* list) {
  if (list == nullptr) return 1;
  const Def& bag = which == Trace::run ? run_trace_ : static_trace_;
  auto& lists = conn_.host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  return bag.to_list(lists, list) == 0 ? 0 : 1;
}

// Unlike the bags, a trace keeps its nested lists, and it has no record to sync.
int32_t Options::trace_from_list(Trace which, const SLIST* list) {
  std::optional<Def> read = conn_.definition_of(list);
  if (!read) return 1;
  (which == Trace::run ? run_trace_ : static_trace_) = std::move(*read);
  return 0;
}

void Options::load_env_options() {
  rskcon* c = conn_.record();
  Def options;
  std::vector<store::CatalogItem> rows;
  Def header;
  std::string why;
  if (c != nullptr && conn_.environments().env_list(c->temp_env, "INHERIT", &rows) == 0 &&
      Def::from_items(rows, &header, &why))
    if (const std::vector<DefItem>* items = header.list("OPTIONS"))
      options = numbers_and_texts(Def(*items));
  // Reached on failure too: with no record, no readable INHERIT entry or no OPTIONS list in it,
  // the bag becomes empty and does not keep the previous environment's options.
  env_ = std::move(options);
  sync();
}

// Puts the environment bag alone into the header and marks the environment changed; the run
// options are not written. Refused without a working environment.
int32_t Options::apply_env_options() {
  rskcon* c = conn_.record();
  if (c == nullptr || c->temp_env == nullptr) return 1;
  conn_.environments().set_header_list("OPTIONS", env_.items());
  c->env_changed = 1;
  return 0;
}

// --- Slots ---------------------------------------------------------------------

namespace {

Options* options_of(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? &conn->options() : nullptr;
}

}  // namespace

// The slot takes the list before the bag, the method the other way round. An unknown connection
// gives 1, like a failed conversion.
int32_t slot_options_to_list(rskcon* c, SLIST* list, void* bag) {
  Options* o = options_of(c);
  return o != nullptr ? o->to_list(bag, list) : 1;
}

int32_t slot_options_from_list(rskcon* c, SLIST* list, void* bag) {
  Options* o = options_of(c);
  return o != nullptr ? o->from_list(bag, list) : 1;
}

int32_t slot_envopts_apply(rskcon* c) {
  Options* o = options_of(c);
  return o != nullptr ? o->apply_env_options() : 1;
}

int32_t slot_runtrace_to_list(rskcon* c, SLIST* list) {
  Options* o = options_of(c);
  return o != nullptr ? o->trace_to_list(Options::Trace::run, list) : 1;
}

int32_t slot_runtrace_from_list(rskcon* c, SLIST* list) {
  Options* o = options_of(c);
  return o != nullptr ? o->trace_from_list(Options::Trace::run, list) : 1;
}

int32_t slot_statictrace_to_list(rskcon* c, SLIST* list) {
  Options* o = options_of(c);
  return o != nullptr ? o->trace_to_list(Options::Trace::fixed, list) : 1;
}

int32_t slot_statictrace_from_list(rskcon* c, SLIST* list) {
  Options* o = options_of(c);
  return o != nullptr ? o->trace_from_list(Options::Trace::fixed, list) : 1;
}

}  // namespace qel::kernel
