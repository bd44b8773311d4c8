// The host's headless text editor (editor.h).
#include "platform/host/editor/editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "abi/host_files.h"
#include "abi/host_list.h"
#include "abi/host_statuses.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/command_table.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/routines.h"
#include "platform/host/text/ascii_case.h"

namespace qel::platform {

namespace {

// The scan is bounded by capacity, so a fixed field with no NUL can be given. Only blanks at the
// end go: an 8-character field "LOG     " gives "LOG", while leading blanks stay. Null gives an
// empty string.
std::string trimmed(const char* text, std::size_t capacity) {
  if (text == nullptr) return {};
  std::string_view s(text, strnlen(text, capacity));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// A negative length counts as empty and one over 32 is cut to 32, so a badly filled record cannot
// make the copy run past the name. Blanks inside the length are kept; note_class passes the result
// through trimmed to drop them.
std::string counted(const name32* name) {
  if (name == nullptr || name->length < 0) return {};
  return std::string(name->name, static_cast<std::size_t>(std::min<int16_t>(name->length, 32)));
}

// Sizes over 2147483647 are reported as 2147483647 instead of wrapping to a negative number, which
// a caller could take for a status.
int32_t clamped(std::size_t n) {
  return static_cast<int32_t>(std::min<std::size_t>(n, std::numeric_limits<int32_t>::max()));
}

const char* edit_name(TextEdit::Kind kind) {
  switch (kind) {
    case TextEdit::Kind::append: return "append";
    case TextEdit::Kind::insert: return "insert";
    case TextEdit::Kind::replace: return "replace";
    case TextEdit::Kind::remove: return "remove";
  }
  // Reached only for a value outside the four kinds, so the log line still has a word to show.
  return "edit";
}

// The lines of a file's bytes: split at "\n", a "\r" before it dropped; a
// last line without a newline is a line.
std::vector<std::string> lines_of(std::string_view data) {
  // "a\r\nb" gives "a" and "b"; "a\n" gives the one line "a", because nothing is left after its
  // newline; "\n" gives one empty line; empty data gives none. A "\r" at the very end without a
  // "\n" stays in the line.
  std::vector<std::string> lines;
  while (!data.empty()) {
    const std::size_t end = data.find('\n');
    std::string_view line = data.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return lines;
}

// A symbolic link needs no case here: the modes come from stat and fstat, which report the file a
// link leads to.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Closes the descriptor on each way out of read_included after the open. It must not be copied,
// since each copy would close the same number again.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// The bytes of the regular file `local` (a path under the root), at most
// Editor::include_limit of them, none NUL: 0, or the status that refuses the
// file and why. Nothing opened blocks: the file is looked at first and
// opened non-blocking, and the open descriptor is checked again, so that a
// FIFO or a device put in its place meanwhile is refused, as is a file the
// path no longer leads to under the root.
int32_t read_included(const HostPaths& paths, const std::filesystem::path& local, std::string* data,
                      std::string* why) {
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) {
    // errno is saved first because building the message can change it, and it is needed twice: for
    // the text and for the status.
    const int error = errno;
    *why = error == ENOENT ? "there is no such file"
                           : "it cannot be read: " + std::string(std::strerror(error));
    return error == ENOENT ? host_path_missing : host_file_failed;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = std::string("it is ") + kind_of(st.st_mode);
    return host_include_not_regular;
  }
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer, O_NOCTTY
  // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile.
  const int fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = "it cannot be opened: " + std::string(std::strerror(errno));
    return host_file_failed;
  }
  const Descriptor open_file{fd};
  // This overwrites st, so the type and the size tested from here on are those of the opened file,
  // not of whatever the path led to earlier.
  if (::fstat(fd, &st) != 0) {
    *why = "it cannot be read: " + std::string(std::strerror(errno));
    return host_file_failed;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = std::string("it is ") + kind_of(st.st_mode);
    return host_include_not_regular;
  }
  std::error_code ec;
  // The link under /proc/self/fd names the file that was really opened, with symbolic links
  // resolved. A path that looks to be under the root but leads out of it is found here, because
  // text_of then has no host path for it.
  const std::filesystem::path opened =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (!ec && paths.text_of(opened).empty()) {
    *why = "the file opened is not under the root";
    return host_include_outside_root;
  }
  constexpr std::size_t limit = Editor::include_limit;
  // Both limit tests use ">", so a file of exactly include_limit bytes is accepted here and in the
  // read loop.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    *why = "it holds " + std::to_string(st.st_size) + " bytes";
    return host_include_too_large;
  }
  // Read to the end: a file that grew since fstat is still held to the limit.
  data->clear();
  data->reserve(static_cast<std::size_t>(st.st_size));
  char chunk[64 * 1024];
  // A read cut short by a signal is tried again. Any failure clears the data, so the caller never
  // gets part of a file, and at most one chunk beyond the limit is held before the file is
  // refused.
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = "it cannot be read: " + std::string(std::strerror(errno));
      data->clear();
      return host_file_failed;
    }
    data->append(chunk, static_cast<std::size_t>(n));
    if (data->size() > limit) {
      *why = "it grew past " + std::to_string(limit) + " bytes";
      data->clear();
      return host_include_too_large;
    }
  }
  if (data->find('\0') != std::string::npos) {
    *why = "it holds a NUL byte";
    data->clear();
    return host_include_binary;
  }
  return 0;
}

// A file answer as the host's path text: a text with a drive ("C:\data\a.qel")
// through the host's path rules; else a local path, a relative one under the
// root. Empty when it names nothing under the root.
std::string answer_text(const HostPaths& paths, const std::string& answer) {
  // "C:" followed by anything, or by nothing, is taken as a host path. The cast matters because
  // isalpha is undefined for negative char values.
  if (answer.size() >= 2 && answer[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(answer[0])) != 0) {
    MappedPath mapped;
    return paths.map(answer, &mapped) == 0 ? mapped.text : std::string();
  }
  // An embedded NUL is refused because system calls would read the path only up to it and so mean
  // another file than the whole text names.
  if (answer.empty() || answer.find('\0') != std::string::npos) return {};
  std::filesystem::path local(answer);
  // With the root /r, "sub/a.qel" becomes /r/sub/a.qel. An absolute path is left alone and stands
  // or falls by text_of.
  if (local.is_relative()) local = paths.root() / local;
  return paths.text_of(local);
}

// --- The current command's argument (63/22, 63/54) ------------------------------

std::string_view without_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string upper_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// A text of the user's as a log line or a message shows it: quoted, at most
// 40 characters of it.
std::string shown_text(std::string_view s) {
  // A text of exactly 40 characters is shown whole; one of 41 shows its first 40 followed by
  // "...".
  constexpr std::size_t most = 40;
  return "\"" + std::string(s.substr(0, most)) + (s.size() > most ? "...\"" : "\"");
}

// A level of a dotted name and the room it has.
struct NameLevel {
  const char* what;
  // The most characters the level may have after trimming. It must not exceed the field the level
  // is later copied to, since put_name does not cut.
  std::size_t room;
};
// The order is relied on by index: disp_op22 pairs these rows with its four name records, and
// read_store_argument reads output[0] to output[3] as libref, catalog, entry and type.
constexpr NameLevel entry_levels[] = {{"libref", 8}, {"catalog", 32}, {"entry", 32}, {"type", 8}};
constexpr NameLevel save_levels[] = {{"entry", 32}, {"type", 8}};

// A dotted name split at its dots into `rooms.size()` levels at most, filled
// from the left, each trimmed of blanks and upper-cased; a missing level is
// empty. 0, or a status and why when a level does not fit its room or there
// are more levels.
int32_t read_levels(std::string_view name, std::span<const NameLevel> rooms,
                    std::vector<std::string>* levels, std::string* why) {
  // Whatever the caller had in the levels is dropped, defaults included. With entry_levels, "a.b"
  // gives "A", "B", "", ""; an empty name returns 0 with all levels empty.
  levels->assign(rooms.size(), std::string());
  const std::string_view whole = name;
  for (std::size_t i = 0;; ++i) {
    const std::size_t dot = name.find('.');
    // Tested before rooms[i] is used. A trailing dot counts as one more level: "A.B." with two
    // rooms leaves an empty rest at i = 2 and is refused, just as "A.B.C" is.
    if (i == rooms.size()) {
      *why = shown_text(without_blanks(whole)) + " has more than " + std::to_string(rooms.size()) +
             " levels";
      return host_name_unparsed;
    }
    // Trimming comes before the length test, so blanks around a level do not count against its
    // room. Without a dot, substr takes the whole rest.
    std::string level = upper_case(without_blanks(name.substr(0, dot)));
    if (level.size() > rooms[i].room) {
      *why = "the " + std::string(rooms[i].what) + " " + shown_text(level) + " is longer than " +
             std::to_string(rooms[i].room) + " characters";
      return host_text_too_long;
    }
    (*levels)[i] = std::move(level);
    // The level just stored had no dot after it, so it was the last one.
    if (dot == std::string_view::npos) return 0;
    name.remove_prefix(dot + 1);
  }
}

// A counted name: its characters blank-padded, length 0 when empty.
void put_name(name32* out, const std::string& level) {
  // The level must already fit the name field, as nothing is cut here. The callers pass levels
  // that went through read_levels, whose rooms are at most 32, or the short defaults.
  std::memset(out->name, ' ', sizeof out->name);
  std::memcpy(out->name, level.data(), level.size());
  out->length = static_cast<int16_t>(level.size());
}

// A fixed field of `N` characters, blank-padded.
template <std::size_t N>
void put_field(char (&out)[N], std::string_view text) {
  // No NUL is written, so a reader has to go by the field's size. Text longer than N is cut.
  std::memset(out, ' ', N);
  std::memcpy(out, text.data(), std::min(N, text.size()));
}

std::string shown_name(const name32& name) {
  // Takes the length as it stands, so the record must have been filled by put_name first. An entry
  // of three letters shows as ABC(3).
  return std::string(name.name, static_cast<std::size_t>(name.length)) + "(" +
         std::to_string(name.length) + ")";
}

// What a STORE command's argument asks for.
struct StoreArgument {
  std::vector<std::string> save{"", ""};  // entry, type
  // The output stream's entry: libref, catalog, entry, type. Without TO the
  // editor's catalog (no libref, no catalog), LISTING.LOG.
  std::vector<std::string> output{"", "", "LISTING", "LOG"};
  // Passed on to the request as 1 or 0.
  bool append = false;
  // Does not go into the request: disp_op54 reports it by returning 1 instead of 0.
  bool renew = false;
};

// [ENTRY[.TYPE]] [TO LIBREF.CATALOG.ENTRY[.TYPE]] [APPEND] [RENEW]: words
// parted by blanks, case-blind, in any order after the optional first
// ENTRY[.TYPE]. 0, or a status and why.
int32_t read_store_argument(std::string_view text, StoreArgument* out, std::string* why) {
  // The words are views into the argument, so the text behind it must outlive this call's use of
  // them.
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // For the last word find gives npos, which the min turns into the end of the text.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  // Lets "TO APPEND" be refused as a TO without a name, instead of taking APPEND for the name.
  auto keyword = [](std::string_view w) {
    const std::string u = upper_case(w);
    return u == "TO" || u == "APPEND" || u == "RENEW";
  };
  bool entry_named = false;
  bool to_named = false;
  // Traced for "rep.log to work.cat.out append": word 0 gives the save entry REP and type LOG, TO
  // takes the next word as WORK, CAT, OUT with the type filled in as LOG, and the last word sets
  // append. On a failure the result may be partly filled, so the caller must not use it.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = upper_case(words[i]);
    if (word == "APPEND") {
      out->append = true;
    } else if (word == "RENEW") {
      out->renew = true;
    } else if (word == "TO") {
      if (to_named) {
        *why = "TO is given twice";
        return host_edit_bad_request;
      }
      if (i + 1 == words.size() || keyword(words[i + 1])) {
        *why = "TO is not followed by a name";
        return host_edit_bad_request;
      }
      // The step of i here consumes the name, so the loop does not meet it again as a word of its
      // own.
      const std::string_view name = words[++i];
      // Levels fill from the left, so a lone "OUT" lands in the libref and is refused just below
      // for want of an entry. "..OUT" is the way to name an entry without libref and catalog.
      if (const int32_t s = read_levels(name, entry_levels, &out->output, why)) return s;
      if (out->output[2].empty()) {
        *why = "the name after TO, " + shown_text(name) + ", has no entry";
        return host_edit_bad_request;
      }
      // True when just one of the two is given, as in "LIB..OUT" or ".CAT.OUT".
      if (out->output[0].empty() != out->output[1].empty()) {
        *why = "the name after TO, " + shown_text(name) +
               ", needs both a libref and a catalog, or neither";
        return host_edit_bad_request;
      }
      // read_levels wiped the default type along with the rest, so it is put back when the name
      // had none.
      if (out->output[3].empty()) out->output[3] = "LOG";
      to_named = true;
    } else if (i == 0) {
      // Only the first word can be the save entry. In "APPEND X" the X comes too late and is
      // refused as an unknown word, while in "X Y" the Y is refused as a second entry name.
      if (const int32_t s = read_levels(words[i], save_levels, &out->save, why)) return s;
      entry_named = true;
    } else if (entry_named) {
      *why = shown_text(words[i]) + " is a second entry name";
      return host_edit_bad_request;
    } else {
      *why = shown_text(words[i]) + " is not a word of the command (TO, APPEND, RENEW)";
      return host_edit_bad_request;
    }
  }
  return 0;
}

}  // namespace

Editor::Editor(Host& host) : host_(host) {
  // The routine context 63/6 may publish into lives in the lists, which
  // outlive the editor.
  host_.part<HostLists>();
  // Gives both tokens a valid empty C string to point to until the first publish_locked, so they
  // are never null.
  word_.text = "";
  argument_.text = "";
}

Editor::~Editor() = default;

// Takes no editor lock, so it can be called with mutex_ held, as disp_next_command does for a
// refused edit.
void Editor::log(std::string line) { host_.log().write(std::move(line)); }

// --- Set-up and reading ---------------------------------------------------------

void Editor::set_screen(int32_t rows, int32_t columns) {
  if (rows < 1 || columns < 1)
    throw std::invalid_argument("a screen has at least one row and column");
  // Windows already open keep the size in their records; the new size is read by win_new and by
  // later calls of win_resize.
  std::lock_guard lock(mutex_);
  screen_rows_ = rows;
  screen_columns_ = columns;
}

void Editor::set_seed(int16_t seed) {
  std::lock_guard lock(mutex_);
  seed_.seed = seed;
}

void Editor::set_command_context(slist_ctx* ctx) {
  std::lock_guard lock(mutex_);
  // The pointer is kept, not the context, so it must stay valid until another is set. With null,
  // publish_locked uses the context of HostRoutines.
  command_context_ = ctx;
}

void Editor::queue_edit(TextEdit edit) {
  std::lock_guard lock(mutex_);
  // Edits share one queue with the commands, so an edit takes effect just before the next command
  // queued after it is handed out.
  ScriptStep step;
  step.kind = ScriptStep::Kind::edit;
  step.edit = std::move(edit);
  script_.push_back(std::move(step));
}

void Editor::queue_code(int32_t code) {
  std::lock_guard lock(mutex_);
  ScriptStep step;
  step.kind = ScriptStep::Kind::code;
  step.code = code;
  script_.push_back(std::move(step));
}

void Editor::queue_command(std::string word, std::optional<std::string> argument) {
  // The word's length is later stored in an int16_t token, so a longer one is refused here, before
  // anything is queued. The argument is not measured.
  constexpr std::size_t longest = std::numeric_limits<int16_t>::max();
  if (word.size() > longest) throw std::length_error("a command word is at most 32767 characters");
  std::lock_guard lock(mutex_);
  ScriptStep step;
  step.kind = ScriptStep::Kind::word;
  step.word = std::move(word);
  step.argument = std::move(argument);
  script_.push_back(std::move(step));
}

void Editor::queue_step(ScriptStep step) {
  // The same limit as in queue_command; steps of other kinds have no word to measure.
  if (step.kind == ScriptStep::Kind::word && step.word.size() > std::numeric_limits<int16_t>::max())
    throw std::length_error("a command word is at most 32767 characters");
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(step));
}

int32_t Editor::command_line() const {
  std::lock_guard lock(mutex_);
  // The script line of the command last handed out, or 0 when the last call gave CANCEL for an
  // empty script or an unknown window.
  return command_line_;
}

std::vector<FrameStepResult> Editor::take_refused_frame_steps() {
  std::lock_guard lock(mutex_);
  // Handing the list over also empties it, so each refusal is reported once.
  return std::exchange(refused_frame_steps_, {});
}

// Two kinds of nothing are told apart: an empty outer optional means no answer was queued, an
// empty inner one means the user cancelled the dialog. The answers are given in the order queued.
std::optional<std::optional<std::string>> Editor::take_file_answer() {
  std::lock_guard lock(mutex_);
  if (file_answers_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(file_answers_.front());
  file_answers_.pop_front();
  return answer;
}

std::size_t Editor::queued_file_answers() const {
  std::lock_guard lock(mutex_);
  return file_answers_.size();
}

// Applies a step a user takes in the frames; called without the editor's
// lock, since closing a window deletes its lists.
void Editor::apply_frame_step(ScriptStep& step) {
  DisplayManager& displays = host_.part<DisplayManager>();
  switch (step.kind) {
    case ScriptStep::Kind::answer:
      displays.queue_answer(step.frame, std::move(step.answer));
      return;
    case ScriptStep::Kind::file: {
      // The lock is taken here because the caller let go of it and the answers are shared with
      // take_file_answer.
      std::lock_guard lock(mutex_);
      file_answers_.push_back(std::move(step.file));
      return;
    }
    case ScriptStep::Kind::set:
    case ScriptStep::Kind::close: {
      const bool is_set = step.kind == ScriptStep::Kind::set;
      // A step without a window id means the newest open window of its frame; 0 from here on means
      // that there is no window to act on.
      int32_t window = step.window != 0 ? step.window : displays.newest_open(step.frame);
      // A window given by its id must be open: a closed one is not open.
      if (step.window != 0) {
        const std::optional<WindowRow> row = displays.window(step.window);
        if (!row.has_value() || !row->open) window = 0;
      }
      // The status and the reason start as the case of no open window and are replaced only when
      // there is one to try.
      int32_t status = host_window_unknown;
      std::string why = step.window != 0 ? "window " + std::to_string(step.window) + " is not open"
                                         : "no window of " + step.frame + " is open";
      if (window != 0) {
        status = is_set ? displays.user_set(window, step.settings) : displays.close_by_user(window);
        if (status != 0)
          why = is_set ? "a setting of window " + std::to_string(window) + " could not be made"
                       : "window " + std::to_string(window) + " could not be closed";
      }
      if (status == 0) return;
      log("host_disp_next_command: the user's " + std::string(is_set ? "set" : "close") +
          " was refused: " + why);
      // Locked only now, after the calls into the display manager. The refusal is kept for
      // take_refused_frame_steps and does not stop the script.
      std::lock_guard lock(mutex_);
      refused_frame_steps_.push_back({step.line, is_set ? "set" : "close", status, why});
      return;
    }
    // A call step passes through here with nothing left to do, since disp_next_command has already
    // run it.
    default: return;
  }
}

std::size_t Editor::queued() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

uint64_t Editor::refused_edits() const {
  std::lock_guard lock(mutex_);
  // Counts edits only; refused set and close steps are kept as a list instead.
  return refused_;
}

std::size_t Editor::live_texts() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

std::size_t Editor::live_windows() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

std::optional<Editor::TextView> Editor::text(const host_text* text) const {
  std::lock_guard lock(mutex_);
  const TextObject* t = text_locked(text);
  if (t == nullptr) return std::nullopt;
  return TextView{t->lines(), t->changed(), t->read_only(), t->seed(), t->flags(), t->window()};
}

std::optional<bool> Editor::command_enabled(const host_win_rec* window, int32_t code) const {
  std::lock_guard lock(mutex_);
  const Window* w = window_locked(window);
  if (w == nullptr) return std::nullopt;
  auto it = w->commands.find(code);
  // A code that cmd_state was never called for gives nullopt, the same as an unknown window, and
  // not "disabled".
  if (it == w->commands.end()) return std::nullopt;
  return it->second;
}

uint64_t Editor::passes() const {
  std::lock_guard lock(mutex_);
  return passes_;
}

// A service body on a live text, under the lock: host_text_unknown else.
template <class F>
int32_t Editor::on_text(const host_text* text, F&& body) {
  // The lock is held for the whole body, which keeps text_free from deleting the object in the
  // middle of it. The body must not keep the reference after it returns.
  std::lock_guard lock(mutex_);
  TextObject* t = text_locked(text);
  return t != nullptr ? body(*t) : int32_t{host_text_unknown};
}

// The caller must hold mutex_. The handle is used only as a key and never followed, so one the
// editor does not know gives null instead of a bad read.
TextObject* Editor::text_locked(const host_text* text) const {
  auto it = texts_.find(text);
  return it != texts_.end() ? it->second.get() : nullptr;
}

// The key is the address of the record inside the Window, so callers and the editor share one
// record. As with text_locked, the lock must be held and the pointer is not followed.
Editor::Window* Editor::window_locked(const host_win_rec* window) const {
  auto it = windows_.find(window);
  return it != windows_.end() ? it->second.get() : nullptr;
}

// --- Text objects -----------------------------------------------------------------

host_text* Editor::text_new(const host_text_create_rec* record) {
  // The caller states the record's size in the record itself; a mismatch means another layout, so
  // no other field is read.
  if (record == nullptr || record->size != host_text_create_size) {
    log("host_text_new: the creation record is missing or not of 200 bytes");
    return nullptr;
  }
  auto object = std::make_unique<TextObject>(record->seed, record->flags);
  // The handle is the object's own address, taken before ownership moves into the map. Moving the
  // unique_ptr does not move the object, so the handle stays good until text_free.
  auto* handle = reinterpret_cast<host_text*>(object.get());
  {
    std::lock_guard lock(mutex_);
    texts_.emplace(handle, std::move(object));
  }
  calls_.add({"text_new", handle, {record->seed, record->flags}, {}});
  return handle;
}

int32_t Editor::text_free(host_text* text) {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(text);
  if (it == texts_.end()) return host_text_unknown;
  // Windows showing this text must let go of it before it is deleted, or win_free would later call
  // attach on a dead object.
  for (auto& [key, w] : windows_)
    if (w->text == it->second.get()) w->text = nullptr;
  texts_.erase(it);
  return 0;
}

int32_t Editor::text_attach(host_text* text, host_win_rec* window) {
  std::lock_guard lock(mutex_);
  TextObject* t = text_locked(text);
  if (t == nullptr) return host_text_unknown;
  Window* w = window_locked(window);
  if (w == nullptr) return host_window_unknown;
  // The link is kept on both sides: text_free clears the window's side and win_free clears the
  // text's.
  t->attach(window);
  w->text = t;
  return 0;
}

int32_t Editor::text_rewind(host_text* text, int32_t position) {
  return on_text(text, [&](TextObject& t) -> int32_t {
    if (position == -2)
      t.write_at_end();
    else if (position == -5)
      t.read_from_start();
    else
      return host_edit_bad_request;
    return 0;
  });
}

int32_t Editor::text_add_line(host_text* text, const char* chars, int32_t length) {
  // Null characters with length 0 are accepted and add an empty line.
  if (length < 0 || (chars == nullptr && length > 0)) return host_edit_bad_request;
  return on_text(text, [&](TextObject& t) {
    t.add_line(std::string_view(chars != nullptr ? chars : "", static_cast<std::size_t>(length)));
    return 0;
  });
}

int32_t Editor::text_next_line(host_text* text, const char** chars, int32_t* reserved,
                               int32_t* length) {
  return on_text(text, [&](TextObject& t) {
    const std::string* line = t.next_line();
    // 1 means the end of the text, and the outputs are then left as they were. Any of the three
    // output pointers may be null.
    if (line == nullptr) return 1;
    // Points into the editor's own string, not a copy, so it should be used before the text is
    // changed or freed.
    if (chars != nullptr) *chars = line->c_str();
    if (reserved != nullptr) *reserved = 0;
    if (length != nullptr) *length = clamped(line->size());
    return 0;
  });
}

int32_t Editor::text_line_count(host_text* text) {
  // The count and the unknown-text status come back through the same return value.
  return on_text(text, [](TextObject& t) { return clamped(t.size()); });
}

int32_t Editor::text_delete_lines(host_text* text) {
  return on_text(text, [](TextObject& t) {
    t.clear();
    return 0;
  });
}

int32_t Editor::text_show(host_text* text) {
  int32_t status = 0;
  {
    // Nothing is drawn: showing a text only checks the handle and records the call with its
    // status.
    std::lock_guard lock(mutex_);
    if (text_locked(text) == nullptr) status = host_text_unknown;
  }
  calls_.add({"show", text, {status}, {}});
  return status;
}

int32_t Editor::text_command(host_text* text, const int32_t* code) {
  int32_t status = 0;
  {
    // The command is checked and recorded but not carried out. A missing code is recorded as 0
    // beside the refusing status.
    std::lock_guard lock(mutex_);
    if (text_locked(text) == nullptr)
      status = host_text_unknown;
    else if (code == nullptr)
      status = host_edit_bad_request;
  }
  calls_.add({"command", text, {code != nullptr ? *code : 0, status}, {}});
  return status;
}

int32_t Editor::edit_readonly(host_text* text, int32_t on) {
  return on_text(text, [&](TextObject& t) {
    t.set_read_only(on != 0);
    return 0;
  });
}

int32_t Editor::edit_modified(host_text* text, int32_t mode) {
  return on_text(text, [&](TextObject& t) -> int32_t {
    // Mode 0 asks and returns 1 or 0 without changing anything; modes 1 and 2 set and clear the
    // mark and return 0.
    if (mode == 0) return t.changed() ? 1 : 0;
    if (mode == 1)
      t.mark_changed();
    else if (mode == 2)
      t.reset_changed();
    else
      return host_edit_bad_request;
    return 0;
  });
}

// --- Windows ----------------------------------------------------------------------

// The window's class as the caller wrote it into the record, CATALOG.ENTRY.TYPE,
// given to the manager's row when it is whole and new.
void Editor::note_class(const host_win_rec* window) {
  // Callers write the class straight into the shared record, with no call to tell the editor, so
  // the window services look at it again each time they run. An unknown window is ignored here,
  // and the service itself reports it.
  int32_t row = 0;
  std::string now;
  {
    std::lock_guard lock(mutex_);
    Window* w = window_locked(window);
    if (w == nullptr) return;
    // The length in the record may take in padding, so each part is trimmed before it is tested
    // for being empty.
    const std::string catalog = trimmed(counted(&w->rec.class_catalog).c_str(), 32);
    const std::string entry = trimmed(counted(&w->rec.class_entry).c_str(), 32);
    const std::string type = trimmed(w->rec.class_type, sizeof w->rec.class_type);
    if (catalog.empty() || entry.empty() || type.empty()) return;
    now = catalog + "." + entry + "." + type;
    // The last class passed on is remembered, so the manager hears of each change once and not on
    // every service call.
    if (now == w->window_class) return;
    w->window_class = now;
    row = w->row;
  }
  // The row was copied under the lock, so the Window itself is not touched here, where another
  // thread could free it.
  host_.part<DisplayManager>().set_editor_class(row, std::move(now));
}

int32_t Editor::win_new(host_win_rec** window, int32_t flags, const char* title) {
  if (window == nullptr) return host_edit_bad_request;
  auto w = std::make_unique<Window>();
  // Cut to one less than the title field, which leaves room for the NUL.
  const std::string shown = trimmed(title, host_win_title_size - 1);
  std::memcpy(w->title, shown.data(), shown.size());
  // The record points into its own Window, so a Window must never move. Holding it by unique_ptr
  // keeps its address fixed while the map changes.
  w->rec.title = w->title;
  w->row = host_.part<DisplayManager>().open_editor_window(shown);
  {
    std::lock_guard lock(mutex_);
    w->rec.rows = screen_rows_;
    w->rec.columns = screen_columns_;
    // The address is taken before the move, because w is empty afterwards.
    host_win_rec* rec = &w->rec;
    windows_.emplace(rec, std::move(w));
    *window = rec;
  }
  calls_.add({"win_new", *window, {flags}, shown});
  return 0;
}

int32_t Editor::win_free(host_win_rec* window) {
  // Must come before the window leaves the map: this is the last chance to pass on a class written
  // since the previous call.
  note_class(window);
  std::unique_ptr<Window> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return host_window_unknown;
    // The text outlives its window and only loses the link to it.
    if (it->second->text != nullptr) it->second->text->attach(nullptr);
    // The Window is moved out so that its row can still be read after the lock is released; it is
    // deleted when the function returns.
    gone = std::move(it->second);
    windows_.erase(it);
  }
  host_.part<DisplayManager>().close_editor_window(gone->row);
  calls_.add({"win_free", window, {}, {}});
  return 0;
}

int32_t Editor::win_area_add(host_win_rec* window, int32_t top, int32_t left, int32_t bottom,
                             int32_t right, int32_t flags) {
  {
    std::lock_guard lock(mutex_);
    Window* w = window_locked(window);
    if (w == nullptr) return host_window_unknown;
    // Only the number of areas is kept; the corners go unchecked into the call record.
    ++w->areas;
  }
  note_class(window);
  calls_.add({"area_add", window, {top, left, bottom, right, flags}, {}});
  return 0;
}

int32_t Editor::win_resize(host_win_rec* window, int32_t top, int32_t left, int32_t rows,
                           int32_t columns) {
  if (top < 1 || left < 1 || rows < 1 || columns < 1) return host_edit_bad_request;
  {
    std::lock_guard lock(mutex_);
    Window* w = window_locked(window);
    if (w == nullptr) return host_window_unknown;
    // On a screen of 24 rows a request for 40 gives 24. The call record below keeps the numbers as
    // asked, so the two can differ.
    w->rec.rows = std::min(rows, screen_rows_);
    w->rec.columns = std::min(columns, screen_columns_);
  }
  note_class(window);
  calls_.add({"resize", window, {top, left, rows, columns}, {}});
  return 0;
}

int32_t Editor::win_op49(host_win_rec* window) {
  {
    std::lock_guard lock(mutex_);
    if (window_locked(window) == nullptr) return host_window_unknown;
  }
  note_class(window);
  calls_.add({"op49", window, {}, {}});
  return 0;
}

int32_t Editor::win_op71(void* catalog, int32_t display, const name32* name, void* area) {
  // Of the catalog only whether one was given is recorded, as 1 or 0.
  calls_.add({"op71", area, {catalog != nullptr ? 1 : 0, display}, counted(name)});
  return 0;
}

host_win_part* Editor::disp_part(host_win_rec* window, int32_t kind) {
  host_win_part* part = nullptr;
  {
    std::lock_guard lock(mutex_);
    Window* w = window_locked(window);
    if (w == nullptr) return nullptr;
    // The part lives inside the Window, so repeated calls return the same address whatever the
    // kind. The caller does not own it, and it goes away with win_free.
    part = &w->part;
    w->rec.part = part;
  }
  note_class(window);
  calls_.add({"part", window, {kind}, {}});
  return part;
}

void Editor::set_pass_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  pass_hook_ = std::move(hook);
}

int32_t Editor::disp_pass_end() {
  std::function<void()> hook;
  {
    // The hook is copied and then run without the lock, so it can call the editor's services or
    // set another hook. The pass is counted first, so the hook sees a count that includes it.
    std::lock_guard lock(mutex_);
    ++passes_;
    hook = pass_hook_;
  }
  if (hook) hook();
  calls_.add({"pass_end", nullptr, {}, {}});
  return 0;
}

int32_t Editor::disp_teardown(host_win_rec* window, host_win_part* part) {
  int32_t status = 0;
  {
    std::lock_guard lock(mutex_);
    Window* w = window_locked(window);
    if (w == nullptr)
      status = host_window_unknown;
    else if (part != nullptr && part != &w->part)
      status = host_edit_bad_request;
  }
  calls_.add({"teardown", window, {status}, {}});
  return status;
}

// The tokens of the current command into the context the editor reads them
// through.
void Editor::publish_locked(const std::string& word, const std::optional<std::string>& argument) {
  // The word and the argument are copied into members because the tokens hold bare pointers to
  // them; those pointers stay good until the next command is published. The caller holds mutex_.
  word_text_ = word;
  // The narrowing loses nothing, since the queue methods refuse words over 32767 characters.
  word_.length = static_cast<int16_t>(word_text_.size());
  word_.text = word_text_.c_str();
  // disp_op22 and disp_op54 work from this copy, not from the tokens.
  current_argument_ = argument;
  argument_text_ = argument.value_or(std::string());
  // The kind tells a command without an argument from one with an empty argument; the text is ""
  // in both cases.
  argument_.kind = argument.has_value() ? host_cmd_token_text : host_cmd_token_none;
  argument_.text = argument_text_.c_str();
  slist_ctx* ctx = command_context_;
  if (ctx == nullptr) ctx = host_.part<HostRoutines>().context();
  // The context gets a pointer to the editor's own tokens, so a reader sees each new command
  // through the same address.
  ctx->tokens = &tokens_;
}

int32_t Editor::disp_next_command(host_win_rec* window, host_text* text) {
  note_class(window);
  int32_t answer = editor_command_cancel;
  std::string word;
  // A unique_lock, because the lock has to be dropped and taken again while the script is worked
  // through.
  std::unique_lock lock(mutex_);
  if (window_locked(window) == nullptr) {
    command_line_ = 0;
    lock.unlock();
    log("host_disp_next_command: not an editor window; CANCEL (3030) given");
    return answer;
  }
  // The user's edits and frame steps in front of the next command, in order.
  for (;;) {
    if (script_.empty()) break;
    ScriptStep& front = script_.front();
    if (front.kind == ScriptStep::Kind::code || front.kind == ScriptStep::Kind::word) break;
    // Moved out before the pop, which destroys the element that front refers to.
    ScriptStep step = std::move(front);
    script_.pop_front();
    if (step.kind != ScriptStep::Kind::edit) {
      // A call step runs foreign code and a close step deletes a window's lists, either of which
      // may come back into the editor. The script is looked at afresh on each turn, so steps
      // queued meanwhile are seen.
      lock.unlock();
      if (step.kind == ScriptStep::Kind::call && step.call) step.call(text);
      apply_frame_step(step);
      lock.lock();
      continue;
    }
    // Looked up again for each edit, because a step run without the lock may have freed the text.
    TextObject* t = text_locked(text);
    if (t != nullptr && t->apply(step.edit)) continue;
    // A refused edit is counted and logged, but the steps after it still run and the command is
    // still given.
    ++refused_;
    const std::string what = t == nullptr     ? "there is no such text"
                             : t->read_only() ? "the text is read-only"
                                              : "there is no line " + std::to_string(step.edit.line);
    log(std::string("host_disp_next_command: the edit (") + edit_name(step.edit.kind) +
        ") was refused: " + what);
  }
  // An empty script answers CANCEL instead of waiting for input. Publishing an empty word and no
  // argument keeps the previous command's argument from being read again.
  if (script_.empty()) {
    publish_locked({}, std::nullopt);
    command_line_ = 0;
    lock.unlock();
    log("host_disp_next_command: the command script is empty; CANCEL (3030) given");
  } else {
    ScriptStep step = std::move(script_.front());
    script_.pop_front();
    command_line_ = step.line;
    // A code step is returned as it is and has no text, so empty tokens are published with it.
    if (step.kind == ScriptStep::Kind::code) {
      answer = step.code;
      publish_locked({}, std::nullopt);
    } else {
      answer = editor_command_code(step.word);
      publish_locked(step.word, step.argument);
      // Moved only after publish_locked has copied it; the local is needed for the call record.
      word = std::move(step.word);
    }
    lock.unlock();
  }
  calls_.add({"next_command", window, {answer}, word});
  return answer;
}

int32_t Editor::disp_op105(slist_ctx* ctx) {
  // The answer is the manager's current display; the context is only recorded.
  const int32_t display = host_.part<DisplayManager>().current_display();
  calls_.add({"op105", ctx, {display}, {}});
  return display;
}

int32_t Editor::cmd_state(host_win_rec* window, int32_t code, int32_t enabled) {
  {
    std::lock_guard lock(mutex_);
    Window* w = window_locked(window);
    if (w == nullptr) return host_window_unknown;
    // The latest call for a code wins, and command_enabled reads the result back.
    w->commands[code] = enabled != 0;
  }
  note_class(window);
  calls_.add({"cmd_state", window, {code, enabled}, {}});
  return 0;
}

int32_t Editor::v114_op24(const char* message, int32_t code) {
  // At most 200 characters of the message are read, so it need not end in a NUL within them.
  calls_.add({"v114_op24", nullptr, {code}, trimmed(message, 200)});
  return 0;
}

// --- The current command's argument ---------------------------------------------

int32_t Editor::disp_op22(name32* libref, name32* catalog, name32* entry, name32* type,
                          int32_t reserved) {
  std::optional<std::string> argument;
  {
    std::lock_guard lock(mutex_);
    // The argument is copied under the lock, so the parsing and logging below need no lock.
    argument = current_argument_;
  }
  const std::string_view text = argument.has_value() ? std::string_view(*argument) : "";
  name32* names[] = {libref, catalog, entry, type};
  std::vector<std::string> levels;
  std::string why;
  int32_t status = 0;
  // With a record missing the call is refused, but the records that were given are still blanked
  // in the loop below.
  if (libref == nullptr || catalog == nullptr || entry == nullptr || type == nullptr) {
    status = host_edit_bad_request;
    why = "a name record is missing";
  } else if (!without_blanks(text).empty()) {
    status = read_levels(text, entry_levels, &levels, &why);
  }
  // No argument, a blank one and a refused one all end in four empty levels, so the names never
  // hold a partial reading. "work.prog" gives libref WORK and catalog PROG, with entry and type at
  // length 0.
  if (status != 0 || levels.empty()) levels.assign(4, std::string());
  std::string result = std::to_string(status);
  for (std::size_t i = 0; i < 4; ++i) {
    if (names[i] == nullptr) continue;
    put_name(names[i], levels[i]);
    if (status == 0)
      result += std::string(" ") + entry_levels[i].what + "=" + shown_name(*names[i]);
  }
  if (status != 0) {
    result += " " + why;
    log("host_disp_op22: the names of " + shown_text(text) + " cannot be read: " + why);
  }
  host_.part<DisplayManager>().log_call(
      "op22",
      "argument=" + (argument.has_value() ? shown_text(*argument) : std::string("none")) +
          " reserved=" + std::to_string(reserved),
      std::move(result));
  return status;
}

int32_t Editor::disp_op54(host_save_request* request, int32_t mode, char* message) {
  std::optional<std::string> argument;
  {
    std::lock_guard lock(mutex_);
    argument = current_argument_;
  }
  StoreArgument read;
  std::string why;
  int32_t status = 0;
  if (request == nullptr) {
    status = host_edit_bad_request;
    why = "no request was given";
  } else if (argument.has_value()) {
    // Without an argument this is skipped and the defaults of StoreArgument stand: no save name,
    // output to LISTING.LOG, no append.
    status = read_store_argument(*argument, &read, &why);
  }
  std::string result;
  if (status == 0) {
    // The request is written only after the whole argument was read, so a refused command leaves
    // it as it was.
    request->append = read.append ? 1 : 0;
    put_field(request->save_type, read.save[1]);
    put_name(&request->save_entry, read.save[0]);
    put_field(request->output_type, read.output[3]);
    put_field(request->output_libref, read.output[0]);
    put_name(&request->output_catalog, read.output[1]);
    put_name(&request->output_entry, read.output[2]);
    // 1 is a success too: it tells the caller that RENEW was given.
    status = read.renew ? 1 : 0;
    result = std::to_string(status) + " save=" + read.save[0] + "." + read.save[1] +
             " to=" + read.output[0] + "." + read.output[1] + "." + read.output[2] + "." +
             read.output[3] + " append=" + std::to_string(request->append);
  } else {
    // The why as a sentence, cut to the line with its NUL.
    if (message != nullptr) {
      // "the entry ..." becomes "The entry ...". The appended period means that line[0] always
      // exists.
      std::string line = why + ".";
      line[0] = ascii_upper(line[0]);
      // One byte is kept back for the NUL, so the caller's buffer must hold message_line_size
      // bytes.
      const std::size_t n = std::min(line.size(), message_line_size - 1);
      std::memcpy(message, line.data(), n);
      message[n] = '\0';
    }
    result = std::to_string(status) + " " + why;
  }
  host_.part<DisplayManager>().log_call(
      "op54",
      "argument=" + (argument.has_value() ? shown_text(*argument) : std::string("none")) +
          " mode=" + std::to_string(mode) + (message != nullptr ? " message" : " message=null"),
      std::move(result));
  return status;
}

// --- The file dialog and the include -------------------------------------------

int32_t Editor::dlg_file_select(host_win_rec* window, host_file_choice* result,
                                const host_file_filters* filters, int32_t mode) {
  // The filters offered, ";" between them; a list the host cannot read
  // (more than 32 filters, one over a path's length) is refused.
  constexpr int32_t most_filters = 32;
  std::string offered;
  bool readable = true;
  if (filters != nullptr) {
    // The entries are looked at only when the count is in range and, for a count above 0, the
    // array is there. No filters at all is accepted.
    readable = filters->count >= 0 && filters->count <= most_filters &&
               (filters->count == 0 || filters->entries != nullptr);
    for (int32_t i = 0; readable && i < filters->count; ++i) {
      const host_file_filter& f = filters->entries[i];
      // A filter of length 0 may have a null text; it adds nothing between the separators.
      if (f.length < 0 || f.length > host_path_max || (f.length > 0 && f.text == nullptr)) {
        readable = false;
        break;
      }
      if (i > 0) offered += ';';
      offered.append(f.text != nullptr ? f.text : "", static_cast<std::size_t>(f.length));
    }
  }
  int32_t status = 0;
  {
    std::lock_guard lock(mutex_);
    if (window_locked(window) == nullptr) status = host_window_unknown;
  }
  // An unknown window takes precedence over a bad request. Both are settled before an answer is
  // taken, so a refused call does not use up a queued one.
  if (status == 0 && (result == nullptr || !readable)) status = host_edit_bad_request;
  if (status == 0) {
    // The choice is emptied first and the status set to cancelled, so each way out below that
    // finds no usable path leaves a consistent result.
    std::memset(result->path, 0, sizeof result->path);
    result->length = 0;
    status = host_dlg_cancelled;
    // take_file_answer takes the lock itself, which is why the window check above released it.
    const auto answer = take_file_answer();
    if (!answer.has_value()) {
      log("host_dlg_file_select: no answer was queued; the dialog was cancelled");
    } else if (answer->has_value()) {
      const std::string& chosen = **answer;
      const std::string text = answer_text(host_.part<HostPaths>(), chosen);
      if (text.empty()) {
        log("host_dlg_file_select: " + chosen + " is not under the root; the dialog was cancelled");
      } else if (text.size() > sizeof result->path) {
        log("host_dlg_file_select: " + text + " is longer than " +
            std::to_string(sizeof result->path) + " characters; the dialog was cancelled");
      } else {
        std::memcpy(result->path, text.data(), text.size());
        result->length = static_cast<int32_t>(text.size());
        status = 0;
      }
    }
  }
  calls_.add({"file_select", window, {mode, status}, offered});
  return status;
}

int32_t Editor::edit_include(host_text* text, const char* path, int32_t length) {
  // The path text: `length` bytes, or up to its NUL when negative; no more
  // is read than shows it too long.
  constexpr std::size_t longest = host_file_path_size + 1;
  std::string_view shown;
  if (path != nullptr)
    shown = length >= 0 ? std::string_view(path, std::min<std::size_t>(length, longest))
                        : std::string_view(path, strnlen(path, longest));
  std::string why;
  // Whether the text takes the user's insert; the file is read without the
  // lock, and the text looked at again when the lines go in.
  auto takes_insert = [&]() -> int32_t {
    // Must be called with the lock held. It also sets the reason for a read-only text, but leaves
    // it empty for an unknown one.
    const TextObject* t = text_locked(text);
    if (t == nullptr) return host_text_unknown;
    if (t->read_only()) {
      why = "the text is read-only";
      return host_edit_bad_request;
    }
    return 0;
  };
  int32_t status = 0;
  {
    // A first look, so that no file is read for a text that cannot take it.
    std::lock_guard lock(mutex_);
    status = takes_insert();
  }
  const HostPaths& paths = host_.part<HostPaths>();
  MappedPath mapped;
  std::string data;
  // Each branch asks for status 0, so the first refusal stands and the file is reached only when
  // all earlier checks passed.
  if (status == 0 && path == nullptr) {
    status = host_edit_bad_request;
    why = "no path was given";
  } else if (status == 0 && shown.size() > static_cast<std::size_t>(host_path_max)) {
    status = host_text_too_long;
    why = "the path is longer than " + std::to_string(host_path_max) + " characters";
  } else if (status == 0 && paths.map(shown, &mapped) != 0) {
    status = host_include_outside_root;
    why = "the path is not under the root";
  } else if (status == 0) {
    status = read_included(paths, mapped.local, &data, &why);
  }
  if (status == 0) {
    std::vector<std::string> lines = lines_of(data);
    data = std::string();
    std::lock_guard lock(mutex_);
    // The text may have been freed or made read-only while the file was being read. This check and
    // the append share one lock, so nothing can change between them.
    status = takes_insert();
    if (status == 0) text_locked(text)->append_lines(std::move(lines));
  }
  // An unknown text has no reason set, so it is not logged and shows only in the call record
  // below.
  if (status != 0 && !why.empty())
    log("host_edit_include: " + std::string(shown) + " was not included: " + why);
  calls_.add({"include", text, {status}, std::string(shown)});
  return status;
}

}  // namespace qel::platform
