// Fuzz target for the stored form of host lists ("QSL1", the image a reader
// of a catalog entry is given): any bytes, in a heap block of exactly their
// size, decoded by HostLists::decode into a new list made with the image's
// size hint. Besides the sanitizers it checks that
// - a refused image leaves nothing: the target empty, no list made;
// - an image decoded and encoded again (HostLists::encode) gives the same
//   bytes;
// - the decoded list as an entry's rows (list_to_items), imaged as the store
//   images an entry (items_image) and decoded again, gives the same rows.
//   That image need not be the input's bytes: it carries the size hint 84,
//   an item without text as the empty text, no object list of an O item
//   (its row's number is the object's list id, which the image drops: it is
//   compared as 0) and any NaN as the standard missing value.
// Every list made is deleted again: the host holds as many lists after each
// input as before.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_list.h"
#include "fuzz/fuzz_support.h"
#include "platform/host/lists/list_model.h"
#include "platform/store/item_codec.h"

namespace {

using qel::fuzz::fail;
using qel::platform::HostLists;
using qel::store::CatalogItem;

// The size hint stored after "QSL1" and the top count, 84 when the bytes are
// too short to hold one.
int32_t stored_hint(std::string_view bytes) {
  int32_t hint = 84;
  if (bytes.size() >= 12) std::memcpy(&hint, bytes.data() + 8, sizeof hint);
  return hint;
}

// The rows of a decoded list, imaged and decoded again, give the same rows.
void check_rows(HostLists& lists, SLIST* decoded, const std::string& input) {
  std::vector<CatalogItem> rows;
  std::string why;
  // Lists nested deeper than an entry may hold are no entry's rows.
  if (qel::store::list_to_items(lists, decoded, &rows, &why) != 0) return;
  std::string image;
  if (qel::store::items_image(rows, &image, &why) != 0)
    fail("the rows of a decoded list have no image: " + why, input);
  SLIST* again = lists.create(nullptr, 84);
  if (again == nullptr) fail("no list to decode into", input);
  if (lists.decode(image, again) != slist_ok) fail("the image of an entry's rows is refused", input);
  std::vector<CatalogItem> rows_again;
  if (qel::store::list_to_items(lists, again, &rows_again, &why) != 0)
    fail("the rows of an entry's image are refused: " + why, input);
  for (CatalogItem& row : rows)
    if (row.kind == 'O') row.number = 0;
  if (rows != rows_again) fail("an entry's rows imaged and decoded are other rows", input);
  lists.delete_list(again, slist_with_sublists);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostLists& lists = qel::fuzz::fuzz_host().host.part<HostLists>();
  const auto block = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(block.get(), data, size);
  const std::string_view bytes(block.get(), size);
  const std::string input(bytes);
  const std::size_t lists_before = lists.list_count();
  SLIST* target = lists.create(nullptr, stored_hint(bytes));
  if (target == nullptr) fail("no list to decode into", input);
  if (lists.decode(bytes, target) != slist_ok) {
    if (target->count != 0 || lists.list_count() != lists_before + 1)
      fail("a refused image left items or lists", input);
  } else {
    if (lists.encode(target) != bytes) fail("an image decoded and encoded again differs", input);
    check_rows(lists, target, input);
  }
  lists.delete_list(target, slist_with_sublists);
  if (lists.list_count() != lists_before) fail("lists are left after an input", input);
  qel::fuzz::fuzz_host().host.log().clear();
  return 0;
}
