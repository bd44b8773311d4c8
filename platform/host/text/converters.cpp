// UTF-16 to session-text converters: the factory of system-services word 27
// and the transcoder of host_locale.
#include "platform/host/text/converters.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/host/host.h"
#include "platform/host/host_status.h"

namespace qel::platform {
namespace {

// The length of the longest beginning of a UTF-8 text that fits `room` bytes
// without cutting a character.
std::size_t whole_prefix(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text.size();
  std::size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

int32_t convert_utf16_to_session(const char16_t* text, int64_t bytes, char* out, int64_t capacity,
                                 int64_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  if (bytes < 0 || bytes % 2 != 0 || capacity < 0 || (text == nullptr && bytes > 0) ||
      (out == nullptr && capacity > 0))
    return host_convert_bad_input;
  const std::string converted =
      utf16_to_utf8(std::u16string_view(text != nullptr ? text : u"", bytes / 2));
  const std::size_t n = whole_prefix(converted, static_cast<std::size_t>(capacity));
  if (n > 0) std::memcpy(out, converted.data(), n);
  if (n < static_cast<std::size_t>(capacity)) out[n] = '\0';
  if (out_length != nullptr) *out_length = static_cast<int64_t>(n);
  return n < converted.size() ? host_convert_cut : 0;
}

HostConverters::HostConverters(Host& host) : host_(host) {
  factory_.abi.open = &open_op;
  factory_.owner = this;
  transcoder_.convert = &convert_op;
  transcoder_.release = [](host_converter*) {};  // the host's own: nothing to release
}

HostConverters::~HostConverters() = default;

// Operation 16: a converter for the session text; null for another encoding
// or when the fault plan fails this allocation.
host_converter* HostConverters::open_op(host_converter_factory* self, int64_t encoding, int64_t,
                                        int64_t) {
  if (self == nullptr || encoding != host_encoding_session_text) return nullptr;
  HostConverters* owner = reinterpret_cast<Factory*>(self)->owner;
  if (owner->host_.faults().next_fails()) return nullptr;
  auto* opened = new Opened{};
  opened->abi.release = &release_op;
  opened->abi.convert = &convert_op;
  opened->owner = owner;
  owner->live_.fetch_add(1);
  return &opened->abi;
}

void HostConverters::release_op(host_converter* self) {
  if (self == nullptr) return;
  auto* opened = reinterpret_cast<Opened*>(self);
  opened->owner->live_.fetch_sub(1);
  delete opened;
}

int32_t HostConverters::convert_op(host_converter* self, const char16_t* text, int64_t bytes,
                                   char* out, int64_t capacity, int64_t* out_length, int64_t) {
  if (self == nullptr) return host_convert_bad_input;
  return convert_utf16_to_session(text, bytes, out, capacity, out_length);
}

void install_host_converters(Host& host) {
  HostConverters& converters = host.part<HostConverters>();
  host.set_sys_word(host_sys_converter_factory, converters.factory());
  host.object()->host_locale->transcoder = converters.transcoder();
}

}  // namespace qel::platform
