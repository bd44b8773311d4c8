// The reader of method documents: the host's XML parser extension "vxexml"
// over a document of the writer's form, taking into the context only the
// attributes name, kind and description of the element method and the text
// of the element qelcode. While it parses it can echo the document, indented,
// to the host log.
//
// The text of a qelcode element is every piece of character data between its
// start and its end, in order: a parser may hand one element's text over in
// several pieces. With two qelcode elements the last one's text stays.
#pragma once

#include <cstdint>

#include "abi/host_journal.h"
#include "abi/vxexml.h"
#include "src/typecomps/methods/context.h"

extern "C" {

inline constexpr int32_t methods_echo_line_size = 256;
inline constexpr int32_t methods_parser_message_size = 256;  // UTF-16 characters
inline constexpr int32_t methods_echo_indent_max = 30;

struct methods_reader {
  vxexml_handlers handlers;    // first: the parser hands the reader to every handler
  vxexml_create_block block;   // its context is the reader
  vxexml_parser* parser;       // "CMPXML Parser"
  vxexml_extension* extension; // "vxexml"
  methods_context* owner;      // where the values taken go
  int32_t echo;                // nonzero: echo elements and text to the log
  int32_t depth;               // element depth; the echo indents by it
  int32_t out_of_memory;       // the source text could not be stored
  uint8_t in_qelcode;          // between a qelcode start and its end
  char echo_line[methods_echo_line_size];
  char16_t message[methods_parser_message_size];  // the last parse failure
  int32_t message_length;                         // in characters
  host_journal* journal;       // "TRNZYTXMLJRN": turns parser statuses into text
};

// A reader in the context's pool, or null after catalog message 167/6015 (no
// memory), 167/6016 (no vxexml), 167/6017 (no parser) or the log line
// "Unable to create VXJnl." (no journal); nothing is left behind.
methods_reader* methods_parser_create(methods_context* context, int32_t echo);
// Gives the journal, parser and extension back; null does nothing. The
// reader's memory goes with the context's pool.
void methods_parser_free(methods_reader* reader);

// Parses a whole document (one piece, the last) into the owner: 0 when it
// was parsed and stored, 1 when the parser failed (its status text becomes
// the parser message) or the source could not be stored ("Out of memory").
// Values taken before a failure stay in the context.
int32_t methods_parse_text(methods_reader* reader, int32_t echo, const char* text, int64_t length);

// The last parser message in the host's text, within `room` bytes: its
// length in characters, or 0 when there is none or it cannot be converted.
int32_t methods_parser_error_text(methods_reader* reader, char* buffer, int32_t room);

// The parser's handlers (the reader is their first argument); each answers 0,
// so the parse goes on. Element names may carry a namespace prefix, which is
// not looked at.
int32_t methods_xml_text(void* reader, const char* text, int64_t length);
int32_t methods_xml_start(void* reader, const char* name, uint8_t empty, int64_t attr_count,
                          const vxexml_attr* attrs);
int32_t methods_xml_end(void* reader, const char* name);

// Starts the source text afresh (at a qelcode start), and appends one piece
// of it: 0, or 1 with the out-of-memory flag set when the text cannot grow.
void methods_clear_text(methods_reader* reader);
int32_t methods_capture_text(methods_reader* reader, const char* text, int64_t length);

}  // extern "C"
