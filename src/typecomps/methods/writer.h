// The writer of method documents: the context's current entry as one method
// document in the handle's output text, with its closing NUL (not counted):
//
//   <method name="N" kind="K" description="D" isEditable="true|false">
//   <qelcode><![CDATA[line LF ...]]></qelcode><syntax valid="true|false"/>
//   <parsemsg><![CDATA[...]]></parsemsg><errormsg><![CDATA[...]]></errormsg></method>
//
// all on one line, each CDATA section only when it has content. The document
// is well-formed and reads back as it was meant: the attribute values have
// '"', '&', '<', tab, line feed and carriage return escaped; a "]]>" inside
// a CDATA section is split across two sections ("]]]]><![CDATA[>") and a
// carriage return goes between two as "&#13;", which a reader joins back.
//
// The output text is the handle's, shared by every Methods instance of one
// Risk instance: a document stays valid until the next Methods operation on
// the handle.
#pragma once

#include <cstdint>

#include "src/typecomps/methods/context.h"

extern "C" {

// Free room the writer wants at the start, and what it grows by otherwise.
inline constexpr uint32_t methods_out_start_room = 5000;
inline constexpr uint32_t methods_out_start_growth = 10000;

// 0 when the whole document is the handle's output text (methods_out,
// methods_out_length); 1 when the text could not grow: "Memory error." in
// the log and the output text left empty (none, capacity 0).
int32_t methods_write_entry_xml(methods_context* context);

}  // extern "C"
