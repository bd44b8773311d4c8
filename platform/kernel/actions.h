// The action (method) slots: methods created by name (A204), entries made for a definition to come (C121),
// defined from an action list in either calling shape (C102), taken out of
// the directory and handed to the caller (A181), the method deleted (A205),
// and the method parser's check line by line (A210, A211).
//
// An action entry's source (+0x90/+0x98) is a block of the connection's
// allocator of exactly its length. An entry A181 hands over, and its source,
// are the caller's: the request handler frees the source with its length,
// blanks the record and pushes it on `action_free` (kernel record +0x140),
// where C121 takes it back before it takes a retired entry of the kernel's
// own (those are poisoned and cannot hold a link word).
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/kernel_records.h"

namespace qel::kernel {

// C102: defines an action from the list. With `target`, into that entry
// (the list's NAME, when given, must be the entry's), which is then staged
// in the working layer, since the caller stores nothing after; otherwise
// the action of the list's NAME is created or replaced (owner T) and its
// entry goes to `*out`. 0, or nonzero with the previous definition kept.
int32_t action_from_list(rskcon* c, SLIST* list, slist_ctx* ctx, int32_t, int32_t, rsk_entry** out,
                         rsk_entry* target);

// C121: the action entry of that name (one that the current environment
// inherits is taken over by the working layer: owner `env`, overwritten),
// else a new one owned by `env`, new, taken from `action_free`, else from
// the kernel's retired entries, else allocated; through `out`, null on
// failure. Only the action list (directory record 0x9a0) and type code 24
// are served.
int32_t action_entry_create(rskcon* c, void* list, const counted_str* name,
                            const counted_str* catalog_name, rsk_env* env, int32_t one,
                            const counted_str* member_name, int32_t code, rsk_entry** out);

// A181: takes the named entry out of the action list: unlinked, its state
// and staged copy dropped (a tombstone when the environment stores it); the
// record and its source are left to the caller, neither freed nor blanked.
int32_t action_list_remove(rskcon* c, void* list, const counted_str* name);

// A204: a new method of that name (1-32 characters; a name the directory
// holds, inherited ones included, is refused) with the description (cut to
// 40 bytes) and the kind letter (0: the default, T), no lines, owned by the
// working environment: its entry (through `out`) holds the loaded method
// object at +0x88, and its definition is staged in the working layer, so a
// save stores it even when nothing edits it. 0, or nonzero with nothing made.
int32_t action_create(rskcon* c, rsk_entry** out, const counted_str* name,
                      const counted_str* desc, int32_t kind, int32_t);

// A205: deletes a method object. With inheritance type 0 (the entry's own)
// the whole method goes, as C54 deletes; with the entry's type, as the
// caller that recycles the entry passes it, only the object is retired and
// the entry stays, without object, for that caller's A181. An inherited
// method is refused.
int32_t action_delete(rskcon* c, void* method, int32_t unused, int32_t inheritance);

// A210, A211, A212: the method parser over a parser record whose first word
// is the connection. A210 on a record that has a state keeps that block, so
// pointers into it (the message texts at +0x240 and +0xa50) stay valid. A212
// copies the build messages into `messages` (at most its size; none for a
// null one), frees the state and leaves the record without one.
int32_t parser_init(appa_parser* parser);
int32_t parser_feed(appa_parser* parser, const char* line, int32_t kind, int32_t flags);
int32_t parser_term(appa_parser* parser, counted_str* messages);

}  // namespace qel::kernel
