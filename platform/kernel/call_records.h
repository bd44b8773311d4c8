// The records the call log copies from a slot's arguments, so that a test
// (or `qelhost --trace kernel`) sees exactly what a caller handed the kernel:
// the run-control record and portfolio block of a project run, the name
// lists of the runs, the filter chains of the transaction files. One
// specialisation per slot that is handed such records; every other slot
// copies nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/host_services.h"
#include "abi/kernel_records.h"
#include "platform/kernel/call_log.h"

namespace qel::kernel {

// `size` bytes at `p` (nothing for null).
void copy_bytes(std::vector<CallRecord>& out, const char* name, const void* p, std::size_t size);
// The names of a kernel name list from its head node, in order.
void copy_name_list(std::vector<CallRecord>& out, const char* name, const void* head);
// The filter names of a filter-node chain from its head, in chain order.
void copy_filter_chain(std::vector<CallRecord>& out, const char* name, const void* head);

template <class Row>
struct RecordCopies {
  template <class... A>
  static void copy(std::vector<CallRecord>&, const A&...) {}
};

template <>
struct RecordCopies<svc::appa_project_execute> {
  static void copy(std::vector<CallRecord>& out, rskcon*, void*, double, const char*,
                   const counted_str*, const counted_str*, void*, void* input_names, int32_t,
                   int32_t, void* run_control, const char*) {
    copy_bytes(out, "run_control", run_control, sizeof(rsk_run_control));
    if (run_control != nullptr)
      copy_bytes(out, "portfolio", static_cast<const rsk_run_control*>(run_control)->portfolio,
                 sizeof(rsk_portfolio));
    copy_name_list(out, "input_names", input_names);
  }
};

template <>
struct RecordCopies<svc::appa_rates_compute> {
  static void copy(std::vector<CallRecord>& out, rskcon*, void* rftrans, void* methods, void* data,
                   double, const counted_str*, const counted_str*, const char*) {
    copy_name_list(out, "rftrans", rftrans);
    copy_name_list(out, "project_methods", methods);
    copy_name_list(out, "data", data);
  }
};

template <>
struct RecordCopies<svc::appa_tfile_price> {
  static void copy(std::vector<CallRecord>& out, rskcon*, const counted_str*, void* filters,
                   void* rftrans, void* methods, void* data, double, const char*,
                   const counted_str*, const counted_str*, const char*) {
    copy_name_list(out, "filters", filters);
    copy_name_list(out, "rftrans", rftrans);
    copy_name_list(out, "project_methods", methods);
    copy_name_list(out, "data", data);
  }
};

template <>
struct RecordCopies<svc::appa_tfile_create> {
  static void copy(std::vector<CallRecord>& out, rskcon*, void*, const counted_str*,
                   const counted_str*, int32_t, void* filters, const char*) {
    copy_filter_chain(out, "filters", filters);
  }
};

template <>
struct RecordCopies<svc::appa_instfile_filter> {
  static void copy(std::vector<CallRecord>& out, rskcon*, void*, void* filters) {
    copy_filter_chain(out, "filters", filters);
  }
};

template <>
struct RecordCopies<svc::appa_datasrc_open> {
  static void copy(std::vector<CallRecord>& out, rskcon*, void*, int32_t, int32_t, void* options,
                   int32_t, int32_t, int32_t) {
    copy_bytes(out, "options", options, sizeof(rsk_open_options));
  }
};

}  // namespace qel::kernel
