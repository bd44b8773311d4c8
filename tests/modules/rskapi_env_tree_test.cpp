// The inheritance tree GetEnvInfo answers as COMPLETE, over environment
// records made here: chain order, a parent shared by two children shown
// under each, and the walk stopping at a cycle, at the depth bound and at
// the node bound with a warning, never looping; TEXT cut to its room.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "src/riskreq/rskapi_env_tree.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::riskreq::env_tree_add_inherited;
using qel::riskreq::tree_max_depth;
using qel::riskreq::tree_max_nodes;

// Environment records with names and paths, and their inheritance links.
class Envs {
 public:
  rsk_env* make(const std::string& qualified, const std::string& path = "C:\\envs") {
    texts_.push_back(qualified);
    const std::string& q = texts_.back();
    texts_.push_back(path);
    const std::string& p = texts_.back();
    auto env = std::make_unique<rsk_env>();
    env->qualified = {static_cast<uint16_t>(q.size()), static_cast<uint16_t>(q.size()), q.data()};
    env->path = {static_cast<uint16_t>(p.size()), static_cast<uint16_t>(p.size()), p.data()};
    envs_.push_back(std::move(env));
    return envs_.back().get();
  }
  // `child` inherits `parents`, in this order.
  void inherit(rsk_env* child, std::initializer_list<rsk_env*> parents) {
    rsk_inherit_link** tail = &child->inherited;
    for (rsk_env* parent : parents) {
      links_.push_back(std::make_unique<rsk_inherit_link>());
      rsk_inherit_link* link = links_.back().get();
      link->env = parent;
      *tail = link;
      tail = &link->next;
      ++child->inherited_count;
    }
  }

 private:
  std::deque<std::string> texts_;
  std::vector<std::unique_ptr<rsk_env>> envs_;
  std::vector<std::unique_ptr<rsk_inherit_link>> links_;
};

class EnvTree : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx = host.part<qel::platform::HostLists>().new_context("TREE");
    host_slist_create(&top, ctx, 84);
    ASSERT_NE(top, nullptr);
  }
  // The tree under `list` as "TEXT(children)" for each node, names only
  // (the text before " in ", trailing blanks dropped).
  std::string shape(SLIST* list, bool with_path = false) {
    std::string out;
    for (int32_t i = 1;; ++i) {
      int32_t id = 0;
      if (host_slist_get_list_at(list, i, &id) != 0) break;
      SLIST* node = host_slist_from_id(id, ctx);
      const char* text = nullptr;
      int16_t length = 0;
      EXPECT_EQ(host_slist_get_char(node, "TEXT", 4, 1, 1, &text, &length, "", 0), 0);
      std::string t(text, static_cast<std::size_t>(length));
      if (!with_path) {
        t = t.substr(0, t.find(" in "));
        while (!t.empty() && t.back() == ' ') t.pop_back();
      }
      int32_t children = 0;
      EXPECT_EQ(host_slist_get_list(node, "CHILDREN", 8, 1, 1, &children, 0), 0);
      const std::string below = shape(host_slist_from_id(children, ctx), with_path);
      out += t + (below.empty() ? "" : "(" + below + ")") + " ";
    }
    if (!out.empty()) out.pop_back();
    return out;
  }
  bool warned(const std::string& text) {
    for (const auto& line : host.log().lines())
      if (line.find("WARNING: The inheritance tree stops at ") != std::string::npos &&
          line.find(text) != std::string::npos)
        return true;
    return false;
  }

  slist_ctx* ctx = nullptr;
  SLIST* top = nullptr;
  Envs envs;
};

TEST_F(EnvTree, ChainsAndSharedParentsKeepTheirShape) {
  rsk_env* t = envs.make("WORK._T1");
  rsk_env* e1 = envs.make("L.E1");
  rsk_env* e2 = envs.make("L.E2");
  rsk_env* e3 = envs.make("L.E3");
  rsk_env* d = envs.make("L.D");
  envs.inherit(t, {e1, e3});
  envs.inherit(e1, {e2, d});
  envs.inherit(e2, {d});
  EXPECT_EQ(env_tree_add_inherited(ctx, top, t), 5);
  EXPECT_EQ(shape(top), "L.E1(L.E2(L.D) L.D) L.E3");
  EXPECT_TRUE(host.log().lines().empty());
}

TEST_F(EnvTree, NoInheritanceGivesNoNodes) {
  rsk_env* t = envs.make("WORK._T1");
  EXPECT_EQ(env_tree_add_inherited(ctx, top, t), 0);
  EXPECT_EQ(shape(top), "");
}

// TEXT: the qualified name blank-padded to 8, " in ", the path; cut to 263.
TEST_F(EnvTree, TextsArePaddedAndCutToTheirRoom) {
  rsk_env* t = envs.make("WORK._T1");
  const std::string long_path = "C:\\" + std::string(400, 'p');
  envs.inherit(t, {envs.make("L.E", "C:\\x"), envs.make("LIBRARY.ENVIRONMENT", long_path)});
  env_tree_add_inherited(ctx, top, t);
  const std::string both = shape(top, true);
  const std::string first = "L.E      in C:\\x";
  ASSERT_EQ(both.substr(0, first.size() + 1), first + " ");
  const std::string second = both.substr(first.size() + 1);
  EXPECT_EQ(second.size(), 263u);
  EXPECT_EQ(second.substr(0, 27), "LIBRARY.ENVIRONMENT in C:\\p");
}

// The walk stops where the stored inheritance would not end or grows past
// its bounds; the node where it stopped has no children.
TEST_F(EnvTree, TheWalkStopsAtCyclesDepthAndSize) {
  struct Case {
    const char* name;
    std::function<rsk_env*()> build;
    int nodes;
    std::string warning;
  };
  const Case cases[] = {
      {"a cycle",
       [&] {
         rsk_env* t = envs.make("T");
         rsk_env* a = envs.make("L.A");
         rsk_env* b = envs.make("L.B");
         envs.inherit(t, {a});
         envs.inherit(a, {b});
         envs.inherit(b, {a});
         return t;
       },
       3, "L.A: it inherits itself"},
      {"a chain deeper than the bound",
       [&] {
         rsk_env* t = envs.make("T");
         rsk_env* at = t;
         for (int i = 0; i < tree_max_depth + 8; ++i) {
           rsk_env* next = envs.make("L.E" + std::to_string(i));
           envs.inherit(at, {next});
           at = next;
         }
         return t;
       },
       tree_max_depth, "L.E31: it lies deeper than 32 levels"},
      {"a lattice of 2^20 paths",
       [&] {
         // Each level's two environments both inherit both of the next.
         rsk_env* t = envs.make("T");
         std::vector<rsk_env*> level = {t};
         for (int i = 0; i < 20; ++i) {
           rsk_env* a = envs.make("L.A" + std::to_string(i));
           rsk_env* b = envs.make("L.B" + std::to_string(i));
           for (rsk_env* e : level) envs.inherit(e, {a, b});
           level = {a, b};
         }
         return t;
       },
       tree_max_nodes, "there are more than 4096 environments in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.log().clear();
    SLIST* list = nullptr;
    host_slist_create(&list, ctx, 84);
    EXPECT_EQ(env_tree_add_inherited(ctx, list, c.build()), c.nodes);
    EXPECT_TRUE(warned(c.warning)) << (host.log().lines().empty() ? "" : host.log().lines()[0]);
  }
  EXPECT_EQ(shape(top), "");
}

}  // namespace
