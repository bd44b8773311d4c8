// The editor's exchange of its text with SOURCE entries: COPY (3007) puts a
// SOURCE entry's lines into the text, STORE (3045) writes the text out as a
// SOURCE entry through the build step QELBLD, whose listing goes to an
// output stream kept open between commands, and ENDSTORE (3047) closes that
// stream.
#include <algorithm>
#include <cstring>

#include "abi/host_object.h"
#include "src/routines/acte/acte_editor.h"
#include "src/routines/acte/acte_text.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

constexpr int32_t table_acte = 667;
constexpr int32_t table_build = 146;
constexpr int32_t table_stream = 231;
constexpr int32_t msg_catalog_unopened = 1180;
constexpr int32_t msg_entry_unloaded = 1182;
constexpr int32_t msg_copy_no_entry = 1192;
constexpr int32_t msg_copy_no_catalog = 1193;
constexpr int32_t msg_copy_no_libref = 1194;
constexpr int32_t msg_copy_other_type = 1195;
constexpr int32_t msg_entry_missing = 324;
constexpr int32_t msg_built = 328;
constexpr int32_t msg_not_written = 330;
constexpr int32_t msg_nothing_written = 334;
constexpr int32_t msg_no_entry_name = 337;
constexpr int32_t msg_stream_closed = 7;
constexpr int32_t msg_no_stream = 8;

constexpr char source_type[9] = "SOURCE  ";
constexpr uint32_t qelbld_id = 0x3006C;
constexpr char qelbld_name[9] = "QELBLD  ";
constexpr int32_t keep_unit = -1;
constexpr int32_t message_room = sizeof(slist_ctx::message);

// A name32 that holds nothing: length 0 and 32 blanks.
name32 empty_name() {
  name32 n{};
  std::memset(n.name, ' ', sizeof n.name);
  return n;
}

bool name_empty(const name32& n) { return str_trimlen(n.name, acte_name_length(n)) <= 0; }

bool word_blank(const char* text, int32_t length) { return str_trimlen(text, length) <= 0; }

// The first 8 characters of a counted name, blank-padded (a libref or a type).
void to_word8(const name32& n, char* out) {
  str_copy_pad(n.name, std::min(acte_name_length(n), 8), out, 8);
}

// A message of table `table` into the message line, blanked first.
template <class... A>
void table_line(const acte_source& c, int32_t table, int32_t number, A... args) {
  if (c.ctx == nullptr) return;
  acte_blank_line(c.ctx);
  msg_format(c.selector, c.ctx->message, message_room, table, number, args...);
}

// A host status's text (with the store's detail) into the message line.
void status_line(const acte_source& c, int32_t status) {
  if (c.ctx == nullptr) return;
  acte_blank_line(c.ctx);
  host_util_rc_text(nullptr, c.ctx->message, status, message_room, 0, 0);
}

// The save entry names the editor's own entry: the same name ignoring case,
// on the full lengths when they are equal, else without trailing blanks.
bool same_entry(const name32& save, const name32& target) {
  const int32_t a = acte_name_length(save);
  const int32_t b = acte_name_length(target);
  if (a == b) return acte_name_equal(save.name, a, target.name, b) != 0;
  const int32_t ta = str_trimlen(save.name, a);
  const int32_t tb = str_trimlen(target.name, b);
  return ta == tb && acte_name_equal(save.name, ta, target.name, tb) != 0;
}

// Closes the output stream, which is gone whatever the answer; its status.
int32_t close_stream(acte_source& c) {
  const int32_t status = host_catio_close(c.stream);
  c.stream = nullptr;
  return status;
}

// The catalog STORE writes into: the editor's own, else the target catalog
// opened for this command (`opened` then tells the caller to close it).
void* store_catalog(acte_source& c, bool* opened) {
  *opened = false;
  if (c.catalog != nullptr) return c.catalog;
  acte_rec& rec = *c.rec;
  void* catalog =
      host_cat_open(rec.target_libref, &rec.target_catalog, c.browse ? 1 : 0, c.ctx);
  if (catalog == nullptr) {
    const int32_t n = acte_name_length(rec.target_catalog);
    table_line(c, table_acte, msg_catalog_unopened, rec.target_libref, n, rec.target_catalog.name);
    msg_put(c.selector, table_acte, msg_catalog_unopened, rec.target_libref, n,
            rec.target_catalog.name);
    return nullptr;
  }
  *opened = true;
  return catalog;
}

// The output stream for this write: the one kept when it may stay and the
// request does not renew it, else a new one. False when the command ends.
bool ready_stream(acte_source& c, void* catalog, const host_save_request& request, int32_t renew) {
  if (c.stream != nullptr) {
    int64_t lines = 0;
    if (renew == 0 && host_catio_op3(c.stream, 0, 0, 0, 0, 0, &lines) == 0) return true;
    if (const int32_t status = close_stream(c); status < 0) {
      status_line(c, status);
      return false;
    }
  }
  const int32_t status = host_catio_open(
      catalog, host_disp_op105(c.ctx), request.output_libref, &request.output_catalog,
      &request.output_entry, &c.stream, request.output_type, request.append != 0 ? "A" : "O",
      c.ctx != nullptr ? c.ctx->space : nullptr);
  if (status != 0 || c.stream == nullptr) {
    c.stream = nullptr;
    status_line(c, status != 0 ? status : -1);
    return false;
  }
  return true;
}

// The write itself, once the catalog is there; the caller closes a catalog
// it opened.
void store_into(acte_source& c, void* catalog) {
  if (!c.qelbld_loaded) {
    const int32_t status = host_kernel_appendage_load(static_cast<int32_t>(qelbld_id), qelbld_name, 1);
    if (status != 0) {
      // Without the build step nothing can be stored: the command ends here
      // and the editor after it, once unsaved work was asked about.
      host_util_rc_print(nullptr, status);
      status_line(c, status);
      c.end_editor = true;
      return;
    }
    c.qelbld_loaded = true;
  }
  host_save_request request{};
  host_current_entry current{};
  host_build_rec build{};
  acte_blank_line(c.ctx);
  const int32_t renew =
      host_disp_op54(&request, 1, c.ctx != nullptr ? c.ctx->message : nullptr);
  if (renew < 0) return;
  if (word_blank(request.save_type, sizeof request.save_type))
    std::memcpy(request.save_type, source_type, sizeof request.save_type);
  if (name_empty(request.save_entry)) {
    if (name_empty(c.rec->target_entry)) {
      table_line(c, table_build, msg_no_entry_name);
      return;
    }
    request.save_entry = c.rec->target_entry;
  }
  if (!ready_stream(c, catalog, request, renew)) return;
  host_catio_op8(c.stream);

  const bool hand_over = same_entry(request.save_entry, c.rec->target_entry) &&
                         host_rtl_memicmp(request.save_type, source_type, 8) == 0;
  if (hand_over) {
    current.text = c.text;
    std::memcpy(current.type, source_type, sizeof current.type);
    current.entry = c.rec->target_entry;
  }
  build.catalog = catalog;
  build.flags = host_build_flags;
  const int32_t answer = host_bld_op22(c.stream, &request.save_entry, request.save_type, &build,
                                       hand_over ? &current : nullptr, host_build_flags, 0);
  const int32_t number = answer == host_build_written       ? msg_built
                         : answer == host_build_not_written ? msg_not_written
                         : answer == host_build_nothing     ? msg_nothing_written
                                                            : answer;
  table_line(c, table_build, number, acte_name_length(request.save_entry),
             request.save_entry.name, request.save_type);
  if (number != msg_nothing_written) host_catio_op9(c.stream, keep_unit);
  // The listing is committed now; a commit that fails is told, not the
  // build's answer.
  if (const int32_t status = host_catio_op7(c.stream); status < 0) status_line(c, status);
  if (host_catio_op14() != 0)
    if (const int32_t status = close_stream(c); status < 0) status_line(c, status);
}

}  // namespace

extern "C" {

int32_t acte_name_equal(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  if (a_length != b_length) return 0;
  if (a_length <= 0) return 1;
  const host_object* host = mcn_host_object;
  if (host->host_dbcs_flag != nullptr && host->host_dbcs_flag->dbcs != 0)
    return host_dbcs_memicmp(a, a_length, b, b_length) != 0 ? 1 : 0;
  const uint8_t* upper = host->host_upcase_table;
  for (int32_t i = 0; i < a_length; ++i)
    if (upper[static_cast<uint8_t>(a[i])] != upper[static_cast<uint8_t>(b[i])]) return 0;
  return 1;
}

void acte_copy_source(acte_source* c) {
  host_v392_op8();
  name32 libref = empty_name(), catalog = empty_name(), entry = empty_name(), type = empty_name();
  host_disp_op22(&libref, &catalog, &entry, &type, 0);
  if (name_empty(entry)) return table_line(*c, table_acte, msg_copy_no_entry);
  if (name_empty(catalog)) return table_line(*c, table_acte, msg_copy_no_catalog);
  if (name_empty(libref)) return table_line(*c, table_acte, msg_copy_no_libref);
  char type8[8];
  if (name_empty(type)) {
    std::memcpy(type8, source_type, sizeof type8);
  } else {
    to_word8(type, type8);
    if (acte_name_length(type) > 8 || host_rtl_memicmp(type8, source_type, 8) != 0)
      return table_line(*c, table_acte, msg_copy_other_type, source_type);
  }
  char libref8[8];
  to_word8(libref, libref8);
  void* handle = host_cat_open(libref8, &catalog, 1, c->ctx);
  if (handle == nullptr)
    return table_line(*c, table_acte, msg_catalog_unopened, libref8, acte_name_length(catalog),
                      catalog.name);
  host_entry_req request{};
  request.catalog = handle;
  request.entry = entry;
  std::memcpy(request.type, type8, sizeof request.type);
  const int32_t n = acte_name_length(entry);
  if (host_lib_entry_check(&request) != 0) {
    host_lib_catalog_close(handle, 8);
    return table_line(*c, table_build, msg_entry_missing, n, entry.name, type8);
  }
  char work[256];
  if (host_textio_load_entry(c->text, libref8, &catalog, &entry, type8, work) != 0)
    table_line(*c, table_acte, msg_entry_unloaded, n, entry.name, type8);
  else
    host_edit_modified(c->text, 1);
  host_lib_catalog_close(handle, 8);
}

void acte_store_source(acte_source* c) {
  bool opened = false;
  void* catalog = store_catalog(*c, &opened);
  if (catalog == nullptr) return;
  store_into(*c, catalog);
  if (opened) host_lib_catalog_close(catalog, 8);
}

void acte_end_store(acte_source* c) {
  if (c->stream == nullptr) return table_line(*c, table_stream, msg_no_stream);
  const int32_t status = close_stream(*c);
  if (status == 0)
    table_line(*c, table_stream, msg_stream_closed);
  else
    status_line(*c, status);
}

int32_t acte_source_close(acte_source* c) {
  if (c->stream == nullptr) return 0;
  // What was accepted is committed; a commit that fails is logged.
  const int32_t status = close_stream(*c);
  if (status < 0) host_util_rc_print(nullptr, status);
  return status;
}

}  // extern "C"
