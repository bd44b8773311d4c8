// Host journals, made through word 5 of the system-services object. A journal
// collects the diagnostics of one job (the XML parser writes its parse errors
// to the journal it was given); module code only makes and closes journals
// (operation 2), the host side writes entries. Every entry is also
// written to the host log. Creation obeys the host's fault plan, and the
// journals alive are counted so that tests can check that none is left open.
#pragma once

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
  std::string text;
};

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
  void close(host_journal* journal);
  const Journal* find(host_journal* journal) const;  // with mutex_ held

  Host& host_;
  mutable std::mutex mutex_;
  std::unordered_map<host_journal*, std::unique_ptr<Journal>> journals_;
};

// Attaches the journals to the host and puts the creation services into words
// 5 and 2 of its system-services object.
void install_host_journals(Host& host);

}  // namespace qel::platform
