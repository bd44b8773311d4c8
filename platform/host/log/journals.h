// Host journals, made through word 5 of the system-services object. A journal
// collects the diagnostics of one job (the XML parser writes its parse errors
// to the journal it was given, appendage B raises the status codes of its
// operations on the journal of each call). Module code makes, empties and
// closes journals, raises status codes on them, asks for the text of a code
// and renders the entries through a text sink (abi/host_journal.h); the host
// side writes entries of its own. Every entry is also written to the host
// log. Creation obeys the host's fault plan, and the journals alive are
// counted so that tests can check that none is left open.
//
// A raised entry is rendered as "LEVEL (0xCODE): text", LEVEL being ERROR,
// WARNING or NOTE and the text the code's status message (table 0 of the
// message catalog) with its insertion values; an entry the host wrote as
// "LEVEL: text". Insertion values come untyped, so the journal reads them only
// for the codes whose shape it knows (journal_insertion_shape); a code it does
// not know reads none and renders as its status text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/host_journal.h"
#include "abi/host_object.h"
#include "abi/zyt_engine.h"

namespace qel::platform {

class Host;

struct JournalEntry {
  int32_t level = host_journal_note;
  uint32_t code = 0;  // the status raised; 0 for an entry the host wrote
  std::string text;   // with the insertion values
};

// The insertion values a status code is raised with, one letter each: 'i' an
// int, 's' a NUL-terminated text, 'c' a length (int) and a text. Null for a
// code whose values the journal does not read.
const char* journal_insertion_shape(uint32_t code);

// The message of a status code with the insertion values read from `args` as
// its shape says: the catalog's status message when there is one, else the
// status text followed by the values in parentheses.
std::string journal_code_text(Host& host, uint32_t code, va_list args);

// The text an entry is rendered as.
std::string journal_entry_text(const JournalEntry& entry);

class HostJournals {
 public:
  // A journal keeps its newest entries up to this count, each cut to the
  // length below; older entries are dropped and counted.
  static constexpr std::size_t max_entries = 1000;
  static constexpr std::size_t max_entry_bytes = 4096;

  explicit HostJournals(Host& host);
  ~HostJournals();
  HostJournals(const HostJournals&) = delete;
  HostJournals& operator=(const HostJournals&) = delete;

  // What word 5 does: a new journal, or null when the fault plan says so.
  host_journal* create(const char* name);
  // What word 2 does: a journal that carries a system event object to whoever
  // it is handed (the component engine signals it when a posted request has
  // run); null when the fault plan says so.
  host_journal* create_bound(const char* name, host_sys_event* event);
  // The system event object a live journal carries; null for none.
  host_sys_event* bound_event(host_journal* journal) const;
  // Adds an entry to a live journal of this host. A journal that is null, closed
  // or not one of this host's gets nothing (false); the entry still reaches the
  // host log.
  bool write(host_journal* journal, int32_t level, std::string_view text);
  // What word 7 does: an entry of a status code (raise levels 4 error, 3
  // warning, others a note). False for a journal that is not live.
  bool raise(host_journal* journal, int64_t level, uint32_t code, std::string_view text);

  bool is_live(host_journal* journal) const;
  std::vector<JournalEntry> entries(host_journal* journal) const;  // empty when not live
  uint64_t dropped(host_journal* journal) const;
  std::string name(host_journal* journal) const;
  uint64_t live() const;

 private:
  struct Journal;
  // The record module code sees, with the way back to its set.
  struct Object {
    host_journal abi;
    HostJournals* set;
  };
  static void close_op(host_journal* self);
  static void empty_op(host_journal* self);
  static int32_t text_op(host_journal* self, int64_t code, char16_t* buffer, int64_t capacity,
                         int64_t* out_length, va_list args);
  static int32_t raise_op(host_journal* self, int64_t level, int64_t code, va_list args);
  static int32_t has_entries_op(host_journal* self);
  static int32_t render_op(host_journal* self, int64_t flags, int64_t reserved,
                           host_text_sink* sink, int64_t, int64_t, int64_t, int64_t, int64_t);
  static HostJournals& set_of(host_journal* self);
  void close(host_journal* journal);
  bool add(host_journal* journal, JournalEntry entry);
  const Journal* find(host_journal* journal) const;  // with mutex_ held

  Host& host_;
  mutable std::mutex mutex_;
  std::unordered_map<host_journal*, std::unique_ptr<Journal>> journals_;
};

// Attaches the journals to the host and puts the creation services into words
// 5 and 2 of its system-services object.
void install_host_journals(Host& host);

}  // namespace qel::platform
