// qelriskg loaded into the bench host through the module loader, with a list
// context for the window-method calls the benchmarks make through the
// driver, as a display window makes them.
#pragma once

#include "bench/support/window_module.h"
#include "src/displays/riskg/context.h"

namespace qel::bench {

struct RiskgModule : WindowModule {
  explicit RiskgModule(const char* context_name)
      : WindowModule("qelriskg", context_name, QEL_MODULE_DIR) {}
};

inline rskg_context* context_of(const platform::WindowObject& on) {
  return on.instance.holder != nullptr ? static_cast<rskg_context*>(on.instance.holder->context)
                                       : nullptr;
}

}  // namespace qel::bench
