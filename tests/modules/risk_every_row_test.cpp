// Every method of the Risk component and every keyword of its five
// dispatchers answers, through the module as the host loads it: the handler
// rows and keywords from their handlers (whatever their status, never "not
// built yet" and never as an unknown keyword), the constant rows their status
// without a reply, the factories the engine's "class not registered" while no
// sub-component class is registered.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "abi/zyt_engine.h"
#include "platform/engine/component_call.h"
#include "platform/engine/component_classes.h"
#include "platform/engine/component_engine.h"
#include "platform/engine/engine_status.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "src/component/component.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskstubs/risk_stubs.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

using qel::component::ImplKind;
using qel::platform::ComponentEngine;
using qel::riskstubs::RiskComponent;

class RiskEveryRow : public qel::test::RootedHostFixture {
 protected:
  RiskEveryRow() : RootedHostFixture("risk-every-row") {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_TRUE(host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR));
    loader.emplace(host, QEL_MODULE_DIR);
    std::string problem;
    ASSERT_EQ(classes().load_module(*loader, "qelrsk", problem), 0) << problem;
    risk = classes().find_class("Risk");
    ASSERT_TRUE(risk.has_value());
    cls = classes().typelib_class(risk->class_id);
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(engine().init_environment(&env), 0);
    env_made = true;
    ASSERT_EQ(env.comp_ops->create(&env, &risk->class_id, &ref), 0);
    ASSERT_NE(ref, nullptr);
  }
  void TearDown() override {
    if (ref != nullptr) {
      using DeleteFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref*);
      const auto delete_by_ref = reinterpret_cast<DeleteFn>(
          const_cast<void*>(risk->class_object->ops[qel::component::op_delete_by_ref]));
      EXPECT_EQ(delete_by_ref(risk->class_object, &env, ref), 0);
    }
    if (env_made) env.env_ops->end(&env);
    classes().end_classes();
    RootedHostFixture::TearDown();
  }

  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  qel::platform::ComponentClasses& classes() { return engine().classes(); }

  // Calls the method named `name` with `args`, and says what the host log
  // gained that tells of a row or keyword that is not built.
  qel::platform::MethodCall call(const std::string& name, const std::vector<std::string>& args,
                                 std::string* not_built) {
    const std::size_t lines = host.log().lines().size();
    qel::platform::MethodCall made =
        qel::platform::call_method(classes(), &env, ref, *cls, name, args);
    const auto log = host.log().lines();
    for (std::size_t i = lines; i < log.size(); ++i)
      if (log[i].find("not built yet") != std::string::npos) *not_built += log[i] + "\n";
    return made;
  }

  // The method's arguments: an empty text for each text, 0 for each integer,
  // and `keyword` for the parameter naming a dispatcher's handler.
  static std::vector<std::string> arguments(const zyt_typelib_method& method,
                                            const std::string& keyword = "") {
    std::vector<std::string> args;
    for (int p = 0; p < method.param_count; ++p) {
      if (qel::platform::utf8_of(method.param_names[p]) == "methodName")
        args.push_back(keyword);
      else
        args.push_back(method.params[p] == zyt_param_integer ? "0" : "");
    }
    return args;
  }

  std::optional<qel::platform::ModuleLoader> loader;
  std::optional<qel::platform::ComponentClass> risk;
  const zyt_typelib_class* cls = nullptr;
  zyt_ctx env{};
  bool env_made = false;
  zyt_comp_ref* ref = nullptr;
};

TEST_F(RiskEveryRow, EveryMethodAnswersFromItsRow) {
  ASSERT_EQ(cls->method_count, 82u);
  int handlers = 0;
  for (uint32_t k = 0; k < cls->method_count; ++k) {
    const qel::component::MethodRow& row = RiskComponent::methods[k];
    const std::string name = qel::platform::utf8_of(cls->methods[k].name);
    ASSERT_EQ(name, row.name) << "slot " << k;
    if (row.impl == ImplKind::set_parent) continue;  // takes an object, not texts
    std::string not_built;
    const qel::platform::MethodCall made = call(name, arguments(cls->methods[k]), &not_built);
    ASSERT_TRUE(made.called) << name << ": " << made.error;
    EXPECT_EQ(not_built, "") << name;
    switch (row.impl) {
      case ImplKind::handler:
      case ImplKind::handler_null_input:
        // An empty keyword selects a dispatcher's first keyword, but for
        // DeleteObject, where that would delete an environment: no reply.
        if (name == "DeleteObject") {
          EXPECT_EQ(made.reply.status, 1) << name;
          EXPECT_FALSE(made.reply.text.has_value()) << name;
        } else {
          ++handlers;
          EXPECT_EQ(made.reply.status, 0) << name;
          EXPECT_TRUE(made.reply.text.has_value()) << name;
        }
        break;
      case ImplKind::returns_1:
      case ImplKind::returns_3:
        EXPECT_EQ(made.reply.status, row.impl == ImplKind::returns_1 ? 1 : 3) << name;
        EXPECT_FALSE(made.reply.text.has_value()) << name;
        break;
      case ImplKind::graph_noop:
        EXPECT_EQ(made.reply.status, 0) << name;
        EXPECT_FALSE(made.reply.text.has_value()) << name;
        break;
      case ImplKind::factory:
        EXPECT_EQ(made.reply.status, static_cast<int32_t>(engine_no_class)) << name;
        EXPECT_FALSE(made.reply.iface) << name;
        break;
      case ImplKind::set_parent:
        break;
      case ImplKind::adapter:
      case ImplKind::init:
      case ImplKind::null_answer:
        ADD_FAILURE() << name << ": a sub-component's kind in the Risk table";
        break;
    }
  }
  // Every handler row but DeleteObject's.
  EXPECT_EQ(handlers, 59 - 1);
}

TEST_F(RiskEveryRow, EveryKeywordAnswersFromItsHandler) {
  struct Table {
    const char* method;
    std::vector<std::string> keywords;
  };
  const auto names = [](const auto* table, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(table[i].name);
    return out;
  };
  const std::vector<Table> tables = {
      {"DeleteObject", names(rskobj_delete_keywords, rskobj_delete_keyword_count)},
      {"GetObject", names(rskobj_get_keywords, rskobj_get_keyword_count)},
      {"GetLists", names(rskobj_lists_keywords, rskobj_lists_keyword_count)},
      {"SetObject", names(rskobj_set_keywords, rskobj_set_keyword_count)},
      {"SetObjectWCreate", names(rskobj_set_create_keywords, rskobj_set_create_keyword_count)},
  };
  for (const Table& table : tables) {
    const int k = qel::platform::find_method(*cls, table.method);
    ASSERT_GE(k, 0) << table.method;
    ASSERT_FALSE(table.keywords.empty()) << table.method;
    for (const std::string& keyword : table.keywords) {
      std::string not_built;
      const qel::platform::MethodCall made =
          call(table.method, arguments(cls->methods[k], keyword), &not_built);
      ASSERT_TRUE(made.called) << keyword << ": " << made.error;
      EXPECT_EQ(not_built, "") << keyword;
      // An unknown keyword answers no reply and the status 1.
      EXPECT_EQ(made.reply.status, 0) << table.method << " " << keyword;
      EXPECT_TRUE(made.reply.text.has_value()) << table.method << " " << keyword;
    }
    // And one that is no keyword is told apart.
    std::string not_built;
    const qel::platform::MethodCall unknown =
        call(table.method, arguments(cls->methods[k], "noSuchKeyword"), &not_built);
    EXPECT_EQ(unknown.reply.status, 1) << table.method;
    EXPECT_FALSE(unknown.reply.text.has_value()) << table.method;
  }
}

}  // namespace
