// The host's catalog look-ups (0/95) while an instance lives: the table and
// number of each, in order, the look-up itself done by the service it
// replaced. Tests assert on which messages were used, not on their wording.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/host/host.h"

namespace qel::test {

class CatalogLookups {
 public:
  using Message = std::pair<int32_t, int32_t>;

  explicit CatalogLookups(platform::Host& host) : host_(host), previous_(host.service(0, 95)) {
    current_ = this;
    host_.set_service(0, 95, &lookup);
  }
  ~CatalogLookups() {
    host_.set_service(0, 95, previous_);
    current_ = nullptr;
  }
  CatalogLookups(const CatalogLookups&) = delete;
  CatalogLookups& operator=(const CatalogLookups&) = delete;

  const std::vector<Message>& seen() const { return seen_; }
  void clear() { seen_.clear(); }
  // The numbers of one table looked up, in order.
  std::vector<int32_t> numbers(int32_t table) const {
    std::vector<int32_t> out;
    for (const auto& [t, n] : seen_)
      if (t == table) out.push_back(n);
    return out;
  }

 private:
  static int32_t lookup(int32_t table, int32_t number, const char** text, int32_t* length) {
    current_->seen_.emplace_back(table, number);
    using Fn = int32_t (*)(int32_t, int32_t, const char**, int32_t*);
    return reinterpret_cast<Fn>(current_->previous_)(table, number, text, length);
  }

  inline static CatalogLookups* current_ = nullptr;
  platform::Host& host_;
  host_fn previous_;
  std::vector<Message> seen_;
};

}  // namespace qel::test
