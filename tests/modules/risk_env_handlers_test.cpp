// The environment and search-path request handlers over the platform's
// kernel and store, called as their implementations call them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "platform/host/files/librefs.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/def.h"
#include "platform/store/catalog.h"
#include "platform/store/member.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "tests/support/risk_handler_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

using qel::test::HandlerReply;

class EnvHandlers : public qel::test::RiskHandlerFixture {
 protected:
  EnvHandlers() : RiskHandlerFixture("env-handlers") {}

  qel::store::Library envs_library() {
    return qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
  }
  static std::string lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  }
  // An environment with that description, inheriting `parent`, that stores
  // the transaction sources <prefix>1 to <prefix><count>.
  void version_env(const std::string& name, const std::string& desc, const std::string& parent,
                   const std::string& prefix, int count) {
    ASSERT_NO_FATAL_FAILURE(make_env("ENVS." + name, "<S n=\"DESC\">" + desc +
                                                         "</S><L n=\"INHERIT\"><S>ENVS." +
                                                         parent + "</S></L>"));
    auto cat = qel::store::Catalog::open(envs_library(), name, qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    ASSERT_EQ(cat.value->begin(), 0);
    using qel::kernel::DefItem;
    for (int i = 1; i <= count; ++i) {
      const std::string source = prefix + std::to_string(i);
      const qel::kernel::Def def({DefItem::make_text("NAME", source),
                                  DefItem::make_text("DESC", desc),
                                  DefItem::make_list("DATASETS", {})});
      ASSERT_EQ(cat.value->write_items(source, "TSOURCE", "", def.to_items()), 0);
    }
    ASSERT_EQ(cat.value->commit(), 0);
  }
  // Opens `source` and saves it as `target` ("" in place): whether both answered 0.
  bool open_and_save_as(const char* source, const char* target) {
    return call(rskapi_open_environment, source).status == 0 &&
           call(rskapi_save_environment_as, target).status == 0;
  }
  // Whether the connection's directory holds the transaction source.
  bool holds_source(const std::string& name) {
    const counted_str n{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                        name.c_str()};
    return appa_tsource_find(connection(), &n) != nullptr;
  }
  // What a catalog of the library holds, dates left out.
  std::map<std::string, std::vector<qel::store::CatalogItem>> contents(const std::string& name) {
    std::map<std::string, std::vector<qel::store::CatalogItem>> out;
    auto cat = qel::store::Catalog::open(envs_library(), name, qel::store::CatalogMode::read);
    EXPECT_EQ(cat.status, 0);
    if (cat.status != 0) return out;
    std::vector<qel::store::CatalogEntry> entries;
    EXPECT_EQ(cat.value->entries(&entries), 0);
    for (const auto& e : entries)
      EXPECT_EQ(cat.value->read_items(e.name, e.type, &out[e.name + "." + e.type]), 0);
    return out;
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

// Without a current environment GetEnvInfo describes the temporary one
// twice; the connection's address is 20 digits.
TEST_F(EnvHandlers, EnvInfoWithoutACurrentEnvironment) {
  const HandlerReply r = call(rskapi_get_env_info);
  ASSERT_EQ(r.status, 0) << r.message;
  const rsk_env* t = connection()->temp_env;
  const std::string name(t->name, static_cast<std::size_t>(t->name_length));
  EXPECT_TRUE(r.has('S', "NAME", name)) << r.xml;
  EXPECT_TRUE(r.has('S', "TEMPNAME", name));
  EXPECT_TRUE(r.has('S', "LIBNAME", "WORK"));
  char digits[21];
  std::snprintf(digits, sizeof digits, "%020llu",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(connection())));
  EXPECT_TRUE(r.has('S', "RISKCONTEXT", digits));
  EXPECT_TRUE(r.has('L', "INHERIT", ""));
  EXPECT_TRUE(r.has('L', "COMPLETE", ""));
}

// GetEnvInfo over inheritance: INHERIT is the open environment's stored list
// and COMPLETE its tree, a parent shared by two environments shown under
// each.
TEST_F(EnvHandlers, EnvInfoShowsInheritanceAsStored) {
  make_env("ENVS.E1", "<S n=\"DESC\">first</S>");
  make_env("ENVS.E2", "<L n=\"INHERIT\"><S>ENVS.E1</S></L>");
  make_env("ENVS.E3", "<L n=\"INHERIT\"><S>ENVS.E2</S></L>");
  make_env("ENVS.D");
  make_env("ENVS.B", "<L n=\"INHERIT\"><S>ENVS.D</S></L>");
  make_env("ENVS.C", "<L n=\"INHERIT\"><S>ENVS.D</S></L>");
  make_env("ENVS.A", "<L n=\"INHERIT\"><S>ENVS.B</S><S>ENVS.C</S></L>");
  struct Case {
    const char* env;
    std::vector<std::string> inherit;
    std::string complete;  // TEXTs in document order
  };
  const Case cases[] = {
      {"ENVS.E3", {"ENVS.E2"}, "ENVS.E2  in C:\\envs|ENVS.E1  in C:\\envs"},
      {"ENVS.A",
       {"ENVS.B", "ENVS.C"},
       "ENVS.B   in C:\\envs|ENVS.D   in C:\\envs|ENVS.C   in C:\\envs|ENVS.D   in C:\\envs"},
      {"ENVS.E1", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    ASSERT_EQ(call(rskapi_open_environment, c.env).status, 0);
    const HandlerReply r = call(rskapi_get_env_info);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(r.has('S', "NAME", std::string(c.env).substr(5))) << r.xml;
    EXPECT_TRUE(r.has('S', "LIBNAME", "ENVS"));
    // The unnamed texts of the reply are INHERIT's; the TEXTs are the tree's.
    EXPECT_EQ(texts(r), c.inherit);
    std::string complete;
    const std::regex text("<S n=\"TEXT\"><!\\[CDATA\\[([^\\]]*)\\]\\]>");
    for (auto it = std::sregex_iterator(r.xml.begin(), r.xml.end(), text);
         it != std::sregex_iterator(); ++it) {
      std::string t = (*it)[1];
      while (!t.empty() && t.back() == '\\') t.pop_back();
      complete += (complete.empty() ? "" : "|") + t;
    }
    EXPECT_EQ(complete, c.complete);
  }
  // The stored INHERIT list the kernel hands out and the reply's lists go
  // with each request.
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.A").status, 0);
  auto& lists = host.part<qel::platform::HostLists>();
  ASSERT_EQ(call(rskapi_get_env_info).status, 0);
  const std::size_t before = lists.list_count();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(call(rskapi_get_env_info).status, 0);
  EXPECT_EQ(lists.list_count(), before);
}

// SaveEnvironmentAs: in place, as a new environment (then current), and a
// failure of a part's save reported after the environment was saved, with
// both parts' statuses given back.
TEST_F(EnvHandlers, SaveAsInPlaceUnderANewNameAndWithAFailedPart) {
  make_env("ENVS.SRC");
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.SRC").status, 0);
  EXPECT_EQ(call(rskapi_save_environment_as, "").status, 0);
  EXPECT_EQ(call(rskapi_save_environment_as, static_cast<const char*>(nullptr)).status, 0);
  const HandlerReply copy = call(rskapi_save_environment_as, "ENVS.COPY");
  EXPECT_EQ(copy.status, 0) << copy.message;
  EXPECT_TRUE(std::filesystem::exists(root / "C" / "envs" / "copy.qel7bcat"));
  EXPECT_TRUE(call(rskapi_get_env_info).has('S', "NAME", "COPY"));

  // Both parts' statuses are given back.
  const auto* control = static_cast<const appb_control*>(handle->appb_control);
  EXPECT_EQ(control->active, nullptr);

  // The counterparty part's save stages its entry (C53): refused here.
  qel::kernel::SlotFaults::get().on(383, 53, qel::kernel::FaultValue::number(1));
  const HandlerReply part = call(rskapi_save_environment_as, "");
  qel::kernel::SlotFaults::get().clear();
  EXPECT_EQ(part.status, 1);
  EXPECT_FALSE(part.message.empty());
  EXPECT_EQ(control->active, nullptr);
  const HandlerReply refused = call(rskapi_save_environment_as, "NOT A NAME");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.message, "Fail to save the environment as NOT A NAME.");
}

// IsCurrentEnvChanged: by this connection (the changed mark, unless the
// no-change option is set) and by others (another connection's save).
TEST_F(EnvHandlers, ChangedByUsAndByOthers) {
  make_env("ENVS.SHARED");
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.SHARED").status, 0);
  const auto changed = [&](const char* flag) {
    const HandlerReply r = call(rskapi_is_current_env_changed, flag);
    EXPECT_EQ(r.status, 0) << r.message;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.xml, m, std::regex("<N>\\s*([0-9]+)</N>"))) << r.xml;
    return m.size() > 1 ? std::stoi(m[1]) : -1;
  };
  EXPECT_EQ(changed(""), 0);
  EXPECT_EQ(changed("byOthers"), 0);
  ASSERT_EQ(call(rskapi_set_flag_changed).status, 0);
  EXPECT_EQ(changed("no"), 1);
  EXPECT_EQ(changed(nullptr), 1);
  connection()->options->no_change = 1;
  EXPECT_EQ(changed("no"), 0);
  connection()->options->no_change = 0;

  // Another process opens the environment and saves it.
  const pid_t pid = in_another_process([&] { return open_and_save_as("ENVS.SHARED", ""); });
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(ended_well(pid));
  EXPECT_EQ(changed("b"), 1);
  connection()->options->no_change = 1;
  EXPECT_EQ(changed("B"), 1) << "the no-change option is only for changes by us";
  connection()->options->no_change = 0;
}

// AddPackageSymbol: the package code of the type, upper-cased with trailing
// blanks not counted; the symbol field is the first 8 characters.
TEST_F(EnvHandlers, PackageSymbolsByType) {
  make_env("ENVS.PKG");
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.PKG").status, 0);
  auto& log = qel::kernel::CallLog::get();
  log.enable(true);
  struct Case {
    const char* name;
    const char* type;
    const char* code;
  };
  const Case cases[] = {
      {"P1", "RISK31", "32"},        {"P2", "fundcl", "2"}, {"P3", "FundCl  ", "2"},
      {"P4", "RISK32", "33"},        {"P5", "other", "33"}, {"P6", nullptr, "33"},
      {"LONGNAME9", "RISK31", "32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const HandlerReply r = call(rskapi_add_package_symbol, c.name, c.type, "a package");
    EXPECT_EQ(r.status, 0) << r.message;
    const auto calls = log.calls_of(383, 52);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].arguments.size(), 5u);
    EXPECT_EQ(calls[0].arguments[4], c.code);
  }
  log.enable(false);
  log.clear();
}

// CheckEnvWriteStatus tests the temporary environment's catalog and names
// the environment given, else the temporary one.
TEST_F(EnvHandlers, WriteStatusOfTheTemporaryCatalog) {
  EXPECT_EQ(call(rskapi_check_env_write_status, "ANY").status, 0);
  const rsk_env* t = connection()->temp_env;
  const std::string temp(t->name, static_cast<std::size_t>(t->name_length));
  // Without its catalog the temporary environment cannot be updated.
  std::filesystem::path catalog;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.path().filename() == lower(temp) + ".qel7bcat") catalog = f.path();
  ASSERT_FALSE(catalog.empty());
  std::filesystem::rename(catalog, catalog.string() + ".away");
  const HandlerReply named = call(rskapi_check_env_write_status, "ENVS.MINE");
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.message, "Environment ENVS.MINE is not writable.");
  EXPECT_EQ(call(rskapi_check_env_write_status, "").message,
            "Environment " + temp + " is not writable.");
  std::filesystem::rename(catalog.string() + ".away", catalog);
}

// SearchPath and GetLibraryMember along the search path.
TEST_F(EnvHandlers, WhereMembersAndFilesAreFound) {
  make_env("ENVS.WHERE");
  std::ofstream(root / "C" / "envs" / "prog.qel") << "x";
  ASSERT_EQ(fixture::DataSetBuilder(envs_library(), "TRADES").num("X").rows({{1}}).commit(), 0);
  struct Case {
    std::string name, type;
    std::string path, libname;  // empty path: not found, with the message
    std::string message;
  };
  const Case cases[] = {
      {"WHERE", "E", "C:\\envs\\", "ENVS", ""},
      {"ENVS.WHERE", "", "C:\\envs\\", "ENVS", ""},
      {"TRADES", "D", "C:\\envs\\", "ENVS", ""},
      {"prog.qel", "F", "C:\\envs\\prog.qel", "ENVS", ""},
      {"NOPE", "E", "", "", "Cannot find CATALOG name NOPE."},
      {"NOPE", "D", "", "", "Cannot find DATASET name NOPE."},
      {"nope.qel", "F", "", "", "Cannot find FILE name nope.qel."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.type);
    const HandlerReply r = call(rskapi_search_path, c.name.c_str(), c.type.c_str());
    if (c.path.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.message, c.message);
    } else {
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_TRUE(r.has('S', "PATH", c.path)) << r.xml;
      EXPECT_TRUE(r.has('S', "LIBNAME", c.libname)) << r.xml;
    }
  }
  const HandlerReply read = call(rskapi_get_library_member, "TRADES", "read");
  EXPECT_EQ(read.status, 0) << read.message;
  EXPECT_TRUE(read.has('S', "LIBNAME", "ENVS"));
  EXPECT_TRUE(read.has('S', "MEMNAME", "TRADES"));
  const HandlerReply write = call(rskapi_get_library_member, "NEWDATA", "Write");
  EXPECT_EQ(write.status, 0) << write.message;
  EXPECT_TRUE(write.has('S', "MEMNAME", "NEWDATA"));
  const HandlerReply missing = call(rskapi_get_library_member, "NEWDATA", nullptr);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.message, "Cannot find data set NEWDATA");
}

// GetFilesInSearch D: the data sets of every search library, a library
// QELHELP read once however often it is on the path.
TEST_F(EnvHandlers, DataSetsInSearchReadQelhelpOnce) {
  const qel::store::Library envs = envs_library();
  const qel::store::Library help = library("QELHELP", "help");
  ASSERT_EQ(fixture::DataSetBuilder(envs, "B").num("X").rows({{1}}).commit(), 0);
  ASSERT_EQ(fixture::DataSetBuilder(help, "A").num("X").rows({{1}}).commit(), 0);
  ASSERT_TRUE(
      host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\help;C:\\envs;C:\\help"));
  reconnect();
  // A second member list of QELHELP would fail the request.
  host.faults().fail("store.member_list.QELHELP", host_store_io_failed, 2);
  const HandlerReply r = call(rskapi_get_files_in_search, "D", "");
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(texts(r), (std::vector<std::string>{"A", "B"})) << r.xml;
  // A member list that cannot be had fails the request at once.
  host.faults().fail("store.member_list.ENVS", host_store_io_failed);
  const HandlerReply failed = call(rskapi_get_files_in_search, "D", "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.message, "ERROR in retrieving file from search paths.");
  EXPECT_TRUE(texts(failed).empty());
}

// deleteEnvironment, directly and as DeleteObject's keyword: the name
// without its trailing blanks; refused for the open environment and what it
// inherits; the search path's names refreshed in either case.
TEST_F(EnvHandlers, DeleteEnvironment) {
  make_env("ENVS.BASE");
  make_env("ENVS.TOP", "<L n=\"INHERIT\"><S>ENVS.BASE</S></L>");
  make_env("ENVS.OTHER");
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.TOP").status, 0);
  for (const char* name : {"ENVS.TOP", "ENVS.BASE"}) {
    const HandlerReply r = call(deleteEnvironment, name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, std::string("Fail to delete environment ") + name + ".");
  }
  // Through DeleteObject's keyword, named by a prefix of it.
  EXPECT_EQ(call(rskobj_dispatch_delete, "ENVS.OTHER   ", "deleteEnv").status, 0);
  EXPECT_FALSE(std::filesystem::exists(root / "C" / "envs" / "other.qel7bcat"));
  EXPECT_EQ(texts(call(rskapi_get_files_in_search, "E", "")),
            (std::vector<std::string>{"BASE", "TOP"}));
  EXPECT_EQ(call(deleteEnvironment, "ENVS.OTHER").message,
            "Fail to delete environment ENVS.OTHER.");
}

// Environments this connection makes are listed at once, before any save,
// delete or refresh.
TEST_F(EnvHandlers, NewEnvironmentsAreListedAtOnce) {
  for (const char* name : {"ENVS.E5", "ENVS.E4", "ENVS.E3", "ENVS.E2", "ENVS.E1"})
    ASSERT_NO_FATAL_FAILURE(make_env(name));
  EXPECT_EQ(texts(call(rskapi_get_files_in_search, "E", "")),
            (std::vector<std::string>{"E1", "E2", "E3", "E4", "E5"}));
}

// One process saves two environments in turn as CONC while this one opens
// CONC again and again: each open sees one of the two whole, its header
// (DESC, INHERIT) and its objects, never a mixture nor a version without
// its objects.
TEST_F(EnvHandlers, AnOpenWhileAnotherProcessSavesAsSeesOneVersion) {
  constexpr int kSources = 30;
  constexpr int kOpens = 300;
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.BASEA"));
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.BASEB"));
  ASSERT_NO_FATAL_FAILURE(version_env("SRCA", "version A", "BASEA", "A", kSources));
  ASSERT_NO_FATAL_FAILURE(version_env("SRCB", "version B", "BASEB", "B", kSources));
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.SRCA").status, 0);
  ASSERT_EQ(call(rskapi_save_environment_as, "ENVS.CONC").status, 0);
  const std::filesystem::path stop = root / "stop";

  const pid_t pid = in_another_process([&] {
    for (int round = 0; round < 100000 && !std::filesystem::exists(stop); ++round)
      for (const char* source : {"ENVS.SRCB", "ENVS.SRCA"})
        if (!open_and_save_as(source, "ENVS.CONC")) return false;
    return true;
  });
  ASSERT_GE(pid, 0);
  int seen[2] = {0, 0};
  for (int i = 0; i < kOpens; ++i) {
    SCOPED_TRACE("open " + std::to_string(i));
    const HandlerReply opened = call(rskapi_open_environment, "ENVS.CONC");
    ASSERT_EQ(opened.status, 0) << opened.message;
    const HandlerReply info = call(rskapi_get_env_info);
    ASSERT_EQ(info.status, 0) << info.message;
    const bool a = info.has('S', "DESC", "version A");
    ASSERT_TRUE(a || info.has('S', "DESC", "version B")) << info.xml;
    ++seen[a ? 0 : 1];
    const std::string mine = a ? "A" : "B", theirs = a ? "B" : "A";
    EXPECT_NE(info.xml.find("ENVS.BASE" + mine), std::string::npos) << info.xml;
    EXPECT_EQ(info.xml.find("ENVS.BASE" + theirs), std::string::npos) << info.xml;
    for (int k = 1; k <= kSources; ++k) {
      EXPECT_TRUE(holds_source(mine + std::to_string(k))) << "version " << mine;
      EXPECT_FALSE(holds_source(theirs + std::to_string(k))) << "version " << mine;
    }
    if (HasFailure()) break;
  }
  std::ofstream(stop) << "stop";
  EXPECT_TRUE(ended_well(pid));
  RecordProperty("opens_of_a", seen[0]);
  RecordProperty("opens_of_b", seen[1]);
}

// This process opens CONC (version A); another saves version B as CONC; the
// save in place here is refused, says why, and leaves CONC as the other
// process wrote it.
TEST_F(EnvHandlers, AnInPlaceSaveAfterAnotherProcessSavedAsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.BASEA"));
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.BASEB"));
  ASSERT_NO_FATAL_FAILURE(version_env("SRCA", "version A", "BASEA", "A", 3));
  ASSERT_NO_FATAL_FAILURE(version_env("SRCB", "version B", "BASEB", "B", 3));
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.SRCA").status, 0);
  ASSERT_EQ(call(rskapi_save_environment_as, "ENVS.CONC").status, 0);
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.CONC").status, 0);

  const pid_t pid = in_another_process([&] { return open_and_save_as("ENVS.SRCB", "ENVS.CONC"); });
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(ended_well(pid));
  const auto theirs = contents("CONC");
  ASSERT_TRUE(theirs.contains("B1.TSOURCE"));
  ASSERT_FALSE(theirs.contains("A1.TSOURCE"));

  const HandlerReply changed = call(rskapi_is_current_env_changed, "B");
  EXPECT_TRUE(std::regex_search(changed.xml, std::regex("<N>\\s*1</N>"))) << changed.xml;
  const HandlerReply refused = call(rskapi_save_environment_as, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.message,
            "Fail to save the environment: another process saved it since it was opened. Save "
            "it under another name, or open it again.");
  EXPECT_EQ(contents("CONC"), theirs);
  // Asked again, after the handler caught up with the stores: still refused.
  EXPECT_EQ(call(rskapi_save_environment_as, "").status, 1);
  EXPECT_EQ(contents("CONC"), theirs);
}

// A new environment the request cannot make answers the method's message,
// and the host log says why in one line: a DESC longer than the 256 bytes the
// kernel's record holds, a text longer than a host list holds, a bare name
// with no library on the search path to hold it.
TEST_F(EnvHandlers, NewEnvironmentRefusalsAreLoggedWithTheirReason) {
  struct Case {
    const char* what;
    std::string name;
    std::size_t desc;  // bytes of DESC
    bool search_path;  // the library ENVS on the search path
    int status;
    std::string message;
    std::string logged;  // in one new line of the log; empty: no line says "not created"
  };
  const Case cases[] = {
      {"DESC of 256 bytes", "ENVS.D256", 256, true, 0, "", ""},
      {"DESC of 257 bytes", "ENVS.D257", 257, true, 1,
       "Fail to open the new environment ENVS.D257.",
       "the environment ENVS.D257 is not created: its DESC is 257 bytes, more than the 256"},
      {"DESC of 32,767 bytes", "ENVS.D32767", 32767, true, 1,
       "Fail to open the new environment ENVS.D32767.",
       "its DESC is 32767 bytes, more than the 256"},
      {"DESC of 32,768 bytes", "ENVS.D32768", 32768, true, 1, "Invalid inputXML",
       "The text of the item DESC is 32768 bytes, more than a host-list text holds (32767)."},
      {"a bare name without a search path", "E1", 10, false, 1,
       "Fail to open the new environment E1.",
       "the environment E1 is not created: no library on the search path can hold it"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (!k.search_path) {
      ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", ""));
      reconnect();
    }
    const std::size_t before = host.log().lines().size();
    const std::string doc = list_doc("<S n=\"NAME\">" + k.name + "</S><S n=\"DESC\">" +
                                     std::string(k.desc, 'd') + "</S>");
    const HandlerReply r = call(rskapi_new_environment, doc.c_str());
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.message, k.message);
    const auto lines = host.log().lines();
    int told = 0;
    for (std::size_t i = before; i < lines.size(); ++i) {
      const std::string line(lines[i]);
      if (k.logged.empty()) {
        EXPECT_EQ(line.find("not created"), std::string::npos) << line;
      } else {
        told += line.find(k.logged) != std::string::npos;
      }
    }
    if (!k.logged.empty()) {
      EXPECT_EQ(told, 1) << "one line names the reason";
    }
  }
}

}  // namespace
