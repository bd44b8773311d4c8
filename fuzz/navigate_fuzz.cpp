// Fuzz target for the navigation command of qelriskg (window method slot 6):
// each input is a sequence of commands applied through the window-method
// driver to a plotted display, as a user's selector sends them.
//
// Input format:
//   byte 0      the member plotted: even NAV.PLCURVE, odd NAV.SIMDENS (whose
//               companions SIMSTAT and SIMRFIM move with it)
//   then, for each command (at most kMaxCommands):
//     1 byte    n, the length of the command text
//     n bytes   the command text (a keyword, any bytes)
//     4 bytes   a, int32 little-endian
//     4 bytes   b, int32 little-endian
//   A command cut short by the end of the input takes the bytes there are,
//   its missing bytes as 0.
//
// The library NAV is written once per process: PLCURVE by NAME, RESULTNAME
// and the cross classification PORTFOLIO (with "+" totals, five groups);
// SIMDENS and SIMSTAT by RESULTNAME and PORTFOLIO (four groups), SIMRFIM
// lacking the group (Total, A); PROPERS naming PORTFOLIO. Each member is
// plotted once, on a display object of its own (a plot takes far longer than
// a sequence of commands); every input then starts from the state the check
// below has found equal to a fresh plot's.
//
// Besides the sanitizers it checks, after every sequence, that BYFIRST
// answers 0 and leaves the lists a fresh plot of the member shows (its
// first group): DISPLAY's COORDS and BYGROUP, compared as text with list ids
// left out, and BYLINE as BYFIRST leaves it on a fresh plot (a BY-level move
// shows a blank BY line where the plot shows the navigator's), and the
// selector's BYSELECT and CCSELECT as BYFIRST leaves them on a fresh plot
// (a move writes each entry's VALNO and VALUE over what the plot put
// there); and that no host list or data set is left over beside those of
// the two plots.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "abi/host_list.h"
#include "fuzz/fuzz_support.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "platform/store/ds_reader.h"
#include "platform/store/member.h"
#include "src/displays/riskg/context.h"
#include "tests/support/result_sets.h"
#include "tests/support/slist_shape.h"

namespace {

using qel::fuzz::fail;
using qel::platform::HostLists;
using qel::platform::RoutineCall;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;

constexpr std::size_t kMaxCommands = 64;
const char* const kMembers[] = {"NAV.PLCURVE", "NAV.SIMDENS"};

// What a display shows of its group, as text.
struct Shown {
  std::vector<std::string> coords;
  std::vector<std::string> bygroup;
  std::string byline;
  std::vector<std::string> byselect;
  std::vector<std::string> ccselect;
  bool operator==(const Shown&) const = default;
};

struct Session {
  std::filesystem::path root;
  std::unique_ptr<qel::platform::ModuleLoader> loader;
  const qel::platform::LoadedModule* module = nullptr;
  slist_ctx* lists = nullptr;
  // Per member: its display object, and what BYFIRST shows on its fresh plot.
  std::unique_ptr<WindowObject> object[2];
  Shown first[2];
  // What the host holds with both members plotted.
  std::size_t host_lists = 0;
  uint64_t data_sets = 0;
};

HostLists& host_lists() { return qel::fuzz::fuzz_host().host.part<HostLists>(); }
WindowMethods& methods() { return qel::fuzz::fuzz_host().host.part<WindowMethods>(); }

rskg_context* context_of(const WindowObject& on) {
  return on.instance.holder != nullptr ? static_cast<rskg_context*>(on.instance.holder->context)
                                       : nullptr;
}

std::string text_item(SLIST* list, const char* name) {
  const char* t = nullptr;
  int16_t length = 0;
  if (list == nullptr ||
      host_slist_get_char(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &t, &length,
                          nullptr, 0) != 0 ||
      t == nullptr)
    return "<none>";
  return std::string(t, static_cast<std::size_t>(length));
}

Shown shown(const WindowObject& on) {
  const rskg_context* c = context_of(on);
  if (c == nullptr || c->display == nullptr || c->coords == nullptr || c->bygroup == nullptr)
    fail("the display has lost its lists");
  if (c->byselect == nullptr || c->ccselect == nullptr) fail("the selector has lost its lists");
  return {fixture::shape(host_lists(), c->coords), fixture::shape(host_lists(), c->bygroup),
          text_item(c->display, "BYLINE"), fixture::shape(host_lists(), c->byselect),
          fixture::shape(host_lists(), c->ccselect)};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Where two showings first differ, for the failure's text.
std::string difference(const Shown& want, const Shown& got) {
  if (want.byline != got.byline)
    return "BYLINE \"" + got.byline + "\", want \"" + want.byline + "\"";
  if (want.bygroup != got.bygroup)
    return "BYGROUP\n" + joined(got.bygroup) + "want\n" + joined(want.bygroup);
  if (want.byselect != got.byselect)
    return "BYSELECT\n" + joined(got.byselect) + "want\n" + joined(want.byselect);
  if (want.ccselect != got.ccselect)
    return "CCSELECT\n" + joined(got.ccselect) + "want\n" + joined(want.ccselect);
  return "COORDS\n" + joined(got.coords) + "want\n" + joined(want.coords);
}

void plot(Session& s, int member) {
  RoutineCall c(s.lists);
  const int32_t rc = c.add_return_code();
  const int32_t msg = c.add_text_result();
  c.add_text(kMembers[member]);
  c.add_text("");
  if (methods().call(s.module, 3, *s.object[member], "plot", c) != 0 || c.list_id(rc) != 0)
    fail(std::string("the plot of ") + kMembers[member] + " failed", std::string(c.text(msg)));
}

// The command's answer and its text; fails when the driver refuses the call.
struct Answer {
  int32_t rc;
  std::string text;
};
Answer navigate(Session& s, int member, const std::string& command, int32_t a, int32_t b) {
  RoutineCall c(s.lists);
  const int32_t rc = c.add_return_code();
  const int32_t msg = c.add_text_result();
  c.add_text(command);
  c.add_int(a);
  c.add_int(b);
  if (methods().call(s.module, 6, *s.object[member], "navigate", c) != 0)
    fail("the driver refused the navigation call", command);
  return {c.list_id(rc), std::string(c.text(msg))};
}

Session& session() {
  static Session* s = [] {
    auto* made = new Session;
    qel::fuzz::FuzzHost& h = qel::fuzz::fuzz_host();
    made->root = qel::fuzz::process_directory("qel-navigate-fuzz");
    std::error_code ec;
    std::filesystem::create_directories(made->root / "C" / "nav", ec);
    auto& librefs = h.host.part<qel::platform::HostLibrefs>();
    if (ec || !h.host.part<qel::platform::HostPaths>().set_root(made->root) ||
        librefs.assign("NAV", "C:\\nav", {}, 0) != 0)
      fail("the library NAV could not be assigned");
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(session().root, e);
    });
    namespace results = fixture::results;
    const qel::store::Library lib = qel::store::library_of(*librefs.find("NAV"));
    const std::vector<results::PortfolioGroup> books{
        {"BOOK1", "+"}, {"BOOK1", "A"}, {"BOOK1", "B"}, {"BOOK2", "+"}, {"BOOK2", "A"}};
    const std::vector<results::PortfolioGroup> sims{
        {"Total", "+"}, {"Total", "A"}, {"Rates", "+"}, {"Rates", "A"}};
    if (results::pl_curve_portfolios(lib, books) != 0 ||
        results::sim_portfolios(lib, "SIMDENS", sims) != 0 ||
        results::sim_portfolios(lib, "SIMSTAT", sims) != 0 ||
        results::sim_portfolios(lib, "SIMRFIM", {sims[0], sims[2], sims[3]}) != 0 ||
        results::properties(lib, {"PORTFOLIO"}, "EUR") != 0)
      fail("the library NAV could not be written");

    made->loader = std::make_unique<qel::platform::ModuleLoader>(h.host, QEL_MODULE_DIR);
    made->module = &made->loader->load("qelriskg");
    if (!made->module->entry_ran()) fail("qelriskg did not load", made->module->problem);
    made->lists = host_lists().new_context("NAVFUZZ");
    for (int member : {0, 1}) {
      made->object[member] = methods().make_object(41.0 + member);
      RoutineCall init(made->lists);
      if (methods().call(made->module, 0, *made->object[member], "_init", init) != 0)
        fail("_init failed");
      plot(*made, member);
      const WindowObject& on = *made->object[member];
      const rskg_context* c = context_of(on);
      if (c->nby < 2 || (member == 1 && (c->nav[1] == nullptr || c->nav[2] == nullptr)))
        fail(std::string("the plot of ") + kMembers[member] + " is not the one fuzzed");
      const Shown plotted = shown(on);
      if (navigate(*made, member, "BYFIRST", 0, 0).rc != 0) fail("BYFIRST refused on a fresh plot");
      Shown& first = made->first[member];
      first = shown(on);
      if (first.coords != plotted.coords || first.bygroup != plotted.bygroup)
        fail("BYFIRST on a fresh plot moved the display: " + difference(plotted, first));
    }
    made->host_lists = host_lists().list_count();
    made->data_sets = qel::store::ds_live_handles();
    h.host.log().clear();
    return made;
  }();
  return *s;
}

// Reads the input's commands.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text(std::size_t n) {
    const std::size_t take = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), take);
    at_ += take;
    return out;
  }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Session& s = session();
  Reader in(data, size);
  const int member = in.byte() % 2;

  std::string what = kMembers[member];
  for (std::size_t i = 0; i < kMaxCommands && in.more(); ++i) {
    const std::string command = in.text(in.byte());
    const int32_t a = in.int32();
    const int32_t b = in.int32();
    const Answer answer = navigate(s, member, command, a, b);
    what += " | " + command + " " + std::to_string(a) + " " + std::to_string(b) + " -> " +
            std::to_string(answer.rc);
  }

  const Answer first = navigate(s, member, "BYFIRST", 0, 0);
  if (first.rc != 0)
    fail("BYFIRST answered " + std::to_string(first.rc) + " \"" + first.text + "\"; the log:\n" +
             joined(qel::fuzz::fuzz_host().host.log().lines()) + "after",
         what);
  if (const Shown got = shown(*s.object[member]); !(got == s.first[member]))
    fail("BYFIRST shows other lists than on a fresh plot: " + difference(s.first[member], got),
         what);
  if (host_lists().list_count() != s.host_lists)
    fail("after BYFIRST the host holds " + std::to_string(host_lists().list_count()) +
             " lists, with the fresh plots " + std::to_string(s.host_lists),
         what);
  if (qel::store::ds_live_handles() != s.data_sets)
    fail("after BYFIRST " + std::to_string(qel::store::ds_live_handles()) +
             " data sets are open, with the fresh plots " + std::to_string(s.data_sets),
         what);
  qel::fuzz::fuzz_host().host.log().clear();
  return 0;
}
