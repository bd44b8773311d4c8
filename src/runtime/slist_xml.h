// Host-list XML codec: reads list XML straight into a host list (SLIST) and
// writes a host list as list-XML elements into its owner's text buffer, with no
// property list in between. Same elements (L, N, S), name attribute n, nil
// form, CDATA texts, 12-character numbers and byte escapes as the list-XML
// writer and reader, so each codec reads what the other writes.
//
// The reader drives the host's XML extension through a parser context
// "XML2SLParser" and keeps the lists still open on a work list: a host list of
// items named "LIST" holding their ids, innermost last. The writer appends to
// the owner's buffer, growing it by twice each chunk that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_object.h"
#include "abi/vxexml.h"

extern "C" {

// What the caller hands the codec: the pool for the reader's records and for
// the output buffer, the list context ids are resolved in (null: the host's
// own), the output buffer (not NUL-terminated; data may be null while the
// capacity is 0), and the list the reader fills with its id. A writer's
// caller that gives a drain has the output handed over as it is made: once at
// least slxml_drain_bytes are written and more need room, the drain takes
// data[0, length) and sets length to 0, or fails with non-zero (the writer
// then stops with 1); without one the whole output stays in the buffer.
struct slxml_owner {
  host_pool* pool;
  slist_ctx* lists;
  char* data;
  int32_t capacity;
  int32_t length;
  SLIST* target;
  int32_t target_id;
  int32_t digits;  // writer: 0 the 12-character number form; 1-17 that many significant digits
  int32_t (*drain)(slxml_owner* owner);
  void* sink;  // the drain's own
};

inline constexpr int32_t slxml_drain_bytes = 64 * 1024;

// Reader state, in the owner's pool.
struct xml2sl_state {
  int32_t depth;     // raised by every L start tag
  int32_t expected;  // 0 nothing, 1 text, 2 number
  int32_t empty;     // empty flag of the last start tag
  int32_t work_id;
  SLIST* work;       // "LIST" items holding the ids of the open lists
  char* scratch;     // a name or text with its escapes undone
  int32_t scratch_capacity;
};

// Reader context, 128 bytes in the owner's pool; the parser reaches the
// handler table through it.
struct xml2sl_ctx {
  vxexml_handlers handlers;
  vxexml_parser* parser;  // "XML2SLParser"
  vxexml_extension* extension;
  host_journal* journal;  // "TRNZYTXMLJRN"
  slxml_owner* owner;
  xml2sl_state* state;
};
static_assert(offsetof(xml2sl_ctx, parser) == 88);
static_assert(sizeof(xml2sl_ctx) == 128);

// Empties the owner's target list and parses the NUL-terminated text into it.
// 0 on success; 1 when the reader cannot be made or the parse fails (the
// target then keeps what was read before the failure).
int32_t xml2sl_parse(slxml_owner* owner, const char* text);
// A reader for the owner's target (emptied here); null when anything cannot
// be made, after releasing what was.
xml2sl_ctx* xml2sl_parser_create(slxml_owner* owner);
// Releases the work list, the state, the journal, the parser, the extension
// and the context itself.
void xml2sl_parser_destroy(xml2sl_ctx* ctx);

// Parser callbacks; the context is the reader context. Non-zero results are
// the host's statuses, or 1 when memory for a name or text runs out.
int32_t xml2sl_on_start(void* ctx, const char* name, uint8_t empty, int64_t attr_count,
                        const vxexml_attr* attrs);
int32_t xml2sl_on_end(void* ctx, const char* name);
int32_t xml2sl_on_text(void* ctx, const char* text, int64_t length);

// Appends the elements of the list's items at depth + 1; at depth 1 the list
// itself is written around them as an unnamed L element. 0 ok; 1 for a null
// owner or list, a negative depth, an item kind the writer does not know, a
// sublist id the host does not know, a list nested in itself or too deep, or
// no memory. A failure leaves what was written so far.
int32_t sl2xml_write_list(slxml_owner* owner, SLIST* list, int32_t depth);
// Appends the S element of a character item (name may be null: no name
// attribute); 1 for a null owner or item, a negative depth, an item without a
// character value, or no memory.
int32_t sl2xml_write_item(slxml_owner* owner, const char* name, slist_item* item, int32_t depth);
// Appends two blanks per level; 1 for a negative depth or no memory.
int32_t sl2xml_indent(slxml_owner* owner, int32_t depth);

// Deepest list nesting the writer follows.
inline constexpr int32_t sl2xml_max_depth = 4096;

}  // extern "C"
