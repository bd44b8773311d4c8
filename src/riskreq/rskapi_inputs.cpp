// Input data and matrix columns (GetInputdsInfo, GetMatrixColumnsRows).
//
// The data source of GetMatrixColumnsRows is the kernel's (A112): its record
// lives on the handler's stack and is closed (A111) on every path once it
// was opened, which also ends the row binding made on it.
#include "src/riskreq/rskapi_inputs.h"

#include <cstring>
#include <string>
#include <string_view>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_owned_list.h"
#include "src/riskreq/rskapi_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/member_paths.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;
using qel::riskreq::OwnedList;

namespace {

// The open modes of A112: every row, or the pattern rows.
constexpr int32_t kOpenAll = 9;
constexpr int32_t kOpenPattern = 8;
constexpr int32_t kVarNumeric = 1;
constexpr int32_t kVarCharacter = 2;
constexpr int32_t kNameWidth = 32;
constexpr int32_t kTypeWidth = 8;
constexpr char kPattern[] = "PATTERN ";
constexpr char kWhere[] = "GetMatrixColumnsRows";

int32_t length_of(std::string_view s) { return static_cast<int32_t>(s.size()); }

// A data source opened through the kernel, closed when it goes.
class DataSource {
 public:
  explicit DataSource(rskcon* c) : c_(c) {}
  ~DataSource() { close(); }
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  bool open(std::string_view name, int32_t mode) {
    rsk_open_options options{};
    if (appa_name_field_set(c_, &options.name, name.data(), length_of(name)) != 0) return false;
    open_ = true;  // a failed open may have left something to close
    return appa_datasrc_open(c_, &record_, mode, 0, &options, 0, 0, 0) == 0 &&
           record_.dataset != nullptr;
  }
  void close() {
    if (open_) appa_datasrc_close(c_, &record_);
    open_ = false;
  }
  rsk_datasrc_rec* record() { return &record_; }
  void* dataset() const { return record_.dataset; }

 private:
  rskcon* c_;
  rsk_datasrc_rec record_{};
  bool open_ = false;
};

// A variable of the data set by name: 0 and its number, host_ds_no_variable
// when there is none, or the failing status.
int32_t find_variable(void* ds, const char* name, int32_t* varnum) {
  *varnum = 0;
  return host_ds_var_find(ds, name, static_cast<int32_t>(std::strlen(name)), varnum, 0);
}

bool is_character(void* ds, int32_t varnum) {
  host_var_desc desc{};
  return host_lib_var_info(ds, varnum, &desc) >= 0 && desc.type == kVarCharacter;
}

// The numeric variables of the data set, in order, as unnamed texts.
// False when a column could not be inserted: a reply without it would
// describe the matrix wrongly.
bool add_numeric_columns(void* ds, SLIST* columns) {
  int32_t count = 0;
  if (host_ds_attr(ds, 95, &count) != 0) return true;
  for (int32_t v = 1; v <= count; ++v) {
    host_var_desc desc{};
    if (host_lib_var_info(ds, v, &desc) < 0 || desc.type != kVarNumeric) continue;
    const counted_str name{static_cast<uint16_t>(desc.name_length),
                           static_cast<uint16_t>(desc.name_length), desc.name_text};
    if (lst_insert_char(columns, &name, nullptr, 0, kWhere, __LINE__) != 0) return false;
  }
  return true;
}

}  // namespace

namespace qel::riskreq {

int32_t rsk_ds_row_names(rskcon*, void* source, int32_t pattern_only, SLIST* rows) {
  auto* record = static_cast<rsk_datasrc_rec*>(source);
  void* ds = record != nullptr ? record->dataset : nullptr;
  if (ds == nullptr) return 1;
  auto fail = [](int32_t status) {
    host_util_rc_print(nullptr, status);
    return 1;
  };
  int32_t name_var = 0, type_var = 0;
  int32_t status = find_variable(ds, "_NAME_", &name_var);
  if (status != 0 && status != host_ds_no_variable) return fail(status);
  const bool has_name = status == 0;
  if (has_name && !is_character(ds, name_var)) {
    host_util_log_msg("ERROR: The variable _NAME_ of the data set is not a character variable.");
    return 1;
  }
  bool has_type = false;
  if (pattern_only != 0) {
    status = find_variable(ds, "_TYPE_", &type_var);
    if (status != 0 && status != host_ds_no_variable) return fail(status);
    // A _TYPE_ that is not a character variable is not looked at.
    has_type = status == 0 && is_character(ds, type_var);
  }
  if (!has_name) return 0;

  char name[kNameWidth];
  char type[kTypeWidth];
  void* binding = nullptr;
  status = host_ds_bind_new(ds, has_type ? 2 : 1, &binding);
  if (status != 0) return fail(status);
  record->binding = binding;
  status = host_ds_bind_var(binding, name_var, 0, name, kNameWidth, 8, nullptr, nullptr);
  if (status == 0 && has_type)
    status = host_ds_bind_var(binding, type_var, 0, type, kTypeWidth, 8, nullptr, nullptr);
  if (status == 0) status = host_ds_start(ds);
  if (status == 0) status = host_ds_bind_end(binding);
  if (status != 0) return fail(status);

  constexpr int32_t read_next = 11;
  for (;;) {
    status = host_ds_read(ds, read_next);
    if (status == host_end_of_data) return 0;
    if (status == 0) {
      std::memset(name, ' ', sizeof name);
      std::memset(type, ' ', sizeof type);
      status = host_ds_bind_fetch(binding, 0);
    }
    if (status != 0) return fail(status);
    if (has_type && std::memcmp(type, kPattern, kTypeWidth) != 0) continue;
    const std::string_view text = without_trailing_blanks({name, sizeof name});
    const counted_str cs{static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size()),
                         name};
    lst_insert_char(rows, &cs, nullptr, 0, "rsk_ds_row_names", __LINE__);
  }
}

}  // namespace qel::riskreq

extern "C" {

const char* rskapi_get_inputds_info(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const char* shown = name != nullptr ? name : "";
  const auto shown_length = static_cast<int32_t>(std::strlen(shown));
  counted_str input_name{};
  rsk_entry* entry = counted_name(name, input_name) ? appa_inputds_find(c, &input_name) : nullptr;
  if (entry == nullptr) {
    frame.fail("Can't find input data %*s.", shown_length, shown);
    return frame.reply(length);
  }
  SLIST* result = frame.result();
  if (result == nullptr) return frame.reply(length);
  int32_t written = entry->object != nullptr
                        ? appc_inputds_to_list(c, entry->object, result, frame.lists(), 0, 0, entry)
                        : appc_entry_to_list(c, entry, result->id);
  if (written < 0) written = 0;

  // MEMNAME is copied: setting the items below may move the list's texts.
  counted_str memname_item{};
  lst_get_char_quiet(result, "MEMNAME", 7, &memname_item);
  const std::string memname(qel::riskreq::view(memname_item));
  const char *directory = nullptr, *member = nullptr, *extension = nullptr;
  int32_t directory_length = 0, member_length = 0, extension_length = 0;
  rsk_path_split(memname.data(), static_cast<int32_t>(memname.size()), &directory,
                 &directory_length, &member, &member_length, &extension, &extension_length);
  std::string dataset(member != nullptr ? member : "", static_cast<std::size_t>(member_length));
  if (extension_length > 0) {
    dataset += '.';
    dataset.append(extension, static_cast<std::size_t>(extension_length));
  }
  host_slist_set_char(result, dataset.data(), length_of(dataset), "DATASET", 7, 1, 1);
  host_slist_set_char(result, directory != nullptr ? directory : "", directory_length, "LOCATION",
                      8, 1, 1);
  if (written != 0) frame.fail("Error in creating list for input data %*s.", shown_length, shown);
  return frame.reply(length);
}

const char* rskapi_get_matrix_columns_rows(RSKAPIZYT_HANDLE* handle, const char* inputXML,
                                           int32_t* length) {
  return qel::riskreq::with_input(handle, inputXML, length, [&](Frame& frame, SLIST* input) {
    rskcon* c = frame.connection();
    // The request's items are read before the result is made.
    const std::string input_ds(qel::riskreq::view(frame.text_item(input, "INPUTDS")));
    double transform = 0;
    if (host_slist_get_num(input, "TRANSFORM", 9, 1, 1, &transform, 0) != 0) transform = 0;
    const bool pattern_only = transform != 0;

    SLIST* result = frame.result();
    if (result == nullptr) return frame.reply(length);
    OwnedList columns(frame.lists()), rows(frame.lists());
    if (columns.get() == nullptr || rows.get() == nullptr) {
      frame.fail("%1zUnable to create column/row slist.");
      return frame.reply(length);
    }
    SLIST* column_list = columns.get();
    SLIST* row_list = rows.get();
    if (columns.insert_into(result, "COLUMNS", 7, kWhere, __LINE__) != 0 ||
        rows.insert_into(result, "ROWS", 4, kWhere, __LINE__) != 0) {
      frame.fail("%1zError in inserting elements into slist.");
      return frame.reply(length);
    }
    DataSource source(c);
    if (!source.open(input_ds, pattern_only ? kOpenPattern : kOpenAll)) {
      frame.fail("%1zCannot open data source %*s.", length_of(input_ds), input_ds.c_str());
      return frame.reply(length);
    }
    if (!add_numeric_columns(source.dataset(), column_list)) {
      frame.fail("%1zError in inserting elements into slist.");
      return frame.reply(length);
    }
    // A failure to read the rows is logged; the rows read so far are answered.
    qel::riskreq::rsk_ds_row_names(c, source.record(), pattern_only ? 1 : 0, row_list);
    source.close();
    return frame.reply(length);
  });
}

}  // extern "C"
