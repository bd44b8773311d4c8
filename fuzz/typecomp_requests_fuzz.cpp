// Fuzz target for the requests of the type components' Set and Names
// operations: counterparty, mitigation and instrument types and portfolio
// data sources. The first byte picks the operation (its value modulo 8: the
// four Sets, then the four Names) and, for the data sources, the kind text
// (the byte divided by 8, modulo the rows of kKinds); the rest, up to its
// first NUL, is the inputXML (a one-byte input passes a null one).
//
// The operations run in a call state entered on a Risk request handle's
// control, as the method adapter enters it, over the real appendage B module
// and kernel. The handle's environment ENVS.TYPES is made and opened through
// NewEnvironment, and holds, set through the components' own Set operations:
// counterparty types CPT1 (variables CX and CY, a SCORE action, a scoring
// model) and CPT2 under it, a mitigation type MT1, an instrument type BOND
// (variables, actions, numeric and character defaults, alias) and a
// counterparty data source CDS1 with a variable mapping. After a Set the
// types and data sources an input added go and the fixture's are set again,
// so that every input meets the same environment.
//
// Besides the sanitizers it checks that
// - every reply is list XML that the reader takes, but the empty text of
//   length 0 a Set answers when it got no request;
// - every reply has a numeric status, but a TDATA Set's, which calls no
//   slot;
// - an input leaves no host list, pool, catalog or entry handle, data set or
//   binding behind, and no appendage-B status unreleased;
// - once the fixture is put back, the kernel allocator holds as many blocks
//   as before the input.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "abi/appendage_b_records.h"
#include "fuzz/fuzz_support.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/parts.h"
#include "platform/store/catalog_services.h"
#include "platform/store/ds_reader.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"
#include "src/typecomps/counterparty/counterparty.h"
#include "src/typecomps/datasources/datasources.h"
#include "src/typecomps/instrument/instrument.h"
#include "src/typecomps/mitigation/mitigation.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_root.h"

namespace {

using qel::fuzz::fail;
namespace tc = qel::typecomps;

constexpr char kEnv[] = "ENVS.TYPES";

// The kind texts a data-source operation is given: the three kinds, and
// texts around them (none, empty, cut short, longer, lower case).
constexpr const char* kKinds[] = {"COUNTERPARTY", "MITIGATION",   "TDATA",        nullptr, "",
                                  "COUNTERPART",  "MITIGATIONS", "counterparty"};

enum Op { cpty_set, mitig_set, instr_set, pds_set, cpty_names, mitig_names, instr_names, pds_names };
constexpr const char* kOpNames[] = {"CounterpartyTypes Set",    "MitigationTypes Set",
                                    "InstrumentTypes Set",      "PortfolioDataSources Set",
                                    "CounterpartyTypes Names",  "MitigationTypes Names",
                                    "InstrumentTypes Names",    "PortfolioDataSources Names"};

std::string list_doc(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
         items + "</L>";
}

// The fixture's entries, set again after every Set input: the operation, the
// kind text for a data source, the request.
struct FixtureSet {
  Op op;
  const char* kind;
  std::string items;
};
const std::vector<FixtureSet>& fixture_sets() {
  static const std::vector<FixtureSet> sets = {
      {cpty_set, nullptr,
       "<S n=\"NAME\">CPT1</S><S n=\"DESC\">a party</S><S n=\"WEV_MODEL\">MODEL1</S>"
       "<L n=\"ACTIONS\"><L n=\"SCORE\"><S>SCOREIT</S></L></L>"
       "<L n=\"VARIABLES\"><S>CX</S><S>CY</S></L>"},
      {cpty_set, nullptr,
       "<S n=\"NAME\">CPT2</S><S n=\"SUPER\">CPT1</S><S n=\"DESC\">a second party</S>"},
      {mitig_set, nullptr,
       "<S n=\"NAME\">MT1</S><S n=\"DESC\">a cover</S>"
       "<L n=\"ACTIONS\"><L n=\"MITIGATE\"><S>COVERIT</S></L></L>"
       "<L n=\"VARIABLES\"><S>MX</S></L>"},
      {instr_set, nullptr,
       "<S n=\"NAME\">BOND</S><S n=\"DESC\">a bond</S><S n=\"VALRECORD\">CASHFLOWS</S>"
       "<L n=\"VARIABLES\"><S>X</S><S>Y</S></L>"
       "<L n=\"ACTIONS\"><L n=\"PRICE\"><S>PRICER</S></L><L n=\"INPUT\"><S>IN1</S></L></L>"
       "<L n=\"DEFAULTS\"><N n=\"X\">1.5</N><S n=\"Y\">AAA</S></L><N n=\"ALIAS\">7</N>"},
      {pds_set, "COUNTERPARTY",
       "<S n=\"NAME\">CDS1</S><S n=\"DESC\">parties</S><S n=\"LOCATION\">L.M</S>"
       "<S n=\"CLASSNAME\">CPT1</S>"
       "<L n=\"VARIABLES\"><L><S n=\"VARNAME\">CX</S><S n=\"NAME\">COLX</S></L></L>"},
  };
  return sets;
}

struct Session {
  RSKAPIZYT_HANDLE* handle = nullptr;
  comp_control* control = nullptr;
  std::filesystem::path root;
  // The names each family holds with the fixture, by the kinds of appendage
  // B's tables: counterparty and mitigation types, instrument types,
  // counterparty and mitigation data sources.
  std::array<std::set<std::string>, 5> names;
  uint64_t kernel_blocks = 0;
};

rskcon* connection_of(const Session& s) { return reinterpret_cast<rskcon*>(s.handle->connection); }
appb_control* appb_of(const Session& s) { return static_cast<appb_control*>(s.handle->appb_control); }

// What one operation answered: whether it answered, and its text.
struct Reply {
  bool replied = false;
  std::string text;
};

// Runs the operation in a call state on the handle's control, as the method
// adapter does: the reply is copied before the call state goes.
Reply run(const Session& s, Op op, const char* kind, const char* xml) {
  call_ctx ctx{};
  if (call_ctx_enter(s.control, &ctx) != 0) fail("no call state on the handle's control");
  int32_t length = -1;
  const char* reply = nullptr;
  switch (op) {
    case cpty_set: reply = tc::counterparty_types_set(&ctx, kEnv, xml, &length); break;
    case mitig_set: reply = tc::mitigation_types_set(&ctx, kEnv, xml, &length); break;
    case instr_set: reply = tc::instrument_types_set(&ctx, kEnv, xml, &length); break;
    case pds_set: reply = tc::portfolio_data_sources_set(&ctx, kEnv, kind, xml, &length); break;
    case cpty_names: reply = tc::counterparty_types_names(&ctx, kEnv, xml, &length); break;
    case mitig_names: reply = tc::mitigation_types_names(&ctx, kEnv, xml, &length); break;
    case instr_names: reply = tc::instrument_types_names(&ctx, kEnv, xml, &length); break;
    case pds_names: reply = tc::portfolio_data_sources_names(&ctx, kEnv, kind, xml, &length); break;
  }
  Reply r;
  if (reply != nullptr) {
    r.replied = true;
    if (length < 0) fail(std::string(kOpNames[op]) + " answered a negative length");
    r.text.assign(reply, static_cast<std::size_t>(length));
  }
  call_ctx_done(s.control, &ctx);
  return r;
}

constexpr char kStatusTag[] = "<N n=\"status\">";

// The status of a reply written by the list-XML writer, or -1 without one.
long status_of(const std::string& text) {
  const std::size_t at = text.find(kStatusTag);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + std::strlen(kStatusTag), nullptr, 10);
}

// The names appendage B holds in one of its tables.
std::set<std::string> names_in(const Session& s, std::size_t family) {
  using NamesSlot = appb_status* (*)(appb_control*, int32_t, int32_t, counted_str***, int32_t*);
  static constexpr NamesSlot slots[] = {&getCounterpartyTypeNames, &getMitigationTypeNames,
                                        &getInstrumentTypeNames, &getCptyDataNames,
                                        &getMitigationDataNames};
  counted_str** names = nullptr;
  int32_t count = 0;
  appb_status* status = slots[family](appb_of(s), 0, -1, &names, &count);
  if (status == nullptr || status->rc != 0) fail("appendage B could not list its names");
  std::set<std::string> out;
  for (int32_t i = 0; i < count; ++i)
    if (names[i] != nullptr && names[i]->text != nullptr)
      out.emplace(names[i]->text, names[i]->length);
  appb_release_status(appb_of(s), status);
  return out;
}

// Deletes from one of appendage B's tables what the fixture does not hold.
void drop_others(const Session& s, std::size_t family) {
  using DeleteSlot = appb_status* (*)(appb_control*, const counted_str*);
  static constexpr DeleteSlot slots[] = {&deleteCounterpartyType, &deleteMitigationType,
                                         &deleteInstrumentType, &deleteCptyData,
                                         &deleteMitigationData};
  for (const std::string& name : names_in(s, family)) {
    if (s.names[family].contains(name)) continue;
    std::string text = name;  // appendage B may upper-case what it is given
    const counted_str cs{static_cast<uint16_t>(text.size() + 1),
                         static_cast<uint16_t>(text.size()), text.data()};
    appb_status* status = slots[family](appb_of(s), &cs);
    if (status == nullptr || status->rc != 0) fail("an entry an input added could not go", name);
    appb_release_status(appb_of(s), status);
  }
}

// Sets the fixture's entries through the Set operations.
void set_fixture(const Session& s) {
  for (const FixtureSet& f : fixture_sets()) {
    const std::string doc = list_doc(f.items);
    const Reply r = run(s, f.op, f.kind, doc.c_str());
    if (!r.replied || status_of(r.text) != 0) fail("the fixture could not be set", r.text);
  }
}

// Puts the fixture back after a Set: what an input added goes, and the
// fixture's entries are set again; the tables must then hold the fixture's
// names alone.
void restore(const Session& s) {
  for (std::size_t family = 0; family < s.names.size(); ++family) drop_others(s, family);
  set_fixture(s);
  for (std::size_t family = 0; family < s.names.size(); ++family)
    if (names_in(s, family) != s.names[family]) fail("the fixture could not be put back");
}

uint64_t kernel_blocks(const Session& s) {
  return qel::test::kernel_objects::connection_of(connection_of(s))->allocator().live_blocks();
}

Session& session() {
  static Session* s = [] {
    auto* made = new Session;
    qel::fuzz::FuzzHost& h = qel::fuzz::fuzz_host();
    made->root = qel::fuzz::process_directory("qel-typecomp-requests-fuzz");
    if (!qel::test::set_up_risk_root(h.host, made->root, QEL_MODULE_DIR))
      fail("the host could not be set up");
    made->handle = rskapi_handle_create();
    if (made->handle == nullptr) fail("no request handle");
    made->control = comp_control_get(made->handle);
    if (made->control == nullptr) fail("the handle has no control");

    // The environment, made and opened through NewEnvironment.
    const std::string env_doc = list_doc(std::string("<S n=\"NAME\">") + kEnv +
                                         "</S><S n=\"DESC\">types</S>");
    int32_t length = 0;
    const char* reply = rskapi_new_environment(made->handle, env_doc.c_str(), &length);
    if (reply == nullptr) fail("no reply to NewEnvironment");
    const std::string text(reply, static_cast<std::size_t>(length));
    call_ctx_done(made->handle->control, nullptr);
    if (status_of(text) != 0) fail("the environment could not be made", text);

    // The variables the types and the data source name: X, Y and Z of the
    // directory, CX and CY of the counterparty part (CD a default one), MX
    // of the mitigation part.
    qel::kernel::Connection* conn =
        qel::test::kernel_objects::connection_of(connection_of(*made));
    if (conn == nullptr) fail("no kernel connection");
    for (const char* v : {"X", "Y", "Z"})
      if (conn->objects().define_variable(v, 1) == nullptr) fail("no variable", v);
    qel::kernel::Parts& parts = conn->parts();
    using qel::kernel::PartKind;
    if (parts.init(PartKind::counterparty, 0) != 0 || parts.init(PartKind::mitigation, 0) != 0)
      fail("the parts could not be made");
    if (parts.define_variable(PartKind::counterparty, "CX", true, false) == nullptr ||
        parts.define_variable(PartKind::counterparty, "CY", true, false) == nullptr ||
        parts.define_variable(PartKind::counterparty, "CD", true, true) == nullptr ||
        parts.define_variable(PartKind::mitigation, "MX", true, false) == nullptr)
      fail("the parts' variables could not be defined");

    set_fixture(*made);
    for (std::size_t family = 0; family < made->names.size(); ++family)
      made->names[family] = names_in(*made, family);
    if (made->names[0].size() != 2 || made->names[1].size() != 1 || made->names[2].size() != 1 ||
        made->names[3].size() != 1)
      fail("the fixture does not hold what was set");
    // An entry of each kind more, and the fixture put back, so that what a
    // first set or delete makes and keeps (the tables, the call contexts and
    // their pools, what the kernel keeps for a stored type that went) is
    // there before anything is counted.
    for (const FixtureSet& f : fixture_sets()) {
      std::string items = f.items;
      items.replace(items.find("\">") + 2, 0, "WARMUP");
      const std::string doc = list_doc(items);
      const Reply r = run(*made, f.op, f.kind, doc.c_str());
      if (!r.replied || status_of(r.text) != 0) fail("the warm-up entry could not be set", r.text);
    }
    restore(*made);
    made->kernel_blocks = kernel_blocks(*made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(session().root, ec);
    });
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel::fuzz;
  if (size == 0 || size > 70000) return 0;
  Session& s = session();
  FuzzHost& h = fuzz_host();

  const auto op = static_cast<Op>(data[0] % 8);
  const char* kind = kKinds[(data[0] / 8) % std::size(kKinds)];
  const bool is_set = op <= pds_set;
  // The request up to its first NUL; none for a one-byte input.
  const std::string request(reinterpret_cast<const char*>(data) + 1,
                            strnlen(reinterpret_cast<const char*>(data) + 1, size - 1));
  const char* xml = size > 1 ? request.c_str() : nullptr;
  std::string what = kOpNames[op];
  if (op == pds_set || op == pds_names) what += std::string(" of ") + (kind ? kind : "(null)");

  auto& lists = h.host.part<qel::platform::HostLists>();
  const std::size_t lists_before = lists.list_count();
  const uint64_t pools_before = h.host.pools().pools_alive();
  const uint64_t catalogs_before = qel::platform::catalog_live_handles();
  const uint64_t entries_before = qel::platform::entry_live_handles();
  const uint64_t sources_before = qel::store::ds_live_handles();
  const uint64_t bindings_before = qel::store::ds_live_bindings();

  const Reply r = run(s, op, kind, xml);
  if (!r.replied) fail("no reply from " + what, request);
  const bool absent = xml == nullptr || xml[0] == '\0';
  if (is_set && absent) {
    if (!r.text.empty()) fail(what + " without a request answered more than the empty text", r.text);
  } else {
    if (r.text.empty()) fail("an empty reply from " + what, request);
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "FUZZREPL");
    if (pool == nullptr) fail("no pool for the reply");
    plist* list = plist_from_xml(r.text.data(), static_cast<int32_t>(r.text.size()), plist_new(pool));
    if (list == nullptr) fail("the reply of " + what + " is not list XML", r.text);
    touch_all(list);
    // plist_find answers an item of the empty kind for a missing name.
    const plist_item* status = plist_find(list, "status");
    if (status != nullptr && status->type == plist_type_empty) status = nullptr;
    const bool status_owed = !(op == pds_set && tc::pds_type_code(kind) == tc::pds_kind_tdata);
    if (status != nullptr && (status->type != plist_type_num || std::isnan(status->value.num) ||
                              status->value.num != std::trunc(status->value.num)))
      fail("the reply of " + what + " has a status that is no whole number", r.text);
    if (status == nullptr && status_owed) fail("the reply of " + what + " has no status", r.text);
    pool->destroy(pool);
  }
  if (appb_of(s)->active != nullptr) fail(what + " left an appendage-B status unreleased", request);
  if (lists.list_count() != lists_before)
    fail(what + " left " + std::to_string(lists.list_count() - lists_before) + " host lists",
         request);
  if (h.host.pools().pools_alive() != pools_before) fail(what + " left a pool", request);
  if (qel::platform::catalog_live_handles() != catalogs_before ||
      qel::platform::entry_live_handles() != entries_before)
    fail(what + " left a catalog or an entry open", request);
  if (qel::store::ds_live_handles() != sources_before ||
      qel::store::ds_live_bindings() != bindings_before)
    fail(what + " left a data set or a binding open", request);
  if (is_set) restore(s);
  if (kernel_blocks(s) != s.kernel_blocks)
    fail(what + " changed the kernel allocator's live blocks from " +
             std::to_string(s.kernel_blocks) + " to " + std::to_string(kernel_blocks(s)),
         request);
  h.host.log().clear();
  return 0;
}
