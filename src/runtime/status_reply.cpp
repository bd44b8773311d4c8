// Status reply and host-list conversion.
#include "src/runtime/status_reply.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "src/runtime/host_services.h"
#include "src/runtime/list_xml_writer.h"

namespace {

// Returned on the failure paths of plist_reply_xml, so they yield a readable pointer with length 0
// instead of null.
constexpr char no_reply[] = "";

// The record borrows the message: only the pointer is kept, so the text must outlive the record.
// With status 0 a given message is dropped.
status_rec make_status(int32_t status, const char* message) {
  status_rec rec{status, {0, 0, nullptr}};
  if (status != 0 && message != nullptr) {
    const size_t n = std::strlen(message);
    // The counted length has 16 bits, so longer texts are cut: 70000 bytes become 65535, where a
    // bare cast would wrap to 4464.
    const auto n16 = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    rec.message = counted_str{n16, n16, message};
  }
  return rec;
}

// A null text counts as length 0, whatever its length field says.
int32_t name_length(const counted_str& name) { return name.text != nullptr ? name.length : 0; }

// Host lists can hold themselves; a conversion deeper than this gives up.
constexpr int max_nesting = 4096;

// Declared ahead because sublist_of and from_slist call each other, one level deeper each time.
bool from_slist(SLIST* host_list, plist* target, int depth);

// The host list with id `id` converted into a new list in the target's pool;
// an id the host does not know gives an empty list.
plist* sublist_of(int32_t id, host_pool* pool, int depth, bool* ok) {
  plist* sub = plist_new(pool);
  if (sub == nullptr) {
    *ok = false;
    return nullptr;
  }
  // An unknown id leaves *ok as the caller set it. A nested conversion that fails still returns
  // its partly filled list, so the caller has to check *ok as well as null.
  if (SLIST* nested = host_slist_from_id(id, nullptr)) *ok = from_slist(nested, sub, depth);
  return sub;
}

bool from_slist(SLIST* host_list, plist* target, int depth) {
  // Tested before the depth, so an empty or null list succeeds at whatever level it stands.
  if (host_list == nullptr || host_list->count == 0 || target == nullptr) return true;
  // The outermost list is depth 0, so levels 0 to 4096 are converted. A list holding itself fails
  // on reaching 4097 instead of exhausting the stack.
  if (depth > max_nesting) return false;
  host_pool* pool = plist_pool(target);
  // The walk uses the list's own cursor, so a conversion moves it; afterwards it stays at the item
  // where the walk ended.
  host_list->current = host_list->first;
  host_list->current_index = 0;
  for (;;) {
    slist_item* item = host_list->current;
    // A chain shorter than the count says ends the walk as a success.
    if (item == nullptr) return true;
    const char* name = item->name != nullptr ? item->name->text : nullptr;
    bool ok = true;
    plist_item* added = nullptr;
    bool converted = true;  // false for kinds a list does not carry
    switch (item->kind) {
      case slist_kind_num:
        added = plist_add_num(target, name, item->value.num);
        break;
      case slist_kind_stored:
        added = plist_add_num(target, name, host_slist_item_num(item, 0));
        break;
      case slist_kind_int:
        added = plist_add_num(target, name, item->value.whole);
        break;
      case slist_kind_short:
        added = plist_add_num(target, name, item->value.half);
        break;
      case slist_kind_byte:
        added = plist_add_num(target, name, item->value.byte);
        break;
      case slist_kind_char:
      case slist_kind_char_p:
      case slist_kind_char_dollar:
      case slist_kind_char_t: {
        const char* text = nullptr;
        int16_t length = 0;
        host_slist_item_char(item, &text, &length);
        // A negative length or a null text gives an empty string.
        const size_t n = length > 0 && text != nullptr ? static_cast<size_t>(length) : 0;
        // plist_add_str takes no length, so the text is copied with a closing NUL, into the
        // target's pool.
        auto* copy = static_cast<char*>(pool->alloc(pool, n + 1, 0));
        if (copy == nullptr) return false;
        if (n > 0) std::memcpy(copy, text, n);
        copy[n] = '\0';
        added = plist_add_str(target, name, copy);
        break;
      }
      case slist_kind_list:
      case slist_kind_object: {
        plist* sub = sublist_of(item->value.list_id, pool, depth + 1, &ok);
        if (sub == nullptr) return false;
        // Attached before ok is checked below, so a failed conversion leaves the partly filled
        // sublist in the target.
        added = plist_add_list(target, name, sub);
        break;
      }
      default:
        converted = false;
        break;
    }
    // Kinds that are skipped leave added null too; converted keeps them from counting as a failed
    // add.
    if (converted && (added == nullptr || !ok)) return false;
    // The count ends the walk, not a null link: with 3 items it returns after index 2 and never
    // follows the last item's next.
    if (host_list->current_index >= host_list->count - 1) return true;
    host_list->current = item->next;
    ++host_list->current_index;
  }
}

bool to_slist(plist* list, SLIST* host_list, slist_ctx* ctx) {
  const int count = plist_count(list);
  for (int i = 0; i < count; ++i) {
    plist_item* item = plist_item_at(list, i);
    const char* name = item->name.text;
    const int32_t name_len = name_length(item->name);
    switch (item->type) {
      case plist_type_num:
        if (host_slist_insert_num(host_list, item->value.num, -1, name, name_len) != 0) {
          host_util_log_msg("%1zAttempt to insert NUMBER failed.");
          return false;
        }
        break;
      case plist_type_str: {
        // A null string is passed on as an empty text, not skipped.
        const char* text = item->value.str != nullptr ? item->value.str : "";
        const size_t length = std::strlen(text);
        // A text the host list cannot hold is told with its item and the limit.
        if (length > static_cast<size_t>(slist_max_text)) {
          host_util_log_msg(
              "%1zThe text of the item %*s is %d bytes, more than a host-list text holds (%d).",
              static_cast<int>(name_len), name != nullptr ? name : "",
              static_cast<int>(std::min<size_t>(length, INT32_MAX)),
              static_cast<int>(slist_max_text));
          return false;
        }
        if (host_slist_insert_char(host_list, text, static_cast<int32_t>(length), -1, name,
                                   name_len) != 0) {
          host_util_log_msg("%1zAttempt to insert STRING failed.");
          return false;
        }
        break;
      }
      case plist_type_list: {
        SLIST* created = nullptr;
        const int32_t id = host_slist_create(&created, ctx, 84);
        if (id == 0) {
          host_util_log_msg("%1zOut of memory.");
          return false;
        }
        // The new list is filled before it is inserted. Until the insert succeeds this call has to
        // delete it by id, so both failure paths below do; a nested failure unwinds this way level
        // by level. The inner call has already logged the reason.
        if (!to_slist(item->value.list, created, ctx)) {
          host_slist_delete_id(id, 1, ctx);
          return false;
        }
        if (host_slist_insert_list(host_list, id, -1, name, name_len) != 0) {
          host_util_log_msg("%1zAttempt to insert SLIST failed.");
          host_slist_delete_id(id, 1, ctx);
          return false;
        }
        break;
      }
      // Other item types add nothing and do not fail the conversion.
      default:
        break;
    }
  }
  return true;
}

}  // namespace

extern "C" {

// A failed add is not reported here; plist_reply_xml adds the same items itself so that it can
// check each one.
void plist_add_status(plist* list, const status_rec* status) {
  if (list == nullptr || status == nullptr) return;
  plist_add_num(list, "status", status->status);
  if (status->status != 0) plist_add_counted(list, "message", &status->message);
}

void plist_set_status(plist* list, int32_t status, const char* message) {
  const status_rec rec = make_status(status, message);
  plist_add_status(list, &rec);
}

const char* plist_reply_xml(plist* result, const status_rec* status, call_ctx* ctx,
                            int32_t* length) {
  // Cleared first, so every early return below pairs the empty text with length 0.
  if (length != nullptr) *length = 0;
  if (ctx == nullptr || ctx->output == nullptr) return no_reply;
  plist* doc = plist_new(ctx->result_pool);
  if (doc == nullptr) return no_reply;
  if (status != nullptr) {
    if (plist_add_num(doc, "status", status->status) == nullptr) return no_reply;
    if (status->status != 0 && plist_add_counted(doc, "message", &status->message) == nullptr)
      return no_reply;
  }
  if (result != nullptr && plist_add_list(doc, "", result) == nullptr) return no_reply;
  // A reply cut short by a buffer that could not grow is no reply at all.
  if (plist_to_xml(doc, "", ctx->output) == nullptr || sbuf_failed(ctx->output)) return no_reply;
  if (length != nullptr) *length = static_cast<int32_t>(sbuf_len(ctx->output));
  return sbuf_data(ctx->output);
}

const char* plist_status_xml(plist* result, int32_t status, const char* message, call_ctx* ctx,
                             int32_t* length) {
  // The record lives on this stack frame, which is enough because the reply is written before the
  // call returns.
  const status_rec rec = make_status(status, message);
  return plist_reply_xml(result, &rec, ctx, length);
}

plist* plist_from_slist(SLIST* host_list, plist* target, int32_t* failed) {
  const bool ok = from_slist(host_list, target, 0);
  // Written on success too, as 0, so the caller need not preset it. Items added before a failure
  // stay in the target.
  if (failed != nullptr) *failed = ok ? 0 : 1;
  return target;
}

SLIST* plist_to_slist(plist* list, SLIST* host_list, slist_ctx* ctx, int32_t* failed) {
  // A null list or host list counts as success with nothing to convert, and host_list is returned
  // as given.
  const bool ok = list == nullptr || host_list == nullptr || to_slist(list, host_list, ctx);
  if (failed != nullptr) *failed = ok ? 0 : 1;
  return host_list;
}

// Codes outside 1 to 3, such as 0 or 4, give the fallback text, so the result is never null; the
// texts are literals and are not to be freed.
const char* inhtype_name(int32_t code) {
  switch (code) {
    case 1:
      return "New";
    case 2:
      return "Inherit";
    case 3:
      return "Overwrite";
    default:
      return "*unknown*";
  }
}

}  // extern "C"
