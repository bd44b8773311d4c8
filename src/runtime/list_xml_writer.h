// List XML writer: renders a property list into a string buffer in the form
// every request and reply of the server components uses: elements L, N and S,
// the item name in attribute n, texts in CDATA, numbers in 12 characters, the
// nil form for missing numbers, empty texts and empty lists, two blanks of
// indentation per level. Each piece takes the buffer and returns it (null in,
// null out), so the pieces chain; a buffer whose growth failed says so through
// sbuf_failed.
#pragma once

#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"

extern "C" {

// The document of the list at depth 0, then the terminator's bytes.
sbuf* plist_to_xml(plist* list, const char* terminator, sbuf* buffer);
// At depth 0 the whole document; above 0 only the items, each at depth + 1.
sbuf* plist_write_xml(plist* list, int depth, sbuf* buffer);
sbuf* xmlw_header(sbuf* buffer);
sbuf* xmlw_footer(sbuf* buffer);
sbuf* xmlw_indent(sbuf* buffer, int depth);
sbuf* xmlw_str_item(sbuf* buffer, plist_item* item, int depth);
sbuf* xmlw_counted_item(sbuf* buffer, plist_item* item, int depth);
sbuf* xmlw_num_item(sbuf* buffer, plist_item* item, int depth);

}  // extern "C"
