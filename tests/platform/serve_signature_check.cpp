// Compiled by the build's layout checks, never linked: a row is served, or
// bound into an appendage's vector, only by an implementation of the row's
// prototype, and an appendage binds only its own slots, each once. With
// QEL_BAD=n one of these rules is broken and this file must not compile:
//   1  serve<> given a float where the row has a double
//   2  an appendage slot bound to an implementation of another prototype
//   3  a row of another vector bound into the appendage
//   4  one slot bound twice
#include "abi/appendage_vector.h"
#include "platform/host/host.h"

#ifndef QEL_BAD
#define QEL_BAD 0
#endif

namespace {

#if QEL_BAD == 1
int32_t insert_num(void*, float, int32_t, const char*, int32_t) { return 0; }
#else
int32_t insert_num(void*, double, int32_t, const char*, int32_t) { return 0; }
#endif

// Two rows of an appendage vector, shaped as the service table's tags.
struct row_open {
  static constexpr unsigned vector = 382, slot = 2;
  static constexpr const char* label = "row_open";
  using type = int32_t(void**, int32_t);
  static int32_t failure() { return -1; }
};
struct row_name {
  static constexpr unsigned vector = 382, slot = 7;
  static constexpr const char* label = "row_name";
  using type = const char*(void*);
  static const char* failure() { return nullptr; }
};

#if QEL_BAD == 2
int32_t open_impl(void**, int64_t) { return 0; }
#else
int32_t open_impl(void**, int32_t) { return 0; }
#endif
const char* name_impl(void*) { return ""; }
void report(unsigned, unsigned, const char*, const char*) {}

}  // namespace

void serve_insert_num(qel::platform::Host& host) {
  host.serve<qel::svc::host_slist_insert_num, &insert_num>("check");
}

void build_block() {
  [[maybe_unused]] const auto block = qel::appendage_vector<
#if QEL_BAD == 3
      381,
#else
      382,
#endif
      42, &report>(qel::bind<row_open, &open_impl>{}, qel::bind<row_name, &name_impl>{}
#if QEL_BAD == 4
                   ,
                   qel::bind<row_open, &open_impl>{}
#endif
  );
}
