// The method document reader over the host's vxexml parser.
#include "src/typecomps/methods/reader.h"

#include <algorithm>
#include <cstring>

#include "abi/host_extension.h"
#include "abi/host_services.h"
#include "abi/kernel_records.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/zyt_forward.h"

namespace {

constexpr char16_t extension_name[] = u"vxexml";
// Counts char16_t units without the terminator and must agree with the name above: "vxexml" is 6.
constexpr int64_t extension_name_length = 6;
constexpr char journal_name[] = "TRNZYTXMLJRN";
constexpr char parser_name[] = "CMPXML Parser";

constexpr int32_t msg_table = 167;
constexpr int32_t msg_no_memory = 6015;
constexpr int32_t msg_no_extension = 6016;
constexpr int32_t msg_no_parser = 6017;

constexpr char16_t out_of_memory_text[] = u"Out of memory";
constexpr char blanks[methods_echo_indent_max + 1] = "                              ";
static_assert(sizeof blanks - 1 == methods_echo_indent_max);

methods_reader& reader_of(void* user) { return *static_cast<methods_reader*>(user); }

// The selector that routes messages, read through the handle's connection. Without a connection
// the answer is null, so a failure can be reported before one exists.
const int32_t* selector_of(const methods_context* context) {
  const auto* conn = reinterpret_cast<const rskcon*>(context->handle->connection);
  return conn != nullptr ? conn->msg_selector : nullptr;
}

// The result is used as a byte count into `blanks`, so it must stay within that array. Depth 3
// gives 3 blanks, a negative depth gives none, and anything deeper than the maximum stops at the
// maximum.
int indent_of(const methods_reader& r) {
  return std::clamp(r.depth, 0, methods_echo_indent_max);
}

// The name without a namespace prefix.
const char* local_name(const char* name) {
  // A null name becomes "", which matches no element the callbacks look for. Otherwise the part
  // after the last colon counts: "x:method" gives "method".
  if (name == nullptr) return "";
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// The attribute name is counted, so its length is compared before its bytes. Prefixes are not
// stripped here as they are for elements: "x:name" is not "name".
bool is_attribute(const vxexml_attr& a, const char* name) {
  const std::size_t n = std::strlen(name);
  return a.name != nullptr && a.name_length == static_cast<int64_t>(n) &&
         std::memcmp(a.name, name, n) == 0;
}

// The echo line: appends what fits, leaving room for its NUL.
struct EchoLine {
  // Borrowed; it must point to at least methods_echo_line_size bytes.
  char* text;
  std::size_t used = 0;
  void add(const char* s, std::size_t n) {
    // `used` never exceeds the size less one, so this cannot wrap below zero. With a size of 10
    // and 7 bytes used, room is 2: a 5-byte piece is cut to 2 and the NUL lands in the last byte.
    const std::size_t room = methods_echo_line_size - 1 - used;
    n = std::min(n, room);
    if (n > 0) std::memcpy(text + used, s, n);
    used += n;
    text[used] = '\0';
  }
  void add(const char* s) { add(s, std::strlen(s)); }
};

void echo_start(methods_reader& r, const char* name, int64_t attr_count, const vxexml_attr* attrs) {
  EchoLine line{r.echo_line};
  line.text[0] = '\0';
  line.add(blanks, static_cast<std::size_t>(indent_of(r)));
  line.add("<");
  line.add(name);
  for (int64_t i = 0; i < attr_count; ++i) {
    const vxexml_attr& a = attrs[i];
    line.add(" ");
    if (a.name != nullptr) line.add(a.name, static_cast<std::size_t>(std::max<int64_t>(a.name_length, 0)));
    line.add("='");
    // A null value prints as ''. A longer one is shown only by its first 32 bytes, and a negative
    // length counts as 0.
    if (a.value != nullptr)
      line.add(a.value, static_cast<std::size_t>(std::clamp<int64_t>(a.value_length, 0, 32)));
    line.add("'");
  }
  line.add(">");
  // The line holds document text, so it goes in as an argument: a percent sign in it must not be
  // read as a format.
  host_util_log_msg("%s", r.echo_line);
}

// Sets a counted text of the context to the value, cut to `keep` bytes, a NUL
// after it.
void set_text(counted_str& field, char* buffer, const char* value, int64_t length, int64_t keep) {
  // The buffer needs `keep` + 1 bytes, because the NUL goes after the kept text. The field's
  // capacity and text pointer are left as they were.
  const int64_t n = methods_cut_length(value, length, keep);
  std::memcpy(buffer, value, static_cast<std::size_t>(n));
  buffer[n] = '\0';
  field.length = static_cast<uint16_t>(n);
}

// Later values win, both for a repeated attribute and for a second method element. What is absent
// keeps the cleared value set by methods_read_entry_xml, which then takes the kind and description
// from the method it finds.
void take_attributes(methods_reader& r, int64_t attr_count, const vxexml_attr* attrs) {
  methods_context& c = *r.owner;
  for (int64_t i = 0; i < attr_count; ++i) {
    const vxexml_attr& a = attrs[i];
    if (a.value == nullptr || a.value_length <= 0) continue;  // an empty value changes nothing
    if (is_attribute(a, "name")) {
      // A name too long is refused and leaves the name empty.
      methods_set_name(&c, a.value, a.value_length);
    } else if (is_attribute(a, "kind")) {
      // A kind is one ASCII letter: a first byte outside ASCII is no kind.
      if (static_cast<uint8_t>(a.value[0]) < 0x80) c.kind = static_cast<uint8_t>(a.value[0]);
    } else if (is_attribute(a, "description")) {
      set_text(c.description, c.description_text, a.value, a.value_length,
               methods_description_capacity - 1);
    }
  }
}

// Lengths are in char16_t units, not bytes; a longer text is cut to the message array.
void set_message(methods_reader& r, const char16_t* text, int32_t length) {
  length = std::min(length, methods_parser_message_size);
  std::memcpy(r.message, text, sizeof(char16_t) * static_cast<std::size_t>(length));
  r.message_length = length;
}

// The text of a parser status, through the journal.
void status_message(methods_reader& r, int32_t status) {
  int64_t length = 0;
  r.message_length = 0;
  zyt_status_text(reinterpret_cast<host_status_obj*>(r.journal), status, r.message,
                  methods_parser_message_size, &length);
  // methods_parser_error_text later reads this many units from the message, so the reported length
  // is held to the array's size.
  r.message_length = static_cast<int32_t>(std::clamp<int64_t>(length, 0, methods_parser_message_size));
}

}  // namespace

extern "C" {

// Builds the reader in dependency order: extension, callbacks, journal, parser. The block is
// allocated zeroed so that methods_parser_free can tell by null fields how far this got. Each
// failure logs or posts a message, frees the block and answers null.
methods_reader* methods_parser_create(methods_context* context, int32_t echo) {
  host_pool* pool = context->pool;
  auto* reader =
      static_cast<methods_reader*>(pool->alloc(pool, sizeof(methods_reader), host_pool_zero_flag));
  if (reader == nullptr) {
    msg_put(selector_of(context), msg_table, msg_no_memory);
    return nullptr;
  }
  host_sys_obj* sys = mcn_host_sys;
  if (sys != nullptr) {
    auto load = reinterpret_cast<host_extension_load_fn>(sys->words[host_sys_module_load_wide]);
    reader->extension = reinterpret_cast<vxexml_extension*>(
        load(sys, extension_name, extension_name_length, nullptr));
  }
  // Also catches a null `sys`, whose extension was never loaded, so `sys` can be used without a
  // test below. Nothing else is held yet, so the block alone is freed.
  if (reader->extension == nullptr) {
    msg_put(selector_of(context), msg_table, msg_no_extension);
    pool->free(pool, reader);
    return nullptr;
  }
  reader->owner = context;
  reader->echo = echo;
  reader->handlers.text = &methods_xml_text;
  reader->handlers.end_tag = &methods_xml_end;
  reader->handlers.start_tag = &methods_xml_start;

  const uint64_t journal_params[7] = {};
  auto create_journal = reinterpret_cast<host_journal_create_fn>(sys->words[host_sys_journal_create]);
  reader->journal = create_journal(sys, journal_params, nullptr, journal_name);
  if (reader->journal == nullptr) {
    host_util_log_msg("%1zUnable to create VXJnl.");
    methods_parser_free(reader);
    pool->free(pool, reader);
    return nullptr;
  }
  const uint32_t encoding = mcn_host_object->host_locale->encoding_id;
  reader->block.input_encoding = encoding;
  reader->block.output_encoding = encoding;
  // The callbacks cast their user pointer straight to methods_reader, so the context must be the
  // reader itself.
  reader->block.context = reader;
  reader->parser =
      reader->extension->create_parser(reader->extension, &reader->block, reader->journal, parser_name);
  if (reader->parser == nullptr) {
    msg_put(selector_of(context), msg_table, msg_no_parser);
    methods_parser_free(reader);
    pool->free(pool, reader);
    return nullptr;
  }
  return reader;
}

// Releases what the reader holds but not its own block, which methods_parser_create returns to the
// pool after this call. The parser goes before the extension that created it. The fields are
// zeroed at the end, so no released pointer stays behind.
void methods_parser_free(methods_reader* reader) {
  if (reader == nullptr) return;
  if (reader->journal != nullptr) reader->journal->close(reader->journal);
  host_rtl_entry_release(reinterpret_cast<void*>(reader->handlers.text));
  host_rtl_entry_release(reinterpret_cast<void*>(reader->handlers.end_tag));
  host_rtl_entry_release(reinterpret_cast<void*>(reader->handlers.start_tag));
  if (reader->parser != nullptr) reader->parser->destroy(reader->parser);
  if (reader->extension != nullptr) reader->extension->release(reader->extension);
  std::memset(reader, 0, sizeof *reader);
}

// Runs one document through the callbacks, which fill the owner's context. Answers 0, or 1 with a
// message ready for methods_parser_error_text. The captured length is not reset here:
// methods_read_entry_xml zeroes it first, so a document without a qelcode element leaves no source
// to store.
int32_t methods_parse_text(methods_reader* reader, int32_t echo, const char* text, int64_t length) {
  methods_reader& r = *reader;
  r.echo = echo;
  r.out_of_memory = 0;
  r.in_qelcode = 0;
  // An empty text is no document; the parser reads "" as one (length 0
  // means a NUL-terminated text).
  if (text == nullptr || length <= 0) text = "", length = 0;
  const int32_t status = r.parser->parse(r.parser, text, length, 1);
  if (status != 0) {
    status_message(r, status);
    return 1;
  }
  // methods_xml_text answers 0 even when a capture fails, so the parse can succeed with part of
  // the source lost. This flag is what refuses such a document.
  if (r.out_of_memory != 0) {
    // The terminator is not part of the message: the array has 14 units and 13 are passed.
    set_message(r, out_of_memory_text, static_cast<int32_t>(std::size(out_of_memory_text) - 1));
    return 1;
  }
  return 0;
}

// Converts the stored message to the host locale's encoding. No message, no room or a failed
// conversion gives 0, and the caller's error text is then just its prefix.
int32_t methods_parser_error_text(methods_reader* reader, char* buffer, int32_t room) {
  if (reader == nullptr || reader->message_length <= 0 || buffer == nullptr || room <= 0) return 0;
  host_converter* conv = mcn_host_object->host_locale->transcoder;
  int64_t written = 0;
  // The source size is in bytes, two for each char16_t: a message of 13 units is passed as 26.
  const int32_t rc =
      conv->convert(conv, reader->message, 2 * static_cast<int64_t>(reader->message_length), buffer,
                    room, &written, 0);
  return rc == 0 ? reader->message_length : 0;
}

int32_t methods_xml_start(void* user, const char* name, uint8_t empty, int64_t attr_count,
                          const vxexml_attr* attrs) {
  methods_reader& r = reader_of(user);
  // Echoed before the depth goes up, while methods_xml_end echoes after it comes down, so both
  // tags of an element get the same indent.
  if (r.echo != 0) echo_start(r, name != nullptr ? name : "", attr_count, attrs);
  ++r.depth;
  const char* local = local_name(name);
  if (std::strcmp(local, "method") == 0) {
    take_attributes(r, attr_count, attrs);
  } else if (std::strcmp(local, "qelcode") == 0) {
    // The text of this element replaces what an earlier one held.
    methods_clear_text(&r);
    // An empty element still clears the source but must not open the capture, or text after it
    // would be taken as source.
    r.in_qelcode = empty == 0;
  }
  if (empty != 0) --r.depth;
  return 0;
}

// Only the end of qelcode closes the capture. Tags nested inside it leave the flag alone, so
// <qelcode>a<b>c</b>d</qelcode> captures "acd".
int32_t methods_xml_end(void* user, const char* name) {
  methods_reader& r = reader_of(user);
  --r.depth;
  if (std::strcmp(local_name(name), "qelcode") == 0) r.in_qelcode = 0;
  if (r.echo != 0)
    host_util_log_msg("%*s</%s>", indent_of(r), blanks, name != nullptr ? name : "");
  return 0;
}

int32_t methods_xml_text(void* user, const char* text, int64_t length) {
  methods_reader& r = reader_of(user);
  if (r.in_qelcode) methods_capture_text(&r, text, length);
  if (r.echo != 0)
    host_util_log_msg("%*s%*s", indent_of(r), blanks, static_cast<int>(std::max<int64_t>(length, 0)),
                      text);
  return 0;
}

// Only the length and the first byte are reset; the block and its capacity stay for the next
// capture.
void methods_clear_text(methods_reader* reader) {
  methods_context& c = *reader->owner;
  c.source_length = 0;
  if (c.source != nullptr) c.source[0] = '\0';
}

// Appends one piece to the context's source and keeps it NUL-terminated. On failure the source and
// its length stay as they were, and out_of_memory is set so that methods_parse_text refuses the
// document.
int32_t methods_capture_text(methods_reader* reader, const char* text, int64_t length) {
  methods_context& c = *reader->owner;
  if (text == nullptr || length <= 0) return 0;
  const int64_t total = int64_t{c.source_length} + length;
  // The capacity is a signed 32-bit count that includes the NUL, so total + 1 must still fit. The
  // sum is made in 64 bits so that it cannot overflow first.
  if (total >= INT32_MAX) {
    reader->out_of_memory = 1;
    return 1;
  }
  // With capacity 100, 90 bytes held and 20 arriving, total is 110 and 111 are needed; doubling
  // asks for 200.
  if (total + 1 > c.source_capacity) {
    host_pool* pool = c.pool;
    // Room for what follows as well: a long text comes in many pieces.
    const int64_t wanted = std::min<int64_t>(std::max(total + 1, 2 * int64_t{c.source_capacity}),
                                             INT32_MAX);
    void* grown = c.source != nullptr ? pool->realloc(pool, c.source, static_cast<uint64_t>(wanted), 0)
                                      : pool->alloc(pool, static_cast<uint64_t>(wanted), 0);
    if (grown == nullptr) {
      reader->out_of_memory = 1;
      return 1;
    }
    // Stored only after the null test, so a failed request does not lose the pointer to the old
    // block.
    c.source = static_cast<char*>(grown);
    c.source_capacity = static_cast<int32_t>(wanted);
  }
  std::memcpy(c.source + c.source_length, text, static_cast<std::size_t>(length));
  c.source_length = static_cast<int32_t>(total);
  c.source[total] = '\0';
  return 0;
}

}  // extern "C"
