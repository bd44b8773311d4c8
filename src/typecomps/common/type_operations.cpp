// Count, Names and Delete over appendage B's type slots, and what Set needs
// of a request's lists.
#include "src/typecomps/common/type_operations.h"

#include "src/typecomps/common/comp_logic.h"

namespace qel::typecomps {

const char* count_types(call_ctx* ctx, CountSlot slot, int32_t* length) {
  Result result(ctx);
  int32_t count = 0;
  appb_status* status = slot(control_of(ctx), &count);
  // Added before the status is looked at; if the status is null, reply_after_call drops this list
  // and answers out of memory.
  result.number(result.list(), nullptr, count);
  return reply_after_call(ctx, &result, status, length);
}

bool read_range(call_ctx* ctx, const char* inputXML, int32_t* start, int32_t* end,
                const char** reply, int32_t* length) {
  const Request request = read_request(ctx, inputXML);
  if (unreadable(ctx, request, reply, length)) return false;
  // Also reached with a null list, when the request is absent.
  comp_names_range(request.list, start, end);
  return true;
}

const char* names_types(call_ctx* ctx, const char* inputXML, NamesSlot slot, int32_t* length,
                        bool only_on_success) {
  int32_t start = 0, end = -1;
  // The range is read before the slot is called, so an unreadable request never reaches appendage
  // B.
  if (const char* refused = nullptr; !read_range(ctx, inputXML, &start, &end, &refused, length))
    return refused;
  Result result(ctx);
  counted_str** names = nullptr;
  int32_t count = 0;
  appb_status* status = slot(control_of(ctx), start, end, &names, &count);
  // The null test must come before `rc` is read. `names` may still be null here, which
  // counted_array accepts.
  if (!only_on_success || (status != nullptr && status->rc == 0))
    result.counted_array(result.list(), names, count);
  return reply_after_call(ctx, &result, status, length);
}

const char* delete_type(call_ctx* ctx, const char* name, NameSlot slot, int32_t* length) {
  Texts texts(ctx, 0);
  counted_str descriptor;
  // With an extra of 0 a name may have the full 65,535 bytes. An empty name is not stopped here:
  // unlike attributes_of, the slot is still called.
  if (!texts.take("The name", name, &descriptor)) return texts.refusal(length);
  appb_status* status = slot(control_of(ctx), &descriptor);
  return reply_after_call(ctx, nullptr, status, length);
}

bool counted_array_of(call_ctx* ctx, plist* list, counted_str*** array, int32_t* count) {
  *array = nullptr;
  *count = 0;
  const int n = list != nullptr ? plist_count(list) : 0;
  if (n <= 0) return true;
  *array = plist_to_counted_array(list, ctx->result_pool);
  // `count` is set only once the array exists, so a failure leaves null and 0, never a count
  // without an array.
  if (*array == nullptr) return false;
  *count = n;
  return true;
}

}  // namespace qel::typecomps
