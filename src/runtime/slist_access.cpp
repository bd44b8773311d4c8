// Validated host-list access: the accessors and the sorted insertions.
#include "src/runtime/slist_access.h"

#include "abi/text_length.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::text_length;

// Names of the list items that lst_check_objtype reads: the object's type, and its name for the
// message.
constexpr char objtype_name[] = "OBJTYPE";
constexpr char object_name[] = "NAME";
// Stands in for the object's name in the wrong-type message when the list has no readable NAME
// item.
constexpr char missing_name[] = "*missing name*";

using qel::runtime::host_missing;

// The list to the host log, when there is one.
void dump(SLIST* list) {
  // The caption's length is given without its NUL.
  if (list != nullptr)
    host_slist_dump(list, lst_dump_caption, sizeof lst_dump_caption - 1, lst_dump_mode);
}

void empty(counted_str* out) {
  // The accessors use this on failure, so a caller that ignores the status sees an empty text and
  // not stale data.
  if (out != nullptr) *out = counted_str{0, 0, nullptr};
}

// A 16-bit host length as a counted length (never negative).
uint16_t counted_length(int16_t length) {
  return static_cast<uint16_t>(length > 0 ? length : 0);
}

// Message with (name length, name, line, location), then the dump.
int32_t fail_named(SLIST* list, int32_t number, const char* name, int32_t name_length,
                   const char* location, int32_t line) {
  // The length goes before the text it measures, and the order of the arguments has to match what
  // the message table expects for these numbers. Callers return the 1 straight on as their own
  // status.
  msg_put(nullptr, lst_msg_table, number, name_length, name, line, location);
  dump(list);
  return 1;
}

// Message with (position, line, location), then the dump.
int32_t fail_at(SLIST* list, int32_t number, int32_t position, const char* location,
                int32_t line) {
  msg_put(nullptr, lst_msg_table, number, position, line, location);
  dump(list);
  return 1;
}

// The sublist with that item's id; 0 found, 1 no item, 2 the id resolves to no
// list (its id in *id).
int32_t named_sublist(SLIST* list, const char* name, int32_t name_length, SLIST** out,
                      int32_t* id) {
  *out = nullptr;
  *id = 0;
  // Needs two host calls: the item yields only an id, which is then turned into a list. The two
  // can fail separately, hence the separate results 1 and 2.
  if (host_slist_get_list(list, name, name_length, 1, 1, id, 0) != 0) return 1;
  *out = host_slist_from_id(*id, nullptr);
  return *out != nullptr ? 0 : 2;
}

}  // namespace

extern "C" {

// On success the output takes the pointer the host returned, with no copy made here. On failure it
// is emptied, the message and dump are written and 1 is returned. A null output turns the call
// into a plain check that the item can be read.
int32_t lst_get_char(SLIST* list, const char* name, int32_t name_length, counted_str* out,
                     const char* location, int32_t line) {
  // Settled once at the start, so that the host lookup and the failure message use the same
  // length.
  name_length = text_length(name, name_length);
  const char* text = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(list, name, name_length, 1, 1, &text, &length, nullptr, 0) != 0) {
    empty(out);
    return fail_named(list, lst_msg_no_char, name, name_length, location, line);
  }
  if (out != nullptr) {
    // The first field is one more than the length: a text of 5 bytes gives 6 and 5. A zero or
    // negative host length gives 1 and 0 and still keeps the text pointer.
    const uint16_t n = counted_length(length);
    *out = counted_str{static_cast<uint16_t>(n + 1), n, text};
  }
  return 0;
}

// Writes no message and returns the host's own status, which need not be 1 on failure. Unlike
// lst_get_char, it also gives a null text when the item is found but its length is zero or
// negative.
int32_t lst_get_char_quiet(SLIST* list, const char* name, int32_t name_length,
                           counted_str* out) {
  name_length = text_length(name, name_length);
  const char* text = nullptr;
  int16_t length = 0;
  const int32_t status =
      host_slist_get_char(list, name, name_length, 1, 1, &text, &length, nullptr, 0);
  if (out != nullptr) {
    if (status != 0 || length <= 0) {
      empty(out);
    } else {
      const uint16_t n = counted_length(length);
      *out = counted_str{static_cast<uint16_t>(n + 1), n, text};
    }
  }
  return status;
}

// The output is written on failure as well, with lst_short_missing, so the status is what tells a
// failed lookup from a value read.
int32_t lst_get_short(SLIST* list, const char* name, int32_t name_length, int16_t* out,
                      const char* location, int32_t line) {
  name_length = text_length(name, name_length);
  int16_t value = lst_short_missing;
  if (host_slist_get_short(list, name, name_length, 1, 1, &value, lst_short_missing) != 0) {
    if (out != nullptr) *out = lst_short_missing;
    return fail_named(list, lst_msg_no_number, name, name_length, location, line);
  }
  if (out != nullptr) *out = value;
  return 0;
}

int32_t lst_get_num(SLIST* list, const char* name, int32_t name_length, double* out,
                    const char* location, int32_t line) {
  name_length = text_length(name, name_length);
  // Fetched once and used three ways: as the starting value, as the missing value handed to the
  // host, and as the output on failure.
  const double missing = host_missing();
  double value = missing;
  if (host_slist_get_num(list, name, name_length, 1, 1, &value, missing) != 0) {
    if (out != nullptr) *out = missing;
    return fail_named(list, lst_msg_no_number, name, name_length, location, line);
  }
  if (out != nullptr) *out = value;
  return 0;
}

int32_t lst_get_sublist(SLIST* list, const char* name, int32_t name_length, SLIST** out,
                        const char* location, int32_t line) {
  name_length = text_length(name, name_length);
  SLIST* sub = nullptr;
  int32_t id = 0;
  const int32_t found = named_sublist(list, name, name_length, &sub, &id);
  // Written before the result is looked at; named_sublist leaves the sublist null unless it was
  // found, so a failure hands out null.
  if (out != nullptr) *out = sub;
  if (found == 0) return 0;
  if (found == 1) return fail_named(list, lst_msg_no_sublist, name, name_length, location, line);
  // Here the item exists but its id leads to no list, so the message also carries the id. The case
  // of no such item has been dealt with above.
  msg_put(nullptr, lst_msg_table, lst_msg_sublist_id, id, name_length, name, line, location);
  dump(list);
  return 1;
}

// Folds both failures of named_sublist into 1; a caller that must tell them apart gets no help
// from the status.
int32_t lst_get_sublist_quiet(SLIST* list, const char* name, int32_t name_length, SLIST** out) {
  name_length = text_length(name, name_length);
  SLIST* sub = nullptr;
  int32_t id = 0;
  const int32_t found = named_sublist(list, name, name_length, &sub, &id);
  if (out != nullptr) *out = sub;
  return found == 0 ? 0 : 1;
}

// Reads by position instead of by name; the unnamed pointer parameter is ignored. Only the length
// and text of the output are ever written, and on failure only the length, so the caller should
// set up the whole struct beforehand, as lst_insert_char_sorted does.
int32_t lst_get_char_at(SLIST* list, int32_t position, const void*, counted_str* out,
                        const char* location, int32_t line) {
  slist_text value{nullptr, 0};
  if (host_slist_get_char_at(list, position, &value) != 0) {
    if (out != nullptr) out->length = 0;
    return fail_at(list, lst_msg_char_at, position, location, line);
  }
  // The host can report success together with a negative length. That is treated as a failure with
  // its own message, because the cast to 16 bits below would turn -1 into 65535.
  if (value.length < 0) {
    if (out != nullptr) out->length = 0;
    return fail_at(list, lst_msg_char_at_negative, position, location, line);
  }
  if (out != nullptr) {
    out->text = value.text;
    out->length = static_cast<uint16_t>(value.length);
  }
  return 0;
}

// The number counterpart of lst_get_char_at, also ignoring its unnamed pointer; on failure the
// output becomes the host's missing value.
int32_t lst_get_num_at(SLIST* list, int32_t position, const void*, double* out,
                       const char* location, int32_t line) {
  double value = 0;
  if (host_slist_get_num_at(list, position, &value) != 0) {
    if (out != nullptr) *out = host_missing();
    return fail_at(list, lst_msg_number_at, position, location, line);
  }
  if (out != nullptr) *out = value;
  return 0;
}

int32_t lst_get_sublist_at(SLIST* list, int32_t position, slist_ctx* ctx, SLIST** out,
                           const char* location, int32_t line) {
  // Cleared first, so both failure paths below leave the caller with null.
  if (out != nullptr) *out = nullptr;
  int32_t id = 0;
  if (host_slist_get_list_at(list, position, &id) != 0)
    return fail_at(list, lst_msg_sublist_at, position, location, line);
  // The caller's context is passed to the id lookup here, while the lookups by name pass null.
  SLIST* sub = host_slist_from_id(id, ctx);
  if (sub == nullptr) {
    msg_put(nullptr, lst_msg_table, lst_msg_sublist_at_id, id, position, line, location);
    dump(list);
    return 1;
  }
  if (out != nullptr) *out = sub;
  return 0;
}

int32_t lst_insert_char(SLIST* list, const counted_str* value, const char* name,
                        int32_t name_length, const char* location, int32_t line) {
  name_length = text_length(name, name_length);
  const char* text = value != nullptr ? value->text : nullptr;
  // A null value or a null text is inserted as a text of length 0 and is not an error here. The
  // length is taken only with a text, so a stray length beside a null text never reaches the host.
  const int32_t length = value != nullptr && value->text != nullptr ? value->length : 0;
  if (host_slist_insert_char(list, text, length, -1, name, name_length) == 0) return 0;
  msg_put(nullptr, lst_msg_table, lst_msg_insert_char, name_length, name, line, location, length,
          text);
  dump(list);
  return 1;
}

int32_t lst_insert_short(SLIST* list, int16_t value, const char* name, int32_t name_length,
                         const char* location, int32_t line) {
  name_length = text_length(name, name_length);
  if (host_slist_insert_short(list, value, -1, name, name_length) == 0) return 0;
  // Widened because lst_insert_num uses the same message number with a double, and the message
  // must get the same argument type from both.
  msg_put(nullptr, lst_msg_table, lst_msg_insert_number, name_length, name, line, location,
          static_cast<double>(value));
  dump(list);
  return 1;
}

int32_t lst_insert_num(SLIST* list, double value, const char* name, int32_t name_length,
                       const char* location, int32_t line) {
  name_length = text_length(name, name_length);
  if (host_slist_insert_num(list, value, -1, name, name_length) == 0) return 0;
  msg_put(nullptr, lst_msg_table, lst_msg_insert_number, name_length, name, line, location,
          value);
  dump(list);
  return 1;
}

int32_t lst_insert_sublist(SLIST* list, int32_t sublist_id, const char* name,
                           int32_t name_length, const char* location, int32_t line) {
  // A null name is accepted and gets length 0, without being measured.
  name_length = name != nullptr ? text_length(name, name_length) : 0;
  if (host_slist_insert_list(list, sublist_id, -1, name, name_length) == 0) return 0;
  msg_put(nullptr, lst_msg_table, lst_msg_insert_sublist, name_length, name, line, location);
  dump(list);
  // The list that refused the insertion has been dumped; the one that was to go in is dumped too,
  // under its own caption, if its id leads to a list.
  if (SLIST* sub = host_slist_from_id(sublist_id, nullptr))
    host_slist_dump(sub, lst_dump_sub_caption, sizeof lst_dump_sub_caption - 1, lst_dump_mode);
  return 1;
}

// Binary search over positions that count from 1, then an insertion at the place found. The items
// must be texts already in ascending str_cmp_blank order, or the search ends at the wrong place. A
// text that compares equal to one met in the search is not inserted again, and the call still
// returns 0.
int32_t lst_insert_char_sorted(SLIST* list, const counted_str* value, const char* name,
                               int32_t name_length, const char* location, int32_t line) {
  name_length = text_length(name, name_length);
  const char* text = value != nullptr ? value->text : nullptr;
  const int32_t length = value != nullptr && value->text != nullptr ? value->length : 0;
  int32_t lo = 1;
  int32_t hi = list != nullptr ? list->count : 0;
  // For B in the list A, C, D: the middle is 2 and C is greater, so hi becomes 1; then A at 1 is
  // smaller, so lo becomes 2 and the loop ends. Inserting at 2 gives A, B, C, D.
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    counted_str at{0, 0, nullptr};
    // The accessor has already written its message and the dump, so the failure is only passed on.
    if (lst_get_char_at(list, mid, nullptr, &at, location, line) != 0) return 1;
    const int order = str_cmp_blank(text, length, at.text, at.length);
    if (order == 0) return 0;
    if (order > 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // Here lo lies between 1 and count + 1, the latter when the new text is greater than those
  // compared. An empty list skips the loop and inserts at 1.
  if (host_slist_insert_char(list, text, length, lo, name, name_length) == 0) return 0;
  return fail_named(list, lst_msg_no_char, name, name_length, location, line);
}

// Works as lst_insert_char_sorted does, for a list of numbers in ascending order: 25 into 10, 20,
// 30 goes to position 3, while 20 is found at the middle and nothing is inserted.
int32_t lst_insert_num_sorted(SLIST* list, double value, const char* name, int32_t name_length,
                              const char* location, int32_t line) {
  int32_t lo = 1;
  int32_t hi = list != nullptr ? list->count : 0;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    double at = 0;
    if (lst_get_num_at(list, mid, nullptr, &at, location, line) != 0) return 1;
    // The order of these tests matters: a comparison with a NaN is false both times and falls to
    // the last branch. A NaN to be inserted therefore always moves the search down and ends at
    // position 1.
    if (value > at)
      lo = mid + 1;
    else if (value == at)
      return 0;
    else
      hi = mid - 1;  // smaller, or unordered (a NaN on either side)
  }
  if (host_slist_insert_num(list, value, lo, name, name_length) == 0) return 0;
  // The host took the length as given; the message gets the measured one.
  return fail_named(list, lst_msg_no_char, name, text_length(name, name_length), location, line);
}

// Returns 0 when the list's OBJTYPE item matches the type asked for. Otherwise the failure has
// already been reported and 1 is returned, so a caller need only stop.
int32_t lst_check_objtype(SLIST* list, const char* type, const char* location, int32_t line) {
  const int32_t type_length = str_len(type);
  // Handled apart because there is no list to read or dump; the message gives just the type that
  // was expected.
  if (list == nullptr) {
    msg_put(nullptr, lst_msg_table, lst_msg_no_list, type_length, type, line, location);
    return 1;
  }
  counted_str objtype{0, 0, nullptr};
  // A list without a readable OBJTYPE counts as failed, and lst_get_char has already reported it.
  if (lst_get_char(list, objtype_name, sizeof objtype_name - 1, &objtype, location, line) != 0)
    return 1;
  if (str_cmp_blank(objtype.text, objtype.length, type, type_length) == 0) return 0;
  counted_str name{0, 0, nullptr};
  // The name only serves the message, so failing to read it does not end the check. That failed
  // read still writes its own message and dump ahead of the wrong-type one.
  if (lst_get_char(list, object_name, sizeof object_name - 1, &name, location, line) != 0)
    name = counted_str{sizeof missing_name, sizeof missing_name - 1, missing_name};
  // Each text follows its length: the expected type, the object's name, then the type found. The
  // lengths are widened to 32 bits to agree with type_length.
  msg_put(nullptr, lst_msg_table, lst_msg_wrong_type, line, location, type_length, type,
          static_cast<int32_t>(name.length), name.text, static_cast<int32_t>(objtype.length),
          objtype.text);
  dump(list);
  return 1;
}

// Steps from an object to its member and, if asked, to that member's second pointer. Both outputs
// are optional and are cleared first, so an early failure leaves null in them.
int32_t lst_obj_member(const lst_object* object, lst_member** member, void** second,
                       const char* location, int32_t line) {
  if (member != nullptr) *member = nullptr;
  if (second != nullptr) *second = nullptr;
  if (object == nullptr) {
    msg_put(nullptr, lst_msg_table, lst_msg_no_object, line, location);
    return 1;
  }
  lst_member* found = object->member;
  if (found == nullptr) {
    msg_put(nullptr, lst_msg_table, lst_msg_no_member, line, location);
    return 1;
  }
  // Set before the second pointer is checked: when that check fails the call returns 1, yet the
  // caller already holds a non-null member.
  if (member != nullptr) *member = found;
  // A null second means the caller does not need it, so a member without one is then no error.
  if (second == nullptr) return 0;
  if (found->second == nullptr) {
    msg_put(nullptr, lst_msg_table, lst_msg_no_second, line, location);
    return 1;
  }
  *second = found->second;
  return 0;
}

}  // extern "C"
