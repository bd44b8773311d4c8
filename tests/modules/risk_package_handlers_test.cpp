// GetPackageList and GetEntriesInPackage through the real loader and
// modules: the packages of each kind and of all kinds, named by package or
// by location; a package's functions grouped by their group (group words
// replaced by their catalog texts, quotes taken off labels, FUNDCL names
// from their FUNCS items), TYPES first and sorted; and the packages that
// AddPackageSymbol makes, listed at once and read from the working layer
// while an environment is open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/files/librefs.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/packages.h"
#include "platform/store/catalog.h"
#include "platform/store/member.h"
#include "src/riskreq/rskapi_packages.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::ObjectKind;
using qel::test::HandlerReply;
using Outline = std::vector<std::string>;

// A function record of a FUNCS list; `named` names the record itself (the
// FUNDCL form).
DefItem function(const std::string& named, const std::string& fncname, const std::string& group,
                 const char* label) {
  std::vector<DefItem> items;
  if (!fncname.empty()) items.push_back(DefItem::make_text("FNCNAME", fncname));
  items.push_back(DefItem::make_text("FNCGROUP", group));
  if (label != nullptr) items.push_back(DefItem::make_text("LABEL", label));
  return DefItem::make_list(named.empty() ? std::nullopt : std::optional<std::string>(named),
                            std::move(items));
}

std::string pad(const std::string& name, const std::string& text) {
  return name + std::string(name.size() >= 19 ? 2 : 20 - name.size(), ' ') + text;
}

// The message lookup of the host, with 598/6753 made longer than a group
// text may be.
using Lookup = int32_t (*)(int32_t, int32_t, const char**, int32_t*);
Lookup host_lookup = nullptr;
constexpr char kLongTrans[] = "Transformation functions of risk factors and scenarios";
int32_t long_trans_lookup(int32_t table, int32_t number, const char** text, int32_t* length) {
  if (table == 598 && number == 6753) {
    *text = kLongTrans;
    *length = static_cast<int32_t>(std::strlen(kLongTrans));
    return 0;
  }
  return host_lookup(table, number, text, length);
}

class PackageHandlers : public qel::test::RiskHandlerFixture {
 protected:
  PackageHandlers() : RiskHandlerFixture("risk-packages") {}

  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.PK");
    ASSERT_EQ(call(rskapi_open_environment, "ENVS.PK").status, 0);
  }

  // A package in the working layer, with its stored list.
  void package(ObjectKind kind, const std::string& name, const char* desc,
               std::vector<DefItem> funcs = {}) {
    std::vector<DefItem> items{DefItem::make_text("NAME", name)};
    if (desc != nullptr) items.push_back(DefItem::make_text("DESC", desc));
    items.push_back(DefItem::make_list("FUNCS", std::move(funcs)));
    qel::kernel::Connection* conn = qel::kernel::Kernel::get().find(connection());
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(qel::kernel::add_package(*conn, kind, Def(std::move(items))), 0) << name;
  }

  HandlerReply packages(const char* type, const char* format) {
    return call(rskapi_get_package_list, type, format);
  }
  HandlerReply entries(const char* name, const char* type) {
    return call(rskapi_get_entries_in_package, name, type);
  }
};

// The lists of each kind and of all kinds, by package (aligned with the
// description) and by location (the open environment's name for packages of
// the working layer); types in any case, and none of the four refused.
TEST_F(PackageHandlers, ListsOfEachKindAndOfAll) {
  package(ObjectKind::risk32, "PV", "Present value");
  package(ObjectKind::risk32, "NODESC", nullptr);
  package(ObjectKind::risk32, "NINETEEN_CHARACTERS", "Long");
  package(ObjectKind::risk31, "R1", "Old style");
  struct Case {
    const char* type;
    const char* format;
    int status;
    Outline outline;
  };
  const Case cases[] = {
      {"RISK32",
       "Y",
       0,
       {"S PV=" + pad("PV", "Present value"), "S NODESC=NODESC",
        "S NINETEEN_CHARACTERS=NINETEEN_CHARACTERS  Long"}},
      {"risk31  ", "", 0, {"S ENVS.PK.R1.RISK31=R1"}},
      {"RISK32",
       nullptr,
       0,
       {"S ENVS.PK.PV.RISK32=PV", "S ENVS.PK.NODESC.RISK32=NODESC",
        "S ENVS.PK.NINETEEN_CHARACTERS.RISK32=NINETEEN_CHARACTERS"}},
      {"All",
       "yes",
       0,
       {"L RISK32", "  S PV=" + pad("PV", "Present value"), "  S NODESC=NODESC",
        "  S NINETEEN_CHARACTERS=NINETEEN_CHARACTERS  Long", "L RISK31",
        "  S R1=" + pad("R1", "Old style"), "L FUNDCL"}},
      {"RISK33", "Y", 1, {}},
      {nullptr, "Y", 1, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type != nullptr ? k.type : "(null)");
    const HandlerReply r = packages(k.type, k.format);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, k.status) << r.message;
    EXPECT_EQ(r.outline(), k.outline) << r.xml;
    if (k.status != 0) {
      EXPECT_EQ(r.message, "Error: in creating packages list.");
    }
  }
  // No FUNDCL package: an empty list answered as success.
  const HandlerReply none = packages("FUNDCL", "");
  EXPECT_EQ(none.status, 0) << none.message;
  EXPECT_TRUE(none.outline().empty()) << none.xml;
}

// The functions of a package by group: group words by their catalog texts
// (PRICE and PRICING in one group, INPUTS not a group word), an empty group
// as _UNSPECIFIED_, a group named TYPES apart from the TYPES list, labels
// without their quotes (a lone quote leaves none), TYPES sorted and each
// group once.
TEST_F(PackageHandlers, FunctionsByGroup) {
  package(ObjectKind::risk32, "PK", "functions",
          {function("", "PV", "PRICE", "\"Present value\""),
           function("", "YIELD", "pricing", "\"Yield"), function("", "DUR", "PRICE", "\""),
           function("", "SETUP", "", "Sets up"), function("", "LOAD", "INPUT", "Loads"),
           function("", "SHIFT", "TRANS", nullptr), function("", "LIST", "TYPES", "types group"),
           function("", "NINETEEN_CHARACTERS", "Misc", "Two blanks"),
           function("", "CAPS", "INPUTS", "closing quote only\"")});
  const Outline expected = {
      "L TYPES",
      "  S =INPUTS",
      "  S =Input functions",
      "  S =Misc",
      "  S =Pricing functions",
      "  S =TYPES",
      "  S =Transformation functions",
      "  S =_UNSPECIFIED_",
      "L Pricing functions",
      "  S PV=" + pad("PV", "Present value"),
      "  S YIELD=" + pad("YIELD", "Yield"),
      "  S DUR=DUR",
      "L _UNSPECIFIED_",
      "  S SETUP=" + pad("SETUP", "Sets up"),
      "L Input functions",
      "  S LOAD=" + pad("LOAD", "Loads"),
      "L Transformation functions",
      "  S SHIFT=SHIFT",
      "L TYPES",
      "  S LIST=" + pad("LIST", "types group"),
      "L Misc",
      "  S NINETEEN_CHARACTERS=NINETEEN_CHARACTERS  Two blanks",
      "L INPUTS",
      "  S CAPS=" + pad("CAPS", "closing quote only\""),
  };
  // The type is any other word too: RISK32.
  for (const char* type : {"RISK32", "XYZ", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(type != nullptr ? type : "(null)");
    const HandlerReply r = entries("PK", type);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.outline(), expected) << r.xml;
  }
  // The caller's type is read, never written.
  char type[] = "risk32";
  EXPECT_EQ(entries("PK", type).status, 0);
  EXPECT_STREQ(type, "risk32");
}

// FUNDCL functions are named by their FUNCS items: at most 40 characters,
// lower case with the first upper-cased; a group text is cut to 32.
TEST_F(PackageHandlers, FundclNamesAndLongGroupTexts) {
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789_TAILS";
  package(ObjectKind::fundcl, "FP", "fund classes",
          {function("MYFUNC", "IGNORED", "TRANS", "mine"),
           function("mixedCASE", "", "TRANS", nullptr), function(long_name, "", "X", nullptr)});
  host_lookup = reinterpret_cast<Lookup>(host.service(0, 95));
  host.set_service(0, 95, &long_trans_lookup);
  const HandlerReply r = entries("FP", "fundcl");
  host.set_service(0, 95, reinterpret_cast<host_fn>(host_lookup));
  ASSERT_EQ(r.status, 0) << r.message;
  const std::string cut(kLongTrans, 32);
  const std::string fund = "Abcdefghijklmnopqrstuvwxyz_0123456789_ta";
  EXPECT_EQ(r.outline(), (Outline{"L TYPES", "  S =" + cut, "  S =X", "L " + cut,
                                  "  S Myfunc=" + pad("Myfunc", "mine"), "  S Mixedcase=Mixedcase",
                                  "L X", "  S " + fund + "=" + fund}))
      << r.xml;
}

// A package that is not there, under its kind or another; a package whose
// stored list cannot be read.
TEST_F(PackageHandlers, RefusedRequests) {
  package(ObjectKind::risk32, "PK", "functions");
  // In the directory with no stored list.
  ASSERT_NE(qel::kernel::Kernel::get()
                .find(connection())
                ->objects()
                .define(ObjectKind::risk31, Def({DefItem::make_text("NAME", "UNSTORED")}),
                        connection()->temp_env, false),
            nullptr);
  struct Case {
    const char* name;
    const char* type;
    const char* message;
  };
  const Case cases[] = {
      {"NOPE", "RISK32", "ERROR: Package NOPE cannot be found."},
      {"PK", "RISK31", "ERROR: Package PK cannot be found."},
      {nullptr, "RISK32", "ERROR: Package  cannot be found."},
      {"UNSTORED", "RISK31", "ERROR: cannot read list."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    const HandlerReply r = entries(k.name, k.type);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
    EXPECT_TRUE(r.outline().empty()) << r.xml;
  }
}

// AddPackageSymbol's package is listed at once and its stored list read from
// the working layer under the open environment's name; once saved, what a
// user writes into the environment's entry is what is listed.
TEST_F(PackageHandlers, PackagesOfAddPackageSymbol) {
  ASSERT_EQ(call(rskapi_add_package_symbol, "NEWPKG", "RISK31", "made here").status, 0);
  const HandlerReply listed = packages("RISK31", "");
  EXPECT_EQ(listed.outline(), (Outline{"S ENVS.PK.NEWPKG.RISK31=NEWPKG"})) << listed.xml;
  const HandlerReply staged = entries("NEWPKG", "RISK31");
  ASSERT_EQ(staged.status, 0) << staged.message;
  EXPECT_EQ(staged.outline(), (Outline{"L TYPES"})) << staged.xml;

  ASSERT_EQ(call(rskapi_save_environment_as, "ENVS.PK").status, 0);
  const std::vector<qel::store::CatalogItem> rows =
      Def({DefItem::make_text("NAME", "NEWPKG"), DefItem::make_text("DESC", "made here"),
           DefItem::make_list("FUNCS", {function("", "F1", "PRICE", "\"First\"")})})
          .to_items();
  {
    const qel::store::Library envs =
        qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
    auto cat = qel::store::Catalog::open(envs, "PK", qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    ASSERT_EQ(cat.value->write_items("NEWPKG", "RISK31", "made here", rows), 0);
  }
  const HandlerReply written = entries("newpkg", "RISK31");
  ASSERT_EQ(written.status, 0) << written.message;
  EXPECT_EQ(written.outline(), (Outline{"L TYPES", "  S =Pricing functions", "L Pricing functions",
                                        "  S F1=" + pad("F1", "First")}))
      << written.xml;
}

// A package one connection staged again is its own until it saves: another
// connection of the process with the same environment open reads the saved
// list, and the first its staged one.
TEST_F(PackageHandlers, WhatAConnectionStagedIsReadOnlyThroughIt) {
  const std::vector<qel::store::CatalogItem> rows =
      Def({DefItem::make_text("NAME", "SAVED"), DefItem::make_text("DESC", "saved"),
           DefItem::make_list("FUNCS", {function("", "F1", "PRICE", "\"First\"")})})
          .to_items();
  ASSERT_EQ(call(rskapi_add_package_symbol, "SAVED", "RISK32", "saved").status, 0);
  ASSERT_EQ(call(rskapi_save_environment_as, "ENVS.PK").status, 0);
  {
    const qel::store::Library envs =
        qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
    auto cat = qel::store::Catalog::open(envs, "PK", qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    ASSERT_EQ(cat.value->write_items("SAVED", "RISK32", "saved", rows), 0);
  }
  const Outline saved{"L TYPES", "  S =Pricing functions", "L Pricing functions",
                      "  S F1=" + pad("F1", "First")};
  RSKAPIZYT_HANDLE* first = handle;
  RSKAPIZYT_HANDLE* second = rskapi_handle_create();
  ASSERT_NE(second, nullptr);
  handle = second;
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.PK").status, 0);
  handle = first;
  // Staged again, with no functions, through the first connection only.
  ASSERT_EQ(call(rskapi_add_package_symbol, "SAVED", "RISK32", "again").status, 0);
  handle = second;
  const HandlerReply other = entries("SAVED", "RISK32");
  handle = first;
  const HandlerReply own = entries("SAVED", "RISK32");
  handle = second;
  const HandlerReply other_again = entries("SAVED", "RISK32");
  handle = first;
  rskapi_handle_destroy(second);
  ASSERT_EQ(other.status, 0) << other.message;
  EXPECT_EQ(other.outline(), saved) << other.xml;
  ASSERT_EQ(own.status, 0) << own.message;
  EXPECT_EQ(own.outline(), (Outline{"L TYPES"})) << own.xml;
  EXPECT_EQ(other_again.outline(), saved) << other_again.xml;
}

}  // namespace
