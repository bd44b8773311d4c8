// The Methods operations over the kernel's method objects.
#include "src/typecomps/methods/operations.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "abi/kernel_records.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/typecomps/methods/reader.h"
#include "src/typecomps/methods/writer.h"

namespace {

// C56's mode for a method object; the feed's trailing flag; C22's update
// mode for an environment a method is checked in.
constexpr int32_t method_object_mode = 4;
constexpr int32_t feed_flags = 1;
constexpr int32_t env_open_update = 2;
// The parser's answer when a method is complete and valid, and the line
// that asks for it.
constexpr int32_t parser_complete = -2;
constexpr char quit_line[] = ";_q_U_i_T_;";
// The longest source a method's catalog entry holds: it counts the lines,
// each with its line feed, in a signed 16-bit length.
constexpr std::size_t longest_source = INT16_MAX;

constexpr char improper_xml[] = "Improper XML code:";
constexpr char updating_method[] = "Updating Method from XML";

rskcon* connection_of(const methods_context& c) {
  return reinterpret_cast<rskcon*>(c.handle->connection);
}

std::string_view text_of(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// The error text of the handle, formatted with one counted text.
void set_error(methods_context& c, const char* format, std::string_view value) {
  RSKAPIZYT_HANDLE& h = *c.handle;
  const int32_t n = host_util_snprintf(h.methods_err, h.methods_err_capacity, format,
                                       static_cast<int32_t>(value.size()), value.data());
  h.methods_err_length =
      static_cast<uint16_t>(std::clamp<int32_t>(n, 0, h.methods_err_capacity - 1));
}

void set_counted(counted_str& s, char* buffer, uint16_t capacity, std::string_view value) {
  const auto n = static_cast<std::size_t>(
      methods_cut_length(value.data(), static_cast<int64_t>(value.size()), capacity));
  if (n > 0) std::memmove(buffer, value.data(), n);
  s = counted_str{capacity, static_cast<uint16_t>(n), buffer};
}

// A counted text read from the kernel: a negative length is none.
std::string_view kernel_text(const counted_str& s) {
  const auto n = static_cast<int16_t>(s.length);
  return s.text != nullptr && n > 0 ? std::string_view(s.text, static_cast<std::size_t>(n))
                                    : std::string_view();
}

// The start of GetEntry, NewEntry and DeleteEntry. The syntax status stays.
void reset(methods_context& c) {
  c.kind = 'N';
  methods_set_name(&c, nullptr, 0);
  c.description.length = 0;
  c.parse_message.length = 0;
  c.handle->methods_err_length = 0;
  c.handle->methods_out_length = 0;
  c.entry = nullptr;
  c.is_editable = 1;
}

// The name of a get, new or delete: false when it is too long to hold, with
// the error text naming it as given.
bool take_name(methods_context& c, const char* name, const char* refusal) {
  const std::string_view given = text_of(name);
  if (methods_set_name(&c, given.data(), static_cast<int64_t>(given.size())) == 0) return true;
  set_error(c, refusal, given.substr(0, c.handle->methods_err_capacity));
  return false;
}

rsk_method* object_of(const methods_context& c) { return static_cast<rsk_method*>(c.entry); }

// The object of the context's name as the kernel holds it now, or none, with
// no error text: for paths that read no document, so that what the previous
// operation found (and may since have been deleted) is never read again.
void find_again(methods_context& c) {
  rskcon* conn = connection_of(c);
  rsk_entry* e = c.name.length > 0 ? appa_action_find(conn, &c.name) : nullptr;
  c.entry = e != nullptr ? appc_entry_object(conn, e, method_object_mode) : nullptr;
}

// Step 1 of a check: the object's parser on the handle's connection.
int32_t start_parser(methods_context& c) {
  rsk_method& m = *object_of(c);
  m.parser.conn = connection_of(c);
  if (appa_parser_init(&m.parser) == 0) return 0;
  set_error(c, "%1zUnable to initialize method parser.", {});
  return 1;
}

// The rest of a check: every line, then the quit line. Only "complete" (-2)
// as the last answer is valid; the description is then the object's.
// Answers 0 for a valid method.
int32_t check_lines(methods_context& c) {
  rsk_method& m = *object_of(c);
  c.kind = static_cast<uint8_t>(m.kind);
  const auto kind = static_cast<int32_t>(static_cast<uint8_t>(m.kind));
  int32_t result = 0;
  if (m.lines != nullptr)
    for (int32_t i = 0; i < m.line_count; ++i)
      if (const int32_t r = appa_parser_feed(&m.parser, m.lines[i].text, kind, feed_flags); r != 0)
        result = r;
  if (const int32_t r = appa_parser_feed(&m.parser, quit_line, kind, feed_flags); r != 0)
    result = r;
  const std::string_view message =
      m.parser.state != nullptr ? kernel_text(m.parser.state->build_msg) : std::string_view();
  set_counted(c.parse_message, c.parse_message_text, methods_parse_message_capacity, message);
  if (result == parser_complete) {
    c.syntax_status = 0;
    set_counted(c.description, c.description_text, methods_description_capacity,
                kernel_text(m.desc));
    return 0;
  }
  c.syntax_status = result != 0 ? result : methods_syntax_unfinished;
  m.flag_d8 = 0;
  m.flag_d9 = 0;
  return 1;
}

// The document of the context as the operation's answer.
const char* answer(methods_context& c, int32_t* length) {
  *length = 0;
  if (methods_write_entry_xml(&c) != 0) return nullptr;
  *length = static_cast<int32_t>(c.handle->methods_out_length);
  return c.handle->methods_out;
}

// The pieces of a source, split at line feeds: the piece after the last
// line feed only when it is not empty.
template <class F>
void for_each_line(std::string_view source, F&& f) {
  std::size_t from = 0;
  for (std::size_t at = source.find('\n'); at != std::string_view::npos;
       at = source.find('\n', from)) {
    f(from, at - from);
    from = at + 1;
  }
  if (from < source.size()) f(from, source.size() - from);
}

void log_no_memory(uint64_t bytes) {
  host_util_log_msg("%1zCannot allocate %li bytes of memory for \"%s\".", static_cast<long>(bytes),
                    updating_method);
}

}  // namespace

extern "C" {

int32_t methods_find_entry(methods_context* context) {
  methods_context& c = *context;
  find_again(c);
  if (c.entry != nullptr) return 0;
  set_error(c, "%1zUnable to find method %*s.", std::string_view(c.name.text, c.name.length));
  return 1;
}

int32_t methods_update_source(methods_context* context) {
  methods_context& c = *context;
  if (c.source_length <= 0 || c.source == nullptr) return 0;
  const std::string_view source(c.source, static_cast<std::size_t>(c.source_length));
  std::size_t lines = 0, stored = 0;
  for_each_line(source, [&](std::size_t, std::size_t n) {
    ++lines;
    stored += n + 1;
  });
  if (stored > longest_source) {
    RSKAPIZYT_HANDLE& h = *c.handle;
    const int32_t n = host_util_snprintf(
        h.methods_err, h.methods_err_capacity, "%1zThe source of method %*s is longer than %i bytes.",
        static_cast<int32_t>(c.name.length), c.name.text, static_cast<int32_t>(longest_source));
    h.methods_err_length = static_cast<uint16_t>(std::clamp<int32_t>(n, 0, h.methods_err_capacity - 1));
    return 1;
  }

  // Both blocks first: a failure leaves the object as it was.
  host_allocator* pool = c.engine_pool;
  const uint64_t text_bytes = source.size() + 1;
  auto* text = static_cast<char*>(pool->alloc(pool, text_bytes, host_alloc_plain));
  if (text == nullptr) {
    log_no_memory(text_bytes);
    return 1;
  }
  const uint64_t table_bytes = sizeof(counted_str) * lines;
  auto* table = static_cast<counted_str*>(pool->alloc(pool, table_bytes, host_alloc_plain));
  if (table == nullptr) {
    pool->free(pool, text, text_bytes, host_alloc_plain);
    log_no_memory(table_bytes);
    return 1;
  }
  std::memcpy(text, source.data(), source.size());
  text[source.size()] = '\0';
  std::size_t i = 0;
  for_each_line(source, [&](std::size_t from, std::size_t n) {
    text[from + n] = '\0';  // the line feed, or the copy's own terminator
    table[i++] = counted_str{static_cast<uint16_t>(n + 1), static_cast<uint16_t>(n), text + from};
  });

  rsk_method& m = *object_of(c);
  set_counted(m.desc, m.desc_buf, rsk_method_desc_capacity,
              std::string_view(c.description.text, c.description.length));
  m.kind = static_cast<char>(c.kind);
  m.source = text;
  m.source_length = static_cast<int32_t>(source.size());
  m.lines = table;
  m.line_count = static_cast<int32_t>(lines);
  return 0;
}

int32_t methods_read_entry_xml(methods_context* context, const char* text, int64_t length) {
  methods_context& c = *context;
  if (text == nullptr || length <= 0) {
    find_again(c);
    return 0;
  }
  c.source_length = 0;
  c.handle->methods_err_length = 0;
  c.parse_message.length = 0;
  c.entry = nullptr;
  // Only what this document says counts: without a name no method is found,
  // and a kind or description it lacks is the found method's own.
  methods_set_name(&c, nullptr, 0);
  c.kind = 0;
  c.description.length = 0;

  if (methods_parse_text(c.reader, 1, text, length) != 0) {
    RSKAPIZYT_HANDLE& h = *c.handle;
    constexpr auto prefix = static_cast<uint16_t>(sizeof improper_xml - 1);
    std::memcpy(h.methods_err, improper_xml, prefix);
    const int32_t n = methods_parser_error_text(c.reader, h.methods_err + prefix,
                                                h.methods_err_capacity - prefix);
    h.methods_err_length = static_cast<uint16_t>(
        prefix + std::clamp<int32_t>(n, 0, h.methods_err_capacity - prefix - 1));
    return 1;
  }
  if (methods_find_entry(&c) != 0) return 1;
  const rsk_method& m = *object_of(c);
  if (c.kind == 0) c.kind = static_cast<uint8_t>(m.kind);
  if (c.description.length == 0)
    set_counted(c.description, c.description_text, methods_description_capacity, kernel_text(m.desc));
  if (start_parser(c) != 0 || methods_update_source(&c) != 0) return 1;
  return check_lines(c);
}

const char* methods_get_entry(methods_context* context, const char* name, int32_t* length) {
  methods_context& c = *context;
  *length = 0;
  gix_root_swap(c.handle);
  reset(c);
  if (take_name(c, name, "%1zUnable to find method %*s.") && methods_find_entry(&c) == 0 &&
      start_parser(c) == 0)
    check_lines(c);
  const char* reply = answer(c, length);
  gix_root_restore(c.handle);
  return reply;
}

const char* methods_new_entry(methods_context* context, const char* name, const char* kind,
                              const char* description, int32_t* length) {
  methods_context& c = *context;
  *length = 0;
  gix_root_swap(c.handle);
  reset(c);
  constexpr char refusal[] = "%1zUnable to create new method %*s.";
  const auto kind_byte = static_cast<uint8_t>(text_of(kind).empty() ? 0 : kind[0]);
  if (take_name(c, name, refusal)) {
    rsk_entry* e = nullptr;
    // A kind is one ASCII letter: a first byte outside ASCII is refused.
    if (kind_byte < 0x80) {
      c.kind = kind_byte;
      set_counted(c.description, c.description_text, methods_description_capacity,
                  text_of(description));
      if (appa_action_create(connection_of(c), &e, &c.name, &c.description, c.kind, 0) != 0)
        e = nullptr;
    }
    if (e != nullptr)
      c.entry = e->object;
    else
      set_error(c, refusal, std::string_view(c.name.text, c.name.length));
  }
  const char* reply = answer(c, length);
  gix_root_restore(c.handle);
  return reply;
}

const char* methods_delete_entry(methods_context* context, const char* name, int32_t* length) {
  methods_context& c = *context;
  *length = 0;
  gix_root_swap(c.handle);
  reset(c);
  if (take_name(c, name, "%1zUnable to find method %*s.") && methods_find_entry(&c) == 0 &&
      appa_action_delete(connection_of(c), c.entry, 0, 0) != 0)
    set_error(c, "%1zUnable to delete method %*s.", std::string_view(c.name.text, c.name.length));
  // The answer names no method; a failure stays in the error text.
  const uint16_t error = c.handle->methods_err_length;
  reset(c);
  c.handle->methods_err_length = error;
  const char* reply = answer(c, length);
  gix_root_restore(c.handle);
  return reply;
}

const char* methods_check_entry(methods_context* context, const char* xml, int32_t* length) {
  methods_context& c = *context;
  gix_root_swap(c.handle);
  methods_read_entry_xml(&c, xml, xml != nullptr ? *length : 0);
  const char* reply = answer(c, length);
  gix_root_restore(c.handle);
  return reply;
}

const char* methods_check_in_environment(methods_context* context, const char* environment,
                                         const char* xml, int32_t* length) {
  methods_context& c = *context;
  const std::string_view name = text_of(environment);
  const counted_str counted{static_cast<uint16_t>(std::min<std::size_t>(name.size(), UINT16_MAX)),
                            static_cast<uint16_t>(std::min<std::size_t>(name.size(), UINT16_MAX)),
                            name.data()};
  if (name.size() > UINT16_MAX ||
      appc_env_open(connection_of(c), &counted, nullptr, 0, 0, 0, 0, 0, 0, nullptr,
                    env_open_update) != 0) {
    set_error(c, "%1zFailed to open the environment %*s.",
              name.substr(0, c.handle->methods_err_capacity));
    find_again(c);
  } else {
    methods_read_entry_xml(&c, xml, xml != nullptr ? *length : 0);
  }
  return answer(c, length);
}

}  // extern "C"
