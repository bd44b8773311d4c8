// The data-set services of vectors 203 and 39: request checks and libref
// resolution here, the reading itself in ds_reader; the store's fault points
// of the host's fault plan are looked at on the way.
#include "platform/store/ds_services.h"

#include <atomic>
#include <string>

#include "abi/host_files.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "platform/host/files/librefs.h"
#include "platform/host/host.h"
#include "platform/store/ds_reader.h"
#include "platform/store/store_status.h"

namespace qel::platform {
namespace {

// Set once a per-row fault point was armed: until then reads and fetches
// never look at the fault plan.
std::atomic<bool> row_faults_armed{false};

// The status of fault point "store.<what>.<object>" for this pass, or 0.
int32_t take_fault(const char* what, const std::string& object) {
  // With no running host there is no plan to ask, so the call goes on unfaulted.
  Host* host = Host::running();
  if (host == nullptr) return 0;
  // For "open" and the object "LIB.MEMBER" the point asked is "store.open.LIB.MEMBER".
  std::string point = "store.";
  point += what;
  point += '.';
  point += object;
  return host->faults().take(point);
}

// The store's lines on what it read go to the running host's log.
void write_store_note(const std::string& line) {
  // The sink is process-wide, so the host is looked up for each line; without a running one the
  // line is dropped.
  if (Host* host = Host::running()) host->log().write(line);
}

int32_t host_ds_open(void** ds, const host_ds_open_request* request) {
  // The handle is nulled before any check, so each early return below leaves the caller with null
  // and not an old value.
  if (ds == nullptr) return host_request_invalid;
  *ds = nullptr;
  store::DsOpenArgs args;
  if (const int32_t s = store::ds_check_request(request, &args)) return s;
  // ds_check_request leaves the libref to this function. It is a field of 8 characters, passed
  // with its length because it need not end in a zero byte.
  const auto libref = host_libref_name(std::string_view(request->libref, 8));
  if (!libref) return host_request_invalid;
  Host* host = Host::running();
  if (host == nullptr) return host_request_invalid;
  const auto entry = host->part<HostLibrefs>().find(*libref);
  // A well-formed but unassigned libref gets its own status; a malformed one was already answered
  // with host_request_invalid.
  if (!entry)
    return store::store_fail(host_status_libref_unassigned, *libref, "the libref is not assigned");
  args.library = store::library_of(*entry);
  // The fault is asked for once the library is resolved, since its key is the resolved object
  // name. A negative status ends the open here, before any handle exists.
  const int32_t fault = take_fault("open", store::member_object(args.library, args.member));
  if (fault < 0) return fault;
  const int32_t status = store::ds_open(args, ds);
  // A real failure wins over an injected warning: with a fault of 4, a successful open answers 4
  // and the handle, while a failing one answers its own negative status.
  return status != 0 ? status : fault;
}

int32_t host_ds_close(void* ds, int32_t flags) { return store::ds_close(ds, flags); }

int32_t host_ds_attr(void* ds, int32_t code, void* out) {
  // ds_object gives null for anything but a live handle; the fault is then skipped and ds_attr
  // answers for the bad handle.
  if (const std::string* object = store::ds_object(ds)) {
    // The attribute code is part of the key, so code 5 asks "store.attr.LIB.MEMBER.5". The armed
    // status only has to be non-zero; its value is not passed on.
    if (take_fault("attr", *object + "." + std::to_string(code)) != 0) return host_ds_attr_unknown;
  }
  return store::ds_attr(ds, code, out);
}

int32_t host_ds_var_find(void* ds, const char* name, int32_t length, int32_t* varnum,
                         int32_t flags) {
  (void)flags;  // recorded by callers only
  return store::ds_var_find(ds, name, length, varnum);
}

int32_t host_lib_var_info(void* ds, int32_t varnum, host_var_desc* desc) {
  return store::ds_var_info(ds, varnum, desc);
}

int32_t host_ds_bind_new(void* ds, int32_t count, void** binding) {
  if (const std::string* object = store::ds_object(ds)) {
    if (const int32_t s = take_fault("bind", *object)) {
      // An injected failure nulls the binding too, so the caller has no stale pointer to free.
      if (binding != nullptr) *binding = nullptr;
      return s;
    }
  }
  return store::ds_bind_new(ds, count, binding);
}

int32_t host_ds_bind_var(void* binding, int32_t varnum, int32_t flags, void* target, int32_t length,
                         int32_t kind, void* reserved1, void* reserved2) {
  if (const std::string* object = store::ds_binding_object(binding)) {
    // This is the same point host_ds_bind_new asks, so the two share one count: for one new
    // binding with two variables, the third pass is the second variable.
    if (const int32_t s = take_fault("bind", *object)) return s;
  }
  return store::ds_bind_var(binding, varnum, flags, target, length, kind, reserved1, reserved2);
}

int32_t host_ds_bind_end(void* binding) { return store::ds_bind_end(binding); }
int32_t host_ds_bind_free(void* binding) { return store::ds_bind_free(binding); }

int32_t host_ds_bind_fetch(void* binding, int32_t flags) {
  (void)flags;
  // Relaxed order is enough because the flag only decides whether the plan is asked.
  if (row_faults_armed.load(std::memory_order_relaxed)) {
    if (const std::string* object = store::ds_binding_object(binding)) {
      if (const int32_t s = take_fault("fetch", *object)) return s;
    }
  }
  return store::ds_bind_fetch(binding);
}

int32_t host_ds_start(void* ds) { return store::ds_start(ds); }

int32_t host_ds_read(void* ds, int32_t mode) {
  // Other modes go straight to ds_read and use up no pass of the fault points.
  if (row_faults_armed.load(std::memory_order_relaxed) && mode == store::ds_read_next) {
    if (const std::string* object = store::ds_object(ds)) {
      if (const int32_t s = take_fault("read", *object)) {
        // Dropping the row keeps a failed read from leaving the previous row current, where a
        // fetch could take it for the new one.
        store::ds_drop_row(ds);
        return s;
      }
      // Asked only when the "read" point let the call through, so a read failed there does not
      // count here. Forcing the end on the handle makes later reads end as well.
      if (take_fault("end", *object) != 0) {
        store::ds_force_end(ds);
        return host_end_of_data;
      }
    }
  }
  return store::ds_read(ds, mode);
}

int32_t host_lib_read_finish(void* ds) { return store::ds_read_finish(ds); }

int32_t host_ds_note(void* ds, host_ds_position* position) { return store::ds_note(ds, position); }

int32_t host_ds_point(void* ds, int32_t mode, const host_ds_position* position) {
  return store::ds_point(ds, mode, position);
}

}  // namespace

void ds_fault(Host& host, std::string_view point, int32_t status, uint64_t nth, uint64_t count) {
  host.faults().fail(point, status, nth, count);
  // The flag goes up for a point of any kind and is not lowered again, so from the first arming on
  // each next-row read and each fetch asks the plan.
  row_faults_armed.store(true, std::memory_order_relaxed);
}

void install_ds_services(Host& host) {
  host.part<HostLibrefs>();
  // The sink is a plain function with no host bound to it, so installing for another host sets the
  // same one again.
  store::ds_set_note_sink(write_store_note);
  constexpr const char* unit = "store/ds_services";
  QEL_SERVE(host, unit, host_ds_open, host_ds_close, host_ds_attr, host_ds_var_find,
            host_lib_var_info, host_ds_bind_new, host_ds_bind_var, host_ds_bind_end,
            host_ds_bind_free, host_ds_bind_fetch, host_ds_start, host_ds_read,
            host_lib_read_finish, host_ds_note, host_ds_point);
}

}  // namespace qel::platform
