// The instance layer of the type components over a real request handle:
// Init and the handle's holds, the method adapter's call state and its
// failures, the Defaults answer, the names range, the name descriptor, and a
// reply written before appendage B's status is released (appendage B's
// status slots replaced by a fake that poisons what it releases).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/engine/component_engine.h"
#include "platform/host/tasks/registry.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_values.h"
#include "src/runtime/list_xml_reader.h"
#include "src/typecomps/common/adapter.h"
#include "src/typecomps/common/operation.h"
#include "src/typecomps/counterparty/counterparty.h"
#include "src/typecomps/datasources/datasources.h"
#include "src/typecomps/methods/methods.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::platform::ComponentEngine;
using qel::typecomps::CounterpartyTypes;
using qel::typecomps::PortfolioDataSources;

// What a method answered: its status and the text of its output string.
struct Answer {
  int32_t status = -1;
  bool replied = false;
  std::string text;
};

class TypeAdapters : public qel::test::RiskHandlerFixture {
 protected:
  TypeAdapters() : RiskHandlerFixture("type-adapters") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    ASSERT_EQ(engine().init_environment(&env), 0);
    impl.pool = env.pool;
    impl.pool_allocator = env.pool->allocator;
    ASSERT_EQ(comp_logic_data_alloc(&impl, &env), 0);
  }
  void TearDown() override {
    EXPECT_EQ(comp_logic_data_free(&impl), 0);
    EXPECT_EQ(impl.private_data, nullptr);
    EXPECT_EQ(handle->holds, 1) << "every hold an Init took is given back";
    EXPECT_EQ(engine().classes().live_outputs(), 0u);
    env.env_ops->end(&env);
    RiskHandlerFixture::TearDown();
  }
  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  comp_logic_data* logic() { return static_cast<comp_logic_data*>(impl.private_data); }

  // The answer a method left, its output string given back; the control's
  // lock must be free again.
  Answer answer_of(int32_t status, char* out) {
    Answer a{status, out != nullptr, {}};
    if (out != nullptr) {
      a.text.assign(out, static_cast<std::size_t>(engine().classes().output_length(out)));
      EXPECT_TRUE(engine().classes().free_output(out));
    }
    if (handle->control != nullptr) {
      EXPECT_EQ(comp_control_busy(handle->control), 0);
    }
    return a;
  }
  // Slot K of CounterpartyTypes through its implementation, with one text.
  template <std::size_t K>
  Answer call(const char* argument) {
    char* out = reinterpret_cast<char*>(&env);
    const int32_t status =
        qel::typecomps::Adapter<CounterpartyTypes, K>::call(&impl, &env, "ENV", argument, &out);
    return answer_of(status, out);
  }
  Answer defaults() {
    char* out = reinterpret_cast<char*>(&env);
    const int32_t status =
        qel::typecomps::Adapter<CounterpartyTypes, 2>::call(&impl, &env, "ENV", &out);
    return answer_of(status, out);
  }
  // An operation of the test's own through the adapter's call state.
  template <class F>
  Answer run(F operation) {
    char* out = reinterpret_cast<char*>(&env);
    const auto thunk = [](const void* f, call_ctx* ctx, int32_t* length) {
      return (*static_cast<const F*>(f))(ctx, length);
    };
    const int32_t status = qel::typecomps::run_operation(&impl, &env, thunk, &operation, &out);
    return answer_of(status, out);
  }

  zyt_ctx env{};
  zyt_comp impl{};
};

// Init keeps the handle and its control with one hold on the handle; a null
// handle keeps nothing; a second Init gives the first hold back. Before Init
// every method but the constant one answers 1 without a call state.
TEST_F(TypeAdapters, InitKeepsTheHandleWithOneHold) {
  Answer before = defaults();
  EXPECT_EQ(before.status, 1);
  EXPECT_FALSE(before.replied);
  EXPECT_EQ(comp_logic_init(&impl, &env, nullptr), 1);
  EXPECT_EQ(logic()->control, nullptr);
  EXPECT_EQ(logic()->handle, nullptr);
  EXPECT_EQ(handle->holds, 1);

  ASSERT_EQ(comp_logic_init(&impl, &env, handle), 0);
  EXPECT_EQ(logic()->handle, handle);
  EXPECT_EQ(logic()->control, handle->control);
  EXPECT_EQ(handle->holds, 2);
  ASSERT_EQ(comp_logic_init(&impl, &env, handle), 0);
  EXPECT_EQ(handle->holds, 2) << "the second Init gave the first hold back";

  const Answer a = defaults();
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.text, "DefaultS");
  // Defaults ignores its arguments, PortfolioDataSources' two included.
  char* out = nullptr;
  EXPECT_EQ(
      (qel::typecomps::Adapter<PortfolioDataSources, 2>::call(&impl, &env, nullptr, nullptr, &out)),
      0);
  EXPECT_EQ(answer_of(0, out).text, "DefaultS");
  // GetWEVScoringModelNames answers at once, with no reply.
  out = reinterpret_cast<char*>(&env);
  EXPECT_EQ(comp_wev_scoring_model_names(&impl, &env, "ENV", &out), 0);
  EXPECT_EQ(out, nullptr);
}

// The adapter's failures answer 1 with nothing in the cell and the control's
// lock free: a call state that cannot be entered (no task-root entry holds
// the handle's root), and an output string that cannot be had (nothing
// copied).
TEST_F(TypeAdapters, EveryFailureIsOneWithNoReplyAndTheLockFree) {
  ASSERT_EQ(comp_logic_init(&impl, &env, handle), 0);
  {
    SCOPED_TRACE("no call state");
    auto& registry = host.part<qel::platform::HostRegistry>();
    const host_session_rec& session = *host_current_session_record();
    const std::vector<uintptr_t> roots = registry.task_roots(session);
    registry.drop_task_roots(session.task_handle);
    bool ran = false;
    const Answer a = run([&](call_ctx*, int32_t*) -> const char* {
      ran = true;
      return "x";
    });
    registry.make_task_roots(session.task_handle);
    for (uintptr_t r : roots) registry.add_task_root(session, r);
    EXPECT_EQ(a.status, 1);
    EXPECT_FALSE(a.replied);
    EXPECT_FALSE(ran);
  }
  {
    SCOPED_TRACE("no output string");
    host.faults().fail("engine.alloc_string", 0x7001);
    const Answer a = defaults();
    host.faults().clear();
    EXPECT_EQ(a.status, 1);
    EXPECT_FALSE(a.replied);
  }
  // And the adapter still works afterwards.
  EXPECT_EQ(defaults().text, "DefaultS");
}

// START and END of a Names request: numbers are cut toward zero and
// saturate to 32 bits; a missing item, a text or the missing value keeps
// the default (0 and -1).
TEST_F(TypeAdapters, TheNamesRangeReadsStartAndEnd) {
  struct Case {
    const char* request;  // null: no request at all
    int32_t start, end;
  };
  const Case cases[] = {
      {nullptr, 0, -1},
      {"", 0, -1},
      {R"(<N n="START">2</N><N n="END">5</N>)", 2, 5},
      {R"(<N n="START">2.9</N><N n="END">-1.5</N>)", 2, -1},
      {R"(<N n="END">0</N>)", 0, 0},
      {R"(<N n="START">7</N>)", 7, -1},
      {R"(<S n="START">2</S><S n="END">3</S>)", 0, -1},
      {R"(<N n="START" xsi:nil="true" /><N n="END" xsi:nil="true" />)", 0, -1},
      {R"(<N n="START">1e300</N><N n="END">-3e9</N>)", std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::min()},
  };
  host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "RANGES");
  ASSERT_NE(pool, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request != nullptr ? c.request : "no request");
    plist* request = nullptr;
    if (c.request != nullptr) {
      const std::string document =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
          "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
          std::string(c.request) + "</L>";
      request = plist_from_xml(document.c_str(), -1, plist_new(pool));
      ASSERT_NE(request, nullptr);
    }
    int32_t start = 99, end = 99;
    comp_names_range(request, &start, &end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
  // A number that is the missing value, as a request could carry it.
  plist* missing = plist_new(pool);
  plist_add_num(missing, "START", qel::runtime::host_missing());
  plist_add_num(missing, "END", std::nan(""));
  int32_t start = 99, end = 99;
  comp_names_range(missing, &start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, -1);
  pool->destroy(pool);
}

// A name descriptor points at the caller's text; a name whose length does
// not fit 16 bits is refused, never wrapped to a shorter name, and the reply
// that refuses it says so with a status.
TEST_F(TypeAdapters, ANameTooLongIsRefusedNotCut) {
  counted_str d{};
  EXPECT_EQ(comp_name_descriptor(nullptr, 0, &d), 0);
  EXPECT_EQ(d.text, nullptr);
  EXPECT_EQ(d.length, 0);
  const std::string name = "CORP";
  EXPECT_EQ(comp_name_descriptor(name.c_str(), 1, &d), 0);
  EXPECT_EQ(d.text, name.c_str());
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(d.size, 5);
  const std::string longest(65535, 'N');
  EXPECT_EQ(comp_name_descriptor(longest.c_str(), 0, &d), 0);
  EXPECT_EQ(d.length, 65535);
  EXPECT_EQ(comp_name_descriptor(longest.c_str(), 1, &d), 1) << "its size would wrap";
  const std::string wraps(65536 + 4, 'N');
  EXPECT_EQ(comp_name_descriptor(wraps.c_str(), 0, &d), 1);
  EXPECT_EQ(d.text, nullptr);

  ASSERT_EQ(comp_logic_init(&impl, &env, handle), 0);
  const Answer a = run([&](call_ctx* ctx, int32_t* length) {
    qel::typecomps::Texts texts(ctx, 0);
    counted_str cs;
    EXPECT_FALSE(texts.take("The name", wraps.c_str(), &cs));
    return texts.refusal(length);
  });
  EXPECT_EQ(a.status, 0);
  EXPECT_NE(a.text.find(R"(<N n="status">)"), std::string::npos);
  EXPECT_NE(a.text.find(">           1</N>"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("The name is longer than 65,535 bytes."), std::string::npos) << a.text;
}

// Appendage B's status slot and count slot replaced: the count answers a
// status whose message lives in the fake until slot 4 releases it, and the
// release poisons it. The reply carries the message because it is written
// before the release.
appb_status fake_status;
std::string fake_message;
int fake_releases = 0;

appb_status* fake_count(appb_control*, int32_t* count) {
  *count = 3;
  fake_message = "The counterparty part is read-only.";
  fake_status = appb_status{};
  fake_status.rc = 1;
  fake_status.message.text = fake_message.data();
  fake_status.message.length = static_cast<uint16_t>(fake_message.size());
  fake_status.message.size = fake_status.message.length;
  return &fake_status;
}

int32_t fake_release(appb_control*, appb_status* status) {
  ++fake_releases;
  std::memset(fake_message.data(), 0xA5, fake_message.size());
  std::memset(static_cast<void*>(status), 0xA5, sizeof *status);
  return 0;
}

TEST_F(TypeAdapters, TheReplyIsWrittenBeforeTheStatusIsReleased) {
  ASSERT_EQ(comp_logic_init(&impl, &env, handle), 0);
  const host_fn count_slot = host.service(382, 13);
  const host_fn release_slot = host.service(382, 4);
  host.set_service(382, 13, &fake_count);
  host.set_service(382, 4, &fake_release);
  fake_releases = 0;
  const Answer a = run([](call_ctx* ctx, int32_t* length) {
    plist* result = plist_new(ctx->result_pool);
    int32_t n = 0;
    appb_status* status =
        getCounterpartyTypeCount(static_cast<appb_control*>(ctx->appb_control), &n);
    plist_add_num(result, "COUNT", n);
    return comp_reply(ctx, result, status, length);
  });
  host.set_service(382, 13, count_slot);
  host.set_service(382, 4, release_slot);
  EXPECT_EQ(fake_releases, 1);
  EXPECT_EQ(a.status, 0);
  EXPECT_NE(a.text.find(">           1</N>"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("<![CDATA[The counterparty part is read-only.]]>"), std::string::npos)
      << a.text;
  EXPECT_NE(a.text.find(R"(<N n="COUNT">           3</N>)"), std::string::npos) << a.text;
  // With no status at all the reply is the result list alone.
  const Answer bare = run([](call_ctx* ctx, int32_t* length) {
    plist* result = plist_new(ctx->result_pool);
    plist_add_num(result, "COUNT", 0);
    return comp_reply(ctx, result, nullptr, length);
  });
  EXPECT_EQ(bare.text.find("status"), std::string::npos) << bare.text;
  EXPECT_NE(bare.text.find("COUNT"), std::string::npos);
}

}  // namespace
