// The kernel's runs: a project run (A177), the rates of a date (A167) and the
// prices of a transaction file (A125), and the resolution of a file named
// for a report (A165).
//
// Nothing is modelled: a position is worth its VALUE, a rate is the market
// data as of the analysis date. Every run writes its result data sets into
// one output: OUT names the output entry (owner T, staged); its directory is
// OUTPATH when given, else OUTLIB's (A167, A125), else T's OUTPATH, else
// WORK. The rows of every member are written before any member is put in
// place, and the output entry is defined only once every member was put in
// place, so a run that fails (or dies) before that leaves the previous
// output entry as it was.
//
// A run reads the name lists and records it is handed and keeps none of
// them: the names are copied into its own strings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abi/counted_str.h"
#include "abi/kernel_records.h"
#include "platform/kernel/def.h"
#include "platform/store/dataset_writer.h"
#include "platform/store/member.h"

namespace qel::kernel {

class Connection;

// The names of a kernel name list from its head, in order; an empty list
// (null head) gives none.
std::vector<std::string> names_of(const void* head);

class Runs {
 public:
  explicit Runs(Connection& conn) : conn_(conn) {}

  // Where a run's members go: the library (its directory and libref) and the
  // directory's host path, as the output entry records them.
  struct Target {
    store::Library lib;
    std::string path;
    std::string libref;
  };
  // The target of OUTPATH (a directory that must exist), else of OUTLIB (an
  // assigned libref; blank for none), else T's OUTPATH, else WORK. False
  // with the reason.
  bool target(std::string_view outpath, std::string_view outlib, Target* out, std::string* why);

  // The members of one output being written, then put in place together.
  class Output {
   public:
    Output(Runs& runs, Target target) : runs_(runs), target_(std::move(target)) {}
    // Starts a member with its variables; false with the reason.
    bool begin(std::string_view member, std::span<const store::VarDecl> vars, std::string* why);
    // A row of the member begun last.
    bool row(std::span<const store::Cell> cells, std::string* why);
    bool row(std::initializer_list<store::Cell> cells, std::string* why) {
      return row(std::span<const store::Cell>(cells.begin(), cells.size()), why);
    }
    // Puts every member in place, in the order begun, then defines the output
    // entry `name` from `def` (NAME, PATH and LIBREF are added) and stages
    // it. False with the reason; the entry is then as it was.
    bool finish(std::string_view name, Def def, std::string* why);
    const Target& target() const { return target_; }

   private:
    struct Member {
      std::string name;
      std::unique_ptr<store::DataSetWriter> writer;
    };
    Runs& runs_;
    Target target_;
    std::vector<Member> members_;
  };

  // A177: the project's positions valued as their data says.
  int32_t project(void* project, double date, const char* currency, const counted_str* out,
                  const counted_str* outpath, const void* input_names, int32_t report,
                  const void* run_control);
  // A167: the market data as of the date.
  int32_t rates(const void* rftrans, const void* project_methods, const void* data, double date,
                const counted_str* out, const counted_str* outpath, const char* outlib);
  // A125: the positions of a transaction file valued as their data says.
  int32_t prices(const counted_str* tfile, const void* filters, const void* rftrans,
                 const void* project_methods, const void* data, double date, const char* currency,
                 const counted_str* out, const counted_str* outpath, const char* outlib);
  // Defines the output entry `name` (owner T) from `def` and stages it; on a
  // failure the previous definition, or none, is put back. False with the
  // reason.
  bool define_output(std::string_view name, const Def& def, std::string* why);

 private:
  void log(const std::string& line) const;
  Connection& conn_;
};

// The slots, each behind the kernel's slot wrapper.
int32_t slot_file_resolve(rskcon* c, const counted_str* name, counted_str* path,
                          int32_t mode);  // A165
int32_t slot_project_execute(rskcon* c, void* project, double date, const char* currency,
                             const counted_str* out, const counted_str* out_path, void* run_options,
                             void* input_names, int32_t report, int32_t zero, void* run_control,
                             const char* blank_name);  // A177
int32_t slot_rates_compute(rskcon* c, void* rftrans, void* project_methods, void* data, double date,
                           const counted_str* out, const counted_str* out_path,
                           const char* out_lib);  // A167
int32_t slot_tfile_price(rskcon* c, const counted_str* tfile, void* filters, void* rftrans,
                         void* project_methods, void* data, double date, const char* currency,
                         const counted_str* out, const counted_str* out_path,
                         const char* out_lib);  // A125

}  // namespace qel::kernel
