// The kernel's name lists (A109, A110) and name fields (A126).
#include "platform/kernel/name_lists.h"

#include <cstring>
#include <string_view>

#include "platform/kernel/connection.h"

namespace qel::kernel {
namespace {

// The longest name a counted text holds.
constexpr int32_t longest_name = 0xffff;

}  // namespace

int32_t namelist_add(rskcon* c, void** head, void** tail, const char* text, int32_t length) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || head == nullptr || tail == nullptr || length < 0 ||
      (text == nullptr && length != 0))
    return 1;
  auto* node = conn->make<rsk_name_node>();
  auto* copy = static_cast<char*>(conn->make(static_cast<std::size_t>(length) + 1));
  if (node == nullptr || copy == nullptr) {
    conn->release(node);
    conn->release(copy);
    return 1;
  }
  // With length 0 the text may be null, so the copy is skipped; the node still gets a one-byte
  // block of its own.
  if (length != 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
  node->length = length;
  node->text = copy;
  // The tail word is trusted only while the head says the list is not empty.
  auto* last = *head != nullptr ? static_cast<rsk_name_node*>(*tail) : nullptr;
  if (last == nullptr) {
    // A head without a tail costs a walk. The loop stops on the last node rather than on null, so
    // `last` stays null only for an empty list, and the new node then becomes the head.
    for (last = static_cast<rsk_name_node*>(*head); last != nullptr && last->next != nullptr;)
      last = last->next;
  }
  if (last == nullptr)
    *head = node;
  else
    last->next = node;
  *tail = node;
  return 0;
}

int32_t namelist_free(rskcon* c, void** head, void** tail) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || head == nullptr) return 1;
  for (auto* node = static_cast<rsk_name_node*>(*head); node != nullptr;) {
    // Read before the release, since the node that holds the link is gone afterwards.
    rsk_name_node* next = node->next;
    conn->release(node->text);
    conn->release(node);
    node = next;
  }
  *head = nullptr;
  // A caller that keeps only a head may pass a null tail.
  if (tail != nullptr) *tail = nullptr;
  return 0;
}

int32_t name_field_set(rskcon* c, void* field, const char* text, int32_t length) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || field == nullptr || length < 0 || length > longest_name ||
      (text == nullptr && length != 0))
    return 1;
  auto* f = static_cast<rsk_name_field*>(field);
  const std::string_view name(text != nullptr ? text : "", static_cast<std::size_t>(length));
  // A 24-byte name is copied inline and fills the array with no terminator, so readers must go by
  // the length; a 25-byte name goes to `intern` instead.
  if (name.size() <= sizeof f->inline_text) {
    if (!name.empty()) std::memcpy(f->inline_text, name.data(), name.size());
    f->name = {static_cast<uint16_t>(sizeof f->inline_text), static_cast<uint16_t>(name.size()),
               f->inline_text};
    return 0;
  }
  // The field is assigned after the check, so a failed intern leaves its old name readable.
  const counted_str interned = conn->intern(name);
  if (interned.text == nullptr) return 1;
  f->name = interned;
  return 0;
}

}  // namespace qel::kernel
