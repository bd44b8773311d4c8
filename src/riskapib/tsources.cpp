// The counterparty and mitigation data sets of transaction sources: each
// part keeps a table from transaction-source name to a table of its data
// sets (name to the part's data source). Names are upper-cased in place, as
// callers expect to see them afterwards.
#include "src/riskapib/tsources.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "abi/htab.h"
#include "src/riskapib/catalogue.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"

namespace qel::appb {

namespace {

// Messages: emitted, and formatted into the caller's buffer when there is
// one (its size is its capacity; the message replaces what it held).
template <class... Values>
void report(rskcon* c, counted_str* message, int32_t table, int32_t number, Values... values) {
  msg_put(c->msg_selector, table, number, values...);
  if (message == nullptr || message->text == nullptr || message->size == 0) return;
  const int32_t written = msg_format(c->msg_selector, const_cast<char*>(message->text),
                                     message->size, table, number, values...);
  message->length = static_cast<uint16_t>(std::clamp<int32_t>(written, 0, message->size));
}

// The part's data-source and transaction-source tables; null when the part
// is not there.
struct PartTables {
  htab* sources;
  htab** tsources;
};

// The tables of a part, or none when the part is not there.
template <class Part>
PartTables tables_of(Part* part) {
  return part != nullptr ? PartTables{part->datasrcs, &part->tsources}
                         : PartTables{nullptr, nullptr};
}

int32_t add_data(rskcon* c, PartTables part, counted_str* tsource, counted_str* data_set,
                 counted_str* message) {
  if (tsource == nullptr || tsource->text == nullptr || tsource->length == 0) {
    report(c, message, 667, 15);
    return 1;
  }
  // Upper-cased in place over the counted length: the text need not end with
  // a NUL. The message insertions are copies that do.
  auto* ts_text = const_cast<char*>(tsource->text);
  host_kernel_upcase(ts_text, tsource->length);
  const std::string ts_name(ts_text, tsource->length);
  std::string ds_name;
  if (data_set != nullptr && data_set->text != nullptr) {
    host_kernel_upcase(const_cast<char*>(data_set->text), data_set->length);
    ds_name.assign(data_set->text, data_set->length);
  }

  if (part.tsources == nullptr) {
    report(c, message, 667, 16, ds_name.c_str(), ts_name.c_str());
    return 1;
  }
  if (*part.tsources == nullptr &&
      (*part.tsources = htab_new_str_nocase(c->table_pool, 100, 0)) == nullptr) {
    report(c, message, 598, 7748, ts_name.c_str());
    return 1;
  }
  // A known transaction source keeps its table, its earlier data sets and the
  // name it is filed under.
  auto* sets = static_cast<htab*>(htab_find(*part.tsources, ts_name.c_str()));
  const bool known = sets != nullptr;
  if (!known && (sets = htab_new_str_nocase(c->table_pool, 0, 0)) == nullptr) {
    report(c, message, 598, 7748, ts_name.c_str());
    return 1;
  }

  int32_t result = 0;
  char* set_key = nullptr;  // the data set's name as filed in `sets`
  void* source = part.sources != nullptr && !ds_name.empty()
                     ? htab_find(part.sources, ds_name.c_str())
                     : nullptr;
  if (source == nullptr) {
    report(c, message, 667, 16, ds_name.c_str(), ts_name.c_str());
    result = 1;
  } else if (htab_find(sets, ds_name.c_str()) == nullptr) {
    set_key = engine_copy(c, ds_name.data(), ds_name.size());
    if (set_key == nullptr) {
      if (!known) htab_free(sets);
      report(c, message, 598, 7748, ts_name.c_str());
      return 1;
    }
    if (htab_insert(sets, set_key, source) != 0) {
      engine_free(c, set_key);
      set_key = nullptr;
      report(c, message, 667, 17, ds_name.c_str(), ts_name.c_str());
      result = 1;
    }
  }
  if (known) return result;
  // A new transaction source's table is reachable only once it is filed; one
  // that cannot be filed goes, with the name it was given.
  char* key = engine_copy(c, ts_name.data(), ts_name.size());
  if (key == nullptr || htab_insert(*part.tsources, key, sets) != 0) {
    engine_free(c, key);
    engine_free(c, set_key);
    htab_free(sets);
    return 1;
  }
  return result;
}

}  // namespace

int32_t tsource_add_tdata(rskcon* c, counted_str* tsource, const counted_str*,
                          counted_str* data_set, void* tsource_object, counted_str* message) {
  if (c == nullptr) return 1;
  if (appa_tdata_find(c, data_set) == nullptr)
    report(c, message, 667, 18, insert_length(data_set), insert_text(data_set),
           insert_length(tsource), insert_text(tsource));
  const int32_t result = appa_tsource_add_tdata(c, tsource_object, data_set);
  if (result == 0) return 0;
  report(c, message, 667, 19, insert_length(data_set), insert_text(data_set),
         insert_length(tsource), insert_text(tsource));
  return std::max(result, 1);
}

int32_t tsource_add_cdata(rskcon* c, counted_str* tsource, const counted_str*,
                          counted_str* data_set, counted_str* message) {
  if (c == nullptr) return 1;
  return add_data(c, tables_of(c->cpty_kind == rsk_part_present ? c->cpty_part : nullptr), tsource,
                  data_set, message);
}

int32_t tsource_add_mdata(rskcon* c, counted_str* tsource, const counted_str*,
                          counted_str* data_set, counted_str* message) {
  if (c == nullptr) return 1;
  return add_data(c, tables_of(c->mitig_kind == rsk_part_present ? c->mitig_part : nullptr),
                  tsource, data_set, message);
}

}  // namespace qel::appb
