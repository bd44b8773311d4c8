// The plot method of qelriskg (plot.h).
#include "src/displays/riskg/plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <span>

#include "src/displays/common/wm_frame.h"
#include "src/displays/riskg/display_build.h"
#include "src/displays/riskg/display_data.h"
#include "src/displays/riskg/methods.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/librefs.h"
#include "src/runtime/slist_access.h"

namespace {

// --- The variable lists of each kind --------------------------------------------------

// A variable entry as the plot describes it before the data set is read.
struct VarEntry {
  // Serves twice in rskg_add_variable: as the name the entry gets in the target list and as the
  // text of its NAME item.
  const char* name;
  // Several tables leave the label empty; rskg_add_variable then still inserts a LABEL item, with
  // zero length, so each entry it completes has the same four items.
  const char* label;
  const char* type;
  const char* format;
};
constexpr const char* kChar = "character";
constexpr const char* kNum = "numeric";

// Shared by PLCURVE and PLSURF. The surface adds NAME2 from the next table after these two, so it
// has three BY variables where the curve has two.
constexpr VarEntry kPlBy[] = {{"NAME", "Analysis with-respect-to Variable", kChar, ""},
                              {"RESULTNAME", "Analysis Result Name", kChar, ""}};
constexpr VarEntry kSurfaceBy[] = {{"NAME2", "Analysis w.r.t. Variable 2", kChar, ""}};
constexpr VarEntry kResultBy[] = {{"RESULTNAME", "Analysis Result Name", kChar, ""}};
constexpr VarEntry kTimeBy[] = {{"ANALYSISNUMBER", "Analysis Number", kNum, "F5."},
                                {"SIMULATIONCASE", "Simulation Case", kNum, "F5."}};

// The first factor leads the display variables of both PL kinds. PLSURF puts FACTOR2 between it
// and the PL columns, giving five variables against the curve's four.
constexpr VarEntry kFactor1[] = {{"FACTOR1", "", kNum, "D8."}};
constexpr VarEntry kFactor2[] = {{"FACTOR2", "", kNum, "D8."}};
constexpr VarEntry kPlColumns[] = {
    {"PL", "", kNum, "D8."}, {"PLPCT", "", kNum, "D8."}, {"VALUE", "", kNum, "D8."}};

constexpr VarEntry kDensity[] = {{"PROFIT", "", kNum, "D8."},
                                 {"PLPCT", "", kNum, "D8."},
                                 {"PDF", "", kNum, "D12."},
                                 {"CDF", "", kNum, "D8."}};
constexpr VarEntry kPart[] = {{"SIMULATIONPART", "", kChar, ""}};
// Shared by both SIMSTAT sublists. With kPart before it and kPartLabel after it, the single-result
// list has 1 + 22 + 1 = 24 variables; with kOverTime in front, the over-time list has 4 + 22 + 1 =
// 27.
constexpr VarEntry kStatistics[] = {
    {"VAR", "", kNum, "D8."},    {"VAR_L", "", kNum, "D8."},     {"VAR_U", "", kNum, "D8."},
    {"VARPCT", "", kNum, "D8."}, {"VARPCT_L", "", kNum, "D8."},  {"VARPCT_U", "", kNum, "D8."},
    {"NINST", "", kNum, "F8."},  {"NREP", "", kNum, "F7."},      {"N", "", kNum, "F7."},
    {"NMISS", "", kNum, "F7."},  {"NADJUST", "", kNum, "F7."},   {"MEAN", "", kNum, "D8."},
    {"STD", "", kNum, "D10."},   {"SKEWNESS", "", kNum, "D10."}, {"KURTOSIS", "", kNum, "D10."},
    {"MIN", "", kNum, "D10."},   {"MEDIAN", "", kNum, "D10."},   {"MAX", "", kNum, "D10."},
    {"P_20", "", kNum, "D10."},  {"P_40", "", kNum, "D10."},     {"P_60", "", kNum, "D10."},
    {"P_80", "", kNum, "D10."}};
constexpr VarEntry kPartLabel[] = {{"SIMULATIONPARTLABEL", "", kChar, ""}};
constexpr VarEntry kFactors[] = {{"RI", "", kNum, "D8."}, {"NAME", "", kChar, "$8."}};
// Already holds SIMULATIONPART, so the over-time SIMSTAT sublist uses this table in place of
// kPart, not beside it.
constexpr VarEntry kOverTime[] = {{"SIMULATIONPART", "", kChar, ""},
                                  {"RESULTNAME", "", kChar, ""},
                                  {"SIMULATIONTIME", "", kNum, "F4."},
                                  {"_DATE_", "", kNum, "DATE9."}};

// A list of entries made of up to three of the tables above, in order.
using Vars = std::span<const VarEntry>;
using Tables = std::array<Vars, 3>;

// A sublist of the display variables, named after the result member.
struct Sublist {
  const char* name;
  // Places left out of an initializer are empty spans, which add_all passes over, so a kind may
  // name fewer than three tables.
  Tables vars;
};
// All three result kinds get these same three sublists, whichever of the members was named; the
// kinds differ in their primary navigator slot.
constexpr Sublist kResultSublists[] = {{"SIMDENS", {kDensity}},
                                       {"SIMSTAT", {kPart, kStatistics, kPartLabel}},
                                       {"SIMRFIM", {kFactors}}};
constexpr Sublist kOverTimeSublists[] = {{"SIMSTAT", {kOverTime, kStatistics, kPartLabel}},
                                         {"SIMRFIM", {kOverTime, kFactors}}};

// What a kind plots: its member, BY variables, display variables (directly
// or in sublists), display state, frame and primary navigator slot.
struct Kind {
  const char* member;
  Tables by;
  Tables display;
  // Empty for the PL kinds, which list their variables directly in `display`. When it is not
  // empty, plot calls add_sublists. add_sublists has room for three.
  std::span<const Sublist> sublists;
  // From 1 to 4. It picks the row of kStateWidgets and the builder that rskg_plot_setup calls.
  int32_t state;
  // Must be exactly three characters, because rskg_plot_setup stores it with a fixed length of 3.
  const char* frame;
  // An index into the context's navigators, 0 to 2. The over-time kind has -1 until
  // rskg_plot_setup has found which member is there and takes that member's slot.
  int32_t primary;
};
// The order is part of the interface: a kind's number is its position here plus one.
// rskg_dataset_kind returns that number, and both kOverTimeKind and the candidates 4 and 5 in
// rskg_plot_setup rely on it, so a new row belongs at the end.
constexpr Kind kKinds[] = {
    {"PLCURVE", {kPlBy}, {kFactor1, kPlColumns}, {}, 1, "PLC", 0},
    {"PLSURF", {kPlBy, kSurfaceBy}, {kFactor1, kFactor2, kPlColumns}, {}, 2, "PLS", 0},
    {"SIMDENS", {kResultBy}, {}, kResultSublists, 3, "PDF", 0},
    {"SIMSTAT", {kResultBy}, {}, kResultSublists, 3, "PDF", 1},
    {"SIMRFIM", {kResultBy}, {}, kResultSublists, 3, "PDF", 2},
    // The over-time kind plots SIMSTAT or SIMRFIM, whichever the library has.
    {"SIMTIME", {kTimeBy}, {}, kOverTimeSublists, 4, "SIM", -1},
};
// Must stay the number of the SIMTIME row, position 5 in the table counted from 0.
constexpr int32_t kOverTimeKind = 6;

// The number of entries of the tables that could not be added to target.
int32_t add_all(slist_ctx* ctx, SLIST* target, const Tables& tables) {
  // A failed entry does not stop the loop. The total lets plot add up the results of several calls
  // and test them once.
  int32_t failures = 0;
  for (const Vars& vars : tables)
    for (const VarEntry& v : vars)
      failures += rskg_add_variable(ctx, target, v.name, v.label, v.type, v.format) != 0;
  return failures;
}

int32_t text_length(const char* text) {
  return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

// --- The window's labels --------------------------------------------------------------

struct Widget {
  const char* name;
  int32_t number;
};
constexpr Widget kCommonWidgets[] = {
    {"RESLAB", 7200}, {"SELLAB", 7201}, {"PLOTSEL1", 7202}, {"PLOTSEL2", 7203}};
constexpr Widget kCurveWidgets[] = {{"NAMLAB", 7211}, {"TAB1", 7212}, {"TAB2", 7213}};
constexpr Widget kSurfaceWidgets[] = {{"NAMLAB", 7221}, {"TAB1", 7222}, {"TAB2", 7223}};
constexpr Widget kResultWidgets[] = {{"TAB1", 7231},    {"TAB2", 7232},  {"TAB3", 7233},
                                     {"STAT1", 7234},   {"STAT2", 7235}, {"FUNCSEL1", 7205},
                                     {"FUNCSEL2", 7206}};
constexpr Widget kOverTimeWidgets[] = {
    {"TAB1", 7241}, {"TAB2", 7242}, {"TAB3", 7243}, {"STAT1", 7244}, {"STAT2", 7245}};

// Each display state's default window name (taking the libref and the
// member) and its labels.
struct StateWidgets {
  // A message number like those of the labels, but its text also takes the libref and the member,
  // so it is added apart from `items`.
  int32_t window_name;
  std::span<const Widget> items;
};
// Indexed by the display state minus one: state 3, for instance, reads the row with window name
// 7230. A new state needs a row here as well as a raised rskg_max_display_state.
constexpr StateWidgets kStateWidgets[] = {{7210, kCurveWidgets},
                                          {7220, kSurfaceWidgets},
                                          {7230, kResultWidgets},
                                          {7240, kOverTimeWidgets}};

// Appends message `number` of table 598 under the name; 0 or the insert's
// failure.
template <typename... A>
int32_t add_message(SLIST* widgets, const char* name, int32_t number, A... args) {
  char buffer[rskg_text_room];
  const int32_t length = rskg_message_text(buffer, number, args...);
  return host_slist_insert_char(widgets, buffer, length, -1, name, text_length(name));
}

// --- The plot -------------------------------------------------------------------------

constexpr int32_t kMessageRoom = 200;
constexpr int32_t kEntryNameRoom = 84;
constexpr int32_t kLibrefRoom = 8;
constexpr int32_t kCurrencyRoom = 8;

// "LIB.PROPERS.<entry>.SLIST" into a blank-filled field of 84 characters.
void properties_entry(const name32* libref, const char* entry, char* out) {
  // The libref's length is clamped to its 32-character field before trimming, so a bad length
  // cannot lead the read past it. Libref MYLIB with entry BYVARS gives MYLIB.PROPERS.BYVARS.SLIST.
  str_concat(out, kEntryNameRoom, '.', 4, libref->name,
             str_trimlen(libref->name, std::clamp<int>(libref->length, 0, 32)), "PROPERS", 7, entry,
             text_length(entry), "SLIST", 5);
}

// The lists a plot makes for itself, deleted with their sublists when it
// ends, however it ends, unless handed into another list.
class WorkingLists {
 public:
  explicit WorkingLists(slist_ctx* ctx) : ctx_(ctx) {}
  ~WorkingLists() {
    // Places that are null were either never used or given up through hand_on.
    for (SLIST* list : lists_)
      if (list != nullptr) host_slist_delete_id(list->id, slist_with_sublists, ctx_);
  }
  WorkingLists(const WorkingLists&) = delete;
  WorkingLists& operator=(const WorkingLists&) = delete;

  // A new list kept here; null when it cannot be made or no room is left.
  SLIST* make(int32_t kind = rskg_list_kind) {
    // The place is looked for before the list is created, so a list is not made that nothing would
    // delete.
    auto free_place = std::find(lists_.begin(), lists_.end(), nullptr);
    if (free_place == lists_.end()) return nullptr;
    SLIST* list = nullptr;
    // The host's create call answers 0 for failure, the reverse of the insert calls in this file,
    // where 0 means success.
    if (host_slist_create(&list, ctx_, kind) == 0 || list == nullptr) return nullptr;
    *free_place = list;
    return list;
  }
  // The list now goes with the list it was inserted into.
  void hand_on(SLIST* list) {
    // Without this the destructor would delete the list by its own id as well as through the list
    // that now contains it.
    std::replace(lists_.begin(), lists_.end(), list, static_cast<SLIST*>(nullptr));
  }

 private:
  slist_ctx* ctx_;
  // Six places are the most a plot holds at once: the display, cross-classification and BY lists
  // plus three sublists, which are all made before the first is handed on. A kind with a fourth
  // sublist needs more room here.
  std::array<SLIST*, 6> lists_{};
};

// The display-variable sublists of a kind, made, filled and inserted into
// the display list: the number of failures, or -1 when a sublist could not
// be made.
int32_t add_sublists(slist_ctx* ctx, WorkingLists& lists, SLIST* display, const Kind& kind,
                     const wm_method_id* method) {
  // All sublists are made before any is filled, so a return of -1 leaves the display list
  // untouched, and those already made are deleted by `lists`. The array holds three, the size of
  // the largest sublist table.
  std::array<SLIST*, 3> made{};
  for (std::size_t i = 0; i < kind.sublists.size(); ++i)
    if ((made[i] = lists.make()) == nullptr) return -1;
  int32_t failures = 0;
  for (std::size_t i = 0; i < kind.sublists.size(); ++i) {
    const Sublist& s = kind.sublists[i];
    failures += add_all(ctx, made[i], s.vars);
    // Ownership passes only on success. A sublist that could not be inserted stays with `lists`,
    // is deleted there, and adds one to the failures.
    if (lst_insert_sublist(display, made[i]->id, s.name, text_length(s.name), method->name, 0) == 0)
      lists.hand_on(made[i]);
    else
      ++failures;
  }
  return failures;
}

// The plot's steps after the arguments: 0, or 1 with the message.
int32_t plot(slist_ctx* ctx, rskg_context* c, const wm_call* call, const wm_method_id* method,
             const char* name, int32_t name_length, const char* title_text, int32_t title_length,
             char* message) {
  // The text goes through "%s", so a percent sign in it is printed as it stands. The returned 1
  // lets a step refuse and leave plot in one statement.
  auto refuse = [&](const char* text) {
    host_util_snprintf(message, kMessageRoom, "%s", text);
    return 1;
  };
  name32 libref{}, member{};
  int32_t levels = 0;
  // The length is used both for parsing and for the error message, so a negative one is made zero
  // before either.
  if (name_length < 0) name_length = 0;
  if (host_util_name_parse(4, name, name_length, &levels, 2, &libref, &member) != 0 ||
      libref.length > kLibrefRoom) {
    host_util_snprintf(message, kMessageRoom, "ERROR: cannot find data set %*s.", name_length,
                       name != nullptr ? name : "");
    return 1;
  }
  // A one-level name names a member without a library.
  if (levels < 2) {
    // The parser leaves a lone name in the first part. It must be copied to the member before the
    // libref is blanked. SIMDENS alone thus becomes member SIMDENS with no library: its kind is
    // found as 3, and the blank library is refused further down.
    member = libref;
    libref.length = 0;
    std::memset(libref.name, ' ', sizeof libref.name);
  }
  const int32_t kind = rskg_dataset_kind(&member);
  if (kind < 1) return refuse("ERROR: Plot action not yet defined for this type of dataset.");

  host_ds_label title{};
  // A title longer than the label field is cut to fit. With a null text the field stays blank
  // whatever the length says, and rskg_plot_setup later trims that length to zero.
  title.length = static_cast<int16_t>(std::clamp<int32_t>(title_length, 0, sizeof title.text));
  std::memset(title.text, ' ', sizeof title.text);
  if (title_text != nullptr) std::memcpy(title.text, title_text, static_cast<size_t>(title.length));
  char lib[kLibrefRoom];
  // An 8-character, blank-padded field without a terminating zero; rskg_plot_setup copies all
  // eight characters, so a shorter buffer would not do.
  str_copy_pad(libref.name, std::clamp<int>(libref.length, 0, kLibrefRoom), lib, kLibrefRoom);
  // Without a library there is no data set to open (nor properties to read).
  if (str_trimlen(lib, kLibrefRoom) == 0) return refuse("Error: cannot open dataset.");

  // From here on each return deletes the working lists. That holds after success too, because
  // rskg_plot_setup copies the lists into the context and does not keep these.
  WorkingLists lists(ctx);
  SLIST* dispvars = lists.make();
  SLIST* ccvars = lists.make();
  SLIST* byvars = lists.make();
  if (dispvars == nullptr || ccvars == nullptr || byvars == nullptr)
    return refuse("ERROR: error in creating list.");

  char entry[kEntryNameRoom];
  properties_entry(&libref, "BYVARS", entry);
  // The cross classifications come from the library's BYVARS entry; the BY variables in `byvars`
  // come from the kind's table instead. Only a negative status counts as a failed read.
  if (host_slist_load_entry('R', entry, ccvars->id, "SLIST   ", 0) < 0)
    return refuse("Error in reading cross classifications from catalog.");

  const Kind& k = kKinds[kind - 1];
  int32_t failures = add_all(ctx, byvars, k.by) + add_all(ctx, dispvars, k.display);
  if (!k.sublists.empty()) {
    // A negative answer means a sublist could not be made and has its own message. Otherwise the
    // answer is a count that joins the other failures, so it must be tested before it is added.
    const int32_t s = add_sublists(ctx, lists, dispvars, k, method);
    if (s < 0) return refuse("ERROR: error in creating display list.");
    failures += s;
  }
  if (failures != 0)
    return refuse("ERROR: in creating exclude and display lists for dataset plot.");

  char currency[kCurrencyRoom];
  rskg_read_currency(ctx, &libref, currency);  // blank when it cannot be read
  // This is the first step that changes the context. The refusals above leave an earlier plot as
  // it was; a failure from here on comes after that plot has been cleared.
  if (rskg_plot_setup(ctx, wm_object_id(call), c, lib, &member, &title, dispvars, ccvars, byvars, kind,
                      currency) != 0)
    return refuse("Error: cannot open dataset.");
  return 0;
}

// Closes the navigators of an earlier plot and empties the lists a plot
// fills by appending, so that counts and lists describe this plot alone.
void forget_earlier_plot(slist_ctx* ctx, rskg_context* c) {
  // The pointers are cleared along with the navigators, because rskg_plot_setup can still return
  // early and later code must then find null, not a closed navigator.
  for (int32_t slot = 0; slot < 3; ++slot) {
    zbynav_close(c->nav[slot]);
    c->nav[slot] = nullptr;
    c->info[slot] = nullptr;
  }
  c->groups = nullptr;
  c->nby = c->nby_select = c->ncc = 0;
  // The builders' working values, as on a new instance: the scale and the
  // simulation part are found anew from the new data set.
  c->scale = 0;
  c->nhvals = c->nxvals = c->nzvals = 0;
  c->dist_type = 0;
  c->part = {};
  c->part_label = {};
  // DISPLAY's titles, labels, BY line and axis items describe the earlier
  // data set (a display of another state would show them); its lists stay,
  // the frames' aliases lead into them.
  int32_t position = 1;
  // The next item is read before the current one may be deleted. After a deletion the later items
  // move up, so the position advances only past an item that stays. With a title, a list and a
  // label: the title goes at 1, the list is kept at 1, the label goes at 2.
  for (const slist_item* item = c->display != nullptr ? c->display->first : nullptr;
       item != nullptr;) {
    const slist_item* next = item->next;
    if (item->kind == slist_kind_list || host_slist_delete_item(c->display, position) != 0)
      ++position;
    item = next;
  }
  // Only the contents go. The list objects stay in the context, and rskg_plot_setup copies the new
  // variable lists into three of them.
  for (SLIST* list : {c->byselect, c->ccselect, c->bygroup, c->byinfo, c->bygrpinfo, c->dispvars,
                      c->byvars, c->ccvars})
    host_slist_delete(list, rskg_empty_rows, ctx);
}

// Appends a character item to the root list: 0 or -999.
int32_t add_root_item(rskg_context* c, const char* name, const char* text, int32_t length) {
  return host_slist_insert_char(c->root, text, length, -1, name, text_length(name)) == 0
             ? 0
             : rskg_list_failed;
}

}  // namespace

// Works on an upper-case copy, since the member is const and the conversion is done in place.
// "simstat" followed by blanks becomes SIMSTAT, matches the fourth row and gives 4. An empty or
// unknown name runs through the table and gives -1.
int32_t rskg_dataset_kind(const name32* member) {
  char upper[32];
  const int32_t length = std::clamp<int32_t>(member->length, 0, sizeof upper);
  std::memcpy(upper, member->name, static_cast<size_t>(length));
  qel::runtime::host_upcase_name(upper, length);
  for (int32_t kind = 1; kind <= static_cast<int32_t>(std::size(kKinds)); ++kind) {
    const char* name = kKinds[kind - 1].member;
    if (str_cmp_blank(upper, length, name, text_length(name)) == 0) return kind;
  }
  return -1;
}

// The entry is filled completely before it is inserted, so the target does not get a half-filled
// one. A failure on the way deletes the entry here; after a successful insert it belongs to the
// target.
int32_t rskg_add_variable(slist_ctx* ctx, SLIST* target, const char* name, const char* label,
                          const char* type, const char* format) {
  SLIST* entry = nullptr;
  if (target == nullptr || host_slist_create(&entry, ctx, rskg_list_kind) == 0 || entry == nullptr)
    return 1;
  const std::pair<const char*, const char*> items[] = {
      {"NAME", name}, {"LABEL", label}, {"TYPE", type}, {"FORMAT", format}};
  // Once an insert fails, the && skips the remaining ones, and the entry is then deleted instead
  // of inserted.
  bool ok = true;
  for (const auto& [item, text] : items)
    ok = ok && host_slist_insert_char(entry, text != nullptr ? text : "", text_length(text), -1,
                                      item, text_length(item)) == 0;
  if (ok && host_slist_insert_list(target, entry->id, -1, name, text_length(name)) == 0) return 0;
  host_slist_delete_id(entry->id, slist_with_sublists, ctx);
  return 1;
}

int32_t rskg_read_currency(slist_ctx* ctx, const name32* libref, char* out) {
  // Blanked before anything can fail, which is why plot may ignore the return value and pass the
  // field on.
  std::memset(out, ' ', kCurrencyRoom);
  char entry[kEntryNameRoom];
  properties_entry(libref, "GENERAL", entry);
  WorkingLists lists(ctx);
  SLIST* general = lists.make(76);
  if (general == nullptr || host_slist_load_entry('R', entry, general->id, "SLIST   ", 0) < 0)
    return -1;
  const char* text = nullptr;
  int16_t length = 0;
  // An entry that was read but has no CURRENCY, or an empty one, still returns 0 and leaves the
  // blanks. A text of 12 characters is cut to its first 8, copied before the working list is
  // deleted.
  if (host_slist_get_char(general, "CURRENCY", 8, 1, 1, &text, &length, nullptr, 0) == 0 &&
      text != nullptr && length >= 1)
    str_copy_pad(text, std::min<int>(kCurrencyRoom, length), out, kCurrencyRoom);
  return 0;
}

int32_t rskg_build_widgets(slist_ctx* ctx, int32_t state, const char* libref, const name32* member,
                           host_ds_label* title, SLIST* widgets) {
  host_slist_delete(widgets, rskg_empty_rows, ctx);
  bool failed = false;
  // The test also trims the title's length in place. A title of 40 blanks comes out with length 0,
  // counts as untitled, and the state's default window name is used.
  const bool titled = title != nullptr && title->length > 0 &&
                      (title->length = static_cast<int16_t>(str_trimlen(
                           title->text, std::min<int>(title->length, sizeof title->text)))) > 0;
  if (titled)
    failed |= host_slist_insert_char(widgets, title->text, title->length, -1, "WNAME", 5) != 0;
  // Failures are only noted, so one missing label does not keep the others from being added. For a
  // bad state the note is dropped and that state's code is returned.
  for (const Widget& w : kCommonWidgets) failed |= add_message(widgets, w.name, w.number) != 0;
  // Guards the table index below, which is the state minus one.
  if (state < 1 || state > rskg_max_display_state) return rskg_plot_bad_state;
  const StateWidgets& s = kStateWidgets[state - 1];
  if (!titled) failed |= add_message(widgets, "WNAME", s.window_name, libref, member) != 0;
  for (const Widget& w : s.items) failed |= add_message(widgets, w.name, w.number) != 0;
  return failed ? rskg_list_failed : 0;
}

int32_t rskg_plot_setup(slist_ctx* ctx, int32_t rskgobj, rskg_context* c, const char* libref,
                        name32* member, host_ds_label* title, SLIST* dispvars, SLIST* ccvars,
                        SLIST* byvars, int32_t kind, const char* currency) {
  // Done before the arguments are checked, so a call that then fails leaves the instance without
  // its earlier plot.
  forget_earlier_plot(ctx, c);
  c->rskgobj = rskgobj;
  const int32_t lib_length = str_trimlen(libref, kLibrefRoom);
  if (lib_length == 0) return rskg_plot_no_name;
  if (add_root_item(c, "LIBNAME", libref, lib_length) != 0) return rskg_list_failed;
  std::memcpy(c->libref, libref, kLibrefRoom);

  // The clamp keeps the trim inside the name field. The trimmed length is written back so that the
  // root list, the context and the default window name all use the same one.
  member->length = static_cast<int16_t>(
      str_trimlen(member->name, std::clamp<int>(member->length, 0, sizeof member->name)));
  if (member->length == 0) return rskg_plot_no_name;
  if (add_root_item(c, "MEMNAME", member->name, member->length) != 0) return rskg_list_failed;
  c->member = *member;

  title->length = static_cast<int16_t>(
      str_trimlen(title->text, std::clamp<int>(title->length, 0, sizeof title->text)));
  if (title->length > 0 && add_root_item(c, "DSLABEL", title->text, title->length) != 0)
    return rskg_list_failed;

  std::memcpy(c->currency, currency, kCurrencyRoom);
  // The host's copy answers 0 for failure. The context gets lists of its own, with copies of the
  // sublists, so the caller may delete its lists as soon as this returns.
  for (const auto& [from, into] : {std::pair{dispvars, c->dispvars}, std::pair{byvars, c->byvars},
                                   std::pair{ccvars, c->ccvars}})
    if (host_slist_copy(from, slist_with_sublists, into, ctx) == 0) return rskg_list_failed;
  c->display_kind = kind;

  // A caller can pass a kind that did not come from rskg_dataset_kind, so the range is checked
  // before the table is indexed.
  if (kind < 1 || kind > static_cast<int32_t>(std::size(kKinds))) {
    host_util_msg_print(rskg_msg_table, 7006);
    return rskg_plot_no_member;
  }
  const Kind& k = kKinds[kind - 1];
  c->primary = k.primary;
  if (kind == kOverTimeKind) {
    // The statistics when the library has them, else the influences.
    int32_t chosen = -1;
    // The existence call answers 0 when the member is there. Kind 4, SIMSTAT, is tried first and
    // ends the search, so a library holding both members plots SIMSTAT.
    for (int32_t candidate : {4, 5}) {
      const char* name = kKinds[candidate - 1].member;
      if (rsk_member_exists(libref, name, text_length(name), "DATA    ") == 0) {
        chosen = candidate;
        break;
      }
    }
    if (chosen < 0) {
      host_util_msg_print(rskg_msg_table, 7006);
      return rskg_plot_no_member;
    }
    // The context now names the member that is really read, with its kind and navigator slot:
    // SIMSTAT gives 4 and slot 1, SIMRFIM 5 and slot 2. The MEMNAME item and the default window
    // name keep the name the caller gave.
    const Kind& plotted = kKinds[chosen - 1];
    c->member.length = static_cast<int16_t>(text_length(plotted.member));
    str_copy_pad(plotted.member, c->member.length, c->member.name, sizeof c->member.name);
    c->display_kind = chosen;
    c->primary = plotted.primary;
  }
  // Taken from the requested kind and not from the chosen member, so an over-time plot of SIMSTAT
  // keeps state 4 and frame SIM where SIMSTAT itself would have state 3 and PDF.
  c->display_state = k.state;
  // The outcome is kept and tested together with the labels, so a failed frame item gives the same
  // message and code as failed labels.
  const int32_t frame = add_root_item(c, "FRAME", k.frame, 3);
  if (rskg_build_widgets(ctx, k.state, libref, member, title, c->widgets) != 0 || frame != 0) {
    host_util_msg_print(rskg_msg_table, 7019);
    return rskg_plot_bad_state;
  }
  int32_t r;
  // The builders run last because they work from the context filled above. The default branch is
  // state 4, the only other state in the kinds table.
  switch (k.state) {
    case 1:
    case 2: r = rskg_build_pl_display(ctx, c); break;
    case 3: r = rskg_build_pdf_display(ctx, c); break;
    default: r = rskg_build_sim_display(ctx, c); break;
  }
  // The navigator's "reported" code counts as a finished plot; other nonzero codes go back to the
  // caller, and plot turns them into one message.
  return r == zbynav_reported ? 0 : r;
}

int32_t rskg_plot_dataset(wm_call* call, wm_object* object, wm_method_id* method) {
  const char* name = nullptr;
  int32_t name_length = 0;
  const char* title = nullptr;
  int32_t title_length = 0;
  wm_method_call m{};
  // The two arguments taken without a destination are the return code and the message, which are
  // answered through wm_frame_result; only the name and the title are read here.
  const int32_t status = host_routine_get_args(
      call, object, 4, 4, nullptr, wm_code_list_id, nullptr, nullptr, wm_code_char, nullptr,
      nullptr, wm_code_char, &name, &name_length, wm_code_char, &title, &title_length);
  // The context in `m` may be used only after this has returned 0.
  if (const int32_t s = wm_frame_prologue(status, call, object, method, &m)) return s;
  auto* c = static_cast<rskg_context*>(m.context);
  if (rskg_lists_released(call, c)) return 0;
  // Left unset on purpose of the flow below: it is read only when plot returns nonzero, and each
  // such return in plot writes it first. A new failure path there must do the same.
  char message[kMessageRoom];
  if (plot(m.ctx, c, call, method, name, name_length, title, title_length, message) != 0)
    wm_frame_result(call, 1, message);
  else
    wm_frame_result(call, 0, nullptr);
  return 0;
}
