// The headless display manager and the display services it serves.
#include "platform/host/display/display_manager.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "abi/host_list.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/window_methods.h"

namespace qel::platform {

namespace {

// The calling thread's current display, for the manager that set it.
struct ThreadDisplay {
  const DisplayManager* owner = nullptr;
  // 0 until the thread sets a display; current_locked then answers 1.
  int32_t display = 0;
};
thread_local ThreadDisplay thread_display;

// Only trailing blanks and NULs go, as in a padded field: "WORK    " becomes "WORK". Leading
// blanks stay, and a field of blanks becomes empty.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return std::string(s);
}

// Only a to z change, whatever the locale; other bytes pass through as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An 8-character field as the log shows it.
std::string field8(const char* text) {
  // Eight bytes are read whatever they hold, so the field needs no terminator but must be that
  // long.
  if (text == nullptr) return "null";
  return "\"" + std::string(text, 8) + "\"";
}

// A counted name as the log shows it: its characters and its length.
std::string counted(const name32* name) {
  if (name == nullptr) return "null";
  // A length outside 0 to 32 is shown alone, as in "?(40)", so that the characters are not read
  // past the field.
  if (name->length < 0 || name->length > 32) return "?(" + std::to_string(name->length) + ")";
  return std::string(name->name, static_cast<std::size_t>(name->length)) + "(" +
         std::to_string(name->length) + ")";
}

// A mode argument: its letter when it is one, else its number.
std::string mode_text(int32_t v) {
  // The value 65 is shown as 'A' in quotes, the value 1 as plain 1.
  if ((v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z')) return std::string("'") + char(v) + "'";
  return std::to_string(v);
}

// A negative value shows its 32-bit pattern: -1 gives 0xffffffff.
std::string hex(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
  return buf;
}

// The frame whose windows get frame objects, and the names it publishes
// their ids under in its SHARE list.
constexpr std::string_view objects_frame = "ACTVARS";
// The order here is the order in which make_frame_objects makes the objects and publishes their
// ids.
constexpr const char* object_roles[] = {"SELF", "MODEL", "FRAME"};

// There is at least one part, which lets set_path use parts.back() unchecked. "A/B" gives "A" and
// "B", "A/" gives "A" and an empty name, and an empty path gives one empty name.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

// Also used in messages about invalid names, where a missing part leaves its dots standing, as in
// "WORK..MAIN.FRAME".
std::string DisplayManager::Names::dotted() const {
  return library + "." + catalog + "." + entry + "." + type;
}

DisplayManager::DisplayManager(Host& host) : host_(host) {
  // The lists outlive the manager, which deletes its lists when it goes.
  host_.part<HostLists>();
  // Display 1 exists from the start, because current_locked falls back to it. A display's id is
  // its index plus one.
  displays_.emplace_back();
  displays_.back().rec.id = 1;
}

DisplayManager::~DisplayManager() {
  auto& lists = host_.part<HostLists>();
  // Windows closed earlier have already given up their lists in close_locked, so only open rows
  // are left to clean up; editor windows hold list 0.
  for (auto& [id, row] : windows_)
    if (row.open && row.list != 0) lists.delete_id(row.list, 0);
}

// --- Calling displays ---------------------------------------------------------

DisplayManager::Display& DisplayManager::display_locked(int32_t id) {
  // The caller holds mutex_ and has checked the id, which counts from 1: id 1 is element 0.
  return displays_[static_cast<std::size_t>(id - 1)];
}

int32_t DisplayManager::new_display() {
  std::lock_guard lock(mutex_);
  displays_.emplace_back();
  // The size after the append is the new id, which keeps id and index one apart.
  const auto id = static_cast<int32_t>(displays_.size());
  displays_.back().rec.id = id;
  return id;
}

// The record is used after the lock is released, so a display must keep its address while
// new_display appends others.
host_disp_rec* DisplayManager::display_record(int32_t display) {
  std::lock_guard lock(mutex_);
  if (display < 1 || static_cast<std::size_t>(display) > displays_.size()) return nullptr;
  return &display_locked(display).rec;
}

int32_t DisplayManager::current_display() {
  std::lock_guard lock(mutex_);
  return current_locked();
}

// The thread's display when this manager set it and it is one of its own
// (a manager made later at the same address does not inherit it), else 1.
int32_t DisplayManager::current_locked() const {
  const int32_t id = thread_display.owner == this ? thread_display.display : 0;
  return id >= 1 && static_cast<std::size_t>(id) <= displays_.size() ? id : 1;
}

void DisplayManager::set_current_display(int32_t display) {
  // The id is stored unchecked; current_locked tests its range on each read. The variable belongs
  // to the thread, so no lock is taken.
  thread_display = {this, display};
}

// Replaces a name env_name_locked may already have made up for this pointer; events logged earlier
// keep the old one.
void DisplayManager::name_env(const void* env, std::string name) {
  std::lock_guard lock(mutex_);
  env_names_[env] = std::move(name);
}

std::string DisplayManager::env_name_locked(const void* env) {
  if (env == nullptr) return "null";
  // The new entry is in the map before its size is read, so the first unknown pointer becomes
  // env1. Names given through name_env count too: after one of those the next unknown pointer is
  // env2. A pointer keeps its name, so events can be matched by it.
  auto [it, made] = env_names_.try_emplace(env);
  if (made) it->second = "env" + std::to_string(env_names_.size());
  return it->second;
}

// --- Event log ------------------------------------------------------------------

void DisplayManager::log_event_locked(std::string call, std::string arguments, std::string result) {
  DisplayEvent e;
  // The number restarts at 1 after clear_events while the serial runs on, so a serial a caller
  // remembered stays usable across a clear.
  e.number = ++event_count_;
  e.serial = ++event_serial_;
  e.call = std::move(call);
  e.arguments = std::move(arguments);
  e.result = std::move(result);
  // The oldest event makes room before the new one is appended, so the new event is the last one
  // when this returns; run_modal relies on that.
  if (events_.size() == max_events) events_.pop_front();
  events_.push_back(std::move(e));
}

void DisplayManager::log_call(std::string call, std::string arguments, std::string result) {
  std::lock_guard lock(mutex_);
  log_event_locked(std::move(call), std::move(arguments), std::move(result));
}

// With serials 5, 6 and 7 in the log, asking after 5 returns 6 and 7. When the events just after
// the given serial have been dropped, the result simply starts at the oldest one kept.
std::vector<DisplayEvent> DisplayManager::events_after(uint64_t serial) const {
  std::lock_guard lock(mutex_);
  // Serials increase along the log: the new ones are its tail.
  auto first = events_.end();
  while (first != events_.begin() && std::prev(first)->serial > serial) --first;
  return {first, events_.end()};
}

uint64_t DisplayManager::last_serial() const {
  std::lock_guard lock(mutex_);
  return event_serial_;
}

std::vector<DisplayEvent> DisplayManager::events() const {
  std::lock_guard lock(mutex_);
  return {events_.begin(), events_.end()};
}

uint64_t DisplayManager::dropped_events() const {
  std::lock_guard lock(mutex_);
  // event_count_ counts the events since the last clear and events_ holds those still kept, so the
  // difference is what the limit pushed out.
  return event_count_ - events_.size();
}

std::string DisplayManager::events_text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  auto indented = [&out](const char* caption, const std::string& view) {
    out += "    ";
    out += caption;
    out += ":\n";
    std::size_t start = 0;
    // The loop stops at the end of the text, so a final newline adds no empty line and an empty
    // view prints its caption alone.
    while (start < view.size()) {
      const std::size_t end = view.find('\n', start);
      out += "      " + view.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  };
  for (const DisplayEvent& e : events_) {
    out += std::to_string(e.number) + " " + e.call + " " + e.arguments + " -> " + e.result + "\n";
    // Only call_frame events print their views. A call_program event carries them too, but they
    // are read from the event itself.
    if (e.call == "call_frame") {
      indented("at run", e.view_at_run);
      indented("after answer", e.view_after);
    }
  }
  return out;
}

void DisplayManager::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
  // event_serial_ is left alone on purpose of events_after, whose callers compare against older
  // serials.
  event_count_ = 0;
}

// A check already running goes on with its own copy, since check_frame copies the function before
// calling it.
void DisplayManager::set_frame_check(FrameCheck check) {
  std::lock_guard lock(mutex_);
  check_ = std::move(check);
}

// --- Windows ----------------------------------------------------------------------

std::vector<WindowRow> DisplayManager::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowRow> rows;
  rows.reserve(windows_.size());
  // Rows come in ascending id, the order of opening, and include closed windows, because closing
  // only clears the open flag.
  for (const auto& [id, row] : windows_) rows.push_back(row);
  return rows;
}

std::optional<WindowRow> DisplayManager::window(int32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

int32_t DisplayManager::newest_open(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  // names_of stores entries trimmed and in upper case, so the wanted name is brought to the same
  // form: "main " finds MAIN.
  const std::string wanted = upper(trimmed(entry));
  // Ids only grow, so walking the map backwards meets the newest window first. 0 means none, as
  // the first id is 1.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->second.open && !it->second.editor && it->second.entry == wanted) return it->first;
  return 0;
}

FrameView DisplayManager::window_view(int32_t id) {
  int32_t list = 0;
  {
    // Only the list id is fetched under the manager's lock; it stays 0 for an unknown or closed
    // window. The view is built after the lock is released.
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it != windows_.end() && it->second.open) list = it->second.list;
  }
  // An editor window has no list: its view is gone.
  return frame_view_of(host_.part<HostLists>(), list);
}

std::size_t DisplayManager::held_lists() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, row] : windows_)
    if (row.open && row.list != 0) ++n;
  return n;
}

// Closes an open frame window: its list and its frame objects go. An editor
// window is closed only by the editor (close_editor_window).
int32_t DisplayManager::close_locked(int32_t window, const char* call) {
  // The caller holds mutex_ and logs the call itself, so that close and close_by_user each record
  // their own event.
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.open || it->second.editor) return host_window_unknown;
  WindowRow& row = it->second;
  // The row stays in the map as a closed window, so window() can still report it and its id is not
  // used again.
  row.open = false;
  // The call name decides this flag: only close_by_user passes "user_close".
  row.user_closed = std::strcmp(call, "user_close") == 0;
  // An open window owns the list it was run with: closing deletes it, and the caller must not use
  // that id afterwards.
  if (row.list != 0) host_.part<HostLists>().delete_id(row.list, 0);
  for (auto o = frame_objects_.begin(); o != frame_objects_.end();)
    if (o->second.row.window == window) {
      // The key is the address of the object's record, so it goes before the object itself does;
      // note_send then no longer recognises the address.
      object_ids_.erase(o->second.row.record);
      o = frame_objects_.erase(o);
    } else {
      ++o;
    }
  // Only closing the front window moves the front. With windows 1, 2 and 3 open and 3 in front,
  // closing 3 brings 2 forward, while closing 1 changes nothing.
  if (row.front) {
    row.front = false;
    // The newest open frame window comes to the front.
    for (auto back = windows_.rbegin(); back != windows_.rend(); ++back)
      if (back->second.open && !back->second.editor) {
        back->second.front = true;
        break;
      }
  }
  return 0;
}

int32_t DisplayManager::close_by_user(int32_t id) {
  std::lock_guard lock(mutex_);
  const int32_t s = close_locked(id, "user_close");
  // A failed close is logged as well, with its status as the result.
  log_event_locked("user_close", "window=" + std::to_string(id), std::to_string(s));
  return s;
}

int32_t DisplayManager::user_set(int32_t id, const std::vector<FrameSetting>& settings) {
  int32_t list = 0;
  {
    // The lock covers the lookup only; set_path works under the lock of the lists instead.
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end() || !it->second.open || it->second.editor) return host_window_unknown;
    list = it->second.list;
  }
  // Stops at the first setting that fails and returns its status. The settings before it stay in
  // the list.
  for (const FrameSetting& s : settings)
    if (const int32_t status = set_path(list, s)) return status;
  return 0;
}

// --- The editor's windows ---------------------------------------------------------

int32_t DisplayManager::open_editor_window(std::string_view title) {
  std::lock_guard lock(mutex_);
  WindowRow row;
  // Editor windows draw their ids from the same counter as frame windows, so an id names one
  // window of either kind.
  row.id = ++last_window_;
  row.display = current_locked();
  row.editor = true;
  row.open = true;
  windows_.emplace(row.id, row);
  // Only the logged title is cut, to its first 40 bytes.
  std::string shown(title.substr(0, 40));
  log_event_locked("editor_window", "title=\"" + shown + "\" display=" + std::to_string(row.display),
                   "0 window=" + std::to_string(row.id));
  return row.id;
}

void DisplayManager::set_editor_class(int32_t id, std::string frame) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  // A frame window, an unknown id or an unchanged name is ignored without an event.
  if (it == windows_.end() || !it->second.editor || it->second.frame == frame) return;
  // The entry is the text between the first and the last dot: "A.B.C" gives B. It must be taken
  // before the move below empties the name.
  it->second.entry = frame.substr(frame.find('.') + 1, frame.rfind('.') - frame.find('.') - 1);
  it->second.frame = std::move(frame);
}

int32_t DisplayManager::close_editor_window(int32_t id) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  const bool known = it != windows_.end() && it->second.open && it->second.editor;
  // A second close finds the row no longer open and answers host_window_unknown; that attempt is
  // logged too.
  if (known) it->second.open = false;
  const int32_t status = known ? 0 : int32_t{host_window_unknown};
  log_event_locked("editor_free", "window=" + std::to_string(id), std::to_string(status));
  return status;
}

// --- Frame objects ---------------------------------------------------------------

// The frame objects of a window that opened ACTVARS: made outside the lock
// (making an object asks the manager for a display), kept while the window
// is open, their ids written as integers into the list its SHARE names.
void DisplayManager::make_frame_objects(int32_t window, int32_t list) {
  WindowMethods& methods = host_.part<WindowMethods>();
  std::vector<FrameObject> made;
  std::vector<std::pair<std::string, int32_t>> ids;
  for (const char* role : object_roles) {
    FrameObject o;
    o.object = methods.make_object();
    o.row.id = static_cast<int32_t>(o.object->number);
    o.row.window = window;
    o.row.role = role;
    // note_send gets this address, not the number, so it is kept to build the reverse index
    // object_ids_.
    o.row.record = &o.object->record;
    ids.emplace_back(role, o.row.id);
    made.push_back(std::move(o));
  }
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    // The window may have been closed while the objects were being made without the lock. They
    // then go with the local vector, and nothing is published or logged.
    if (it == windows_.end() || !it->second.open) return;  // closed at once: nothing to keep
    for (FrameObject& o : made) {
      // The two maps are filled together and emptied together in close_locked, so an address found
      // in object_ids_ has its row in frame_objects_.
      object_ids_.emplace(o.row.record, o.row.id);
      frame_objects_.emplace(o.row.id, std::move(o));
    }
  }
  // SHARE holds the id of the list the frame talks through.
  auto& lists = host_.part<HostLists>();
  // Stays an error unless the target list is found: a missing SHARE, one that is not an integer
  // item, or an id without a list all end up here.
  int32_t status = host_frame_bad_request;
  {
    // The manager's lock has been released by now, and the lists' lock is held across the lookups
    // and writes so that the list pointers stay usable.
    std::lock_guard lock(lists.mutex());
    int32_t found = 0;
    const SLIST* arguments = lists.from_id(list);
    const slist_item* share =
        arguments != nullptr ? lists.find_item(arguments, "SHARE", 5, 1, 1, found) : nullptr;
    SLIST* target =
        share != nullptr && share->kind == 'I' ? lists.from_id(share->value.whole) : nullptr;
    if (target != nullptr) status = 0;
    // The first write that fails ends the loop; ids written before it stay in the list.
    for (const auto& [role, id] : ids) {
      if (status != 0) break;
      SlistValue value;
      value.whole = id;
      status = lists.set_by_name(target, role.data(), static_cast<int32_t>(role.size()), 1, 1,
                                 'I', value);
    }
  }
  std::string args = "window=" + std::to_string(window);
  for (const auto& [role, id] : ids) args += " " + role + "=" + std::to_string(id);
  // Failing to publish is only a warning: the objects stay until the window closes, and frame_run
  // still answers 0.
  if (status != 0)
    host_.log().write("WARNING: The frame objects of window " + std::to_string(window) +
                      " could not be published: its SHARE names no list that takes them.");
  std::lock_guard lock(mutex_);
  log_event_locked("frame_objects", std::move(args),
                   status == 0 ? "0 published" : std::to_string(status) + " not published");
}

std::optional<FrameObjectRow> DisplayManager::frame_object(int32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = frame_objects_.find(id);
  if (it == frame_objects_.end()) return std::nullopt;
  return it->second.row;
}

std::size_t DisplayManager::live_frame_objects() const {
  std::lock_guard lock(mutex_);
  return frame_objects_.size();
}

bool DisplayManager::note_send(const void* object, std::string_view message, int32_t status) {
  std::lock_guard lock(mutex_);
  auto at = object_ids_.find(object);  // compared only: any pointer may come
  // An address that is no frame object's answers false and leaves no event, so the caller can tell
  // whose object it was.
  if (at == object_ids_.end()) return false;
  FrameObjectRow& row = frame_objects_.at(at->second).row;
  row.messages.emplace_back(message);
  log_event_locked("send",
                   "object=" + std::to_string(row.id) + " " + row.role + " window=" +
                       std::to_string(row.window) + " message=" + std::string(message),
                   std::to_string(status));
  return true;
}

// One setting: the path's last name set in the list the names before it
// lead to. An item of kind L or O leads into its sublist, an integer item
// into the list whose id it holds.
int32_t DisplayManager::set_path(int32_t root, const FrameSetting& setting) {
  auto& lists = host_.part<HostLists>();
  // Held to the end, because the item and list pointers below come from the lists and are used
  // across several calls.
  std::lock_guard lock(lists.mutex());
  const std::vector<std::string> parts = split_path(setting.path);
  SLIST* list = lists.from_id(root);
  if (list == nullptr) return host_window_unknown;
  // Walks every name but the last. For "SHARE/SELF" only SHARE is followed, then SELF is set.
  // Lists on the way are not created: a missing item fails the setting.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int32_t status = 0;
    const slist_item* item = lists.find_item(list, parts[i].data(),
                                             static_cast<int32_t>(parts[i].size()), 1, 1, status);
    if (item == nullptr) return host_frame_bad_request;
    int32_t next = 0;
    if (item->kind == 'L' || item->kind == 'O')
      next = item->value.list_id;
    else if (item->kind == 'I')
      next = item->value.whole;
    else
      return host_frame_bad_request;
    list = lists.from_id(next);
    if (list == nullptr) return host_frame_bad_request;
  }
  const std::string& name = parts.back();
  // An empty path or one ending in a slash names no item.
  if (name.empty()) return host_frame_bad_request;
  const auto name_length = static_cast<int32_t>(name.size());
  const FrameValue& v = setting.value;
  switch (v.kind) {
    case FrameValue::Kind::text: {
      SlistValue value;
      value.text = v.text.data();
      value.text_length = static_cast<int32_t>(v.text.size());
      return lists.set_by_name(list, name.data(), name_length, 1, 1, 'C', value);
    }
    case FrameValue::Kind::number: {
      int32_t status = 0;
      const slist_item* item = lists.find_item(list, name.data(), name_length, 1, 1, status);
      // The range is tested before the cast to an integer below. 3.0 counts as whole; 2.5, 1e10
      // and a NaN do not.
      const bool whole = std::isfinite(v.number) && v.number == std::floor(v.number) &&
                         v.number >= std::numeric_limits<int32_t>::min() &&
                         v.number <= std::numeric_limits<int32_t>::max();
      // An item that already holds a number keeps a numeric kind: 3.0 is written as 'N' over an
      // 'N' item, but as 'I' where the item is missing or of another kind.
      const bool numeric_item = item != nullptr && (item->kind == 'N' || item->kind == '#');
      SlistValue value;
      if (whole && !numeric_item) {
        value.whole = static_cast<int64_t>(v.number);
        return lists.set_by_name(list, name.data(), name_length, 1, 1, 'I', value);
      }
      value.num = v.number;
      return lists.set_by_name(list, name.data(), name_length, 1, 1, 'N', value);
    }
    case FrameValue::Kind::items: {
      int32_t status = 0;
      const slist_item* item = lists.find_item(list, name.data(), name_length, 1, 1, status);
      if (item == nullptr) return host_frame_bad_request;
      // Replaces the contents of the list the item leads to, not the item, so other holders of
      // that list's id see the new contents. 0 stands for an item that leads to no list.
      const int32_t target_id = item->kind == 'I' ? item->value.whole
                                : (item->kind == 'L' || item->kind == 'O') ? item->value.list_id
                                                                           : 0;
      SLIST* target = lists.from_id(target_id);
      SLIST* source = lists.from_id(v.list);
      // The target is emptied before the copy, so a list given as its own source would be lost.
      if (target == nullptr || source == nullptr || target == source) return host_frame_bad_request;
      // slist_keep_list keeps the list itself, so the id held in the item still leads to it when
      // the copy fills it again.
      lists.delete_list(target, slist_keep_list | slist_with_sublists);
      // A nonzero result of copy means success here, the reverse of the status this method
      // returns.
      return lists.copy(source, slist_with_sublists, target, nullptr) != 0 ? 0
                                                                            : host_frame_bad_request;
    }
  }
  return host_frame_bad_request;
}

// --- Modal frames ---------------------------------------------------------------

void DisplayManager::queue_answer(std::string_view entry, FrameAnswer answer) {
  std::lock_guard lock(mutex_);
  // Answers are queued by entry name alone: frames and programs with the same entry share one
  // queue, whatever their library or catalog.
  answers_[upper(trimmed(entry))].push_back(std::move(answer));
}

std::size_t DisplayManager::queued_answers(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(upper(trimmed(entry)));
  return it == answers_.end() ? 0 : it->second.size();
}

// --- Services ---------------------------------------------------------------------

DisplayManager::Names DisplayManager::names_of(const char* library, const name32* catalog,
                                               const name32* entry, const char* type) {
  Names n;
  auto name_of = [&n](const name32* name) {
    // The length is checked before any character is read; an unusable name yields an empty part
    // and marks the whole set invalid.
    if (name == nullptr || name->length < 1 || name->length > 32) {
      n.valid = false;
      return std::string();
    }
    return upper(trimmed(std::string_view(name->name, static_cast<std::size_t>(name->length))));
  };
  // Set before name_of runs, which can only clear it.
  n.valid = library != nullptr && type != nullptr;
  n.library = library != nullptr ? upper(trimmed(std::string_view(library, 8))) : "";
  n.type = type != nullptr ? upper(trimmed(std::string_view(type, 8))) : "";
  n.catalog = name_of(catalog);
  n.entry = name_of(entry);
  // A field of nothing but blanks is empty after trimming and makes the name invalid, even though
  // its pointer and length were in order.
  if (n.library.empty() || n.type.empty() || n.entry.empty() || n.catalog.empty()) n.valid = false;
  return n;
}

int32_t DisplayManager::check_frame(const Names& names, const char* what) {
  if (!names.valid) {
    host_.log().write("ERROR: " + std::string(what) + " " + names.dotted() + " is not a " +
                      (std::strcmp(what, "Frame") == 0 ? "frame" : "program") + " name.");
    return host_frame_bad_request;
  }
  // The check is copied out and called without the lock, so that it may call the manager itself.
  FrameCheck check;
  {
    std::lock_guard lock(mutex_);
    check = check_;
  }
  // With no check installed, every well-formed name passes.
  if (!check) return 0;
  const int32_t s = check(host_, names.library, names.catalog, names.entry, names.type);
  if (s != 0)
    host_.log().write("ERROR: " + std::string(what) + " entry " + names.dotted() +
                      " does not exist.");
  return s;
}

int32_t DisplayManager::frame_run(void* env, const char* library, const name32* catalog,
                                  const name32* entry, const char* type, int32_t mode,
                                  int32_t reserved1, int32_t style, int32_t option,
                                  host_frame_work* work, int32_t list) {
  const Names names = names_of(library, catalog, entry, type);
  // Done before locking, since check_frame takes mutex_ itself.
  int32_t status = check_frame(names);
  // The fault is taken only for a valid name, and its status then follows the same path as a real
  // failure.
  if (status == 0) status = host_.faults().take("display.frame_run");
  // A unique_lock, because it has to be released before the frame objects are made further down.
  std::unique_lock lock(mutex_);
  Display& display = display_locked(current_locked());
  // Built before the outcome is settled, so a refused run is logged with the same arguments as a
  // good one.
  std::string args = "env=" + env_name_locked(env) + " library=" + field8(library) +
                     " catalog=" + counted(catalog) + " entry=" + counted(entry) +
                     " type=" + field8(type) + " mode=" + mode_text(mode) + " " +
                     std::to_string(reserved1) + " style=" + mode_text(style) +
                     " option=" + mode_text(option) +
                     " work=" + (work != nullptr ? std::to_string(sizeof(host_frame_work)) : "null") +
                     " list=" + std::to_string(list) + " display=" +
                     std::to_string(display.rec.id) + " flags=" + hex(display.rec.flags);
  if (status == 0 && host_.part<HostLists>().from_id(list) == nullptr) status = host_frame_bad_request;
  if (status != 0) {
    // The display record carries the outcome as well: 0 after a failure, the new window's id after
    // a success.
    display.rec.frame = 0;
    log_event_locked("frame_run", std::move(args), std::to_string(status));
    return status;
  }
  WindowRow row;
  row.id = ++last_window_;
  row.display = display.rec.id;
  row.frame = names.dotted();
  row.entry = names.entry;
  row.env = env_name_locked(env);
  row.list = list;
  row.open = true;
  row.front = true;
  // At most one window is in front. The new row is not in the map yet and so keeps its own flag.
  for (auto& [id, other] : windows_) other.front = false;
  windows_.emplace(row.id, row);
  display.rec.frame = row.id;
  log_event_locked("frame_run", std::move(args), "0 window=" + std::to_string(row.id));
  // make_frame_objects locks mutex_ itself, and making objects calls back into the manager.
  lock.unlock();
  if (names.entry == objects_frame) make_frame_objects(row.id, list);
  return 0;
}

int16_t DisplayManager::call_frame(const char* library, const name32* catalog, const name32* entry,
                                   const char* type, void* env, host_frame_params* params) {
  const Names names = names_of(library, catalog, entry, type);
  // A call without parameters gets list 0 and is left to the list test in run_modal.
  const int32_t list = params != nullptr ? params->list : 0;
  std::string args;
  {
    // Needed for env_name_locked alone; it must be released before run_modal, which locks again.
    std::lock_guard lock(mutex_);
    args = "library=" + field8(library) + " catalog=" + counted(catalog) +
           " entry=" + counted(entry) + " type=" + field8(type) + " env=" + env_name_locked(env) +
           " list=" + std::to_string(list);
  }
  // This service reports only success or failure, so any status becomes -1; call_program passes
  // the status on.
  return run_modal("call_frame", names, std::move(args), list) == 0 ? 0 : -1;
}

int32_t DisplayManager::call_program(const char* library, const name32* catalog,
                                     const name32* entry, const char* type, void* window,
                                     host_frame_params* params, slist_ctx* ctx) {
  const Names names = names_of(library, catalog, entry, type);
  const int32_t list = params != nullptr ? params->list : 0;
  std::string args;
  {
    std::lock_guard lock(mutex_);
    args = "library=" + field8(library) + " catalog=" + counted(catalog) +
           " entry=" + counted(entry) + " type=" + field8(type) +
           " window=" + env_name_locked(window) + " list=" + std::to_string(list) +
           " ctx=" + (ctx != nullptr ? "context" : "null");
  }
  return run_modal("call_program", names, std::move(args), list);
}

// A modal run of a frame (107/4) or a program (107/54) on its argument list:
// the entry checked, the next answer queued for the entry taken, the views
// at the run and after the answer kept with the event. 0 or the status.
int32_t DisplayManager::run_modal(const char* call, const Names& names, std::string args,
                                  int32_t list) {
  const bool program = std::strcmp(call, "call_program") == 0;
  int32_t status = check_frame(names, program ? "Program" : "Frame");
  if (status == 0) status = host_.faults().take("display.frame_run");
  auto& lists = host_.part<HostLists>();
  if (status == 0 && lists.from_id(list) == nullptr) status = host_frame_bad_request;
  if (status != 0) {
    std::lock_guard lock(mutex_);
    // A refused run takes no answer from the queue and leaves both views of its event empty.
    log_event_locked(call, std::move(args), std::to_string(status));
    return status;
  }
  // Taken before any setting is applied, so it shows the list as the caller passed it.
  FrameView at_run = frame_view_of(lists, list);
  std::optional<FrameAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(names.entry);
    if (it != answers_.end() && !it->second.empty()) {
      // Answers are used once, oldest first; the second run of an entry gets the second one
      // queued.
      answer = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  std::string result = "0";
  if (!answer) {
    // Without an answer the run still succeeds, and RC is set to 0 so that the caller finds a
    // return code.
    FrameSetting rc{"RC", FrameValue::of_number(0)};
    set_path(list, rc);
    host_.log().write(std::string(program ? "NOTE: Program " : "NOTE: Frame ") + names.dotted() +
                      " ran with no answer queued; it set RC to 0.");
    result = "0 no answer";
  } else {
    // Unlike user_set, this goes on after a failure. Each one is logged as a warning, and the
    // event's result names the last.
    for (const FrameSetting& s : answer->settings)
      if (set_path(list, s) != 0) {
        host_.log().write(std::string(program ? "WARNING: Program " : "WARNING: Frame ") +
                          names.dotted() + " could not set " + s.path + ".");
        result = "0 not set: " + s.path;
      }
    // Written after the settings, so an rc in the answer wins over a setting whose path is RC.
    if (answer->rc) set_path(list, {"RC", FrameValue::of_number(*answer->rc)});
    if (answer->rc_msg) set_path(list, {"RC_MSG", FrameValue::of_text(*answer->rc_msg)});
  }
  FrameView after = frame_view_of(lists, list);
  // Held while the event is logged and then completed, so that events_.back() is still this run's
  // event and no reader sees it without its views.
  std::lock_guard lock(mutex_);
  log_event_locked(call, std::move(args), std::move(result));
  DisplayEvent& e = events_.back();
  e.view_at_run = at_run.text();
  e.view_after = after.text();
  e.frame_at_run = std::move(at_run);
  e.frame_after = std::move(after);
  e.entry = names.entry;
  // Settings that could not be made show in the event's result only; the run itself counts as
  // done.
  return 0;
}

int32_t DisplayManager::window_id(int64_t frame) {
  int32_t id = 0;
  const int32_t fault = host_.faults().take("display.window_id");
  std::lock_guard lock(mutex_);
  // The 64-bit value is tested against the ids given out before it is narrowed. 4294967297 would
  // otherwise turn into window 1.
  if (fault == 0 && frame > 0 && frame <= last_window_) {
    auto it = windows_.find(static_cast<int32_t>(frame));
    // Closed and editor windows answer 0, just like an unknown number or a fault.
    if (it != windows_.end() && it->second.open && !it->second.editor) id = it->second.id;
  }
  log_event_locked("window_id", "frame=" + std::to_string(frame), std::to_string(id));
  return id;
}

int32_t DisplayManager::exists(int32_t window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  // An open editor window answers 0 here, since these services deal with frame windows only.
  const int32_t open = it != windows_.end() && it->second.open && !it->second.editor ? 1 : 0;
  log_event_locked("exists", "window=" + std::to_string(window), std::to_string(open));
  return open;
}

int32_t DisplayManager::activate(int32_t window, int32_t reserved, void* env) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  int32_t status = host_window_unknown;
  if (it != windows_.end() && it->second.open && !it->second.editor) {
    // Reached only for a valid window, so a failed call leaves the front window where it was.
    for (auto& [id, row] : windows_) row.front = false;
    it->second.front = true;
    status = 0;
  }
  log_event_locked("activate",
                   "window=" + std::to_string(window) + " " + std::to_string(reserved) +
                       " env=" + env_name_locked(env),
                   std::to_string(status));
  return status;
}

int32_t DisplayManager::close(int32_t window, int32_t reserved) {
  std::lock_guard lock(mutex_);
  // close_locked does not log, so the event is written here under the same lock, for failures too.
  const int32_t status = close_locked(window, "close");
  log_event_locked("close", "window=" + std::to_string(window) + " " + std::to_string(reserved),
                   std::to_string(status));
  return status;
}

int32_t DisplayManager::current(void* task) {
  std::lock_guard lock(mutex_);
  const int32_t id = current_locked();
  // The task does not choose the display, which is the calling thread's; the log only tells
  // whether the task was null.
  log_event_locked("current", task != nullptr ? "task" : "task=null", std::to_string(id));
  return id;
}

host_disp_rec* DisplayManager::record(int32_t display) {
  // display_record takes mutex_ itself, so it is called before the lock for logging.
  host_disp_rec* rec = display_record(display);
  std::lock_guard lock(mutex_);
  log_event_locked("record", "display=" + std::to_string(display), rec != nullptr ? "record" : "null");
  return rec;
}

// --- Service entry points ------------------------------------------------------------

namespace {

// Looked up on each call through the running host, so the entry points below keep no state of
// their own.
DisplayManager& manager() { return Host::running()->part<DisplayManager>(); }

int32_t host_disp_close(int32_t window, int32_t reserved) {
  return manager().close(window, reserved);
}
int32_t host_disp_exists(int32_t window) { return manager().exists(window); }
host_disp_rec* host_disp_record(int32_t display) { return manager().record(display); }
int32_t host_disp_current(void* task) { return manager().current(task); }
int32_t host_disp_activate(int32_t window, int32_t reserved, void* frame_env) {
  return manager().activate(window, reserved, frame_env);
}
int32_t host_disp_window_id(int64_t frame) { return manager().window_id(frame); }
int32_t host_disp_frame_run(void* frame_env, const char* library, const name32* catalog,
                            const name32* entry, const char* type, int32_t mode,
                            int32_t reserved1, int32_t style, int32_t option,
                            host_frame_work* work, int32_t list) {
  return manager().frame_run(frame_env, library, catalog, entry, type, mode, reserved1, style,
                             option, work, list);
}
int16_t host_call_frame(const char* library, const name32* catalog, const name32* entry,
                        const char* type, void* frame_env, int32_t, int32_t,
                        host_frame_params* params, int32_t, int32_t) {
  // The unnamed integers of the signature are neither used nor logged.
  return manager().call_frame(library, catalog, entry, type, frame_env, params);
}
int32_t host_call_program(const char* library, const name32* catalog, const name32* entry,
                          const char* type, void* window, int32_t, host_frame_params* params,
                          int32_t, slist_ctx* ctx) {
  return manager().call_program(library, catalog, entry, type, window, params, ctx);
}

// 392/8: called before a command's names are parsed; only recorded.
int32_t host_v392_op8() {
  manager().log_call("v392_op8", "", "0");
  return 0;
}

}  // namespace

void install_display_manager(Host& host) {
  // Asked for here so that the manager and its display 1 exist before a service is called.
  host.part<DisplayManager>();
  QEL_SERVE(host, "host/display/display_manager", host_disp_close, host_disp_exists,
            host_disp_record, host_disp_current, host_disp_activate, host_disp_window_id,
            host_disp_frame_run, host_call_frame, host_call_program, host_v392_op8);
}

}  // namespace qel::platform
