// One engine connection: the `rskcon` record the modules hold and read by
// offset, with every sub-record it points to, owned by one Connection that
// builds them all at start (slot A2) and releases them all at its end (slot
// A10). Every record and every text a record points to comes from the
// connection's own allocator, so a connection that ended with blocks still
// live has leaked and says so.
//
// The Kernel is the process-wide registry of live connections: slots find
// their Connection from the record they are handed, and an unknown or ended
// record is refused rather than read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/kernel/allocator.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/directory.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/parts.h"

namespace qel::platform {
class Host;
}

namespace qel::kernel {

template <>
inline constexpr bool is_connection_record<rskcon> = true;

class EnvView;
class Environments;
class InstFile;
class Options;
class Parser;
class Properties;
class Variables;

class Connection {
 public:
  Connection(platform::Host& host, uint64_t id);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Builds the records; false with the reason when something cannot be made
  // (the connection is then destroyed without having been handed out).
  bool start(std::string* why);

  rskcon* record() const { return rec_; }
  uint64_t id() const { return id_; }
  Allocator& allocator() { return alloc_; }
  // The connection's environments and working layer.
  Environments& environments() { return *envs_; }
  platform::Host& host() { return host_; }
  // A host list (or the list of an id) as a definition, read under the host
  // lists' lock; none for a list that does not convert or an id that names
  // no list. The caller's list is not changed.
  std::optional<Def> definition_of(const void* list);
  std::optional<Def> definition_of(int32_t list_id);
  // The counterparty and mitigation parts and their objects.
  Parts& parts() { return *parts_; }
  // The object directory and its name index.
  Directory& directory() { return *directory_; }
  // Instrument types, transaction data and sources in the directory.
  Objects& objects() { return *objects_; }
  // The variables: finding, deleting, listing.
  Variables& variables() { return *variables_; }
  // The method parser's states.
  Parser& parser() { return *parser_; }
  // Environment views and the librefs environments own.
  EnvView& view() { return *view_; }
  // The option bags and trace lists.
  Options& options() { return *options_; }
  // The instrument file over the transaction files.
  InstFile& instfile() { return *instfile_; }
  // The properties loaded into the blocks of entries, variables and
  // environments.
  Properties& properties() { return *properties_; }

  // A zero-filled block of the connection's allocator, released with the
  // connection (or earlier through release()).
  void* make(std::size_t size);
  template <class T>
  T* make() {
    return static_cast<T*>(make(sizeof(T)));
  }
  void release(void* block);
  // The block is no longer the connection's: it stays live in the allocator
  // for whoever it was handed to, who frees it there.
  void disown(void* block);
  // A text held by the connection: `length` characters and a NUL.
  counted_str text(std::string_view value);
  // The connection's one copy of a name, made at the first asking and held
  // until the end (names too long for a name field's inline bytes).
  counted_str intern(std::string_view name);

  // Releases every record (the destructor does it too).
  void end();
  // Blocks still live in the allocator after everything was released.
  uint64_t leaked_blocks() const { return leaked_; }

 private:
  bool make_records(std::string* why);
  void release_all();

  platform::Host& host_;
  const uint64_t id_;
  Allocator alloc_;
  rskcon* rec_ = nullptr;
  host_pool* table_pool_ = nullptr;
  std::unique_ptr<Environments> envs_;
  std::unordered_map<std::string, counted_str> interned_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<Directory> directory_;
  std::unique_ptr<Objects> objects_;
  std::unique_ptr<Variables> variables_;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<EnvView> view_;
  std::unique_ptr<Options> options_;
  std::unique_ptr<InstFile> instfile_;
  std::unique_ptr<Properties> properties_;
  uint64_t leaked_ = 0;
};

class Kernel {
 public:
  static Kernel& get();

  // A new connection, started; null with the reason when it cannot start.
  Connection* open(platform::Host& host, std::string* why);
  // Ends a live connection; false for a record that is not one (never
  // opened, or already ended).
  bool close(const rskcon* rec);
  // Ends every live connection of a host (the host is going).
  void close_all(const platform::Host& host);
  // The live connection of a record, or null.
  Connection* find(const rskcon* rec) const;
  // The live connection one of whose parts holds `table` as its table of
  // transaction sources, or null.
  Connection* owner_of_tsources(const htab* table) const;

  // The n-th allocation of the next connection opened fails (0: none).
  void fail_allocation(uint64_t n);

  std::size_t live() const;
  // Blocks left live by the connection that ended last (0 when it released
  // everything).
  uint64_t last_leak() const;
  // "conn#n" of a live record.
  static std::string name_of(const void* rec);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<const rskcon*, std::unique_ptr<Connection>> live_;
  uint64_t next_id_ = 1;
  uint64_t last_leak_ = 0;
  uint64_t fail_nth_ = 0;
};

}  // namespace qel::kernel
