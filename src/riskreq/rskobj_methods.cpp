// setMethod and rskapi_set_action: methods (actions) defined from their
// definition lists, and deleted with their entries recycled.
#include "src/riskreq/rskobj_methods.h"

#include <cstring>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::Frame;
using qel::riskreq::with_input;

namespace {

// The object type code of actions, and the report type of entries made here.
constexpr int32_t action_type_code = 24;
constexpr int32_t method_report_type = 2;
// ACTION: 1 and 2 define, 3 deletes.
constexpr int16_t action_define_first = 1;
constexpr int16_t action_delete = 3;

constexpr char method_failed[] = "%1zSetMethod failed for method %*s.";

// Deletes the environment's own method of that name: its object goes, the
// kernel lets the entry go (A181), and only then is the entry's source freed
// with its length and the record blanked and put on `action_free`. A name
// without an entry, or an inherited one, is left alone (true). False when
// the kernel kept the entry, which is then left as it is.
bool delete_method(rskcon* c, const counted_str& name) {
  rsk_entry* e = appa_action_find(c, &name);
  if (e == nullptr || e->inhtype == rsk_inh_inherited) return true;
  if (e->object != nullptr) appa_action_delete(c, e->object, 0, e->inhtype);
  e->object = nullptr;
  if (appa_entry_list_remove(c, &c->objects->actions, &e->name) != 0) return false;
  // The source length is the 16-bit field at +0x90, its block that long.
  const auto source_length = static_cast<int16_t>(e->props.head.size);
  if (source_length > 0 && e->props.head.text != nullptr)
    c->allocator->free(c->allocator, const_cast<char*>(e->props.head.text),
                       static_cast<uint64_t>(source_length), 0);
  std::memset(e, 0, sizeof *e);
  e->link = c->kernel_rec->action_free;
  c->kernel_rec->action_free = e;
  c->env_changed = 1;
  return true;
}

}  // namespace

extern "C" {

const char* setMethod(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length) {
  return with_input(
      handle, inputXML, length,
      [&](Frame& frame, SLIST* input) -> const char* {
        rskcon* c = frame.connection();
        counted_str name{0, 0, nullptr};
        if (lst_get_char(input, "NAME", 4, &name, "setMethod", 0) != 0) {
          frame.fail("%1zMethod name not defined.");
          return frame.reply(length);
        }
        int16_t action = 0;
        if (lst_get_short(input, "ACTION", 6, &action, "setMethod", 0) != 0 ||
            action < action_define_first || action > action_delete) {
          frame.fail("%1zMethod action not defined.");
          return frame.reply(length);
        }
        if (action == action_delete) {
          if (!delete_method(c, name)) {
            frame.fail(method_failed, static_cast<int>(name.length), name.text);
            return frame.reply(length);
          }
        } else {
          // The entry the kernel gives may be none: nothing is written through it.
          rsk_entry* e = nullptr;
          appc_entry_create(c, &c->objects->actions, &name, &name, c->temp_env, 1, &name,
                            action_type_code, &e);
          if (e == nullptr) {
            frame.fail(method_failed, static_cast<int>(name.length), name.text);
            return frame.reply(length);
          }
          e->report_type = method_report_type;
          if (appc_action_from_list(c, input, frame.lists(), 0, 0, nullptr, e) != 0) {
            frame.fail(method_failed, static_cast<int>(name.length), name.text);
            return frame.reply(length);
          }
        }
        c->temp_env->methods_changed = 1;
        c->actions_changed = 1;
        return frame.reply(length);
      },
      "Invalid xml in SetMethod");
}

const char* rskapi_set_action(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length) {
  return with_input(handle, inputXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();
    counted_str name{0, 0, nullptr};
    if (lst_get_char(input, "NAME", 4, &name, "rskapi_set_action", 0) != 0) {
      frame.fail("%1zAction name not defined.");
      return frame.reply(length);
    }
    rsk_entry* e = nullptr;
    int32_t failed = appc_action_from_list(c, input, frame.lists(), 0, 0, &e, nullptr);
    // Only a built entry is stored.
    if (failed == 0) failed = e != nullptr ? appc_entry_save(c, e, input->id) : 1;
    if (failed != 0) {
      frame.fail("%1zFailed to set Action %*s.", static_cast<int>(name.length), name.text);
      return frame.reply(length);
    }
    c->actions_changed = 1;
    return frame.reply(length);
  });
}

}  // extern "C"
