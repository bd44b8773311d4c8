// The request frame of the handlers.
#include "src/riskreq/rskapi_frame.h"

#include <cctype>
#include <cstring>

#include "src/runtime/comp_control.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/plist.h"
#include "src/runtime/status_reply.h"

namespace qel::riskreq {

// Carries a request from entry to its XML answer, and supplies the small text helpers handlers use
// on the way. A Frame enters the call context on construction; the handler reads input, fills the
// result list and records failures, and reply turns the outcome into text. Reply or, failing that,
// the destructor then drops both lists and leaves the context. Handlers must test that the frame
// was entered before anything else, since the other methods rely on the handle and its connection.
bool counted_name(const char* text, counted_str& out) {
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  // Tested before the casts to 16 bits, and out stays untouched on refusal. A null text is not
  // refused: it counts as an empty name.
  if (length > max_name_length) return false;
  out.size = static_cast<uint16_t>(length);
  out.length = static_cast<uint16_t>(length);
  out.text = text != nullptr ? text : "";
  return true;
}

char first_letter(const char* text) {
  // The cast to unsigned char matters, because toupper is undefined for negative values other than
  // EOF. Null and empty text both give 0.
  return text != nullptr ? static_cast<char>(std::toupper(static_cast<unsigned char>(*text))) : 0;
}

int32_t trimmed_length(const char* field, int32_t length) {
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) --length;
  // Only the tail is trimmed: "A B  " of length 5 gives 3, and a field of blanks gives 0.
  return length;
}

bool put_text(SLIST* list, const char* name, const char* text, int32_t length) {
  return host_slist_insert_char(list, text != nullptr ? text : "", text != nullptr ? length : 0, -1,
                                name, static_cast<int32_t>(std::strlen(name))) == 0;
}

bool put_text(SLIST* list, std::string_view name, std::string_view text) {
  // An empty name is passed as null, which makes the item unnamed.
  return host_slist_insert_char(list, text.data() != nullptr ? text.data() : "",
                                static_cast<int32_t>(text.size()), -1,
                                name.empty() ? nullptr : name.data(),
                                static_cast<int32_t>(name.size())) == 0;
}

Frame::Frame(RSKAPIZYT_HANDLE* handle) : handle_(handle) {
  control_ = handle != nullptr ? handle->control : nullptr;
  if (control_ == nullptr) return;
  entered_ = call_ctx_enter(control_, &ctx_) == 0;
}

Frame::~Frame() {
  // Does its work only for a handler that returned without calling reply, so the context is not
  // left twice.
  if (!entered_ || replied_) return;
  drop_lists();
  call_ctx_leave(control_, &ctx_);
  call_ctx_done(control_, nullptr);
}

void Frame::drop_lists() {
  for (SLIST** list : {&request_, &result_}) {
    // Sublists are deleted too, so a list inserted into the result must not be deleted by its
    // handler as well.
    if (*list != nullptr) host_slist_delete(*list, slist_with_sublists, lists());
    *list = nullptr;
  }
}

rskcon* Frame::connection() const { return reinterpret_cast<rskcon*>(handle_->connection); }

slist_ctx* Frame::lists() const { return connection()->list_ctx; }

SLIST* Frame::read_input(const char* xml, bool& no_reply) {
  no_reply = false;
  plist* request = plist_new(ctx_.result_pool);
  if (request == nullptr) {
    // The one failure that sets no_reply; the others record a message and leave the answer to
    // reply.
    no_reply = true;
    return nullptr;
  }
  // The parse answers the document's list.
  plist* parsed = xml != nullptr ? plist_from_xml(xml, -1, request) : nullptr;
  if (parsed == nullptr) {
    fail("Invalid inputXML");
    return nullptr;
  }
  SLIST* list = nullptr;
  if (host_slist_create(&list, lists(), list_size_hint) == 0 || list == nullptr) {
    fail("Invalid inputXML");
    return nullptr;
  }
  // Stored before the conversion, so a half-filled list is still dropped with the frame.
  request_ = list;
  int32_t failed = 0;
  plist_to_slist(parsed, list, lists(), &failed);
  if (failed != 0) {
    fail("Invalid inputXML");
    return nullptr;
  }
  return list;
}

counted_str Frame::text_item(SLIST* list, const char* name, const char* fallback) const {
  const char* text = nullptr;
  int16_t length = 0;
  const auto name_length = static_cast<int32_t>(std::strlen(name));
  const auto fallback_length = static_cast<int32_t>(std::strlen(fallback));
  if (host_slist_get_char(list, name, name_length, 1, 1, &text, &length, fallback,
                          fallback_length) != 0 ||
      text == nullptr) {
    // The fallback is returned by pointer and not copied, so it must outlive the returned name.
    text = fallback;
    length = static_cast<int16_t>(fallback_length);
  }
  const auto n = static_cast<uint16_t>(length < 0 ? 0 : length);
  return counted_str{n, n, text};
}

int16_t Frame::short_item(SLIST* list, const char* name, int16_t fallback) const {
  int16_t value = fallback;
  if (host_slist_get_short(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &value,
                           fallback) != 0)
    value = fallback;
  return value;
}

int32_t Frame::list_item(SLIST* list, const char* name, int32_t fallback) const {
  int32_t id = fallback;
  if (host_slist_get_list(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id,
                          fallback) != 0)
    id = fallback;
  return id;
}

SLIST* Frame::result() {
  // The create answers the new list's id, 0 when none was made.
  if (result_ == nullptr && host_slist_create(&result_, lists(), list_size_hint) == 0) {
    result_ = nullptr;
    // Remembered for reply, which turns an otherwise successful request into a failure. A later
    // call tries the creation again, but the flag stays set.
    result_unmade_ = true;
  }
  return result_;
}

const char* Frame::reply(int32_t* length) {
  replied_ = true;
  // A result that is not whole is no result: the request fails instead of
  // answering part of it as success.
  constexpr char unbuilt[] = "%1zThe result of the request could not be built.";
  if (status_ == 0 && result_unmade_) fail(unbuilt);
  plist* result = nullptr;
  // After a failure the result is sent only if send_on_failure_ asks for it.
  if ((status_ == 0 || send_on_failure_) && result_ != nullptr) {
    result = plist_new(ctx_.result_pool);
    int32_t failed = 0;
    if (result != nullptr) plist_from_slist(result_, result, &failed);
    if (result == nullptr || failed != 0) {
      result = nullptr;
      fail(unbuilt);
    }
  }
  int32_t reply_length = 0;
  const char* text =
      plist_status_xml(result, status_, status_ != 0 ? message_ : nullptr, &ctx_, &reply_length);
  // The lists go only after the text is written and while the context is still entered, the same
  // order as in the destructor.
  drop_lists();
  // The writer answers an empty text for a reply it could not write.
  const bool written = text != nullptr && reply_length > 0;
  // Leaving comes first in the condition so that it happens even when no text was written. On
  // either failure the caller gets null and its length is not set.
  if (call_ctx_leave(control_, &ctx_) != 0 || !written) {
    call_ctx_done(control_, nullptr);
    return nullptr;
  }
  *length = reply_length;
  return text;
}

}  // namespace qel::riskreq
