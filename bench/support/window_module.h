// A display module loaded into the bench host, with a list context for its
// window-method calls through the driver.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "bench/support/bench_host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"

namespace qel::bench {

struct WindowModule {
  // `name` from `directory`; `application` names the list context.
  WindowModule(const char* name, const char* application, const char* directory)
      : loader(host, directory),
        module(&loader.load(name)),
        lists(host.part<platform::HostLists>().new_context(application)) {}

  platform::Host& host = bench_host().host;
  platform::ModuleLoader loader;
  const platform::LoadedModule* module;
  slist_ctx* lists;

  platform::WindowMethods& methods() { return host.part<platform::WindowMethods>(); }
  // A method without arguments.
  std::optional<int32_t> plain(platform::WindowObject& on, int32_t slot, const char* name) {
    platform::RoutineCall c(lists);
    return methods().call(module, slot, on, name, c);
  }
  // A method with the return code and the message as its arguments, then
  // the texts and the integers; the return code, or -1 when the method did
  // not answer 0.
  int32_t with_rc(platform::WindowObject& on, int32_t slot, const char* name,
                  std::initializer_list<std::string_view> texts, std::string* message,
                  std::initializer_list<int32_t> ints = {}) {
    platform::RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    for (std::string_view t : texts) c.add_text(t);
    for (int32_t i : ints) c.add_int(i);
    if (methods().call(module, slot, on, name, c) != 0) return -1;
    if (message != nullptr) *message = std::string(c.text(msg));
    return c.list_id(rc);
  }
};

}  // namespace qel::bench
