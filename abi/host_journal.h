// The host journal object: where a host service, an extension or a module
// writes the diagnostics of one job (the XML parser writes its parse errors to
// the journal it was given, appendage B the errors of a catalogue operation).
// Module code makes journals through word 5 of the system-services object,
// raises status codes on them, asks whether they hold entries and renders them
// through a text sink.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "abi/host_object.h"

extern "C" {

struct host_text_sink;

// Operations by word position, the journal itself first. Words 0 and 1 are
// the host's, 4, 5, 8 and 9 are not served (null). Words 6 and 7 take the
// same arguments as the status object's words 6 and 7, so zyt_status_text and
// zyt_status_raise serve a journal as they serve the status object.
//   2  close: releases the journal and everything it holds
//   3  empty: drops every entry
//   6  text of a status code with its insertion values (code widened to 64
//      bits, UTF-16 buffer, capacity in characters, out length or null, the
//      insertion values as one va_list): 0, or 1 when the text was cut to
//      capacity - 1 characters and a zero; nothing is written with capacity 0
//   7  raise: adds an entry (level widened to 64 bits: 4 error, 3 warning,
//      others a note; the code widened to 64 bits; the insertion values as
//      one va_list, read as the code's message takes them)
//   10 nonzero in its low byte when the journal holds entries
//   11 render (journal, flags, 0, sink or null, 0, 0, 0, 0, 0): hands each
//      entry, oldest first, to the sink's write-UTF-16 callback as one text;
//      0 when done (a null sink renders nothing), 1 when the sink has no
//      "nevo" tag or no write-UTF-16 callback, else the callback's own
//      nonzero answer, which ends the rendering. The flags are read by no
//      one; callers pass host_journal_render_utf16.
struct host_journal {
  void* reserved0;
  void* reserved1;
  void (*close)(host_journal* self);
  void (*empty)(host_journal* self);
  void* reserved4;
  void* reserved5;
  int32_t (*text)(host_journal* self, int64_t code, char16_t* buffer, int64_t capacity,
                  int64_t* out_length, va_list args);
  int32_t (*raise)(host_journal* self, int64_t level, int64_t code, va_list args);
  void* reserved8;
  void* reserved9;
  int32_t (*has_entries)(host_journal* self);
  int32_t (*render)(host_journal* self, int64_t flags, int64_t reserved, host_text_sink* sink,
                    int64_t zero4, int64_t zero5, int64_t zero6, int64_t zero7, int64_t zero8);
};
static_assert(offsetof(host_journal, close) == 2 * 8);
static_assert(offsetof(host_journal, empty) == 3 * 8);
static_assert(offsetof(host_journal, text) == 6 * 8);
static_assert(offsetof(host_journal, raise) == 7 * 8);
static_assert(offsetof(host_journal, has_entries) == 10 * 8);
static_assert(offsetof(host_journal, render) == 11 * 8);

inline constexpr int64_t host_journal_render_utf16 = 0x20000;
inline constexpr int32_t host_journal_render_refused = 1;

// The text sink a journal renders into. The caller builds it (on its stack);
// the journal checks the tag and calls write_utf16 once per entry. The other
// members are the caller's own, for its callbacks: begin and end (called, when
// not null, before the first and after the last text), write_bytes, the user
// callback and its cookie, a buffer of `size` characters of which `used` are
// taken, and a converter to the session text.
inline constexpr uint32_t host_text_sink_tag = 0x6f76656e;  // "nevo"

struct host_text_sink {
  uint32_t tag;
  int32_t (*begin)(host_text_sink* self);
  int32_t (*end)(host_text_sink* self);
  int32_t (*write_bytes)(host_text_sink* self, const char* bytes, int64_t n);
  int32_t (*write_utf16)(host_text_sink* self, const char16_t* text, int64_t n);
  int32_t (*user)(void* cookie, const char* text, int64_t n);
  void* cookie;
  char* buffer;
  int64_t size;
  int64_t used;
  host_converter* converter;
};
static_assert(offsetof(host_text_sink, tag) == 0);
static_assert(offsetof(host_text_sink, begin) == 8);
static_assert(offsetof(host_text_sink, end) == 16);
static_assert(offsetof(host_text_sink, write_bytes) == 24);
static_assert(offsetof(host_text_sink, write_utf16) == 32);
static_assert(offsetof(host_text_sink, user) == 40);
static_assert(offsetof(host_text_sink, cookie) == 48);
static_assert(offsetof(host_text_sink, buffer) == 56);
static_assert(offsetof(host_text_sink, size) == 64);
static_assert(offsetof(host_text_sink, used) == 72);
static_assert(offsetof(host_text_sink, converter) == 80);
static_assert(sizeof(host_text_sink) == 88);

// Word 5 of the system-services object: (host_sys, the caller's parameter
// block (may be null; its contents are not read), 0, journal name (UTF-8, NUL
// terminated, may be null)) -> a new journal, or null when none can be made.
using host_journal_create_fn = host_journal* (*)(host_sys_obj* sys, const void* params,
                                                 void* reserved, const char* name);

// Levels of the entries the host side writes.
enum host_journal_level : int32_t {
  host_journal_note = 0,
  host_journal_warning = 1,
  host_journal_error = 2,
};

// Levels of a raise (word 7), as the status object takes them.
inline constexpr int64_t host_journal_raise_error = 4;
inline constexpr int64_t host_journal_raise_warning = 3;

}  // extern "C"
