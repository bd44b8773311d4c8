// GetProperty: the type word parsed, the object found by its kind's finder,
// and its items built by the list builders, whose failures are summed.
#include "src/riskreq/rskapi_properties.h"

#include <algorithm>
#include <cstring>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"
#include "src/runtime/status_reply.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;
using qel::riskreq::put_text;
using qel::riskreq::trimmed_length;

namespace {

// The width type words are compared in.
constexpr int32_t kWordWidth = 8;
// Room of a stored definition's dotted name.
constexpr int kDottedRoom = 84;
// The load state of a block that holds the stored properties.
constexpr uint8_t kLoaded = 2;
constexpr int32_t kVariableCode = 12;

using Finder = rsk_entry* (*)(rskcon*, const counted_str*);

// The type words in the order they are compared, each blank-filled to 8
// (CROSSCLASS and COUNTERPARTY match through their first 8 characters), and
// the finder GetProperty uses for the code: none for the variables (they
// have their own) and for the codes without one.
struct TypeWord {
  char word[kWordWidth + 1];
  int32_t code;
  Finder find;
};
const TypeWord kTypeWords[] = {
    {"VARIABLE", 12, nullptr},
    {"TRANSTYP", 8, nullptr},
    {"PROJECT ", 30, &appa_project_find},
    {"ANALYSIS", 34, &appa_analysis_find},
    {"CROSSCS ", 37, &appa_crossclass_find},
    {"CROSSCLA", 37, &appa_crossclass_find},
    {"PRS     ", 38, &appa_prs_find},
    {"TFILE   ", 39, &appa_tfile_find},
    {"INPUTDS ", 40, &appa_inputds_find},
    {"OUTPUT  ", 41, &appa_output_find},
    {"RISKREPO", 17, &appa_riskreport_find},
    {"TSOURCE ", 9, &appa_tsource_find},
    {"FILTER  ", 10, &appa_filter_find},
    {"TRANSDS ", 13, &appa_tdata_find},
    {"REPORT  ", 1, &appc_report_find},
    {"MODSPEC ", 6, &appa_modspec_find},
    {"MODFIT  ", 4, &appa_modfit_find},
    {"TIMEGRID", 18, &appa_timegrid_find},
    {"PARAMETE", 21, &appa_pmx_find},
    {"CALENDAR", 22, &appa_calendar_find},
    {"TRANSTAT", 23, &appa_transstats_find},
    {"ACTION  ", 24, &appa_action_find},
    {"RISK32  ", 33, &appc_risk32_find},
    {"FUNDCL  ", 2, &appc_fundcl_find},
    {"RISK31  ", 32, &appc_risk31_find},
    {"ENVIRONM", 11, nullptr},
    {"COUNTERP", 26, nullptr},
    {"MITIGATE", 27, nullptr},
    {"TRANSMAT", 28, &appa_tmx_find},
};
static_assert(std::size(kTypeWords) == 29);

Finder finder_of(int32_t code) {
  for (const TypeWord& t : kTypeWords)
    if (t.code == code) return t.find;
  return nullptr;
}

// A builder's count of failures; a negative answer is a failure too.
int32_t failures_of(int32_t result) { return result < 0 ? 1 : result; }

int32_t put(SLIST* list, const char* name, const char* text, int32_t length) {
  return put_text(list, name, text, length) ? 0 : 1;
}

}  // namespace

namespace qel::riskreq {

int32_t rsk_env_props_list(rskcon* c, const rsk_env* env, int32_t inhtype, SLIST* list) {
  if (env == nullptr) return 1;
  int32_t failed = put(list, "REALENV", env->qualified.text, env->qualified.length);
  // An object of the working environment is described by the one open.
  const rsk_env* shown = env == c->temp_env && c->cur_env != nullptr ? c->cur_env : env;
  const int32_t name_length =
      std::clamp<int32_t>(shown->name_length, 0, static_cast<int32_t>(sizeof shown->name));
  const int32_t desc_length =
      std::clamp<int32_t>(shown->desc_length, 0, static_cast<int32_t>(sizeof shown->desc));
  failed += put(list, "ENVNAME", shown->name, name_length);
  failed += put(list, "ENVDESC", shown->desc, desc_length);
  failed += put(list, "ENVPATH", shown->path.text, shown->path.length);
  failed += put(list, "ENVLIB", shown->libref, trimmed_length(shown->libref, 8));
  const char* inh = inhtype_name(inhtype);
  failed += put(list, "INHTYPE", inh, static_cast<int32_t>(std::strlen(inh)));
  return failed;
}

int32_t rsk_props_load_stored(rskcon* c, const rsk_env* env, const counted_str* entry, int32_t code,
                              rsk_props* block, slist_ctx* lists) {
  SLIST* stored = nullptr;
  const int32_t id = host_slist_create(&stored, lists, list_size_hint);
  if (id == 0 || stored == nullptr) {
    msg_put(c->msg_selector, lst_msg_table, 'q', "GET_PROPERTIES");
    return 1;
  }
  int32_t result = 1;
  char type[kWordWidth];
  if (env != nullptr && entry != nullptr && appc_objtype_entry_type(c, code, type) == 0) {
    // ENV.ENTRY.TYPE, ENV being "LIBREF.NAME"; a name that does not fit is
    // cut and then names no stored entry.
    char dotted[kDottedRoom];
    str_concat(dotted, kDottedRoom, '.', 3, env->qualified.text,
               static_cast<int>(env->qualified.length), entry->text,
               static_cast<int>(entry->length), type, str_trimlen(type, kWordWidth));
    if (host_slist_load_entry('R', dotted, id, type, 0) == 0) {
      appc_props_from_list(c, block, stored);
      result = 0;
    }
  }
  // The stored list goes whole, with the sublists the read made.
  host_slist_delete_id(id, slist_with_sublists, lists);
  return result;
}

int32_t rsk_entry_props_list(rskcon* c, rsk_entry* entry, SLIST* list, slist_ctx* lists) {
  int32_t failed = put(list, "NAME", entry->name.text, entry->name.length);
  if (entry->props.load_state < kLoaded)
    failed += rsk_props_load_stored(c, entry->env, &entry->catalog_name, entry->objtype,
                                    &entry->props, lists);
  failed += failures_of(appc_props_to_list(c, &entry->props, list));
  failed += rsk_env_props_list(c, entry->env, entry->inhtype, list);
  failed += failures_of(appc_entry_props_get(c, &entry->props, entry->env, entry->catalog_name.text,
                                             static_cast<int16_t>(entry->catalog_name.length),
                                             entry->objtype, 4, list));
  return failed;
}

int32_t rsk_var_props_list(rskcon* c, rsk_var* var, SLIST* list, slist_ctx* lists) {
  int32_t failed = put(list, "NAME", var->name.text, var->name.length);
  // A variable without environment (a system variable) has no stored
  // definition to read properties from.
  if (var->props.load_state < kLoaded && var->env != nullptr)
    failed += rsk_props_load_stored(c, var->env, &var->name, var->objtype, &var->props, lists);
  failed += failures_of(appc_props_to_list(c, &var->props, list));
  if (var->env != nullptr) return failed + rsk_env_props_list(c, var->env, var->inhtype, list);
  for (const char* empty : {"ENVNAME", "ENVDESC", "ENVPATH", "ENVLIB"})
    failed += put(list, empty, "", 0);
  return failed + put(list, "INHTYPE", "Special", 7);
}

}  // namespace qel::riskreq

extern "C" {

int32_t rskapi_object_type_code(const char* type, int32_t length) {
  const int32_t n = type != nullptr ? std::max(length, 0) : 0;
  char word[kWordWidth];
  std::memset(word, ' ', sizeof word);
  if (n > 0) std::memcpy(word, type, static_cast<std::size_t>(std::min(n, kWordWidth)));
  host_kernel_upcase(word, kWordWidth);
  for (const TypeWord& t : kTypeWords)
    if (std::memcmp(word, t.word, kWordWidth) == 0) return t.code;
  host_util_log_msg("%1zUnknown type: %*s", static_cast<int>(n), n > 0 ? type : "");
  return 0;
}

const char* rskapi_get_property(RSKAPIZYT_HANDLE* handle, const char* name, const char* type,
                                int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* result = frame.result();
  if (result == nullptr) return frame.reply(length);
  rskcon* c = frame.connection();
  const int32_t code =
      rskapi_object_type_code(type, type != nullptr ? static_cast<int32_t>(std::strlen(type)) : 0);
  counted_str counted{};
  const bool named = counted_name(name, counted);
  bool found = false;
  int32_t failed = 0;
  if (named && code == kVariableCode) {
    if (rsk_var* var = appa_var_find(c, &counted)) {
      found = true;
      failed = qel::riskreq::rsk_var_props_list(c, var, result, frame.lists());
    }
  } else if (const Finder find = named ? finder_of(code) : nullptr) {
    if (rsk_entry* entry = find(c, &counted)) {
      found = true;
      failed = qel::riskreq::rsk_entry_props_list(c, entry, result, frame.lists());
    }
  }
  if (!found || failed != 0) {
    // A name too long to look up is still named, as far as the message holds it.
    const char* shown = name != nullptr ? name : "";
    const auto shown_length =
        static_cast<int>(std::min<std::size_t>(std::strlen(shown), qel::riskreq::message_room));
    frame.fail("ERROR: fail to get properties of %*s", shown_length, shown);
  }
  return frame.reply(length);
}

}  // extern "C"
