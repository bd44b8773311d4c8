// The host journal object: where a host service or extension writes the
// diagnostics of one job (the XML parser writes its parse errors to the
// journal it was given). Module code makes journals through word 5 of the
// system-services object and only ever closes them; entries are written by the
// host side.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Operations by word position, the journal itself first: 2 closes the journal
// and releases everything it holds. Words 0 and 1 are the host's.
struct host_journal {
  void* reserved0;
  void* reserved1;
  void (*close)(host_journal* self);
};
static_assert(offsetof(host_journal, close) == 2 * 8);

// Word 5 of the system-services object: (host_sys, the caller's parameter
// block (may be null; its contents are not read), 0, journal name (UTF-8, NUL
// terminated, may be null)) -> a new journal, or null when none can be made.
struct host_sys_obj;
using host_journal_create_fn = host_journal* (*)(host_sys_obj* sys, const void* params,
                                                 void* reserved, const char* name);

// Levels of journal entries.
enum host_journal_level : int32_t {
  host_journal_note = 0,
  host_journal_warning = 1,
  host_journal_error = 2,
};

}  // extern "C"
