// List XML writer.
#include "src/runtime/list_xml_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "src/runtime/host_services.h"
#include "src/runtime/xml_text.h"

namespace {

using qel::xml_text::context;

constexpr char header[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n";
constexpr char nil_form[] = " xsi:nil=\"true\" />\n";

// Length of a literal without its NUL.
template <std::size_t N>
constexpr uint64_t size_of(const char (&)[N]) {
  return N - 1;
}

bool is_missing(double value) {
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(value) & exponent) == exponent;
}

uint64_t indent_of(int depth) { return depth > 0 ? 2 * uint64_t(unsigned(depth)) : 0; }

// Length of a name or text in the form any XML parser reads back byte for
// byte (most are written as they stand).
uint64_t escaped_length(const char* text, std::size_t length, context where) {
  if (text == nullptr) return 0;
  const std::size_t run = qel::xml_text::plain_run(text, length, where);
  if (run == length) return length;
  uint64_t n = run;
  qel::xml_text::write_escaped(text + run, length - run, where,
                               [&](const char*, std::size_t k) { n += k; });
  return n;
}

// An element is written in one step: its length is measured, the buffer
// grows once (by sbuf's own rule: to twice its capacity, or to what is
// needed) and the bytes go straight into it. A buffer that cannot grow is
// marked failed and, as with sbuf_append, takes nothing more.
class Element {
 public:
  // Makes room for n bytes. The texts to be written are passed by address:
  // one that lies in the buffer's own data follows it when growth moves it.
  Element(sbuf* buffer, uint64_t n, std::initializer_list<const char**> texts) : buffer_(buffer) {
    if (buffer == nullptr || buffer->failed != 0) return;
    const uint64_t need = uint64_t{buffer->length} + n;
    if (need > buffer->capacity) {
      uint64_t capacity = uint64_t{buffer->capacity} * 2;
      if (capacity < need) capacity = need;
      if (capacity > UINT32_MAX) capacity = need;
      char* const old = buffer->data;
      const uint64_t old_capacity = buffer->capacity;
      void* data = capacity <= UINT32_MAX
                       ? buffer->pool->realloc(buffer->pool, buffer->data, capacity,
                                               buffer->zero_fill != 0 ? host_pool_zero_flag : 0)
                       : nullptr;
      if (data == nullptr) {
        buffer->failed = 1;
        return;
      }
      buffer->data = static_cast<char*>(data);
      buffer->capacity = static_cast<uint32_t>(capacity);
      for (const char** text : texts) {
        const auto at = reinterpret_cast<std::uintptr_t>(*text);
        const auto from = reinterpret_cast<std::uintptr_t>(old);
        if (old != nullptr && *text != nullptr && at >= from && at - from < old_capacity)
          *text = buffer->data + (at - from);
      }
    }
    at_ = buffer->data + buffer->length;
  }
  ~Element() {
    if (at_ != nullptr) buffer_->length = static_cast<uint32_t>(at_ - buffer_->data);
  }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // False when there is no room: nothing is written.
  bool ok() const { return at_ != nullptr; }

  void put(const char* bytes, std::size_t n) {
    std::memcpy(at_, bytes, n);
    at_ += n;
  }
  template <std::size_t N>
  void put(const char (&literal)[N]) {
    put(literal, N - 1);
  }
  void indent(int depth) {
    const uint64_t n = indent_of(depth);
    std::memset(at_, ' ', n);
    at_ += n;
  }
  void escaped(const char* text, std::size_t length, context where) {
    if (text == nullptr) return;
    qel::xml_text::write_escaped(text, length, where,
                                 [this](const char* bytes, std::size_t n) { put(bytes, n); });
  }

 private:
  sbuf* buffer_;
  char* at_ = nullptr;
};

// The name attribute: its length, and its bytes.
uint64_t name_length(const counted_str& name) {
  return size_of(" n=\"\"") + escaped_length(name.text, name.length, context::attribute);
}
void put_name(Element& e, const counted_str& name) {
  e.put(" n=\"");
  e.escaped(name.text, name.length, context::attribute);
  e.put("\"");
}

// "<S" with the name when it has one, then the CDATA section or the nil form.
sbuf* write_text(sbuf* buffer, const plist_item* item, const char* text, std::size_t length,
                 int depth) {
  counted_str name = item->name;
  const bool named = name.length > 0;
  // A text that a NUL ends at once is empty.
  const bool nil = text == nullptr || length == 0 || text[0] == '\0';
  const uint64_t n = indent_of(depth) + size_of("<S") + (named ? name_length(name) : 0) +
                     (nil ? size_of(nil_form)
                          : size_of("><![CDATA[") + escaped_length(text, length, context::cdata) +
                                size_of("]]></S>\n"));
  Element e(buffer, n, {&name.text, &text});
  if (!e.ok()) return buffer;
  e.indent(depth);
  e.put("<S");
  if (named) put_name(e, name);
  if (nil) {
    e.put(nil_form);
    return buffer;
  }
  e.put("><![CDATA[");
  e.escaped(text, length, context::cdata);
  e.put("]]></S>\n");
  return buffer;
}

// "<L" with its name, then the nil form for an empty list or the end of the
// start tag.
void write_list_start(sbuf* buffer, const plist_item* item, bool empty, int depth) {
  counted_str name = item->name;
  const uint64_t n = indent_of(depth) + size_of("<L") + name_length(name) +
                     (empty ? size_of(nil_form) : size_of(">\n"));
  Element e(buffer, n, {&name.text});
  if (!e.ok()) return;
  e.indent(depth);
  e.put("<L");
  put_name(e, name);
  if (empty) {
    e.put(nil_form);
  } else {
    e.put(">\n");
  }
}

void write_list_end(sbuf* buffer, int depth) {
  Element e(buffer, indent_of(depth) + size_of("</L>\n"), {});
  if (!e.ok()) return;
  e.indent(depth);
  e.put("</L>\n");
}

}  // namespace

extern "C" {

sbuf* xmlw_header(sbuf* buffer) { return sbuf_append_str(buffer, header); }

sbuf* xmlw_footer(sbuf* buffer) { return sbuf_append_str(buffer, "</L>"); }

sbuf* xmlw_indent(sbuf* buffer, int depth) {
  if (indent_of(depth) == 0) return buffer;
  Element e(buffer, indent_of(depth), {});
  if (e.ok()) e.indent(depth);
  return buffer;
}

sbuf* xmlw_str_item(sbuf* buffer, plist_item* item, int depth) {
  if (buffer == nullptr || item == nullptr) return buffer;
  const char* text = item->value.str;
  return write_text(buffer, item, text, text != nullptr ? std::strlen(text) : 0, depth);
}

sbuf* xmlw_counted_item(sbuf* buffer, plist_item* item, int depth) {
  if (buffer == nullptr || item == nullptr) return buffer;
  return write_text(buffer, item, item->value.counted.text, item->value.counted.length, depth);
}

sbuf* xmlw_num_item(sbuf* buffer, plist_item* item, int depth) {
  if (buffer == nullptr || item == nullptr) return buffer;
  counted_str name = item->name;
  const bool named = name.length > 0;
  const bool missing = is_missing(item->value.num);
  char number[13];
  int32_t digits = 0;
  if (!missing) {
    digits = host_util_snprintf(number, 12, "%12.99f", item->value.num);
    if (digits < 0) digits = 0;
    if (digits > 12) digits = 12;
  }
  const uint64_t n =
      indent_of(depth) + size_of("<N") + (named ? name_length(name) : 0) +
      (missing ? size_of(nil_form) : size_of(">") + uint64_t(unsigned(digits)) + size_of("</N>\n"));
  Element e(buffer, n, {&name.text});
  if (!e.ok()) return buffer;
  e.indent(depth);
  e.put("<N");
  if (named) put_name(e, name);
  if (missing) {
    e.put(nil_form);
    return buffer;
  }
  e.put(">");
  e.put(number, static_cast<std::size_t>(digits));
  e.put("</N>\n");
  return buffer;
}

sbuf* plist_write_xml(plist* list, int depth, sbuf* buffer) {
  // A list can be made to hold itself; nothing that deep is a sound document.
  constexpr int max_nesting = 4096;
  if (list == nullptr || buffer == nullptr || depth > max_nesting) return nullptr;
  if (depth == 0) xmlw_header(buffer);
  const int count = plist_count(list);
  for (int i = 0; i < count; ++i) {
    plist_item* item = plist_item_at(list, i);
    switch (item->type) {
      case plist_type_num:
        xmlw_num_item(buffer, item, depth + 1);
        break;
      case plist_type_str:
        xmlw_str_item(buffer, item, depth + 1);
        break;
      case plist_type_counted:
        xmlw_counted_item(buffer, item, depth + 1);
        break;
      case plist_type_list: {
        plist* sub = item->value.list;
        if (sub == nullptr) return nullptr;  // nothing sound can be written
        const bool empty = plist_count(sub) == 0;
        write_list_start(buffer, item, empty, depth + 1);
        if (empty) break;
        if (plist_write_xml(sub, depth + 1, buffer) == nullptr) return nullptr;
        write_list_end(buffer, depth + 1);
        break;
      }
      default:
        break;
    }
  }
  if (depth == 0) xmlw_footer(buffer);
  return buffer;
}

sbuf* plist_to_xml(plist* list, const char* terminator, sbuf* buffer) {
  if (plist_write_xml(list, 0, buffer) == nullptr) return nullptr;
  if (terminator != nullptr) sbuf_append_str(buffer, terminator);
  return buffer;
}

}  // extern "C"
