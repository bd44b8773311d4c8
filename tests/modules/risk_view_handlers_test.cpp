// ViewEnvInfo and SetObject's setEnvInfo over the platform's kernel and
// store, called as their implementation and dispatcher call them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::kernel::FaultValue;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;

class ViewHandlers : public qel::test::RiskHandlerFixture {
 protected:
  ViewHandlers() : RiskHandlerFixture("view-handlers") {}
  void TearDown() override {
    SlotFaults::get().clear();
    RiskHandlerFixture::TearDown();
  }

  // E1 <- E2 <- E3, and a lone X; E3 is open.
  void chain() {
    ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E1", "<S n=\"DESC\">first</S>"));
    ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E2", "<L n=\"INHERIT\"><S>ENVS.E1</S></L>"));
    ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E3", "<L n=\"INHERIT\"><S>ENVS.E2</S></L>"));
    ASSERT_NO_FATAL_FAILURE(make_env("ENVS.X", "<S n=\"DESC\">lone</S>"));
    ASSERT_EQ(call(rskapi_open_environment, "ENVS.E3").status, 0);
  }
  HandlerReply set_info(const std::string& items) {
    const std::string doc = list_doc(items);
    return call(rskobj_dispatch_set, doc.c_str(), "setEnvInfo");
  }
  HandlerReply view(const std::string& items) {
    const std::string doc = list_doc(items);
    return call(rskapi_view_env_info, doc.c_str());
  }
  // The unnamed texts of the reply (INHERIT's items), in order.
  static std::vector<std::string> texts(const HandlerReply& r) {
    std::vector<std::string> out;
    const std::regex text("<S><!\\[CDATA\\[([^\\]]*)\\]\\]>");
    for (auto it = std::sregex_iterator(r.xml.begin(), r.xml.end(), text);
         it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }
  // The TEXTs of COMPLETE, joined by "|", without trailing backslashes.
  static std::string complete(const HandlerReply& r) {
    std::string out;
    const std::regex text("<S n=\"TEXT\"><!\\[CDATA\\[([^\\]]*)\\]\\]>");
    for (auto it = std::sregex_iterator(r.xml.begin(), r.xml.end(), text);
         it != std::sregex_iterator(); ++it) {
      std::string t = (*it)[1];
      while (!t.empty() && t.back() == '\\') t.pop_back();
      out += (out.empty() ? "" : "|") + t;
    }
    return out;
  }
  // The working environment's settings as GetEnvInfo shows them.
  struct Working {
    std::string outpath;
    std::vector<std::string> inherit;
    std::string complete;
    bool owner = false;  // the property OWNER set by a test
    bool operator==(const Working&) const = default;
  };
  Working working() {
    const HandlerReply r = call(rskapi_get_env_info);
    EXPECT_EQ(r.status, 0) << r.message;
    std::smatch m;
    Working w;
    if (std::regex_search(r.xml, m,
                          std::regex("<S n=\"TEMPOUTPATH\"><!\\[CDATA\\[([^\\]]*)\\]\\]>")))
      w.outpath = m[1];
    w.inherit = texts(r);
    w.complete = complete(r);
    w.owner = r.has('S', "OWNER", "me");
    return w;
  }

  // The five connection words a view changes.
  struct Words {
    void* scratch;
    rsk_env* temp;
    rsk_env* cur;
    rsk_env* first;
    rsk_env** last;
    bool operator==(const Words&) const = default;
  };
  Words words() {
    rskcon* c = connection();
    return {c->scratch_save, c->temp_env, c->cur_env, c->view_first, c->view_last_link};
  }
  uint64_t live_blocks() {
    return qel::kernel::Kernel::get().find(connection())->allocator().live_blocks();
  }
};

// setEnvInfo changes the working environment's OUTPATH, parents and
// properties at once, as GetEnvInfo shows them, and DESC and OUTPATH reach
// the environment with the next save.
TEST_F(ViewHandlers, SetEnvInfoChangesTheWorkingEnvironment) {
  ASSERT_NO_FATAL_FAILURE(chain());
  const Working before = working();
  EXPECT_EQ(before.inherit, (std::vector<std::string>{"ENVS.E2"}));
  EXPECT_EQ(before.complete, "ENVS.E2  in C:\\envs|ENVS.E1  in C:\\envs");

  HandlerReply r = set_info(
      "<S n=\"DESC\">changed</S><S n=\"OUTPATH\">C:\\out</S>"
      "<L n=\"INHERIT\"><S>ENVS.X</S><S>ENVS.E1</S></L>"
      "<L n=\"PROPERTIES\"><S n=\"OWNER\">me</S></L>");
  ASSERT_EQ(r.status, 0) << r.message;
  const Working now = working();
  EXPECT_EQ(now.outpath, "C:\\out");
  EXPECT_EQ(now.inherit, (std::vector<std::string>{"ENVS.X", "ENVS.E1"}));
  EXPECT_EQ(now.complete, "ENVS.X   in C:\\envs|ENVS.E1  in C:\\envs");
  EXPECT_TRUE(now.owner);
  EXPECT_EQ(connection()->env_word, connection()->temp_env->env_word);

  // Saved and opened again: DESC and OUTPATH are the environment's.
  ASSERT_EQ(call(rskapi_save_environment_as, "ENVS.E4").status, 0);
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.E1").status, 0);
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.E4").status, 0);
  r = call(rskapi_get_env_info);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(r.has('S', "DESC", "changed")) << r.xml;
  EXPECT_TRUE(r.has('S', "OUTPATH", "C:\\out"));
  EXPECT_EQ(texts(r), (std::vector<std::string>{"ENVS.X", "ENVS.E1"}));
  EXPECT_TRUE(r.has('S', "OWNER", "me"));
}

// A refused setEnvInfo changes nothing: not the settings, not the
// properties the request carries.
TEST_F(ViewHandlers, SetEnvInfoRefusedChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(chain());
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.LOOP", "<L n=\"INHERIT\"><S>ENVS.E3</S></L>"));
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.E3").status, 0);
  const Working before = working();
  const std::string properties = "<L n=\"PROPERTIES\"><S n=\"OWNER\">me</S></L>";
  struct Case {
    const char* what;
    std::string request;
    const char* message;
  };
  const Case cases[] = {
      {"a cycle", "<S n=\"OUTPATH\">C:\\x</S><L n=\"INHERIT\"><S>ENVS.LOOP</S></L>" + properties,
       "Fail to set the current environment"},
      {"itself", "<S n=\"OUTPATH\">C:\\x</S><L n=\"INHERIT\"><S>E3</S></L>" + properties,
       "Fail to set the current environment"},
      {"no such environment",
       "<S n=\"OUTPATH\">C:\\x</S><L n=\"INHERIT\"><S>ENVS.NONE</S></L>" + properties,
       "Fail to set the current environment"},
      {"a document that does not parse", "<S n=\"OUTPATH\">C:\\x</S" + properties,
       "Invalid inputXML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HandlerReply r = set_info(c.request);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(working(), before);
  }
  // Without DESC and OUTPATH both are one blank.
  ASSERT_EQ(set_info("").status, 0);
  EXPECT_EQ(working().outpath, " ");
}

// A view of another environment by name and path, with its stored parents
// or with the request's, and of the open one by an empty NAME; the open
// environment is left as it was.
TEST_F(ViewHandlers, ViewShowsAnEnvironmentWithoutOpeningIt) {
  ASSERT_NO_FATAL_FAILURE(chain());
  const Words kept = words();
  const Working before = working();

  HandlerReply r = view("<S n=\"NAME\">E2</S><S n=\"PATH\">C:\\envs</S>");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(r.has('S', "NAME", "E2")) << r.xml;
  EXPECT_TRUE(r.has('S', "PATH", "C:\\envs"));
  EXPECT_TRUE(r.has('S', "TEMPNAME", "E2"));
  EXPECT_EQ(texts(r), (std::vector<std::string>{"ENVS.E1"}));
  EXPECT_EQ(complete(r), "ENVS.E1  in C:\\envs");
  EXPECT_EQ(words(), kept);

  // With INHERIT: the request's parents, and no INHERIT item.
  r = view(
      "<S n=\"NAME\">E2</S><S n=\"PATH\">C:\\envs</S><S n=\"DESC\">as if</S>"
      "<L n=\"INHERIT\"><S>ENVS.X</S></L>");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.xml.find("n=\"INHERIT\""), std::string::npos) << r.xml;
  EXPECT_TRUE(r.has('S', "DESC", "as if"));
  EXPECT_EQ(complete(r), "ENVS.X   in C:\\envs");
  EXPECT_EQ(words(), kept);

  // An empty NAME views the open environment under its own name.
  r = view("<S n=\"PATH\">C:\\envs</S>");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(r.has('S', "NAME", "E3")) << r.xml;
  EXPECT_EQ(texts(r), (std::vector<std::string>{"ENVS.E2"}));
  EXPECT_EQ(words(), kept);

  // A parent that makes a cycle, or is no environment: the view fails.
  for (const char* parent : {"ENVS.E2", "ENVS.NONE"}) {
    SCOPED_TRACE(parent);
    r = view("<S n=\"NAME\">E1</S><S n=\"PATH\">C:\\envs</S><L n=\"INHERIT\"><S>" +
             std::string(parent) + "</S></L>");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "Error: fail to view the current environment");
    EXPECT_EQ(words(), kept);
  }
  EXPECT_EQ(working(), before);
  EXPECT_EQ(connection()->temp_env->closed, 0);
}

// Each of the view's kernel steps failing: the connection words put back,
// the view's failure answered, the working environment untouched.
TEST_F(ViewHandlers, ViewFailuresLeaveTheConnectionAsItWas) {
  ASSERT_NO_FATAL_FAILURE(chain());
  const Words kept = words();
  const Working before = working();
  const rsk_env* t = connection()->temp_env;
  const rsk_inherit_link* chain = t->inherited;
  const int32_t count = t->inherited_count;
  struct Case {
    unsigned vector, slot;
  };
  for (const Case c : {Case{381, 237}, Case{383, 31}, Case{383, 26}}) {
    SCOPED_TRACE(std::to_string(c.vector) + "/" + std::to_string(c.slot));
    SlotFaults::get().on(c.vector, c.slot, FaultValue::number(1));
    const HandlerReply r = view(
        "<S n=\"NAME\">E2</S><S n=\"PATH\">C:\\envs</S>"
        "<L n=\"INHERIT\"><S>ENVS.X</S></L>");
    SlotFaults::get().clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "Error: fail to view the current environment");
    EXPECT_EQ(words(), kept);
    EXPECT_EQ(t->inherited, chain);
    EXPECT_EQ(t->inherited_count, count);
    EXPECT_EQ(t->closed, 0);
    EXPECT_EQ(working(), before);
  }
}

// Views take their records from the environment free chain and give them
// back: the connection does not grow.
TEST_F(ViewHandlers, ViewsDoNotGrowTheConnection) {
  ASSERT_NO_FATAL_FAILURE(chain());
  const std::string request =
      "<S n=\"NAME\">E2</S><S n=\"PATH\">C:\\envs</S><L n=\"INHERIT\"><S>ENVS.X</S></L>";
  ASSERT_EQ(view(request).status, 0);
  const uint64_t blocks = live_blocks();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(view(request).status, 0);
  EXPECT_EQ(live_blocks(), blocks);
  EXPECT_NE(connection()->kernel_rec->env_free, nullptr);
}

// Bad input: a status and a message, nothing changed.
TEST_F(ViewHandlers, BadViewRequests) {
  ASSERT_NO_FATAL_FAILURE(chain());
  const Words kept = words();
  struct Case {
    const char* what;
    std::string doc;
    const char* message;
  };
  const Case cases[] = {
      {"33 characters",
       list_doc("<S n=\"NAME\">" + std::string(33, 'N') + "</S><S n=\"PATH\">C:\\envs</S>"),
       "Error: fail to view the current environment"},
      {"70,000 characters",
       list_doc("<S n=\"NAME\">" + std::string(70000, 'N') + "</S><S n=\"PATH\">C:\\envs</S>"),
       "Invalid inputXML"},
      {"malformed", "<L><S n=\"NAME\">E2</S", "Invalid inputXML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel::kernel::CallLog::get().clear();
    qel::kernel::CallLog::get().enable(true);
    const HandlerReply r = call(rskapi_view_env_info, c.doc.c_str());
    const std::size_t opened = qel::kernel::CallLog::get().count(383, 31);
    qel::kernel::CallLog::get().enable(false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(words(), kept);
  }
  // Null input answers too.
  EXPECT_EQ(call(rskapi_view_env_info, static_cast<const char*>(nullptr)).message,
            "Invalid inputXML");
  EXPECT_EQ(call(rskobj_dispatch_set, static_cast<const char*>(nullptr), "setEnvInfo").message,
            "Invalid inputXML");
}

}  // namespace
