// The operations of the Methods component on the kernel's method entries:
// read a method and check its syntax, create one, delete one, and replace a
// method's source with the source of a client's method document and check it
// (also after opening a named environment). Each fills the context and
// answers with the method document in the handle's output text, or null
// with length 0 when the document could not be written.
//
// Null texts are taken as empty ones. The kernel's method objects are
// reached through appendages A (find, create, delete, the method parser) and
// C (the method object of an entry, opening an environment).
#pragma once

#include <cstdint>

#include "src/typecomps/methods/context.h"

extern "C" {

// The syntax status of a check whose last answer was neither "complete"
// (-2) nor a failure: the method is not known to be valid.
inline constexpr int32_t methods_syntax_unfinished = 1;

const char* methods_get_entry(methods_context* context, const char* name, int32_t* length);
const char* methods_new_entry(methods_context* context, const char* name, const char* kind,
                              const char* description, int32_t* length);
const char* methods_delete_entry(methods_context* context, const char* name, int32_t* length);
// CheckEntry and SaveEntry: `length` holds the length of `xml` on entry.
const char* methods_check_entry(methods_context* context, const char* xml, int32_t* length);
// CheckMethodYUL: opens the environment (left open), then as CheckEntry,
// without swapping the task roots.
const char* methods_check_in_environment(methods_context* context, const char* environment,
                                         const char* xml, int32_t* length);

// The method object of the context's name: 0, or 1 with "Unable to find
// method" in the error text and no object.
int32_t methods_find_entry(methods_context* context);
// Reads a method document into the context, finds its method, writes the
// document's source into the method object and checks it: 0 when the method
// is valid; 1 on any failure (the reason in the error text or the log) and
// for a method that is not valid. An empty text reads nothing (0).
int32_t methods_read_entry_xml(methods_context* context, const char* text, int64_t length);
// The captured source into the method object: its kind, description, source
// and line table, each line NUL-terminated. Nothing changes without a
// captured source; 0, or 1 with nothing changed when the copy or the line
// table cannot be made (the log says why) or the source is longer than a
// catalog entry holds (the error text says so).
int32_t methods_update_source(methods_context* context);

}  // extern "C"
