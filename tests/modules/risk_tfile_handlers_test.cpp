// The handlers of position filters and transaction files, over the kernel
// with slot faults where the kernel must fail: every message of
// ValidateFilterInfo and CreateSetTfileInfo; the filters handed to the
// kernel newest first, an unknown one logged and left out; the instrument
// file cleaned up on every path once made ready, and closed first once
// opened; each kernel result tested on its own, so that a negative and a
// positive code never add up to success; the filter nodes given back to the
// host allocator; the delta-gamma and cash-flow parts of a record as their
// array areas hold them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "src/riskreq/rskapi_tfiles.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/portfolio_fixture.h"
#include "tests/support/risk_handler_fixture.h"
#include "tests/support/slist_items.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::FaultValue;
using qel::kernel::ObjectKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;

// The vector number that the faults and call-log queries of these tests share. A comment's A236 or
// A126 is slot 236 or 126 of this vector.
constexpr unsigned A = 381;

// The slots of the instrument-file protocol, as the call log shows them.
const std::vector<unsigned> kProtocol = {113, 114, 196, 194, 199, 197, 115};

// A host list, one line per item as HandlerReply::outline shows a reply:
// two blanks per level, the kind letter, the name, "=" and the value.
void outline(SLIST* list, slist_ctx* ctx, int depth, std::vector<std::string>& out) {
  // Positions in a host list start at 1 and run up to and including count. A null list adds no
  // lines, so a sublist whose id gives no list shows as its L line alone.
  for (int32_t at = 1; list != nullptr && at <= list->count; ++at) {
    const char kind = static_cast<char>(host_slist_kind_at(list, at));
    const char* name = nullptr;
    int16_t name_length = 0;
    host_slist_name_at(list, at, &name, &name_length);
    std::string line(2 * static_cast<std::size_t>(depth), ' ');
    const std::string shown_name = name != nullptr ? std::string(name, name_length) : "";
    // The L line goes out before the recursion, so a list stands above its own items, which are
    // indented two blanks deeper.
    if (qel::test::list_kind(kind)) {
      int32_t id = 0;
      host_slist_get_list_at(list, at, &id);
      out.push_back(line + "L " + shown_name);
      outline(host_slist_from_id(id, ctx), ctx, depth + 1, out);
    } else if (qel::test::char_kind(kind)) {
      slist_text t{};
      host_slist_get_char_at(list, at, &t);
      // The text is taken by its length, not up to a terminator. A null text shows as nothing
      // after the equals sign.
      out.push_back(line + "S " + shown_name + "=" + std::string(t.text ? t.text : "", t.length));
    } else {
      double v = 0;
      host_slist_get_num_at(list, at, &v);
      char text[64];
      std::snprintf(text, sizeof text, "%g", v);
      // A missing number shows as a dot, as in VALUE=. of the golden listing. Others keep the six
      // significant digits of %g: 23365 prints whole, but 2147483647 prints as 2.14748e+09, so a
      // test that needs an exact large number must read it from the list.
      out.push_back(line + "N " + shown_name + "=" + (qel::test::exponent_all_set(v) ? "." : text));
    }
  }
}

// Base of the tests below. The handlers run against the kernel while the call log records the
// slots they reach, and a test arms a slot fault where it needs a given answer. Helpers wrap item
// text into list documents, so a test that needs a malformed document calls its handler directly.
class TfileHandlers : public qel::test::RiskHandlerFixture {
 protected:
  TfileHandlers() : RiskHandlerFixture("risk-tfiles") {}
  // The log is emptied last, so that the calls made while the environment is built are not
  // counted. What a test defines afterwards comes after that, which is why tests that count slots
  // clear the log again for each case.
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.T1");
    CallLog::get().enable(true);
    CallLog::get().clear();
  }
  // Faults and the call log are reached through get() and outlive the fixture, so anything left
  // armed would act on the next test. They are undone before the base class tears down, so that
  // its own work meets no armed fault.
  void TearDown() override {
    SlotFaults::get().clear();
    host.faults().fail("lists.create", 0, 0);
    CallLog::get().enable(false);
    CallLog::get().clear();
    RiskHandlerFixture::TearDown();
  }

  rsk_entry* define(ObjectKind kind, std::vector<DefItem> items) {
    return qel::test::kernel_objects::define(connection(), kind, Def(std::move(items)), true);
  }
  // A failed ASSERT here returns from this helper only; the test that called it goes on, with the
  // failure recorded.
  void define_filter(const std::string& name) {
    ASSERT_NE(define(ObjectKind::filter, {DefItem::make_text("NAME", name)}), nullptr);
  }
  // A tsource TS1 and a transaction file TF1 made from it.
  void define_sources() {
    rsk_entry* out = nullptr;
    const counted_str ts{3, 3, "TS1"}, desc{0, 0, ""};
    ASSERT_EQ(qel::test::kernel_objects::connection_of(connection())
                  ->objects()
                  .define_tsource(&out, &ts, &desc),
              0);
    // TF1 names TS1 as its TSOURCE, so the source is defined first.
    ASSERT_NE(define(ObjectKind::tfile,
                     {DefItem::make_text("NAME", "TF1"), DefItem::make_text("PATH", ""),
                      DefItem::make_text("TSOURCE", "TS1")}),
              nullptr);
  }

  // Makes the slot answer `value`, by default for one call. A case may end before it reaches the
  // slot, so the tests that loop over cases clear the faults after each one; otherwise an unused
  // answer could reach the next case.
  static void fault(unsigned slot, int64_t value, uint64_t times = 1) {
    SlotFaults::get().on(A, slot, FaultValue::number(value), 0, times);
  }
  // The instrument-file slots reached, in call order.
  static std::vector<unsigned> protocol_calls() {
    std::vector<unsigned> out;
    // Log order is kept and a repeated call is listed again, so comparing with {113, 114, 196,
    // 115} checks both which slots ran and in what order. kProtocol holds each slot once, so one
    // call adds at most one entry.
    for (const qel::kernel::SlotCall& call : CallLog::get().calls())
      for (unsigned s : kProtocol)
        if (call.vector == A && call.slot == s) out.push_back(s);
    return out;
  }

  // Both arguments are the items inside a list document, not whole documents. An empty text
  // therefore sends a well-formed empty list, which for the filters means none.
  HandlerReply create(const std::string& filters, const std::string& items) {
    const std::string f = list_doc(filters), in = list_doc(items);
    return call(rskapi_create_set_tfile_info, 1, f.c_str(), in.c_str());
  }
  HandlerReply trans_list(const char* name, const std::string& filters = "") {
    const std::string f = list_doc(filters);
    return call(rskapi_get_tfile_trans_list, name, f.c_str());
  }
};

// A request that passes the handler's own checks once TS1 is defined. PATH has to be there even
// though it is empty: leaving the item out is refused, while an empty one skips the check that the
// path exists.
constexpr char kCreateItems[] = "<S n=\"NAME\">TF2</S><S n=\"PATH\"></S><S n=\"POSNAME\">TS1</S>";

TEST_F(TfileHandlers, ValidateFilterInfoAnswersEachStep) {
  define_filter("F1");
  struct Case {
    const char* doc;
    int64_t validate;  // what A236 answers
    const char* message;
  };
  // The rows follow the handler's steps: a document that cannot be read, no NAME item, a name no
  // filter has, then the kernel's answer, where 1 and -1 both fail. The last row puts NAME between
  // two other items, so it must be found by its name and not by its place.
  const Case cases[] = {
      {nullptr, 0, "Invalid inputXML"},
      {"<S n=\"DESC\">F1</S>", 0, "Error in input."},
      {"<S n=\"NAME\">NOPE</S>", 0, "Invalid position filter name."},
      {"<S n=\"NAME\">F1</S>", 1, "Error in setting position filter F1."},
      {"<S n=\"NAME\">F1</S>", -1, "Error in setting position filter F1."},
      {"<S n=\"DESC\">x</S><S n=\"NAME\">F1</S><N n=\"MAX\">3</N>", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc != nullptr ? c.doc : "not a list document");
    CallLog::get().clear();
    // Armed for every row, though only the rows that name F1 get as far as the slot. The clear at
    // the end of the loop removes the unused answers.
    fault(236, c.validate);
    const std::string doc = c.doc != nullptr ? list_doc(c.doc) : "<L";
    const HandlerReply r = call(rskapi_validate_filter_info, doc.c_str());
    EXPECT_EQ(r.status, *c.message != '\0' ? 1 : 0);
    EXPECT_EQ(r.message, c.message);
    // Tells from the expected message whether the filter was found: F1 in the text means the
    // kernel refused it, and an empty text means it accepted it. Only then may slot 236 be called,
    // and just once. For NOPE the message holds no F1, so the expected count is 0.
    const bool found = std::strstr(c.message, "F1") != nullptr || *c.message == '\0';
    EXPECT_EQ(CallLog::get().count(A, 236), found ? 1u : 0u);
    SlotFaults::get().clear();
  }
}

TEST_F(TfileHandlers, CreateSetTfileInfoChecksItsRequestBeforeTheKernel) {
  define_sources();
  struct Case {
    const char* filters;
    const char* items;
    const char* message;
  };
  // Each row spoils one thing and leaves the rest of the request valid, so just one check can give
  // the answer. A null entry stands for a document that cannot be read and is sent as "<L".
  const Case cases[] = {
      {nullptr, kCreateItems, "Invalid filterXML"},
      {"", nullptr, "Invalid inputXML"},
      {"", "<S n=\"PATH\"></S><S n=\"POSNAME\">TS1</S>", "Error in input."},
      {"", "<S n=\"NAME\">TF2</S><S n=\"POSNAME\">TS1</S>",
       "EPath needs to be specified for the transaction file."},
      {"", "<S n=\"NAME\">TF2</S><S n=\"PATH\">C:\\nowhere</S><S n=\"POSNAME\">TS1</S>",
       "ERROR: path C:\\nowhere does not exist."},
      {"", "<S n=\"NAME\">TF2</S><S n=\"PATH\"></S>",
       "tsource needs to be specified for the transaction file."},
      {"", "<S n=\"NAME\">TF2</S><S n=\"PATH\"></S><S n=\"POSNAME\">NOSUCH</S>",
       "Can't find tsource  NOSUCH."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CallLog::get().clear();
    const std::string f = c.filters != nullptr ? list_doc(c.filters) : "<L";
    const std::string in = c.items != nullptr ? list_doc(c.items) : "<L";
    const HandlerReply r = call(rskapi_create_set_tfile_info, 1, f.c_str(), in.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, c.message);
    // Slot 168 is the one that creates the file. A count of zero shows that the request was
    // refused before the kernel was asked to make anything.
    EXPECT_EQ(CallLog::get().count(A, 168), 0u);
  }
}

TEST_F(TfileHandlers, CreateSetTfileInfoAnswersEachOutcomeOfTheKernel) {
  define_sources();
  define_filter("F1");
  struct Case {
    int64_t result;
    int status;
    const char* message;
  };
  // Of the results tried, 3, -1 and -2 fail, each with its own message, while 0 and -7 both
  // succeed. A negative code is thus not a failure by itself.
  const Case cases[] = {
      {3, 1, "Error in read position data sets TS1 for TF2."},
      {-1, 1, "No position in portfolio TF2."},
      {-2, 1, "Error in read in position data sets, possibly incomplete portfolio TF2."},
      {0, 0, ""},
      {-7, 0, ""},
  };
  // Taken after the source and the filter are defined, so that the blocks they hold are part of
  // the baseline and only what a request leaves behind can change the count.
  const uint64_t blocks = host.allocator().live_blocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    CallLog::get().clear();
    fault(168, c.result);
    const HandlerReply r = create("<S>F1</S>", kCreateItems);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    // The counts go into the request's list, never into the reply.
    EXPECT_EQ(r.xml.find("RESULTS"), std::string::npos);
    EXPECT_TRUE(r.outline().empty());
    // A PATH that is present but empty is not looked for: the kernel gets it.
    const std::vector<qel::kernel::SlotCall> made = CallLog::get().calls_of(A, 168);
    ASSERT_EQ(made.size(), 1u);
    // The log writes a counted text in quotes with its length after it, so ''(0) is a text that
    // was handed over with no characters, unlike a pointer logged as null.
    EXPECT_EQ(made[0].arguments[2], "'TF2'(3)");
    EXPECT_EQ(made[0].arguments[3], "''(0)");
    EXPECT_NE(made[0].arguments[5], "null");
    EXPECT_EQ(host.allocator().live_blocks(), blocks) << "the filter node is given back";
    SlotFaults::get().clear();
  }
}

TEST_F(TfileHandlers, FiltersGoToTheKernelNewestFirstAndAnUnknownOneIsLeftOut) {
  define_sources();
  for (const char* name : {"A", "B", "C"}) define_filter(name);
  const uint64_t blocks = host.allocator().live_blocks();
  fault(168, 0);
  // X is not defined, so it gets no node and the request still succeeds. Nodes are made for A, B
  // and C in turn, each placed in front of the one before, which gives the chain C, B, A.
  const HandlerReply r = create("<S>A</S><S>X</S><S>B</S><S>C</S>", kCreateItems);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(host.log().contains("ERROR: Filter X not found."));
  // Each known filter gets a node whose name field A126 fills, in request
  // order; the kernel is handed the chain from the last node made.
  EXPECT_EQ(CallLog::get().count(A, 126), 3u);
  const std::vector<qel::kernel::SlotCall> made = CallLog::get().calls_of(A, 168);
  ASSERT_EQ(made.size(), 1u);
  const qel::kernel::CallRecord* chain = made[0].record("filters");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->texts, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(host.allocator().live_blocks(), blocks);
}

TEST_F(TfileHandlers, CreateSetTfileInfoAnswersMinus1000WhenTheCountsCannotBeListed) {
  define_sources();
  // The kernel must answer success here, because the counts are listed only after a creation that
  // went well. With any of the failing codes the handler would answer before it made its second
  // list.
  fault(168, 0);
  // The request's list is the first list the handler makes, the counts the
  // second.
  host.faults().fail("lists.create", 1, 2);
  // The refusal of the second list is still armed when the test ends; TearDown disarms it.
  const HandlerReply r = create("", kCreateItems);
  EXPECT_EQ(r.status, -1000);
  EXPECT_EQ(r.message, "Error in creating new slist");
}

TEST_F(TfileHandlers, GetTfileTransListCleansUpTheInstrumentFileOnEveryPath) {
  define_sources();
  define_filter("F1");
  struct Case {
    const char* name;
    const char* filters;
    std::vector<std::pair<unsigned, int64_t>> faults;
    const char* message;
    std::vector<unsigned> calls;
  };
  // The slots seen when the file cannot be made ready. Slot 114 is called even when 113 has
  // already failed, and 115 follows in either case, so one vector serves all four of those rows.
  const std::vector<unsigned> made_ready = {113, 114, 115};
  // The rows go one step further each time. An answer of 1 from slot 199 ends the reading without
  // being an error, so those rows expect status 0 and no message. In the row with filter NOPE no
  // known filter is left, so slot 194 is not called at all.
  const Case cases[] = {
      {"NOPE", "", {}, "Can't find transaction file NOPE.", {}},
      {"TF1", "", {{113, 1}}, "Can't create instrument file TF1.", made_ready},
      {"TF1", "", {{114, 1}}, "Can't create instrument file TF1.", made_ready},
      // The larger of -1 and 0 is 0: each result counts on its own.
      {"TF1", "", {{113, -1}, {114, 0}}, "Can't create instrument file TF1.", made_ready},
      {"TF1", "", {{113, 0}, {114, -1}}, "Can't create instrument file TF1.", made_ready},
      {"TF1",
       "",
       {{113, 0}, {114, 0}, {196, 1}},
       "Can't open instruments file TF1.",
       {113, 114, 196, 115}},
      {"TF1",
       "<S>F1</S>",
       {{113, 0}, {114, 0}, {196, 0}, {194, 1}},
       "Can't apply filters to transaction file TF1.",
       {113, 114, 196, 194, 197, 115}},
      {"TF1",
       "<S>NOPE</S>",
       {{113, 0}, {114, 0}, {196, 0}, {199, 1}},
       "",
       {113, 114, 196, 199, 197, 115}},
      {"TF1",
       "<S>F1</S>",
       {{113, 0}, {114, 0}, {196, 0}, {194, 0}, {199, 1}},
       "",
       {113, 114, 196, 194, 199, 197, 115}},
  };
  // One baseline for all rows: the failing paths have to give the filter nodes back just as the
  // succeeding ones do.
  const uint64_t blocks = host.allocator().live_blocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CallLog::get().clear();
    for (auto [slot, value] : c.faults) fault(slot, value);
    const HandlerReply r = trans_list(c.name, c.filters);
    EXPECT_EQ(r.status, *c.message != '\0' ? 1 : 0);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(protocol_calls(), c.calls);
    EXPECT_EQ(host.allocator().live_blocks(), blocks) << "the filter nodes are given back";
    SlotFaults::get().clear();
  }
}

TEST_F(TfileHandlers, GetTfileTransListHandsItsFiltersNewestFirst) {
  define_sources();
  for (const char* name : {"A", "B", "C"}) define_filter(name);
  const uint64_t blocks = host.allocator().live_blocks();
  // These slots answer 0 so that the handler gets through to applying the filters, which is what
  // is tested. Slot 199 then answers 1, which ends the listing before any record is read.
  for (unsigned slot : {113u, 114u, 196u, 194u}) fault(slot, 0);
  fault(199, 1);
  const HandlerReply r = trans_list("TF1", "<S>A</S><S>X</S><S>B</S><S>C</S>");
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(host.log().contains("ERROR: Filter X not found."));
  const std::vector<qel::kernel::SlotCall> applied = CallLog::get().calls_of(A, 194);
  ASSERT_EQ(applied.size(), 1u);
  ASSERT_NE(applied[0].record("filters"), nullptr);
  EXPECT_EQ(applied[0].record("filters")->texts, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(host.allocator().live_blocks(), blocks) << "the filter nodes are given back";
}

TEST_F(TfileHandlers, GetTransVarValuesFailsWhenAnyFileFails) {
  define_sources();
  struct Case {
    const char* files;
    std::vector<std::pair<unsigned, int64_t>> faults;
    std::vector<unsigned> calls;
  };
  // In the first row NOPE is refused before slot 113, so the faults are still there for TF1. The
  // expected calls are those of TF1 alone, and they would be empty if the handler stopped at the
  // first failure. In the last row the item is a number, which fails without an instrument file
  // being touched.
  const Case cases[] = {
      // The first file is not there; the second is still read.
      {"<S>NOPE</S><S>TF1</S>",
       {{113, 0}, {114, 0}, {196, 0}, {199, 1}},
       {113, 114, 196, 199, 197, 115}},
      // -1 and 1 add up to 0: each result counts on its own.
      {"<S>TF1</S>", {{113, -1}, {114, 1}}, {113, 114, 115}},
      {"<S>TF1</S>", {{113, 0}, {114, 0}, {196, 1}}, {113, 114, 196, 115}},
      {"<N>1</N>", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    CallLog::get().clear();
    for (auto [slot, value] : c.faults) fault(slot, value);
    const std::string doc = list_doc(c.files);
    const HandlerReply r = call(rskapi_get_trans_var_values, "INSTID", doc.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "Error in creating values list.");
    EXPECT_EQ(protocol_calls(), c.calls);
    SlotFaults::get().clear();
  }
  // No file: status 0 with an empty list, and no instrument file.
  CallLog::get().clear();
  const std::string none = list_doc("");
  const HandlerReply r = call(rskapi_get_trans_var_values, "INSTID", none.c_str());
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(protocol_calls().empty());
}

// --- The parts of a record, from their array areas ---------------------------

// A variable whose current value is an array area laid out as the kernel
// lays it out, 8-aligned.
struct PartVar {
  // `value` in here points into `area`. Moving a PartVar carries the buffer along, so that pointer
  // stays good; a copy would still point at the buffer of the PartVar it was copied from.
  rsk_var var{};
  std::vector<double> area;  // doubles keep the area aligned

  char* bytes() { return reinterpret_cast<char*>(area.data()); }
  // Hands out the offset `at` and moves it past the part, rounded up to a multiple of 8. Six bytes
  // take 8 and sixteen take 16, so the next part starts aligned for doubles.
  int32_t place(std::size_t bytes_needed, int32_t& at) {
    const int32_t here = at;
    at += static_cast<int32_t>((bytes_needed + 7) / 8 * 8);
    return here;
  }
};

PartVar delta_gamma(int32_t n) {
  PartVar p;
  const char name[] = "DGDATA";
  p.var.name = {6, 6, name};
  // The area begins with the dimension, a 4-byte integer given 8 bytes of room, so the first part
  // starts at offset 8. All offsets are settled before the area is sized and filled.
  int32_t at = 8;
  p.var.dg_names = p.place(static_cast<std::size_t>(n) * rsk_dg_name_stride, at);
  p.var.dg_centers = p.place(n * sizeof(double), at);
  p.var.dg_base = p.place(sizeof(double), at);
  p.var.dg_deltas = p.place(n * sizeof(double), at);
  // A symmetric matrix is kept as one triangle with its diagonal: n = 3 gives 3 * 4 / 2 = 6
  // gammas.
  p.var.dg_gammas = p.place(n * (n + 1) / 2 * sizeof(double), at);
  // `at` starts at 8 and grows by multiples of 8, so the division leaves no remainder and the
  // doubles cover the area exactly.
  p.area.assign(static_cast<std::size_t>(at) / 8, 0.0);
  std::memcpy(p.bytes(), &n, sizeof n);
  // Three shapes of name: one followed by blanks, one that starts with a zero byte, and one that
  // starts with a blank. The listing is expected to show RATE_USD for the first and an empty text
  // for the other two.
  const char* names[] = {"RATE_USD  ", "", " FX"};
  for (int32_t i = 0; i < n; ++i) {
    char* field = p.bytes() + p.var.dg_names + i * rsk_dg_name_stride;
    // A field is filled with blanks over its width before the name goes in, so a shorter name ends
    // in blanks and not in the zeros of the fresh area.
    std::memset(field, ' ', rsk_dg_name_width);
    std::memcpy(field, names[i % 3], std::strlen(names[i % 3]));
    if (i % 3 == 1) field[0] = '\0';
    auto put = [&](int32_t offset, int32_t k, double v) {
      std::memcpy(p.bytes() + offset + k * 8, &v, sizeof v);
    };
    // Each part gets numbers of its own range: centers from 10, deltas from 20, gammas from 31 and
    // a base of 99.5. A value read through the wrong offset then shows up in the listing.
    put(p.var.dg_centers, i, 10 + i);
    put(p.var.dg_deltas, i, 20 + i);
  }
  for (int32_t k = 0; k < n * (n + 1) / 2; ++k) {
    const double g = 31 + k;
    std::memcpy(p.bytes() + p.var.dg_gammas + k * 8, &g, sizeof g);
  }
  const double base = 99.5;
  std::memcpy(p.bytes() + p.var.dg_base, &base, sizeof base);
  // Set only after `area` has its final size, since assign can move the buffer that bytes() points
  // to.
  p.var.value = p.bytes();
  return p;
}

PartVar cash_flows() {
  PartVar p;
  const char name[] = "CFDATA";
  p.var.name = {6, 6, name};
  const int32_t n = 2;
  // With two flows the currencies start at 8, the dates at 16 and the values at 32, and the area
  // ends at 48, which is six doubles.
  int32_t at = 8;
  p.var.cf_currencies = p.place(3 * n, at);
  p.var.cf_dates = p.place(n * sizeof(double), at);
  p.var.cf_values = p.place(n * sizeof(double), at);
  p.area.assign(static_cast<std::size_t>(at) / 8, 0.0);
  std::memcpy(p.bytes(), &n, sizeof n);
  // The codes are three characters each, packed with no separator or terminator. The reader has to
  // take them by position: USD from byte 0, EUR from byte 3.
  std::memcpy(p.bytes() + p.var.cf_currencies, "USDEUR", 6);
  const double dates[] = {23000, 23365}, values[] = {150.25, -40};
  std::memcpy(p.bytes() + p.var.cf_dates, dates, sizeof dates);
  std::memcpy(p.bytes() + p.var.cf_values, values, sizeof values);
  p.var.value = p.bytes();
  return p;
}

class RecordParts : public TfileHandlers {
 protected:
  // The part's items as `add` lists them, and its result.
  template <class Add>
  std::vector<std::string> listed(Add add, const rsk_var& var, int32_t& result) {
    // Lists one part into a scratch list of its own, without a handler around it. The lines are
    // copies, so the list can be deleted with its sublists before they are returned.
    slist_ctx* ctx = connection()->list_ctx;
    SLIST* list = nullptr;
    const int32_t id = host_slist_create(&list, ctx, 84);
    EXPECT_NE(id, 0);
    result = add(connection(), ctx, &var, list);
    std::vector<std::string> out;
    outline(list, ctx, 0, out);
    host_slist_delete(list, slist_with_sublists, ctx);
    return out;
  }
};

TEST_F(RecordParts, DeltaGammaListsTheLowerTriangle) {
  PartVar p = delta_gamma(3);
  p.var.dim_limit = 3;
  // Starts at a value other than success, so that the 0 checked below can only have come from the
  // call.
  int32_t result = -1;
  const std::vector<std::string> items = listed(qel::riskreq::add_delta_gamma, p.var, result);
  EXPECT_EQ(result, 0);
  const std::vector<std::string> expected = {
      "N DIMENSION=3", "N MAX=3",   "N BASEVALUE=99.5", "L NAMES",  "  S =RATE_USD", "  S =",
      "  S =",         "L CENTERS", "  N =10",          "  N =11",  "  N =12",       "L DELTAS",
      "  N =20",       "  N =21",   "  N =22",          "L GAMMAS", "  N =31",       "  N =32",
      "  N =33",       "  N =34",   "  N =35",          "  N =36"};
  EXPECT_EQ(items, expected);
}

TEST_F(RecordParts, CashFlowBaseValueIsTheFirstValue) {
  PartVar p = cash_flows();
  // A limit other than the dimension of 2, so that MAX and DIMENSION cannot be mixed up unseen.
  // The layout has no base value of its own, and BASEVALUE is expected to be 150.25, the first of
  // the two values.
  p.var.dim_limit = 4;
  int32_t result = -1;
  const std::vector<std::string> items = listed(qel::riskreq::add_cash_flow, p.var, result);
  EXPECT_EQ(result, 0);
  const std::vector<std::string> expected = {"N DIMENSION=2", "N MAX=4",     "N BASEVALUE=150.25",
                                             "L CURRENCIES",  "  S =USD",    "  S =EUR",
                                             "L DATES",       "  N =23000",  "  N =23365",
                                             "L VALUES",      "  N =150.25", "  N =-40"};
  EXPECT_EQ(items, expected);
}

TEST_F(RecordParts, MaxIsTheDimensionLimitAsAWholeNumberWithinInt32) {
  struct Case {
    double limit;
    const char* max;
  };
  // The limit is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. A value beyond the int32 range
  // is held at its nearest end, infinity included, and a NaN becomes 0.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "N MAX=0"},
      {2.9, "N MAX=2"},
      {-2.9, "N MAX=-2"},
      {1e12, "N MAX=2.14748e+09"},
      {-1e12, "N MAX=-2.14748e+09"},
      {std::numeric_limits<double>::infinity(), "N MAX=2.14748e+09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // The delta-gamma and cash-flow parts each list a MAX, so both have to keep the same rule.
    for (bool dg : {true, false}) {
      PartVar p = dg ? delta_gamma(1) : cash_flows();
      p.var.dim_limit = c.limit;
      int32_t result = -1;
      const std::vector<std::string> items =
          dg ? listed(qel::riskreq::add_delta_gamma, p.var, result)
             : listed(qel::riskreq::add_cash_flow, p.var, result);
      ASSERT_GE(items.size(), 2u);
      EXPECT_EQ(items[1], c.max);
    }
  }
  // The exact bounds, not only their look.
  PartVar p = cash_flows();
  p.var.dim_limit = 1e12;
  slist_ctx* ctx = connection()->list_ctx;
  SLIST* list = nullptr;
  host_slist_create(&list, ctx, 84);
  qel::riskreq::add_cash_flow(connection(), ctx, &p.var, list);
  // Position 2 counted from 1 is MAX, the same item as items[1] above. It is read as a number
  // because %g would show 2147480000 and 2147483647 alike.
  double max = 0;
  host_slist_get_num_at(list, 2, &max);
  EXPECT_EQ(max, std::numeric_limits<int32_t>::max());
  host_slist_delete(list, slist_with_sublists, ctx);
}

TEST_F(RecordParts, AListThatCannotBeMadeLeavesThePartEmptyAndIsNoted) {
  struct Case {
    bool dg;
    int nth;  // which of the part's lists is refused
    const char* word;
  };
  // The first and the last list of each part: the delta-gamma part makes four and the cash-flow
  // part three. When the last is refused the others have already been made, and yet nothing of the
  // part may stay in the list.
  const Case cases[] = {{true, 1, "add_delta_gamma"},
                        {true, 4, "add_delta_gamma"},
                        {false, 1, "add_cash_flow"},
                        {false, 3, "add_cash_flow"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + std::to_string(c.nth));
    PartVar p = c.dg ? delta_gamma(3) : cash_flows();
    slist_ctx* ctx = connection()->list_ctx;
    SLIST* list = nullptr;
    host_slist_create(&list, ctx, 84);
    // Armed only after the receiving list has been created, so that `nth` counts the part's own
    // lists from 1.
    host.faults().fail("lists.create", 1, static_cast<uint64_t>(c.nth));
    const int32_t result = c.dg ? qel::riskreq::add_delta_gamma(connection(), ctx, &p.var, list)
                                : qel::riskreq::add_cash_flow(connection(), ctx, &p.var, list);
    host.faults().fail("lists.create", 0, 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(list->count, 0) << "the part is left empty";
    EXPECT_TRUE(host.log().contains(c.word));
    host_slist_delete(list, slist_with_sublists, ctx);
  }
}

// --- Over a sandbox portfolio ---------------------------------------------------

namespace portfolio = qel::test::portfolio;

// Runs the same handlers with no slot faults: the kernel does the work over the portfolio that
// SetUp builds, and the expected counts, texts and order come from its five positions.
class PortfolioHandlers : public TfileHandlers {
 protected:
  void SetUp() override {
    TfileHandlers::SetUp();
    lib = library("POS", "pos");
    portfolio::build(connection(), lib);
  }
  HandlerReply create_tfile(const std::string& name, const std::string& filters,
                            const std::string& source = portfolio::kTsource) {
    // The name and the source are put into the XML as they are, so they must not hold markup
    // characters. PATH is sent empty because a request without it is refused.
    return create(filters, "<S n=\"NAME\">" + name + "</S><S n=\"PATH\"></S><S n=\"POSNAME\">" +
                               source + "</S>");
  }
  // N, TOTAL, NSELECT and NFILES of the last creation.
  std::vector<double> counts() const {
    // The reply never carries the counts, so they are read from the connection's record of the
    // instrument file. Call this straight after the creation it is meant to check.
    const rsk_instfile* f = connection()->instfile;
    return {f->n, f->total, f->nselect, static_cast<double>(f->nfiles)};
  }
  HandlerReply values_of(const char* variable, const std::string& files) {
    const std::string doc = list_doc(files);
    return call(rskapi_get_trans_var_values, variable, doc.c_str());
  }

  qel::store::Library lib;
};

TEST_F(PortfolioHandlers, CreateSetTfileInfoCountsThePositionsAndTheirSelection) {
  struct Case {
    const char* filters;
    std::vector<double> counts;  // N, TOTAL, NSELECT, NFILES
  };
  // TOTAL stays at 5 whatever the filters are, while N and NSELECT follow the selection. Filters
  // narrow one another: AAA leaves B1, S1 and L2, and adding USD leaves B1 and S1. The unknown
  // NOPE neither fails the request nor selects anything.
  const Case cases[] = {
      {"", {5, 5, 5, 2}},
      {"<S>AAA</S>", {3, 5, 3, 2}},
      {"<S>AAA</S><S>NOPE</S><S>USD</S>", {2, 5, 2, 2}},
  };
  const uint64_t blocks = host.allocator().live_blocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    const HandlerReply r = create_tfile("TF", c.filters);
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.xml.find("RESULTS"), std::string::npos);
    EXPECT_EQ(counts(), c.counts);
    EXPECT_EQ(host.allocator().live_blocks(), blocks);
  }
}

TEST_F(PortfolioHandlers, CreateSetTfileInfoAnswersEachOutcomeOfTheCreation) {
  // These sources bring about for real the failures that the test with slot faults only simulates,
  // and the messages have to be the same.
  qel::kernel::Objects& objects = qel::kernel::Kernel::get().find(connection())->objects();
  // A TDATA over a data set that is not there, and sources over it.
  ASSERT_NE(objects.define(ObjectKind::tdata, portfolio::tdata("TDX", "POS.GONE", {}),
                           connection()->temp_env, true),
            nullptr);
  ASSERT_NE(objects.define(ObjectKind::tsource, portfolio::tsource("GONE", {"TDX"}),
                           connection()->temp_env, true),
            nullptr);
  ASSERT_NE(objects.define(ObjectKind::tsource, portfolio::tsource("HALF", {"TDA", "TDX"}),
                           connection()->temp_env, true),
            nullptr);
  ASSERT_NE(objects.define(ObjectKind::tsource, portfolio::tsource("NONE", {}),
                           connection()->temp_env, true),
            nullptr);
  struct Case {
    const char* source;
    int status;
    const char* message;
  };
  // GONE has nothing but a data set that is not there, NONE has no data sets at all, and HALF has
  // one of each kind, so part of its positions can be read. The succeeding source comes last
  // because all rows use the name TF9, and a file defined by an earlier row could be found by a
  // later one.
  const Case cases[] = {
      {"GONE", 1, "Error in read position data sets GONE for TF9."},
      {"NONE", 1, "No position in portfolio TF9."},
      {"HALF", 1, "Error in read in position data sets, possibly incomplete portfolio TF9."},
      {portfolio::kTsource, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const HandlerReply r = create_tfile("TF9", "<S>AAA</S>", c.source);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    const std::string name = "TF9";
    const counted_str cs{3, 3, name.c_str()};
    // A failed creation must not leave the transaction file defined, not even in the HALF case,
    // where some positions were read.
    EXPECT_EQ(appa_tfile_find(connection(), &cs) != nullptr, c.status == 0);
  }
}

// The listing of the whole portfolio: the three transaction variables
// first, then a holder per listed variable (ACCRUED, computed, and PAYMENTS,
// an array, are left out), the delta-gamma part of B1 (n = 3, six gammas)
// and the cash flows of L1 (n = 2, BASEVALUE the first of the values).
constexpr char kGoldenTransList[] = R"(L B1
  S INSTID=B1
  S INSTTYPE=BOND
  S CURRENCY=USD
  N VALUE=100
  N NOTIONAL=1000
  S RATING=AAA
  L DGDATA
    N DIMENSION=3
    N MAX=3
    N BASEVALUE=100
    L NAMES
      S =IR1Y
      S =IR5Y
      S =FXEUR
    L CENTERS
      N =0.01
      N =0.02
      N =1.1
    L DELTAS
      N =10
      N =20
      N =30
    L GAMMAS
      N =1
      N =2
      N =3
      N =4
      N =5
      N =6
L B2
  S INSTID=B2
  S INSTTYPE=BOND
  S CURRENCY=EUR
  N VALUE=50
  N NOTIONAL=500
  S RATING=BB
L S1
  S INSTID=S1
  S INSTTYPE=SWAP
  S CURRENCY=USD
  N VALUE=-20
  N NOTIONAL=2000
  S RATING=AAA
L L1
  S INSTID=L1
  S INSTTYPE=LOAN
  S CURRENCY=USD
  N VALUE=75
  N NOTIONAL=750
  S RATING=BBB
  L CFDATA
    N DIMENSION=2
    N MAX=2
    N BASEVALUE=40
    L CURRENCIES
      S =USD
      S =EUR
    L DATES
      N =22000
      N =22365
    L VALUES
      N =40
      N =35
L L2
  S INSTID=L2
  S INSTTYPE=LOAN
  S CURRENCY=EUR
  N VALUE=.
  N NOTIONAL=300
  S RATING=AAA
)";

TEST_F(PortfolioHandlers, GetTfileTransListListsEveryRecord) {
  ASSERT_EQ(create_tfile("TF", "").status, 0);
  const HandlerReply r = trans_list("TF");
  ASSERT_EQ(r.status, 0) << r.message;
  const std::vector<std::string> lines = r.outline();
  std::string shown;
  // Each line gets a newline, the last one too, because the golden text ends with one.
  for (const std::string& l : lines) shown += l + "\n";
  const std::string golden = kGoldenTransList;
  EXPECT_EQ(shown, golden);
}

TEST_F(PortfolioHandlers, GetTfileTransListLeavesOutHoldersByTypeRoleAndStorage) {
  ASSERT_EQ(create_tfile("TF", "").status, 0);
  const counted_str name{8, 8, "NOTIONAL"};
  rsk_var* v = appa_var_find(connection(), &name);
  ASSERT_NE(v, nullptr);
  // The variable belongs to the connection and is changed in place below, so its fields are kept
  // here and put back after each call.
  const rsk_var kept = *v;
  struct Case {
    int32_t type, role, storage;
    bool listed;
  };
  // Each row changes at most one of the three codes and keeps the other two, so a holder that
  // disappears can be put down to that code. The first row changes nothing and proves that
  // NOTIONAL is listed to begin with.
  const Case cases[] = {
      {kept.type_code, kept.role, kept.storage, true},
      {102, kept.role, kept.storage, false},
      {104, kept.role, kept.storage, false},
      {105, kept.role, kept.storage, false},
      {103, kept.role, kept.storage, true},
      {kept.type_code, 204, kept.storage, false},
      {kept.type_code, 203, kept.storage, true},
      {kept.type_code, kept.role, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.role) + " " +
                 std::to_string(c.storage));
    v->type_code = c.type;
    v->role = c.role;
    v->storage = c.storage;
    const HandlerReply r = trans_list("TF");
    // Put back before the checks, so that the next row starts from the variable as it was.
    v->type_code = kept.type_code;
    v->role = kept.role;
    v->storage = kept.storage;
    EXPECT_EQ(r.status, 0) << r.message;
    int listed = 0;
    // Counts the lines that start with two blanks and the name, which are items directly inside a
    // record. Five records give 5 when the holder is listed and 0 when it is left out.
    for (const std::string& l : r.outline()) listed += l.rfind("  N NOTIONAL=", 0) == 0;
    EXPECT_EQ(listed, c.listed ? 5 : 0);
  }
  EXPECT_TRUE(host.log().contains("rsotdf: unknown stype code 7 for NOTIONAL."));
}

TEST_F(PortfolioHandlers, GetTfileTransListWithFiltersListsThePassingRecords) {
  ASSERT_EQ(create_tfile("TF", "").status, 0);
  const HandlerReply r = trans_list("TF", "<S>AAA</S><S>USD</S>");
  ASSERT_EQ(r.status, 0) << r.message;
  std::vector<std::string> ids;
  // Only the records start at the left edge. Their inner lists, such as DGDATA, are indented and
  // so are not taken for ids.
  for (const std::string& l : r.outline())
    if (l.rfind("L ", 0) == 0) ids.push_back(l.substr(2));
  EXPECT_EQ(ids, portfolio::kAaaUsdIds);
}

TEST_F(PortfolioHandlers, GetTfileTransListFailsWhenARecordCannotBeListed) {
  ASSERT_EQ(create_tfile("TF", "").status, 0);
  // The lists made for the first record, B1: after the frame's request list
  // and the top list, the record's list, its delta-gamma part, then the
  // part's NAMES.
  struct Case {
    uint64_t nth;
    const char* message;
    bool noted;  // in the journal, by add_delta_gamma
  };
  // The third and fourth lists are made outside add_delta_gamma, so their refusal leaves no note
  // from it. The fifth is refused inside it, which adds the journal note and leads to a different
  // message.
  const Case cases[] = {
      {3, "Error in transactions list.", false},
      {4, "Error in transactions list.", false},
      {5, "Error in creating transaction list for tsource TF.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    CallLog::get().clear();
    host.log().clear();
    host.faults().fail("lists.create", 1, c.nth);
    const HandlerReply r = trans_list("TF");
    host.faults().fail("lists.create", 0, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(host.log().contains("add_delta_gamma"), c.noted);
    // The last slot is 115 and the one before it 197: a failure in the middle of the records still
    // closes the file before it is cleaned up.
    EXPECT_EQ(protocol_calls().back(), 115u);
    EXPECT_EQ(protocol_calls()[protocol_calls().size() - 2], 197u);
  }
}

TEST_F(PortfolioHandlers, GetTransVarValuesListsEachValueOnceSorted) {
  ASSERT_EQ(create_tfile("TF", "").status, 0);
  ASSERT_EQ(create_tfile("TFA", "<S>AAA</S>").status, 0);
  struct Case {
    const char* variable;
    std::vector<std::string> values;
  };
  // The positions of TFA are also in TF, so values met twice must be listed once. Numbers are
  // ordered by value, with -20 before 50 and 75 before 100, and the missing VALUE of L2 is left
  // out. An unknown variable is not an error but gives an empty list.
  const Case cases[] = {
      {"INSTID", {"S =B1", "S =B2", "S =L1", "S =L2", "S =S1"}},
      {"CURRENCY", {"S =EUR", "S =USD"}},
      {"RATING", {"S =AAA", "S =BB", "S =BBB"}},
      {"VALUE", {"N =-20", "N =50", "N =75", "N =100"}},
      // Holders the listing leaves out are values all the same.
      {"ACCRUED", {"N =0", "N =0.5", "N =1.5"}},
      {"NOSUCH", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const HandlerReply r = values_of(c.variable, "<S>TFA</S><S>TF</S>");
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.outline(), c.values);
  }
}

TEST_F(PortfolioHandlers, LongNamesAnswerAStatusAndAMessage) {
  // Two lengths, because they fail at different places: a name of 33 characters still comes back
  // whole in the message, while one of 70000 overruns the message room or makes the document
  // itself unreadable.
  const std::string n33(33, 'T'), n70k(70000, 'T');
  HandlerReply r = trans_list(n33.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Can't find transaction file " + n33 + ".");
  r = trans_list(n70k.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message.rfind("Can't find transaction file TTT", 0), 0u);
  EXPECT_EQ(r.message.size(), 1023u) << "cut to the message room";
  EXPECT_EQ(CallLog::get().count(A, 113), 0u);

  r = values_of(n70k.c_str(), "<S>TF</S>");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Error in creating values list.");

  // The 33-character name gets through the reading of the document and is refused as a filter
  // name. The 70000-character one below is refused earlier, as a document that cannot be read.
  const std::string v33 = list_doc("<S n=\"NAME\">" + n33 + "</S>");
  r = call(rskapi_validate_filter_info, v33.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Invalid position filter name.");
  const std::string v70k = list_doc("<S n=\"NAME\">" + n70k + "</S>");
  r = call(rskapi_validate_filter_info, v70k.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Invalid inputXML");

  r = create_tfile(n33, "");
  // Only a failure with some message is asked for here; which status and which text is left open.
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(r.message.empty());
  r = create_tfile("TF", "<S>" + n70k + "</S>");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Invalid inputXML");
}

}  // namespace
