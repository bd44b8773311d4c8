// Host journals: creation through the system-services object, entries, close.
#include "platform/host/log/journals.h"

#include "platform/host/host.h"

namespace qel::platform {

struct HostJournals::Journal {
  Object object;
  std::string name;
  host_sys_event* event = nullptr;
  std::deque<JournalEntry> entries;
  uint64_t dropped = 0;
};

namespace {

const char* level_word(int32_t level) {
  switch (level) {
    case host_journal_note: return "note";
    case host_journal_warning: return "warning";
    case host_journal_error: return "error";
    default: return "entry";
  }
}

// Word 5: (host_sys, the caller's parameter block, 0, journal name).
host_journal* journal_create_op(host_sys_obj* sys, const void* params, void* reserved,
                                const char* name) {
  if (sys == nullptr) return nullptr;
  return Host::from_sys(sys)->part<HostJournals>().create(name);
}

// Word 2: (host_sys, {0, system event object, 0, 0}, 0, journal name or null).
host_journal* journal_open_event_op(host_sys_obj* sys, const host_journal_event_block* block,
                                    void* reserved, const char* name) {
  if (sys == nullptr) return nullptr;
  return Host::from_sys(sys)->part<HostJournals>().create_bound(
      name, block != nullptr ? block->event : nullptr);
}

}  // namespace

HostJournals::HostJournals(Host& host) : host_(host) {}

HostJournals::~HostJournals() = default;

host_journal* HostJournals::create(const char* name) { return create_bound(name, nullptr); }

host_journal* HostJournals::create_bound(const char* name, host_sys_event* event) {
  if (host_.faults().next_fails()) return nullptr;
  auto journal = std::make_unique<Journal>();
  journal->event = event;
  journal->object.abi.close = &close_op;
  journal->object.set = this;
  journal->name = name != nullptr ? name : "";
  host_journal* abi = &journal->object.abi;
  std::lock_guard lock(mutex_);
  journals_.emplace(abi, std::move(journal));
  return abi;
}

void HostJournals::close_op(host_journal* self) {
  if (self == nullptr) return;
  reinterpret_cast<Object*>(self)->set->close(self);
}

void HostJournals::close(host_journal* journal) {
  std::unique_ptr<Journal> doomed;
  std::lock_guard lock(mutex_);
  auto it = journals_.find(journal);
  if (it == journals_.end()) return;
  doomed = std::move(it->second);
  journals_.erase(it);
}

const HostJournals::Journal* HostJournals::find(host_journal* journal) const {
  auto it = journals_.find(journal);
  return it != journals_.end() ? it->second.get() : nullptr;
}

bool HostJournals::write(host_journal* journal, int32_t level, std::string_view text) {
  if (text.size() > max_entry_bytes) text = text.substr(0, max_entry_bytes);
  std::string name;
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    auto it = journal != nullptr ? journals_.find(journal) : journals_.end();
    if (it != journals_.end()) {
      Journal& j = *it->second;
      if (j.entries.size() == max_entries) {
        j.entries.pop_front();
        ++j.dropped;
      }
      j.entries.push_back(JournalEntry{level, std::string(text)});
      name = j.name;
      written = true;
    }
  }
  std::string line = written ? "journal " + name : std::string("no journal");
  line += " (";
  line += level_word(level);
  line += "): ";
  line += text;
  host_.log().write(std::move(line));
  return written;
}

bool HostJournals::is_live(host_journal* journal) const {
  std::lock_guard lock(mutex_);
  return find(journal) != nullptr;
}

std::vector<JournalEntry> HostJournals::entries(host_journal* journal) const {
  std::lock_guard lock(mutex_);
  const Journal* j = find(journal);
  if (j == nullptr) return {};
  return {j->entries.begin(), j->entries.end()};
}

uint64_t HostJournals::dropped(host_journal* journal) const {
  std::lock_guard lock(mutex_);
  const Journal* j = find(journal);
  return j != nullptr ? j->dropped : 0;
}

std::string HostJournals::name(host_journal* journal) const {
  std::lock_guard lock(mutex_);
  const Journal* j = find(journal);
  return j != nullptr ? j->name : std::string();
}

host_sys_event* HostJournals::bound_event(host_journal* journal) const {
  std::lock_guard lock(mutex_);
  const Journal* j = find(journal);
  return j != nullptr ? j->event : nullptr;
}

uint64_t HostJournals::live() const {
  std::lock_guard lock(mutex_);
  return journals_.size();
}

void install_host_journals(Host& host) {
  host.part<HostJournals>();
  host.set_sys_word(host_sys_journal_create, reinterpret_cast<void*>(&journal_create_op));
  host.set_sys_word(host_sys_journal_open_event,
                    reinterpret_cast<void*>(&journal_open_event_op));
}

}  // namespace qel::platform
