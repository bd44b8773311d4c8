// Projects stored and run, rates and prices: the handlers hand the kernel
// what the request names (objects found by name, names in kernel name lists,
// codes of a fixed width, the records of a run) and answer its outcome. Every
// name list a handler builds is freed before it answers, however it ends.
#include "src/riskreq/rskapi_runs.h"

#include <algorithm>
#include <cstring>

#include "abi/host_files.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_options.h"
#include "src/riskreq/rskapi_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/plist.h"
#include "src/runtime/slist_access.h"
#include "src/runtime/status_reply.h"

using qel::riskreq::Frame;
using qel::riskreq::with_input;

namespace qel::riskreq {

std::array<char, 3> currency_code(std::string_view text) {
  std::array<char, 3> code;
  code.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), code.size()), code.begin());
  return code;
}

std::array<char, 8> libref_field(std::string_view text) {
  std::array<char, 8> libref;
  libref.fill(' ');
  if (!text.empty() && text.front() != ' ')
    std::copy_n(text.begin(), std::min(text.size(), libref.size()), libref.begin());
  return libref;
}

}  // namespace qel::riskreq

namespace {

using qel::riskreq::view;
using qel::riskreq::without_trailing_blanks;

// Text items a run reads default to one blank; a name is empty when it holds
// nothing but blanks.
constexpr char kBlank[] = " ";
constexpr char kInvalid[] = "Invalid inputXML";

bool is_empty(const counted_str& name) { return without_trailing_blanks(view(name)).empty(); }

int length_of(const counted_str& name) { return name.text != nullptr ? name.length : 0; }
const char* text_of(const counted_str& name) { return name.text != nullptr ? name.text : ""; }

// A kernel name list, {head, tail} from {0, 0}, that the kernel only borrows:
// the handler frees it once it holds a name, right after the kernel call or
// on whatever way out comes first.
class NameList {
 public:
  explicit NameList(rskcon* c) : c_(c) {}
  ~NameList() { release(); }
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  bool add(const counted_str& name) {
    return appa_namelist_add(c_, &head_, &tail_, text_of(name), length_of(name)) == 0;
  }
  void* head() const { return head_; }
  void release() {
    if (head_ != nullptr || tail_ != nullptr) appa_namelist_free(c_, &head_, &tail_);
    head_ = tail_ = nullptr;
  }

 private:
  rskcon* c_;
  void* head_ = nullptr;
  void* tail_ = nullptr;
};

double number_item(SLIST* list, const char* name) {
  double value = qel::runtime::host_missing();
  if (host_slist_get_num(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &value,
                         qel::runtime::host_missing()) != 0)
    value = qel::runtime::host_missing();
  return value;
}

// The sublist of the name, null when the request has none.
SLIST* sublist(const Frame& frame, SLIST* list, const char* name) {
  const int32_t id = frame.list_item(list, name, 0);
  return id != 0 ? host_slist_from_id(id, frame.lists()) : nullptr;
}

using Finder = rsk_entry* (*)(rskcon*, const counted_str*);

enum class Collected { all, unknown, unlisted };

// The texts of a sublist, in order, into the name list: empty ones skipped;
// the first that `find` does not know stops, with `unknown` and the name as
// the request's failure. A name the kernel could not list answers
// `unlisted`, the message left to the caller.
Collected collect(Frame& frame, SLIST* names, NameList& out, Finder find, const char* unknown) {
  rskcon* c = frame.connection();
  for (int32_t at = 1; at <= names->count; ++at) {
    counted_str name{};
    if (lst_get_char_at(names, at, nullptr, &name, "", 0) != 0 || is_empty(name)) continue;
    if (find(c, &name) == nullptr) {
      frame.fail(unknown, length_of(name), text_of(name));
      return Collected::unknown;
    }
    if (!out.add(name)) return Collected::unlisted;
  }
  return Collected::all;
}

// The rates of GetRates; the name lists go when it returns.
void get_rates(Frame& frame, SLIST* input) {
  constexpr char kUnable[] = "ERROR: Unable to compute pricing rates.";
  rskcon* c = frame.connection();
  SLIST* rftrans_names = sublist(frame, input, "RFTRANS");
  if (rftrans_names == nullptr) return frame.fail("%1zCannot find RFTRANS in the input XML");
  NameList rftrans(c);
  switch (collect(frame, rftrans_names, rftrans, &appa_prs_find,
                  "%1zCannot find risk factor transformation set %*s.")) {
    case Collected::all: break;
    case Collected::unknown: return;
    case Collected::unlisted: return frame.fail(kUnable);
  }
  SLIST* method_names = sublist(frame, input, "PROJECTMETHOD");
  if (method_names == nullptr) return frame.fail("%1zCannot find PROJECTMETHOD in the input XML");
  NameList methods(c);
  switch (
      collect(frame, method_names, methods, &appa_prs_find, "%1zCannot find project method %*s.")) {
    case Collected::all: break;
    case Collected::unknown: return;
    case Collected::unlisted: return frame.fail(kUnable);
  }
  NameList data(c);
  const counted_str data_name = frame.text_item(input, "DATA", kBlank);
  if (!is_empty(data_name) && !data.add(data_name)) return frame.fail(kUnable);
  const counted_str out = frame.text_item(input, "OUT", kBlank);
  const counted_str out_path = frame.text_item(input, "OUTPATH", kBlank);
  const auto out_lib = qel::riskreq::libref_field(view(frame.text_item(input, "OUTLIB", kBlank)));
  const double date = number_item(input, "DATE");
  const int32_t done = appa_rates_compute(c, rftrans.head(), methods.head(), data.head(), date,
                                          &out, &out_path, out_lib.data());
  rftrans.release();
  methods.release();
  data.release();
  if (done != 0) frame.fail(kUnable);
}

// The prices of GetPrices; the name lists go when it returns.
void get_prices(Frame& frame, SLIST* input) {
  rskcon* c = frame.connection();
  const counted_str tfile = frame.text_item(input, "TFILE", kBlank);
  if (is_empty(tfile)) return frame.fail("ERROR: No transaction file given for PRICE.");
  if (appa_tfile_find(c, &tfile) == nullptr)
    return frame.fail("ERROR: cannot find transactions file %*s.", length_of(tfile),
                      text_of(tfile));
  const auto unable = [&] {
    frame.fail("ERROR: Unable to price transactions file %*s.", length_of(tfile), text_of(tfile));
  };
  // Both lists may be missing: the kernel then gets an empty one.
  NameList rftrans(c);
  if (SLIST* names = sublist(frame, input, "RFTRANS")) {
    switch (collect(frame, names, rftrans, &appa_prs_find,
                    "%1zCannot find risk factor transformation set %*s.")) {
      case Collected::all: break;
      case Collected::unknown: return;
      case Collected::unlisted: return unable();
    }
  }
  NameList methods(c);
  if (SLIST* names = sublist(frame, input, "PROJECTMETHOD")) {
    switch (collect(frame, names, methods, &appa_prs_find, "%1zCannot find project method %*s.")) {
      case Collected::all: break;
      case Collected::unknown: return;
      case Collected::unlisted: return unable();
    }
  }
  NameList data(c);
  const counted_str data_name = frame.text_item(input, "DATA", kBlank);
  if (!is_empty(data_name) && !data.add(data_name)) return unable();
  const counted_str out = frame.text_item(input, "OUT", kBlank);
  const counted_str out_path = frame.text_item(input, "OUTPATH", kBlank);
  const auto out_lib = qel::riskreq::libref_field(view(frame.text_item(input, "OUTLIB", kBlank)));
  // A filter that is not there is named in the log and left out; the others
  // still apply.
  NameList filters(c);
  if (SLIST* names = sublist(frame, input, "FILTERS")) {
    for (int32_t at = 1; at <= names->count; ++at) {
      counted_str name{};
      if (lst_get_char_at(names, at, nullptr, &name, "", 0) != 0 || is_empty(name)) continue;
      if (appa_filter_find(c, &name) == nullptr) {
        host_util_log_msg("%1zPortfolio filter %*s not found.", length_of(name), text_of(name));
        continue;
      }
      if (!filters.add(name)) return unable();
    }
  }
  const double date = number_item(input, "DATE");
  const auto currency =
      qel::riskreq::currency_code(view(frame.text_item(input, "CURRENCY", kBlank)));
  const int32_t done =
      appa_tfile_price(c, &tfile, filters.head(), rftrans.head(), methods.head(), data.head(), date,
                       currency.data(), &out, &out_path, out_lib.data());
  rftrans.release();
  methods.release();
  data.release();
  filters.release();
  if (done != 0) unable();
}

// A host list the handler made for itself, deleted with its sublists.
class OwnList {
 public:
  explicit OwnList(slist_ctx* ctx) : ctx_(ctx) {}
  ~OwnList() {
    if (list_ != nullptr) host_slist_delete(list_, slist_with_sublists, ctx_);
  }
  OwnList(const OwnList&) = delete;
  OwnList& operator=(const OwnList&) = delete;

  // The list made from the property list's items; false when it could not
  // be made whole.
  bool make_from(plist* items) {
    if (host_slist_create(&list_, ctx_, qel::riskreq::list_size_hint) == 0 || list_ == nullptr) {
      list_ = nullptr;
      return false;
    }
    int32_t failed = 0;
    plist_to_slist(items, list_, ctx_, &failed);
    return failed == 0;
  }
  SLIST* get() const { return list_; }

 private:
  slist_ctx* ctx_;
  SLIST* list_ = nullptr;
};

// The run of RunProject over the request's items (`input`) and the working
// list (`working`), which also gets the paths of the report files.
void run_project(Frame& frame, SLIST* input, SLIST* working) {
  rskcon* c = frame.connection();
  const counted_str project_name = frame.text_item(input, "PROJECT", kBlank);
  rsk_entry* entry = appa_project_find(c, &project_name);
  auto* project =
      static_cast<rsk_project*>(entry != nullptr ? appc_entry_object(c, entry, 1) : nullptr);
  if (project == nullptr)
    return frame.fail("ERROR: cannot find project %*s.", length_of(project_name),
                      text_of(project_name));

  const double date = number_item(input, "DATE");
  const counted_str out = frame.text_item(input, "OUT", kBlank);
  const counted_str out_path = frame.text_item(input, "OUTPATH", kBlank);
  NameList inputs(c);
  const counted_str input_data = frame.text_item(input, "INPUTDATA", kBlank);
  const bool listed = is_empty(input_data) || inputs.add(input_data);
  const counted_str portfolio_name = frame.text_item(input, "PORTFOLIO", kBlank);
  const auto currency =
      qel::riskreq::currency_code(view(frame.text_item(input, "CURRENCY", kBlank)));
  const int32_t report = qel::riskreq::switch_value(number_item(input, "RUNREPORT"));

  // The records of the run: zero but for the values the kernel expects.
  rsk_portfolio portfolio;
  std::memset(&portfolio, 0, sizeof portfolio);
  portfolio.name.length = portfolio_name.length;
  portfolio.name.text = portfolio_name.text;
  portfolio.word_3c = portfolio.word_40 = portfolio.word_48 = 1;
  rsk_run_control run;
  std::memset(&run, 0, sizeof run);
  run.word_00 = 4;
  run.word_04 = run.word_08 = run.word_0c = run.word_10 = 1;
  run.byte_2c = run.byte_2d = run.byte_2e = run.byte_2f = 1;
  run.portfolio = &portfolio;
  run.word_40 = run.word_44 = 1;
  char blank_name[8];
  std::memset(blank_name, ' ', sizeof blank_name);

  // A name the kernel could not list is no run of what was asked for.
  const int32_t done = listed ? appa_project_execute(c, project, date, currency.data(), &out,
                                                     &out_path, &c->options->run_options,
                                                     inputs.head(), report, 0, &run, blank_name)
                              : 1;
  inputs.release();
  if (done != 0)
    return frame.fail("%1zUnable to execute project %*s.", length_of(project->name),
                      text_of(project->name));
  host_util_log_msg("%3zProject %*s execution completed.", length_of(project->name),
                    text_of(project->name));
  if (report == 0) return;

  // The report files of the project, for the working list only: a report
  // that is not there, or whose file is not found, is passed over.
  for (const rsk_name_link* link = project->reports; link != nullptr; link = link->next) {
    rsk_entry* report_entry = appa_riskreport_find(c, &link->name);
    const auto* object = static_cast<const rsk_riskreport*>(
        report_entry != nullptr ? appc_entry_object(c, report_entry, 1) : nullptr);
    if (object == nullptr) continue;
    char buffer[host_path_max + 1] = {};
    counted_str path{static_cast<uint16_t>(host_path_max), 0, buffer};
    if (appa_file_resolve(c, &object->file, &path, 1) != 0 || path.length > host_path_max) continue;
    qel::riskreq::put_text(working, "", path);
  }
}

}  // namespace

extern "C" {

const char* rskapi_set_project_info(RSKAPIZYT_HANDLE* handle, int32_t, const char* returnXML,
                                    int32_t* length) {
  return with_input(handle, returnXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();
    counted_str name{};
    if (lst_get_char(input, "NAME", 4, &name, nullptr, 0) != 0) {
      frame.fail("Project name not defined.");
      return frame.reply(length);
    }
    // Nothing is stored unless the kernel built an entry from the list.
    rsk_entry* entry = nullptr;
    if (appc_project_from_list(c, input, frame.lists(), 0, 0, &entry, nullptr) != 0 ||
        entry == nullptr || appc_entry_save(c, entry, 0) != 0) {
      frame.fail("Error in setting project %*s.", length_of(name), text_of(name));
      return frame.reply(length);
    }
    // The definition as the kernel left it.
    SLIST* result = frame.result();
    if (result != nullptr &&
        host_slist_copy(input, slist_with_sublists, result, frame.lists()) == 0)
      frame.fail("%1zThe result of the request could not be built.");
    return frame.reply(length);
  });
}

const char* rskapi_run_project(RSKAPIZYT_HANDLE* handle, const char* inputXML,
                               const char* reportsXML, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  plist* items = plist_new(frame.call_pool());
  if (items == nullptr) return nullptr;
  {
    // The request's items are read from the list made of inputXML alone;
    // reportsXML's items join them in the working list.
    OwnList input(frame.lists());
    OwnList working(frame.lists());
    if (plist_from_xml(inputXML, -1, items) == nullptr || !input.make_from(items) ||
        plist_from_xml(reportsXML, -1, items) == nullptr || !working.make_from(items))
      frame.fail(kInvalid);
    else
      run_project(frame, input.get(), working.get());
  }
  return frame.reply(length);
}

const char* rskapi_get_rates(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length) {
  return with_input(handle, inputXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    get_rates(frame, input);
    return frame.reply(length);
  });
}

const char* rskapi_get_prices(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length) {
  return with_input(handle, inputXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    get_prices(frame, input);
    return frame.reply(length);
  });
}

}  // extern "C"
