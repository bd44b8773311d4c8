// What the operations of the type components share: the request read from
// list XML, the result list they fill, the texts they hand to appendage B
// and the reply they answer.
//
// A reply is never a partial success: a result list that could not be
// filled whole, an array that could not be made for a set, or an
// appendage-B slot that answered no status (it could make no call context)
// is answered with appendage B's own out-of-memory status and message; a
// reply that could not be written at all is no reply (null), which the
// adapter answers with 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "abi/appendage_b_records.h"
#include "abi/counted_str.h"
#include "src/runtime/call_ctx.h"
#include "src/runtime/plist.h"

namespace qel::typecomps {

// The status of a reply that ran out of memory: appendage B's code and text.
inline constexpr int32_t status_no_memory = static_cast<int32_t>(0x803fc002u);
inline constexpr const char* message_no_memory = "Out of memory.";
// The status of a request that is not list XML, as Risk answers it.
inline constexpr const char* message_invalid_request = "Invalid inputXML";

// A request given as list XML. A null or empty text is no request (automation
// clients pass an empty text for none).
struct Request {
  enum State { absent, parsed, invalid, no_memory };
  State state = absent;
  plist* list = nullptr;  // the document's items when parsed
};
Request read_request(call_ctx* ctx, const char* xml);
// Whether the request could not be read: no list XML ("Invalid inputXML",
// status 1), or no memory to read it into; the answer through `reply`.
bool unreadable(call_ctx* ctx, const Request& request, const char** reply, int32_t* length);

// An item of a parsed request, by name and kind; null when missing or of
// another kind.
const char* request_text(plist* list, const char* name);
plist* request_list(plist* list, const char* name);
// The first item of a list when it is a text; else null.
const char* request_first_text(plist* list);

// The result list an operation fills. Every add is checked: one that fails
// marks the result failed, and the reply then answers out of memory instead
// of a result cut short.
class Result {
 public:
  explicit Result(call_ctx* ctx);
  plist* list() const { return list_; }
  bool failed() const { return failed_; }

  void number(plist* into, const char* name, double value);
  void text(plist* into, const char* name, const char* value);
  // A counted text of a record; null adds an empty text.
  void counted(plist* into, const char* name, const counted_str* value);
  // The same under a counted name (null: unnamed).
  void number_named(plist* into, const counted_str* name, double value);
  void counted_named(plist* into, const counted_str* name, const counted_str* value);
  // A new sublist added under the name; null when it could not be made.
  plist* sublist(plist* into, const char* name);
  // Each entry that has a text, as an unnamed counted text.
  void counted_array(plist* into, counted_str* const* array, int32_t count);

 private:
  void check(const void* added) { failed_ = failed_ || added == nullptr; }
  plist* list_;
  bool failed_;
};

// The reply after an appendage-B slot was called: the result (or none) and
// the slot's status, written before the status is released. A null status
// is answered as out of memory.
const char* reply_after_call(call_ctx* ctx, const Result* result, appb_status* status,
                             int32_t* length);
// The reply of an operation that called no slot: the result alone, or an
// empty reply, without status.
const char* reply_without_call(call_ctx* ctx, const Result* result, int32_t* length);
// A reply holding only a status and its message.
const char* reply_status(call_ctx* ctx, int32_t status, const char* message, int32_t* length);
// The answer of a set given no request: the empty text.
const char* reply_empty(int32_t* length);

// Texts handed to appendage B count their length and size in 16 bits: a
// text whose size would not fit is refused, naming its item, never cut to a
// different text. `extra` is what the size adds to the length.
class Texts {
 public:
  Texts(call_ctx* ctx, int32_t extra) : ctx_(ctx), extra_(extra) {}
  // The counted text over `text` (null: stays empty); false when too long.
  // `item` names the text in the refusal ("NAME", or "The name" for a
  // method's parameter).
  bool take(const char* item, const char* text, counted_str* out);
  // The same, for a text that may be absent: the descriptor is pointed to
  // only when there is one.
  bool take_optional(const char* item, const char* text, counted_str* storage,
                     counted_str** field);
  // Whether every text item of the list fits, its size adding `extra`
  // (-1: the texts' own) to its length; false names the list.
  bool fit(const char* item, plist* list, int32_t extra = -1);
  bool refused() const { return refused_ != nullptr; }
  // The reply refusing the first text that did not fit.
  const char* refusal(int32_t* length) const;

 private:
  bool fits(std::string_view text, int32_t extra) const;
  call_ctx* ctx_;
  int32_t extra_;
  const char* refused_ = nullptr;
  bool list_refused_ = false;
  int32_t refused_extra_ = 0;
};

// Zeroed bytes from the call's result pool (null when the pool cannot give
// them).
void* result_alloc(call_ctx* ctx, int64_t bytes);

}  // namespace qel::typecomps
