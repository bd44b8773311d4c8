// Position filters and transaction files (ValidateFilterInfo,
// CreateSetTfileInfo, GetTfileTransList, GetTransVarValues).
//
// The kernel borrows what these handlers hand it: the filter nodes are made
// here from the host allocator and freed here once the kernel call that
// reads them is over (after A168, after the instrument file is closed). An
// instrument file made ready is cleaned up on every path, and one that was
// opened is closed first. Each kernel result is tested on its own, so a
// negative and a positive code never add up to success.
#include "src/riskreq/rskapi_tfiles.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "abi/host_object.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_options.h"
#include "src/riskreq/rskapi_owned_list.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/member_paths.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/plist.h"
#include "src/runtime/slist_access.h"
#include "src/runtime/status_reply.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;

using qel::riskreq::OwnedList;

namespace {

// The instrument file is opened for input.
constexpr int32_t kModeInput = 'I';
// The blank name A168 is handed.
constexpr char kBlankName[] = "        ";
// Value holders of these type codes, and of the computed role, are not listed.
constexpr int32_t kSkippedTypes[] = {102, 104, 105};
constexpr int32_t kRoleComputed = 204;

bool is_text_storage(int32_t storage) { return storage == 3 || storage == 41 || storage == 42; }

// The host's missing value and every other number whose exponent bits are
// all set.
bool is_missing(double v) {
  constexpr uint64_t exponent = 0x7ff0000000000000ull;
  return (std::bit_cast<uint64_t>(v) & exponent) == exponent;
}

// A text field of `width` characters (a NUL ends it sooner) without its
// trailing blanks; a width of 0 or less reads up to the NUL.
std::string_view field_text(const char* text, int32_t width) {
  if (text == nullptr) return {};
  std::size_t n = width > 0 ? strnlen(text, static_cast<std::size_t>(width)) : std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  return {text, n};
}

counted_str counted(std::string_view s) {
  const auto n = static_cast<uint16_t>(std::min<std::size_t>(s.size(), 0xffff));
  return counted_str{n, n, s.data()};
}

double number_at(const char* area, int32_t offset, int32_t i) {
  double v;
  std::memcpy(&v, area + offset + static_cast<std::ptrdiff_t>(i) * sizeof(double), sizeof v);
  return v;
}

// The text items of a host list from position `first` to `last` (1-based),
// in order; other items are passed over.
std::vector<std::string_view> texts_of(SLIST* list, int32_t first, int32_t last) {
  std::vector<std::string_view> out;
  for (int32_t at = first; list != nullptr && at <= last; ++at) {
    const int32_t kind = host_slist_kind_at(list, at);
    if (kind != slist_kind_char && kind != slist_kind_char_p && kind != slist_kind_char_dollar &&
        kind != slist_kind_char_t)
      continue;
    slist_text t{};
    if (host_slist_get_char_at(list, at, &t) == 0 && t.length >= 0)
      out.emplace_back(t.text != nullptr ? t.text : "", static_cast<std::size_t>(t.length));
  }
  return out;
}

// The position filters of a request, chained newest first as the kernel
// reads them. The nodes come from the host allocator and are freed here.
class FilterChain {
 public:
  explicit FilterChain(rskcon* c) : c_(c) {}
  ~FilterChain() { free(); }
  FilterChain(const FilterChain&) = delete;
  FilterChain& operator=(const FilterChain&) = delete;

  // A node for the filter of that name; a name the kernel does not hold is
  // logged and left out. False when a node could not be made.
  bool add(std::string_view name) {
    const counted_str cs = counted(name);
    if (appa_filter_find(c_, &cs) == nullptr) {
      host_util_log_msg("ERROR: Filter %*s not found.", static_cast<int32_t>(cs.length), cs.text);
      return true;
    }
    host_allocator* a = mcn_host_object->host_alloc;
    auto* node =
        static_cast<rsk_filter_node*>(a->alloc(a, sizeof(rsk_filter_node), host_alloc_context));
    if (node == nullptr) return false;
    node->next = head_;
    head_ = node;
    return appa_name_field_set(c_, &node->name, cs.text, cs.length) == 0;
  }
  // Nodes for each name in order; the name of the first that could not be
  // made, or none.
  bool add_all(const std::vector<std::string_view>& names, std::string_view& failed) {
    for (std::string_view name : names) {
      if (!add(name)) {
        failed = name;
        return false;
      }
    }
    return true;
  }
  rsk_filter_node* head() const { return head_; }
  bool empty() const { return head_ == nullptr; }
  void free() {
    host_allocator* a = mcn_host_object->host_alloc;
    while (head_ != nullptr) {
      rsk_filter_node* next = head_->next;
      a->free(a, head_, sizeof(rsk_filter_node), host_alloc_context);
      head_ = next;
    }
  }

 private:
  rskcon* c_;
  rsk_filter_node* head_ = nullptr;
};

// The kernel's instrument file for one request: once made ready it is
// cleaned up (A115) on every path, and once opened it is closed (A197)
// before that.
class InstFile {
 public:
  explicit InstFile(rskcon* c) : c_(c) {}
  ~InstFile() { finish(); }
  InstFile(const InstFile&) = delete;
  InstFile& operator=(const InstFile&) = delete;

  // A113 and A114; each must answer 0.
  bool create() {
    made_ = true;
    const int32_t first = appa_instfile_create1(c_);
    const int32_t second = appa_instfile_create2(c_);
    return first == 0 && second == 0 && c_->instfile != nullptr;
  }
  bool open(rsk_entry* tfile) {
    if (appa_instfile_open(c_, control(), tfile, kModeInput) != 0) return false;
    open_ = true;
    return true;
  }
  bool filter(rsk_filter_node* head) { return appa_instfile_filter(c_, control(), head) == 0; }
  // The next record; false at the end.
  bool read(rsk_instrec*& record) {
    void* out = nullptr;
    if (appa_instfile_read(c_, control(), &out) != 0) return false;
    record = static_cast<rsk_instrec*>(out);
    return true;
  }
  void close() {
    if (open_) appa_instfile_close(c_, control());
    open_ = false;
  }
  void finish() {
    close();
    if (made_) appa_instfile_cleanup(c_);
    made_ = false;
  }

 private:
  void* control() { return &c_->instfile->control; }

  rskcon* c_;
  bool made_ = false;
  bool open_ = false;
};

constexpr char kWhere[] = "GetTfileTransList";

// The name of a variable as an item name.
int32_t name_length(const rsk_var* v) { return v->name.text != nullptr ? v->name.length : 0; }
const char* name_text(const rsk_var* v) { return v->name.text != nullptr ? v->name.text : ""; }

bool listed(const rsk_var* v) {
  for (int32_t type : kSkippedTypes)
    if (v->type_code == type) return false;
  return v->role != kRoleComputed;
}

// The designated variables' current values, as texts.
int32_t add_designated(rskcon* c, SLIST* list) {
  int32_t failed = 0;
  for (const rsk_var* v : {c->trans_var1, c->trans_var2, c->trans_var3}) {
    if (v == nullptr) continue;
    const std::string_view text =
        is_text_storage(v->storage) ? field_text(static_cast<const char*>(v->value), v->text_width)
                                    : std::string_view{};
    const counted_str cs = counted(text);
    failed |= lst_insert_char(list, &cs, name_text(v), name_length(v), kWhere, __LINE__) != 0;
  }
  return failed;
}

// One item per value holder the record lists.
int32_t add_holders(const rsk_instrec* record, SLIST* list) {
  int32_t failed = 0;
  for (const rsk_holder* h = record->holders; h != nullptr; h = h->next) {
    const rsk_var* v = h->var;
    if (v == nullptr || !listed(v)) continue;
    if (v->storage == rsk_storage_number) {
      failed |= lst_insert_num(list, h->value.number, name_text(v), name_length(v), kWhere,
                               __LINE__) != 0;
    } else if (is_text_storage(v->storage)) {
      const counted_str cs = counted(field_text(h->value.text, v->text_width));
      failed |= lst_insert_char(list, &cs, name_text(v), name_length(v), kWhere, __LINE__) != 0;
    } else {
      host_diag_printf("rsotdf: unknown stype code %i for %*s.", v->storage, name_length(v),
                       name_text(v));
    }
  }
  return failed;
}

// A part of the record (delta-gamma or cash flows) in a sublist named by its
// variable. False when the sublist cannot be made; `failed` is raised when
// the part could not be listed whole.
template <class Add>
bool add_part(rskcon* c, slist_ctx* ctx, const rsk_var* v, SLIST* list, int32_t& failed, Add add) {
  OwnedList part(ctx);
  if (part.get() == nullptr) return false;
  if (v == nullptr) {
    failed = 1;
    return true;
  }
  failed |= add(c, ctx, v, part.get()) != 0;
  failed |= part.insert_into(list, name_text(v), name_length(v), kWhere, __LINE__) != 0;
  return true;
}

// The array area of a part variable's current value and its count.
const char* area_of(const rsk_var* v, int32_t& n) {
  const auto* area = static_cast<const char*>(v != nullptr ? v->value : nullptr);
  n = 0;
  if (area != nullptr) std::memcpy(&n, area, sizeof n);
  if (n < 0) n = 0;
  return area;
}

// Makes the lists of a part; false, with the journal note, when one cannot
// be made.
bool make_lists(rskcon* c, std::initializer_list<OwnedList*> lists, const char* word) {
  for (const OwnedList* l : lists) {
    if (l->get() == nullptr) {
      msg_put(c->msg_selector, lst_msg_table, 'q', word);
      return false;
    }
  }
  return true;
}

}  // namespace

namespace qel::riskreq {

int32_t add_delta_gamma(rskcon* c, slist_ctx* ctx, const rsk_var* var, SLIST* list) {
  int32_t n = 0;
  const char* area = area_of(var, n);
  if (area == nullptr) return 1;
  OwnedList names(ctx), centers(ctx), deltas(ctx), gammas(ctx);
  if (!make_lists(c, {&names, &centers, &deltas, &gammas}, "add_delta_gamma")) return 1;
  int32_t failed = 0;
  failed |= lst_insert_num(list, n, "DIMENSION", -1, kWhere, __LINE__);
  failed |= lst_insert_num(list, qel::riskreq::switch_value(var->dim_limit), "MAX", -1, kWhere, __LINE__);
  failed |=
      lst_insert_num(list, number_at(area, var->dg_base, 0), "BASEVALUE", -1, kWhere, __LINE__);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = area + var->dg_names + static_cast<std::ptrdiff_t>(i) * rsk_dg_name_stride;
    const std::string_view text = name[0] == '\0' || name[0] == ' '
                                      ? std::string_view{}
                                      : field_text(name, rsk_dg_name_width);
    const counted_str cs = counted(text);
    failed |= lst_insert_char(names.get(), &cs, nullptr, 0, kWhere, __LINE__);
    failed |= lst_insert_num(centers.get(), number_at(area, var->dg_centers, i), nullptr, 0, kWhere,
                             __LINE__);
    failed |= lst_insert_num(deltas.get(), number_at(area, var->dg_deltas, i), nullptr, 0, kWhere,
                             __LINE__);
  }
  // The lower triangle row by row: row i holds i values.
  const int32_t triangle = n * (n + 1) / 2;
  for (int32_t i = 0; i < triangle; ++i)
    failed |= lst_insert_num(gammas.get(), number_at(area, var->dg_gammas, i), nullptr, 0, kWhere,
                             __LINE__);
  failed |= names.insert_into(list, "NAMES", -1, kWhere, __LINE__);
  failed |= centers.insert_into(list, "CENTERS", -1, kWhere, __LINE__);
  failed |= deltas.insert_into(list, "DELTAS", -1, kWhere, __LINE__);
  failed |= gammas.insert_into(list, "GAMMAS", -1, kWhere, __LINE__);
  return failed != 0 ? 1 : 0;
}

int32_t add_cash_flow(rskcon* c, slist_ctx* ctx, const rsk_var* var, SLIST* list) {
  int32_t n = 0;
  const char* area = area_of(var, n);
  if (area == nullptr) return 1;
  OwnedList currencies(ctx), dates(ctx), values(ctx);
  if (!make_lists(c, {&currencies, &dates, &values}, "add_cash_flow")) return 1;
  int32_t failed = 0;
  failed |= lst_insert_num(list, n, "DIMENSION", -1, kWhere, __LINE__);
  failed |= lst_insert_num(list, qel::riskreq::switch_value(var->dim_limit), "MAX", -1, kWhere, __LINE__);
  // BASEVALUE is the first of the values.
  const double base = n > 0 ? number_at(area, var->cf_values, 0) : qel::runtime::host_missing();
  failed |= lst_insert_num(list, base, "BASEVALUE", -1, kWhere, __LINE__);
  for (int32_t i = 0; i < n; ++i) {
    const counted_str code{3, 3, area + var->cf_currencies + static_cast<std::ptrdiff_t>(i) * 3};
    failed |= lst_insert_char(currencies.get(), &code, nullptr, 0, kWhere, __LINE__);
    failed |= lst_insert_num(dates.get(), number_at(area, var->cf_dates, i), nullptr, 0, kWhere,
                             __LINE__);
    failed |= lst_insert_num(values.get(), number_at(area, var->cf_values, i), nullptr, 0, kWhere,
                             __LINE__);
  }
  failed |= currencies.insert_into(list, "CURRENCIES", -1, kWhere, __LINE__);
  failed |= dates.insert_into(list, "DATES", -1, kWhere, __LINE__);
  failed |= values.insert_into(list, "VALUES", -1, kWhere, __LINE__);
  return failed != 0 ? 1 : 0;
}

int32_t rsk_tfile_var_values(rskcon* c, const counted_str* variable, const counted_str* tfile,
                             SLIST* list) {
  constexpr char where[] = "rsk_tfile_var_values";
  rsk_entry* entry = appa_tfile_find(c, tfile);
  if (entry == nullptr) return 1;
  InstFile file(c);
  if (!file.create() || !file.open(entry)) return 1;
  // The two designated variables carry the record's value themselves; any
  // other is looked up in each record by name (also when no variable of
  // that name is known).
  const rsk_var* var = appa_var_find(c, variable);
  const bool designated = var != nullptr && (var == c->trans_var1 || var == c->trans_var2);
  int32_t result = 0;
  rsk_instrec* record = nullptr;
  while (file.read(record)) {
    const rsk_var* v = var;
    const void* value = nullptr;
    double number = 0;
    if (designated) {
      value = var->value;
      if (value != nullptr && var->storage == rsk_storage_number)
        std::memcpy(&number, value, sizeof number);
    } else {
      const auto* h = static_cast<const rsk_holder*>(appa_instrec_var(c, record, variable));
      if (h == nullptr || h->var == nullptr) continue;
      v = h->var;
      number = h->value.number;
      value = h->value.text;
    }
    if (v->storage == rsk_storage_number) {
      if ((designated && value == nullptr) || is_missing(number)) continue;
      if (lst_insert_num_sorted(list, number, nullptr, 0, where, __LINE__) != 0) result = 1;
    } else if (is_text_storage(v->storage)) {
      const std::string_view text = field_text(static_cast<const char*>(value), v->text_width);
      if (text.empty()) continue;
      const counted_str cs = counted(text);
      if (lst_insert_char_sorted(list, &cs, nullptr, 0, where, __LINE__) != 0) result = 1;
    } else {
      host_diag_printf("rsocls: unknown stype %i for %*s.", v->storage, name_length(v),
                       name_text(v));
      result = 1;
    }
  }
  return result;
}

}  // namespace qel::riskreq

extern "C" {

const char* rskapi_validate_filter_info(RSKAPIZYT_HANDLE* handle, const char* inputXML,
                                        int32_t* length) {
  return qel::riskreq::with_input(handle, inputXML, length, [&](Frame& frame, SLIST* input) {
    rskcon* c = frame.connection();
    const char* text = nullptr;
    int16_t text_length = 0;
    if (host_slist_get_char(input, "NAME", 4, 1, 1, &text, &text_length, nullptr, 0) != 0) {
      frame.fail("%1zError in input.");
      return frame.reply(length);
    }
    const auto n = static_cast<uint16_t>(text_length > 0 ? text_length : 0);
    const counted_str name{n, n, text != nullptr ? text : ""};
    rsk_entry* entry = appa_filter_find(c, &name);
    void* filter = entry != nullptr ? appc_entry_object(c, entry, 4) : nullptr;
    if (filter == nullptr) {
      frame.fail("%1zInvalid position filter name.");
    } else if (appa_filter_validate(c, filter) != 0) {
      frame.fail("%1zError in setting position filter %*s.", static_cast<int32_t>(name.length),
                 name.text);
    }
    return frame.reply(length);
  });
}

const char* rskapi_create_set_tfile_info(RSKAPIZYT_HANDLE* handle, int32_t, const char* filterXML,
                                         const char* inputXML, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  plist* request = plist_new(frame.call_pool());
  if (request == nullptr) return nullptr;
  // The filter names first, then the request's items join them in one list.
  if (filterXML == nullptr || plist_from_xml(filterXML, -1, request) == nullptr) {
    frame.fail("Invalid filterXML");
    return frame.reply(length);
  }
  const int32_t filter_items = plist_count(request);
  if (inputXML == nullptr || plist_from_xml(inputXML, -1, request) == nullptr) {
    frame.fail("Invalid inputXML");
    return frame.reply(length);
  }
  rskcon* c = frame.connection();
  OwnedList input(frame.lists());
  int32_t unconverted = 0;
  if (input.get() != nullptr) plist_to_slist(request, input.get(), frame.lists(), &unconverted);
  if (input.get() == nullptr || unconverted != 0) {
    frame.fail("Invalid inputXML");
    return frame.reply(length);
  }

  constexpr char where[] = "CreateSetTfileInfo";
  counted_str name{}, path{}, posname{};
  if (lst_get_char(input.get(), "NAME", 4, &name, where, __LINE__) != 0) {
    frame.fail("%1zError in input.");
    return frame.reply(length);
  }
  if (lst_get_char(input.get(), "PATH", 4, &path, where, __LINE__) != 0) {
    frame.fail("%1zEPath needs to be specified for the transaction file.");
    return frame.reply(length);
  }
  // An empty PATH stands for the work library and is not looked for.
  if (path.length > 0 && rsk_path_exists(path.text, path.length) != 0) {
    frame.fail("%1zERROR: path %*s does not exist.", static_cast<int32_t>(path.length), path.text);
    return frame.reply(length);
  }
  if (lst_get_char(input.get(), "POSNAME", 7, &posname, where, __LINE__) != 0) {
    frame.fail("%1ztsource needs to be specified for the transaction file.");
    return frame.reply(length);
  }
  rsk_entry* source_entry = appa_tsource_find(c, &posname);
  void* source = source_entry != nullptr ? appc_entry_object(c, source_entry, 4) : nullptr;
  if (source == nullptr) {
    frame.fail("%1zCan't find tsource  %*s.", static_cast<int32_t>(posname.length), posname.text);
    return frame.reply(length);
  }

  int32_t result = 0;
  {
    FilterChain filters(c);
    std::string_view unmade;
    if (!filters.add_all(texts_of(input.get(), 1, filter_items), unmade)) {
      frame.fail("%1zError in setting position filter %*s.", static_cast<int32_t>(unmade.size()),
                 unmade.data());
      return frame.reply(length);
    }
    result = appa_tfile_create(c, source, &name, &path, 0, filters.head(), kBlankName);
  }  // the kernel keeps no node: they go as soon as it returns

  const counted_str& source_name = source_entry->name;
  if (result > 0) {
    frame.fail("%1zError in read position data sets %*s for %*s.",
               static_cast<int32_t>(source_name.length), source_name.text,
               static_cast<int32_t>(name.length), name.text);
  } else if (result == -1) {
    frame.fail("%1zNo position in portfolio %*s.", static_cast<int32_t>(name.length), name.text);
  } else if (result == -2) {
    frame.fail("%1zError in read in position data sets, possibly incomplete portfolio %*s.",
               static_cast<int32_t>(name.length), name.text);
  } else {
    // The counts go into the request's own list, not into the reply.
    OwnedList counts(frame.lists());
    const rsk_instfile* f = c->instfile;
    bool made = counts.get() != nullptr && f != nullptr;
    if (made) {
      SLIST* l = counts.get();
      made = lst_insert_num(l, f->n, "N", 1, where, __LINE__) == 0 &&
             lst_insert_num(l, f->total, "TOTAL", 5, where, __LINE__) == 0 &&
             lst_insert_num(l, f->nfiles, "NFILES", 6, where, __LINE__) == 0 &&
             lst_insert_num(l, f->nselect, "NSELECT", 7, where, __LINE__) == 0 &&
             counts.insert_into(input.get(), "RESULTS", 7, where, __LINE__) == 0;
    }
    if (!made) frame.fail_as(-1000, "%1zError in creating new slist");
  }
  return frame.reply(length);
}

const char* rskapi_get_tfile_trans_list(RSKAPIZYT_HANDLE* handle, const char* name,
                                        const char* filterXML, int32_t* length) {
  return qel::riskreq::with_input(handle, filterXML, length, [&](Frame& frame, SLIST* input) {
    rskcon* c = frame.connection();
    slist_ctx* ctx = frame.lists();
    const std::vector<std::string_view> filter_names = texts_of(input, 1, input->count);
    SLIST* top = frame.result();
    if (top == nullptr) return frame.reply(length);
    const auto named = static_cast<int32_t>(std::strlen(name != nullptr ? name : ""));
    const char* shown = name != nullptr ? name : "";
    counted_str tfile_name{};
    rsk_entry* tfile = counted_name(name, tfile_name) ? appa_tfile_find(c, &tfile_name) : nullptr;
    if (tfile == nullptr) {
      frame.fail("%1zCan't find transaction file %*s.", named, shown);
      return frame.reply(length);
    }
    // Declared first, the filter nodes outlive the instrument file that
    // reads them.
    FilterChain filters(c);
    InstFile file(c);
    if (!file.create()) {
      frame.fail("Can't create instrument file %*s.", named, shown);
      return frame.reply(length);
    }
    if (!file.open(tfile)) {
      frame.fail("%1zCan't open instruments file %*s.", named, shown);
      return frame.reply(length);
    }
    if (!filter_names.empty()) {
      std::string_view unmade;
      if (!filters.add_all(filter_names, unmade)) {
        frame.fail("%1zError in setting position filter %*s.", static_cast<int32_t>(unmade.size()),
                   unmade.data());
        return frame.reply(length);
      }
      if (!filters.empty() && !file.filter(filters.head())) {
        frame.fail("%1zCan't apply filters to transaction file %*s.", named, shown);
        return frame.reply(length);
      }
    }

    int32_t failed = 0;
    rsk_instrec* record = nullptr;
    while (file.read(record)) {
      OwnedList sublist(ctx);
      if (sublist.get() == nullptr || record == nullptr) {
        frame.fail("%1zError in transactions list.");
        return frame.reply(length);
      }
      failed |= add_designated(c, sublist.get());
      failed |= add_holders(record, sublist.get());
      if (record->has_delta_gamma && !add_part(c, ctx, c->delta_gamma_var, sublist.get(), failed,
                                               qel::riskreq::add_delta_gamma)) {
        frame.fail("%1zError in transactions list.");
        return frame.reply(length);
      }
      if (record->has_cash_flows &&
          !add_part(c, ctx, c->cash_flow_var, sublist.get(), failed, qel::riskreq::add_cash_flow)) {
        frame.fail("%1zError in transactions list.");
        return frame.reply(length);
      }
      const counted_str& id = record->name;
      failed |= sublist.insert_into(top, id.text != nullptr ? id.text : "",
                                    id.text != nullptr ? id.length : 0, kWhere, __LINE__) != 0;
    }
    file.close();
    filters.free();
    file.finish();
    if (failed != 0)
      frame.fail("%1zError in creating transaction list for tsource %*s.", named, shown);
    return frame.reply(length);
  });
}

const char* rskapi_get_trans_var_values(RSKAPIZYT_HANDLE* handle, const char* inputVarName,
                                        const char* tfileListToReadXML, int32_t* length) {
  return qel::riskreq::with_input(
      handle, tfileListToReadXML, length, [&](Frame& frame, SLIST* input) {
        rskcon* c = frame.connection();
        SLIST* values = frame.result();
        if (values == nullptr) return frame.reply(length);
        counted_str variable{};
        bool failed = !counted_name(inputVarName, variable);
        // Every file is read; one that fails fails the request.
        for (int32_t at = 1; at <= input->count; ++at) {
          slist_text t{};
          if (host_slist_get_char_at(input, at, &t) != 0 || t.length < 0) {
            failed = true;
            continue;
          }
          const counted_str tfile =
              counted({t.text != nullptr ? t.text : "", static_cast<std::size_t>(t.length)});
          if (qel::riskreq::rsk_tfile_var_values(c, &variable, &tfile, values) != 0) failed = true;
        }
        if (failed) frame.fail("Error in creating values list.");
        return frame.reply(length);
      });
}

}  // extern "C"
