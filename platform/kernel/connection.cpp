// Engine connections and the registry of live ones.
#include "platform/kernel/connection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/env_view.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/options.h"
#include "platform/kernel/packages.h"
#include "platform/kernel/parser.h"
#include "platform/kernel/positions.h"
#include "platform/kernel/properties.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/tables.h"
#include "platform/kernel/variables.h"

namespace qel::kernel {
namespace {

// The name a list context of the kernel carries.
constexpr char kListContextName[8] = {'Q', 'E', 'L', 'R', 'I', 'S', 'K', ' '};

// The message-kind selector a new connection starts with.
constexpr int32_t kSelectorStart = 1;

}  // namespace

// Each helper object is handed *this while the connection is still being built, so its constructor
// cannot count on a record: rec_ stays null until start() has made it. alloc_ is declared before
// the helpers and is therefore built first and destroyed after them.
Connection::Connection(platform::Host& host, uint64_t id)
    : host_(host),
      id_(id),
      envs_(std::make_unique<Environments>(*this)),
      parts_(std::make_unique<Parts>(*this)),
      directory_(std::make_unique<Directory>(*this)),
      objects_(std::make_unique<Objects>(*this)),
      variables_(std::make_unique<Variables>(*this)),
      parser_(std::make_unique<Parser>(*this)),
      view_(std::make_unique<EnvView>(*this)),
      options_(std::make_unique<Options>(*this)),
      instfile_(std::make_unique<InstFile>(*this)),
      properties_(std::make_unique<Properties>(*this)) {}

// After a failed open() or a close() this is the second call of end(), so each step of
// release_all() must bear running again with rec_ null and envs_ gone.
Connection::~Connection() { end(); }

void Connection::end() { release_all(); }

void* Connection::make(std::size_t size) { return alloc_.allocate_owned(size); }

// A block the connection did not make, or released already, is left alone.
void Connection::release(void* block) { alloc_.release_owned(block); }

void Connection::disown(void* block) { alloc_.disown(block); }

// A text that is too long or finds no memory comes back as an empty counted_str with a null text
// pointer. An empty value still gets a block of one byte, so a null pointer means failure and not
// emptiness.
counted_str Connection::text(std::string_view value) {
  counted_str cs{};
  // Size and length are 16-bit fields: 65535 characters still fit, while 65536 would be stored as
  // 0.
  if (value.size() > 0xffff) return cs;
  // The block is zero-filled, so the one byte beyond the characters is already the closing NUL.
  auto* block = static_cast<char*>(make(value.size() + 1));
  if (block == nullptr) return cs;
  if (!value.empty()) std::memcpy(block, value.data(), value.size());
  cs.size = static_cast<uint16_t>(value.size());
  cs.length = static_cast<uint16_t>(value.size());
  cs.text = block;
  return cs;
}

// Names are matched byte for byte, so "Abc" and "ABC" get a copy each. The block is shared by
// everyone who asked for that name and must not be released singly. A failed copy is not
// remembered, and the next call tries again.
counted_str Connection::intern(std::string_view name) {
  if (const auto it = interned_.find(std::string(name)); it != interned_.end()) return it->second;
  const counted_str cs = text(name);
  if (cs.text != nullptr) interned_.emplace(std::string(name), cs);
  return cs;
}

// The records come first because the later steps work on them, and the chain stops at the first
// step that fails. Nothing is undone here: the caller runs end() on a connection that did not
// start.
bool Connection::start(std::string* why) {
  if (!make_records(why)) return false;
  options_->attach();
  return lay_tables(*this, why) && make_temp_env(*this, why) && load_search_path(*this, why);
}

bool Connection::make_records(std::string* why) {
  rec_ = make<rskcon>();
  if (rec_ == nullptr) {
    *why = "no memory for the connection record";
    return false;
  }
  rec_->kernel = this;
  rec_->allocator = alloc_.object();
  rec_->options = make<rsk_options>();
  rec_->instfile = make<rsk_instfile>();
  rec_->objects = make<rsk_directory>();
  rec_->kernel_rec = make<rsk_kernel_rec>();
  rec_->instvar_rec = make<rsk_instvar_rec>();
  rec_->format4_rec = make<rsk_format4_rec>();
  rec_->msg_selector = make<int32_t>();
  auto* ctx = make<slist_ctx>();
  // One check serves all the blocks. Those that were made belong to the allocator already, so
  // returning here loses none of them.
  if (rec_->options == nullptr || rec_->instfile == nullptr || rec_->objects == nullptr ||
      rec_->kernel_rec == nullptr || rec_->instvar_rec == nullptr || rec_->format4_rec == nullptr ||
      rec_->msg_selector == nullptr || ctx == nullptr) {
    *why = "no memory for the connection's records";
    return false;
  }
  *rec_->msg_selector = kSelectorStart;
  // The source array has no NUL and the count is the size of the field, so the array must be at
  // least as long as the field.
  std::memcpy(ctx->name, kListContextName, sizeof ctx->name);
  rec_->list_ctx = ctx;
  // The id keeps the pool names of connections apart: connection 7 gets RSKTABLES7.
  const std::string pool_name = "RSKTABLES" + std::to_string(id_);
  table_pool_ = host_.pools().create(pool_name.c_str(), nullptr);
  if (table_pool_ == nullptr) {
    *why = "no host pool for the connection's tables";
    return false;
  }
  rec_->table_pool = table_pool_;
  return true;
}

// Objects that work on the records let go first, then the table pool goes, and the allocator's
// blocks, which include the rskcon itself, go last.
void Connection::release_all() {
  instfile_->cleanup();   // its data set and the blocks of its record
  view_->release();       // the librefs environments owned
  parts_->release_all();  // before the table pool their tables live in
  objects_->release_all();  // retired records are plain blocks again
  envs_.reset();          // it holds records released below
  variables_->release_all();  // retired records made usable before they are freed
  remove_temp_env(*this);
  // The pool belongs to the host and not to alloc_, so it needs its own destroy. The null keeps a
  // second run from destroying it twice.
  if (table_pool_ != nullptr) {
    table_pool_->destroy(table_pool_);
    table_pool_ = nullptr;
  }
  alloc_.release_all_owned();
  // The interned texts were blocks of the allocator, so the map now holds dangling pointers and
  // has to be emptied.
  interned_.clear();
  rec_ = nullptr;
  // Counted after the release, so what remains is blocks the connection no longer owned, such as
  // those given to disown() and not yet freed by their receiver.
  leaked_ = alloc_.live_blocks();
}

// --- Kernel ------------------------------------------------------------------

Kernel& Kernel::get() {
  static Kernel* const kernel = [] {
    set_connection_namer(&Kernel::name_of);
    return new Kernel;  // lives as long as the process: slots may run at exit
  }();
  return *kernel;
}

Connection* Kernel::open(platform::Host& host, std::string* why) {
  uint64_t id = 0;
  uint64_t fail_nth = 0;
  {
    // The lock covers only the counters, not the start. The exchange makes a requested failure
    // serve one open, whether or not that open succeeds.
    std::lock_guard lock(mutex_);
    id = next_id_++;
    fail_nth = std::exchange(fail_nth_, 0);
  }
  auto conn = std::make_unique<Connection>(host, id);
  // Set before start(), so that the count begins with the connection's first record: with 1, the
  // rskcon itself cannot be made.
  conn->allocator().fail_nth(fail_nth);
  if (!conn->start(why)) {
    // Ended by hand because the leak count exists only after end(), and the destructor would run
    // too late for it to be read.
    conn->end();
    std::lock_guard lock(mutex_);
    last_leak_ = conn->leaked_blocks();
    return nullptr;
  }
  // Taken before the move: the arguments of emplace may be evaluated in either order, so conn must
  // not be read there.
  Connection* raw = conn.get();
  read_entries_through_layers(host);
  std::lock_guard lock(mutex_);
  live_.emplace(raw->record(), std::move(conn));
  return raw;
}

// The connection leaves the map under the lock and is ended outside it. find() and name_of() take
// the same non-recursive mutex, so a release that reached them under the lock would deadlock. Of
// two closers of one record, the second finds nothing and gets false.
bool Kernel::close(const rskcon* rec) {
  std::unique_ptr<Connection> conn;
  {
    std::lock_guard lock(mutex_);
    const auto it = live_.find(rec);
    if (it == live_.end()) return false;
    conn = std::move(it->second);
    live_.erase(it);
  }
  conn->end();
  const uint64_t leaked = conn->leaked_blocks();
  conn.reset();
  std::lock_guard lock(mutex_);
  last_leak_ = leaked;
  return true;
}

void Kernel::close_all(const platform::Host& host) {
  std::vector<std::unique_ptr<Connection>> going;
  {
    std::lock_guard lock(mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (&it->second->host() != &host) {
        ++it;
        continue;
      }
      going.push_back(std::move(it->second));
      it = live_.erase(it);
    }
  }
  // The destructors end the connections here, after the lock is gone and when find() no longer
  // returns them.
  going.clear();
}

std::optional<Def> Connection::definition_of(const void* list) {
  if (list == nullptr) return std::nullopt;
  auto& lists = host_.part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  Def def;
  if (Def::from_list(lists, list, &def) != 0) return std::nullopt;
  return def;
}

// The lock spans the lookup and the reading, so the list cannot go away in between. Def::from_list
// locks the same mutex again, which therefore has to be recursive.
std::optional<Def> Connection::definition_of(int32_t list_id) {
  auto& lists = host_.part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  const SLIST* list = lists.from_id(list_id);
  Def def;
  if (list == nullptr || Def::from_list(lists, list, &def) != 0) return std::nullopt;
  return def;
}

// The record's address serves only as a key and is never read, so a stale pointer is harmless
// here. The result is used outside the lock and is good only until that connection is closed.
Connection* Kernel::find(const rskcon* rec) const {
  std::lock_guard lock(mutex_);
  const auto it = live_.find(rec);
  return it == live_.end() ? nullptr : it->second.get();
}

Connection* Kernel::owner_of_tsources(const htab* table) const {
  // Without this, a null table would match the first part that has no table of sources yet.
  if (table == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  for (const auto& [rec, conn] : live_) {
    if (rec->cpty_part != nullptr && rec->cpty_part->tsources == table) return conn.get();
    if (rec->mitig_part != nullptr && rec->mitig_part->tsources == table) return conn.get();
  }
  return nullptr;
}

void Kernel::fail_allocation(uint64_t n) {
  std::lock_guard lock(mutex_);
  fail_nth_ = n;
}

std::size_t Kernel::live() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

uint64_t Kernel::last_leak() const {
  std::lock_guard lock(mutex_);
  return last_leak_;
}

std::string Kernel::name_of(const void* rec) {
  const Connection* conn = get().find(static_cast<const rskcon*>(rec));
  return conn != nullptr ? "conn#" + std::to_string(conn->id()) : "conn#?";
}

}  // namespace qel::kernel
