// A host list a request makes for itself: deleted with its sublists when it
// goes, unless it was handed on into another list.
#pragma once

#include <cstdint>

#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

namespace qel::riskreq {

class OwnedList {
 public:
  explicit OwnedList(slist_ctx* ctx) : ctx_(ctx) {
    id_ = host_slist_create(&list_, ctx, list_size_hint);
    if (id_ == 0) list_ = nullptr;
  }
  ~OwnedList() {
    if (list_ != nullptr) host_slist_delete(list_, slist_with_sublists, ctx_);
  }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;

  SLIST* get() const { return list_; }
  int32_t id() const { return id_; }
  // Inserts the list into `into` under the name; from then on it goes with
  // `into`. 0, or the insert's failure (the list is then deleted here).
  int32_t insert_into(SLIST* into, const char* name, int32_t name_length, const char* where,
                      int32_t line) {
    const int32_t r = lst_insert_sublist(into, id_, name, name_length, where, line);
    if (r == 0) list_ = nullptr;
    return r;
  }

 private:
  slist_ctx* ctx_;
  SLIST* list_ = nullptr;
  int32_t id_ = 0;
};

}  // namespace qel::riskreq
