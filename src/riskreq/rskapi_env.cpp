// The environment handlers: open, new, save as, the information of the
// current environment, whether it changed, package symbols, whether it can
// be written, and the changed mark.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "abi/appendage_b_records.h"
#include "abi/host_store.h"
#include "src/riskreq/rskapi_env_info.h"
#include "src/riskreq/rskapi_env_tree.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::counted_name;
using qel::riskreq::env_tree_add_inherited;
using qel::riskreq::first_letter;
using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;
using qel::riskreq::message_room;
using qel::riskreq::put_text;
using qel::riskreq::trimmed_length;

namespace {
// The size the counterparty and mitigation parts are started with.
constexpr int32_t part_size_hint = 20;
// UPDATEWEV when the request does not give it.
constexpr int16_t default_update_wev = 2;

// An appendage-B status of a part's save, read and given back: its code,
// and in `message` (room bytes) what to tell when the code is not 0: the
// status's own message, else that the part (`word`) could not be saved. No
// status at all is a failure too.
int32_t take_status(appb_control* control, appb_status* status, const char* word, char* message,
                    int32_t room) {
  const int32_t rc = status != nullptr ? status->rc : 1;
  const int length = status != nullptr && status->message.text != nullptr ? status->message.length : 0;
  if (rc != 0 && length > 0)
    std::snprintf(message, static_cast<std::size_t>(room), "%.*s", length, status->message.text);
  else if (rc != 0)
    std::snprintf(message, static_cast<std::size_t>(room),
                  "The %s part of the environment could not be saved.", word);
  if (status != nullptr) appb_release_status(control, status);
  return rc;
}

// The package code of a symbol's type: upper-cased, trailing blanks not
// counted, RISK31 is 32, FUNDCL 2, anything else 33.
int32_t package_code(const char* type) {
  const int32_t n =
      type != nullptr ? trimmed_length(type, static_cast<int32_t>(std::strlen(type))) : 0;
  if (n != 6) return 33;
  char upper[6];
  for (int32_t i = 0; i < 6; ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[i])));
  if (std::memcmp(upper, "RISK31", 6) == 0) return 32;
  if (std::memcmp(upper, "FUNDCL", 6) == 0) return 2;
  return 33;
}

// The environment GetEnvInfo describes: the current one, else the
// temporary one.
const rsk_env* described(const rskcon* c) {
  return c->cur_env != nullptr ? c->cur_env : c->temp_env;
}

// Inserts INHERIT: a copy of T's stored INHERIT sublist, else an empty list.
bool inherit_item(rskcon* c, slist_ctx* lists, SLIST* result, const rsk_env* t) {
  SLIST* inherit = nullptr;
  const int32_t inherit_id = host_slist_create(&inherit, lists, list_size_hint);
  if (inherit_id == 0 || inherit == nullptr) return false;
  if (host_slist_insert_list(result, inherit_id, -1, "INHERIT", 7) != 0) {
    host_slist_delete_id(inherit_id, slist_with_sublists, lists);
    return false;
  }
  const counted_str inherit_name{7, 7, "INHERIT"};
  int32_t stored_id = 0;
  if (appc_env_list_read(c, const_cast<rsk_env*>(t), &inherit_name, &stored_id, 0) == 0 &&
      stored_id != 0) {
    SLIST* stored = host_slist_from_id(stored_id, lists);
    int32_t sub_id = 0;
    bool copied = true;
    if (stored != nullptr && host_slist_get_list(stored, "INHERIT", 7, 1, 1, &sub_id, 0) == 0 &&
        sub_id != 0) {
      // The copy answers the target's id, 0 when it could not be made whole.
      if (SLIST* sub = host_slist_from_id(sub_id, lists))
        copied = host_slist_copy(sub, slist_with_sublists, inherit, lists) != 0;
    }
    host_slist_delete_id(stored_id, slist_with_sublists, lists);
    if (!copied) return false;
  }
  return true;
}

// GetEnvInfo's items; false when a list it needs cannot be made or an item
// cannot be inserted. INHERIT is written only for an inherit list id of 0.
bool env_info(rskcon* c, slist_ctx* lists, SLIST* result, int32_t inherit_list_id) {
  const rsk_env* e = described(c);
  const rsk_env* t = c->temp_env;
  if (result == nullptr || e == nullptr || t == nullptr) return false;
  char context[21];
  std::snprintf(context, sizeof context, "%020" PRIuPTR, reinterpret_cast<uintptr_t>(c));
  if (!put_text(result, "NAME", e->name, e->name_length) ||
      !put_text(result, "DESC", e->desc, e->desc_length) || !put_text(result, "PATH", e->path) ||
      !put_text(result, "LIBNAME", e->libref, trimmed_length(e->libref, 8)) ||
      !put_text(result, "OUTPATH", e->outpath) ||
      host_slist_insert_short(result, e->updatewev, -1, "UPDATEWEV", 9) != 0 ||
      !put_text(result, "RISKCONTEXT", context, 20) ||
      !put_text(result, "TEMPNAME", t->name, t->name_length) ||
      !put_text(result, "TEMPPATH", t->path) || !put_text(result, "TEMPOUTPATH", t->outpath))
    return false;

  // INHERIT: a copy of the stored list's INHERIT sublist, so that the reply
  // owns what it deletes; an empty list when none is stored.
  if (inherit_list_id == 0 && !inherit_item(c, lists, result, t)) return false;

  SLIST* complete = nullptr;
  const int32_t complete_id = host_slist_create(&complete, lists, list_size_hint);
  if (complete_id == 0 || complete == nullptr) return false;
  if (host_slist_insert_list(result, complete_id, -1, "COMPLETE", 8) != 0) {
    host_slist_delete_id(complete_id, slist_with_sublists, lists);
    return false;
  }
  env_tree_add_inherited(lists, complete, t);

  appc_entry_props_get(c, const_cast<rsk_props*>(&t->props), const_cast<rsk_env*>(t), "INHERIT", 7,
                       11, 1, result);
  return true;
}

}  // namespace

namespace qel::riskreq {

int32_t get_env_info(rskcon* c, slist_ctx* lists, SLIST* list, int32_t inherit_list_id) {
  if (env_info(c, lists, list, inherit_list_id)) return 0;
  msg_put(c->msg_selector, lst_msg_table, 'q', "get_env_info");
  return 1;
}

}  // namespace qel::riskreq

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

const char* rskapi_save_environment_as(RSKAPIZYT_HANDLE* handle, const char* name,
                                       int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  // The parts are saved first; a part that fails is reported once the
  // environment's own save has been tried.
  auto* control = static_cast<appb_control*>(handle->appb_control);
  char part_message[message_room] = {};
  int32_t part = take_status(control, appb_stub_save_counterparty_environment(control),
                             "counterparty", part_message, message_room);
  char mitigation_message[message_room] = {};
  const int32_t mitigation = take_status(control, appb_stub_save_mitigation_environment(control),
                                         "mitigation", mitigation_message, message_room);
  if (part == 0 && mitigation != 0) {
    part = mitigation;
    std::memcpy(part_message, mitigation_message, sizeof part_message);
  }
  rskcon* c = frame.connection();
  counted_str counted{};
  const char* shown = name != nullptr ? name : "";
  if (!counted_name(name, counted))
    frame.fail("%1zFail to save the environment as %s.", shown);
  else if (counted.length > 0 && appc_env_save_as(c, &counted, 0, 0) != 0)
    frame.fail("%1zFail to save the environment as %s.", shown);
  else if (counted.length == 0 && appc_env_save(c, 0) != 0)
    // A save in place is refused when another process saved the environment
    // since this one read it: say so, before the refresh below catches up.
    frame.fail(appc_env_changed(c, 1) != 0
                   ? "%1zFail to save the environment: another process saved it since it was "
                     "opened. Save it under another name, or open it again."
                   : "%1zFail to save the environment.");
  else if (part != 0)
    frame.fail("%s", part_message);
  appc_env_refresh(c);
  return frame.reply(length);
}

const char* rskapi_get_env_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  if (qel::riskreq::get_env_info(frame.connection(), frame.lists(), frame.result(), 0) != 0)
    frame.fail("%1zFailed to get information of the current environment.");
  return frame.reply(length);
}

const char* rskapi_is_current_env_changed(RSKAPIZYT_HANDLE* handle, const char* by_others,
                                          int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  int32_t changed = 0;
  if (first_letter(by_others) == 'B') {
    changed = appc_env_changed(c, 1);
  } else {
    changed = appc_env_changed(c, 0);
    if (c->options != nullptr && c->options->no_change != 0) changed = 0;
  }
  SLIST* result = frame.result();
  if (result == nullptr || host_slist_insert_num(result, changed, -1, nullptr, 0) != 0)
    frame.fail("%1zFailed to get information of the current environment.");
  return frame.reply(length);
}

const char* rskapi_add_package_symbol(RSKAPIZYT_HANDLE* handle, const char* name, const char* type,
                                      const char* description, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  counted_str counted_name_{};
  counted_str counted_desc{};
  if (!counted_name(name, counted_name_) || !counted_name(description, counted_desc)) {
    frame.fail("%1zCannot add package %*s to symbol table.", 0, "");
    return frame.reply(length);
  }
  // The symbol's 8-character field, and the package code of its type.
  char symbol[8];
  std::memset(symbol, ' ', sizeof symbol);
  std::memcpy(symbol, counted_name_.text, std::min<std::size_t>(counted_name_.length, 8));
  const int32_t code = package_code(type);
  if (appc_package_symbol_add(frame.connection(), symbol, &counted_name_, &counted_desc, code) != 0)
    frame.fail("%1zCannot add package %*s to symbol table.", static_cast<int>(counted_name_.length),
               counted_name_.text);
  return frame.reply(length);
}

const char* rskapi_check_env_write_status(RSKAPIZYT_HANDLE* handle, const char* env_name,
                                          int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  // The catalog tested is the temporary environment's; the name given only
  // names it in the message.
  const rsk_env* t = frame.connection()->temp_env;
  counted_str shown{};
  if (!counted_name(env_name, shown) || shown.length == 0) {
    const auto n = static_cast<uint16_t>(t != nullptr ? std::max<int16_t>(t->name_length, 0) : 0);
    shown = {n, n, t != nullptr ? t->name : ""};
  }
  host_catalog_req request{};
  void* catalog = nullptr;
  int32_t rc = -1;
  if (t != nullptr && t->name_length > 0 && t->name_length <= 32) {
    std::memcpy(request.libref, t->libref, sizeof request.libref);
    request.catalog_length = t->name_length;
    std::memcpy(request.catalog, t->name, static_cast<std::size_t>(t->name_length));
    request.mode = host_catalog_update_existing;
    rc = host_lib_catalog_open(&request, &catalog);
  }
  if (rc < 0)
    frame.fail("%1zEnvironment %*s is not writable.", static_cast<int>(shown.length), shown.text);
  // Only a catalog that was opened is closed.
  if (rc >= 0 && catalog != nullptr) host_lib_catalog_close(catalog, 0);
  return frame.reply(length);
}

const char* rskapi_set_flag_changed(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  frame.connection()->env_changed = 1;
  return frame.reply(length);
}

}  // extern "C"
