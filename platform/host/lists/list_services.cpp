// The services of host vector 232 (list_services.h).
#include "platform/host/lists/list_services.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/host/host.h"
#include "platform/host/lists/list_internal.h"
#include "platform/host/lists/list_model.h"
#include "abi/host_services.h"

namespace qel::platform {

using namespace list_internal;

namespace {

// A service body that is one call of the lists' own operation, which locks
// them itself, so that the lock is taken once (the services called once per
// element of a matrix are of this kind); any exception is turned into the
// service's failure value, as is a call with no running host.
template <class R, class F>
R serve_one(R failure, F&& body) {
  try {
    Host* host = Host::running();
    if (host == nullptr) return failure;
    return body(host->part<HostLists>());
  } catch (...) {
    return failure;
  }
}

// A service body with the lists locked for the whole call, so that a look-up
// and the read or change that follows it see the same lists.
template <class R, class F>
R serve(R failure, F&& body) {
  return serve_one<R>(failure, [&](HostLists& l) -> R {
    std::lock_guard lock(l.mutex());
    return body(l);
  });
}

SlistValue number_value(double v) {
  SlistValue out;
  out.num = v;
  return out;
}

SlistValue whole_value(int64_t v) {
  SlistValue out;
  out.whole = v;
  return out;
}

SlistValue text_value(const char* text, int32_t length) {
  SlistValue out;
  out.text = text;
  out.text_length = length;
  return out;
}

// The item found by name, with the status of the look-up.
const slist_item* named_item(HostLists& l, void* list, const char* name, int32_t name_length,
                             int32_t occurrence, int32_t start, int32_t& status) {
  return l.find_item(list, name, name_length, occurrence, start, status);
}

// Number of a numeric item; false for other kinds. The item is one the list
// just gave (the lists are locked), so it needs no check of its own.
bool number_of(HostLists&, const slist_item* item, double& out) {
  if (item == nullptr) return false;
  switch (item->kind) {
    case 'N': case '#': case 'I': case 'S':
    case 'B': out = number_in(*item); return true;
    default:
      return false;
  }
}

// An integer in [lo, hi] from a numeric item (a double is cut toward zero).
bool whole_of(HostLists& l, const slist_item* item, double lo, double hi, int64_t& out) {
  double v;
  if (!number_of(l, item, v) || !std::isfinite(v)) return false;
  v = std::trunc(v);
  if (v < lo || v > hi) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// Status of a positional read that found no item.
int32_t missing_at(HostLists& l, void* list) { return l.owns(list) ? slist_not_found : slist_bad_list; }

constexpr double int32_lo = std::numeric_limits<int32_t>::min();
constexpr double int32_hi = std::numeric_limits<int32_t>::max();
constexpr double int16_lo = std::numeric_limits<int16_t>::min();
constexpr double int16_hi = std::numeric_limits<int16_t>::max();

// 59: (list, flags, context): 0x80 keeps the list, 0x01 takes the sublists.
int32_t host_slist_delete(void* list, int32_t flags, slist_ctx* ctx) {
  return serve<int32_t>(slist_bad_list, [&](HostLists& l) {
    return l.accepts(ctx) ? l.delete_list(list, flags) : int32_t{slist_bad_list};
  });
}

// 60: (source, flags, target or null, context) -> id of the copy, 0 = failure.
int32_t host_slist_copy(void* source, int32_t flags, void* target, slist_ctx* ctx) {
  return serve_one<int32_t>(0, [&](HostLists& l) { return l.copy(source, flags, target, ctx); });
}

// 61: (list): the list goes with its items; its sublists stay.
int32_t host_slist_release(void* list) {
  return serve_one<int32_t>(slist_bad_list, [&](HostLists& l) { return l.delete_list(list, 0); });
}

// 63: (list, position): the item goes; a sublist it refers to stays.
int32_t host_slist_delete_item(void* list, int32_t position) {
  return serve_one<int32_t>(slist_bad_list, [&](HostLists& l) { return l.remove(list, position); });
}

// 66: (id, flags, context).
int32_t host_slist_delete_id(int32_t id, int32_t flags, slist_ctx* ctx) {
  return serve<int32_t>(slist_bad_list, [&](HostLists& l) {
    return l.accepts(ctx) ? l.delete_id(id, flags) : int32_t{slist_bad_list};
  });
}

// 69: (list, name, name length, occurrence, start, out text, out length,
// default text, default length) -> 0 found; otherwise the outputs get the
// default (null and 0 without one).
int32_t host_slist_get_char(void* list, const char* name, int32_t name_length, int32_t occurrence,
                            int32_t start, const char** text, int16_t* length,
                            const char* default_text, int32_t default_length) {
  auto fail = [&](int32_t status) {
    int32_t n = 0;
    if (default_text != nullptr)
      n = default_length < 0
              ? static_cast<int32_t>(strnlen(default_text, HostLists::max_text))
              : std::min(default_length, HostLists::max_text);
    if (text != nullptr) *text = default_text;
    if (length != nullptr) *length = static_cast<int16_t>(n);
    return status;
  };
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    if (item == nullptr) return fail(status);
    if (!is_char_kind(item->kind)) return fail(slist_wrong_kind);
    if (text != nullptr) *text = item->value.text.text;
    if (length != nullptr) *length = item->value.text.length;
    return int32_t{slist_ok};
  });
}

// 70: (list, name, name length, occurrence, start, out double, default) -> 0
// found (any numeric kind).
int32_t host_slist_get_num(void* list, const char* name, int32_t name_length, int32_t occurrence,
                           int32_t start, double* value, double default_value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    double v = default_value;
    if (item != nullptr && !number_of(l, item, v)) status = slist_wrong_kind;
    if (status != slist_ok) v = default_value;
    if (value != nullptr) *value = v;
    return status;
  });
}

template <class T>
int32_t get_whole(void* list, const char* name, int32_t name_length, int32_t occurrence,
                  int32_t start, T* value, T default_value, double lo, double hi) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    int64_t v = default_value;
    if (item != nullptr && !whole_of(l, item, lo, hi, v)) status = slist_wrong_kind;
    if (status != slist_ok) v = default_value;
    if (value != nullptr) *value = static_cast<T>(v);
    return status;
  });
}

// 71: (list, name, name length, occurrence, start, out int32, default) -> 0 found.
int32_t host_slist_get_int(void* list, const char* name, int32_t name_length, int32_t occurrence,
                           int32_t start, int32_t* value, int32_t default_value) {
  return get_whole(list, name, name_length, occurrence, start, value, default_value, int32_lo,
                   int32_hi);
}

// 72: (list, name, name length, occurrence, start, out list id, default id) -> 0
// found (an L or O item).
int32_t host_slist_get_list(void* list, const char* name, int32_t name_length, int32_t occurrence,
                            int32_t start, int32_t* id, int32_t default_id) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    if (item != nullptr && !is_list_kind(item->kind)) status = slist_wrong_kind;
    if (id != nullptr) *id = status == slist_ok ? item->value.list_id : default_id;
    return status;
  });
}

// 74: (list, name, name length, occurrence, start, out int16, default) -> 0 found.
int32_t host_slist_get_short(void* list, const char* name, int32_t name_length, int32_t occurrence,
                             int32_t start, int16_t* value, int16_t default_value) {
  return get_whole(list, name, name_length, occurrence, start, value, default_value, int16_lo,
                   int16_hi);
}

// 76, 77, 78, 79, 81: (list, value, position, name, name length) -> 0 inserted.
int32_t host_slist_insert_char(void* list, const char* text, int32_t length, int32_t position,
                               const char* name, int32_t name_length) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'C', text_value(text, length));
  });
}

int32_t host_slist_insert_num(void* list, double value, int32_t position, const char* name,
                              int32_t name_length) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'N', number_value(value));
  });
}

int32_t host_slist_insert_int(void* list, int32_t value, int32_t position, const char* name,
                              int32_t name_length) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'I', whole_value(value));
  });
}

int32_t host_slist_insert_list(void* list, int32_t id, int32_t position, const char* name,
                               int32_t name_length) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'L', whole_value(id));
  });
}

int32_t host_slist_insert_short(void* list, int16_t value, int32_t position, const char* name,
                                int32_t name_length) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'S', whole_value(value));
  });
}

// 83: (list, position) -> the item, null when there is none.
slist_item* host_slist_item_at(void* list, int32_t position) {
  return serve_one<slist_item*>(nullptr, [&](HostLists& l) { return l.item_at(list, position); });
}

// 84: (list, position) -> the kind letter of the item at that position
// (-1: the last), 0 when there is none. The matrix routines read their rows
// with it.
int32_t host_slist_kind_at(void* list, int32_t position) {
  return serve<int32_t>(0, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    return item != nullptr ? int32_t{static_cast<unsigned char>(item->kind)} : 0;
  });
}

// 85: (list, position, out {text, 16-bit length}) -> 0 for a character item.
// The positional reads leave their output alone when they fail.
int32_t host_slist_get_char_at(void* list, int32_t position, slist_text* value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    if (!is_char_kind(item->kind)) return int32_t{slist_wrong_kind};
    if (value != nullptr) *value = item->value.text;
    return int32_t{slist_ok};
  });
}

// 86: (list, position, out double) -> 0 for a numeric item.
int32_t host_slist_get_num_at(void* list, int32_t position, double* value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    double v;
    if (!number_of(l, item, v)) return int32_t{slist_wrong_kind};
    if (value != nullptr) *value = v;
    return int32_t{slist_ok};
  });
}

// 87: (list, position, out int32) -> 0 for a numeric item in range.
int32_t host_slist_get_int_at(void* list, int32_t position, int32_t* value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    int64_t v;
    if (!whole_of(l, item, int32_lo, int32_hi, v)) return int32_t{slist_wrong_kind};
    if (value != nullptr) *value = static_cast<int32_t>(v);
    return int32_t{slist_ok};
  });
}

// 88: (list, position, out list id) -> 0 for an L or O item.
int32_t host_slist_get_list_at(void* list, int32_t position, int32_t* id) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    if (!is_list_kind(item->kind)) return int32_t{slist_wrong_kind};
    if (id != nullptr) *id = item->value.list_id;
    return int32_t{slist_ok};
  });
}

// 94: (out list, context, size hint) -> the new list's id, 0 = failure.
int32_t host_slist_create(SLIST** out, slist_ctx* ctx, int32_t size_hint) {
  return serve<int32_t>(0, [&](HostLists& l) {
    SLIST* list = l.create(ctx, size_hint);
    if (out != nullptr) *out = list;
    return list != nullptr ? list->id : 0;
  });
}

// 95: (list, position, out name, out name length) -> 0 when there is an item;
// an unnamed item gives null and 0.
int32_t host_slist_name_at(void* list, int32_t position, const char** name, int16_t* name_length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    if (name != nullptr) *name = item->name != nullptr ? item->name->text : nullptr;
    if (name_length != nullptr)
      *name_length = static_cast<int16_t>(item->name != nullptr ? item->name->length : 0);
    return int32_t{slist_ok};
  });
}

// 96: (id, context or null) -> the list, null for an unknown id or a context
// of another list space.
SLIST* host_slist_from_id(int32_t id, slist_ctx* ctx) {
  return serve<SLIST*>(nullptr, [&](HostLists& l) {
    return l.accepts(ctx) ? l.from_id(id) : nullptr;
  });
}

// 104: (list, caption, caption length, mode) -> 0: the caption and the list
// to the host log, one item a line. Modes 2 and 3 (and any other) write the
// same text. Nothing is formatted while the log's sink is off.
int32_t host_slist_dump(void* list, const char* caption, int32_t caption_length, int32_t mode) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    std::string_view head;
    if (!take_text(caption, caption_length, HostLists::max_text, head)) head = {};
    if (l.host().log().sink_on())
      for (std::string& line : l.dump_lines(list, head)) l.host().log().write(std::move(line));
    return l.owns(list) ? int32_t{slist_ok} : int32_t{slist_bad_list};
  });
}

// 110, 111: (list, position, value, convert): convert 0 requires an item of
// the same kind (N, I); otherwise the item becomes one.
int32_t host_slist_set_num_at(void* list, int32_t position, double value, int32_t convert) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_at(list, position, 'N', number_value(value), convert != 0);
  });
}

int32_t host_slist_set_int_at(void* list, int32_t position, int32_t value, int32_t convert) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_at(list, position, 'I', whole_value(value), convert != 0);
  });
}

// 116, 117, 118, 119, 121: (list, value[, length], name, name length,
// occurrence, start): the matching item takes the value and its kind, or an
// item of that name is appended. A list id must name a list (119).
int32_t host_slist_set_char(void* list, const char* text, int32_t length, const char* name,
                            int32_t name_length, int32_t occurrence, int32_t start) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'C', text_value(text, length));
  });
}

int32_t host_slist_set_num(void* list, double value, const char* name, int32_t name_length,
                           int32_t occurrence, int32_t start) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'N', number_value(value));
  });
}

int32_t host_slist_set_int(void* list, int32_t value, const char* name, int32_t name_length,
                           int32_t occurrence, int32_t start) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'I', whole_value(value));
  });
}

int32_t host_slist_set_list(void* list, int32_t id, const char* name, int32_t name_length,
                            int32_t occurrence, int32_t start) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'L', whole_value(id));
  });
}

int32_t host_slist_set_short(void* list, int16_t value, const char* name, int32_t name_length,
                             int32_t occurrence, int32_t start) {
  return serve_one<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'S', whole_value(value));
  });
}

// 124: (list, text, length, occurrence, case-blind, start, blank-padded) ->
// position of the matching character item, 0 when there is none.
int32_t host_slist_find_char(void* list, const char* text, int32_t length, int32_t occurrence,
                             int32_t case_blind, int32_t start, int32_t blank_padded) {
  return serve<int32_t>(0, [&](HostLists& l) {
    return l.find_char(list, text, length, occurrence, case_blind != 0, start, blank_padded != 0);
  });
}

// 128: (list, name, name length, occurrence, start) -> position, 0 when none.
int32_t host_slist_find(void* list, const char* name, int32_t name_length, int32_t occurrence,
                        int32_t start) {
  return serve<int32_t>(0, [&](HostLists& l) {
    return l.find(list, name, name_length, occurrence, start);
  });
}

// 134: (context, number) -> text of a predefined item name, null when unknown.
const char* host_slist_name_text(slist_ctx* ctx, int32_t number) {
  return serve<const char*>(nullptr, [&](HostLists& l) { return l.name_text(ctx, number); });
}

// 146: (item, out text, out 16-bit length) -> 0 for a character item.
int32_t host_slist_item_char(const slist_item* item, const char** text, int16_t* length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    if (!l.owns_item(item)) return int32_t{slist_bad_list};
    if (!is_char_kind(item->kind)) return int32_t{slist_wrong_kind};
    if (text != nullptr) *text = item->value.text.text;
    if (length != nullptr) *length = item->value.text.length;
    return int32_t{slist_ok};
  });
}

// 149: (item, flags) -> the number of a numeric item, else the missing value.
double host_slist_item_num(const slist_item* item, int32_t flags) {
  return serve<double>(std::numeric_limits<double>::quiet_NaN(),
                       [&](HostLists& l) { return l.item_number(item); });
}

// 165: (item, text, length) -> 0: the character item's new value.
int32_t host_slist_set_item_char(slist_item* item, const char* text, int32_t length) {
  return serve<int32_t>(slist_bad_argument,
                        [&](HostLists& l) { return l.set_item_text(item, text, length); });
}

}  // namespace

void install_host_lists(Host& host) {
  host.part<HostLists>();
  constexpr const char* unit = "host/lists/list_services";
  QEL_SERVE(host, unit, host_slist_delete, host_slist_copy, host_slist_release,
            host_slist_delete_item, host_slist_delete_id, host_slist_get_char, host_slist_get_num,
            host_slist_get_int, host_slist_get_list, host_slist_get_short, host_slist_insert_char,
            host_slist_insert_num, host_slist_insert_int, host_slist_insert_list,
            host_slist_insert_short, host_slist_item_at, host_slist_kind_at, host_slist_get_char_at,
            host_slist_get_num_at, host_slist_get_int_at, host_slist_get_list_at, host_slist_create,
            host_slist_name_at, host_slist_from_id, host_slist_dump, host_slist_set_num_at,
            host_slist_set_int_at, host_slist_set_char, host_slist_set_num, host_slist_set_int,
            host_slist_set_list, host_slist_set_short, host_slist_find_char, host_slist_find,
            host_slist_name_text, host_slist_item_char, host_slist_item_num,
            host_slist_set_item_char);
}

}  // namespace qel::platform
