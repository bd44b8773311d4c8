// The object directory of a connection, chain by chain: records appended in
// order and found by name without regard to case or trailing blanks, the
// first of two of one name found, the name-length rules (32, or 64 for
// variables), removal from the middle and the ends, the second variable
// chain kept equal, and every block back when the connection ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/files/paths.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/directory.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::kernel::Connection;
using qel::kernel::Directory;
using qel::kernel::Kernel;

class KernelObjectDirectory : public qel::test::RootedHostFixture {
 protected:
  KernelObjectDirectory() : RootedHostFixture("kernel-directory") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    std::string why;
    conn = Kernel::get().open(host, &why);
    ASSERT_NE(conn, nullptr) << why;
    // The chains as the tests fill them: without the system variables a
    // connection starts with.
    const std::size_t variables = *Directory::chain_named("variables");
    for (void* v : walk(variables)) ASSERT_TRUE(conn->directory().remove(variables, v));
  }
  void TearDown() override {
    if (conn != nullptr) {
      EXPECT_TRUE(Kernel::get().close(conn->record()));
      EXPECT_EQ(Kernel::get().last_leak(), 0u);
    }
    RootedHostFixture::TearDown();
  }
  // A record of the connection named `name`: an entry, or a variable on the
  // variables chain.
  void* record(std::size_t chain, const std::string& name) {
    void* r = Directory::is_variables(chain) ? conn->make(sizeof(rsk_var))
                                             : conn->make(sizeof(rsk_entry));
    *reinterpret_cast<counted_str*>(static_cast<char*>(r) + 8) = conn->text(name);
    return r;
  }
  void expect_well_formed() {
    std::string why;
    EXPECT_TRUE(conn->directory().check(&why)) << why;
  }
  std::vector<void*> walk(std::size_t chain) {
    std::vector<void*> out;
    const auto* h = reinterpret_cast<const rsk_chain*>(
        reinterpret_cast<const char*>(conn->record()->objects) + rsk_directory_chains[chain].head);
    for (const rsk_node* n = h->first; n != nullptr; n = n->next) out.push_back(n->entry);
    return out;
  }

  Connection* conn = nullptr;
};

TEST_F(KernelObjectDirectory, EveryChainKeepsOrderAndFindsNamesCaseBlind) {
  Directory& dir = conn->directory();
  for (std::size_t chain = 0; chain < Directory::chain_count; ++chain) {
    SCOPED_TRACE(rsk_directory_chains[chain].name);
    void* a = record(chain, "Alpha");
    void* b = record(chain, "beta  ");
    void* c = record(chain, "GAMMA");
    for (void* r : {a, b, c}) ASSERT_NE(dir.append(chain, r, 7), nullptr);
    EXPECT_EQ(walk(chain), (std::vector<void*>{a, b, c}));
    EXPECT_EQ(dir.count(chain), 3);
    struct Look {
      std::string name;
      void* found;
    };
    for (const Look& look :
         {Look{"ALPHA", a}, Look{"alpha   ", a}, Look{"Beta", b}, Look{"gamma", c},
          Look{"delta", nullptr}, Look{"", nullptr}, Look{"   ", nullptr}})
      EXPECT_EQ(dir.find(chain, look.name), look.found) << "'" << look.name << "'";
    EXPECT_EQ(dir.find(chain, static_cast<const counted_str*>(nullptr)), nullptr);
    expect_well_formed();
  }
}

// A second record of a name is found only once the first goes; removal from
// the middle and the ends keeps the links and the count.
TEST_F(KernelObjectDirectory, TheFirstOfTwoIsFoundAndRemovalRelinks) {
  Directory& dir = conn->directory();
  const std::size_t chain = *Directory::chain_named("instypes");
  void* first = record(chain, "BOND");
  void* other = record(chain, "SWAP");
  void* second = record(chain, "bond");
  void* last = record(chain, "FUT");
  for (void* r : {first, other, second, last}) ASSERT_NE(dir.append(chain, r, 1), nullptr);
  EXPECT_EQ(dir.find(chain, "BOND"), first);
  EXPECT_TRUE(dir.remove(chain, first));
  EXPECT_EQ(dir.find(chain, "BOND"), second);
  expect_well_formed();
  EXPECT_TRUE(dir.remove(chain, last));
  void* added = record(chain, "OPT");  // after the new last one
  ASSERT_NE(dir.append(chain, added, 1), nullptr);
  EXPECT_EQ(walk(chain), (std::vector<void*>{other, second, added}));
  EXPECT_TRUE(dir.remove(chain, added));
  EXPECT_TRUE(dir.remove(chain, other));
  EXPECT_EQ(walk(chain), (std::vector<void*>{second}));
  EXPECT_FALSE(dir.remove(chain, first)) << "gone already";
  EXPECT_FALSE(dir.remove(chain, nullptr));
  EXPECT_EQ(dir.count(chain), 1);
  expect_well_formed();
  EXPECT_TRUE(dir.remove(chain, second));
  EXPECT_EQ(dir.count(chain), 0);
  EXPECT_EQ(dir.find(chain, "BOND"), nullptr);
  expect_well_formed();
}

// A removal finds the record's node wherever it stands in a long chain: a
// record renamed since it was appended, also to the name of another record,
// which keeps its node; the first; one of two of a name; one in the middle;
// the last, after which an append goes to the new end.
TEST_F(KernelObjectDirectory, RemovalFindsTheNodeWhereverItStandsAndWhateverItIsCalled) {
  Directory& dir = conn->directory();
  const std::size_t chain = *Directory::chain_named("tsources");
  std::vector<void*> records;
  for (int i = 0; i < 40; ++i) records.push_back(record(chain, "S" + std::to_string(i)));
  records.push_back(record(chain, "s7"));  // 40: a second S7, after the first
  for (void* r : records) ASSERT_NE(dir.append(chain, r, 1), nullptr);
  std::vector<void*> model = records;
  auto rename = [&](std::size_t i, const std::string& name) {
    *reinterpret_cast<counted_str*>(static_cast<char*>(records[i]) + 8) = conn->text(name);
  };
  rename(20, "RENAMED");
  rename(30, "S31");
  constexpr int none = -1;
  struct Case {
    const char* what;
    std::size_t gone;   // which record goes
    const char* finds;  // then this name finds
    int found;          // that record, or nothing
  };
  const Case cases[] = {
      {"a renamed record", 20, "RENAMED", none},
      {"a record renamed to another's name", 30, "S31", 31},
      {"the first", 0, "S0", none},
      {"the first of two of a name", 7, "S7", 40},
      {"the last, the second of its name", 40, "S7", none},
      {"one in the middle", 14, "S14", none},
      {"the new last", 39, "S38", 38},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    void* gone = records[k.gone];
    ASSERT_TRUE(dir.remove(chain, gone));
    model.erase(std::find(model.begin(), model.end(), gone));
    EXPECT_EQ(walk(chain), model);
    EXPECT_EQ(dir.count(chain), static_cast<int32_t>(model.size()));
    EXPECT_EQ(dir.find(chain, k.finds), k.found == none ? nullptr : records[k.found]);
    EXPECT_FALSE(dir.remove(chain, gone)) << "gone already";
  }
  expect_well_formed();
  void* added = record(chain, "ADDED");
  ASSERT_NE(dir.append(chain, added, 1), nullptr);
  model.push_back(added);
  EXPECT_EQ(walk(chain), model);
  for (void* r : model) ASSERT_TRUE(dir.remove(chain, r));
  EXPECT_EQ(dir.count(chain), 0);
  EXPECT_TRUE(walk(chain).empty());
  expect_well_formed();
}

// Objects have names of at most 32 characters, variables of at most 64: a
// record with a longer name is not taken, and such a name finds nothing.
TEST_F(KernelObjectDirectory, NamesBeyondTheirLengthAreNeitherTakenNorFound) {
  Directory& dir = conn->directory();
  struct Case {
    const char* chain;
    std::size_t longest;
  };
  for (const Case k : {Case{"tdata", 32}, Case{"variables", 64}}) {
    SCOPED_TRACE(k.chain);
    const std::size_t chain = *Directory::chain_named(k.chain);
    EXPECT_EQ(Directory::longest_name(chain), k.longest);
    const std::string fits(k.longest, 'N'), beyond(k.longest + 1, 'N');
    void* ok = record(chain, fits);
    ASSERT_NE(dir.append(chain, ok, 0), nullptr);
    EXPECT_EQ(dir.find(chain, fits), ok);
    EXPECT_EQ(dir.find(chain, fits + "   "), ok) << "trailing blanks do not count";
    EXPECT_EQ(dir.append(chain, record(chain, beyond), 0), nullptr);
    EXPECT_EQ(dir.find(chain, beyond), nullptr);
    EXPECT_EQ(dir.append(chain, record(chain, ""), 0), nullptr);
    EXPECT_EQ(dir.count(chain), 1);
  }
  expect_well_formed();
}

// The connection's second variable chain holds the same variables in the
// same order, through appends and removals.
TEST_F(KernelObjectDirectory, TheSecondVariableChainFollowsTheFirst) {
  Directory& dir = conn->directory();
  const std::size_t chain = *Directory::chain_named("variables");
  std::vector<void*> vars;
  for (const char* name : {"V1", "V2", "V3", "V4"}) {
    vars.push_back(record(chain, name));
    ASSERT_NE(dir.append(chain, vars.back(), 11), nullptr);
  }
  for (void* gone : {vars[0], vars[2], vars[3]}) {
    EXPECT_TRUE(dir.remove(chain, gone));
    expect_well_formed();
  }
  auto linked = [&] {
    std::vector<void*> out;
    for (const rsk_link* l = conn->record()->var_chain; l != nullptr; l = l->next)
      out.push_back(l->item);
    return out;
  };
  EXPECT_EQ(linked(), (std::vector<void*>{vars[1]}));
  // Appends after the last link went, and after the only one went.
  for (const char* name : {"V5", "V6"}) {
    vars.push_back(record(chain, name));
    ASSERT_NE(dir.append(chain, vars.back(), 11), nullptr);
  }
  expect_well_formed();
  EXPECT_EQ(linked(), (std::vector<void*>{vars[1], vars[4], vars[5]}));
  for (void* gone : {vars[1], vars[4], vars[5]}) EXPECT_TRUE(dir.remove(chain, gone));
  EXPECT_EQ(conn->record()->var_chain, nullptr);
  vars.push_back(record(chain, "V7"));
  ASSERT_NE(dir.append(chain, vars.back(), 11), nullptr);
  expect_well_formed();
  EXPECT_EQ(linked(), (std::vector<void*>{vars[6]}));
  // A chain changed behind the directory's back is caught.
  conn->record()->var_chain = nullptr;
  std::string why;
  EXPECT_FALSE(dir.check(&why));
  EXPECT_NE(why.find("second variable chain"), std::string::npos) << why;
}

}  // namespace
