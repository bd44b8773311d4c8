// The object and code lists of GetLists: one walker over a table of rows,
// each naming its keyword, where its names come from (a chain of the object
// directory or one of the connection's code tables, from which record), how
// an item is shaped, the message of an incomplete list and whether that list
// is still sent.
#include "src/riskreq/rskobj_lists.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;

namespace {

// A code table as the walker reads it: fixed-size records, each holding a
// name (and, for market-data types, a code text) with an int16 length.
struct CodeTable {
  const unsigned char* records = nullptr;
  std::size_t stride = 0;
  int32_t count = 0;
  std::size_t name_at = 0, name_length_at = 0, name_width = 0;
  std::size_t code_at = 0, code_length_at = 0, code_width = 0;
};

CodeTable code_records(const rsk_code_rec* records, int16_t count) {
  return {reinterpret_cast<const unsigned char*>(records),
          sizeof(rsk_code_rec),
          count,
          offsetof(rsk_code_rec, long_name),
          offsetof(rsk_code_rec, long_length),
          sizeof(rsk_code_rec::long_name),
          offsetof(rsk_code_rec, short_name),
          offsetof(rsk_code_rec, short_length),
          sizeof(rsk_code_rec::short_name)};
}

CodeTable varkinds(const rskcon* c) { return code_records(c->varkinds, c->varkinds_count); }
CodeTable analysis_types(const rskcon* c) {
  return code_records(c->analysis_types, c->analysis_types_count);
}
CodeTable error_models(const rskcon* c) {
  return code_records(c->error_models, c->error_models_count);
}
CodeTable mktds_types(const rskcon* c) {
  return code_records(c->mktds_types, c->mktds_types_count);
}
CodeTable generators(const rskcon* c) {
  CodeTable t;
  t.records = reinterpret_cast<const unsigned char*>(c->generators);
  t.stride = sizeof(rsk_generator);
  t.count = c->generators_count;
  t.name_at = offsetof(rsk_generator, name);
  t.name_length_at = offsetof(rsk_generator, length);
  t.name_width = sizeof(rsk_generator::name);
  return t;
}

// A text field of a record by its int16 length; none for a length outside
// the field, which the host could not be given.
std::optional<std::string_view> field(const unsigned char* record, std::size_t at,
                                      std::size_t length_at, std::size_t width) {
  int16_t length = 0;
  std::memcpy(&length, record + length_at, sizeof length);
  if (length < 0 || static_cast<std::size_t>(length) > width) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(record + at),
                          static_cast<std::size_t>(length));
}

enum class Shape {
  unnamed,        // value = name
  by_code_text,   // named by the record's code text, value = name
  in_categories,  // unnamed, inside the sublist CATEGORIES of the result
};

struct ListRow {
  const char* keyword;
  uint32_t chain;                     // head of a directory chain, when `table` is null
  CodeTable (*table)(const rskcon*);  // the code table, or null
  int32_t first;                      // first record of a code table
  Shape shape;
  const char* failure;  // the message of an incomplete list
  bool sends_partial;   // an incomplete list is sent with the failure
};

constexpr uint32_t no_chain = 0;

constexpr ListRow list_rows[] = {
    {"getRFCategoriesList", RSK_DIR_HEAD(rfcategories), nullptr, 0, Shape::in_categories,
     "Error: cannot get complete list of risk factor categories.", false},
    {"getVarkindsList", no_chain, varkinds, 1, Shape::unnamed,
     "Error: cannot get complete list of variable kinds.", false},
    {"getGenTransformList", RSK_DIR_HEAD(actions), nullptr, 0, Shape::unnamed,
     "%1zOne or more objects are not in the list.", false},
    {"getTimegridList", RSK_DIR_HEAD(timegrids), nullptr, 0, Shape::unnamed,
     "ERROR: One or more existing time grid objects are not in the list.", false},
    {"getPrsList", RSK_DIR_HEAD(prsets), nullptr, 0, Shape::unnamed,
     "ERROR: One or more existing price rate sets are not in the list.", false},
    {"getInputdsList", RSK_DIR_HEAD(inputds), nullptr, 0, Shape::unnamed,
     "Error: cannot get complete list of input datasets.", false},
    {"getMktDsTypesList", no_chain, mktds_types, 0, Shape::by_code_text,
     "Error: cannot get complete list of market data types.", false},
    {"getOutputsList", RSK_DIR_HEAD(outputs), nullptr, 0, Shape::unnamed,
     "%1zError: cannot get complete list of outputs.", false},
    {"getCrossClassList", RSK_DIR_HEAD(crossclasses), nullptr, 0, Shape::unnamed,
     "%1zError: One or more existing classes are not in the returned list.", false},
    {"getTransStatsList", RSK_DIR_HEAD(transstats), nullptr, 0, Shape::unnamed,
     "%1zError: One or more existing stats are not in the returned list.", false},
    {"getGenerators", no_chain, generators, 1, Shape::unnamed,
     "%1zError: cannot get complete list of generators.", false},
    {"getAnalysisType", no_chain, analysis_types, 1, Shape::unnamed,
     "Error: cannot get complete list of analysis types.", true},
    {"getProjectsList", RSK_DIR_HEAD(projects), nullptr, 0, Shape::unnamed,
     "%1zERROR: One or more existing projects aren't in the returned list.", false},
    {"getTfilesList", RSK_DIR_HEAD(tfiles), nullptr, 0, Shape::unnamed,
     "%1zError: cannot get complete list of transaction files.", false},
    {"getFiltersList", RSK_DIR_HEAD(filters), nullptr, 0, Shape::unnamed,
     "%1zERROR: One or more existing filters are not in the returned list.", false},
    {"getTsourcesList", RSK_DIR_HEAD(tsources), nullptr, 0, Shape::unnamed,
     "%1zEERROR: One or more existing tsources are not in the returned list.", true},
    {"getTdatasList", RSK_DIR_HEAD(tdata), nullptr, 0, Shape::unnamed,
     "%1zcannot get complete list of analysis.", false},
    {"getErrorModels", no_chain, error_models, 1, Shape::unnamed,
     "%1zError: cannot get complete list of error models.", false},
};

constexpr int row_index(std::string_view keyword) {
  for (std::size_t i = 0; i < std::size(list_rows); ++i)
    if (keyword == list_rows[i].keyword) return static_cast<int>(i);
  return -1;
}

// A text item at the end of the list, named (an empty name: unnamed).
bool put(SLIST* list, std::string_view name, std::string_view value) {
  return host_slist_insert_char(
             list, value.data() != nullptr ? value.data() : "", static_cast<int32_t>(value.size()),
             -1, name.empty() ? nullptr : name.data(), static_cast<int32_t>(name.size())) == 0;
}

// One item per object of the chain or code of the table into `list`; the
// number of items that could not be inserted.
int32_t fill(const ListRow& row, rskcon* c, SLIST* list) {
  int32_t failed = 0;
  if (row.table == nullptr) {
    const rsk_chain* chain = rsk_directory_chain(c->objects, row.chain);
    for (const rsk_node* n = chain->first; n != nullptr; n = n->next) {
      const counted_str& name = n->entry->name;
      const std::string_view value =
          name.text != nullptr ? std::string_view(name.text, name.length) : std::string_view();
      if (!put(list, {}, value)) ++failed;
    }
    return failed;
  }
  const CodeTable t = row.table(c);
  for (int32_t k = row.first; t.records != nullptr && k < t.count; ++k) {
    const unsigned char* record = t.records + static_cast<std::size_t>(k) * t.stride;
    const auto value = field(record, t.name_at, t.name_length_at, t.name_width);
    const auto name = row.shape == Shape::by_code_text
                          ? field(record, t.code_at, t.code_length_at, t.code_width)
                          : std::optional<std::string_view>(std::string_view());
    if (!value || !name || !put(list, *name, *value)) ++failed;
  }
  return failed;
}

// The categories go into a list of their own, inserted into the result
// under CATEGORIES; items that could not be inserted are not counted.
void fill_categories(Frame& frame, const ListRow& row, SLIST* result) {
  SLIST* categories = nullptr;
  const int32_t id = host_slist_create(&categories, frame.lists(), list_size_hint);
  if (id == 0 || categories == nullptr) {
    frame.fail(row.failure);
    return;
  }
  fill(row, frame.connection(), categories);
  if (lst_insert_sublist(result, id, "CATEGORIES", 10, nullptr, 0) != 0) {
    host_slist_delete_id(id, slist_with_sublists, frame.lists());
    frame.fail(row.failure);
  }
}

const char* list_of(const ListRow& row, RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* result = frame.result();
  if (result == nullptr) {
    frame.fail(row.failure);
  } else if (row.shape == Shape::in_categories) {
    fill_categories(frame, row, result);
  } else if (fill(row, frame.connection(), result) != 0) {
    frame.fail(row.failure);
    if (row.sends_partial) frame.send_result_on_failure();
  }
  return frame.reply(length);
}

}  // namespace

extern "C" {

#define RSKOBJ_DEFINE_LIST_HANDLER(name)                        \
  const char* name(RSKAPIZYT_HANDLE* handle, int32_t* length) { \
    constexpr int row = row_index(#name);                       \
    static_assert(row >= 0, "a list handler without its row");  \
    return list_of(list_rows[row], handle, length);             \
  }
RSKOBJ_LIST_HANDLERS(RSKOBJ_DEFINE_LIST_HANDLER)
#undef RSKOBJ_DEFINE_LIST_HANDLER

}  // extern "C"
