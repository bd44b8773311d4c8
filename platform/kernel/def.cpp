// Def: the kernel's one form of a definition, its name rules and its
// conversions to and from host lists and catalog rows. Lists are walked with
// a stack of their own, not by recursion, so that a deep list costs heap and
// not the caller's stack.
#include "platform/kernel/def.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/text/ascii_case.h"
#include "platform/store/cells.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"

namespace qel::kernel {

// A Def goes into a catalog entry as it is: both refuse the same depths.
static_assert(Def::max_depth == store::max_list_depth);

namespace {

// Numbers as definitions compare them: missing values (NaNs) by their bits,
// so that .A and .B differ; everything else by value.
bool same_number(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  return a == b;
}

template <class Items>
auto* first_named(Items& items, std::string_view name) {
  for (auto& item : items)
    if (item.name && def_names_equal(*item.name, name)) return &item;
  return static_cast<decltype(&items[0])>(nullptr);
}

DefItem named_item(std::string_view name, DefItem::Kind kind) {
  DefItem item;
  item.name = std::string(name);
  item.kind = kind;
  return item;
}

bool char_kind(char kind) { return kind == 'C' || kind == 'P' || kind == '$' || kind == 'T'; }

// Refuses a host list as the store refuses rows it cannot keep, with the
// reason recorded for the status printer.
int32_t refuse_list(int32_t top_id, const std::string& reason) {
  return store::store_fail(host_request_invalid, "host list " + std::to_string(top_id), reason);
}

}  // namespace

bool def_names_equal(std::string_view a, std::string_view b) {
  a = store::trim_trailing_blanks(a);
  b = store::trim_trailing_blanks(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (platform::ascii_upper(a[i]) != platform::ascii_upper(b[i])) return false;
  return true;
}

bool DefItem::operator==(const DefItem& other) const {
  if (kind != other.kind || name != other.name) return false;
  switch (kind) {
    case number: return same_number(num, other.num);
    case text: return str == other.str;
    case list: return items == other.items;
  }
  return true;  // a kind of no value: kind and name decide
}

// --- Items by name ------------------------------------------------------------

const DefItem* Def::find(std::string_view name) const { return first_named(items_, name); }
DefItem* Def::find(std::string_view name) { return first_named(items_, name); }

std::optional<double> Def::number(std::string_view name) const {
  const DefItem* item = find(name);
  if (item == nullptr || item->kind != DefItem::number) return std::nullopt;
  return item->num;
}

std::optional<std::string> Def::text(std::string_view name) const {
  const DefItem* item = find(name);
  if (item == nullptr || item->kind != DefItem::text) return std::nullopt;
  return item->str;
}

const std::vector<DefItem>* Def::list(std::string_view name) const {
  const DefItem* item = find(name);
  if (item == nullptr || item->kind != DefItem::list) return nullptr;
  return &item->items;
}

// The first item of that name, emptied and of that kind; a new one at the end
// when there is none. Its name stays as it was written first.
static DefItem& slot_for(std::vector<DefItem>& items, std::string_view name, DefItem::Kind kind) {
  if (DefItem* item = first_named(items, name)) {
    item->kind = kind;
    item->num = 0;
    item->str.clear();
    item->items.clear();
    return *item;
  }
  return items.emplace_back(named_item(name, kind));
}

void Def::set_number(std::string_view name, double value) {
  slot_for(items_, name, DefItem::number).num = value;
}

void Def::set_text(std::string_view name, std::string_view value) {
  slot_for(items_, name, DefItem::text).str.assign(value);
}

void Def::set_list(std::string_view name, std::vector<DefItem> items) {
  slot_for(items_, name, DefItem::list).items = std::move(items);
}

std::size_t Def::remove(std::string_view name) {
  return std::erase_if(
      items_, [&](const DefItem& item) { return item.name && def_names_equal(*item.name, name); });
}

// --- Host lists -----------------------------------------------------------------

int32_t Def::from_list(platform::HostLists& lists, const void* list, Def* out) {
  if (out == nullptr) return slist_bad_argument;
  // One look at the lists: nothing changes them between the items read.
  std::lock_guard lock(lists.mutex());
  if (!lists.owns(list)) return slist_bad_list;
  const auto* top = static_cast<const SLIST*>(list);

  // A list being read: its head, the next position, where its items go and
  // the depth of its items (the top list's are at 1).
  struct Frame {
    const SLIST* head;
    int32_t next;
    std::vector<DefItem>* into;
    int depth;
  };
  std::vector<DefItem> result;
  std::vector<Frame> stack{{top, 1, &result, 1}};
  std::unordered_set<int32_t> open{top->id};  // the lists on the way down
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next > frame.head->count) {
      open.erase(frame.head->id);
      stack.pop_back();
      continue;
    }
    const slist_item* item = lists.item_at(frame.head, frame.next++);
    if (item == nullptr) return slist_bad_list;  // the count and the items disagree
    std::optional<std::string> name;
    if (item->name != nullptr && item->name->text != nullptr)
      name.emplace(item->name->text, static_cast<std::size_t>(std::max(item->name->length, 0)));
    else if (item->name != nullptr)
      name.emplace();
    const char kind = item->kind;
    switch (kind) {
      case 'N':
      case '#':
      case 'I':
      case 'S':
      case 'B':
        frame.into->push_back(DefItem::make_number(std::move(name), lists.item_number(item)));
        break;
      case 'O':
        frame.into->push_back(DefItem::make_number(std::move(name), item->value.list_id));
        break;
      case 'L': {
        const int32_t id = item->value.list_id;
        const SLIST* sub = lists.from_id(id);
        if (sub == nullptr) return slist_unknown_id;
        if (open.count(id) != 0)
          return refuse_list(top->id, "list " + std::to_string(id) + " holds itself");
        if (sub->count > 0 && frame.depth >= max_depth)
          return refuse_list(top->id, "lists are nested deeper than " + std::to_string(max_depth));
        DefItem& made = frame.into->emplace_back(DefItem::make_list(std::move(name)));
        const int depth = frame.depth + 1;
        open.insert(id);
        // `frame` is not used after this: the push may move it.
        stack.push_back({sub, 1, &made.items, depth});
        break;
      }
      default:
        if (!char_kind(kind)) return slist_bad_list;  // no item the host makes
        const slist_text& value = item->value.text;
        std::string bytes;
        if (value.text != nullptr && value.length > 0)
          bytes.assign(value.text, static_cast<std::size_t>(value.length));
        frame.into->push_back(DefItem::make_text(std::move(name), std::move(bytes)));
    }
  }
  out->items_ = std::move(result);
  return slist_ok;
}

int32_t Def::to_list(platform::HostLists& lists, void* target) const {
  std::lock_guard lock(lists.mutex());
  if (!lists.owns(target)) return slist_bad_list;
  auto* head = static_cast<SLIST*>(target);
  const int32_t count_before = head->count;
  std::vector<SLIST*> made;  // every list made here, to go again on a failure

  // A list being filled: the items, the next one, the list, and the L item
  // that will hold it in the list below (null for the target).
  struct Frame {
    const std::vector<DefItem>* items;
    std::size_t next;
    SLIST* list;
    const DefItem* holder;
  };
  std::vector<Frame> stack{{&items_, 0, head, nullptr}};
  auto insert = [&](SLIST* into, const DefItem& item, char kind, const platform::SlistValue& v) {
    const char* name = item.name ? item.name->data() : nullptr;
    const int32_t length = item.name ? static_cast<int32_t>(item.name->size()) : 0;
    if (item.name && item.name->size() > static_cast<std::size_t>(platform::HostLists::max_text))
      return int32_t{slist_bad_argument};
    return lists.insert(into, -1, name, length, kind, v);
  };
  int32_t status = slist_ok;
  while (status == slist_ok && !stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.items->size()) {
      const Frame done = frame;
      stack.pop_back();
      if (done.holder != nullptr)
        status = insert(stack.back().list, *done.holder, 'L', {.whole = done.list->id});
      continue;
    }
    const DefItem& item = (*frame.items)[frame.next++];
    switch (item.kind) {
      case DefItem::number: status = insert(frame.list, item, 'N', {.num = item.num}); break;
      case DefItem::text:
        if (item.str.size() > static_cast<std::size_t>(platform::HostLists::max_text)) {
          status = slist_bad_argument;
          break;
        }
        status =
            insert(frame.list, item, 'C',
                   {.text = item.str.data(), .text_length = static_cast<int32_t>(item.str.size())});
        break;
      case DefItem::list: {
        SLIST* sub = lists.create(nullptr, head->size_hint);
        if (sub == nullptr) {
          status = slist_bad_argument;  // the ids are used up
          break;
        }
        made.push_back(sub);
        // `frame` is not used after this: the push may move it.
        stack.push_back({&item.items, 0, sub, &item});
        break;
      }
      default: status = slist_bad_argument;  // no kind a host list holds
    }
  }
  if (status != slist_ok) {
    // Nothing of this call stays: the target as it was, the new lists gone.
    while (head->count > count_before) lists.remove(head, head->count);
    for (SLIST* list : made) lists.delete_list(list, 0);
  }
  return status;
}

// --- Catalog rows ---------------------------------------------------------------

std::vector<store::CatalogItem> Def::to_items() const {
  std::vector<store::CatalogItem> rows;
  struct Frame {
    const std::vector<DefItem>* items;
    std::size_t next;
    int64_t parent;
  };
  std::vector<Frame> stack{{&items_, 0, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.items->size()) {
      stack.pop_back();
      continue;
    }
    const DefItem& item = (*frame.items)[frame.next++];
    store::CatalogItem& row = rows.emplace_back();
    row.id = static_cast<int64_t>(rows.size());
    row.parent = frame.parent;
    row.kind = static_cast<char>(item.kind);
    row.name = item.name;
    switch (item.kind) {
      case DefItem::number:
        // As the store keeps a number: missing as none, .k as its text.
        if (const char missing = host_missing_kind(item.num); missing == 0)
          row.number = item.num;
        else if (missing != '.')
          row.text = std::string{'.', missing};
        break;
      case DefItem::text: row.text = item.str; break;
      case DefItem::list:
        // `frame` is not used after this: the push may move it.
        stack.push_back({&item.items, 0, row.id});
        break;
    }
  }
  return rows;
}

bool Def::from_items(std::span<const store::CatalogItem> rows, Def* out, std::string* why) {
  auto refuse = [&](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  if (out == nullptr) return refuse("there is no definition to fill");
  if (std::string problem = store::item_problem(rows); !problem.empty())
    return refuse(std::move(problem));
  std::vector<DefItem> result;
  // The lists open at the next row: the L item's id and where its items go.
  // Rows are in pre-order, so a list's items are appended only once every
  // list opened after it is closed, and the places stay put.
  std::vector<std::pair<int64_t, std::vector<DefItem>*>> open;
  for (const store::CatalogItem& row : rows) {
    while (!open.empty() && open.back().first != row.parent) open.pop_back();
    std::vector<DefItem>& into = open.empty() ? result : *open.back().second;
    switch (row.kind) {
      case 'N':
      case '#': {
        double value = store::missing_value();
        if (row.number)
          value = *row.number;
        else if (row.text)
          value = host_special_missing((*row.text)[1]);
        into.push_back(DefItem::make_number(row.name, value));
        break;
      }
      case 'I':
      case 'S':
      case 'B':
      case 'O': into.push_back(DefItem::make_number(row.name, *row.number)); break;
      case 'L': {
        DefItem& made = into.emplace_back(DefItem::make_list(row.name));
        open.emplace_back(row.id, &made.items);
        break;
      }
      default: into.push_back(DefItem::make_text(row.name, *row.text));
    }
  }
  out->items_ = std::move(result);
  if (why != nullptr) why->clear();
  return true;
}

}  // namespace qel::kernel
