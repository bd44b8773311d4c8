// What the operations of the type components share.
#include "src/typecomps/common/operation.h"

#include <cstddef>
#include <string>

#include "src/runtime/host_services.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/status_reply.h"
#include "src/typecomps/common/comp_logic.h"

namespace qel::typecomps {
namespace {

// No name, or an empty text.
constexpr counted_str no_text{0, 0, nullptr};

// A named item of the list when it has that kind.
plist_item* item_of(plist* list, const char* name, int32_t type) {
  if (list == nullptr) return nullptr;
  plist_item* item = plist_find(list, name);
  return item != nullptr && item->type == type ? item : nullptr;
}

// "65,535": the limits the refusals name.
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insertion never shifts the places still to come. For 65535 the
  // comma goes in at 2, giving "65,535", and the next position, -1, ends the loop. With six digits
  // the next position is 0, which also ends it, so no comma ever leads. The index is signed
  // because it can drop below zero.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

}  // namespace

Request read_request(call_ctx* ctx, const char* xml) {
  Request r;
  if (xml == nullptr || *xml == '\0') return r;
  plist* target = plist_new(ctx->result_pool);
  if (target == nullptr) {
    r.state = Request::no_memory;
    return r;
  }
  r.list = plist_from_xml(xml, -1, target);
  // A document the reader refused may have left some items behind: none of
  // them is read.
  r.state = r.list != nullptr ? Request::parsed : Request::invalid;
  return r;
}

// An absent request is not unreadable: it returns false like a parsed one, with `reply` and
// `length` untouched and the list null. A caller that treats absence differently must test the
// state itself.
bool unreadable(call_ctx* ctx, const Request& request, const char** reply, int32_t* length) {
  if (request.state == Request::invalid)
    *reply = reply_status(ctx, 1, message_invalid_request, length);
  else if (request.state == Request::no_memory)
    *reply = reply_status(ctx, status_no_memory, message_no_memory, length);
  else
    return false;
  return true;
}

// A null list gives null, so lookups can be nested without checking the outer one, as in
// request_list(request_list(l, "ACTIONS"), word).
const char* request_text(plist* list, const char* name) {
  const plist_item* item = item_of(list, name, plist_type_str);
  return item != nullptr ? item->value.str : nullptr;
}

plist* request_list(plist* list, const char* name) {
  const plist_item* item = item_of(list, name, plist_type_list);
  return item != nullptr ? item->value.list : nullptr;
}

const char* request_first_text(plist* list) {
  if (list == nullptr || plist_count(list) <= 0) return nullptr;
  const plist_item* first = plist_item_at(list, 0);
  return first != nullptr && first->type == plist_type_str ? first->value.str : nullptr;
}

// `failed_` is computed from `list_`, so `list_` must stay declared before it in the class. A list
// that could not be made starts the result off as failed.
Result::Result(call_ctx* ctx) : list_(plist_new(ctx->result_pool)), failed_(list_ == nullptr) {}

void Result::number(plist* into, const char* name, double value) {
  // Once failed, the result stays failed and no add touches a list again. This is why callers may
  // pass the null of a failed sublist() straight on as `into`.
  if (!failed_) check(plist_add_num(into, name, value));
}

void Result::text(plist* into, const char* name, const char* value) {
  if (!failed_) check(plist_add_str(into, name, value));
}

void Result::counted(plist* into, const char* name, const counted_str* value) {
  if (!failed_) check(plist_add_counted(into, name, value != nullptr ? value : &no_text));
}

void Result::number_named(plist* into, const counted_str* name, double value) {
  if (!failed_) check(plist_add_num_cs(into, name != nullptr ? name : &no_text, value));
}

void Result::counted_named(plist* into, const counted_str* name, const counted_str* value) {
  if (!failed_)
    check(plist_add_counted_cs(into, name != nullptr ? name : &no_text,
                               value != nullptr ? value : &no_text));
}

plist* Result::sublist(plist* into, const char* name) {
  if (failed_) return nullptr;
  plist* made = plist_new(plist_pool(list_));
  // A list that could not be made skips the add and reaches check() as null, so both failures mark
  // the result. Children come from the pool of the root list.
  check(made != nullptr ? plist_add_list(into, name, made) : nullptr);
  return failed_ ? nullptr : made;
}

void Result::counted_array(plist* into, counted_str* const* array, int32_t count) {
  if (array == nullptr) return;
  // Entries without a text are skipped, not added empty: three entries with a null in the middle
  // give two items, so positions need not match the array's.
  for (int32_t i = 0; i < count && !failed_; ++i)
    if (array[i] != nullptr && array[i]->text != nullptr)
      check(plist_add_counted(into, nullptr, array[i]));
}

const char* reply_after_call(call_ctx* ctx, const Result* result, appb_status* status,
                             int32_t* length) {
  // A failed result outranks whatever the slot answered, even an error status of its own. A null
  // `result` means the operation has no list to return, which is not a failure.
  if (status == nullptr || (result != nullptr && result->failed())) {
    // The slot's texts are not needed for this reply: the status goes back
    // first.
    if (status != nullptr)
      appb_release_status(static_cast<appb_control*>(ctx->appb_control), status);
    return reply_status(ctx, status_no_memory, message_no_memory, length);
  }
  return comp_reply(ctx, result != nullptr ? result->list() : nullptr, status, length);
}

const char* reply_without_call(call_ctx* ctx, const Result* result, int32_t* length) {
  if (result != nullptr && result->failed())
    return reply_status(ctx, status_no_memory, message_no_memory, length);
  return comp_reply(ctx, result != nullptr ? result->list() : nullptr, nullptr, length);
}

const char* reply_status(call_ctx* ctx, int32_t status, const char* message, int32_t* length) {
  const char* reply = plist_status_xml(nullptr, status, message, ctx, length);
  // `length` is read only after the call above has set it; a reply of no bytes becomes null, the
  // sign for no reply.
  return *length > 0 ? reply : nullptr;
}

const char* reply_empty(int32_t* length) {
  *length = 0;
  // Not null, unlike a failed reply: the caller gets a valid text of length 0.
  return "";
}

bool Texts::fits(std::string_view text, int32_t extra) const {
  return text.size() + static_cast<std::size_t>(extra) <= 0xffff;
}

// The first refusal sticks: later calls clear `out` and return false without looking at their
// text. Callers can therefore run a series of takes unchecked and test refused() once at the end.
bool Texts::take(const char* item, const char* text, counted_str* out) {
  *out = counted_str{};
  if (refused_ != nullptr) return false;
  if (comp_name_descriptor(text, extra_, out) == 0) return true;
  refused_ = item;
  refused_extra_ = extra_;
  return false;
}

bool Texts::take_optional(const char* item, const char* text, counted_str* storage,
                          counted_str** field) {
  // An absent text leaves `field` as the caller initialised it. Otherwise `field` points into
  // `storage`, which must outlive the record's use.
  if (text == nullptr) return refused_ == nullptr;
  if (!take(item, text, storage)) return false;
  *field = storage;
  return true;
}

bool Texts::fit(const char* item, plist* list, int32_t extra) {
  if (refused_ != nullptr) return false;
  if (extra < 0) extra = extra_;
  const int n = list != nullptr ? plist_count(list) : 0;
  for (int i = 0; i < n; ++i) {
    const plist_item* it = plist_item_at(list, i);
    if (it != nullptr && it->type == plist_type_str && it->value.str != nullptr &&
        !fits(it->value.str, extra)) {
      refused_ = item;
      list_refused_ = true;
      // Kept because `extra` may differ from the object's own, and the refusal must quote the
      // limit that was applied.
      refused_extra_ = extra;
      return false;
    }
  }
  return true;
}

// Call only when refused() is true, since `refused_` is null until then. With an extra of 1 the
// limit is 65535 - 1, so the text reads "NAME is longer than 65,534 bytes."
const char* Texts::refusal(int32_t* length) const {
  const std::string message = std::string(list_refused_ ? "A text of " : "") + refused_ +
                              " is longer than " + grouped(0xffff - refused_extra_) + " bytes.";
  return reply_status(ctx_, 1, message.c_str(), length);
}

void* result_alloc(call_ctx* ctx, int64_t bytes) {
  host_pool* pool = ctx->result_pool;
  // Sizes of zero or less ask for one byte; cast to unsigned, a negative one would become an
  // enormous request.
  return pool->alloc(pool, static_cast<uint64_t>(bytes > 0 ? bytes : 1), host_pool_zero_flag);
}

}  // namespace qel::typecomps
