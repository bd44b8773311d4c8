// The entry setters of SetObjectWCreate and SetObject: each defines one named
// object of the open environment from the request list through its kind's
// build call and saves it with that list in the working environment; and
// the list of currency codes, kept as the working environment's CURRENCY
// list. One table holds what differs between the members.
#include <cstdint>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_types.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::Frame;
using qel::riskreq::with_input;

namespace {

// A build call: the entry defined or replaced from the list, through `out`.
using BuildCall = int32_t (*)(rskcon* c, SLIST* list, slist_ctx* ctx, int32_t, int32_t,
                              rsk_entry** out, void* extra);

// How a member reads NAME: with the list accessor, which reports a missing
// item in the host's message table, or straight from the host list without
// a message.
enum class NameRead { reported, quiet };

struct EntrySetter {
  NameRead name_read;
  const char* missing_name;  // NAME absent
  BuildCall build;
  const char* build_failed;  // these two take the NAME (length, text)
  const char* save_failed;
  bool echoes;            // the request list is the reply's result
  bool raises_timegrids;  // the time grids changed
};

// Transaction data from the list, through the conversion the get and set
// requests share; no caller name for its messages.
int32_t tdata_build(rskcon* c, SLIST* list, slist_ctx* ctx, int32_t, int32_t, rsk_entry** out,
                    void*) {
  return tdata_from_slist(c, list, ctx, nullptr, 0, out, 0);
}

constexpr EntrySetter kPrs{NameRead::reported,
                           "Price rate set name not defined.",
                           &appc_prs_from_list,
                           "Error in setting price rate set %*s.",
                           "Error in setting price rate set %*s.",
                           true,
                           false};
constexpr EntrySetter kInputds{NameRead::reported,
                               "Error in input.",
                               &appc_inputds_from_list,
                               "Error in setting input data %*s.",
                               "Error in setting input data %*s.",
                               false,
                               false};
constexpr EntrySetter kAnalysis{NameRead::reported,
                                "Analysis name not defined.",
                                &appc_analysis_from_list,
                                "Error in setting analysis %*s.",
                                "Error in setting analysis %*s.",
                                true,
                                false};
constexpr EntrySetter kCrossClass{NameRead::reported,
                                  "Cross class name not defined.",
                                  &appc_crossclass_from_list,
                                  "Error in setting cross class %*s.",
                                  "Error in setting cross class %*s.",
                                  true,
                                  false};
constexpr EntrySetter kFilter{NameRead::quiet,
                              "%1zError in input",
                              &appc_filter_from_list,
                              "%1zError in setting position filter %*s.",
                              "%1zError in setting position filter %*s.",
                              false,
                              false};
constexpr EntrySetter kTdata{NameRead::quiet,
                             "%1zError in input.",
                             &tdata_build,
                             "%1zError defining TDATA.",
                             "%1zError in setting tdata %*s.",
                             false,
                             false};
constexpr EntrySetter kTmx{NameRead::reported,
                           "Transition matrix name not defined.",
                           &appc_tmx_from_list,
                           "Error in setting tmx %*s.",
                           "Error in setting tmx %*s.",
                           false,
                           false};
constexpr EntrySetter kPmx{NameRead::reported,
                           "Price rate set name not defined.",
                           &appc_pmx_from_list,
                           "Error in setting pmx %*s.",
                           "Error in setting pmx %*s.",
                           false,
                           false};
constexpr EntrySetter kRiskreport{NameRead::reported,
                                  "Error in input.",
                                  &appc_riskreport_from_list,
                                  "Error in setting report %*s.",
                                  "Error in setting report %*s.",
                                  true,
                                  false};
constexpr EntrySetter kTimegrid{NameRead::reported,
                                "Price rate set name not defined.",
                                &appc_timegrid_from_list,
                                "Error in setting time grid %*s.",
                                "Error in setting time grid %*s.",
                                true,
                                true};
constexpr EntrySetter kTransStats{NameRead::reported,
                                  "Portfolio statistics name not defined.",
                                  &appc_transstats_from_list,
                                  "Error in setting portfolio stats %*s.",
                                  "Error in setting portfolio stats %*s.",
                                  true,
                                  false};

constexpr char kUnbuilt[] = "%1zThe result of the request could not be built.";

// The request list again as the reply's result.
void echo(Frame& frame, SLIST* input) {
  SLIST* result = frame.result();
  // The copy answers the target's id, 0 when it could not be made whole.
  if (result != nullptr && host_slist_copy(input, slist_with_sublists, result, frame.lists()) == 0)
    frame.fail(kUnbuilt);
}

const char* set_entry(RSKAPIZYT_HANDLE* handle, const char* xml, int32_t* length,
                      const EntrySetter& s) {
  return with_input(handle, xml, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();
    counted_str name{0, 0, nullptr};
    const int32_t absent = s.name_read == NameRead::quiet
                               ? lst_get_char_quiet(input, "NAME", 4, &name)
                               : lst_get_char(input, "NAME", 4, &name, nullptr, 0);
    if (absent != 0) {
      frame.fail(s.missing_name);
      return frame.reply(length);
    }
    const int name_length = name.text != nullptr ? name.length : 0;
    const char* name_text = name.text != nullptr ? name.text : "";
    rsk_entry* entry = nullptr;
    // Nothing is saved when the build fails: the previous definition stays.
    if (s.build(c, input, frame.lists(), 0, 0, &entry, nullptr) != 0 || entry == nullptr) {
      frame.fail(s.build_failed, name_length, name_text);
      return frame.reply(length);
    }
    if (appc_entry_save(c, entry, input->id) != 0) {
      frame.fail(s.save_failed, name_length, name_text);
      return frame.reply(length);
    }
    if (s.raises_timegrids) c->timegrids_changed = 1;
    if (s.echoes) echo(frame, input);
    return frame.reply(length);
  });
}

}  // namespace

extern "C" {

const char* setTdataInfo(RSKAPIZYT_HANDLE* handle, int32_t, const char* inputXML, int32_t* length) {
  return set_entry(handle, inputXML, length, kTdata);
}
const char* setFilterInfo(RSKAPIZYT_HANDLE* handle, int32_t, const char* inputXML,
                          int32_t* length) {
  return set_entry(handle, inputXML, length, kFilter);
}
const char* setCrossClassInfo(RSKAPIZYT_HANDLE* handle, int32_t, const char* inputXML,
                              int32_t* length) {
  return set_entry(handle, inputXML, length, kCrossClass);
}
const char* setAnalysisInfo(RSKAPIZYT_HANDLE* handle, int32_t, const char* inputXML,
                            int32_t* length) {
  return set_entry(handle, inputXML, length, kAnalysis);
}
const char* setInputdsInfo(RSKAPIZYT_HANDLE* handle, int32_t, const char* inputXML,
                           int32_t* length) {
  return set_entry(handle, inputXML, length, kInputds);
}
const char* setPrsInfo(RSKAPIZYT_HANDLE* handle, int32_t, const char* inputXML, int32_t* length) {
  return set_entry(handle, inputXML, length, kPrs);
}
const char* setTransStatsInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return set_entry(handle, returnedXML, length, kTransStats);
}
const char* setTimegridInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return set_entry(handle, returnedXML, length, kTimegrid);
}
const char* setRiskreportInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  return set_entry(handle, returnedXML, length, kRiskreport);
}
const char* setParameterMatrixInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                   int32_t* length) {
  return set_entry(handle, returnedXML, length, kPmx);
}
const char* setTransitionMatrixInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                    int32_t* length) {
  return set_entry(handle, returnedXML, length, kTmx);
}

// The whole request list, whatever its items are named, becomes the working
// environment's CURRENCY list; the next save stores it.
const char* setCurrencyCodesList(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                 int32_t* length) {
  static constexpr char kCurrency[] = "CURRENCY";
  return with_input(handle, returnedXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();
    const counted_str name{sizeof kCurrency, sizeof kCurrency - 1, kCurrency};
    if (appc_env_list_persist(c, c->temp_env, input->id, &name, 0) != 0)
      frame.fail("%1zCannot persist the list of currency codes.");
    return frame.reply(length);
  });
}

}  // extern "C"
