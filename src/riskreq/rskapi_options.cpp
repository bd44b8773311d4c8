// The option, trace, environment-name and search-path handlers of GetLists
// and SetObject.
#include "src/riskreq/rskapi_options.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::Frame;
using qel::riskreq::with_input;

namespace qel::riskreq {

int32_t switch_value(double value) {
  if (std::isnan(value)) return 0;  // the host's missing value is a NaN
  const double whole = std::trunc(value);
  if (whole <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (whole >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(whole);
}

namespace {

int32_t fill(const rsk_env* env, SLIST* list, std::vector<const rsk_env*>& path) {
  if (env == nullptr) return 1;
  // An environment met again on its own path would be walked for ever.
  for (const rsk_env* on : path)
    if (on == env) return 1;
  if (path.size() > static_cast<std::size_t>(max_env_depth)) return 1;
  path.push_back(env);
  const rsk_inherit_link* link = env->inherited;
  for (int32_t i = 0; i < env->inherited_count && link != nullptr; ++i, link = link->next)
    if (fill(link->env, list, path) != 0) return 1;
  path.pop_back();
  const int32_t name_length = env->name_length < 0 ? 0
                              : env->name_length > static_cast<int32_t>(sizeof env->name)
                                  ? static_cast<int32_t>(sizeof env->name)
                                  : env->name_length;
  return lst_insert_char(list, &env->path, env->name, name_length, "", 0) != 0 ? 1 : 0;
}

}  // namespace

int32_t env_names_fill(const rsk_env* env, SLIST* list) {
  std::vector<const rsk_env*> path;
  return fill(env, list, path);
}

}  // namespace qel::riskreq

namespace {

constexpr char kUnbuilt[] = "%1zThe result of the request could not be built.";

// The request list again as the reply's result (the setters echo what they
// were given).
void echo(Frame& frame, SLIST* input) {
  SLIST* result = frame.result();
  // The copy answers the target's id, 0 when it could not be made whole.
  if (result != nullptr && host_slist_copy(input, slist_with_sublists, result, frame.lists()) == 0)
    frame.fail(kUnbuilt);
}

// A getter that lists what one kernel call writes into the result.
template <class Fill>
const char* list_by(RSKAPIZYT_HANDLE* handle, int32_t* length, Fill fill, const char* failure) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  if (fill(frame.connection(), frame.result()) != 0) frame.fail(failure);
  return frame.reply(length);
}

// A setter that hands the request list to one kernel call and echoes it:
// the call's nonzero answer fails the request with `failure`, unless
// `failure` is null (the answer is not read).
template <class Set>
const char* set_by(RSKAPIZYT_HANDLE* handle, const char* xml, int32_t* length, Set set,
                   const char* failure) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  bool no_reply = false;
  SLIST* input = frame.read_input(xml, no_reply);
  if (no_reply) return nullptr;
  if (input != nullptr) {
    if (set(frame.connection(), input) != 0 && failure != nullptr)
      frame.fail(failure);
    else
      echo(frame, input);
  }
  return frame.reply(length);
}

// The debug switches in the order they are read, each with its place among
// rskcon.debug (-1: the timer).
struct DebugKey {
  const char* name;
  int index;
};
constexpr DebugKey kDebugKeys[] = {
    {"DEBUG", 0},  {"DEBUGD", 3},  {"DEBUGA", 1},  {"DEBUGC", 2},  {"DEBUGF", 5},  {"DEBUGG", 6},
    {"DEBUGM", 7}, {"DEBUGO", 8},  {"DEBUGP", 9},  {"DEBUGR", 10}, {"DEBUGX", 13}, {"DEBUGAF", 14},
    {"DEBUGE", 4}, {"DEBUGT", 11}, {"DEBUGV", 12}, {"TIMER", -1},
};

}  // namespace

extern "C" {

const char* getRunTraceOptions(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return list_by(handle, length, appc_runtrace_to_list,
                 "ERROR: Error encounter in creating the trace options list.");
}

const char* getStaticTraceOptions(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return list_by(handle, length, appc_statictrace_to_list,
                 "ERROR: Error encounter in creating the static trace options list.");
}

const char* getEnvOptions(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return list_by(
      handle, length,
      [](rskcon* c, SLIST* list) {
        return appc_options_to_list(c, list, &c->options->env_options);
      },
      "%1zError encounter in creating the environment option list.");
}

const char* getEnvNameList(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return list_by(
      handle, length,
      [](rskcon* c, SLIST* list) {
        return list != nullptr ? qel::riskreq::env_names_fill(c->temp_env, list) : 1;
      },
      "%1zFail to retrieve name list for the environment.");
}

const char* getSearchPaths(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* result = frame.result();
  if (result == nullptr) return nullptr;
  for (const rsk_searchlib* node = frame.connection()->search_libs; node != nullptr;
       node = node->next) {
    const std::string libref(node->libref, static_cast<std::size_t>(qel::riskreq::trimmed_length(
                                               node->libref, sizeof node->libref)));
    // An item that cannot be inserted ends the request without a reply.
    if (lst_insert_char(result, &node->path, libref.c_str(), static_cast<int32_t>(libref.size()),
                        "", 0) != 0)
      return nullptr;
  }
  return frame.reply(length);
}

const char* setDebugOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return with_input(handle, returnedXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();
    // Each switch is set as soon as it is read; the first key missing stops
    // the update and leaves those set before as they now are.
    for (const DebugKey& key : kDebugKeys) {
      double value = qel::runtime::host_missing();
      if (host_slist_get_num(input, key.name, static_cast<int32_t>(std::strlen(key.name)), 1, 1,
                             &value, qel::runtime::host_missing()) != 0) {
        frame.fail(key.index == 0 ? "%1zCannot get debug options" : "%1zCannot get debugd options");
        return frame.reply(length);
      }
      const int32_t v = qel::riskreq::switch_value(value);
      if (key.index < 0)
        c->timer = v;
      else
        c->debug[key.index] = v;
    }
    echo(frame, input);
    return frame.reply(length);
  });
}

const char* setRunOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return set_by(
      handle, returnedXML, length,
      [](rskcon* c, SLIST* input) {
        appc_options_from_list(c, input, &c->options->run_options);  // its answer is not read
        return 0;
      },
      nullptr);
}

const char* setRunTraceOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return set_by(handle, returnedXML, length, appc_runtrace_from_list,
                "ERROR: Error encounter in setting the trace options list.");
}

const char* setStaticTraceOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                  int32_t* length) {
  return set_by(handle, returnedXML, length, appc_statictrace_from_list,
                "ERROR: Error encounter in setting the static trace options list.");
}

const char* setEnvOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return set_by(
      handle, returnedXML, length,
      [](rskcon* c, SLIST* input) {
        appc_options_from_list(c, input, &c->options->env_options);  // its answer is not read
        appc_envopts_apply(c);
        return 0;
      },
      nullptr);
}

const char* setSearchPaths(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return with_input(handle, returnedXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    const int32_t n = input->count;
    if (n <= 0) {
      frame.fail("%1zAt least one search path must be specified.");
      return frame.reply(length);
    }
    rskcon* c = frame.connection();
    // The path as it was, to be put back when any position fails.
    std::vector<std::string> previous;
    for (const rsk_searchlib* node = c->search_libs; node != nullptr; node = node->next)
      previous.emplace_back(node->path.text != nullptr ? node->path.text : "",
                            node->path.text != nullptr ? node->path.length : 0);
    appa_searchpath_clear(c);
    bool failed = false;
    for (int32_t position = 1; position <= n; ++position) {
      slist_text text{};
      // A position whose text cannot be had is not added.
      if (host_slist_get_char_at(input, position, &text) != 0 || text.length < 0 ||
          text.text == nullptr) {
        failed = true;
        continue;
      }
      if (appa_searchpath_add(c, text.text, text.length, 1, 0) != 0) failed = true;
    }
    if (failed) {
      // Nothing of the request stays: the previous path again, before anything
      // could keep it.
      appa_searchpath_clear(c);
      for (const std::string& path : previous)
        if (appa_searchpath_add(c, path.c_str(), static_cast<int32_t>(path.size()), 1, 0) != 0)
          host_util_log_msg("WARNING: The search path %*s is no longer there and is left out.",
                            static_cast<int>(path.size()), path.c_str());
      frame.fail("%1zERROR in adding search paths.");
      return frame.reply(length);
    }
    appc_searchpaths_commit(c);  // its answer is not read: the kernel logs a failure
    appc_env_refresh(c);
    return frame.reply(length);
  });
}

}  // extern "C"
