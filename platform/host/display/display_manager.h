// The headless display manager: what the display services of vectors 63 and
// 107 serve. Nothing draws. The manager keeps
//   - an ordered event log of every display call with all its arguments;
//   - the calling displays (ids from 1) with their records, and the calling
//     thread's current display (the first display when none was set);
//   - the window table: ids from 1, increasing, never 0, never reused; per
//     window its frame (library, catalog, entry, type), argument list, open
//     or closed, whether the user closed it, and which window is in front;
//   - each open window's argument list, which the frame owns: it is deleted
//     when the window closes (63/64 or a user close) or when the host ends;
//   - the editor's windows (32/73 to 32/4) as rows of the same table, so that
//     one table and one log show every window; only frame windows answer
//     63/64, 63/65, 63/73 and 63/89;
//   - the frame objects of an open ACTVARS window (SELF, MODEL and FRAME),
//     whose ids the frame publishes in its SHARE list and which 233/40 finds
//     by id while the window is open;
//   - per modal frame entry a queue of answers: a modal frame (107/4) or a
//     program (107/54) takes
//     the next one, sets the items it names (a path of item names from the
//     argument list, an integer item leading into the list whose id it
//     holds), then RC and RC_MSG; with nothing queued it sets RC 0, changes
//     nothing else and writes a log line. The frame view of its lists, taken
//     when it runs and after its answer, is kept with its event (as text
//     and as the view itself, which the pictures are drawn from).
// Fault points of the host's fault plan: "display.window_id" (63/89 answers
// 0) and "display.frame_run" (63/133 and 107/4 fail with the planned status).
// A frame whose FRAME entry does not exist is refused with a log line naming
// LIBRARY.CATALOG.ENTRY.TYPE, when the floor that owns catalogs installed the
// check (set_frame_check). One lock guards the tables: modules open windows
// from any host thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_display.h"
#include "platform/host/display/frame_view.h"

struct name32;
struct slist_ctx;
struct wm_object;

namespace qel::platform {

class Host;
struct WindowObject;

// A value an answer or a user's edit writes into a frame's lists.
struct FrameValue {
  enum class Kind { number, text, items };
  Kind kind = Kind::number;
  double number = 0;  // number: a whole number in int32 range sets an I item
  std::string text;   // text: a C item
  int32_t list = 0;   // items: the target sublist's items become copies of this list's
  static FrameValue of_number(double v) { return {Kind::number, v, {}, 0}; }
  static FrameValue of_text(std::string v) { return {Kind::text, 0, std::move(v), 0}; }
  static FrameValue of_items(int32_t list) { return {Kind::items, 0, {}, list}; }
};

struct FrameSetting {
  std::string path;  // "RSKGYLD/BONDS/YLD2/ATTR/EDITED"
  FrameValue value;
};

// What the next run of a modal frame does.
struct FrameAnswer {
  std::vector<FrameSetting> settings;  // in order
  std::optional<int32_t> rc;           // then RC (integer)
  std::optional<std::string> rc_msg;   // and RC_MSG (character)
};

struct DisplayEvent {
  uint64_t number = 0;     // from 1, in call order
  uint64_t serial = 0;     // from 1, in call order, never reset by clear_events
  std::string call;        // "frame_run", "call_frame", "window_id", "exists", ...
  std::string arguments;   // every argument as text
  std::string result;
  // call_frame only: the frame view of its argument list when it ran and
  // after its answer, as text and as the view; and the frame entry it ran.
  std::string view_at_run;
  std::string view_after;
  FrameView frame_at_run;
  FrameView frame_after;
  std::string entry;
};

struct WindowRow {
  int32_t id = 0;
  int32_t display = 0;  // the calling display it was opened from
  std::string frame;    // LIBRARY.CATALOG.ENTRY.TYPE
  std::string entry;
  std::string env;      // the frame environment's name (name_env) or "env<n>"
  int32_t list = 0;     // its argument list (0 for an editor window)
  bool editor = false;  // an editor window (32/73): frame is its class once set
  bool open = false;
  bool user_closed = false;
  bool front = false;
};

// A frame object of an open window (ACTVARS: SELF, MODEL, FRAME).
struct FrameObjectRow {
  int32_t id = 0;
  int32_t window = 0;
  std::string role;                   // "SELF", "MODEL", "FRAME"
  wm_object* record = nullptr;
  std::vector<std::string> messages;  // what 233/14 sent to it, in order
};

class DisplayManager {
 public:
  explicit DisplayManager(Host& host);
  ~DisplayManager();  // deletes the argument lists of the windows still open
  DisplayManager(const DisplayManager&) = delete;
  DisplayManager& operator=(const DisplayManager&) = delete;

  // --- Calling displays ----------------------------------------------------
  int32_t new_display();
  host_disp_rec* display_record(int32_t display);
  // The calling thread's current display; set() 0 goes back to the first.
  int32_t current_display();
  void set_current_display(int32_t display);
  // What the event log calls a frame environment (else "env<n>" by first use).
  void name_env(const void* env, std::string name);

  // --- Windows ---------------------------------------------------------------
  std::vector<WindowRow> windows() const;
  std::optional<WindowRow> window(int32_t id) const;
  // The newest open window of a frame entry, 0 when none.
  int32_t newest_open(std::string_view entry) const;
  // The view of an open window's argument list and the lists it leads to
  // (gone for a closed or unknown window).
  FrameView window_view(int32_t id);
  // The user closes an open window: 0 or host_window_unknown.
  int32_t close_by_user(int32_t id);
  // The user edits items of an open non-modal window's lists; 0, or the
  // status of the first setting that failed (the earlier ones stay).
  int32_t user_set(int32_t id, const std::vector<FrameSetting>& settings);
  // Argument lists the manager holds for open windows.
  std::size_t held_lists() const;

  // --- The editor's windows ----------------------------------------------------
  // A row for an editor window (its title for the log); its id.
  int32_t open_editor_window(std::string_view title);
  // The window's class (CATALOG.ENTRY.TYPE), once the editor's caller set it.
  void set_editor_class(int32_t id, std::string frame);
  // The editor freed the window: 0 or host_window_unknown.
  int32_t close_editor_window(int32_t id);

  // --- Frame objects -------------------------------------------------------------
  // A live frame object by id; nothing once its window closed.
  std::optional<FrameObjectRow> frame_object(int32_t id) const;
  std::size_t live_frame_objects() const;
  // 233/14 sent a message to `object`: kept on it when it is a frame object
  // (and logged); whether it was one.
  bool note_send(const void* object, std::string_view message, int32_t status);

  // --- Modal frames ----------------------------------------------------------
  void queue_answer(std::string_view entry, FrameAnswer answer);
  std::size_t queued_answers(std::string_view entry) const;

  // --- Event log -----------------------------------------------------------
  std::vector<DisplayEvent> events() const;
  // The events kept whose serial is above `serial`, and the serial of the
  // newest event (0 when none was ever logged): what a recorder that looks
  // after each step has not seen yet, across clear_events.
  std::vector<DisplayEvent> events_after(uint64_t serial) const;
  uint64_t last_serial() const;
  // Logs a display call another part serves (the editor's 63/22 and 63/54)
  // as the manager logs its own.
  void log_call(std::string call, std::string arguments, std::string result);
  // The events as text, one line each (views indented below theirs).
  std::string events_text() const;
  void clear_events();
  // Events kept: the newest ones; the older ones are dropped and counted.
  static constexpr std::size_t max_events = 100000;
  uint64_t dropped_events() const;

  // Whether LIBRARY.CATALOG.ENTRY.TYPE names an existing frame entry: 0 or a
  // status. Set by the floor that keeps catalogs; none: every frame exists.
  using FrameCheck = std::function<int32_t(Host& host, std::string_view library,
                                           std::string_view catalog, std::string_view entry,
                                           std::string_view type)>;
  void set_frame_check(FrameCheck check);

  // --- The services, on the callers' arguments -------------------------------
  int32_t frame_run(void* env, const char* library, const name32* catalog, const name32* entry,
                    const char* type, int32_t mode, int32_t reserved1, int32_t style,
                    int32_t option, host_frame_work* work, int32_t list);
  int16_t call_frame(const char* library, const name32* catalog, const name32* entry,
                     const char* type, void* env, host_frame_params* params);
  int32_t call_program(const char* library, const name32* catalog, const name32* entry,
                       const char* type, void* window, host_frame_params* params, slist_ctx* ctx);
  int32_t window_id(int64_t frame);
  int32_t exists(int32_t window);
  int32_t activate(int32_t window, int32_t reserved, void* env);
  int32_t close(int32_t window, int32_t reserved);
  int32_t current(void* task);
  host_disp_rec* record(int32_t display);

 private:
  struct Display {
    host_disp_rec rec{};
  };
  struct Names {
    std::string library, catalog, entry, type;
    bool valid = true;
    std::string dotted() const;
  };
  static Names names_of(const char* library, const name32* catalog, const name32* entry,
                        const char* type);
  std::string env_name_locked(const void* env);
  void log_event_locked(std::string call, std::string arguments, std::string result);
  int32_t check_frame(const Names& names, const char* what = "Frame");
  int32_t set_path(int32_t root, const FrameSetting& setting);
  int32_t run_modal(const char* call, const Names& names, std::string args, int32_t list);
  void make_frame_objects(int32_t window, int32_t list);
  int32_t close_locked(int32_t window, const char* call);
  Display& display_locked(int32_t id);
  int32_t current_locked() const;

  Host& host_;
  mutable std::mutex mutex_;
  std::deque<Display> displays_;  // display id - 1
  std::map<const void*, std::string> env_names_;
  std::map<int32_t, WindowRow> windows_;
  int32_t last_window_ = 0;
  struct FrameObject {
    std::unique_ptr<WindowObject> object;
    FrameObjectRow row;
  };
  std::map<int32_t, FrameObject> frame_objects_;   // by id
  std::map<const void*, int32_t> object_ids_;      // record -> id
  std::map<std::string, std::deque<FrameAnswer>, std::less<>> answers_;
  std::deque<DisplayEvent> events_;  // the newest max_events
  uint64_t event_count_ = 0;
  uint64_t event_serial_ = 0;
  FrameCheck check_;
};

// Serves 63/64, 65, 68, 69, 73, 89, 133, 107/4, 107/54 and 392/8 from the
// host's manager.
void install_display_manager(Host& host);

}  // namespace qel::platform
