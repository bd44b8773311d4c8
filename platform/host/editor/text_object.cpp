// The editor's text object (text_object.h).
#include "platform/host/editor/text_object.h"

#include <iterator>

namespace qel::platform {

// A line inserted before the cursors' lines keeps them on their lines.
void TextObject::inserted_at(std::size_t index) {
  // A cursor exactly at index stays and now stands on the new line: with read_ at 2, an insert at
  // 1 moves it to 3, an insert at 2 leaves it.
  if (index < read_) ++read_;
  if (index < write_) ++write_;
}

void TextObject::removed_at(std::size_t index) {
  // A cursor on the removed line stays and so stands on the line that followed it.
  if (index < read_) --read_;
  if (index < write_) --write_;
}

void TextObject::add_line(std::string_view text) {
  const std::size_t at = write_ < lines_.size() ? write_ : lines_.size();
  lines_.emplace(lines_.begin() + static_cast<std::ptrdiff_t>(at), text);
  inserted_at(at);
  // inserted_at leaves the write cursor alone here, so it is moved past the new line by hand;
  // lines added in a row keep their order.
  write_ = at + 1;
}

// The pointer leads into lines_, so adding or removing lines can invalidate it.
const std::string* TextObject::next_line() {
  if (read_ >= lines_.size()) return nullptr;
  return &lines_[read_++];
}

void TextObject::clear() {
  lines_.clear();
  read_ = 0;
  write_ = 0;
}

bool TextObject::apply(const TextEdit& edit) {
  if (read_only_) return false;
  const std::size_t n = lines_.size();
  // The edit's line as an index; lines from 1.
  const bool on_a_line = edit.line >= 1 && static_cast<std::size_t>(edit.line) <= n;
  const std::size_t index = edit.line >= 1 ? static_cast<std::size_t>(edit.line) - 1 : 0;
  switch (edit.kind) {
    case TextEdit::Kind::append: lines_.push_back(edit.text); break;
    case TextEdit::Kind::insert:
      if (edit.line < 1 || index > n) return false;
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), edit.text);
      inserted_at(index);
      break;
    case TextEdit::Kind::replace:
      if (!on_a_line) return false;
      lines_[index] = edit.text;
      break;
    case TextEdit::Kind::remove:
      if (!on_a_line) return false;
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
      removed_at(index);
      break;
  }
  changed_ = true;
  return true;
}

bool TextObject::append_lines(std::vector<std::string> lines) {
  if (read_only_) return false;
  if (lines.empty()) return true;
  lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()),
                std::make_move_iterator(lines.end()));
  changed_ = true;
  return true;
}

}  // namespace qel::platform
