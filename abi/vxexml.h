// The host's XML parser extension "vxexml" as module code sees it: the
// extension object (loaded through word 9 of the system-services object), the
// parsers it makes, the creation block, the handler table the parser calls and
// the records passed to the callbacks.
//
// Texts are the host's session text (UTF-8). Every text handed to a callback
// is NUL terminated and also comes with its length in bytes. Lengths and counts
// are passed as 64-bit integers, so that a callee reading only the low 32 bits
// still sees the right value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_extension.h"
#include "abi/host_journal.h"

extern "C" {

// One attribute of a start tag. Texts are NUL terminated; the lengths do not
// count the NUL.
struct vxexml_attr {
  const char* name;
  int64_t name_length;
  const char* value;
  int64_t value_length;
};
static_assert(offsetof(vxexml_attr, name) == 0);
static_assert(offsetof(vxexml_attr, name_length) == 8);
static_assert(offsetof(vxexml_attr, value) == 16);
static_assert(offsetof(vxexml_attr, value_length) == 24);
static_assert(sizeof(vxexml_attr) == 32);

// Callbacks. The first argument is the context of the creation block (that is,
// the handler table). A non-zero result stops the parse, and parser operation 4
// then returns that result.
//
// Character data: the whole text between two tags in one call, however the
// document splits it (entity and character references, line breaks, CDATA
// sections, comments). The text, and its NUL, are valid during the call only:
// it may lie in the parser's own copy of the document.
using vxexml_text_fn = int32_t (*)(void* ctx, const char* text, int64_t length);
// End tag. Not called for a self-closing element.
using vxexml_end_fn = int32_t (*)(void* ctx, const char* name);
// Start tag; `empty` is 1 for a self-closing element (which gets no end tag),
// else 0. The attribute array holds `attr_count` entries in document order and
// is valid during the call only.
using vxexml_start_fn = int32_t (*)(void* ctx, const char* name, uint8_t empty, int64_t attr_count,
                                    const vxexml_attr* attrs);

// The handler table: 11 slots. The parser calls slots 0, 4 and 5 and skips a
// slot that is null; the others are reserved and never called.
struct vxexml_handlers {
  vxexml_text_fn text;     // slot 0
  void* reserved1[3];      // slots 1-3
  vxexml_end_fn end_tag;   // slot 4
  vxexml_start_fn start_tag;  // slot 5
  void* reserved6[5];      // slots 6-10
};
static_assert(offsetof(vxexml_handlers, text) == 0 * 8);
static_assert(offsetof(vxexml_handlers, end_tag) == 4 * 8);
static_assert(offsetof(vxexml_handlers, start_tag) == 5 * 8);
static_assert(sizeof(vxexml_handlers) == 11 * 8);

// Encoding identifiers the parser accepts as input and output encoding: the
// host's session text (UTF-8). 0 is taken as UTF-8 too.
inline constexpr uint32_t vxexml_encoding_utf8 = 65001;

// Parser-creation block, filled by the caller. `context` points at the
// caller's context record, whose first member is the handler table: the parser
// reads the table through it at every event and passes it to every callback.
// A null context parses without calling anything. The block is copied when the
// parser is made or reset; the context must live while the parser parses.
struct vxexml_create_block {
  uint32_t input_encoding;   // +0
  uint32_t output_encoding;  // +4
  void* context;             // +8
  uint64_t reserved[6];      // +16: zero, not read
};
static_assert(offsetof(vxexml_create_block, input_encoding) == 0);
static_assert(offsetof(vxexml_create_block, output_encoding) == 4);
static_assert(offsetof(vxexml_create_block, context) == 8);
static_assert(sizeof(vxexml_create_block) == 64);

// Results of parser operations 3 and 4 besides 0 (success) and the non-zero
// result of a callback that stopped the parse.
enum vxexml_status : int32_t {
  vxexml_ok = 0,
  vxexml_malformed = -1,         // not well-formed XML
  vxexml_doctype_refused = -2,   // the document has a document type declaration
  vxexml_limit_exceeded = -3,    // nesting, text or memory beyond the parser's limits
  vxexml_no_memory = -4,
  vxexml_bad_call = -5,          // bad arguments, unsupported encoding, a call from a callback,
                                 // a callback that threw
};

// A parser. Operations by word position, the parser first:
// 2 destroy; 3 reset (creation block, or null to keep the current one) -> 0 or
// a status: abandons any document in progress; 4 parse (text, length, last) ->
// 0 or a status: parses the next chunk of a document, `last` 1 when the chunk
// ends the document (0: more chunks follow). A length of 0 or less with a
// non-null text means the text is NUL terminated. After the last chunk, or
// after a failure, the next call of operation 4 begins a new document.
// Parse errors go to the parser's journal.
struct vxexml_parser {
  void* reserved0;
  void* reserved1;
  void (*destroy)(vxexml_parser* self);
  int32_t (*reset)(vxexml_parser* self, const vxexml_create_block* block);
  int32_t (*parse)(vxexml_parser* self, const char* text, int64_t length, int32_t last);
};
static_assert(offsetof(vxexml_parser, destroy) == 2 * 8);
static_assert(offsetof(vxexml_parser, reset) == 3 * 8);
static_assert(offsetof(vxexml_parser, parse) == 4 * 8);

// The extension object. Operations by word position, the extension first:
// 2 release (as for every extension); 9 create a parser (creation block,
// journal for diagnostics or null, parser name or null) -> parser or null.
// A parser does not depend on the extension object that made it.
struct vxexml_extension {
  void* reserved0;
  void* reserved1;
  void (*release)(vxexml_extension* self);
  void* reserved3[6];
  vxexml_parser* (*create_parser)(vxexml_extension* self, const vxexml_create_block* block,
                                  host_journal* journal, const char* name);
};
static_assert(offsetof(vxexml_extension, release) == 2 * 8);
static_assert(offsetof(vxexml_extension, create_parser) == 9 * 8);

// Operation numbers, for callers that address the records by word.
enum vxexml_op : unsigned {
  vxexml_op_release = 2,        // extension
  vxexml_op_create_parser = 9,  // extension
  vxexml_op_destroy = 2,        // parser
  vxexml_op_reset = 3,          // parser
  vxexml_op_parse = 4,          // parser
};
inline constexpr unsigned host_journal_op_close = 2;

}  // extern "C"
