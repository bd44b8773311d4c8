// The frame every request handler runs in: the per-call context entered on
// the handle's component control, a 1024-byte message buffer, the request
// list read from inputXML, the result host list, and the reply document in
// list XML that the handler answers with.
//
// The reply text lives in the call's output buffer and the control's lock
// stays held after a reply is returned: whoever copies the reply gives the
// lock back (call_ctx_done). A frame that returns no reply gives it back
// itself. Host lists the frame made for the request (the request and result
// lists) are deleted when the reply is built.
#pragma once

#include <cstdint>
#include <string_view>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/runtime/call_ctx.h"
#include "src/runtime/host_services.h"

namespace qel::riskreq {

// Room of a handler's message, NUL included.
inline constexpr int32_t message_room = 1024;
// The longest name a counted name can carry.
inline constexpr std::size_t max_name_length = 0xffff;
// What the frame's host lists are made with.
inline constexpr int32_t list_size_hint = 84;

// A text argument as a counted name; false for a name too long to count,
// which the handler refuses rather than cut to a prefix. Null is the empty
// name.
bool counted_name(const char* text, counted_str& out);

// The first character of an argument, upper-cased; 0 for a null or empty one.
char first_letter(const char* text);
// The length of a blank-padded field without its trailing blanks and NULs.
int32_t trimmed_length(const char* field, int32_t length);
// A text item at the end of a host list (null: an empty text); false when
// it cannot be inserted.
bool put_text(SLIST* list, const char* name, const char* text, int32_t length);
inline bool put_text(SLIST* list, const char* name, const counted_str& text) {
  return put_text(list, name, text.text, text.length);
}
// The same with a counted name; an empty name makes an unnamed item.
bool put_text(SLIST* list, std::string_view name, std::string_view text);

class Frame {
 public:
  // Enters the per-call context; entered() says whether the request may go on.
  explicit Frame(RSKAPIZYT_HANDLE* handle);
  // A frame left without its reply gives everything back.
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  bool entered() const { return entered_; }
  rskcon* connection() const;
  slist_ctx* lists() const;
  // The call's result pool: what a handler allocates lives until the next
  // request on the handle, never longer.
  host_pool* call_pool() const { return ctx_.result_pool; }

  // Status 1, with the message formatted by the host's formatter into the
  // frame's buffer, terminated within it.
  template <class... A>
  void fail(const char* format, A... args) {
    const int32_t n = host_util_snprintf(message_, message_room, format, args...);
    message_[n < 0 ? 0 : n >= message_room ? message_room - 1 : n] = '\0';
    status_ = 1;
  }
  // A failure answered with the kernel's own nonzero code as the status.
  template <class... A>
  void fail_as(int32_t status, const char* format, A... args) {
    fail(format, args...);
    if (status != 0) status_ = status;
  }
  int32_t status() const { return status_; }
  const char* message() const { return message_; }

  // Reads inputXML into a request host list. Invalid XML gives status 1 with
  // "Invalid inputXML" and answers null; so does a request list that cannot
  // be made. `no_reply` is set when not even the request's property list
  // could be made: the handler then answers no reply at all.
  SLIST* read_input(const char* xml, bool& no_reply);
  // A text item of a host list (its default when absent), a 16-bit number
  // and a sublist id, each with its default when the item is absent.
  counted_str text_item(SLIST* list, const char* name, const char* fallback = "") const;
  int16_t short_item(SLIST* list, const char* name, int16_t fallback) const;
  int32_t list_item(SLIST* list, const char* name, int32_t fallback) const;

  // The result host list, made on first use; null when it cannot be made,
  // which fails the request unless the handler failed it already.
  SLIST* result();
  // The result goes with the reply even when the request failed: a list sent
  // as far as it was filled.
  void send_result_on_failure() { send_on_failure_ = true; }

  // Builds the reply (the result only when the status is 0, unless it is
  // sent on failure too), deletes the request and result lists and leaves
  // the context: the reply text and its length. A result that cannot be
  // built answers status 1 with a message and no result; a reply text that
  // cannot be written, or a context that cannot be left, answers null, the
  // lock then given back.
  const char* reply(int32_t* length);

 private:
  // Deletes the host lists this request made, with their sublists.
  void drop_lists();

  RSKAPIZYT_HANDLE* handle_;
  comp_control* control_ = nullptr;
  call_ctx ctx_{};
  bool entered_ = false;
  bool replied_ = false;
  bool result_unmade_ = false;  // the result list was asked for and not made
  bool send_on_failure_ = false;
  int32_t status_ = 0;
  char message_[message_room] = {};
  SLIST* request_ = nullptr;
  SLIST* result_ = nullptr;
};

// A handler of list-XML input inside its frame: enters the call context,
// reads `xml` into the request list and answers what `body(frame, input)`
// answers. No reply when the context cannot be entered or not even the
// request's list can be made; input that does not parse answers the frame's
// "Invalid inputXML" (or `invalid`, when given) without calling `body`.
template <class Body>
const char* with_input(RSKAPIZYT_HANDLE* handle, const char* xml, int32_t* length, Body&& body,
                       const char* invalid = nullptr) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  bool no_reply = false;
  SLIST* input = frame.read_input(xml, no_reply);
  if (no_reply) return nullptr;
  if (input == nullptr) {
    if (invalid != nullptr) frame.fail(invalid);
    return frame.reply(length);
  }
  return body(frame, input);
}

}  // namespace qel::riskreq
