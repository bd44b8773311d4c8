// The qelriskg context and its list tree (context.h).
#include "src/displays/riskg/context.h"

#include <algorithm>
#include <cstring>

#include "src/runtime/host_services.h"
#include "src/runtime/alloc_b.h"

namespace {

// One named list of the tree: its field and where it hangs.
struct TreeList {
  const char* name;
  // Members are held as pointers to fields, so one loop can create, hang and later clear the lists
  // of any context.
  SLIST* rskg_context::*field;
  SLIST* rskg_context::*parent;
};

// The tree init builds, in order: the twelve lists under the root, the seven
// under DISPLAY, then COORDS and HLIST once more, as the DATA of DATALIST and
// of DATALIST2 (so each is reachable under two names).
constexpr TreeList kTree[] = {
    {"EXCLVARS", &rskg_context::exclvars, &rskg_context::root},
    {"DISPVARS", &rskg_context::dispvars, &rskg_context::root},
    {"CCVARS", &rskg_context::ccvars, &rskg_context::root},
    {"BYVARS", &rskg_context::byvars, &rskg_context::root},
    {"BYINFO", &rskg_context::byinfo, &rskg_context::root},
    {"BYGRPINFO", &rskg_context::bygrpinfo, &rskg_context::root},
    {"PSEUDOMAP", &rskg_context::pseudomap, &rskg_context::root},
    {"BYGROUP", &rskg_context::bygroup, &rskg_context::root},
    {"BYSELECT", &rskg_context::byselect, &rskg_context::root},
    {"CCSELECT", &rskg_context::ccselect, &rskg_context::root},
    {"WIDGETS", &rskg_context::widgets, &rskg_context::root},
    {"DISPLAY", &rskg_context::display, &rskg_context::root},
    {"DATALIST", &rskg_context::datalist, &rskg_context::display},
    {"COORDS", &rskg_context::coords, &rskg_context::display},
    {"DATALIST2", &rskg_context::datalist2, &rskg_context::display},
    {"HLIST", &rskg_context::hlist, &rskg_context::display},
    {"VLIST", &rskg_context::vlist, &rskg_context::display},
    {"STATS", &rskg_context::stats, &rskg_context::display},
    {"LIMITS", &rskg_context::limits, &rskg_context::display},
};

// The second names of COORDS and HLIST.
struct Alias {
  SLIST* rskg_context::*list;
  SLIST* rskg_context::*parent;
};
constexpr Alias kAliases[] = {
    {&rskg_context::coords, &rskg_context::datalist},
    {&rskg_context::hlist, &rskg_context::datalist2},
};

}  // namespace

// Builds the root, then walks kTree and kAliases. The holder gets the context before any list is
// made, so on failure nothing is undone here and the caller can still release the partial tree
// through it.
int32_t rskg_context_create(slist_ctx* ctx, mcn_ctx_holder* holder) {
  auto* context = static_cast<rskg_context*>(host_alloc_context_block(sizeof(rskg_context)));
  if (context == nullptr) return rskg_list_failed;
  holder->context = context;
  if (host_slist_create(&context->root, ctx, rskg_list_kind) == 0)
    return rskg_list_failed;
  // A parent must come before its children in kTree, because its field is read here to hang the
  // child: DISPLAY is made before DATALIST, and DATALIST before its DATA alias is added.
  for (const TreeList& t : kTree) {
    SLIST*& list = context->*t.field;
    if (host_slist_create(&list, ctx, rskg_list_kind) == 0)
      return rskg_list_failed;
    if (host_slist_insert_list(context->*t.parent, list->id, -1, t.name,
                               static_cast<int32_t>(std::strlen(t.name))) != 0) {
      // Not in the tree yet: deleting the root would not reach it.
      host_slist_delete_id(list->id, 1, ctx);
      // Cleared so that the field does not keep pointing at the deleted list.
      list = nullptr;
      return rskg_list_failed;
    }
  }
  // No new list is made: the same id is inserted again, so rows put into COORDS also show as DATA
  // of DATALIST.
  for (const Alias& alias : kAliases)
    if (host_slist_insert_list(context->*alias.parent, (context->*alias.list)->id, -1, "DATA", 4) != 0)
      return rskg_list_failed;
  return 0;
}

void rskg_release_lists(slist_ctx* ctx, rskg_context* context) {
  if (context == nullptr) return;
  if (context->root != nullptr) host_slist_delete_id(context->root->id, 1, ctx);
  // Every list hangs in the root: none of them is left to reach.
  context->root = nullptr;
  // The fields only borrow lists owned through the root, so they are cleared together with it.
  for (const TreeList& t : kTree) context->*t.field = nullptr;
  for (zbynav*& nav : context->nav) {
    zbynav_close(nav);
    nav = nullptr;
  }
}

void rskg_context_free(slist_ctx* ctx, rskg_context* context) {
  if (context == nullptr) return;
  // Must come before the block is freed, as the root and the navigators are reached through the
  // context.
  rskg_release_lists(ctx, context);
  host_free_context_block(context);
}

// Codes without a case of their own, such as -999 and 100, share message 7019. Codes 0 and 110
// give 0 and print nothing even with print set, so a group number out of range is refused
// silently.
int32_t rskg_code_message(int32_t code, int32_t print) {
  int32_t number;
  switch (code) {
    case 0:
    case 110:
      number = 0;
      break;
    case 1: number = 7003; break;
    case 2: number = 7013; break;
    case 3: number = 7014; break;
    case 5: number = 7015; break;
    case 9: number = 7007; break;
    case 50: number = 7020; break;
    case 51: number = 7021; break;
    case 120: number = 7008; break;
    case 130: number = 7005; break;
    case 140: number = 7004; break;
    case 150: number = 7002; break;
    case 160: number = 7001; break;
    case 170: number = 7000; break;
    case 180: number = 7006; break;
    default: number = 7019;
  }
  if (print != 0 && number != 0) host_util_msg_print(rskg_msg_table, number);
  return number;
}

int32_t rskg_digits(int64_t n) {
  // Negated as unsigned, because the smallest 64-bit number has no positive counterpart; the sign
  // is not counted.
  uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  int32_t digits = 1;
  // 120 is divided to 12 and then to 1, two steps on top of the starting 1, giving 3.
  for (; v >= 10; v /= 10) ++digits;
  return digits;
}

int32_t rskg_row_name(char* out, int32_t width, int32_t number) {
  char digits[16];
  int32_t n = 0;
  uint32_t v = number < 0 ? 0u : static_cast<uint32_t>(number);
  // Digits come out last first and are reversed below; the do loop runs at least once, so 0 gives
  // "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // The width is a minimum: number 7 in width 3 gives two blanks and "7", length 3, while 1234 in
  // width 3 keeps its four digits. A 32-bit number has at most 10 digits and the width is capped
  // at 15, so the NUL fits in 16 characters.
  const int32_t length = std::max(n, std::min(width, 15));
  int32_t at = 0;
  while (at < length - n) out[at++] = ' ';
  while (n > 0) out[at++] = digits[--n];
  out[at] = '\0';
  return length;
}

SLIST* rskg_sublist(slist_ctx* ctx, SLIST* list, const char* name, int32_t length) {
  if (length < 0) length = name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0;
  int32_t id = 0;
  // An id of 0 is taken as no list, even when the host call succeeds.
  if (list == nullptr || host_slist_get_list(list, name, length, 1, 1, &id, 0) != 0 || id == 0)
    return nullptr;
  return host_slist_from_id(id, ctx);
}

SLIST* rskg_sublist_at(slist_ctx* ctx, SLIST* list, int32_t position) {
  int32_t id = 0;
  if (list == nullptr || host_slist_get_list_at(list, position, &id) != 0 || id == 0)
    return nullptr;
  return host_slist_from_id(id, ctx);
}

SLIST* rskg_sublist_made(slist_ctx* ctx, SLIST* list, const char* name) {
  // An existing list is returned with its items, so a caller that refills it must empty it first.
  if (SLIST* found = rskg_sublist(ctx, list, name)) return found;
  SLIST* made = nullptr;
  if (list == nullptr || host_slist_create(&made, ctx, rskg_list_kind) == 0) return nullptr;
  if (host_slist_insert_list(list, made->id, -1, name, static_cast<int32_t>(std::strlen(name))) !=
      0) {
    // The new list has no parent yet, so it is deleted here or nothing would release it.
    host_slist_delete_id(made->id, slist_with_sublists, ctx);
    return nullptr;
  }
  return made;
}
