// The empty definitions a client fills in before it defines a kernel object
// (NewProjectInfo, NewRiskreportInfo, NewInputdsInfo, NewParameterMatrixInfo,
// NewTdataInfo, NewTsourceInfo, NewVariable, NewTransStatsInfo,
// NewTimegridInfo), and the currency display and risk-factor category
// setters.
#include "src/riskreq/rskapi_templates.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;

namespace {

// What an item of a template holds.
enum class Holds : uint8_t {
  text,     // `text`, or the empty text when null
  number,   // `number`
  missing,  // the host's missing value
  sublist,  // a new empty list
  options,  // a new list the kernel fills with the current environment options
};

// One item of a template, with the message its step fails with. A row
// `with_next` is tried together with the row after it: both are attempted
// before either result is looked at (for sublists: both lists made, then
// both inserted).
struct Row {
  const char* name;
  Holds holds;
  const char* failure;
  const char* text = nullptr;
  double number = 0;
  // The message when a sublist cannot be made; null: `failure`.
  const char* create_failure = nullptr;
  bool with_next = false;
};

constexpr char kProject[] = "Error in creating a new project.";
constexpr char kList[] = "Error in creating list.";
constexpr char kPriceRates[] = "Error in creating a new price rate set.";
constexpr char kColumnsRows[] = "Error in creating columns/rows slist";
constexpr char kMatrixItems[] = "%1zFail to create a empty list for parameter matrix.";
constexpr char kVariable[] = "Error in creating an empty variable list.";
constexpr char kStats[] = "Error in creating a new portfolio stats.";
constexpr char kStatsRest[] = "Error in creating a new crossclass.";

// The rows of each template, in the order their items appear. The template
// list itself failing to be made answers the first row's message.
const Row kProjectRows[] = {
    {"OBJTYPE", Holds::text, kProject, "PROJECT"},
    {"NAME", Holds::text, kProject},
    {"DESC", Holds::text, kProject},
    {"TRANSFILE", Holds::text, kProject},
    {"STATISTICS", Holds::text, kProject},
    {"NETSET", Holds::number, kProject},
    {"FILTERS", Holds::sublist, kProject},
    {"PRSLIST", Holds::sublist, kProject},
    {"ANALYSIS", Holds::sublist, kProject},
    {"OUT", Holds::text, kProject},
    {"OUTPATH", Holds::text, kProject},
    {"OUTLIB", Holds::text, kProject},
    {"REPORTS", Holds::sublist, kProject},
    {"OPTIONS", Holds::options, kProject},
    {"NUMERAIRE", Holds::text, kProject},
    {"CROSSCLASS", Holds::text, kProject},
    {"MODELS", Holds::sublist, kProject},
    {"INPUTDATA", Holds::sublist, kProject},
};

const Row kRiskreportRows[] = {
    {"OBJTYPE", Holds::text, kList, "RISKREPORT"},
    {"NAME", Holds::text, kList},
    {"FILENAME", Holds::text, kList},
    {"TYPE", Holds::text, kList, nullptr, 0, nullptr, true},
    {"SAMPOUT", Holds::text, kList},
};

const Row kInputdsRows[] = {
    {"OBJTYPE", Holds::text, kList, "INPUTDS"},
    {"NAME", Holds::text, kList},
    {"DESC", Holds::text, kList},
    {"TYPE", Holds::text, kList},
    {"INTERVAL", Holds::text, kList},
    {"MEMNAME", Holds::text, kList},
    {"VARIABLES", Holds::sublist, kList},
};

const Row kParameterMatrixRows[] = {
    {"OBJTYPE", Holds::text, kPriceRates, "PARAMETER"},
    {"NAME", Holds::text, kPriceRates, nullptr, 0, nullptr, true},
    {"INPUTDS", Holds::text, kPriceRates},
    {"COLUMNS", Holds::sublist, kMatrixItems, nullptr, 0, kColumnsRows, true},
    {"ROWS", Holds::sublist, kMatrixItems, nullptr, 0, kColumnsRows},
    {"TRANSFORM", Holds::number, kMatrixItems},
};

const Row kTdataRows[] = {
    {"OBJTYPE", Holds::text, kList, "TDATA"},
    {"NAME", Holds::text, kList},
    {"DESC", Holds::text, kList},
    {"FORMAT", Holds::text, kList},
    {"CLASSNAME", Holds::text, kList},
    {"LIBNAME", Holds::text, kList},
    {"MEMNAME", Holds::text, kList},
    {"VARIABLES", Holds::sublist, kList},
};

const Row kTsourceRows[] = {
    {"OBJTYPE", Holds::text, kList, "TSOURCE"},
    {"NAME", Holds::text, kList},
    {"DESC", Holds::text, kList},
    {"DATASETS", Holds::sublist, kList},
};

const Row kVariableRows[] = {
    {"OBJTYPE", Holds::text, kVariable, "VARIABLE"},
    {"KIND", Holds::text, kVariable},
    {"NAME", Holds::text, kVariable},
    {"LABEL", Holds::text, kVariable},
    {"TYPE", Holds::text, kVariable},
    {"ROLE", Holds::text, kVariable},
    {"FORMAT", Holds::text, kVariable},
    {"LENGTH", Holds::number, kVariable, nullptr, 1},
    {"DIMENSION", Holds::number, kVariable},
    {"DROP", Holds::number, kVariable},
    {"CURRENCY", Holds::text, kVariable},
    {"FROMCUR", Holds::text, kVariable},
    {"MATURITY", Holds::missing, kVariable},
    {"MUNIT", Holds::text, kVariable},
    {"MLEVEL", Holds::text, kVariable},
    {"REFNAME1", Holds::text, kVariable},
    {"REFNAME2", Holds::text, kVariable},
    {"CATEGORY", Holds::text, kVariable},
    {"SCALE", Holds::number, kVariable},
    {"QELNAME", Holds::text, kVariable},
};

const Row kTransStatsRows[] = {
    {"OBJTYPE", Holds::text, kStats, "TRANSTATS"},
    {"NAME", Holds::text, kStats},
    {"DESC", Holds::text, kStatsRest},
    {"STATISTICS", Holds::sublist, kStatsRest},
};

const Row kTimegridRows[] = {
    {"OBJTYPE", Holds::text, kPriceRates, "TIMEGRID"},
    {"NAME", Holds::text, kPriceRates},
    {"GRID", Holds::sublist, kPriceRates},
};

bool is_list(const Row& row) { return row.holds == Holds::sublist || row.holds == Holds::options; }

// Inserts one row's item at the end of the template (`id`: its list, for a
// sublist); the insert's answer, nonzero when it failed.
int32_t insert(SLIST* tpl, const Row& row, int32_t id) {
  switch (row.holds) {
    case Holds::text: {
      const char* text = row.text != nullptr ? row.text : "";
      const auto n = static_cast<uint16_t>(std::strlen(text));
      const counted_str value{n, n, text};
      return lst_insert_char(tpl, &value, row.name, -1, "", 0);
    }
    case Holds::number: return lst_insert_num(tpl, row.number, row.name, -1, "", 0);
    case Holds::missing:
      return lst_insert_num(tpl, qel::runtime::host_missing(), row.name, -1, "", 0);
    case Holds::sublist:
    case Holds::options: return lst_insert_sublist(tpl, id, row.name, -1, "", 0);
  }
  return 1;
}

// The lists of one group of rows made and not yet in the template; those
// still held when it goes are deleted.
struct GroupLists {
  slist_ctx* ctx;
  int32_t ids[2] = {0, 0};
  ~GroupLists() {
    for (int32_t id : ids)
      if (id != 0) host_slist_delete_id(id, slist_with_sublists, ctx);
  }
};

// Fills the template with the rows, one group (a row and those tried with
// it) at a time, stopping at the first group with a failing step; the
// message of that step, null when every item is in.
const char* fill(Frame& frame, SLIST* tpl, std::span<const Row> rows) {
  rskcon* c = frame.connection();
  for (std::size_t at = 0; at < rows.size();) {
    std::size_t end = at + 1;
    while (end < rows.size() && end - at < 2 && rows[end - 1].with_next) ++end;
    GroupLists lists{frame.lists()};
    // The group's lists first, each step looked at as it is made.
    for (std::size_t i = at; i < end; ++i) {
      const Row& row = rows[i];
      if (!is_list(row)) continue;
      const char* create_failure = row.create_failure != nullptr ? row.create_failure : row.failure;
      SLIST* list = nullptr;
      int32_t& id = lists.ids[i - at];
      id = host_slist_create(&list, frame.lists(), list_size_hint);
      if (id == 0 || list == nullptr) {
        id = 0;
        return create_failure;
      }
      if (row.holds == Holds::options &&
          appc_options_to_list(c, list, &c->options->env_options) != 0)
        return row.failure;
    }
    // Then every insert of the group, before any answer is looked at.
    const char* failure = nullptr;
    for (std::size_t i = at; i < end; ++i) {
      int32_t& id = lists.ids[i - at];
      if (insert(tpl, rows[i], id) != 0) {
        if (failure == nullptr) failure = rows[i].failure;
      } else {
        id = 0;  // the template holds it now
      }
    }
    if (failure != nullptr) return failure;
    at = end;
  }
  return nullptr;
}

// Answers the template of `rows` as the request's result.
const char* answer_template(RSKAPIZYT_HANDLE* handle, int32_t* length, std::span<const Row> rows) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* tpl = frame.result();
  const char* failure = tpl == nullptr ? rows.front().failure : fill(frame, tpl, rows);
  if (failure != nullptr) frame.fail(failure);
  return frame.reply(length);
}

}  // namespace

extern "C" {

const char* rskapi_new_project_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kProjectRows);
}

const char* rskapi_new_riskreport_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kRiskreportRows);
}

const char* rskapi_new_inputds_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kInputdsRows);
}

const char* rskapi_new_parameter_matrix_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kParameterMatrixRows);
}

const char* rskapi_new_tdata_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kTdataRows);
}

const char* rskapi_new_tsource_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kTsourceRows);
}

const char* rskapi_new_variable(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kVariableRows);
}

const char* rskapi_new_trans_stats_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kTransStatsRows);
}

const char* rskapi_new_timegrid_info(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  return answer_template(handle, length, kTimegridRows);
}

const char* rskapi_set_currency_display(RSKAPIZYT_HANDLE* handle, const char* currencyCode,
                                        int32_t displayFlag, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  // The kernel takes three characters: the code's first ones, blank-filled.
  const std::size_t n = currencyCode != nullptr ? strnlen(currencyCode, 3) : 0;
  char code[4] = "   ";
  if (n > 0) std::memcpy(code, currencyCode, n);
  if (appa_currency_set_display(frame.connection(), code, displayFlag) != 0) {
    counted_str name{};
    if (!qel::riskreq::counted_name(currencyCode, name)) name = {0, 0, ""};
    frame.fail("%1zCannot set display for currency %*s.", static_cast<int>(name.length),
               name.text != nullptr ? name.text : "");
  }
  return frame.reply(length);
}

const char* rskapi_set_rf_categories_list(RSKAPIZYT_HANDLE* handle, const char*, int32_t* length) {
  // The categories are accepted and not kept: the input is not read.
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  frame.result();
  return frame.reply(length);
}

}  // extern "C"
