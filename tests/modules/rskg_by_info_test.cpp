// The variable entries and BY information of the result displays, read by
// the real navigator over members of WORK: the date and time format tables,
// the bounded format text, entries completed or dropped, BYSELECT/CCSELECT,
// BYGROUP, BYINFO and BYGRPINFO, and the result member of each kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "abi/host_list.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/host/lists/host_lists.h"
#include "platform/store/ds_reader.h"
#include "src/displays/riskg/by_info.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/var_attributes.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"
#include "tests/support/display_navigator.h"
#include "tests/support/recording_upcase.h"
#include "tests/support/rooted_host_fixture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using fixture::DataSetBuilder;
using qel::test::blank_padded_name;

using qel::test::recording_upcase;
using qel::test::UpcaseCalls;

// Each test builds a member in WORK, opens it in a navigator slot, adds entries to the context's
// lists and runs the display functions over them. rskg_var_attributes comes before rskg_by_info,
// since it is what defines the entries' variables to the navigator.
class RskgByInfo : public qel::test::RootedHostFixture {
 protected:
  RskgByInfo() : RootedHostFixture("rskgbyinfo") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    work_ = work_library();
    ctx_ = host.part<qel::platform::HostLists>().new_context("TESTAPP");
    // The creator hands the context back through an untyped holder, hence the cast below. The
    // fixture owns the context from here until TearDown frees it.
    mcn_ctx_holder holder{};
    ASSERT_EQ(rskg_context_create(ctx_, &holder), 0);
    c_ = static_cast<rskg_context*>(holder.context);
  }
  void TearDown() override {
    // The order matters: the handle count below can reach 0 only after the open navigators are
    // closed, and the check has to run while the host still exists.
    rskg_context_free(ctx_, c_);  // closes the navigators in the slots
    EXPECT_EQ(qel::store::ds_live_handles(), 0u);
    // Some tests switch double-byte mode on, and this puts it back before the base class takes the
    // host down.
    host.set_dbcs(0);
    RootedHostFixture::TearDown();
  }

  // Opens MEMBER of WORK into navigator slot `slot`.
  zbynav* open(const std::string& member, int32_t slot = 0) {
    const name32 name = blank_padded_name(member);
    // The navigator goes straight into the context's slot, so freeing the context closes it. This
    // is an EXPECT because ASSERT can't be used in a function that returns a value; after a
    // failure the caller gets whatever the slot holds.
    EXPECT_EQ(zbynavo(&c_->nav[slot], "WORK    ", &name, 0, nullptr), 0);
    return c_->nav[slot];
  }

  // Appends a variable entry as the plot method writes it.
  void add(SLIST* list, const std::string& name, const std::string& type,
           const std::string& label = "", const std::string& format = "") {
    // Mind the two conventions: the create call answers non-zero for success, while the insert
    // calls below answer 0.
    SLIST* entry = nullptr;
    ASSERT_NE(host_slist_create(&entry, ctx_, rskg_list_kind), 0);
    const std::pair<const char*, const std::string*> items[] = {
        {"NAME", &name}, {"LABEL", &label}, {"TYPE", &type}, {"FORMAT", &format}};
    // The four items are written even when their text is empty. An empty LABEL or FORMAT is what
    // the attribute step then completes from the data set.
    for (const auto& [item, text] : items)
      ASSERT_EQ(host_slist_insert_char(entry, text->data(), static_cast<int32_t>(text->size()), -1,
                                       item, static_cast<int32_t>(std::strlen(item))),
                0);
    // The entry is filed by its id under the variable's name as the caller spelled it. That item
    // name stays as given even when the NAME inside is changed later.
    ASSERT_EQ(host_slist_insert_list(list, entry->id, -1, name.data(),
                                     static_cast<int32_t>(name.size())),
              0);
  }

  // A list as text: "NAME=value" items, sublists in braces, unnamed items
  // without a name; kinds I and S as numbers, character items quoted.
  std::string text(SLIST* list) {
    std::string out;
    // Positions in these lists start at 1. A null list gives an empty text instead of a fault,
    // which also ends the recursion for a sublist that can't be resolved.
    for (int32_t i = 1; list != nullptr && i <= list->count; ++i) {
      if (i > 1) out += " ";
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(list, i, &name, &length);
      if (name != nullptr) out += std::string(name, static_cast<std::size_t>(length));
      // The kind decides which getter may be used: L for a sublist, C for characters, and the
      // integer getter for the rest.
      const int32_t kind = host_slist_kind_at(list, i);
      if (kind == 'L') {
        int32_t id = 0;
        host_slist_get_list_at(list, i, &id);
        out += "{" + text(host_slist_from_id(id, ctx_)) + "}";
      } else if (kind == 'C') {
        slist_text value{};
        host_slist_get_char_at(list, i, &value);
        // The equals sign belongs to the name, so an unnamed item such as a member of VALUES
        // prints as the quoted text alone.
        out += (name != nullptr ? "=\"" : "\"") +
               std::string(value.text == nullptr ? "" : value.text,
                           static_cast<std::size_t>(value.length)) +
               "\"";
      } else {
        int32_t value = 0;
        host_slist_get_int_at(list, i, &value);
        // The kind letter is put before the number, so that a value stored with the wrong width
        // shows up: 18 prints as S18 in one kind and as I18 in the other.
        out += "=" + std::string(1, static_cast<char>(kind)) + std::to_string(value);
      }
    }
    return out;
  }

  SLIST* entry_at(SLIST* list, int32_t i) {
    int32_t id = 0;
    host_slist_get_list_at(list, i, &id);
    return host_slist_from_id(id, ctx_);
  }

  // Counts the lists of the whole host, not just those of this context, so tests compare a value
  // from before with one from after.
  std::size_t live_lists() { return host.part<qel::platform::HostLists>().list_count(); }

  qel::store::Library work_;
  slist_ctx* ctx_ = nullptr;
  // Replaced in the middle of a test where several rounds each need a fresh context; TearDown
  // frees whichever one is current.
  rskg_context* c_ = nullptr;
};

// Every name of both tables, whatever its case and padding, and names that
// are not in them: prefixes, longer names (only their first 8 characters
// count), names of other formats.
TEST_F(RskgByInfo, DateAndTimeFormatTables) {
  const std::vector<std::string> dates{
      "DATE",   "DAY",      "DDMMYY",   "DOWNAME", "JULDAY",   "JULIAN",   "MMDDYY", "MMYY",
      "MMYYC",  "MMYYD",    "MMYYP",    "MMYYS",   "MMYYN",    "MONNAME",  "MONTH",  "MONYY",
      "QTR",    "QTRR",     "NENGO",    "WEEKDATE", "WEEKDATX", "WEEKDAY", "WORDDATE", "WORDDATX",
      "YEAR",   "YYMM",     "YYMMC",    "YYMMD",   "YYMMP",    "YYMMS",    "YYMMN",  "YYMON",
      "YYMMDD", "YYQ",      "YYQC",     "YYQD",    "YYQP",     "YYQS",     "YYQN",   "YYQR",
      "YYQRC",  "YYQRD",    "YYQRP",    "YYQRS",   "YYQRN"};
  const std::vector<std::string> times{"DATETIME", "HHMM",   "HOUR",   "MMSS",    "TIME",
                                       "TOD",      "DTYEAR", "DTYYQC", "DTMONYY", "DTWKDATX"};
  // Guards the lists above against a lost or doubled entry; the loop below would not notice a name
  // that is missing from them.
  ASSERT_EQ(dates.size(), 45u);
  ASSERT_EQ(times.size(), 10u);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  auto lower = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  for (const auto& [names, kind] : {std::pair{&dates, rskg_date}, std::pair{&times, rskg_datetime}})
    for (const std::string& n : *names) {
      SCOPED_TRACE(n);
      // Relies on names of at most 8 characters, as the subtraction is unsigned. DAY gets five
      // blanks and WEEKDATX none.
      const std::string padded = n + std::string(8 - n.size(), ' ');
      const std::string in_32 = lower(n) + std::string(32 - n.size(), ' ');
      EXPECT_EQ(rskg_is_date_format(n.data(), static_cast<int32_t>(n.size())), kind);
      EXPECT_EQ(rskg_is_date_format(padded.data(), 8), kind);
      EXPECT_EQ(rskg_is_date_format(in_32.data(), 32), kind) << "a descriptor's field, lower case";
    }
  // Some entries turn on the cut at 8 characters: WORDDATEX becomes WORDDATE and DATETIME20
  // becomes DATETIME, so both are found. "DAY    D" is exactly 8 long, so its last letter counts
  // and the name is not DAY. Leading blanks are not skipped either.
  const struct {
    std::string name;
    int32_t kind;
  } others[] = {
      {"", rskg_not_date},          {"F", rskg_not_date},        {"BEST", rskg_not_date},
      {"D", rskg_not_date},         {"DAT", rskg_not_date},      {"DATES", rskg_not_date},
      {"DTDATE", rskg_not_date},    {"WEEKV", rskg_not_date},    {"TI", rskg_not_date},
      {"DAY ", rskg_date},          {"EEKDATE", rskg_not_date},  {"ATETIME", rskg_not_date},
      {"WORDDATEX", rskg_date},     {"DATETIME20", rskg_datetime}, {"TODAY", rskg_not_date},
      {"MMYYx", rskg_not_date},        {"  DATE", rskg_not_date},   {"DAY    D", rskg_not_date},
  };
  for (const auto& o : others) {
    SCOPED_TRACE("\"" + o.name + "\"");
    EXPECT_EQ(rskg_is_date_format(o.name.data(), static_cast<int32_t>(o.name.size())), o.kind);
  }
  // A null name with a non-zero length is answered as no date instead of being read.
  EXPECT_EQ(rskg_is_date_format(nullptr, 8), rskg_not_date);

  // In double-byte mode the host upper-cases the 8 characters.
  host.set_service(0, 331, &recording_upcase);
  host.set_dbcs(1);
  // The counter is static and shared between tests, so it has to be reset before the one call that
  // is counted.
  UpcaseCalls::calls = 0;
  EXPECT_EQ(rskg_is_date_format("tod", 3), rskg_datetime);
  EXPECT_EQ(UpcaseCalls::calls, 1);
  // The service was given the name already padded to 8 characters and still in lower case, so
  // padding comes before upper-casing.
  EXPECT_EQ(UpcaseCalls::seen, "tod     ");
}

// The format text never leaves its 39 characters, whatever the name length,
// width and decimals of the descriptor (a longer one is cut at 39).
TEST_F(RskgByInfo, FormatTextStaysInItsField) {
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF";  // 32
  // name_length is kept apart from the name so that a descriptor can lie about it. 200 is treated
  // as the field's 32 characters, and -5 as no name at all, which leaves "7." from the width. With
  // the 32-character name, "32767." gives 38 characters and fits, while "32767.31" gives 40 and
  // loses its last digit.
  const struct {
    std::string name;
    int16_t name_length, width, decimals;
    std::string text;
  } cases[] = {
      {"F", 1, 12, 2, "F12.2"},
      {"", 0, 0, 0, "."},
      {"DATE", 4, 9, 0, "DATE9."},
      {"BEST", 4, 0, 3, "BEST.3"},
      {long_name, 32, 0, 0, long_name + "."},
      {long_name, 32, 32767, 0, long_name + "32767."},
      {long_name, 32, 32767, 31, (long_name + "32767.31").substr(0, 39)},
      {long_name, 32, 32767, 32767, (long_name + "32767.32767").substr(0, 39)},
      {long_name, 32, -32768, -32768, (long_name + "-32768.-32768").substr(0, 39)},
      {long_name, 200, 999, 99, (long_name + "999.99").substr(0, 39)},  // a length past the field
      {"W", -5, 7, 0, "7."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    host_var_desc desc{};
    // The field is blank-filled first, as the names are copied without a terminator. The longest
    // name used has 32 characters.
    std::memset(desc.format, ' ', sizeof desc.format);
    std::memcpy(desc.format, k.name.data(), k.name.size());
    desc.format_length = k.name_length;
    desc.format_width = k.width;
    desc.format_decimals = k.decimals;
    char out[64];
    // The buffer is larger than the field and filled with a mark, so a write past the field shows
    // up as a changed character.
    std::memset(out, '#', sizeof out);
    const int32_t n = rskg_format_text(&desc, out);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), k.text);
    // The unused rest of the field must be blanks up to its full size, not left as it was.
    EXPECT_EQ(std::string(out + n, static_cast<std::size_t>(rskg_format_text_size - n)),
              std::string(static_cast<std::size_t>(rskg_format_text_size - n), ' '));
    EXPECT_EQ(std::string(out + rskg_format_text_size, sizeof out - rskg_format_text_size),
              std::string(sizeof out - rskg_format_text_size, '#'))
        << "nothing written past the field";
  }
}

// Display variables (role 1): entries completed from the data set, the
// ones it lacks dropped (two in a row and the last), their lists freed; the
// date kinds, the number formats and the character width. BY variables
// (role 0): a character variable without a format gets " ".
TEST_F(RskgByInfo, VariableEntriesCompletedOrDropped) {
  // 40 characters, one more than the format text holds. The WIDE entry below therefore loses the
  // final 1 in FORMAT, while NFL and NFD still give the full 32767 and 31, because they don't come
  // from the cut text.
  const std::string long_format = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF32767.31";
  ASSERT_EQ(DataSetBuilder(work_, "PLCURVE")
                .chr("Name", 8, "Analysis name")
                .num("FACTOR1", "WORDDATE18.", "Shift")
                .num("PL", "TOD8.", "Profit")
                .num("PLPCT", "D8.2")
                .num("VALUE")
                .chr("TEXT", 8)
                .num("WIDE", long_format)
                .rows({{"A", 1, 2, 3, 4, "x", 5}})
                .replace().commit(),
            0);
  zbynav* nav = open("PLCURVE");
  add(c_->byvars, "NAME", "character", "");
  // The entry brings its own format, but the data set's WORDDATE18. replaces it. The lower-case
  // name finds FACTOR1, and NAME takes that spelling while the entry's own item name stays
  // factor1.
  add(c_->dispvars, "factor1", "numeric", "", "D8.");
  // Two missing variables next to each other: removing the first moves the second into its place,
  // and a walk that stepped on regardless would skip it.
  add(c_->dispvars, "ABSENT1", "numeric", "", "D8.");
  add(c_->dispvars, "ABSENT2", "numeric", "", "D8.");
  // A label that is given wins over the data set's "Profit". FACTOR1 above has an empty one and
  // gets "Shift".
  add(c_->dispvars, "PL", "numeric", "Kept label");
  add(c_->dispvars, "PLPCT", "numeric");
  add(c_->dispvars, "VALUE", "numeric");
  add(c_->dispvars, "TEXT", "character");
  add(c_->dispvars, "WIDE", "numeric");
  add(c_->dispvars, "ABSENT3", "character");
  // Taken after the entries were added, so the three missing variables account for the whole
  // difference: one list for each dropped entry.
  const std::size_t lists_before = live_lists();

  EXPECT_EQ(rskg_var_attributes(ctx_, nav, c_->byvars, rskg_role_by), 0);
  EXPECT_EQ(text(c_->byvars),
            "NAME{NAME=\"Name\" LABEL=\"Analysis name\" TYPE=\"character\" FORMAT=\" \"}");

  // The code tells the caller that something was dropped, but the remaining entries are complete
  // and usable, as the checks below show.
  EXPECT_EQ(rskg_var_attributes(ctx_, nav, c_->dispvars, rskg_role_x), rskg_var_dropped);
  EXPECT_EQ(live_lists(), lists_before - 3) << "the dropped entries' lists are freed";
  host_format_handle tod = 0, d = 0;
  // The codes of TOD and D are looked up at run time and put into the expected text, as their
  // values belong to the host's format table and not to this test.
  ASSERT_EQ(host_util_format_find(host_current_task(), "TOD", 3, 'F', nullptr, &tod), 0);
  ASSERT_EQ(host_util_format_find(host_current_task(), "D", 1, 'F', nullptr, &d), 0);
  // DATEFMT separates the kinds: 1 for the date format, 2 for the time format, 0 otherwise. D8.2
  // begins like a date name but is a number format. TEXT has no format of its own and gets $8.
  // from its length, with NLNG in place of the number items.
  const std::vector<std::string> expected{
      "factor1{NAME=\"FACTOR1\" LABEL=\"Shift\" TYPE=\"numeric\" FORMAT=\"WORDDATE18.\" "
      "DATEFMT=I1 NFCODE=I0 NFL=S18 NFD=S0}",
      "PL{NAME=\"PL\" LABEL=\"Kept label\" TYPE=\"numeric\" FORMAT=\"TOD8.\" DATEFMT=I2 NFCODE=I" +
          std::to_string(tod) + " NFL=S8 NFD=S0}",
      "PLPCT{NAME=\"PLPCT\" LABEL=\"\" TYPE=\"numeric\" FORMAT=\"D8.2\" DATEFMT=I0 NFCODE=I" +
          std::to_string(d) + " NFL=S8 NFD=S2}",
      "VALUE{NAME=\"VALUE\" LABEL=\"\" TYPE=\"numeric\" FORMAT=\".\" DATEFMT=I0 NFCODE=I0 NFL=S0 "
      "NFD=S0}",
      "TEXT{NAME=\"TEXT\" LABEL=\"\" TYPE=\"character\" FORMAT=\"$8.\" NLNG=S8}",
      "WIDE{NAME=\"WIDE\" LABEL=\"\" TYPE=\"numeric\" FORMAT=\"" + long_format.substr(0, 39) +
          "\" DATEFMT=I0 NFCODE=I0 NFL=S32767 NFD=S31}",
  };
  // Has to stop the test on a mismatch, because the loop below uses the position to index the
  // expected texts.
  ASSERT_EQ(c_->dispvars->count, static_cast<int32_t>(expected.size())) << text(c_->dispvars);
  for (int32_t i = 1; i <= c_->dispvars->count; ++i) {
    SCOPED_TRACE(i);
    // text prints what is inside a list but not the name a list is filed under. Wrapping the entry
    // in a one-item list brings that name into the comparison.
    SLIST* one = nullptr;
    ASSERT_NE(host_slist_create(&one, ctx_, rskg_list_kind), 0);
    int32_t id = 0;
    const char* name = nullptr;
    int16_t length = 0;
    ASSERT_EQ(host_slist_get_list_at(c_->dispvars, i, &id), 0);
    ASSERT_EQ(host_slist_name_at(c_->dispvars, i, &name, &length), 0);
    ASSERT_EQ(host_slist_insert_list(one, id, -1, name, length), 0);
    EXPECT_EQ(text(one), expected[static_cast<std::size_t>(i - 1)]);
    // Removes the wrapper. The entry still belongs to dispvars and is used again by the checks
    // after the loop.
    host_slist_delete_id(one->id, 0, ctx_);
  }
  EXPECT_EQ(rskg_has_date_format(ctx_, c_->dispvars), 1);

  // Without an entry of a date or time format: 0; and the BY list has no
  // DATEFMT at all.
  ASSERT_EQ(host_slist_set_int(entry_at(c_->dispvars, 1), 0, "DATEFMT", 7, 1, 1), 0);
  EXPECT_EQ(rskg_has_date_format(ctx_, c_->dispvars), 1) << "PL is a time";
  // With both the date and the time entry set to 0, no entry with a non-zero DATEFMT is left, so
  // the answer changes here and not one step earlier.
  ASSERT_EQ(host_slist_set_int(entry_at(c_->dispvars, 2), 0, "DATEFMT", 7, 1, 1), 0);
  EXPECT_EQ(rskg_has_date_format(ctx_, c_->dispvars), 0);
  EXPECT_EQ(rskg_has_date_format(ctx_, c_->byvars), 0);
}

// A variable whose entry names the other type stops the list with the
// navigator's code; an entry that is no list is unreadable.
TEST_F(RskgByInfo, VariableEntriesThatCannotBeUsed) {
  ASSERT_EQ(
      DataSetBuilder(work_, "PLCURVE").chr("G", 1).num("X").rows({{"A", 1}}).replace().commit(),
      0);
  zbynav* nav = open("PLCURVE");
  add(c_->dispvars, "X", "character");
  EXPECT_EQ(rskg_var_attributes(ctx_, nav, c_->dispvars, rskg_role_x), zbynav_wrong_type);
  // Closed by hand because the same slot is used again. The pointer is cleared so that the context
  // does not close this navigator a second time.
  zbynav_close(c_->nav[0]);
  c_->nav[0] = nullptr;

  nav = open("PLCURVE");
  // Empties the list but keeps it, so the entries of the second half go into the same dispvars.
  ASSERT_EQ(host_slist_delete(c_->dispvars, rskg_empty_rows, ctx_), 0);
  add(c_->dispvars, "X", "numeric");
  // A character item where a sublist is expected. It stands after the valid X, so the test can
  // also see how far the walk came.
  ASSERT_EQ(host_slist_insert_char(c_->dispvars, "G", 1, -1, "G", 1), 0);
  EXPECT_EQ(rskg_var_attributes(ctx_, nav, c_->dispvars, rskg_role_x), rskg_entry_unreadable);
  EXPECT_NE(text(entry_at(c_->dispvars, 1)).find("NFL=S0"), std::string::npos)
      << "the entry before it was completed";
}

// BY variables split by BYVARS (whatever their place in the BY order) into
// BYSELECT and CCSELECT, with BYGROUP, BYINFO (values trimmed, in the
// navigator's order) and BYGRPINFO in key order; entry names upper case,
// through the host in double-byte mode.
TEST_F(RskgByInfo, ByVariablesAndGroupsDescribed) {
  // Four rows but three groups, because the first two share their BY values and differ in X alone.
  // The leading blank in " Rates" shows that values are trimmed.
  ASSERT_EQ(DataSetBuilder(work_, "PLCURVE")
                .chr("Name", 8).chr("PORTFOLIO", 4).chr("RESULTNAME", 16).num("CASE").num("X")
                .rows({{"BOOK1", "+", "Total", 1, 10}, {"BOOK1", "+", "Total", 1, 11},
                       {"BOOK1", "A", "Total", 1, 12}, {"BOOK2", "B", " Rates", 2, 13}})
                .replace().commit(),
            0);
  zbynav* nav = open("PLCURVE");
  // PORTFOLIO goes into ccvars and is described last, though it is the second column. The BYINFO
  // numbers below follow the column order, not the order of these calls.
  add(c_->byvars, "NAME", "character");
  add(c_->byvars, "RESULTNAME", "character");
  add(c_->byvars, "CASE", "numeric");
  add(c_->ccvars, "PORTFOLIO", "character");
  add(c_->dispvars, "X", "numeric");
  // Both lists take the BY role, and the split between them shows only in BYTYPE, BYSELECT and
  // CCSELECT.
  for (SLIST* list : {c_->byvars, c_->ccvars})
    ASSERT_EQ(rskg_var_attributes(ctx_, nav, list, rskg_role_by), 0);
  ASSERT_EQ(rskg_var_attributes(ctx_, nav, c_->dispvars, rskg_role_x), 0);

  host.set_service(0, 331, &recording_upcase);
  host.set_dbcs(1);
  UpcaseCalls::calls = 0;
  EXPECT_EQ(rskg_by_info(ctx_, c_), 0);
  // A lower bound, as other names may pass through the same service; four is one call for each BY
  // variable.
  EXPECT_GE(UpcaseCalls::calls, 4) << "each BY variable's name upper-cased by the host";
  // The counts have to agree: three selected through byvars and one through ccvars make the four
  // of nby.
  EXPECT_EQ(c_->nby, 4);
  EXPECT_EQ(c_->nby_select, 3);
  EXPECT_EQ(c_->ncc, 1);
  // Each number is the variable's position in the whole BY order. The 2 is missing here because
  // PORTFOLIO holds it, and it appears in CCSELECT.
  EXPECT_EQ(text(c_->byselect), "NAME{BYINFO=I1} RESULTNAME{BYINFO=I3} CASE{BYINFO=I4}");
  EXPECT_EQ(text(c_->ccselect), "PORTFOLIO{BYINFO=I2}");
  EXPECT_EQ(text(c_->bygroup),
            "NAME{BYTYPE=\"BY\" BYINFO=I1} PORTFOLIO{BYTYPE=\"CC\" BYINFO=I2} "
            "RESULTNAME{BYTYPE=\"BY\" BYINFO=I3} CASE{BYTYPE=\"BY\" BYINFO=I4}");
  // VALUES lists each distinct value once, as text even for a numeric variable: CASE has type N
  // but holds "1" and "2".
  EXPECT_EQ(text(c_->byinfo),
            "NAME{BYTYPE=\"BY\" TYPE=\"C\" VALUES{\"BOOK1\" \"BOOK2\"}} "
            "PORTFOLIO{BYTYPE=\"CC\" TYPE=\"C\" VALUES{\"+\" \"A\" \"B\"}} "
            "RESULTNAME{BYTYPE=\"BY\" TYPE=\"C\" VALUES{\"Rates\" \"Total\"}} "
            "CASE{BYTYPE=\"BY\" TYPE=\"N\" VALUES{\"1\" \"2\"}}");
  EXPECT_EQ(text(c_->bygrpinfo),
            "1{NAME=\"BOOK1\" PORTFOLIO=\"+\" RESULTNAME=\"Total\" CASE=\"1\"} "
            "2{NAME=\"BOOK1\" PORTFOLIO=\"A\" RESULTNAME=\"Total\" CASE=\"1\"} "
            "3{NAME=\"BOOK2\" PORTFOLIO=\"B\" RESULTNAME=\"Rates\" CASE=\"2\"}");
}

// BYGRPINFO entries are named by the group number right-aligned in as many
// characters as the count of groups has digits.
TEST_F(RskgByInfo, GroupNamesAsWideAsTheirCount) {
  // One, two and three digits, so the padding is tried with no blank, with one and with two.
  for (const int groups : {9, 12, 100}) {
    SCOPED_TRACE(groups);
    std::vector<std::vector<fixture::Value>> rows;
    // The group number is its own key and rises with the rows, so entry g of the result must hold
    // the value g.
    for (int g = 1; g <= groups; ++g) rows.push_back({g, 0.5 * g});
    ASSERT_EQ(DataSetBuilder(work_, "PLCURVE").num("G").num("X").rows(rows).replace().commit(), 0);
    // Each round starts from empty lists, or the entries of the round before would be described
    // again. Freeing the context also closes that round's navigator, and c_ must then point to the
    // new context for TearDown.
    rskg_context_free(ctx_, c_);
    mcn_ctx_holder holder{};
    ASSERT_EQ(rskg_context_create(ctx_, &holder), 0);
    c_ = static_cast<rskg_context*>(holder.context);

    zbynav* nav = open("PLCURVE");
    add(c_->byvars, "G", "numeric");
    add(c_->dispvars, "X", "numeric");
    ASSERT_EQ(rskg_var_attributes(ctx_, nav, c_->byvars, rskg_role_by), 0);
    ASSERT_EQ(rskg_var_attributes(ctx_, nav, c_->dispvars, rskg_role_x), 0);
    ASSERT_EQ(rskg_by_info(ctx_, c_), 0);
    // Stops the test on a wrong count, as the loop below reads entries by position up to groups.
    ASSERT_EQ(c_->bygrpinfo->count, groups);
    const std::size_t width = std::to_string(groups).size();
    for (int g = 1; g <= groups; ++g) {
      const std::string number = std::to_string(g);
      // With 100 groups the width is 3, so group 7 is named by two blanks and a 7, and group 100
      // has no padding.
      const std::string name = std::string(width - number.size(), ' ') + number;
      const char* item = nullptr;
      int16_t length = 0;
      ASSERT_EQ(host_slist_name_at(c_->bygrpinfo, g, &item, &length), 0);
      EXPECT_EQ(std::string(item, static_cast<std::size_t>(length)), name);
      // The padding belongs to the entry's name alone; the value inside is the bare number.
      EXPECT_EQ(text(entry_at(c_->bygrpinfo, g)), "G=\"" + number + "\"");
    }
  }
}

// A data set without BY variables: 9, the counts stored as 0, every BY list
// left empty.
TEST_F(RskgByInfo, NoByVariables) {
  ASSERT_EQ(DataSetBuilder(work_, "PLCURVE").num("X").num("Y").rows({{1, 2}}).replace().commit(),
            0);
  zbynav* nav = open("PLCURVE");
  // NAME is not in the data set, so its entry is dropped and the navigator is left without a BY
  // variable.
  add(c_->byvars, "NAME", "character");
  add(c_->dispvars, "X", "numeric");
  add(c_->dispvars, "Y", "numeric");
  EXPECT_EQ(rskg_var_attributes(ctx_, nav, c_->byvars, rskg_role_by), rskg_var_dropped);
  EXPECT_EQ(c_->byvars->count, 0);
  ASSERT_EQ(rskg_var_attributes(ctx_, nav, c_->dispvars, rskg_role_x), 0);
  // Preset to a value that can't be right, so a 0 afterwards proves that the counts were stored
  // and not just left alone.
  c_->nby = c_->nby_select = c_->ncc = 7;
  EXPECT_EQ(rskg_by_info(ctx_, c_), zbynav_no_by);
  EXPECT_EQ(c_->nby, 0);
  EXPECT_EQ(c_->nby_select, 0);
  EXPECT_EQ(c_->ncc, 0);
  for (SLIST* list : {c_->byselect, c_->ccselect, c_->bygroup, c_->byinfo, c_->bygrpinfo})
    EXPECT_EQ(list->count, 0) << text(list);
}

// A companion member takes the primary's BY variables from BYINFO, as
// required BY variables, and NAME becomes its own spelling; a companion
// lacking one, or holding it with the other type, answers the navigator's
// code.
TEST_F(RskgByInfo, CompanionByVariablesFromByInfo) {
  // The primary and three companions. SIMSTAT has both BY variables in other spellings, SIMRFIM
  // has no CASE, and SIMSTAT2 holds CASE as character where the primary has it numeric.
  ASSERT_EQ(DataSetBuilder(work_, "SIMDENS")
                .chr("RESULTNAME", 16).num("CASE").num("PDF")
                .rows({{"Total", 1, 0.5}, {"Rates", 2, 0.1}})
                .replace().commit(),
            0);
  ASSERT_EQ(DataSetBuilder(work_, "SIMSTAT")
                .chr("resultname", 16).num("Case").num("VAR")
                .rows({{"Total", 1, 5}, {"Rates", 2, 6}})
                .replace().commit(),
            0);
  ASSERT_EQ(DataSetBuilder(work_, "SIMRFIM")
                .chr("RESULTNAME", 16).num("RI")
                .rows({{"Total", 0.5}})
                .replace().commit(),
            0);
  ASSERT_EQ(DataSetBuilder(work_, "SIMSTAT2")
                .chr("RESULTNAME", 16).chr("CASE", 4).num("VAR")
                .rows({{"Total", "1", 5}})
                .replace().commit(),
            0);
  zbynav* nav = open("SIMDENS");
  add(c_->byvars, "RESULTNAME", "character");
  add(c_->byvars, "CASE", "numeric");
  add(c_->dispvars, "PDF", "numeric");
  ASSERT_EQ(rskg_var_attributes(ctx_, nav, c_->byvars, rskg_role_by), 0);
  ASSERT_EQ(rskg_var_attributes(ctx_, nav, c_->dispvars, rskg_role_x), 0);
  // Must come before the companions are opened for use: it fills BYINFO, the list
  // rskg_define_by_vars reads the names and types from.
  ASSERT_EQ(rskg_by_info(ctx_, c_), 0);

  zbynav* companion = open("SIMSTAT", 1);
  EXPECT_EQ(rskg_define_by_vars(ctx_, companion, c_->byinfo), 0);
  // NAME is added behind the existing items. BYTYPE, TYPE and VALUES still describe the primary.
  EXPECT_EQ(text(entry_at(c_->byinfo, 1)),
            "BYTYPE=\"BY\" TYPE=\"C\" VALUES{\"Rates\" \"Total\"} NAME=\"resultname\"");
  EXPECT_EQ(text(entry_at(c_->byinfo, 2)),
            "BYTYPE=\"BY\" TYPE=\"N\" VALUES{\"1\" \"2\"} NAME=\"Case\"");
  const name32 var = blank_padded_name("VAR");
  ASSERT_EQ(zbynavv(companion, &var, 1, zbynav_x, 0, nullptr), 0);
  int32_t nby = 0;
  // Asks the navigator itself for its BY count; 2 shows that both variables were really defined to
  // it and not just noted in BYINFO.
  EXPECT_EQ(zbynavb(companion, &nby, &c_->info[1], nullptr), 0);
  EXPECT_EQ(nby, 2);

  const struct {
    const char* member;
    int32_t code;
  } refused[] = {{"SIMRFIM", zbynav_not_found}, {"SIMSTAT2", zbynav_wrong_type}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.member);
    // Both refused members use slot 2, so it is closed and cleared before each open; otherwise the
    // first navigator would be overwritten and its handle left open for the check in TearDown.
    zbynav_close(c_->nav[2]);
    c_->nav[2] = nullptr;
    EXPECT_EQ(rskg_define_by_vars(ctx_, open(r.member, 2), c_->byinfo), r.code);
  }
}

// The member and navigator slot of each data-set kind.
TEST_F(RskgByInfo, MemberOfEachKind) {
  // Kinds 4 and 6 share one member and slot. The values 0, 7 and -1 lie outside the valid kinds
  // and give slot -1 with a blank name of length 0.
  const struct {
    int32_t kind;
    std::string member;
    int32_t slot;
  } kinds[] = {{0, "", -1},          {1, "PLCURVE", 0}, {2, "PLSURF", 0},  {3, "SIMDENS", 0},
               {4, "SIMSTAT", 1},    {5, "SIMRFIM", 2}, {6, "SIMSTAT", 1}, {7, "", -1},
               {-1, "", -1}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    name32 member;
    // Filled with a mark so that a name left unwritten, or not blanked to its full 32 characters,
    // fails the comparison, for the unknown kinds as well.
    std::memset(&member, 'x', sizeof member);
    EXPECT_EQ(rskg_kind_member(k.kind, &member), k.slot);
    EXPECT_EQ(member.length, static_cast<int16_t>(k.member.size()));
    EXPECT_EQ(std::string(member.name, sizeof member.name),
              k.member + std::string(32 - k.member.size(), ' '));
  }
}

}  // namespace
