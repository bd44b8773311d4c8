// The host lists' stored form (encode, decode, the named and catalog entries)
// and their text form (the dump the log shows); the members of HostLists that
// list_model.h declares under those headings.
#include "platform/host/lists/list_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/host/host.h"
#include "platform/host/lists/list_internal.h"

namespace qel::platform {

using namespace list_internal;

namespace {

// Turns a list and its sublists into log lines or into bytes, and builds lists again from such
// bytes. Both writers lock the mutex, look up the root and walk depth first on a stack of frames
// instead of recursing, while a set of open ids keeps a list that contains itself from looping.
// Reading has two stages: decode_into checks the bytes while filling a scratch list, then decode
// moves the items to the caller's list, so malformed input adds nothing there. The bytes carry no
// field tags, so encode and decode_into must agree on order and widths.
std::string format_number(double v) {
  if (std::isnan(v)) return ".";
  char buf[64];
  // Without a format argument to_chars gives the shortest digits that read back as the same
  // double: 0.1 prints as 0.1 and 2.0 as 2.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Text for the dump: markup characters and control bytes as references.
std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // pass for a control byte. With it, bytes from 0x80 up go through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
        else
          out += c;
    }
  }
  return out;
}

std::string indent(std::size_t depth) { return std::string(2 * depth, ' '); }

// Stored form: "QSL1", then the list: u32 item count, i32 size hint, items.
// Item: kind byte; named byte [u32 length, bytes]; the value by kind: N and #
// an 8-byte double, I an i32, S an i16, B a byte, character kinds a has-text
// byte, u16 length and the bytes, L and O a present byte followed, when 1, by
// the sublist (count, hint, items) before the next item of the parent. A
// sublist that is unknown or already open above is stored as absent and reads
// back with the list id 0.
constexpr std::string_view stored_magic = "QSL1";

template <class T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Cursor over the stored bytes. pos stays at or below in.size(), so the subtraction that gives the
// bytes left cannot wrap, and a failed read changes neither pos nor the output.
struct ByteReader {
  std::string_view in;
  std::size_t pos = 0;
  template <class T>
  bool get(T& v) {
    if (in.size() - pos < sizeof(T)) return false;
    std::memcpy(&v, in.data() + pos, sizeof(T));
    pos += sizeof(T);
    return true;
  }
  bool bytes(std::size_t n, std::string_view& v) {
    if (in.size() - pos < n) return false;
    v = in.substr(pos, n);
    pos += n;
    return true;
  }
};

}  // namespace

// --- Text form --------------------------------------------------------------

std::vector<std::string> HostLists::dump_lines(const void* list, std::string_view caption) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  ListRec* root = list_of(list);
  if (root == nullptr) {
    lines.push_back(std::string(caption) + "<L unknown=\"1\"/>");
    return lines;
  }
  auto list_attrs = [](const ListRec& l) {
    return " id=\"" + std::to_string(l.head.id) + "\" items=\"" + std::to_string(l.head.count) +
           "\"";
  };
  lines.push_back(std::string(caption) + "<L" + list_attrs(*root) +
                  (root->head.count == 0 ? "/>" : ">"));
  // The slash has already closed an empty root; the loop would add a second end.
  if (root->head.count == 0) return lines;

  struct Frame {
    const ListRec* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  // Holds the ids on the path from the root to the current list, not all ids seen: a list placed
  // twice side by side is shown in full both times, while one that leads back to itself is cut.
  std::unordered_set<int32_t> open{root->head.id};
  while (!stack.empty()) {
    // Taken before the pop, so the end line lines up with its opening: the root's items have depth
    // 1 and two spaces, its end line has none.
    const std::size_t depth = stack.size();
    Frame& frame = stack.back();
    if (frame.next == frame.list->items.size()) {
      open.erase(frame.list->head.id);
      stack.pop_back();
      lines.push_back(indent(depth - 1) + "</L>");
      continue;
    }
    const ItemRec& item = *frame.list->items[frame.next++];
    const char kind = item.item.kind;
    const char* element = is_char_kind(kind) ? "S" : is_list_kind(kind) ? "L" : "N";
    std::string line = indent(depth) + "<" + element;
    if (kind != 'N' && kind != 'C' && kind != 'L') line += std::string(" k=\"") + kind + "\"";
    if (item.item.name != nullptr) line += " n=\"" + escaped(item.name()) + "\"";
    if (is_number_kind(kind)) {
      const SlistValue v = value_of(item);
      line += ">" +
              (kind == 'N' || kind == '#' ? format_number(v.num) : std::to_string(v.whole)) +
              "</" + element + ">";
    } else if (is_char_kind(kind)) {
      // A null text is marked nil to tell it from an empty one.
      if (item.item.value.text.text == nullptr)
        line += " nil=\"1\"/>";
      else
        line += ">" + escaped(item.text()) + "</S>";
    } else {
      const int32_t id = item.item.value.list_id;
      const ListRec* found = ids_->find(id);
      if (found == nullptr) {
        line += " id=\"" + std::to_string(id) + "\" unknown=\"1\"/>";
      } else if (open.count(id) != 0) {
        line += " id=\"" + std::to_string(id) + "\" repeated=\"1\"/>";
      } else {
        const ListRec& sub = *found;
        line += list_attrs(sub) + (sub.head.count == 0 ? "/>" : ">");
        if (sub.head.count != 0) {
          lines.push_back(std::move(line));
          open.insert(id);
          // The push can move the stack's storage and leave frame dangling, so the loop starts
          // over and takes the new top.
          stack.push_back({&sub, 0});
          continue;
        }
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// --- Stored form ------------------------------------------------------------

std::string HostLists::encode(const void* list) const {
  std::lock_guard lock(mutex_);
  const ListRec* root = list_of(list);
  // An empty string means an unknown list; a known list without items still gives 12 bytes: magic,
  // zero count and hint.
  if (root == nullptr) return {};
  std::string out(stored_magic);
  // The count comes from the head but the items from the vector, so the two must agree:
  // decode_into finds the end of a list by its count alone.
  auto header = [&](const ListRec& l) {
    put<uint32_t>(out, static_cast<uint32_t>(l.head.count));
    put<int32_t>(out, l.head.size_hint);
  };
  header(*root);
  struct Frame {
    const ListRec* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  // A finished list leaves the set, so a sublist held by two items is written twice and reads back
  // as two separate lists.
  std::unordered_set<int32_t> open{root->head.id};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.list->items.size()) {
      open.erase(frame.list->head.id);
      stack.pop_back();
      continue;
    }
    const ItemRec& item = *frame.list->items[frame.next++];
    const char kind = item.item.kind;
    put<char>(out, kind);
    put<uint8_t>(out, item.item.name != nullptr ? 1 : 0);
    if (item.item.name != nullptr) {
      put<uint32_t>(out, static_cast<uint32_t>(item.name().size()));
      out += item.name();
    }
    const SlistValue v = value_of(item);
    switch (kind) {
      case 'N':
      case '#': put<double>(out, v.num); break;
      case 'I': put<int32_t>(out, static_cast<int32_t>(v.whole)); break;
      case 'S': put<int16_t>(out, static_cast<int16_t>(v.whole)); break;
      case 'B': put<uint8_t>(out, static_cast<uint8_t>(v.whole)); break;
      case 'L':
      case 'O': {
        const ListRec* sub = ids_->find(static_cast<int32_t>(v.whole));
        if (sub == nullptr || open.count(sub->head.id) != 0) {
          put<uint8_t>(out, 0);
        } else {
          put<uint8_t>(out, 1);
          header(*sub);
          open.insert(sub->head.id);
          stack.push_back({sub, 0});
        }
        break;
      }
      default:
        put<uint8_t>(out, item.item.value.text.text != nullptr ? 1 : 0);
        put<uint16_t>(out, static_cast<uint16_t>(item.text().size()));
        out += item.text();
    }
  }
  return out;
}

// Reads a stored list into target (appending); sublists become new lists.
// Nothing is undone on failure: callers decode into a scratch list.
int32_t HostLists::decode_into(std::string_view bytes, ListRec& target) {
  ByteReader in{bytes};
  std::string_view magic;
  uint32_t count = 0;
  int32_t hint = 0;
  // The top list's hint is read just to step past it; target keeps its own.
  if (!in.bytes(stored_magic.size(), magic) || magic != stored_magic || !in.get(count) ||
      !in.get(hint))
    return slist_bad_argument;
  struct Frame {
    ListRec* list;
    uint32_t left;
  };
  std::vector<Frame> stack{{&target, count}};
  while (!stack.empty()) {
    if (stack.back().left == 0) {
      stack.pop_back();
      continue;
    }
    // Counting down and copying the list pointer come before the push at the end of the loop,
    // which can move the frames.
    --stack.back().left;
    ListRec* dst = stack.back().list;
    char kind = 0;
    uint8_t named = 0;
    if (!in.get(kind) || !is_kind(kind) || !in.get(named) || named > 1) return slist_bad_argument;
    std::string_view name;
    if (named != 0) {
      uint32_t length = 0;
      if (!in.get(length) || length > static_cast<uint32_t>(max_text) || !in.bytes(length, name))
        return slist_bad_argument;
    }
    // An empty name must stay non-null, since null stands for no name. The pointer leads into the
    // input, where no zero ends the name, so the length has to go with it.
    const char* name_text = named != 0 ? (name.empty() ? "" : name.data()) : nullptr;
    const int32_t name_length = static_cast<int32_t>(name.size());
    SlistValue v;
    ListRec* sub = nullptr;
    uint32_t sub_count = 0;
    switch (kind) {
      case 'N':
      case '#':
        if (!in.get(v.num)) return slist_bad_argument;
        break;
      case 'I': {
        int32_t x;
        if (!in.get(x)) return slist_bad_argument;
        v.whole = x;
        break;
      }
      case 'S': {
        int16_t x;
        if (!in.get(x)) return slist_bad_argument;
        v.whole = x;
        break;
      }
      case 'B': {
        uint8_t x;
        if (!in.get(x)) return slist_bad_argument;
        v.whole = x;
        break;
      }
      case 'L':
      case 'O': {
        uint8_t present = 0;
        if (!in.get(present) || present > 1) return slist_bad_argument;
        if (present != 0) {
          int32_t sub_hint = 0;
          // A count larger than the bytes can hold reserves nothing here; decoding fails once an
          // item cannot be read.
          if (!in.get(sub_count) || !in.get(sub_hint)) return slist_bad_argument;
          sub = make_list(sub_hint);
          if (sub == nullptr) return slist_bad_argument;
          v.whole = sub->head.id;
        }
        break;
      }
      default: {
        uint8_t has_text = 0;
        uint16_t length = 0;
        std::string_view text;
        if (!in.get(has_text) || has_text > 1 || !in.get(length) ||
            length > static_cast<uint16_t>(max_text) || !in.bytes(length, text))
          return slist_bad_argument;
        v.text = has_text != 0 ? (text.empty() ? "" : text.data()) : nullptr;
        v.text_length = static_cast<int32_t>(text.size());
      }
    }
    // The item goes in while its sublist is still empty: it holds the sublist's id, and the
    // contents are added through sub afterwards.
    if (const int32_t status = insert_rec(*dst, -1, name_text, name_length, kind, v, false);
        status != slist_ok)
      return status;
    // Makes the sublist the next one to be filled, matching the order encode writes. With a count
    // of 0 it is popped at once.
    if (sub != nullptr) stack.push_back({sub, sub_count});
  }
  // Leftover bytes make the input malformed even when the lists before them were complete.
  return in.pos == bytes.size() ? slist_ok : slist_bad_argument;
}

// Moves every item of `from` to the end of `to` (sublists are shared, not copied).
void HostLists::move_items(ListRec& from, ListRec& to) {
  // The two lists must differ, since inserting into the list being walked would upset this loop.
  for (const ItemRec* item : from.items) {
    const SlistValue v = value_of(*item);
    const char* name = item->item.name != nullptr ? item->name_rec.text : nullptr;
    insert_rec(to, -1, name, item->name_rec.length, item->item.kind, v, false);
  }
  empty_list(from);
}

int32_t HostLists::decode(std::string_view bytes, void* target) {
  std::lock_guard lock(mutex_);
  ListRec* to = list_of(target);
  if (to == nullptr) return slist_bad_list;
  // With a scratch list, a bad fourth item after three good ones leaves the target without any of
  // the four.
  ListRec* scratch = make_list(to->head.size_hint);
  if (scratch == nullptr) return slist_bad_argument;
  const int32_t status = decode_into(bytes, *scratch);
  if (status != slist_ok) {
    delete_list(&scratch->head, slist_with_sublists);
    return status;
  }
  move_items(*scratch, *to);
  // Not delete_list with slist_with_sublists, as on failure: the target's items now refer to the
  // decoded sublists.
  drop_list(scratch);
  return slist_ok;
}

}  // namespace qel::platform
