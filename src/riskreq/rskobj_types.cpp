// Object types and transaction-data records.
#include "src/riskreq/rskobj_types.h"

#include <cstring>
#include <string>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::list_size_hint;
using qel::riskreq::trimmed_length;

namespace {

// Also what tdata_to_slist writes as FORMAT for an id missing from the table. Reading it back
// through objtype_id gives 1 unless a record has this very name.
constexpr char unknown_type[] = "*unknown*";
constexpr int32_t msg_table = 598;
constexpr int32_t msg_no_list = 'q';
constexpr int32_t msg_not_mapped = 3191;

// The caller's name as the location text of validated list messages.
std::string location(const char* caller, int32_t length) {
  // A null caller, as the TDATA entry setter passes, gives an empty location.
  if (caller == nullptr || length <= 0) return {};
  return std::string(caller, static_cast<std::size_t>(length));
}

int32_t insert_text(SLIST* list, const char* name, const counted_str& value,
                    const std::string& where) {
  return lst_insert_char(list, &value, name, -1, where.c_str(), 0);
}

// Borrows the text without copying it, so the text must outlive the result. A negative length
// becomes 0.
counted_str counted(const char* text, int32_t length) {
  const auto n = static_cast<uint16_t>(length < 0 ? 0 : length);
  return {n, n, text};
}

// A type's long-name length within its field: a table's length is not
// trusted to stay inside the record.
int16_t long_length(const rsk_code_rec& r) {
  constexpr auto room = static_cast<int16_t>(sizeof r.long_name);
  // For example, a stored length of -3 gives 0, and one larger than the field gives the field's
  // size.
  return r.long_length < 0 ? 0 : r.long_length > room ? room : r.long_length;
}

// One mapping as an unnamed sublist at the end of `variables`; false when
// its list cannot be made. A mapping whose names cannot be inserted is left
// out.
bool put_mapping(SLIST* variables, slist_ctx* ctx, const rsk_tdata_map& map,
                 const std::string& where) {
  SLIST* one = nullptr;
  const int32_t id = host_slist_create(&one, ctx, list_size_hint);
  if (id == 0 || one == nullptr) return false;
  // The sublist is linked into the variables list last. If any step fails it is still unattached,
  // so deleting it by id leaves nothing dangling in the parent.
  if (insert_text(one, "NAME", map.column, where) != 0 ||
      host_slist_insert_char(one, map.var.text, map.var.length, -1, "VARNAME", 7) != 0 ||
      host_slist_insert_list(variables, id, -1, nullptr, 0) != 0)
    host_slist_delete_id(id, slist_with_sublists, ctx);
  return true;
}

}  // namespace

extern "C" {

// The name points into the connection's table or at the constant text and is not copied. Use it
// with the returned length, because a name that fills its field has no room for a NUL.
int16_t objtype_name(rskcon* c, int32_t id, const char** name) {
  for (int32_t i = 0; c->object_types != nullptr && i < c->object_types_count; ++i) {
    const rsk_code_rec& r = c->object_types[i];
    if (r.id == id) {
      *name = r.long_name;
      return long_length(r);
    }
  }
  *name = unknown_type;
  return static_cast<int16_t>(sizeof unknown_type - 1);
}

// Trailing blanks are ignored on both sides but case counts: "ABC  " finds "ABC", not "abc". The
// first matching record wins, and a name found nowhere gives 1.
int32_t objtype_id(rskcon* c, const char* name, int32_t length) {
  const int32_t n = name != nullptr ? trimmed_length(name, length) : 0;
  for (int32_t i = 0; c->object_types != nullptr && i < c->object_types_count; ++i) {
    const rsk_code_rec& r = c->object_types[i];
    // With n at 0 the name may be null, so memcmp is skipped and only a record with a blank long
    // name matches.
    if (trimmed_length(r.long_name, long_length(r)) == n &&
        (n == 0 || std::memcmp(r.long_name, name, static_cast<std::size_t>(n)) == 0))
      return r.id;
  }
  return 1;
}

// Fills the caller's list item by item and returns 1 at the first failure. Items already inserted
// are not taken out, so after a failure the list may be partial.
int32_t tdata_to_slist(rskcon* c, const rsk_tdata* tdata, SLIST* list, slist_ctx* ctx,
                       const char* caller, int32_t caller_length, const rsk_entry* entry) {
  const std::string where = location(caller, caller_length);
  const char* format = nullptr;
  const int16_t format_length = objtype_name(c, tdata->format, &format);
  if (insert_text(list, "OBJTYPE", counted("TDATA", 5), where) != 0 ||
      insert_text(list, "NAME", tdata->name, where) != 0 ||
      insert_text(list, "FORMAT", counted(format, format_length), where) != 0 ||
      insert_text(list, "CLASSNAME", tdata->classname, where) != 0 ||
      insert_text(list, "MEMNAME", tdata->memname, where) != 0)
    return 1;

  // The key of the library the member is found in, else missing.
  double key = qel::runtime::host_missing();
  // A blank-padded field of eight characters with no terminating NUL, so it must not be handled as
  // a C string.
  char libref[8];
  std::memset(libref, ' ', sizeof libref);
  if (appa_searchpath_find_member(c, &tdata->memname, "DATASET ", 1, libref, nullptr, nullptr, 0) ==
      0) {
    // Without an entry the library key is looked up in the working environment.
    rsk_env* env = entry != nullptr ? entry->env : c->temp_env;
    if (const int32_t* k = appa_env_libkey(c, env, libref)) key = *k;
  }
  if (lst_insert_num(list, key, "MEMNAME_LIBKEY", -1, where.c_str(), 0) != 0) return 1;

  SLIST* variables = nullptr;
  const int32_t id = host_slist_create(&variables, ctx, list_size_hint);
  bool made = id != 0 && variables != nullptr;
  // The sublist is attached before it is filled. From here it goes with the caller's list, so only
  // a failed insert deletes it separately.
  if (made && host_slist_insert_list(list, id, -1, "VARIABLES", 9) != 0) {
    host_slist_delete_id(id, slist_with_sublists, ctx);
    return 1;
  }
  // Stops at the first mapping whose list cannot be made; the journal message below covers that
  // case and a missing VARIABLES list alike.
  for (const rsk_tdata_map* m = tdata->maps; made && m != nullptr; m = m->next)
    made = put_mapping(variables, ctx, *m, where);
  if (!made) {
    msg_put(c->msg_selector, msg_table, msg_no_list, static_cast<int32_t>(where.size()),
            where.data());
    return 1;
  }
  return 0;
}

// The four names and VARIABLES are required, while DESC is optional. An empty VARIABLES list is
// accepted and maps nothing.
int32_t tdata_from_slist(rskcon* c, SLIST* list, slist_ctx* ctx, const char* caller,
                         int32_t caller_length, rsk_entry** out, int32_t value) {
  const std::string where = location(caller, caller_length);
  counted_str name{}, format{}, class_name{}, member{}, desc{};
  if (lst_get_char(list, "NAME", -1, &name, where.c_str(), 0) != 0 ||
      lst_get_char(list, "FORMAT", -1, &format, where.c_str(), 0) != 0 ||
      lst_get_char(list, "CLASSNAME", -1, &class_name, where.c_str(), 0) != 0 ||
      lst_get_char(list, "MEMNAME", -1, &member, where.c_str(), 0) != 0)
    return 1;
  const int32_t format_id = objtype_id(c, format.text, format.length);
  // Read quietly, so a missing DESC raises no message; an empty one counts as missing.
  const bool described = lst_get_char_quiet(list, "DESC", -1, &desc) == 0 && desc.length > 0;

  rsk_entry* entry = nullptr;
  if (appa_tdata_create(c, &entry, &name, described ? &desc : nullptr, format_id, &class_name,
                        &member, value, 0) != 0 ||
      entry == nullptr)
    return 1;
  // Handed out before the variables are read, so a caller can hold an entry although the call
  // fails. It must check the return code first, as set_entry does before saving.
  if (out != nullptr) *out = entry;
  auto* tdata = static_cast<rsk_tdata*>(entry->object);

  SLIST* variables = nullptr;
  if (lst_get_sublist(list, "VARIABLES", -1, &variables, where.c_str(), 0) != 0) return 1;
  int32_t result = 0;
  // List positions start at 1: a count of 3 visits items 1, 2 and 3.
  for (int32_t i = 1; i <= variables->count; ++i) {
    SLIST* one = nullptr;
    // An unreadable item ends the call with its own code; mappings made before it are not undone.
    if (const int32_t rc = lst_get_sublist_at(variables, i, ctx, &one, where.c_str(), 0); rc != 0)
      return rc;
    counted_str column{}, variable{};
    if (const int32_t rc = lst_get_char(one, "VARNAME", -1, &variable, where.c_str(), 0); rc != 0)
      return rc;
    if (const int32_t rc = lst_get_char(one, "NAME", -1, &column, where.c_str(), 0); rc != 0)
      return rc;
    result = appa_tdata_var_map(c, tdata, &column, &variable);
    // A refused mapping is noted with its column and data name, and the loop goes on to the next
    // item.
    if (result != 0)
      msg_put(c->msg_selector, msg_table, msg_not_mapped, static_cast<int32_t>(column.length),
              column.text, static_cast<int32_t>(tdata->name.length), tdata->name.text);
  }
  return result;
}

}  // extern "C"
