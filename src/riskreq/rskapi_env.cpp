// The environment handlers: open, new, and the changed mark.
#include <cstdint>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/host_services.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;

namespace {
// The size the counterparty and mitigation parts are started with.
constexpr int32_t part_size_hint = 20;
// UPDATEWEV when the request does not give it.
constexpr int16_t default_update_wev = 2;
}  // namespace

extern "C" {

const char* rskapi_open_environment(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  const char* shown = name != nullptr ? name : "";
  counted_str counted{};
  rskcon* c = frame.connection();
  if (!counted_name(name, counted) ||
      appc_env_open(c, &counted, nullptr, 0, 0, 0, 0, 0, 0, nullptr, default_update_wev) != 0)
    frame.fail("%1zFailed to open the environment %s.", shown);
  else if (appa_cpty_connection_init(c, part_size_hint) != 0)
    frame.fail(
        "%1zFailed to open the environment %s. Counterparty connection failed to initialize.",
        shown);
  else if (appa_mit_connection_init(c, part_size_hint) != 0)
    frame.fail("%1zFailed to open the environment %s. Mitigation connection failed to initialize.",
               shown);
  return frame.reply(length);
}

const char* rskapi_new_environment(RSKAPIZYT_HANDLE* handle, const char* input_xml,
                                   int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  bool no_reply = false;
  SLIST* input = frame.read_input(input_xml, no_reply);
  if (no_reply) return nullptr;
  if (input != nullptr) {
    const counted_str name = frame.text_item(input, "NAME");
    if (name.length == 0) {
      frame.fail("%1zNo environment is given.");
    } else {
      const counted_str desc = frame.text_item(input, "DESC");
      const counted_str out_path = frame.text_item(input, "OUTPATH");
      const int32_t inherit = frame.list_item(input, "INHERIT", 0);
      const int16_t update_wev = frame.short_item(input, "UPDATEWEV", default_update_wev);
      if (appc_env_open(frame.connection(), &name, &desc, 0, 0, 0, 0, inherit, 1, &out_path,
                        update_wev) != 0)
        frame.fail("%1zFail to open the new environment %*s.", static_cast<int>(name.length),
                   name.text);
    }
  }
  return frame.reply(length);
}

const char* rskapi_set_flag_changed(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  frame.connection()->env_changed = 1;
  return frame.reply(length);
}

}  // extern "C"
