// The action entry, its list and the editor's text.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "abi/host_object.h"
#include "src/routines/acte/acte.h"
#include "src/routines/acte/acte_text.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

// Moves an action between the host library entry, the nested lists and the editor's text. The
// lists hang together as rec->action, its CODESEGMENT and that one's STMTTEXT. Loading runs from
// acte_entry_read or acte_engine_load to acte_list_to_text; saving runs from acte_text_to_list to
// acte_entry_write or acte_engine_save. The acte_rec carries name, description, kind and list
// pointers between the steps, so the text must be turned into the list before the list is written.
// Inside STMTTEXT the first item is a header and the last a footer, and both conversions rely on
// that.
constexpr int32_t table_acte = 667;
constexpr int32_t table_stmt = 668;
constexpr int32_t msg_generated_name = 1110;
constexpr int32_t msg_line_cut = 1112;
constexpr int32_t msg_lines_cut = 1115;
constexpr int32_t msg_codeseg_to_text = 1120;
constexpr int32_t msg_not_to_text = 1121;
constexpr int32_t msg_line_not_added = 1122;
constexpr int32_t msg_codeseg_from_text = 1125;
constexpr int32_t msg_not_from_text = 1126;
constexpr int32_t msg_unopened_read = 1182;
constexpr int32_t msg_unread = 1183;
constexpr int32_t msg_no_memory = 1184;
constexpr int32_t msg_unopened_write = 1185;
constexpr int32_t msg_unwritten = 1186;
constexpr int32_t msg_written = 1188;
constexpr int32_t msg_header = 7965;
constexpr int32_t msg_footer = 7966;

// Longest stored line, entry description kept by the host, and the
// description field of the editor's record.
constexpr int32_t line_most = 200;
constexpr int32_t entry_description_most = 40;
constexpr int32_t description_field = 200;
constexpr int32_t kind_capacity = 40;
constexpr int32_t desc_most = 256;
constexpr char blank_description[] = "GENTRANS";
constexpr int32_t list_size_hint = 84;

// Null text or a length of zero or less gives 0 without calling str_trimlen, so callers can pass
// on what the host returned.
int32_t trimmed(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? str_trimlen(text, length) : 0;
}

// Counts decimal digits: for 120 the limit passes 10 and 100 and stops at 1000, giving 3. The
// limit is 64 bits wide because a ten-digit n takes it to 10000000000, past int32_t. Zero and
// negative numbers give 1.
int32_t digits(int32_t n) {
  int32_t d = 1;
  for (int64_t limit = 10; n >= limit && d < 10; limit *= 10) ++d;
  return d;
}


// A null entry leaves the name zeroed by the initialisation. acte_entry_type must supply at least
// as many bytes as the type field holds.
host_entry_req entry_request(void* catalog, const name32* entry, int32_t access) {
  host_entry_req r{};
  r.catalog = catalog;
  if (entry != nullptr) r.entry = *entry;
  std::memcpy(r.type, acte_entry_type, sizeof r.type);
  r.access = access;
  return r;
}

// The length is kept within the 32 bytes of the name because it is handed to messages together
// with a name pointer. A null entry gives 0 here and "" from entry_name, so the pair still fits
// together.
int entry_length(const name32* entry) {
  return entry != nullptr ? std::clamp<int>(entry->length, 0, 32) : 0;
}
const char* entry_name(const name32* entry) { return entry != nullptr ? entry->name : ""; }

// An entry that could not be read or written: `logged` (1182 or 1185) goes
// to the log and `line` (1183 or 1186) to the message line, both naming the
// entry and its type.
void entry_failed(const int32_t* selector, slist_ctx* ctx, const name32* entry, int32_t logged,
                  int32_t line) {
  msg_put(selector, table_acte, logged, entry_length(entry), entry_name(entry), acte_entry_type);
  acte_message_line(selector, ctx, line, entry_length(entry), entry_name(entry), acte_entry_type);
}

// The read of an entry failed after it was opened.
void read_failed(const int32_t* selector, slist_ctx* ctx, const name32* entry) {
  msg_put(selector, table_acte, msg_no_memory);
  entry_failed(selector, ctx, entry, msg_unopened_read, msg_unread);
}

// The sublist `name` of `list`, made and attached when it is missing or its
// id names no list. False when none could be had.
bool sublist(SLIST* list, const char* name, slist_ctx* ctx, SLIST** out, int32_t* out_id) {
  if (list == nullptr) return false;
  const auto length = static_cast<int32_t>(std::strlen(name));
  int32_t id = 0;
  // An id of 0 counts as missing even when the host reports success.
  if (host_slist_get_list(list, name, length, 1, 1, &id, 0) == 0 && id != 0) {
    if (SLIST* found = host_slist_from_id(id, ctx)) {
      *out = found;
      *out_id = id;
      return true;
    }
  }
  SLIST* made = nullptr;
  const int32_t made_id = host_slist_create(&made, ctx, list_size_hint);
  if (made_id == 0 || made == nullptr) return false;
  // Until it is attached nothing else refers to the new list, so a failed attach has to delete it
  // here or it would be left behind.
  if (host_slist_set_list(list, made_id, name, length, 1, 1) != 0) {
    host_slist_delete_id(made_id, slist_with_sublists, ctx);
    return false;
  }
  *out = made;
  *out_id = made_id;
  return true;
}

// The order matters: the first call sets rec->codeseg, which is the parent for the second. When
// the first fails, && keeps the second from running, and a null rec->action already fails there.
bool code_lists(acte_rec* rec, slist_ctx* ctx) {
  return sublist(rec->action, "CODESEGMENT", ctx, &rec->codeseg, &rec->codeseg_id) &&
         sublist(rec->codeseg, "STMTTEXT", ctx, &rec->stmttext, &rec->stmttext_id);
}

int rec_name_length(const acte_rec* rec) { return acte_name_length(rec->name); }

// A name for an action that has none: ACTION1, ACTION2, ... the first that
// no item of the names list holds. With m names, one of the m + 1 first
// candidates is always free.
void generate_name(const int32_t* selector, acte_rec* rec) {
  const int32_t m = rec->names->count;
  for (int32_t k = 1; k <= m + 1; ++k) {
    // The whole field is blanked for each candidate so that no byte of the previous one remains
    // behind the new name.
    std::memset(rec->name.name, ' ', sizeof rec->name.name);
    // The number's width goes ahead of the number itself, as 2 and 12 for the twelfth candidate.
    const int32_t length = msg_format(selector, rec->name.name, sizeof rec->name.name, table_acte,
                                      msg_generated_name, digits(k), k);
    rec->name.length = static_cast<int16_t>(length);
    if (length > 0 && host_slist_find_char(rec->names, rec->name.name, length, 1, 0, 1, 1) == 0)
      return;
  }
}

}  // namespace

extern "C" {

// Reads the entry into a new list and puts its id in *list_id, which must come in as 0 or as the
// id of a list that may be deleted. Absent and empty entries return their own codes without a
// message, while open, memory and read failures are reported. On a failure *list_id and
// description stay as they were.
int32_t acte_entry_read(const int32_t* selector, slist_ctx* ctx, void* catalog, const name32* entry,
                        int32_t* list_id, char* description) {
  if (list_id == nullptr) return acte_failed;
  const host_entry_req request = entry_request(catalog, entry, host_entry_read);
  if (host_lib_entry_check(&request) != 0) return acte_entry_absent;

  void* handle = nullptr;
  const int32_t opened = host_lib_entry_open(&request, &handle);
  if (opened != 0) host_util_rc_print(nullptr, opened);  // a positive status: a warning
  // A positive status with a handle goes on; a negative one, or no handle, ends the read.
  if (opened < 0 || handle == nullptr) {
    entry_failed(selector, ctx, entry, msg_unopened_read, msg_unread);
    return acte_entry_unopened;
  }

  // The size decides how large the read buffer is, so an entry whose size is unknown or below 1
  // cannot be read. From here on each way out has to close the handle.
  int64_t size = 0;
  if (host_lib_entry_attr(&request, handle, host_entry_attr_size, &size) != 0 || size < 1) {
    host_lib_entry_close(handle, 0);
    return acte_entry_empty;
  }
  host_allocator* alloc = mcn_host_object->host_alloc;
  void* buffer = alloc->alloc(alloc, static_cast<uint64_t>(size), host_alloc_table);
  if (buffer == nullptr) {
    read_failed(selector, ctx, entry);
    host_lib_entry_close(handle, 0);
    return acte_failed;
  }

  char text[description_field];
  // Goes in as the size of text and is afterwards taken as the host's count of what it wrote.
  int32_t capacity = description_field;
  int32_t new_id = 0;
  const int32_t read = host_slist_read_entry(text, &capacity, &new_id, handle, buffer, 0, ctx);
  // Handle and buffer are released before the status is tested, so success and failure share one
  // cleanup. The free must name the same size and kind as the allocation.
  host_lib_entry_close(handle, 0);
  alloc->free(alloc, buffer, static_cast<uint64_t>(size), host_alloc_table);
  if (read != 0 || new_id == 0) {
    read_failed(selector, ctx, entry);
    return acte_failed;
  }

  // Measured within what the host says it wrote, and within the field.
  const auto room = static_cast<std::size_t>(std::clamp(capacity, 0, description_field - 1));
  // With capacity 200 the room is 199, so the length is at most 199 and text needs no terminator
  // of its own.
  auto length = static_cast<int32_t>(strnlen(text, room));
  length = trimmed(text, length);
  // The caller's buffer must hold description_field bytes, since up to 199 characters and a
  // terminator go in. A blank description becomes the default word, whose sizeof already includes
  // the terminator.
  if (description != nullptr) {
    if (length == 0) {
      std::memcpy(description, blank_description, sizeof blank_description);
    } else {
      std::memcpy(description, text, static_cast<std::size_t>(length));
      description[length] = '\0';
    }
  }
  // The former list goes only now that the new one is certain, so a failed read leaves the caller
  // with a usable list.
  if (*list_id != 0) host_slist_delete_id(*list_id, slist_with_sublists, ctx);
  *list_id = new_id;
  return 0;
}

// Opens the entry for writing, stores the list with a short description and closes it. A failed
// open returns acte_entry_unwritable; later the first nonzero status of write and close is
// returned.
int32_t acte_entry_write(const int32_t* selector, slist_ctx* ctx, void* catalog,
                         const name32* entry, int32_t list_id, const char* description) {
  const host_entry_req request = entry_request(catalog, entry, host_entry_write);
  void* handle = nullptr;
  const int32_t opened = host_lib_entry_open(&request, &handle);
  if (opened != 0) host_util_rc_print(nullptr, opened);
  if (opened < 0 || handle == nullptr) {
    entry_failed(selector, ctx, entry, msg_unopened_write, msg_unwritten);
    return acte_entry_unwritable;
  }

  char kept[entry_description_most + 1];
  // At most 40 bytes are looked at, then trailing blanks go. A description of 55 characters, which
  // acte_entry_read can deliver, is therefore stored as its first 40.
  int32_t length = description != nullptr
                       ? static_cast<int32_t>(strnlen(description, entry_description_most))
                       : 0;
  length = trimmed(description, length);
  if (length == 0) {
    std::memcpy(kept, blank_description, sizeof blank_description);
    // sizeof counts the terminator, so the 9 bytes copied above make a length of 8.
    length = static_cast<int32_t>(sizeof blank_description - 1);
  } else {
    std::memcpy(kept, description, static_cast<std::size_t>(length));
  }
  kept[length] = '\0';

  // The write commits by itself; its status, or else the close's, decides.
  int32_t status = host_slist_write_entry(kept, length, list_id, handle, 0);
  // The handle is closed on both outcomes, and the second argument tells the host whether the
  // write failed.
  const int32_t closed = host_lib_entry_close(handle, status != 0 ? 1 : 0);
  if (status == 0) status = closed;
  if (status != 0) {
    entry_failed(selector, ctx, entry, msg_unopened_write, msg_unwritten);
    return status;
  }
  msg_put_note(selector, table_acte, msg_written, entry_length(entry), entry_name(entry),
               acte_entry_type);
  return 0;
}

// Takes name, description and kind from the action list into rec, then fills the text from
// STMTTEXT. Returns the number of lines added, or a negative code after reporting the failure. The
// variables value and length are reused by each read, so a value must be used up before the next
// one.
int32_t acte_list_to_text(const int32_t* selector, slist_ctx* ctx, acte_rec* rec, host_text* text) {
  // Logs the particular reason first and the general one second, shows the general one on the
  // message line, and hands the code back so that a failing step can return in one statement.
  const auto refuse = [&](int32_t code, int32_t first) {
    msg_put(selector, table_acte, first);
    msg_put(selector, table_acte, msg_not_to_text, rec_name_length(rec), rec->name.name);
    acte_message_line(selector, ctx, msg_not_to_text, rec_name_length(rec), rec->name.name);
    return code;
  };
  if (!code_lists(rec, ctx)) return refuse(acte_failed, msg_codeseg_to_text);

  const char* value = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(rec->action, "NAME", 4, 1, 1, &value, &length, nullptr, 0) == 0 &&
      length > 0) {
    const int32_t n = trimmed(value, std::min<int32_t>(length, 32));
    if (trimmed(value, length) > 0 && n > 0) {
      str_copy_pad(value, n, rec->name.name, sizeof rec->name.name);
      rec->name.length = static_cast<int16_t>(n);
    }
  }
  // The null test is needed because generate_name reads the list's count. With no names list, or
  // an empty one, the name stays empty.
  if (rec->name.length <= 0 && rec->names != nullptr && rec->names->count > 0)
    generate_name(selector, rec);

  // Reset first, so that an action without DESC does not keep the description of the one before.
  rec->desc_length = 0;
  if (host_slist_get_char(rec->action, "DESC", 4, 1, 1, &value, &length, nullptr, 0) == 0 &&
      length > 0) {
    const int32_t n = trimmed(value, std::min<int32_t>(length, desc_most));
    std::memcpy(rec->desc, value, static_cast<std::size_t>(n));
    rec->desc_length = static_cast<int16_t>(n);
    // The record keeps at most 256 characters but the shared list gets the full trimmed value: of
    // 300 characters, rec->desc holds 256 and the share 300.
    if (n > 0 && rec->share != nullptr &&
        host_slist_set_char(rec->share, value, trimmed(value, length), "DESC", 4, 1, 1) != 0)
      return refuse(acte_failed, msg_codeseg_to_text);
  }

  // The counted string refers to the record's own kind_text, so writing that buffer and setting
  // the length is enough to change the kind.
  rec->kind = {static_cast<uint16_t>(kind_capacity), 0, rec->kind_text};
  int32_t kind = 0;
  // An absent KIND reads as the default "I"; a blank one is taken as empty.
  host_slist_get_char(rec->action, "KIND", 4, 1, 1, &value, &length, "I", 1);
  if (length > 0 && value != nullptr)
    kind = trimmed(value, std::min<int32_t>(length, kind_capacity));
  // The template is asked only for a new action whose own KIND is blank. An absent KIND has
  // already become "I", so it does not get here.
  if (kind == 0 && rec->mode == 'N' && rec->template_list != nullptr &&
      host_slist_get_char(rec->template_list, "KIND", 4, 1, 1, &value, &length, nullptr, 0) == 0 &&
      length > 0)
    kind = trimmed(value, std::min<int32_t>(length, kind_capacity));
  // value still belongs to whichever read gave kind, the action's or the template's, so no other
  // host read may come in between. When neither gave one, the kind becomes "T".
  if (kind > 0) {
    std::memcpy(rec->kind_text, value, static_cast<std::size_t>(kind));
  } else {
    rec->kind_text[0] = 'T';
    kind = 1;
  }
  rec->kind.length = static_cast<uint16_t>(kind);
  if (rec->share != nullptr &&
      host_slist_set_char(rec->share, rec->kind_text, kind, "KIND", 4, 1, 1) != 0)
    return refuse(acte_failed, msg_codeseg_to_text);

  int32_t buflen = 0;
  host_slist_get_int(rec->codeseg, "BUFLEN", 6, 1, 1, &buflen, 0);

  rec->not_saved = 0;
  const int32_t lines = acte_stmttext_to_text(rec->stmttext, text);
  if (lines < 0) return refuse(-1, msg_line_not_added);
  // Filling the text is not an edit by the user, so the text is marked unchanged.
  host_edit_modified(text, 2);
  return lines;
}

// Adds the items between header and footer to the text and returns how many went in. Positions
// count from 1: with 5 items, positions 2 to 4 are added and the result is 3. With two items or
// fewer the text is not touched at all.
int32_t acte_stmttext_to_text(SLIST* stmttext, host_text* text) {
  if (stmttext == nullptr) return -1;
  const int32_t n = stmttext->count;
  if (n <= 2) return 0;  // the header and the footer only
  if (host_text_rewind(text, -2) != 0) return -1;
  int32_t added = 0;
  for (int32_t position = 2; position <= n - 1; ++position) {
    slist_text value{};
    // An item that cannot be read is passed over and not counted, so the result can be less than
    // count - 2.
    if (host_slist_get_char_at(stmttext, position, &value) != 0) continue;
    const char* chars = value.text != nullptr ? value.text : "";
    // Trailing blanks are dropped, and a line of blanks becomes an empty line. A failure here
    // leaves the lines already added in the text.
    if (host_text_add_line(text, chars, 0, trimmed(chars, value.length), 0, 1) != 0) return -1;
    ++added;
  }
  return added;
}

// Rebuilds STMTTEXT from the text as header, lines and footer, then stores the action's fields.
// Returns the item count or a negative code. The old items are deleted first, so after a failure
// the list may be only partly filled.
int32_t acte_text_to_list(const int32_t* selector, slist_ctx* ctx, acte_rec* rec, host_text* text) {
  const auto refuse = [&](int32_t code) {
    msg_put(selector, table_acte, msg_codeseg_from_text);
    msg_put(selector, table_acte, msg_not_from_text, rec_name_length(rec), rec->name.name);
    acte_message_line(selector, ctx, msg_not_from_text, rec_name_length(rec), rec->name.name);
    return code;
  };
  if (!code_lists(rec, ctx)) return refuse(acte_failed);
  // Drops the items but keeps the list itself, so its id and its place under CODESEGMENT stay
  // valid.
  host_slist_delete(rec->stmttext, slist_keep_list, ctx);

  const int kind = std::clamp<int>(rec->kind.length, 0, kind_capacity);
  const char* word = acte_kind_word(kind > 0 ? rec->kind_text[0] : '\0');
  const int desc = std::clamp<int>(rec->desc_length, 0, desc_most);
  char buffer[1024];
  // One byte less than the buffer is offered, which leaves room for the terminator set below.
  const int32_t header =
      msg_format(selector, buffer, sizeof buffer - 1, table_stmt, msg_header, rec_name_length(rec),
                 rec->name.name, desc, rec->desc, static_cast<int>(std::strlen(word)), word);
  buffer[header] = '\0';
  // A failed insert or set is remembered in `failed` while the following steps still run, and they
  // are reported together at the end.
  bool failed = host_slist_insert_char(rec->stmttext, buffer, header, -1, nullptr, 0) != 0;

  // The lines must go in after the header and before the footer, because acte_stmttext_to_text
  // skips the first and last items by position.
  const int32_t lines = acte_text_to_stmttext(selector, ctx, text, rec->stmttext);
  if (lines < 0) return refuse(-1);

  const int32_t footer = msg_format(selector, buffer, sizeof buffer - 1, table_stmt, msg_footer);
  buffer[footer] = '\0';
  failed |= host_slist_insert_char(rec->stmttext, buffer, footer, -1, nullptr, 0) != 0;

  // Each stored line counts its length plus 1. A header of 30, lines of 10 and 0 and a footer of
  // 20 give 31 + (11 + 1) + 21 = 64.
  const int32_t buflen = header + 1 + lines + footer + 1;
  failed |=
      host_slist_set_char(rec->action, rec->name.name, rec_name_length(rec), "NAME", 4, 1, 1) != 0;
  failed |= host_slist_set_char(rec->action, acte_version, 8, "VERSION", 7, 1, 1) != 0;
  failed |= host_slist_set_char(rec->action, rec->desc, desc, "DESC", 4, 1, 1) != 0;
  failed |= host_slist_set_char(rec->action, rec->kind_text, kind, "KIND", 4, 1, 1) != 0;
  failed |= host_slist_set_int(rec->codeseg, buflen, "BUFLEN", 6, 1, 1) != 0;
  if (failed) {
    msg_put(selector, table_acte, msg_line_not_added);
    msg_put(selector, table_acte, msg_not_from_text, rec_name_length(rec), rec->name.name);
    acte_message_line(selector, ctx, msg_not_from_text, rec_name_length(rec), rec->name.name);
    return -1;
  }
  // Header and footer are included, so three lines of text give 5.
  return rec->stmttext->count;
}

// Appends the text's lines to the list and returns the sum of their stored lengths, each plus 1.
// An empty text gives 0, which callers must keep apart from a negative result, a failure.
int32_t acte_text_to_stmttext(const int32_t* selector, slist_ctx* ctx, host_text* text,
                              SLIST* stmttext) {
  const int32_t n = host_text_line_count(text);
  if (n <= 0) return 0;
  // The item names are line numbers padded to one width: in a text of 120 lines the width is 3 and
  // the first line is named "  1".
  const int32_t width = digits(n);
  // A text that has lines but cannot be read is a failure, never an empty text.
  if (host_text_rewind(text, -5) != 0) return acte_failed;
  int32_t sum = 0;
  int32_t stored = 0;
  bool cut = false;
  const char* chars = nullptr;
  int32_t second = 0;
  int32_t length = 0;
  while (host_text_next_line(text, &chars, &second, &length, 0) == 0) {
    // Trailing blanks go before the length is checked, so a line of 230 characters with 150 before
    // its final blanks is stored uncut.
    int32_t kept = trimmed(chars, length);
    if (kept > line_most) {
      // The general notice comes once for the text, the note below it for each line cut.
      if (!cut) {
        acte_message_line(selector, ctx, msg_lines_cut);
        msg_put_note(selector, table_acte, msg_lines_cut);
        cut = true;
      }
      msg_put_note(selector, table_acte, msg_line_cut, stored);
      kept = line_most;
    }
    char name[17];
    std::snprintf(name, sizeof name, "%*d", static_cast<int>(width), stored + 1);
    if (host_slist_insert_char(stmttext, chars != nullptr ? chars : "", kept, -1, name, width) != 0)
      return acte_failed;
    ++stored;
    sum += kept + 1;
  }
  return sum;
}

// Fills the given list from the engine's entry of that name. A name the engine does not have is no
// error for a new action in mode 'N', but gives -1 in other modes.
int32_t acte_engine_load(slist_ctx* ctx, acte_env* env, char mode, const name32* name,
                         SLIST* action) {
  // Refers to the caller's name without copying it, so the name must outlive the lookup.
  const counted_str wanted{32, static_cast<uint16_t>(entry_length(name)), entry_name(name)};
  rsk_entry* entry = appa_action_find(env->conn, &wanted);
  if (entry == nullptr) return mode == 'N' ? 0 : -1;
  // An entry with an object is converted from that object into the list itself; one without is
  // converted from the entry and handed the list's id.
  if (entry->object != nullptr)
    appc_action_to_list(env->conn, entry->object, action, ctx, 0, 0);
  else
    appc_entry_to_list(env->conn, entry, action != nullptr ? action->id : 0);
  return 0;
}

// Makes an engine entry from the list, then saves that entry under the list's id. The list must
// not be null, and a failure of either step gives -1.
int32_t acte_engine_save(slist_ctx* ctx, acte_env* env, SLIST* action) {
  rsk_entry* entry = nullptr;
  // Success without an entry also counts as a failure, since the save below needs one.
  if (appc_action_from_list(env->conn, action, ctx, 0, 0, &entry, nullptr) != 0 || entry == nullptr)
    return -1;
  return appc_entry_save(env->conn, entry, action->id) != 0 ? -1 : 0;
}

}  // extern "C"
