// The editor's text object: lines of any length, a read cursor and a write
// cursor, a changed flag and a read-only flag. The program's own writes (a
// line added at the write cursor, every line deleted) go through whatever the
// flags say, as a browsing editor loads another text into a read-only one;
// only the user's edits are refused on a read-only text, and only they (and a
// caller marking it) set the changed flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct host_win_rec;

namespace qel::platform {

// An edit as the user types it: a line appended, inserted before line n,
// replacing line n or removed (lines from 1).
struct TextEdit {
  enum class Kind { append, insert, replace, remove };
  Kind kind = Kind::append;
  int32_t line = 0;
  std::string text;
  static TextEdit append(std::string t) { return {Kind::append, 0, std::move(t)}; }
  static TextEdit insert(int32_t n, std::string t) { return {Kind::insert, n, std::move(t)}; }
  static TextEdit replace(int32_t n, std::string t) { return {Kind::replace, n, std::move(t)}; }
  static TextEdit remove(int32_t n) { return {Kind::remove, n, {}}; }
};

class TextObject {
 public:
  TextObject(int32_t seed, int32_t flags) : seed_(seed), flags_(flags) {}

  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }

  // The program's writes and reads.
  void write_at_end() { write_ = lines_.size(); }
  void read_from_start() { read_ = 0; }
  void add_line(std::string_view text);
  // The line at the read cursor, which moves past it; null after the last.
  const std::string* next_line();
  void clear();

  // The user's edit: false (and nothing changes) on a read-only text or for
  // a line that is not there; else the text is changed.
  bool apply(const TextEdit& edit);
  // The user's insert of many lines at the end (a file included): false on
  // a read-only text; the text is changed when a line was added.
  bool append_lines(std::vector<std::string> lines);

  bool changed() const { return changed_; }
  void mark_changed() { changed_ = true; }
  void reset_changed() { changed_ = false; }
  bool read_only() const { return read_only_; }
  void set_read_only(bool on) { read_only_ = on; }

  int32_t seed() const { return seed_; }
  int32_t flags() const { return flags_; }
  host_win_rec* window() const { return window_; }
  void attach(host_win_rec* window) { window_ = window; }

 private:
  void inserted_at(std::size_t index);
  void removed_at(std::size_t index);

  std::vector<std::string> lines_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
  bool changed_ = false;
  bool read_only_ = false;
  int32_t seed_;
  int32_t flags_;
  host_win_rec* window_ = nullptr;
};

}  // namespace qel::platform
