// Copies of the records handed to the kernel's slots, for the call log.
#include "platform/kernel/call_records.h"

#include <algorithm>
#include <string>

#include "platform/kernel/text.h"

namespace qel::kernel {
namespace {

// A chain that runs longer than this is shown cut, not walked for ever.
constexpr std::size_t longest_chain = 100000;

}  // namespace

void copy_bytes(std::vector<CallRecord>& out, const char* name, const void* p, std::size_t size) {
  if (p == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(p);
  out.push_back({name, std::vector<uint8_t>(bytes, bytes + size), {}});
}

void copy_name_list(std::vector<CallRecord>& out, const char* name, const void* head) {
  CallRecord r{name, {}, {}};
  std::size_t n = 0;
  for (auto* node = static_cast<const rsk_name_node*>(head); node != nullptr && n < longest_chain;
       node = node->next, ++n)
    r.texts.emplace_back(node->text != nullptr ? node->text : "",
                         node->text != nullptr ? static_cast<std::size_t>(std::max(node->length, 0))
                                               : 0);
  out.push_back(std::move(r));
}

void copy_filter_chain(std::vector<CallRecord>& out, const char* name, const void* head) {
  CallRecord r{name, {}, {}};
  std::size_t n = 0;
  for (auto* node = static_cast<const rsk_filter_node*>(head); node != nullptr && n < longest_chain;
       node = node->next, ++n)
    r.texts.emplace_back(text_of(node->name.name));
  out.push_back(std::move(r));
}

}  // namespace qel::kernel
