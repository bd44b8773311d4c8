// The kernel's positions: transaction files made from the position data sets
// of a transaction source (A168), and the instrument file that reads one back
// record by record (A113-A115, A194, A196, A197, A199, A229), with the check
// of a position filter (A236).
//
// A transaction source's DATASETS name TDATA entries; each TDATA names a
// position data set (MEMNAME, looked for along the search path in every
// library) and maps its columns to variables (mapping NAME -> VARNAME; a
// column named like a variable maps to it; DGDATA_ and CFDATA_ columns are
// carried as they are; other columns are left out). A creation reads the
// data sets in order, holds each row against the filters, and writes the
// rows that pass as the data set <NAME> of PATH's library (WORK when PATH is
// empty): one column per variable met, then the DGDATA_ and CFDATA_ columns.
// The tfile entry is defined (and staged in the working layer) only after
// that data set was committed, so a failed creation leaves an older tfile of
// that name as it was.
//
// The instrument file holds one instrument record, reused for every row:
// its name is the INSTID text (else "POS<row>"), its holders one per
// variable column other than the designated transaction variables (those,
// like the holders, point their current value at the record's values), and
// the DGDATA and CFDATA variables point at array areas laid out as the
// record records declare (delta-gamma: n, names one every 48 bytes, centers,
// base, deltas, the lower triangle of gammas row by row; cash flows: n,
// currencies of 3 characters packed, dates, values). Nothing a caller hands
// in (filter nodes, records) is kept after a slot returns: filters are
// copied by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/kernel_records.h"

namespace qel::kernel {

class Connection;
class FilterSet;
class TfileRows;

// The column convention of delta-gamma data and cash flows in position and
// transaction-file data sets.
inline constexpr std::string_view dg_prefix = "DGDATA_";
inline constexpr std::string_view cf_prefix = "CFDATA_";

class InstFile {
 public:
  explicit InstFile(Connection& conn);
  ~InstFile();
  InstFile(const InstFile&) = delete;
  InstFile& operator=(const InstFile&) = delete;

  // A113, A114: prepares the work area (the instrument record); a second
  // call before cleanup() keeps it. 0, or nonzero without memory.
  int32_t create();
  // A115: closes what is open and releases the work area; safe to repeat.
  void cleanup();
  // A196: opens the transaction file's data set for reading ('I', 73, only).
  // The work area must be prepared and `control` be the connection's
  // instrument-file control. Nonzero otherwise, or when the data set cannot
  // be opened (the reason in the host log).
  int32_t open(void* control, rsk_entry* tfile, int32_t mode);
  // A194: later reads return only positions passing every filter of the
  // chain (they replace earlier ones). Nonzero, filters unchanged, for an
  // unknown filter name or a file that is not open.
  int32_t filter(void* control, const rsk_filter_node* head);
  // A199: the next position into the instrument record; 0 while one was read.
  int32_t read(void* control, rsk_instrec** out);
  // A197: closes the data set; the variables no longer point at the record.
  // Safe to repeat.
  void close(void* control);
  // A229: the record's holder of the variable, or null.
  rsk_holder* holder(const rsk_instrec* record, const counted_str* variable) const;

  bool prepared() const { return record_ != nullptr; }
  bool is_open() const { return rows_ != nullptr; }

 private:
  struct Open;
  bool is_control(const void* control) const;
  void fill(rsk_instrec* record);

  Connection& conn_;
  rsk_instrec* record_ = nullptr;
  std::unique_ptr<TfileRows> rows_;
  std::unique_ptr<FilterSet> filters_;
  std::unique_ptr<Open> open_;
};

// A168: creates the transaction file (KERNEL counts into rskcon.instfile on
// every outcome). -1 no data sets or no rows, > 0 none of the data sets
// readable (their number) or the file could not be written, -2 some
// unreadable or missing, 0 created.
int32_t create_tfile(Connection& conn, const rsk_tsource* tsource, const counted_str* name,
                     const counted_str* path, const rsk_filter_node* filters);

// A236: 0 when every WHERE item of the filter names a variable and its
// value's kind matches the variable's storage (numbers for storage 2, texts
// for 3, 41 and 42).
int32_t validate_filter(Connection& conn, const rsk_filter* filter);

// The slots, each behind the kernel's slot wrapper.
int32_t slot_filter_validate(rskcon* c, void* filter);                                 // A236
int32_t slot_instfile_filter(rskcon* c, void* control, void* filters);                 // A194
int32_t slot_instfile_create(rskcon* c);                                               // A113, A114
int32_t slot_instfile_cleanup(rskcon* c);                                              // A115
int32_t slot_instfile_open(rskcon* c, void* control, rsk_entry* tfile, int32_t mode);  // A196
int32_t slot_instfile_close(rskcon* c, void* control);                                 // A197
int32_t slot_instfile_read(rskcon* c, void* control, void** record);                   // A199
void* slot_instrec_var(rskcon* c, void* record, const counted_str* variable);          // A229
int32_t slot_tfile_create(rskcon* c, void* tsource, const counted_str* name,
                          const counted_str* path, int32_t zero, void* filters,
                          const char* blank_name);  // A168

}  // namespace qel::kernel
