// List XML writer.
#include "src/runtime/list_xml_writer.h"

#include <bit>
#include <cstring>

#include "src/runtime/host_services.h"
#include "src/runtime/xml_text.h"

namespace {

using qel::xml_text::context;

constexpr char header[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n";
constexpr char nil_form[] = " xsi:nil=\"true\" />\n";
constexpr char blanks[] = "                                ";  // 32

bool is_missing(double value) {
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(value) & exponent) == exponent;
}

// A name or text in the form any XML parser reads back byte for byte.
void append_escaped(sbuf* buffer, const char* text, std::size_t length, context where) {
  qel::xml_text::write_escaped(text, length, where, [&](const char* bytes, std::size_t n) {
    sbuf_append_n(buffer, bytes, static_cast<int32_t>(n));
  });
}

void append_name(sbuf* buffer, const counted_str& name) {
  sbuf_append_str(buffer, " n=\"");
  if (name.text != nullptr) append_escaped(buffer, name.text, name.length, context::attribute);
  sbuf_append_n(buffer, "\"", 1);
}

// "<S" with the name when it has one, then the CDATA section or the nil form.
sbuf* write_text(sbuf* buffer, const plist_item* item, const char* text, std::size_t length,
                 int depth) {
  xmlw_indent(buffer, depth);
  sbuf_append_str(buffer, "<S");
  if (item->name.length > 0) append_name(buffer, item->name);
  // A text that a NUL ends at once is empty.
  if (text == nullptr || length == 0 || text[0] == '\0') return sbuf_append_str(buffer, nil_form);
  sbuf_append_str(buffer, "><![CDATA[");
  append_escaped(buffer, text, length, context::cdata);
  return sbuf_append_str(buffer, "]]></S>\n");
}

}  // namespace

extern "C" {

sbuf* xmlw_header(sbuf* buffer) { return sbuf_append_str(buffer, header); }

sbuf* xmlw_footer(sbuf* buffer) { return sbuf_append_str(buffer, "</L>"); }

sbuf* xmlw_indent(sbuf* buffer, int depth) {
  for (int left = 2 * depth; left > 0; left -= 32)
    sbuf_append_n(buffer, blanks, left < 32 ? left : 32);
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
  xmlw_indent(buffer, depth);
  sbuf_append_str(buffer, "<N");
  if (item->name.length > 0) append_name(buffer, item->name);
  if (is_missing(item->value.num)) return sbuf_append_str(buffer, nil_form);
  char number[13];
  int32_t n = host_util_snprintf(number, 12, "%12.99f", item->value.num);
  if (n < 0) n = 0;
  if (n > 12) n = 12;
  sbuf_append_n(buffer, ">", 1);
  sbuf_append_n(buffer, number, n);
  return sbuf_append_str(buffer, "</N>\n");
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
        xmlw_indent(buffer, depth + 1);
        sbuf_append_str(buffer, "<L");
        append_name(buffer, item->name);
        if (plist_count(sub) == 0) {
          sbuf_append_str(buffer, nil_form);
          break;
        }
        sbuf_append_str(buffer, ">\n");
        if (plist_write_xml(sub, depth + 1, buffer) == nullptr) return nullptr;
        xmlw_indent(buffer, depth + 1);
        sbuf_append_str(buffer, "</L>\n");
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
