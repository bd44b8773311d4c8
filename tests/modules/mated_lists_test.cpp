// How routines 1 and 2 of qelmated read a matrix of named rows from host lists
// and write it back, against a reference kept here: the same routine done the
// plain way, one named host-list service call per element. Both run on their
// own copy of each awkward matrix; the lists they leave (item by item: names,
// kinds, values, order, which sublists are shared) and the reports must agree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "src/routines/mated/bk_factor.h"
#include "src/routines/mated/matrix_ops.h"
#include "src/runtime/guarded_pow.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/packed_matrix.h"

namespace {
namespace mated_lists_test {

using qel::platform::AssembledHost;
using qel::platform::HostLists;
using qel::platform::HostRoutines;
using qel::platform::LoadedModule;
using qel::platform::ModuleLoader;
using qel::platform::RoutineCall;
using qel::platform::SlistValue;

constexpr double tolerance = 1e-12;  // what a missing tolerance stands for
constexpr double smallest_normal = 2.2250738585072014e-308;
constexpr double done = 0, singular = -997, invalid = -998, failed = -999;

// What a routine answered: return code and message number.
struct Answer {
  // NaN equals nothing, itself included, so an answer that was never filled in cannot pass the
  // comparison of return codes.
  double rc = NAN;
  int32_t message = 0;
};

// The reference. Names match as the host's lists match them; every element is
// read by name from its own row first, then from the mirrored row, and every
// element is written back by name.
class Reference {
 public:
  // Neither pointer is owned. One object serves one call of properties or multiply: read appends
  // to names_, so after a second read diagonal, which runs over names_, would go past the
  // triangle.
  Reference(SLIST* matrix, slist_ctx* ctx) : matrix_(matrix), ctx_(ctx) {}

  // Routine 1 with a missing tolerance; the report goes to a new list.
  Answer properties(SLIST** report) {
    const int32_t n = matrix_->count;
    if (n < 1) return {invalid, 2000};
    if (int32_t m = read(); m != 0) return {invalid, m};
    // The report list is made before anything is written, so a failure to make it leaves the
    // matrix as it was.
    if (host_slist_create(report, ctx_, 84) == 0) return {failed, 2001};
    // Taken now because bk_factor works in packed_ itself and overwrites the matrix. A singular
    // matrix is reported with this value; otherwise write replaces it with the trace of the
    // inverse.
    double trace = diagonal();
    bk_result r{};
    std::vector<int32_t> pivots(static_cast<std::size_t>(n));
    std::vector<double> work(static_cast<std::size_t>(n));
    Answer answer{done, 2004};
    double det;
    // Zero means the factors can go on to bk_inverse, which turns them into the inverse in the
    // same storage. With any other answer the rows stay unwritten, yet a report is still made.
    if (bk_factor(n, tolerance, &r, packed_.data(), pivots.data()) == 0) {
      bk_inverse(n, packed_.data(), pivots.data(), work.data());
      det = determinant(r);
      // The report describes the matrix left in the lists, now the inverse, so the determinant is
      // turned over: for [[4]] it is 1 / 4 = 0.25. A zero, subnormal or missing determinant gives
      // missing, since its reciprocal could overflow.
      det = std::isfinite(det) && std::fabs(det) >= smallest_normal ? 1.0 / det : missing();
      if (!write(&trace)) return {failed, 2001};
    } else {
      // The lists still hold the original matrix here, so its own determinant is reported, not the
      // reciprocal.
      det = determinant(r);
      answer = {singular, 2005};
    }
    append_report(*report, r, det, trace);
    return answer;
  }

  // Routine 2 with MULTMAT by the PARAMETER of `operands`, a missing tolerance.
  Answer multiply(SLIST* operands, SLIST** report) {
    const int32_t n = matrix_->count;
    if (n < 1) return {invalid, 2000};
    if (int32_t m = read(); m != 0) return {invalid, m};
    // Slot 0 carries the PARAMETER and the rest stay missing. When the item cannot be read, slot 0
    // stays missing too, and matrix_apply_op decides what to answer.
    std::vector<double> vector(static_cast<std::size_t>(n), missing());
    double v = 0;
    if (host_slist_get_num(operands, "PARAMETER", 9, 1, 1, &v, 0) == 0) vector[0] = v;
    const int32_t rc =
        matrix_apply_op(matrix_op_multmat, 0, vector.data(), n, tolerance, packed_.data());
    if (rc != 0) return {static_cast<double>(rc), 2012};
    // Checked between the operation and the write, so a product that leaves the allowed range is
    // refused while the lists are still untouched.
    if (mated_range_check(packed_.data(), static_cast<int64_t>(packed_.size()), mated_element_limit,
                          nullptr) != 0)
      return {invalid, 2012};
    double trace = 0;
    // Here the rows are written first and the report list is made afterwards, the other way round
    // from routine 1. A failure to make the report therefore leaves the matrix already changed.
    if (!write(&trace)) return {failed, 2008};
    if (host_slist_create(report, ctx_, 84) == 0) return {failed, 2008};
    bk_result r{};
    std::vector<int32_t> pivots(static_cast<std::size_t>(n));
    // The factoring overwrites packed_, so it has to follow the write. Its answer is dropped
    // because a singular product is still a valid result of this routine; the counts in the report
    // tell of it.
    bk_factor(n, tolerance, &r, packed_.data(), pivots.data());
    append_report(*report, r, determinant(r), trace);
    return {done, 2011};
  }

 private:
  // Drops trailing blanks from both names, then compares byte by byte through the host's upcase
  // table. "ALPHA " matches "alpha", and a name of blanks matches the empty one. Leading blanks
  // count. The casts to uint8_t keep bytes above 127 from becoming negative indexes.
  static bool same_name(const std::string& a, const std::string& b) {
    const uint8_t* up = mcn_host_object->host_upcase_table;
    std::size_t x = a.size(), y = b.size();
    while (x > 0 && a[x - 1] == ' ') --x;
    while (y > 0 && b[y - 1] == ' ') --y;
    if (x != y) return false;
    for (std::size_t k = 0; k < x; ++k)
      if (up[static_cast<uint8_t>(a[k])] != up[static_cast<uint8_t>(b[k])]) return false;
    return true;
  }
  static double missing() { return mcn_host_object->host_missing_value->missing; }
  // Infinities count as missing along with NaN. read depends on the host's own missing value being
  // not finite: it fills the triangle with that value and then asks this function which elements
  // are still open.
  static bool is_missing(double v) { return !std::isfinite(v); }
  int32_t name_length(int32_t j) const { return static_cast<int32_t>(names_[j].size()); }
  // Both (i, j) and (j, i) lead to the one stored element of the symmetric pair, so callers may
  // pass the indexes in either order.
  double& at(int32_t i, int32_t j) { return packed_[qel::test::packed_at(i, j)]; }

  // Looks the variable up by name, not by position. The two agree because read has refused
  // repeated names. A failed lookup, a zero id and an id that leads to no list all come down to a
  // null row for the caller.
  SLIST* row(int32_t i) {
    int32_t id = 0;
    if (host_slist_get_list(matrix_, names_[i].data(), name_length(i), 1, 1, &id, 0) != 0 ||
        id == 0)
      return nullptr;
    return host_slist_from_id(id, ctx_);
  }

  // 0, or the message of the failure.
  int32_t read() {
    // All names are gathered and compared before any row is opened, so a repeated variable answers
    // 2002 even if one of the rows could not be found, which would answer 2003.
    const int32_t n = matrix_->count;
    for (int32_t i = 0; i < n; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      // The host counts items from 1, hence i + 1. An item that has no name or is not a sublist
      // refuses the whole matrix.
      if (host_slist_name_at(matrix_, i + 1, &name, &length) != 0 || name == nullptr ||
          host_slist_kind_at(matrix_, i + 1) != 'L')
        return 2002;
      // The name is kept at its full length, trailing blanks included, since it is handed back to
      // the host in the lookups that follow.
      names_.emplace_back(name, static_cast<std::size_t>(length));
    }
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < i; ++j)
        if (same_name(names_[i], names_[j])) return 2002;
    // One slot for each pair of variables, 3 * 4 / 2 = 6 for three of them, and every slot open
    // until a row supplies a finite number.
    packed_.assign(static_cast<std::size_t>(n) * (n + 1) / 2, missing());
    // Rows are read in matrix order and the first finite value of a pair stays. If row A holds B =
    // 1 and row B holds A = 7, element (A, B) is 1, and the write puts that 1's successor into
    // both rows.
    for (int32_t i = 0; i < n; ++i) {
      SLIST* r = row(i);
      if (r == nullptr) return 2003;
      for (int32_t j = 0; j < n; ++j) {
        double v = 0;
        // The slot is tested first, so an element already supplied by an earlier row is not looked
        // up again. A NaN or infinity found in the item leaves the slot open for the mirrored row.
        if (is_missing(at(i, j)) &&
            host_slist_get_num(r, names_[j].data(), name_length(j), 1, 1, &v, 0) == 0 &&
            !is_missing(v))
          at(i, j) = v;
      }
    }
    // An element found in neither row is still missing at this point, and this check is the last
    // chance to refuse it together with the values that are too large.
    return mated_range_check(packed_.data(), static_cast<int64_t>(packed_.size()),
                             mated_element_limit, nullptr) != 0
               ? 2002
               : 0;
  }

  // Writes the full square, so each off-diagonal element goes to two rows and items that a row
  // lacked are set as well. A failure part of the way leaves the earlier items written, and trace
  // is set only after the last row.
  bool write(double* trace) {
    const int32_t n = matrix_->count;
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      // The row is looked up when its turn comes, after the rows before it were written. When two
      // variables share one list, the later variable's values therefore replace the earlier one's.
      SLIST* r = row(i);
      if (r == nullptr) return false;
      for (int32_t j = 0; j < n; ++j)
        if (host_slist_set_num(r, at(i, j), names_[j].data(), name_length(j), 1, 1) != 0)
          return false;
      sum += at(i, i);
    }
    *trace = sum;
    return true;
  }

  // Needs names_ and packed_ as read left them, and packed_ not yet factored.
  double diagonal() {
    double sum = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(names_.size()); ++i) sum += at(i, i);
    return sum;
  }

  // Joins the decimal mantissa and exponent of the factoring. A mantissa of -2 with exponent -10
  // gives -2e-10; with exponent 400 the power has no finite double and the answer is missing.
  static double determinant(const bk_result& r) {
    int32_t status = 0;
    const double power = guarded_pow(10.0, r.exponent, &status);
    const double det = r.mantissa * power;
    return status != 0 || !std::isfinite(power) || !std::isfinite(det) ? missing() : det;
  }

  static void append_report(SLIST* list, const bk_result& r, double det, double trace) {
    // Asking for at least one positive count keeps a result whose counts are all zero from being
    // called positive definite.
    const bool posdef = r.positive > 0 && r.negative == 0 && r.zero == 0;
    host_slist_insert_char(list, posdef ? "Y" : "N", 1, -1, "POSDEF", 6);
    // The order of this table is part of the answer, because the reports are compared item by
    // item. SINGULAR holds the constant, as the reference is run just with a missing tolerance.
    const std::pair<const char*, double> numbers[] = {
        {"DETERMINANT", det},     {"TRACE", trace}, {"POSITIVE", r.positive},
        {"NEGATIVE", r.negative}, {"ZERO", r.zero}, {"SINGULAR", tolerance}};
    for (const auto& [name, value] : numbers)
      host_slist_insert_num(list, value, -1, name, static_cast<int32_t>(std::strlen(name)));
  }

  SLIST* matrix_;
  slist_ctx* ctx_;
  std::vector<std::string> names_;
  // The packed lower triangle. It holds in turn the matrix read, then for routine 1 its factors
  // and inverse, for routine 2 the product and then its factors.
  std::vector<double> packed_;
};

// Builds one matrix list; called once for the module and once for the
// reference, so that each works on lists of its own.
class Builder {
 public:
  explicit Builder(HostLists& lists, slist_ctx* ctx) : lists_(lists), ctx_(ctx) {}

  SLIST* list() { return lists_.create(ctx_, 84); }
  void num(SLIST* l, const std::string& name, double v) { add(l, name, 'N', {.num = v}); }
  // Kind '#' carries a double just as 'N' does and dump prints both alike, but for the kind
  // letter.
  void stored(SLIST* l, const std::string& name, double v) { add(l, name, '#', {.num = v}); }
  void whole(SLIST* l, const std::string& name, char kind, int64_t v) {
    add(l, name, kind, {.whole = v});
  }
  // No length is passed, so t has to end in a NUL.
  void text(SLIST* l, const std::string& name, char kind, const char* t) {
    add(l, name, kind, {.text = t, .text_length = -1});
  }
  // The item stores the list's id, so adding one list under several names makes those variables
  // share it.
  void sub(SLIST* l, const std::string& name, SLIST* s, char kind = 'L') {
    add(l, name, kind, {.whole = s->id});
  }
  // A null name gives an item without any name, unlike num with "", which passes a name of length
  // zero.
  void unnamed(SLIST* l, double v) {
    ASSERT_EQ(lists_.insert(l, -1, nullptr, 0, 'N', {.num = v}), 0);
  }
  // A matrix whose variable i has the row list rows[i].
  SLIST* matrix(const std::vector<std::string>& names, const std::vector<SLIST*>& rows) {
    // rows must be at least as long as names. A list may appear in it more than once.
    SLIST* m = list();
    for (std::size_t i = 0; i < names.size(); ++i) sub(m, names[i], rows[i]);
    return m;
  }
  HostLists& lists() { return lists_; }

 private:
  void add(SLIST* l, const std::string& name, char kind, const SlistValue& v) {
    // Position -1 puts the item at the end, so items stand in the order of the calls. A failed
    // insertion is recorded and returns from this helper alone; the builder goes on.
    ASSERT_EQ(lists_.insert(l, -1, name.data(), static_cast<int32_t>(name.size()), kind, v), 0)
        << name << " " << kind;
  }
  HostLists& lists_;
  slist_ctx* ctx_;
};

using Build = std::function<SLIST*(Builder&)>;

// The list and every list reached from it, item by item, without list ids:
// a sublist is named by the order in which the walk first reached it.
std::vector<std::string> dump(HostLists& lists, const SLIST* list) {
  // Gives a missing list a dump of its own, so two calls that both made no report compare equal.
  if (list == nullptr) return {"<none>"};
  std::vector<std::string> out;
  std::map<const SLIST*, std::size_t> label{{list, 0}};
  std::vector<const SLIST*> queue{list};
  // The queue grows while it is walked, hence an index and not an iterator. Each list enters once,
  // so lists that contain themselves or each other still end the walk.
  for (std::size_t k = 0; k < queue.size(); ++k) {
    out.push_back("list " + std::to_string(k) + ", " + std::to_string(queue[k]->count) + " items");
    for (const slist_item* item = queue[k]->first; item != nullptr; item = item->next) {
      std::string line = "  ";
      // An unnamed item and one with an empty name print differently, as the cases below use both.
      line += item->name != nullptr ? "'" + std::string(item->name->text, item->name->length) + "'"
                                    : std::string("<unnamed>");
      line += ' ';
      line += item->kind;
      line += ' ';
      char bits[32];
      switch (item->kind) {
        case 'N':
        case '#':
          // The bit pattern is printed, so the comparison is exact to the last bit and tells -0
          // from 0; 0.25 prints as 3fd0000000000000.
          std::snprintf(
              bits, sizeof bits, "%016llx",
              static_cast<unsigned long long>(std::bit_cast<uint64_t>(lists.item_number(item))));
          line += bits;
          break;
        case 'I': line += std::to_string(item->value.whole); break;
        case 'S': line += std::to_string(item->value.half); break;
        case 'B': line += std::to_string(item->value.byte); break;
        case 'L':
        case 'O': {
          const SLIST* sub = lists.from_id(item->value.list_id);
          if (sub == nullptr) {
            line += "<no list>";
            break;
          }
          // The queue's size is the index this list will get if it is new; a list already met
          // keeps its first number. Rows {s, s, c} print as list 1, list 1, list 2, which shows
          // the sharing without ids that differ between the copies.
          auto [it, fresh] = label.emplace(sub, queue.size());
          if (fresh) queue.push_back(sub);
          line += "list " + std::to_string(it->second);
          break;
        }
        default:
          line += item->value.text.text != nullptr
                      ? "'" + std::string(item->value.text.text, item->value.text.length) + "'"
                      : std::string("<no text>");
      }
      out.push_back(line);
    }
  }
  return out;
}

class MatedLists : public testing::Test {
 protected:
  void SetUp() override {
    // The reference calls the host services from the test program itself, and these work through
    // mcn_host_object, so the state must be stored before a Reference is used.
    mcn_store_module_state(host.object(), nullptr);
    module = &loader.load("qelmated");
    ASSERT_TRUE(module->entry_ran()) << module->problem;
  }
  // Runs before the fixture's host is destroyed, so no pointer to it stays behind for the next
  // test.
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  HostLists& lists() { return host.part<HostLists>(); }
  slist_ctx* ctx() { return host.part<HostRoutines>().context(); }

  std::vector<std::string> dump_of(const SLIST* list) { return dump(lists(), list); }

  // The catalog text of a message of table 421.
  std::string message(int32_t number) {
    const char* text = nullptr;
    int32_t length = 0;
    // The service comes back untyped and the cast is unchecked: this signature has to match the
    // host's message lookup.
    auto lookup = reinterpret_cast<int32_t (*)(int32_t, int32_t, const char**, int32_t*)>(
        host.service(0, 95));
    if (lookup(421, number, &text, &length) != 0) return "<no message>";
    return std::string(text, static_cast<std::size_t>(length));
  }

  // A new list at each call, so the module and the reference do not share operands. The PARAMETER
  // of 2 makes MULTMAT double every element. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  SLIST* operands() {
    SLIST* list = lists().create(ctx(), 84);
    EXPECT_EQ(lists().insert(list, -1, "PARAMETER", 9, 'N', {.num = 2}), 0);
    return list;
  }

  // Runs routine 1 or 2 in the module and in the reference, each on a matrix
  // of its own from `build`, and compares what they answered and left. With
  // a fault, the module's call meets the failure of that allocation attempt
  // (`met` tells whether it came to it): it then either fails as out of
  // memory, leaving the matrix alone, or answers as the reference does.
  void compare(int routine, const Build& build, uint64_t fault = 0, bool* met = nullptr,
               bool* out_of_memory = nullptr) {
    Builder builder(lists(), ctx());
    // Both copies are built before the call, so whatever the module does to its own lists cannot
    // leak into the building of the other.
    SLIST* ours = build(builder);
    SLIST* theirs = build(builder);
    ASSERT_EQ(dump_of(ours), dump_of(theirs)) << "the two copies differ before the call";
    const std::vector<std::string> before = dump_of(ours);

    RoutineCall call;
    call.add_list(ours);
    if (routine == 2) {
      call.add_text("MULTMAT");
      call.add_list(operands());
    }
    call.add_missing_number();
    const int32_t report_arg = call.add_missing_list_id();
    const int32_t rc = call.add_result();
    const int32_t msg = call.add_text_result();
    // The operands and arguments are in place by now, so the count taken here covers the attempts
    // of the call alone.
    const uint64_t attempts = host.faults().attempts();
    host.faults().fail_nth(fault);
    ASSERT_EQ(host.part<HostRoutines>().call(module, routine, call), 0);
    // Disarmed before the reference runs, which must not meet the fault.
    host.faults().clear();
    // With 100 attempts before and 103 after, a fault on the 3rd was met and one on the 4th was
    // not.
    const bool reached = fault > 0 && host.faults().attempts() - attempts >= fault;
    if (met != nullptr) *met = reached;
    if (out_of_memory != nullptr) *out_of_memory = call.number(rc) == failed;
    // An answer of out of memory ends the comparison here, since the reference met no fault and
    // would answer otherwise. Any other answer under a fault must agree with the reference in
    // full.
    if (fault > 0 && call.number(rc) == failed) {
      EXPECT_TRUE(reached) << "out of memory without a failed allocation";
      EXPECT_EQ(call.text(msg), message(routine == 1 ? 2001 : 141));
      EXPECT_EQ(dump_of(ours), before) << "nothing written without memory";
      return;
    }

    SLIST* expected_report = nullptr;
    Reference reference(theirs, ctx());
    const Answer expected = routine == 1 ? reference.properties(&expected_report)
                                         : reference.multiply(operands(), &expected_report);

    // Compared exactly, as are the dumps: the module has to do the same arithmetic in the same
    // order, not merely come close.
    EXPECT_EQ(call.number(rc), expected.rc);
    EXPECT_EQ(call.text(msg), message(expected.message));
    const std::vector<std::string> after = dump_of(ours);
    EXPECT_EQ(after, dump_of(theirs));
    // The agreement above would also hold if both had changed their lists alike; this rules that
    // out.
    if (expected.rc == invalid) {
      EXPECT_EQ(after, before) << "a refused matrix is left alone";
    }
    // An argument left unchanged means no report was made. It becomes a null list, to match the
    // null that the reference leaves when it stops early.
    SLIST* report = call.changed(report_arg) ? lists().from_id(call.list_id(report_arg)) : nullptr;
    EXPECT_EQ(dump_of(report), dump_of(expected_report));
  }

  // Declared before the loader that refers to it, so it is built first and destroyed last.
  AssembledHost host;
  ModuleLoader loader{host, QEL_MODULE_DIR};
  const LoadedModule* module = nullptr;
};

// A full row of a dense matrix under the given item names.
SLIST* full_row(Builder& b, const std::vector<std::string>& names, const std::vector<double>& a) {
  SLIST* row = b.list();
  for (std::size_t j = 0; j < names.size(); ++j) b.num(row, names[j], a[j]);
  return row;
}

TEST_F(MatedLists, AwkwardMatricesReadAndWrittenAsByNamedCalls) {
  struct Case {
    const char* what;
    // Called twice for each comparison, so it must make new lists every time and give the same
    // content.
    Build build;
  };
  const double inf = HUGE_VAL;
  const Case cases[] = {
      {"names differing in case and trailing blanks",
       [](Builder& b) {
         SLIST* a = b.list();
         b.num(a, "ALPHA ", 4), b.num(a, "Beta", 1), b.num(a, "gamma  ", 0.5);
         SLIST* be = b.list();
         b.num(be, "alpha", 1), b.num(be, "BETA", 3), b.num(be, "Gamma", 0.25);
         SLIST* g = b.list();
         b.num(g, "gamma", 2), b.num(g, "beta   ", 0.25), b.num(g, "ALPHA", 0.5);
         return b.matrix({"Alpha", "beta ", "GAMMA"}, {a, be, g});
       }},
      {"an empty name and one of blanks, letters past ASCII",
       [](Builder& b) {
         // Variable "" meets an item of three blanks, equal once trimmed. Bytes c9 and e9 match
         // only through the upcase table. Both rows hold 1 for the pair, so a failed match shows
         // in the items written, not in the value read.
         SLIST* e = b.list();
         b.num(e, "   ", 3), b.num(e, "\xc9T\xc9", 1);
         SLIST* x = b.list();
         b.num(x, "", 1), b.num(x, "\xe9t\xe9 ", 5);
         return b.matrix({"", "\xe9t\xe9"}, {e, x});
       }},
      {"a variable repeated in another case",
       [](Builder& b) {
         // Without their case and blanks the names are A, B, A, so the third one refuses the
         // matrix.
         SLIST* r = full_row(b, {"A", "B"}, {2, 1});
         SLIST* s = full_row(b, {"A", "B"}, {1, 2});
         SLIST* t = full_row(b, {"A", "B"}, {1, 2});
         return b.matrix({"A", "b", "a "}, {r, s, t});
       }},
      {"rows missing items, mirrored from the other row",
       [](Builder& b) {
         // (A, B) comes from row B and is 1, (B, C) from row C and is 0.25, while (A, C) is 0.5
         // from row A itself. The write then adds the items that were lacking.
         SLIST* a = b.list();
         b.num(a, "A", 4), b.num(a, "C", 0.5);
         SLIST* be = b.list();
         b.num(be, "B", 3), b.num(be, "A", 1);
         SLIST* c = b.list();
         b.num(c, "B", 0.25), b.num(c, "C", 2);
         return b.matrix({"A", "B", "C"}, {a, be, c});
       }},
      {"items of kinds I, S, B, # and C",
       [](Builder& b) {
         // Mirrored items hold different values, -1 against 7 and 0.5 against 9, so the result
         // shows which row's item was taken as a number.
         SLIST* a = b.list();
         b.whole(a, "A", 'I', 4), b.whole(a, "B", 'S', -1), b.text(a, "C", 'C', "x");
         SLIST* be = b.list();
         b.stored(be, "A", 7), b.whole(be, "B", 'B', 3), b.stored(be, "C", 0.5);
         SLIST* c = b.list();
         b.num(c, "A", 0.25), b.whole(c, "B", 'S', 9), b.whole(c, "C", 'B', 2);
         return b.matrix({"A", "B", "C"}, {a, be, c});
       }},
      {"list and other text kinds where a number is read",
       [](Builder& b) {
         SLIST* other = b.list();
         SLIST* a = b.list();
         b.num(a, "A", 2), b.sub(a, "B", other), b.num(a, "B", 5), b.text(a, "C", 'P', "p");
         b.num(a, "D", 0.2);
         SLIST* be = b.list();
         b.num(be, "A", 1), b.num(be, "B", 3), b.text(be, "C", '$', "d"), b.num(be, "D", 0.3);
         SLIST* c = full_row(b, {"A", "B", "C"}, {0.5, 0.75, 4});
         SLIST* d = b.list();
         b.sub(d, "A", other, 'O'), b.text(d, "B", 'T', "t"), b.num(d, "C", 0.1), b.num(d, "D", 5);
         return b.matrix({"A", "B", "C", "D"}, {a, be, c, d});
       }},
      {"the first item of a name not a number in either row",
       [](Builder& b) {
         SLIST* a = b.list();
         b.num(a, "A", 2), b.text(a, "B", 'C', "no"), b.num(a, "B", 1);
         SLIST* be = b.list();
         b.text(be, "A", 'T', "no"), b.num(be, "A", 1), b.num(be, "B", 2);
         return b.matrix({"A", "B"}, {a, be});
       }},
      {"duplicate items of one name in a row",
       [](Builder& b) {
         SLIST* a = b.list();
         b.num(a, "A", 4), b.num(a, "B", 1), b.num(a, "b", 9), b.num(a, "A ", 100);
         SLIST* be = b.list();
         b.num(be, "B", 3), b.num(be, "A", 7), b.num(be, "B", 50);
         return b.matrix({"A", "B"}, {a, be});
       }},
      {"two variables whose rows are one list, lacking a third",
       [](Builder& b) {
         // (A, C) and (B, C) come from row C. The shared list is written for A and then for B, so
         // it ends up holding B's row with C added.
         SLIST* shared = b.list();
         b.num(shared, "A", 4), b.num(shared, "B", 1);
         SLIST* c = full_row(b, {"A", "B", "C"}, {0.5, 0.25, 2});
         return b.matrix({"A", "B", "C"}, {shared, shared, c});
       }},
      {"every variable's row one list",
       [](Builder& b) {
         // The matrix read is [[3, 1], [1, 1]]. Routine 1 writes the inverse's row for X and then
         // the one for Y over it, leaving about X = -0.5 and Y = 1.5.
         SLIST* shared = full_row(b, {"X", "Y"}, {3, 1});
         return b.matrix({"X", "Y"}, {shared, shared});
       }},
      {"items named by no variable, unnamed and empty-named items",
       [](Builder& b) {
         SLIST* a = b.list();
         b.num(a, "JUNK", 1), b.unnamed(a, 5), b.num(a, "A", 2), b.num(a, "", 3), b.num(a, "B", 1),
             b.text(a, "OTHER", 'C', "text");
         SLIST* be = b.list();
         b.unnamed(be, 6), b.num(be, "B", 2), b.num(be, "A", 8), b.num(be, "ZZ", 9);
         return b.matrix({"A", "B"}, {a, be});
       }},
      {"an empty row",
       [](Builder& b) {
         // (B, B) has no other row to come from, so the matrix is refused.
         SLIST* a = full_row(b, {"A", "B"}, {2, 1});
         return b.matrix({"A", "B"}, {a, b.list()});
       }},
      {"a row that is the matrix itself",
       [](Builder& b) {
         // Put together by hand, since the list must exist before it can be added to itself. In
         // the dump its item A reads list 0.
         SLIST* m = b.list();
         SLIST* be = full_row(b, {"A", "B"}, {1, 2});
         b.sub(m, "A", m);
         b.sub(m, "B", be);
         return m;
       }},
      {"a row that is another variable's sublist item",
       [](Builder& b) {
         SLIST* be = full_row(b, {"A", "B"}, {1, 2});
         SLIST* a = b.list();
         b.num(a, "A", 3), b.sub(a, "B", be);
         return b.matrix({"A", "B"}, {a, be});
       }},
      {"missing, infinite and NaN values give way to the mirrored row",
       [inf](Builder& b) {
         // Each value of rows A and B that is not finite has a finite twin: (A, B) becomes 1, (A,
         // C) 0.5 and (B, C) 0.25.
         SLIST* a = b.list();
         b.num(a, "A", 2), b.num(a, "B", inf), b.num(a, "C", NAN);
         SLIST* be = b.list();
         b.num(be, "A", 1), b.num(be, "B", 3), b.num(be, "C", b.lists().host().missing_value());
         SLIST* c = full_row(b, {"A", "B", "C"}, {0.5, 0.25, 4});
         return b.matrix({"A", "B", "C"}, {a, be, c});
       }},
      {"an element out of range",
       [](Builder& b) {
         // 2^512 is finite, so it counts as found and the 1 in row B is not consulted; the range
         // check then refuses it.
         SLIST* a = full_row(b, {"A", "B"}, {2, std::ldexp(1.0, 512)});
         SLIST* be = full_row(b, {"A", "B"}, {1, 2});
         return b.matrix({"A", "B"}, {a, be});
       }},
      {"a singular matrix",
       [](Builder& b) {
         // 1 * 4 - 2 * 2 = 0. Routine 1 answers singular and writes nothing, while routine 2
         // writes the doubled matrix.
         SLIST* a = full_row(b, {"A", "B"}, {1, 2});
         SLIST* be = full_row(b, {"A", "B"}, {2, 4});
         return b.matrix({"A", "B"}, {a, be});
       }},
      {"a matrix item that is no list",
       [](Builder& b) {
         SLIST* m = b.list();
         b.sub(m, "A", full_row(b, {"A"}, {1}));
         b.num(m, "B", 1);
         return m;
       }},
      {"ten variables, rows reversed, in other cases, halves and duplicates",
       [](Builder& b) {
         const qel::test::Dense a = qel::test::well_conditioned(10);
         std::vector<std::string> names;
         for (int i = 0; i < 10; ++i) names.push_back("Var" + std::to_string(i));
         std::vector<SLIST*> rows;
         for (int i = 0; i < 10; ++i) {
           SLIST* row = b.list();
           for (int j = 9; j >= 0; --j) {
             // Skipped just above the diagonal's side, such as (0, 3); row 3 always holds its
             // Var0, so each element keeps one source.
             if (i < j && (i + j) % 3 == 0) continue;  // taken from row j
             b.num(row, j % 2 != 0 ? "VAR" + std::to_string(j) + "  " : "var" + std::to_string(j),
                   a[i][j]);
           }
           // Rows 1, 4 and 7 skipped that variable above, as 1 + 2 is divisible by 3. There this
           // -1 is the one item of the name and becomes the element; in the other rows it follows
           // the first item.
           b.num(row, names[(i + 1) % 10], -1);  // a second item of one name
           // Names such as Var10 begin like Var1, so a match on the start of a name alone would
           // show.
           b.text(row, "Var" + std::to_string(10 + i), 'C', "not a variable");
           rows.push_back(row);
         }
         return b.matrix(names, rows);
       }},
  };
  for (const Case& c : cases)
    for (int routine : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.what << ", routine " << routine);
      compare(routine, c.build);
    }
}

// Rows made at random of every awkward item: variables' items under other
// cases and trailing blanks, duplicates, items of other kinds, items named by
// no variable, unnamed items, missing items, and rows shared by variables.
TEST_F(MatedLists, RandomAwkwardRowsReadAndWrittenAsByNamedCalls) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const Build build = [seed](Builder& b) {
      // The generator is seeded inside the builder, so both copies draw the same numbers and come
      // out alike.
      std::mt19937 rng(seed);
      // From 3 to 14 variables.
      const int n = 3 + static_cast<int>(rng() % 12);
      const qel::test::Dense a = qel::test::well_conditioned(static_cast<std::size_t>(n));
      std::vector<std::string> names;
      for (int i = 0; i < n; ++i) names.push_back("v" + std::to_string(i) + "x");
      const auto spelled = [&](int j) {
        std::string s = names[static_cast<std::size_t>(j)];
        if (rng() % 2 != 0) s[0] = 'V';
        if (rng() % 3 == 0) s += std::string(1 + rng() % 3, ' ');
        return s;
      };
      std::vector<SLIST*> rows;
      for (int i = 0; i < n; ++i) {
        // The shared row was made for an earlier variable, so its item for this one may be of any
        // kind or absent. The diagonal element then may have no other source, and the matrix may
        // be refused; both sides must agree on that too.
        if (i > 0 && rng() % 8 == 0) {  // the row of an earlier variable
          rows.push_back(rows[rng() % static_cast<std::size_t>(i)]);
          continue;
        }
        SLIST* row = b.list();
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) order[static_cast<std::size_t>(j)] = j;
        std::shuffle(order.begin(), order.end(), rng);
        for (int j : order) {
          const double v = a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
          // Items of earlier variables and the diagonal are numbers; the others
          // may be anything, their elements then coming from the later row.
          switch (j <= i ? 7 + rng() % 2 : rng() % 12) {
            case 0: break;  // no item
            // The value is cut to a whole number of quarters and not scaled back, so it usually
            // differs from the one in the mirrored row and shows which was read.
            case 1: b.whole(row, spelled(j), 'I', static_cast<int64_t>(v * 4)); break;
            case 2: b.text(row, spelled(j), 'C', "c"); break;
            case 3: b.stored(row, spelled(j), v); break;
            case 4: b.num(row, spelled(j), v), b.num(row, spelled(j), v + 1); break;
            case 5: b.num(row, "other" + std::to_string(j), v); break;
            case 6: b.unnamed(row, v); break;
            // The number stands first and the text after it, which lets this form serve the
            // diagonal and earlier variables as well.
            case 7: b.num(row, spelled(j), v), b.text(row, spelled(j), 'C', "late"); break;
            default: b.num(row, spelled(j), v);
          }
        }
        if (rng() % 2 == 0) b.num(row, spelled(i), a[i][i]);  // a late duplicate
        rows.push_back(row);
      }
      return b.matrix(names, rows);
    };
    for (int routine : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", routine " << routine);
      compare(routine, build);
    }
  }
}

// Every allocation of a call fails once in turn: the work storage the call
// cannot do without fails it as out of memory; the room that lets the write
// set items by position only sends the write back to setting them by name.
TEST_F(MatedLists, AFailedAllocationFailsTheCallOrLeavesItsAnswerAlone) {
  const Build shared_rows = [](Builder& b) {
    SLIST* shared = b.list();
    b.num(shared, "a", 4), b.text(shared, "B", 'C', "x"), b.num(shared, "B ", 1);
    SLIST* c = full_row(b, {"A", "B", "C"}, {0.5, 0.25, 2});
    return b.matrix({"A", "B", "C"}, {shared, shared, c});
  };
  // Taken before the first call and compared after the last, so a work block kept by any call in
  // between shows as a difference.
  const uint64_t blocks = host.allocator().live_blocks();
  for (int routine : {1, 2}) {
    int refused = 0, answered = 0;
    const bool completed =
        qel::test::sweep_faults(host.faults(), 40, [&](uint64_t n, bool& failed) {
          SCOPED_TRACE(testing::Message() << "routine " << routine << ", allocation " << n);
          bool out_of_memory = false;
          compare(routine, shared_rows, n, &failed, &out_of_memory);
          // A fault that the call did not reach counts on neither side.
          refused += failed && out_of_memory;
          answered += failed && !out_of_memory;
        });
    EXPECT_TRUE(completed);
    EXPECT_GE(refused, 1) << "routine " << routine;
    // Exactly two allocations may fail without failing the call. A change that adds, merges or
    // drops such optional storage has to change this number.
    EXPECT_EQ(answered, 2) << "routine " << routine << ": the rows and positions read";
    SCOPED_TRACE("after the sweep, without faults");
    compare(routine, shared_rows);
  }
  EXPECT_EQ(host.allocator().live_blocks(), blocks) << "work storage freed on every path";
}

}  // namespace mated_lists_test
}  // namespace
