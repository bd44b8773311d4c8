// The frame view's walk over the host lists and its text.
#include "platform/host/display/frame_view.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "abi/host_list.h"
#include "platform/host/lists/list_model.h"

namespace qel::platform {

namespace {

std::string number_text(double v) {
  if (std::isnan(v)) return ".";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// A text in double quotes, quotes, backslashes and control bytes escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed: without the cast a byte such as 0xe9 would be negative, pass the
    // test below 0x20 and index hex out of range. Bytes from 0x80 up are copied unchanged; a line
    // feed becomes \x0a.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A name as the text shows it: bare when it is a plain word, else quoted.
std::string name_text(const std::optional<std::string>& name) {
  // A missing name gives a bare dash and an empty one a pair of quotes, so the two stay distinct.
  if (!name) return "-";
  bool plain = !name->empty();
  for (char c : *name)
    if (c == ' ' || c == '"' || c == '\\' || c == '=' || c == '/' ||
        static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) == 0x7f)
      plain = false;
  return plain ? *name : quoted(*name);
}

bool is_char(char k) { return k == 'C' || k == 'P' || k == '$' || k == 'T'; }

// Builds the item tree depth first. One instance serves one view, because first_path_ remembers
// every list met so far; it keeps references, so the lists and the name set must outlive it.
class Walker {
 public:
  Walker(HostLists& lists, const std::set<std::string>& linking)
      : lists_(lists), linking_(linking) {}

  void walk(const SLIST* list, const std::string& path, int depth,
            std::vector<FrameViewItem>& out) {
    // Registered before the items are read, so a list that leads back to itself is found as an
    // alias and the recursion ends.
    first_path_.emplace(list->id, path);
    int position = 0;
    for (const slist_item* item = list->first; item != nullptr; item = item->next) {
      ++position;
      FrameViewItem v;
      v.depth = depth;
      v.kind = item->kind;
      if (item->name != nullptr)
        v.name = std::string(item->name->text, static_cast<std::size_t>(item->name->length));
      // An unnamed item, or one whose name holds a slash and would read as two steps, is addressed
      // by its position among all items: the third item under A becomes A/#3.
      const std::string step = v.name && !v.name->empty() && v.name->find('/') == std::string::npos
                                   ? *v.name
                                   : "#" + std::to_string(position);
      const std::string here = path.empty() ? step : path + "/" + step;
      int32_t linked = 0;
      bool links = false;
      switch (item->kind) {
        case 'N': v.value = number_text(item->value.num); break;
        case '#': v.value = number_text(lists_.item_number(item)); break;
        case 'I':
          v.value = std::to_string(item->value.whole);
          // An integer counts as a list id only under a linking name; otherwise it stays a plain
          // number.
          if (v.name && linking_.count(upper(*v.name)) != 0) {
            links = true;
            linked = item->value.whole;
          }
          break;
        case 'S': v.value = std::to_string(item->value.half); break;
        case 'B': v.value = std::to_string(item->value.byte); break;
        case 'L':
        case 'O':
          links = true;
          linked = item->value.list_id;
          break;
        default:
          if (is_char(item->kind))
            v.value = item->value.text.text == nullptr
                          ? "nil"
                          : quoted(std::string_view(item->value.text.text,
                                                    static_cast<std::size_t>(
                                                        item->value.text.length)));
          else
            v.value = "?";
      }
      if (links) {
        const SLIST* sub = linked == 0 ? nullptr : lists_.from_id(linked);
        if (sub == nullptr) {
          v.shape = FrameViewItem::Shape::gone;
          // Drops the id that the integer case stored earlier.
          v.value.clear();
        } else if (auto seen = first_path_.find(sub->id); seen != first_path_.end()) {
          v.shape = FrameViewItem::Shape::alias;
          // The root's own path is empty, so a link back to it shows as a slash.
          v.value = seen->second.empty() ? std::string("/") : seen->second;
        } else {
          v.shape = FrameViewItem::Shape::list;
          v.value.clear();
          walk(sub, here, depth + 1, v.items);
        }
      }
      out.push_back(std::move(v));
    }
  }

 private:
  static std::string upper(std::string s) {
    // Folds ASCII letters only and trims trailing blanks, so "share  " matches SHARE. Names in the
    // linking set must therefore be upper case without trailing blanks.
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  HostLists& lists_;
  const std::set<std::string>& linking_;
  std::map<int32_t, std::string> first_path_;
};

// Writes each item before its sublist, two blanks per level: a number 5 named X at depth 1 gives "
// 1 N X 5".
void print(const std::vector<FrameViewItem>& items, std::string& out) {
  for (const FrameViewItem& v : items) {
    out.append(static_cast<std::size_t>(2 * v.depth), ' ');
    out += std::to_string(v.depth);
    out += ' ';
    out += v.kind;
    out += ' ';
    out += name_text(v.name);
    switch (v.shape) {
      case FrameViewItem::Shape::value: out += ' ' + v.value; break;
      // The arrow marks a list reached through an integer's id.
      case FrameViewItem::Shape::list: out += v.kind == 'I' ? " -> list" : " list"; break;
      case FrameViewItem::Shape::alias: out += " = " + v.value; break;
      case FrameViewItem::Shape::gone: out += " gone"; break;
    }
    out += '\n';
    print(v.items, out);
  }
}

}  // namespace

const std::set<std::string>& frame_view_linking_names() {
  static const std::set<std::string> names{"ALLVARS", "BYNAV", "RSKGYLD", "SHARE", "VARLIST"};
  return names;
}

FrameView frame_view_of(HostLists& lists, int32_t id, const std::set<std::string>& linking) {
  // Held for the whole walk, which follows raw item pointers. The view copies its names and
  // values, so it can be used after the lock is released.
  std::lock_guard lock(lists.mutex());
  FrameView view;
  const SLIST* root = id == 0 ? nullptr : lists.from_id(id);
  if (root == nullptr) {
    view.gone = true;
    return view;
  }
  Walker(lists, linking).walk(root, "", 0, view.items);
  return view;
}

std::string FrameView::text() const {
  // An existing list without items gives empty text instead.
  if (gone) return "gone\n";
  std::string out;
  print(items, out);
  return out;
}

}  // namespace qel::platform
