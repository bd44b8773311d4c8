// The environments of a connection and its working layer. An environment N
// in library L is the catalog L.N holding the header entry INHERIT/ENVIRONM
// (DESC, OUTPATH, UPDATEWEV, and the sublists INHERIT, PROPERTIES, OPTIONS).
// Every change goes first to the working layer: the temporary environment
// T's catalog (_T<n> in WORK) holds the staged entries, and the layer
// remembers the tombstones of entries deleted from N. Nothing reaches L.N
// before save(), which writes the whole layer in one transaction.
//
// Inheritance: the header's INHERIT sublist names the parents ("LIB.NAME",
// or a bare NAME found along the search path). Opening N reads the headers
// of N and, depth first, of every environment it inherits, at most 32 deep;
// a cycle or a parent that cannot be read refuses the open. Each environment
// of the closure gets a record whose inherited chain holds its parents, and
// T's chain holds N's parents. The closure in precedence order (nearer
// first; at the same distance in the order the lists name them) decides
// whose definition of a name the directory holds.
//
// The layer keeps catalog rows: stage() and read() are the Def forms of
// stage_items() and read_items().
//
// Statuses are 0 or a host status; records come from the connection's
// allocator and live until the connection ends, so a pointer a module got
// stays readable while the connection lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/kernel/def.h"
#include "platform/store/catalog.h"

namespace qel::kernel {

class Connection;

class Environments {
 public:
  explicit Environments(Connection& conn);
  Environments(const Environments&) = delete;
  Environments& operator=(const Environments&) = delete;

  // --- The working layer --------------------------------------------------
  // Writes the entry into T's catalog at once (a transaction of its own) and
  // drops a tombstone of the same (name, type). The header INHERIT/ENVIRONM
  // is not an entry of the layer (host_request_invalid).
  int32_t stage(std::string_view name, std::string_view type, std::string_view description,
                const Def& def) {
    const std::vector<store::CatalogItem> rows = def.to_items();
    return stage_items(name, type, description, rows);
  }
  int32_t stage_items(std::string_view name, std::string_view type, std::string_view description,
                      std::span<const store::CatalogItem> rows);
  // Removes the staged copy and, when the current environment holds the
  // entry, records a tombstone. host_entry_absent when neither had it.
  int32_t tombstone(std::string_view name, std::string_view type);
  // The staged copy, else the current environment's stored one unless it is
  // tombstoned; none when neither holds it or it cannot be read.
  std::optional<Def> read(std::string_view name, std::string_view type) {
    const auto rows = read_items(name, type);
    if (!rows) return std::nullopt;
    Def def;
    std::string why;
    if (!Def::from_items(*rows, &def, &why)) return std::nullopt;
    return def;
  }
  std::optional<std::vector<store::CatalogItem>> read_items(std::string_view name,
                                                            std::string_view type);
  // The names of the entries of that type the layer reads (staged, else
  // stored and not tombstoned), in catalog order, stored ones first. 0, or a
  // status when a catalog cannot be read.
  int32_t entry_names(std::string_view type, std::vector<std::string>* out);

  // --- Environments -------------------------------------------------------
  // Opens "L.N" (library L) or a bare N (the first search library holding
  // it) as the current environment: rskcon.cur_env filled, the header copied
  // into T's record, the layer emptied. A failure leaves everything as it
  // was.
  int32_t open(std::string_view name);
  // Makes the environment ("L.N", or a bare N in the first writable search
  // library) with that header, then opens it. An existing member is refused;
  // updatewev other than 0 or 1 stores 0. An environment whose parents do
  // not open (missing, a cycle) is not left behind.
  int32_t create(std::string_view name, std::string_view desc, std::string_view outpath,
                 int32_t updatewev, const std::vector<std::string>& inherit = {});
  // Saves the layer into the current environment in one transaction: every
  // staged entry written, every tombstoned one removed, the header rewritten
  // from T's record. Only after the commit is the layer emptied and the
  // change bytes cleared. No current environment, a read-only library or a
  // failed commit: nonzero, with the stored environment and the layer as
  // they were. A catalog that another writer saved or replaced since this
  // connection opened or saved it is not merged into: host_member_in_use,
  // with a line in the host log.
  int32_t save();
  // Saves the current environment with the layer as M ("L.M"; a bare M in
  // the current environment's library, or with none open in the first
  // writable search library): the whole environment is built in a new
  // catalog that replaces M's at once, so a failure leaves M as it was. M
  // equal to the current one saves in place; M in its inheritance closure,
  // or in a read-only library, is refused. Afterwards M is the current
  // environment (its record is the one the current environment had) and the
  // layer is empty.
  int32_t save_as(std::string_view name);
  // Deletes the environment's catalog. Refused for the current environment
  // and the ones it inherits, a read-only library, and a name that is no
  // environment.
  int32_t remove(std::string_view name);
  // 1 when the catalog of the current environment, or of one it inherits,
  // has been written since this connection opened, saved or refreshed it;
  // else 0 (also with none open).
  int32_t changed_by_others();
  // Whether the layer holds staged entries or tombstones.
  bool layer_holds_changes() const;
  // Replaces the sublist `name` (OPTIONS, PROPERTIES) of T's header with
  // `items`: what the header reads from now on and what the next save stores.
  // An open drops it, as it drops the rest of the layer.
  void set_header_list(std::string_view name, std::vector<DefItem> items);
  // Reads the generations of the current environment and its closure again
  // (the connection has caught up with the stores).
  int32_t refresh();
  // While a Snapshot lives, each environment's catalog that the layer reads
  // is read as one version: the file in place at its first read, held in a
  // read transaction, so an open sees the header and the entries of one
  // save though another process replaces the catalog meanwhile.
  class Snapshot {
   public:
    explicit Snapshot(Environments& envs) : envs_(envs) { envs_.snapshot_ = true; }
    ~Snapshot() {
      envs_.held_.clear();
      envs_.snapshot_ = false;
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

   private:
    Environments& envs_;
  };

  // A known record (T, the current environment, one found before) with that
  // libref and name, else a header-only record for the environment NAME of
  // library `libref`, kept with the known ones; null for anything else. The
  // libref is read up to a NUL or 8 bytes (a blank-padded field); names
  // compare case-blind, trailing blanks ignored.
  rsk_env* find(const char* libref, const char* name, int32_t length);

  // --- T's settings and the records of views (env_view.cpp) ---------------
  // What an inheritance made: records for environments met that no known
  // record stands for, and the links of the chains it built.
  struct Made {
    std::vector<rsk_env*> records;
    std::vector<rsk_inherit_link*> links;
  };
  // A blank record, or null when none can be had.
  using RecordSource = std::function<rsk_env*()>;
  // An environment as a library and a name, to refuse a cycle back to it.
  struct Identity {
    store::Library lib;
    std::string name;
  };
  // Gives `owner` the inherited chain of these parents ("L.N", or N along the
  // search path or in the library of `self`). A known record stands for an
  // environment met as it is; any other gets a record from `blank`, with its
  // own chain. A parent that is no environment, a cycle back to `self` or
  // through the stored headers, or more than 32 levels: nonzero with the
  // reason, the owner's chain as it was.
  int32_t inherit(rsk_env* owner, const std::optional<Identity>& self,
                  const std::vector<std::string>& parents, const RecordSource& blank, Made* made,
                  std::string* why);
  // T's DESC, OUTPATH and parents, kept in T's header for the next save.
  // Refused with nothing changed as inherit() refuses, and for a DESC longer
  // than a record holds.
  int32_t set_info(std::string_view desc, std::string_view outpath,
                   const std::vector<std::string>& parents, std::string* why);
  // T's PROPERTIES, kept in T's header for the next save: the rows of a
  // header's PROPERTIES sublist (its head first).
  void set_properties(std::vector<store::CatalogItem> rows) { t_properties_ = std::move(rows); }
  // Fills a blank record for a view of the environment `name` in the
  // library `libref`, whose path is `path`: DESC and OUTPATH as given, or
  // where blank as the stored header has them, and the chain of the stored
  // parents, whose records come from `blank` as for inherit().
  int32_t fill_view_record(rsk_env* env, std::string_view path, std::string_view libref,
                           std::string_view name, std::string_view desc, std::string_view outpath,
                           const RecordSource& blank, Made* made);
  // The library and name of a record, when its libref is assigned.
  std::optional<Identity> identity_of(const rsk_env* env) const;
  // Whether the record is T's: rskcon.temp_env, unless a view's record
  // stands there.
  bool is_working(const rsk_env* env) const;

  // --- Layers of the directory ------------------------------------------
  // One environment of the current one's inheritance closure.
  struct Ancestor {
    store::Library lib;
    std::string name;  // upper case
    rsk_env* record = nullptr;
    int64_t generation = 0;  // seen at open, save or refresh
  };
  // The closure in precedence order (nearest first), each environment once.
  const std::vector<Ancestor>& ancestors() const;
  // An entry of a layer with its definition (none when it does not convert).
  struct LayerEntry {
    std::string name;
    bool staged = false;  // in T, over or besides the stored ones
    std::optional<Def> def;
  };
  // Entries by entry type: out[i] holds those of types[i], in catalog order.
  using LayerEntries = std::vector<std::vector<LayerEntry>>;
  // The entries of those types an ancestor stores, read in one pass over its
  // catalog.
  int32_t stored_entries(const Ancestor& env, std::span<const std::string_view> types,
                         LayerEntries* out);
  int32_t stored_entries(const Ancestor& env, std::string_view type, std::vector<LayerEntry>* out);
  // The entries of those types the layer reads (as entry_names()), with their
  // definitions: staged ones from T, the others from the current environment;
  // one pass over each catalog.
  int32_t own_entries(std::span<const std::string_view> types, LayerEntries* out);
  int32_t own_entries(std::string_view type, std::vector<LayerEntry>* out);
  // The environment-level list `name` (entry type ENVIRONM) of an
  // environment: for T, its header (name INHERIT) or what the layer reads;
  // for another record, what its catalog stores. host_entry_absent when
  // there is none.
  int32_t env_list(const rsk_env* env, std::string_view name,
                   std::vector<store::CatalogItem>* rows);

  // What the search path's finders hand out, kept until their next call.
  struct Found {
    rsk_file_place place{};
    std::string path, member;
  };
  Found& found() { return found_; }

  // --- State, for the checks of callers and tests --------------------------
  bool has_current() const { return current_.has_value(); }
  // The generation of L.N seen at open or at the last save.
  int64_t generation_seen() const { return current_ ? current_->generation : 0; }
  std::size_t tombstones() const { return tombstones_.size(); }
  // Entries staged in T's catalog (-1 when it cannot be read).
  int64_t staged() const;

 private:
  struct Current {
    store::Library lib;
    std::string name;  // upper case
    int64_t generation = 0;
    store::CatalogVersion base;  // the catalog the layer is over: read at open, or saved
    std::string stored_desc;                 // the whole DESC, which the record may cut
    std::vector<store::CatalogItem> header;  // the stored header's rows
    std::vector<Ancestor> closure;
  };
  struct Header {
    std::string desc, outpath;
    int updatewev = 0;
    std::vector<store::CatalogItem> rows;
    std::vector<std::string> inherit;  // the parents as named
    int64_t generation = 0;
    store::CatalogVersion version;
  };
  struct Node;
  using Graph = std::map<std::string, Node>;
  struct Staged;

  // A catalog of an environment to read: the one held for it while a
  // Snapshot lives, else one opened for the caller alone.
  struct Reading {
    int32_t status = 0;
    store::Catalog* catalog = nullptr;
    std::optional<store::Catalog> own;
    store::Catalog* operator->() const { return catalog; }
  };
  Reading read_catalog(const store::Library& lib, std::string_view name);
  std::optional<store::Library> temp_library() const;
  // T's catalog, open for writing and kept open; null with the status when
  // WORK is not assigned or the catalog cannot be opened.
  store::Catalog* temp_catalog(int32_t* status) const;
  int32_t clear_temp_catalog();
  int32_t read_header(const store::Library& lib, std::string_view name, Header* out);
  static void header_from(std::vector<store::CatalogItem> rows, Header* out);
  rsk_env* make_record(const store::Library& lib, std::string_view name, const Header& header,
                       rsk_env* reuse);
  rsk_env* known(std::string_view libref, std::string_view name) const;
  std::vector<store::CatalogItem> header_for_save() const;
  std::optional<store::Library> first_writable_library() const;
  int32_t read_layer(std::vector<Staged>* out);
  // The library of an environment named "L.N" or N: L, else the first
  // search library holding N, else `near` when it holds it.
  std::optional<store::Library> locate(std::string_view libref, std::string_view name,
                                       const store::Library* near);
  int32_t walk(const store::Library& lib, const std::string& name, int depth,
               std::vector<std::string>* path, Graph* graph, std::string* why);
  int32_t link_closure(const std::string& top, Graph* graph, rsk_env* top_record,
                       std::vector<Ancestor>* closure);
  void saved(int64_t generation, std::vector<store::CatalogItem> header);

  Connection& conn_;
  std::optional<Current> current_;
  std::vector<Ancestor> no_ancestors_;
  Found found_;
  std::set<std::pair<std::string, std::string>> tombstones_;  // (NAME, TYPE)
  std::vector<rsk_env*> known_;                               // records made here, other than T's
  bool snapshot_ = false;
  std::map<std::string, store::Catalog> held_;  // "LIBREF.NAME" -> held while snapshot_
  mutable std::optional<store::Catalog> temp_;   // T's catalog, once opened
  mutable std::filesystem::path temp_directory_;  // the library it was opened in
  // T's parents and PROPERTIES as set since the open or the last save.
  std::optional<std::vector<std::string>> t_parents_;
  std::optional<std::vector<store::CatalogItem>> t_properties_;
  std::map<std::string, Def> header_lists_;     // NAME -> the sublist T's header holds now
};

}  // namespace qel::kernel
