// Host journals: creation through the system-services object, entries,
// raised status codes with their insertion values, rendering through a text
// sink, close.
#include "platform/host/log/journals.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "abi/host_statuses.h"
#include "abi/text_length.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"
#include "platform/host/text/message_catalog.h"

namespace qel::platform {

// Keeps a set of named journals that modules drive through a table of function pointers, and
// copies added entries to the host log. The address of a journal's table is both its handle and
// its key in the map; the static operations get from it to the owning set, which looks the handle
// up under its mutex. A raised code is first made into text, from its insertion shape and the
// message catalog, and then goes through add, as plain writes do. Rendering and the queries read
// the stored entries. A handle must not be used after close.
struct HostJournals::Journal {
  Object object;
  std::string name;
  host_sys_event* event = nullptr;
  std::deque<JournalEntry> entries;
  // Counts entries pushed out by the limit since the journal was created or last emptied.
  uint64_t dropped = 0;
};

namespace {

// The insertion shapes of the codes the journal knows.
struct CodeShape {
  uint32_t code;
  const char* shape;
};
// In a shape, i reads an int, s a zero-terminated text, and c an int length followed by a text
// pointer. An empty shape is a known code without values, unlike a code that has no row.
constexpr CodeShape code_shapes[] = {
    {0x803fc002u, ""},   {0x823fc001u, "is"}, {0x823fc002u, "ss"}, {0x823fc003u, "s"},
    {0x823fc004u, "s"},  {0x823fc005u, "s"},  {0x823fc006u, "s"},  {0x823fc007u, "s"},
    {0x823fc008u, "s"},  {0x823fc00au, "s"},  {0x823fc00cu, "s"},  {0x823fc00du, "s"},
    {0x823fc00eu, "s"},  {0x823fc00fu, "s"},  {0x823fc010u, "s"},  {0x823fc011u, "s"},
    {0x823fc012u, "s"},  {0x823fc014u, "s"},  {0x823fc016u, "s"},  {0x823fc017u, "s"},
    {0x823fc019u, "s"},  {0x823fc01au, "c"},  {0x823fc01bu, "c"},  {0x823fc01cu, "c"},
    {0x823fc01du, "cc"}, {0x823fc01eu, "c"},  {0x823fc01fu, "c"},
};

// Reads the insertion values of a shape, each as the text it prints as. A
// text is cut to the longest entry a journal keeps.
std::vector<std::string> read_insertions(const char* shape, va_list args) {
  // The letters must match what the caller passed in order and type, because va_arg cannot check:
  // one wrong letter also misreads the values after it.
  std::vector<std::string> values;
  for (const char* p = shape; *p != '\0'; ++p) {
    switch (*p) {
      case 'i': values.push_back(std::to_string(va_arg(args, int))); break;
      case 's': {
        const char* text = va_arg(args, const char*);
        // strnlen stops at the limit, so a long text is not scanned to its end. A null text still
        // yields an empty value, which keeps later values in their places.
        values.emplace_back(text != nullptr ? text : "",
                            text != nullptr ? strnlen(text, HostJournals::max_entry_bytes) : 0);
        break;
      }
      case 'c': {
        const int length = va_arg(args, int);
        const char* text = va_arg(args, const char*);
        const std::size_t n =
            std::min<std::size_t>(text_length(text, length), HostJournals::max_entry_bytes);
        values.emplace_back(text != nullptr ? text : "", n);
        break;
      }
    }
  }
  return values;
}

// Puts the values into a message in order: "%s", "%*s", "%i" and "%d" each
// take the next value (as text, whatever its kind), "%%" is a percent sign;
// anything else stands as written. A directive beyond the values prints
// nothing, so no message text can make the journal read what was not given.
std::string fill_insertions(std::string_view message, const std::vector<std::string>& values) {
  // For example, "Read %s at %d, 5%%" with the single value a.txt gives "Read a.txt at , 5%".
  // Values are appended and not scanned again, so a percent sign inside one stays as it is.
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '%' || i + 1 == message.size()) {
      out.push_back(message[i]);
      continue;
    }
    std::string_view rest = message.substr(i + 1);
    std::size_t taken = 0;
    if (rest.starts_with("%")) {
      out.push_back('%');
      taken = 1;
    } else if (rest.starts_with("*s")) {
      // The star takes no value of its own, since a c insertion has already joined its length and
      // text into one.
      taken = 2;
    } else if (rest[0] == 's' || rest[0] == 'i' || rest[0] == 'd') {
      taken = 1;
    } else {
      // Keeps the percent sign; the character after it is handled as plain text on the next turn.
      out.push_back('%');
      continue;
    }
    if (rest[0] != '%' && next < values.size()) out += values[next++];
    // Steps over the directive's characters; the loop's own increment steps over the percent sign.
    i += taken;
  }
  return out;
}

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

// Raise levels and entry levels are separate scales; a raise level that is neither error nor
// warning becomes a note.
int32_t journal_level(int64_t raise_level) {
  if (raise_level == host_journal_raise_error) return host_journal_error;
  if (raise_level == host_journal_raise_warning) return host_journal_warning;
  return host_journal_note;
}

}  // namespace

const char* journal_insertion_shape(uint32_t code) {
  for (const CodeShape& row : code_shapes)
    if (row.code == code) return row.shape;
  return nullptr;
}

// Reads from args when the shape has letters, so a caller must not use its va_list again
// afterwards. For a code without a row no argument is read, as their types are unknown.
std::string journal_code_text(Host& host, uint32_t code, va_list args) {
  const char* shape = journal_insertion_shape(code);
  const std::vector<std::string> values =
      shape != nullptr ? read_insertions(shape, args) : std::vector<std::string>{};
  if (const std::string* message =
          host.part<MessageCatalog>().find(host_msg_table_status, static_cast<int32_t>(code)))
    return fill_insertions(*message, values);
  // With no catalog message the values follow the status text in brackets: a and b add " (a, b)",
  // a alone adds " (a)", and no values add nothing.
  std::string text = host_status_text(static_cast<int32_t>(code));
  for (std::size_t i = 0; i < values.size(); ++i)
    text += (i == 0 ? " (" : ", ") + values[i] + (i + 1 == values.size() ? ")" : "");
  return text;
}

std::string journal_entry_text(const JournalEntry& entry) {
  std::string word = level_word(entry.level);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Code 0 marks an entry without a code, such as write makes. Otherwise the result looks like
  // "ERROR (0x823FC003): text".
  if (entry.code == 0) return word + ": " + entry.text;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", entry.code);
  return word + " (" + code + "): " + entry.text;
}

HostJournals::HostJournals(Host& host) : host_(host) {}

// Defined here because destroying the owned journals needs the full Journal type.
HostJournals::~HostJournals() = default;

host_journal* HostJournals::create(const char* name) { return create_bound(name, nullptr); }

host_journal* HostJournals::create_bound(const char* name, host_sys_event* event) {
  // Callers must be ready for null: the host's faults can refuse a creation before anything is
  // stored.
  if (host_.faults().next_fails()) return nullptr;
  auto journal = std::make_unique<Journal>();
  journal->event = event;
  journal->object.abi.close = &close_op;
  journal->object.abi.empty = &empty_op;
  journal->object.abi.text = &text_op;
  journal->object.abi.raise = &raise_op;
  journal->object.abi.has_entries = &has_entries_op;
  journal->object.abi.render = &render_op;
  journal->object.set = this;
  journal->name = name != nullptr ? name : "";
  // Taken before the journal moves into the map. The move hands over the pointer and not the
  // object, so this address stays valid as key and handle until close.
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
  // Declared before the lock and so destroyed after it: the journal is freed once the mutex has
  // been released.
  std::unique_ptr<Journal> doomed;
  std::lock_guard lock(mutex_);
  auto it = journals_.find(journal);
  if (it == journals_.end()) return;
  doomed = std::move(it->second);
  journals_.erase(it);
}

// The caller must hold mutex_ and may use the result only while holding it, since close can
// destroy the journal.
const HostJournals::Journal* HostJournals::find(host_journal* journal) const {
  auto it = journals_.find(journal);
  return it != journals_.end() ? it->second.get() : nullptr;
}

bool HostJournals::write(host_journal* journal, int32_t level, std::string_view text) {
  return add(journal, JournalEntry{level, 0, std::string(text)});
}

bool HostJournals::raise(host_journal* journal, int64_t level, uint32_t code,
                         std::string_view text) {
  return add(journal, JournalEntry{journal_level(level), code, std::string(text)});
}

bool HostJournals::add(host_journal* journal, JournalEntry entry) {
  if (entry.text.size() > max_entry_bytes) entry.text.resize(max_entry_bytes);
  std::string line;
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    // A null or unknown journal still gets its text into the log, headed "no journal", but nothing
    // is stored and the result is false.
    auto it = journal != nullptr ? journals_.find(journal) : journals_.end();
    if (it != journals_.end()) {
      Journal& j = *it->second;
      // Making room before the push below keeps a journal at max_entries or fewer.
      if (j.entries.size() == max_entries) {
        j.entries.pop_front();
        ++j.dropped;
      }
      line = "journal " + j.name;
      written = true;
    } else {
      line = "no journal";
    }
    line += " (";
    line += level_word(entry.level);
    if (entry.code != 0) {
      char code[16];
      std::snprintf(code, sizeof code, ", 0x%08X", entry.code);
      line += code;
    }
    line += "): ";
    line += entry.text;
    // Comes after the line is built, because the move takes the text out of entry.
    if (written) it->second->entries.push_back(std::move(entry));
  }
  // Written with the mutex released, so other journal calls need not wait for the log.
  host_.log().write(std::move(line));
  return written;
}

// Reads the set from the handle's own memory before any look-up, so self must be a journal that is
// still open. The cast needs abi to be the first member of Object.
HostJournals& HostJournals::set_of(host_journal* self) {
  return *reinterpret_cast<Object*>(self)->set;
}

// Word 3: drops every entry.
void HostJournals::empty_op(host_journal* self) {
  if (self == nullptr) return;
  HostJournals& set = set_of(self);
  std::lock_guard lock(set.mutex_);
  auto it = set.journals_.find(self);
  if (it == set.journals_.end()) return;
  it->second->entries.clear();
  it->second->dropped = 0;
}

// Word 6: the text of a code with its insertion values, as the status object
// gives it (at most capacity - 1 characters and a zero).
int32_t HostJournals::text_op(host_journal* self, int64_t code, char16_t* buffer, int64_t capacity,
                              int64_t* out_length, va_list args) {
  // A null buffer is accepted when capacity is not positive. On refusal the length is cleared, so
  // the caller is not left with an old value.
  if (self == nullptr || (buffer == nullptr && capacity > 0)) {
    if (out_length != nullptr) *out_length = 0;
    return host_status_bad_argument;
  }
  return copy_status_text(
      utf8_to_utf16(journal_code_text(set_of(self).host_, static_cast<uint32_t>(code), args)),
      buffer, capacity, out_length);
}

// Word 7: an entry of the code with its insertion values.
int32_t HostJournals::raise_op(host_journal* self, int64_t level, int64_t code, va_list args) {
  if (self == nullptr) return host_status_bad_argument;
  HostJournals& set = set_of(self);
  // Keeps the low 32 bits, so a code that arrives sign-extended, such as 0xFFFFFFFF823FC003, still
  // matches its row 0x823FC003.
  const uint32_t status = static_cast<uint32_t>(code);
  const std::string text = journal_code_text(set.host_, status, args);
  return set.raise(self, level, status, text) ? host_status_ok : host_status_bad_argument;
}

// Word 10: 1 when the journal holds entries.
int32_t HostJournals::has_entries_op(host_journal* self) {
  if (self == nullptr) return 0;
  HostJournals& set = set_of(self);
  std::lock_guard lock(set.mutex_);
  const Journal* j = set.find(self);
  return j != nullptr && !j->entries.empty() ? 1 : 0;
}

// Word 11: each entry, oldest first, as one UTF-16 text to the sink. The
// entries are taken first, so a callback may use the journal.
int32_t HostJournals::render_op(host_journal* self, int64_t flags, int64_t reserved,
                                host_text_sink* sink, int64_t, int64_t, int64_t, int64_t, int64_t) {
  if (self == nullptr) return host_journal_render_refused;
  if (sink == nullptr) return 0;
  if (sink->tag != host_text_sink_tag || sink->write_utf16 == nullptr)
    return host_journal_render_refused;
  // Copies the entries and leaves them in the journal, so a second render gives them again.
  const std::vector<JournalEntry> entries = set_of(self).entries(self);
  // A nonzero result from a callback ends the rendering and is returned as it is; after a failed
  // begin or write, end is not called.
  if (sink->begin != nullptr)
    if (const int32_t rc = sink->begin(sink); rc != 0) return rc;
  for (const JournalEntry& entry : entries) {
    const std::u16string text = utf8_to_utf16(journal_entry_text(entry));
    // The length counts UTF-16 units without the closing zero. The text is gone after this turn,
    // so a sink that keeps it must copy it.
    if (const int32_t rc = sink->write_utf16(sink, text.c_str(), static_cast<int64_t>(text.size()));
        rc != 0)
      return rc;
  }
  if (sink->end != nullptr)
    if (const int32_t rc = sink->end(sink); rc != 0) return rc;
  return 0;
}

bool HostJournals::is_live(host_journal* journal) const {
  std::lock_guard lock(mutex_);
  return find(journal) != nullptr;
}

// An unknown journal and one without entries give the same empty result; is_live tells them apart.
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
  // Two words are enough here: modules reach the other operations through the pointers that
  // create_bound puts into the journal.
  host.set_sys_word(host_sys_journal_create, reinterpret_cast<void*>(&journal_create_op));
  host.set_sys_word(host_sys_journal_open_event,
                    reinterpret_cast<void*>(&journal_open_event_op));
}

}  // namespace qel::platform
