// List XML reader: turns a list-XML text into property-list items. It drives
// the host's XML parser extension through a parser context whose callbacks
// build the list: N elements become numbers (read with the informat BEST), S
// elements texts, L elements sublists; a self-closing element in the nil form
// gives a missing number, a null text or an empty sublist. Names and texts are
// copied into the target list's pool; the context is released after the parse.
#pragma once

#include <cstdint>

#include "abi/host_formats.h"
#include "abi/host_statuses.h"
#include "abi/vxexml.h"
#include "src/runtime/plist.h"

extern "C" {

// Status codes of the callbacks: xmlp_no_memory, xmlp_bad_number and
// xmlp_too_long (abi/host_statuses.def).

struct xmlp_state {
  int32_t depth;      // open L elements below the root; -1 after the root ended
  plist* target;
  int32_t expected;   // 0 nothing, 1 text, 2 number
  int32_t empty;      // empty flag of the most recent start tag
  int32_t informat;   // handle of BEST, 0 until looked up
  host_informat_request request;
  int32_t flavour;    // 0 texts as text items, 1 as counted texts
  host_pool* storage;  // where names, texts and sublists go
  plist_item* filling;  // the item the character data of this element goes to
  const char* pending;  // character data of this element so far
  int32_t pending_length;
  plist** open;         // the lists of the open L elements, innermost last
  int32_t open_count;
  int32_t open_capacity;
  int32_t pending_cut;  // bytes at the end of pending that may start a private form
  char number_text[64];  // the text of a number element, joined while short
};

struct xmlp {
  vxexml_handlers handlers;  // first: the parser reaches it through the context
  vxexml_parser* parser;     // "XML2MLParser"
  vxexml_extension* extension;
  host_journal* journal;     // "TRNZYTXMLJRN"
  host_pool* own_pool;       // "MLUtils"
  host_pool* caller_pool;    // holds this context and its state
  xmlp_state* state;
  vxexml_create_block block;
};

plist* plist_from_xml(const char* text, int32_t length, plist* target);
plist* plist_from_xml_counted(const char* text, int32_t length, plist* target);
// Parses into target, or into a new list in the context's own pool when target
// is null; null when the parse fails.
plist* plist_parse_xml(const char* text, int32_t length, plist* target, xmlp* context);
xmlp* xmlp_new(host_pool* pool, int32_t flavour);
void xmlp_free(xmlp* context);
void xmlp_reset(xmlp* context);
host_pool* xmlp_pool(xmlp* context);
char* pool_alloc_str(host_pool* pool, int32_t n);
void xmlp_noop(void);

int32_t xmlp_on_start(void* context, const char* name, uint8_t empty, int64_t attr_count,
                      const vxexml_attr* attrs);
int32_t xmlp_on_end(void* context, const char* name);
int32_t xmlp_on_text(void* context, const char* text, int64_t length);

}  // extern "C"
