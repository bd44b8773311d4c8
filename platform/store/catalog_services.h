// The host's catalog and member services over the store's catalogs:
//   39/142 host_lib_catalog_open, 39/35 host_lib_catalog_close
//   231/52 host_cat_open (a catalog for a calling application: for input,
//          with bit slist_ctx_catalog_read_only of its context's flags set,
//          when read-only is asked or the library or catalog cannot be
//          written; else for update), 231/55 host_cat_op55 (an editor
//          window's catalog command: recorded, nothing done)
//   39/145 host_lib_name_check (an entry-type word)
//   39/128 host_lib_entry_check, 39/129 host_lib_entry_attr,
//   39/132 host_lib_entry_open, 39/37 host_lib_entry_close,
//   39/11 host_lib_write (bytes of kind-B entries)
//   232/4 host_slist_read_entry, 232/5 host_slist_write_entry,
//   232/65 host_slist_load_entry (host lists in kind-L entries)
//   203/98 host_ds_member_list, 39/14 host_lib_list_free
// Librefs resolve through the host's libref table. The fault point
// "store.member_list.LIBREF" of the host's fault plan makes the member list
// of that library answer the planned status. Each entry has fault points
// "store.entry.OPERATION.CATALOG.NAME.TYPE" (upper case, the type without
// blanks); each pass through one answers the planned status as the store
// would answer that failure, with the failure detail recorded:
//   check   39/128 answers it
//   open    39/132 opens nothing and answers a negative status; a positive
//           one is a warning: the entry opens and the status comes with it
//   size    39/129 code 2 answers a negative status, or else a size of 0
//   read    232/4 answers it, with no list made and nothing copied out
//   write   232/5 and 39/11 answer it, with nothing written or gathered
//   commit  the commit of 232/5, or of the bytes at 39/37, fails: the
//           transaction is rolled back (a catalog made by it is not made)
//           and the status answered
//
// Catalog and entry handles are objects of the store with a magic word.
// Every address handed out is remembered, and a closed handle keeps its
// memory with a dead magic until a later open reuses it, so a null, foreign
// or closed handle answers host_request_invalid and is never read as freed
// memory. A handle is used by one thread at a time.
//
// A catalog handle holds the catalog's connection but no transaction. Mode 2
// on a catalog that does not exist yet holds none: the catalog is made with
// the first entry written through it, in one step, so a first write that
// fails leaves no catalog; one made meanwhile by another writer is taken up
// by the handle's next use, and a first write goes into it. An entry opened for reading
// is read in one go (its description, dates and contents as of one committed
// state of the catalog) and answers from that copy until it is closed; an
// entry opened for writing writes nothing until host_slist_write_entry,
// which commits by itself and answers the commit's status, or until
// host_lib_entry_close commits the bytes host_lib_write gathered (abort 0)
// and answers that commit's status; a close with abort drops them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/call_recorder.h"

namespace qel::platform {

class Host;

// A catalog command 231/55 received, as tests look at it.
struct CatalogCommand {
  std::string libref;   // trailing blanks dropped
  std::string catalog;  // as counted, trailing blanks dropped
  int32_t code = 0;
  const void* window = nullptr;
  const void* ctx = nullptr;
  std::string message;  // the message line, trailing blanks dropped
};

// The host's record of 231/55's calls (off until a test switches it on).
class CatalogCommands {
 public:
  explicit CatalogCommands(Host&) {}
  CallRecorder<CatalogCommand>& calls() { return calls_; }

 private:
  CallRecorder<CatalogCommand> calls_;
};

// Serves the rows above on the host. The entry services of vector 232 take
// over from the host lists' own, so this goes after install_host_lists. The
// host's file delete and rename then refuse a catalog this process holds
// open.
void install_catalog_services(Host& host);

// Live catalog handles, entry handles and member lists of the process.
uint64_t catalog_live_handles();
uint64_t entry_live_handles();
uint64_t member_lists_live();

}  // namespace qel::platform
