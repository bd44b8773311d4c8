// The environment and search-path request handlers over the platform's
// kernel and store, called as their implementations call them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/files/librefs.h"
#include "platform/store/catalog.h"
#include "src/riskreq/rskapi_handlers.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::test::HandlerReply;

class EnvHandlers : public qel::test::RiskHandlerFixture {
 protected:
  EnvHandlers() : RiskHandlerFixture("env-handlers") {}

  // A new environment of the name, made through NewEnvironment.
  void make_env(const std::string& name, const std::string& more = "") {
    const std::string doc = list_doc("<S n=\"NAME\">" + name + "</S>" + more);
    const HandlerReply r = call(rskapi_new_environment, doc.c_str());
    ASSERT_EQ(r.status, 0) << r.message;
  }
  // A new handle, on a new connection, which reads the search path afresh.
  void reconnect() {
    rskapi_handle_destroy(handle);
    handle = rskapi_handle_create();
    ASSERT_NE(handle, nullptr);
  }
  // The unnamed texts of the result, in order.
  static std::vector<std::string> texts(const HandlerReply& r) {
    std::vector<std::string> out;
    const std::regex text("<S><!\\[CDATA\\[([^\\]]*)\\]\\]>");
    for (auto it = std::sregex_iterator(r.xml.begin(), r.xml.end(), text);
         it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }
};

// GetFilesInSearch by type letter: environments along the search path (only
// those of read-only libraries for a sample flag), program files with the
// extension QEL in any case, and nothing for another letter; every list
// sorted.
TEST_F(EnvHandlers, FilesInSearchByTypeLetter) {
  make_env("ENVS.ZETA");
  make_env("ENVS.ALPHA");
  // A read-only library on the path, holding the sample environment.
  const qel::store::Library samples = library("SAMP", "samples");
  ASSERT_EQ(qel::store::Catalog::create(samples, "SAMPLE1"), 0);
  {
    auto cat = qel::store::Catalog::open(samples, "SAMPLE1", qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", {}), 0);
  }
  ASSERT_EQ(host.part<qel::platform::HostLibrefs>().clear("SAMP"), 0);
  library("SAMP", "samples", qel::platform::host_libref_read_only);
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs;C:\\samples"));
  for (const char* file : {"b.qel", "A.QEL", "c.txt", "d.qelx", "e.Qel"})
    std::ofstream(root / "C" / "envs" / file) << "x";
  std::ofstream(root / "C" / "samples" / "s.qel") << "x";
  reconnect();

  struct Case {
    const char* type;
    const char* sample;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"E", "", {"ALPHA", "SAMPLE1", "ZETA"}},
      {"environments", nullptr, {"ALPHA", "SAMPLE1", "ZETA"}},
      {nullptr, "", {"ALPHA", "SAMPLE1", "ZETA"}},
      {"E", "samples", {"SAMPLE1"}},
      {"e", "S", {"SAMPLE1"}},
      {"S", "", {"A.QEL", "b.qel", "e.Qel", "s.qel"}},
      {"X", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type != nullptr ? c.type : "(null)") + "/" +
                 (c.sample != nullptr ? c.sample : "(null)"));
    const HandlerReply r = call(rskapi_get_files_in_search, c.type, c.sample);
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(texts(r), c.names) << r.xml;
  }
}

// A search library whose directory cannot be read fails the request, after
// the others were read.
TEST_F(EnvHandlers, FilesInSearchFailsOnAnUnreadableLibrary) {
  library("GONE", "gone");
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\gone;C:\\envs"));
  reconnect();
  std::filesystem::remove_all(root / "C" / "gone");
  const HandlerReply r = call(rskapi_get_files_in_search, "S", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "ERROR in retrieving file from search paths.");
  EXPECT_TRUE(texts(r).empty());
}

}  // namespace
