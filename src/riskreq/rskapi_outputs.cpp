// Output detail, report kinds and the file that opens a risk report.
#include "src/riskreq/rskapi_outputs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "abi/host_files.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_text.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/librefs.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;

namespace {

using qel::riskreq::put_text;
using qel::riskreq::view;

constexpr char kRoutine[] = "rskapi_get_output_detail";

// A name argument for the kernel. A name too long to count finds nothing;
// messages show at most the first kShown characters of any name.
constexpr int kShown = 1000;
struct Name {
  counted_str cs{0, 0, ""};
  bool usable = false;
  int shown = 0;
  const char* text = "";
  explicit Name(const char* t) : usable(counted_name(t, cs)), text(t != nullptr ? t : "") {
    if (!usable) cs = {0, 0, ""};
    shown = static_cast<int>(std::min<std::size_t>(std::strlen(text), kShown));
  }
};

int length_of(const counted_str& cs) { return cs.text != nullptr ? cs.length : 0; }
const char* text_of(const counted_str& cs) { return cs.text != nullptr ? cs.text : ""; }

// The result members an output may hold, in the order they are listed, with
// the message that labels each and the report kind each allows.
struct Member {
  const char* name;
  int32_t table, number;
  const char* kind;
};
constexpr std::array<Member, 30> kMembers = {{
    {"ERRORS", 874, 1186, nullptr},
    {"INSTVALS", 874, 1187, nullptr},
    {"MKTRATES", 598, 5102, nullptr},
    {"COMBINE", 598, 5103, nullptr},
    {"SUMMARY", 598, 5104, nullptr},
    {"SENS", 598, 5105, nullptr},
    {"SENS2", 598, 5111, nullptr},
    {"SCEN", 598, 5106, nullptr},
    {"DVAR", 598, 5112, nullptr},
    {"PLCURVE", 598, 5107, "ProfitLossCurvePlot"},
    {"PLSURF", 598, 5108, "ProfitLossSurfacePlot"},
    {"SIMSTAT", 598, 5121, "SimulationStatistics"},
    {"SIMDENS", 598, 5122, "SimulationDensityPlot"},
    {"SIMRFIM", 598, 5123, "SimulationSensitivityPlot"},
    {"SIMSTATE", 598, 5124, nullptr},
    {"SIMVALUE", 598, 5125, nullptr},
    {"SIMREPS", 598, 5126, nullptr},
    {"SIMRFS", 598, 5127, nullptr},
    {"MKTSTATE", 598, 5191, nullptr},
    {"ALLPRICE", 598, 5192, nullptr},
    {"SHOCKS", 598, 5193, nullptr},
    {"MODCOV", 598, 5194, nullptr},
    {"STATES", 598, 5180, nullptr},
    {"PRICES", 598, 5183, nullptr},
    {"OPTSUM", 598, 5136, nullptr},
    {"OPTVALUE", 598, 5137, nullptr},
    {"OPTRESLT", 598, 5138, nullptr},
    {"ALLCASHFLOW", 874, 1188, nullptr},
    {"PARTIALDUR", 598, 5114, nullptr},
    {"ALGAPS", 598, 5115, nullptr},
}};
// The kind with no member of its own, listed right after the row of SIMRFIM
// when SIMRFIM or SIMSTAT is a data set.
constexpr char kOverTime[] = "SimulationOverTime";
constexpr std::size_t kOverTimeAfter = 13;  // the row of SIMRFIM

// The report kinds, compared ignoring case with the length exact.
constexpr std::array<std::string_view, 6> kReportKinds = {
    "ProfitLossCurvePlot",  "ProfitLossSurfacePlot",     "SimulationDensityPlot",
    "SimulationStatistics", "SimulationSensitivityPlot", kOverTime};

bool is_report_kind(std::string_view name) {
  return std::any_of(kReportKinds.begin(), kReportKinds.end(), [&](std::string_view kind) {
    return kind.size() == name.size() &&
           std::equal(kind.begin(), kind.end(), name.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) ==
                    std::toupper(static_cast<unsigned char>(b));
           });
  });
}

constexpr char kDataSet[] = "DATASET ";
constexpr char kMddb[] = "MDDB    ";

bool is_member(const char* libref, const char* member, const char* type) {
  return rsk_member_exists(libref, member, static_cast<int32_t>(std::strlen(member)), type) == 0;
}

// A named text of the result list, replacing one of that name.
bool set_text(SLIST* list, std::string_view name, std::string_view text) {
  return host_slist_set_char(list, text.data(), static_cast<int32_t>(text.size()), name.data(),
                             static_cast<int32_t>(name.size()), 1, 1) == 0;
}

// Where a report entry is: its environment's qualified name, its catalog
// entry name (its name when that is empty) and its member name, joined by
// "." and cut to 84 characters.
constexpr int kLongestLocation = 84;
std::string_view location_of(const rsk_entry& report, char (&buffer)[kLongestLocation + 1]) {
  const rsk_env* env = report.env;
  const counted_str& entry = report.catalog_name.length > 0 ? report.catalog_name : report.name;
  const int member = qel::riskreq::trimmed_length(report.member, sizeof report.member);
  const int written = str_concat(buffer, -(kLongestLocation + 1), '.', 3,
                                 env != nullptr ? text_of(env->qualified) : "",
                                 env != nullptr ? length_of(env->qualified) : 0, text_of(entry),
                                 length_of(entry), report.member, member);
  return std::string_view(buffer,
                          static_cast<std::size_t>(std::clamp(written, 0, kLongestLocation)));
}

// The reports of the output's project into REPORTS: a report entry named by
// its location, a risk report named by the output; a name that is neither
// goes to the log and is passed over. False when an insertion failed.
bool list_project_reports(Frame& frame, const rsk_output& output, SLIST* reports) {
  rskcon* c = frame.connection();
  rsk_entry* entry = appa_project_find(c, &output.project);
  const auto* project =
      static_cast<const rsk_project*>(entry != nullptr ? appc_entry_object(c, entry, 0) : nullptr);
  if (project == nullptr) return true;
  bool listed = true;
  for (const rsk_name_link* link = project->reports; link != nullptr; link = link->next) {
    if (const rsk_entry* report = appc_report_find(c, &link->name)) {
      char buffer[kLongestLocation + 1];
      listed &= put_text(reports, location_of(*report, buffer), view(report->name));
    } else if (const rsk_entry* risk = appa_riskreport_find(c, &link->name)) {
      listed &= put_text(reports, view(output.name), view(risk->name));
    } else {
      host_util_log_msg("%2zReport %*s in project %*s cannot be found.", length_of(link->name),
                        text_of(link->name), length_of(project->name), text_of(project->name));
    }
  }
  return listed;
}

void output_detail(Frame& frame, const Name& name) {
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  if (result == nullptr) return;
  rsk_entry* entry = name.usable ? appa_output_find(c, &name.cs) : nullptr;
  if (entry == nullptr) return frame.fail("Can't find output %*s.", name.shown, name.text);
  auto* output = static_cast<rsk_output*>(appc_entry_object(c, entry, 4));
  if (output == nullptr)
    return frame.fail("ERROR in creating list for output %*s.", name.shown, name.text);

  // Each of the three results on its own: any failure fails the request.
  SLIST* datasets = nullptr;
  SLIST* mddb = nullptr;
  const bool written = appc_output_to_list(c, output, result, frame.lists(), 0, 0) == 0;
  const bool has_datasets = lst_get_sublist(result, "DATASET", 7, &datasets, kRoutine, 0) == 0;
  const bool has_mddb = lst_get_sublist(result, "MDDB", 4, &mddb, kRoutine, 0) == 0;
  if (!written || !has_datasets || !has_mddb || datasets == nullptr || mddb == nullptr)
    return frame.fail("Error in getting sublist for output %*s.", name.shown, name.text);
  // Filled afresh: only the members the library holds now.
  const int32_t empty = slist_keep_list | slist_with_sublists;
  host_slist_delete(datasets, empty, frame.lists());
  host_slist_delete(mddb, empty, frame.lists());

  if (appa_output_dir_find(c, output, entry->env, &output->directory) != 0) {
    set_text(result, "PATH", "Non-existent");
    set_text(result, "LIBNAME", " ");
    frame.send_result_on_failure();
    return frame.fail("Cannot find the directory for output %*s.", name.shown, name.text);
  }
  if (appc_output_libname_assign(c, entry) != 0)
    return frame.fail("Cannot assign libname for output %*s.", name.shown, name.text);
  const int32_t libref_length = qel::riskreq::trimmed_length(output->libref, sizeof output->libref);
  if (!set_text(result, "PATH", view(output->path)) ||
      !set_text(result, "LIBNAME", std::string_view(output->libref, libref_length)))
    return frame.fail("ERROR in creating list for output %*s.", name.shown, name.text);

  SLIST* reports = nullptr;
  if (host_slist_create(&reports, frame.lists(), qel::riskreq::list_size_hint) == 0 ||
      reports == nullptr)
    return frame.fail("Error in creating a new list for reports.");
  SLIST* mddb_members = (c->mddb_enabled & 1) != 0 ? mddb : nullptr;
  // A member or kind left out of a list would describe the output wrongly.
  bool listed = true;
  for (std::size_t row = 0; row < kMembers.size(); ++row) {
    const Member& m = kMembers[row];
    listed &= rsk_output_member_add(c, output->libref, m.name, datasets, mddb_members, m.table,
                                    m.number, reports, m.kind) == 0;
    if (row == kOverTimeAfter && (is_member(output->libref, "SIMRFIM", kDataSet) ||
                                  is_member(output->libref, "SIMSTAT", kDataSet)))
      listed &= put_text(reports, {}, kOverTime);
  }
  if (!listed) {
    host_slist_delete(reports, slist_with_sublists, frame.lists());
    return frame.fail("ERROR in creating list for output %*s.", name.shown, name.text);
  }
  if (lst_insert_sublist(result, reports->id, "REPORTS", 7, kRoutine, 0) != 0) {
    host_slist_delete(reports, slist_with_sublists, frame.lists());
    return frame.fail("Error in creating reports list.");
  }
  if (!list_project_reports(frame, *output, reports))
    return frame.fail("ERROR: fail to make reports list ");
}

void report_kind(Frame& frame, const Name& name) {
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  if (result == nullptr) return;
  int32_t code = -1;
  if (is_report_kind(std::string_view(name.text)))
    code = 2;
  else if (name.usable && appa_riskreport_find(c, &name.cs) != nullptr)
    code = 0;
  else if (name.usable && appc_report_find(c, &name.cs) != nullptr)
    code = 1;
  // The code goes with the reply whatever it is, -1 with status 1.
  if (host_slist_insert_num(result, code, -1, nullptr, 0) != 0)
    return frame.fail("%1zThe result of the request could not be built.");
  if (code == -1) {
    frame.send_result_on_failure();
    frame.fail("%*s is not a report.", name.shown, name.text);
  }
}

void open_info(Frame& frame, const Name& output_name, const Name& report_name,
               const char* option_flag) {
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  if (result == nullptr) return;
  const bool file_given = qel::riskreq::first_letter(option_flag) == 'F';
  const rsk_riskreport* report = nullptr;
  counted_str file = report_name.cs;
  if (!file_given) {
    rsk_entry* entry = report_name.usable ? appa_riskreport_find(c, &report_name.cs) : nullptr;
    report = static_cast<const rsk_riskreport*>(entry != nullptr ? appc_entry_object(c, entry, 1)
                                                                 : nullptr);
    if (report == nullptr)
      return frame.fail("Can't find report %*s.", report_name.shown, report_name.text);
    file = report->file;
  }
  // An output name that is empty or begins with a blank is the report's.
  counted_str out_name = output_name.cs;
  int shown = output_name.shown;
  const char* shown_text = output_name.text;
  if (output_name.text[0] == '\0' || output_name.text[0] == ' ') {
    if (report == nullptr) return frame.fail("No output is provided.");
    out_name = report->output;
    shown = std::min(length_of(out_name), kShown);
    shown_text = text_of(out_name);
  } else if (!output_name.usable) {
    out_name = {0, 0, ""};
  }
  rsk_entry* out_entry = out_name.length > 0 ? appa_output_find(c, &out_name) : nullptr;
  void* output = out_entry != nullptr ? appc_entry_object(c, out_entry, 4) : nullptr;
  if (output == nullptr) return frame.fail("Can't find output %*s.", shown, shown_text);
  // The path goes into a buffer of the host's path limit, its size given.
  char buffer[host_path_max + 1] = {};
  counted_str path{static_cast<uint16_t>(host_path_max), 0, buffer};
  if (appa_file_resolve(c, &file, &path, 1) != 0 || path.length > host_path_max)
    return frame.fail("%1zCannot find file %*s in report %*s.", std::min(length_of(file), kShown),
                      text_of(file), report_name.shown, report_name.text);
  if (!put_text(result, "FILE", std::string_view(buffer, path.length)))
    return frame.fail("%1zCannot insert file to list.");
  if (appc_report_macros_create(c, output) != 0) return frame.fail("%1zUnable to create macros.");
}

}  // namespace

extern "C" {

int32_t rsk_output_member_add(rskcon* c, const char* libref, const char* member, SLIST* datasets,
                              SLIST* mddb, int32_t label_table, int32_t label_number,
                              SLIST* reports, const char* kind) {
  // A label the catalog does not hold is the empty text.
  const char* label = nullptr;
  int32_t label_length = 0;
  if (msg_lookup(c != nullptr ? c->msg_selector : nullptr, label_table, label_number, &label,
                 &label_length) != 0 ||
      label == nullptr || label_length < 0) {
    label = "";
    label_length = 0;
  }
  const std::string_view name(member);
  const std::string_view value(label, static_cast<std::size_t>(label_length));
  bool listed = true;
  if (is_member(libref, member, kDataSet)) {
    listed &= put_text(datasets, name, value);
    if (kind != nullptr && kind[0] != '\0') listed &= put_text(reports, {}, kind);
  }
  if (mddb != nullptr && is_member(libref, member, kMddb)) listed &= put_text(mddb, name, value);
  return listed ? 0 : 1;
}

const char* rskapi_get_output_detail(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  output_detail(frame, Name(name));
  return frame.reply(length);
}

const char* rskapi_check_report_kind(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  report_kind(frame, Name(name));
  return frame.reply(length);
}

const char* rskapi_get_riskreport_open_info(RSKAPIZYT_HANDLE* handle, const char* outputName,
                                            const char* reportName, const char* optionFlag,
                                            int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  open_info(frame, Name(outputName), Name(reportName), optionFlag);
  return frame.reply(length);
}

}  // extern "C"
