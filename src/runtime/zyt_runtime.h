// The small runtime a server-component module needs around the host's
// component engine: finding (and if need be starting) the engine service and
// making a call environment from it, making a caller-sized environment through
// an engine (loading the engine module when the caller has none), printing
// trace text with a UTF-16 format through a host status object, and reporting
// a code through a call environment. Failures are return codes; none of these
// keep state of their own.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "abi/host_statuses.h"
#include "abi/zyt_engine.h"

extern "C" {

// Results of zyt_kavu_find besides 0: zyt_service_down, zyt_service_not_started.
// What zyt_ctx_init raises and answers when no engine could be had:
// zyt_engine_missing; what it raises first when the engine module cannot be
// loaded: zyt_engine_module_missing (its insertion is the module's UTF-16
// name). All in abi/host_statuses.def.
inline constexpr int32_t zyt_engine_raise_level = 4;

// Level of the trace printers' output, and the room of their own buffer in
// UTF-16 units; a rewritten format that needs more goes to the allocator (or
// to the fixed text below).
inline constexpr int32_t zyt_trace_level = 1;
inline constexpr int64_t zyt_trace_buffer_units = 250;
inline constexpr char16_t zyt_trace_overlong_text[] =
    u"***** Trace format string exceeded maximum length - ignoring ...";

// Fills the 200-byte environment `out` from the engine service: the override's
// descriptor when it names one, else the one registered as "__KAVU_SERVICE"
// (starting the service through "__ZYT_KAVUSTART_CALLBACK" when it is absent
// and not marked down). `size` is not read. 0, zyt_service_down or
// zyt_service_not_started (after reporting the host's status through
// host_kernel_rc_report); on failure `out` is all zeros.
int32_t zyt_kavu_find(zyt_ctx* out, int32_t size, const zyt_service_override* override);

// Initialises a caller's environment block of `size` bytes through the engine
// in `cell` or, when there is none, through the engine of the extension module
// "zytvxen" (loaded and released on every such call). The engine's result, or
// zyt_engine_missing after raising on the host status object.
int32_t zyt_ctx_init(void* env, int64_t size, zyt_engine** cell);

// Prints at level 1 through the status object of the trace context, "%s" in
// the format rewritten as "%hs" (the insertions are 8-bit texts). Formats too
// long for the own buffer are rewritten in memory from the context's
// allocator. A missing context or status object, or a failed allocation,
// prints nothing.
void zyt_trace_printf(const zyt_trace_ctx* ctx, const char16_t* format, ...);

// The same with the status object given and never an allocation: a format too
// long for the own buffer prints zyt_trace_overlong_text instead.
void zyt_trace_printf_fixed(host_status_obj* status, const char16_t* format, ...);

// Component operation 10 of the environment with (env, code, value, the
// further arguments): the value is the first word of the environment's report
// record (zyt_ctx_report) or the thread object of its engine record
// (zyt_ctx_report_engine). A null environment reports nothing.
void zyt_ctx_report(zyt_ctx* env, int32_t code, ...);
void zyt_ctx_report_engine(zyt_ctx* env, int32_t code, ...);

}  // extern "C"
