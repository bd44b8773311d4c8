// The selector's navigation command (navigate.h).
#include "src/displays/riskg/navigate.h"

#include <vector>

#include "src/displays/common/wm_frame.h"
#include "src/displays/riskg/by_moves.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/display_build.h"
#include "src/displays/riskg/display_data.h"
#include "src/displays/riskg/frames.h"
#include "src/displays/riskg/methods.h"
#include "src/runtime/host_services.h"

namespace {

// Messages of the command's refusals and moves (table 598).
constexpr int32_t kMsgUnknown = 7040;
constexpr int32_t kMsgNoValue = 7041;
constexpr int32_t kMsgNoVariable = 7042;
constexpr int32_t kMsgNoTotal = 7043;
constexpr int32_t kMsgOneValue = 7045;
constexpr int32_t kMsgFirst = 7050;
constexpr int32_t kMsgAtFirst = 7051;
constexpr int32_t kMsgPrevious = 7052;
constexpr int32_t kMsgTotal = 7053;
constexpr int32_t kMsgNext = 7055;
constexpr int32_t kMsgLast = 7056;
constexpr int32_t kMsgAtLast = 7057;
constexpr int32_t kMsgSet = 7058;
constexpr int32_t kMsgAlreadySet = 7059;
constexpr int32_t kMsgNoGroup = 7020;
constexpr int32_t kMsgCannotBuild = 7019;
constexpr int32_t kMsgNoTotalGroups = 7015;

struct Keyword {
  const char* text;
  int32_t length;
  int32_t scope;
  int32_t action;
};
// Tried in this order.
constexpr Keyword kKeywords[] = {
    {"SELFIRST", 8, rskg_scope_selection, zbynav_act_first},
    {"SELPREV", 7, rskg_scope_selection, zbynav_act_prev},
    {"SELTOTAL", 8, rskg_scope_selection, zbynav_act_total},
    {"SELNEXT", 7, rskg_scope_selection, zbynav_act_next},
    {"SELLAST", 7, rskg_scope_selection, zbynav_act_last},
    {"SELSET", 6, rskg_scope_selection, zbynav_act_set},
    {"SELRESET", 8, rskg_scope_selection, zbynav_act_reset},
    {"BYFIRST", 7, rskg_scope_by, zbynav_act_first},
    {"BYPREV", 6, rskg_scope_by, zbynav_act_prev},
    {"BYTOTAL", 7, rskg_scope_by, zbynav_act_total},
    {"BYNEXT", 6, rskg_scope_by, zbynav_act_next},
    {"BYLAST", 6, rskg_scope_by, zbynav_act_last},
    {"BYSET", 5, rskg_scope_by, zbynav_act_set},
    {"BYRESET", 7, rskg_scope_by, zbynav_act_reset},
    {"BYGROUP", 7, rskg_scope_group, rskg_act_group},
};

// Message `number` into the result text.
void say(counted_str* result, int32_t number) {
  host_util_msg_text(result, result->size, rskg_msg_table, number);
}

// The message of a code into the result text (empty for a code without
// one).
void say_code(counted_str* result, int32_t code) {
  const int32_t number = rskg_code_message(code, 0);
  if (number == 0)
    result->length = 0;
  else
    say(result, number);
}

// Every open navigator's value indexes, kept before a move so that a move
// to values that form no group can be taken back.
class KeptIndexes {
 public:
  explicit KeptIndexes(const rskg_context* c) {
    for (int32_t slot = 0; slot < 3; ++slot)
      if (c->nav[slot] != nullptr && c->info[slot] != nullptr)
        for (int32_t k = 0; k < c->nav[slot]->nby; ++k)
          kept_[slot].push_back(c->info[slot][k].index);
  }
  // Writes the kept indexes back and moves every navigator onto their group
  // again; the primary's answer.
  int32_t put_back(rskg_context* c, const char* synch) const {
    for (int32_t slot = 0; slot < 3; ++slot)
      for (std::size_t k = 0; k < kept_[slot].size(); ++k) c->info[slot][k].index = kept_[slot][k];
    return rskg_move_all(c, synch, 1, [](zbynav* nav) {
      return zbynavp(nav, zbynav_move_indexes, nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  std::vector<int16_t> kept_[3];
};

// The choice of one selector entry: BY variable `position` (from 1 in
// BYINFO) on value `value` (from 0).
struct Choice {
  int32_t position;
  int16_t value;
};

// The choice of item `i` (from 1) of CCSELECT or BYSELECT; false when its
// VALNO is not above 0, its name is not a BY variable, or a navigator has
// not as many values.
bool chosen(slist_ctx* ctx, const rskg_context* c, SLIST* select, int32_t i, Choice* out) {
  const char* name = nullptr;
  int16_t length = 0;
  SLIST* entry = rskg_sublist_at(ctx, select, i);
  if (entry == nullptr || host_slist_name_at(select, i, &name, &length) != 0 || length <= 0)
    return false;
  int32_t valno = 0;
  host_slist_get_int(entry, "VALNO", 5, 1, 1, &valno, 0);
  if (valno <= 0) return false;
  const int32_t p = host_slist_find(c->byinfo, name, length, 1, 1);
  if (p <= 0) return false;
  for (int32_t slot = 0; slot < 3; ++slot) {
    if (c->nav[slot] == nullptr) continue;
    if (c->info[slot] == nullptr || p > c->nav[slot]->nby ||
        valno - 1 >= c->info[slot][p - 1].nvalues)
      return false;
  }
  *out = {p, static_cast<int16_t>(valno - 1)};
  return true;
}

// The parse table of a selection command on a variable with g the current
// value number (0: none) of h values.
int32_t selection_action(int32_t action, int32_t g, int32_t h, int32_t b, bool has_total,
                         counted_str* result) {
  struct Step {
    bool stays;
    int32_t message;
  };
  Step step{};
  switch (action) {
    case zbynav_act_first: step = {g == 1, g == 1 ? kMsgAtFirst : kMsgFirst}; break;
    case zbynav_act_prev: step = {g == 1, g == 1 ? kMsgAtFirst : kMsgPrevious}; break;
    case zbynav_act_last: step = {g == h, g == h ? kMsgAtLast : kMsgLast}; break;
    case zbynav_act_next: step = {g == h, g == h ? kMsgAtLast : kMsgNext}; break;
    case zbynav_act_total: step = {!has_total, has_total ? kMsgTotal : kMsgNoTotal}; break;
    case zbynav_act_reset: return action;
    default:
      // A value number outside the values would put the navigator in its
      // error state for good: refused here.
      if (b < 1 || b > h) {
        say(result, kMsgNoValue);
        return rskg_nav_refused;
      }
      step = {b == g, b == g ? kMsgAlreadySet : kMsgSet};
  }
  say(result, step.message);
  return step.stays ? 0 : action;
}

// A BY-level move's failure: its message to the log (none for 110), the
// code as the answer.
int32_t logged(int32_t code) {
  rskg_code_message(code, 1);
  return code;
}

// The answer of a failed move or refresh: its message in the text, -1.
int32_t failed(counted_str* result, int32_t number) {
  say(result, number);
  return -1;
}

}  // namespace

int32_t rskg_nav_parse(slist_ctx* ctx, rskg_context* c, const char* command, int32_t length,
                       int32_t a, int32_t b, int32_t* scope, counted_str* result) {
  const char* word = command;
  const int32_t n = command != nullptr && length > 0 ? rskg_trimmed(command, length, &word) : 0;
  const Keyword* found = nullptr;
  for (const Keyword& k : kKeywords)
    if (n == k.length && host_rtl_memicmp(word, k.text, n) == 0) {
      found = &k;
      break;
    }
  if (found == nullptr) {
    say(result, kMsgUnknown);
    return rskg_nav_unknown;
  }
  *scope = found->scope;
  if (found->scope != rskg_scope_selection) {
    if (found->action == zbynav_act_total && c->ncc <= 0) return rskg_nav_refused;
    return found->action;
  }
  // Every selection command names a BY variable, SELRESET too: the
  // navigators refuse any other for good.
  if (a < 1 || a > c->nby) {
    say(result, kMsgNoVariable);
    return rskg_nav_refused;
  }
  int32_t g = 0;
  SLIST* group = rskg_sublist_at(ctx, c->bygroup, a);
  SLIST* values = rskg_sublist(ctx, rskg_sublist_at(ctx, c->byinfo, a), "VALUES", 6);
  if (group != nullptr) host_slist_get_int(group, "VALNO", 5, 1, 1, &g, 0);
  const int32_t h = values != nullptr ? values->count : 0;
  if (group == nullptr || h == 0 || g > h) {
    say(result, kMsgNoValue);
    return rskg_nav_refused;
  }
  if (h == 1) {
    say(result, kMsgOneValue);
    return 0;
  }
  const bool has_total = host_slist_find_char(values, "+", 1, 1, 0, 1, 1) > 0;
  return selection_action(found->action, g, h, b, has_total, result);
}

int32_t mbynav1(rskg_context* c, int32_t by_index, int32_t action, int32_t value_index,
                int32_t* rows, int32_t* group_id, char** byline, int32_t* byline_length) {
  if (!rskg_valid_primary(c)) return zbynav_error_state;
  const KeptIndexes kept(c);
  zbynav* primary = c->nav[c->primary];
  const int32_t r = rskg_move_all(c, "mbynav1: data set not in synch %i: %i %i", 1, [&](zbynav* nav) {
    return nav == primary
               ? zbynav1(nav, by_index, action, value_index, rows, group_id, byline, byline_length)
               : zbynav1(nav, by_index, action, value_index, nullptr, nullptr, nullptr, nullptr);
  });
  // Values that form no group leave the navigators on none: back to the
  // group they were on, so that the display stays usable.
  if (r == zbynav_not_found) kept.put_back(c, "mbynav1: data set not in synch %i: %i %i");
  return rskg_placed(r) && r != zbynav_not_found ? 0 : r;
}

int32_t byaction(int32_t action, rskg_context* c) {
  if (!rskg_valid_primary(c)) return zbynav_error_state;
  const int32_t r = rskg_move_all(c, "byaction: data set not in synch %i: %i %i", 1,
                                  [action](zbynav* nav) {
                                    return zbynavp(nav, action, nullptr, nullptr, nullptr, nullptr);
                                  });
  return rskg_placed(r) ? 0 : r;
}

int32_t byset(slist_ctx* ctx, rskg_context* c) {
  if (!rskg_valid_primary(c)) return rskg_by_mismatch;
  // Every choice is checked before any index is written, so that a refused
  // choice leaves the navigators' indexes as they were.
  std::vector<Choice> choices;
  for (SLIST* select : {c->ccselect, c->byselect}) {
    const int32_t count = select == c->ccselect ? c->ncc : c->nby_select;
    for (int32_t i = 1; i <= count; ++i) {
      Choice choice{};
      if (!chosen(ctx, c, select, i, &choice)) return rskg_by_mismatch;
      choices.push_back(choice);
    }
  }
  const KeptIndexes kept(c);
  constexpr const char* kSynch = "byset: data set not in synch %i: %i %i";
  const int32_t r = rskg_move_all(c, kSynch, 1, [&](zbynav* nav) {
    BYNAV_INFO* info = c->info[rskg_slot_of(c, nav)];
    for (const Choice& choice : choices) info[choice.position - 1].index = choice.value;
    return zbynavp(nav, zbynav_move_indexes, nullptr, nullptr, nullptr, nullptr);
  });
  if (r == zbynav_not_found) {
    kept.put_back(c, kSynch);
    return r;
  }
  return rskg_placed(r) ? 0 : r;
}

int32_t rskg_nav_command(slist_ctx* ctx, rskg_context* c, const char* command, int32_t length,
                         int32_t a, int32_t b, counted_str* result) {
  result->length = 0;
  if (c->nby <= 0) return 0;
  int32_t scope = 0;
  const int32_t action = rskg_nav_parse(ctx, c, command, length, a, b, &scope, result);
  if (action == 0 || action == rskg_nav_refused || action == rskg_nav_unknown)
    return rskg_nav_refused;

  char* line = nullptr;
  int32_t line_length = 0;
  if (scope == rskg_scope_selection) {
    int32_t rows = 0;
    int32_t group_id = 0;
    // Only SELSET reads b (checked to be a value's number by the parse): any
    // other's may be any number.
    const int32_t value = action == zbynav_act_set ? b - 1 : 0;
    const int32_t r = mbynav1(c, a - 1, action, value, &rows, &group_id, &line, &line_length);
    if (r == zbynav_not_found) return failed(result, kMsgNoGroup);
    if (r != 0) {
      say_code(result, r);
      return -1;
    }
    if (rows == 0) return failed(result, kMsgCannotBuild);
  } else if (action == zbynav_act_total) {
    const int32_t ngroups = c->groups != nullptr ? c->groups->ngroups : 0;
    if (c->ncc <= 0 || ngroups <= 2) return failed(result, kMsgNoTotalGroups);
    if (const int32_t r = bytotal(ctx, c, 0)) return logged(r);
  } else {
    const int32_t r = action == zbynav_act_set  ? byset(ctx, c)
                      : action == rskg_act_group ? bysetgroup(ctx, c, a)
                                                 : byaction(action, c);
    // Chosen values that form no group are refused, the navigators back on
    // the group they were on.
    if (action == zbynav_act_set && r == zbynav_not_found) return failed(result, kMsgNoGroup);
    if (r != 0) return logged(r);
  }

  // The display lists' failure has its message in the text already.
  if (rskg_build_display_data(ctx, c, result) != 0) return -1;
  if (const int32_t r = rskg_show_by_line(ctx, c, line, line_length)) {
    say_code(result, r);
    return -1;
  }
  if (action <= zbynav_act_reset) {
    int32_t r = rskg_sync_selection(ctx, c->bygroup, c->byselect);
    if (r == 0) r = rskg_sync_selection(ctx, c->bygroup, c->ccselect);
    if (r != 0) {
      say_code(result, r);
      return -1;
    }
  }
  return 0;
}

int32_t rskg_navigate(wm_call* call, wm_object* object, wm_method_id* method) {
  const char* command = nullptr;
  int32_t length = 0;
  int32_t a = 0;
  int32_t b = 0;
  wm_method_call m{};
  const int32_t status = host_routine_get_args(
      call, object, 5, 5, nullptr, wm_code_list_id, nullptr, nullptr, wm_code_char, nullptr,
      nullptr, wm_code_char, &command, &length, wm_code_num_result, &a, nullptr,
      wm_code_num_result, &b, nullptr);
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  auto* c = static_cast<rskg_context*>(m.context);
  if (rskg_lists_released(call, c)) return 0;
  char text[rskg_nav_text_room];
  counted_str result{rskg_nav_text_room, 0, text};
  const int32_t rc = rskg_nav_command(m.ctx, c, command, length, a, b, &result);
  wm_frame_result(call, rc, nullptr);
  host_ret_set_msg(&call->slots[3], text, result.length);
  return 0;
}
