// Host lists to catalog item rows and back, and the entry image (item_codec.h).
#include "platform/store/item_codec.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"
#include "platform/store/cells.h"
#include "platform/store/schema.h"

namespace qel::store {
namespace {

using platform::HostLists;
using platform::SlistValue;

// Converts between nested host lists, flat rows linked by parent id, and a byte image.
// list_to_items flattens with an explicit stack instead of recursion, and items_to_list uses the
// pre-order of the rows to rebuild the nesting with a stack of open L rows. Both hold the
// HostLists mutex while they touch lists; items_image works from rows alone and takes no lock.
// items_to_list runs item_problem itself, while items_image expects its caller to have done so.
// Kinds outside the numeric, L and O cases are handled as text.
bool char_kind(char k) { return k == 'C' || k == 'P' || k == '$' || k == 'T'; }

int32_t refuse(int32_t status, std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return status;
}

std::string item_at(std::size_t index) { return "item " + std::to_string(index + 1); }

// A number as the rows keep it: missing as none, .k as its text.
void put_number(CatalogItem& row, double value) {
  // Kind 0 is an ordinary number. The standard missing value '.' leaves both number and text
  // unset, while kind 'A' is stored as the text ".A".
  const char missing = host_missing_kind(value);
  if (missing == 0)
    row.number = value;
  else if (missing != '.')
    row.text = std::string{'.', missing};
}

// The number an N or # row stands for.
double number_of(const CatalogItem& row) {
  if (row.number) return *row.number;
  // Takes the character after the dot, 'A' from ".A". The form of the text is not checked here, so
  // the rows must already have passed item_problem.
  if (row.text) return host_special_missing((*row.text)[1]);
  return missing_value();
}

// Names and texts a host list can hold.
bool fits_list(const CatalogItem& row) {
  const auto limit = static_cast<std::size_t>(HostLists::max_text);
  return (!row.name || row.name->size() <= limit) && (!row.text || row.text->size() <= limit);
}

// Appends the raw bytes of the value in the machine's byte order. Callers name the type explicitly
// because it fixes the field's width: put<uint16_t> adds two bytes whatever the argument's own
// type was.
template <class T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Size hint of the lists the image and the read make.
constexpr int32_t list_size_hint = 84;

}  // namespace

int32_t list_to_items(HostLists& lists, const void* list, std::vector<CatalogItem>* out,
                      std::string* why) {
  // Held for the whole walk, since the stack keeps raw pointers to lists between steps.
  std::lock_guard lock(lists.mutex());
  if (out == nullptr || !lists.owns(list))
    return refuse(host_request_invalid, why, "there is no host list to write");
  const auto* top = static_cast<const SLIST*>(list);
  std::vector<CatalogItem> rows;
  // A list being walked: its head, the next position, the id of its L row.
  struct Frame {
    const SLIST* head;
    int32_t next;
    int64_t parent;
  };
  // Top-level rows get parent 0, which cannot be mistaken for a row because row ids start at 1.
  std::vector<Frame> stack{{top, 1, 0}};
  // Only the current path is kept, not every list seen: two sibling items naming one list are both
  // copied, while a list met again inside itself is refused.
  std::unordered_set<int32_t> open{top->id};  // the lists on the way down
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // Positions start at 1, so a list is finished once next passes count. Dropping its id here is
    // what lets a later alias of it be walked again.
    if (frame.next > frame.head->count) {
      open.erase(frame.head->id);
      stack.pop_back();
      continue;
    }
    // The position advances before any push, so the walk resumes after the L item once its sublist
    // is done.
    const slist_item* item = lists.item_at(frame.head, frame.next++);
    if (item == nullptr)
      return refuse(
          host_request_invalid, why,
          "list " + std::to_string(frame.head->id) + " does not hold the items it counts");
    // Tested before the row is added, so exactly max_entry_items rows are still accepted.
    if (rows.size() == max_entry_items)
      return refuse(host_request_invalid, why,
                    "the list makes more than " + std::to_string(max_entry_items) + " items");
    CatalogItem& row = rows.emplace_back();
    row.id = static_cast<int64_t>(rows.size());
    row.parent = frame.parent;
    row.kind = item->kind;
    // A name object without characters gives an empty name, which stays distinct from no name: the
    // image writes flag 1 and length 0 for the first, flag 0 for the second.
    if (item->name != nullptr)
      row.name = item->name->text != nullptr && item->name->length > 0
                     ? std::string(item->name->text, static_cast<std::size_t>(item->name->length))
                     : std::string();
    switch (item->kind) {
      case 'N':
      case '#': put_number(row, lists.item_number(item)); break;
      case 'I': row.number = item->value.whole; break;
      case 'S': row.number = item->value.half; break;
      case 'B': row.number = item->value.byte; break;
      case 'O': row.number = item->value.list_id; break;
      case 'L': {
        const int32_t id = item->value.list_id;
        const SLIST* sub = lists.from_id(id);
        const std::string at = item_at(rows.size() - 1);
        if (sub == nullptr)
          return refuse(host_request_invalid, why,
                        at + " names no list (id " + std::to_string(id) + ")");
        if (open.count(id) != 0)
          return refuse(host_request_invalid, why,
                        at + ": list " + std::to_string(id) + " holds itself");
        // The sublist's items lie one deeper than this frame's.
        if (sub->count > 0 && stack.size() + 1 > static_cast<std::size_t>(max_list_depth))
          return refuse(host_request_invalid, why,
                        at + ": lists are nested deeper than " + std::to_string(max_list_depth));
        open.insert(id);
        // `frame` is not used after this: the push may move it.
        stack.push_back({sub, 1, row.id});
        break;
      }
      default: {
        if (!char_kind(item->kind))
          return refuse(host_request_invalid, why,
                        item_at(rows.size() - 1) + " has no kind of a host list");
        const slist_text& value = item->value.text;
        // The cast through uint16_t keeps a length with its top bit set from turning into a huge
        // size: -32768 is read as 32768.
        const auto length = static_cast<std::size_t>(static_cast<uint16_t>(value.length));
        row.text = value.text != nullptr ? std::string(value.text, length) : std::string();
      }
    }
  }
  *out = std::move(rows);
  return 0;
}

int32_t items_to_list(HostLists& lists, std::span<const CatalogItem> rows, void* target,
                      const slist_ctx* ctx, std::string* why) {
  // Runs before any list is touched; the dereferences of row.number and row.text below rely on it.
  if (std::string problem = item_problem(rows); !problem.empty())
    return refuse(host_member_damaged, why, std::move(problem));
  std::lock_guard lock(lists.mutex());
  if (!lists.owns(target) || !lists.accepts(ctx))
    return refuse(host_request_invalid, why, "there is no host list to read into");
  auto* head = static_cast<SLIST*>(target);
  const int32_t count_before = head->count;
  std::vector<SLIST*> made;  // every list made here, to go again on a failure
  // The L rows enclosing the next row, with their lists.
  std::vector<std::pair<int64_t, SLIST*>> open;
  int32_t status = 0;
  for (std::size_t i = 0; i < rows.size() && status == 0; ++i) {
    const CatalogItem& row = rows[i];
    while (!open.empty() && open.back().first != row.parent) open.pop_back();
    // With L row 1 (parent 0), L row 2 (parent 1) and N row 3 (parent 1), row 3 pops list 2 and
    // goes into list 1. A row with parent 0 empties the stack and goes into the target.
    SLIST* into = open.empty() ? head : open.back().second;
    if (!fits_list(row)) {
      status = refuse(host_member_damaged, why,
                      item_at(i) + ": a name or text is longer than a host list holds");
      break;
    }
    SlistValue value;
    switch (row.kind) {
      case 'N':
      case '#': value.num = number_of(row); break;
      case 'I':
      case 'S':
      case 'B':
      case 'O': value.whole = static_cast<int64_t>(*row.number); break;
      case 'L': {
        SLIST* sub = lists.create(ctx, list_size_hint);
        if (sub == nullptr) {
          status = refuse(host_request_invalid, why, "no list can be made for " + item_at(i));
          // This continues the for loop, whose condition then sees the status and ends it, so the
          // cleanup below still runs.
          continue;
        }
        // Recorded before the insert, so that the list is also deleted when the insert fails.
        made.push_back(sub);
        open.emplace_back(row.id, sub);
        value.whole = sub->id;
        break;
      }
      default:
        value.text = row.text->data();
        value.text_length = static_cast<int32_t>(row.text->size());
    }
    const char* name = row.name ? row.name->c_str() : nullptr;
    const auto name_length = static_cast<int32_t>(row.name ? row.name->size() : 0);
    // A sublist is linked into its parent while still empty; later rows fill it through `open`.
    const int32_t inserted = lists.insert(into, -1, name, name_length, row.kind, value);
    // Only an id unknown to this session is a bad request; other insert failures are blamed on the
    // stored rows.
    if (inserted == slist_unknown_id)
      status = refuse(host_request_invalid, why,
                      item_at(i) + ": object list " + std::to_string(value.whole) +
                          " is no list of this session");
    else if (inserted != slist_ok)
      status = refuse(
          host_member_damaged, why,
          item_at(i) + " cannot be put into a host list (status " + std::to_string(inserted) + ")");
  }
  // Items are removed from the end: a target that held 3 items and now has 5 loses position 5,
  // then 4. They go before the new lists are deleted, so the target is not left naming a deleted
  // list.
  if (status != 0) {
    // Nothing of this call stays: the target as it was, the new lists gone.
    while (head->count > count_before) lists.remove(head, head->count);
    for (SLIST* list : made) lists.delete_list(list, 0);
  }
  return status;
}

int32_t items_image(std::span<const CatalogItem> rows, std::string* out, std::string* why) {
  // Each list's count goes before its items: count the children first.
  std::unordered_map<int64_t, uint32_t> children;
  for (const CatalogItem& row : rows) ++children[row.parent];
  std::string image = "QSL1";
  // Top-level rows are counted under parent 0. With no rows the lookup creates a zero, and the
  // image is just the tag, count 0 and the size hint.
  put<uint32_t>(image, children[0]);
  put<int32_t>(image, list_size_hint);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CatalogItem& row = rows[i];
    if (!fits_list(row))
      return refuse(host_member_damaged, why,
                    item_at(i) + ": a name or text is longer than a host list holds");
    // An unnamed N item takes 10 bytes: the kind, a zero name flag and the 8-byte number.
    put<char>(image, row.kind);
    put<uint8_t>(image, row.name ? 1 : 0);
    if (row.name) {
      put<uint32_t>(image, static_cast<uint32_t>(row.name->size()));
      image += *row.name;
    }
    switch (row.kind) {
      case 'N':
      case '#': put<double>(image, number_of(row)); break;
      case 'I': put<int32_t>(image, static_cast<int32_t>(*row.number)); break;
      case 'S': put<int16_t>(image, static_cast<int16_t>(*row.number)); break;
      case 'B': put<uint8_t>(image, static_cast<uint8_t>(*row.number)); break;
      case 'O': put<uint8_t>(image, 0); break;  // the object's list stays behind
      case 'L': {
        put<uint8_t>(image, 1);
        // An L row without children has no key in the map and gets count 0. Nothing marks the end
        // of a sublist in the image, so this count alone tells how many of the following items
        // belong to it.
        const auto found = children.find(row.id);
        put<uint32_t>(image, found != children.end() ? found->second : 0);
        put<int32_t>(image, list_size_hint);
        break;
      }
      default:
        put<uint8_t>(image, 1);
        put<uint16_t>(image, static_cast<uint16_t>(row.text->size()));
        image += *row.text;
    }
  }
  *out = std::move(image);
  return 0;
}

}  // namespace qel::store
