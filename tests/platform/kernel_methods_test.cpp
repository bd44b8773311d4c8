// What the method component needs of the kernel: A204 creates a method whose
// entry (found again by A201) holds its method object at +0x88, laid out as
// C56 hands it out; a check through A210 and A211 on the object's own parser
// record answers from the plain text (-2 at the quit line when the method is
// complete, else a failure whose message the parser state shows at
// +0x242/+0x248); and a method edited in place (kind byte, description, a
// line table the client allocates) counts as a change for C33 and reaches
// the environment at C18 and C29, where a new connection reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/parser.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Kernel;
using qel::test::counted;

// Fields of the method object read by offset, as the component reads them.
template <class T>
T at(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

class KernelMethods : public qel::test::KernelFreesFixture {
 protected:
  KernelMethods() : KernelFreesFixture("kernel-methods") {}

  static int32_t create_method(rskcon* r, const std::string& name, const std::string& desc,
                               int32_t kind, rsk_entry** out) {
    const counted_str n = counted(name), d = counted(desc);
    return appa_action_create(r, out, &n, &d, kind, 0);
  }
  static rsk_entry* find(rskcon* r, const std::string& name) {
    const counted_str n = counted(name);
    return appa_action_find(r, &n);
  }
  static rsk_method* object_of(rskcon* r, rsk_entry* e) {
    return static_cast<rsk_method*>(appc_entry_object(r, e, 4));
  }
  static std::string desc_of(const rsk_method* m) {
    return std::string(at<const char*>(m, 0x40), at<uint16_t>(m, 0x3a));
  }
  // The object's lines through its line table (+0x70, count +0x78).
  static std::vector<std::string> lines_of(const rsk_method* m) {
    std::vector<std::string> out;
    const char* table = at<const char*>(m, 0x70);
    for (int32_t i = 0; i < at<int32_t>(m, 0x78); ++i)
      out.emplace_back(at<const char*>(table + 16 * i, 8), at<int16_t>(table + 16 * i, 2));
    return out;
  }

  // What the component does to change a method's lines: a line table and
  // texts from the connection's working pool, the source as their join.
  void set_lines(rsk_method* m, const std::vector<std::string>& lines) {
    host_allocator* a = c->allocator;
    auto* table =
        static_cast<counted_str*>(take(a, std::max<std::size_t>(lines.size(), 1) * 16));
    std::string source;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto* text = static_cast<char*>(take(a, lines[i].size() + 1));
      std::memcpy(text, lines[i].c_str(), lines[i].size() + 1);
      table[i] = {static_cast<uint16_t>(lines[i].size() + 1),
                  static_cast<uint16_t>(lines[i].size()), text};
      source += lines[i] + "\n";
    }
    auto* src = static_cast<char*>(take(a, source.size() + 1));
    std::memcpy(src, source.c_str(), source.size() + 1);
    m->lines = table;
    m->line_count = static_cast<int32_t>(lines.size());
    m->source = src;
    m->source_length = static_cast<int32_t>(source.size());
  }
  void set_desc(rsk_method* m, const std::string& desc) {
    std::memcpy(m->desc_buf, desc.data(), desc.size());
    m->desc = {rsk_method_desc_capacity, static_cast<uint16_t>(desc.size()), m->desc_buf};
  }
  void* take(host_allocator* a, std::size_t size) {
    void* b = a->alloc(a, size, 0);
    EXPECT_NE(b, nullptr);
    taken.emplace_back(b, size);
    return b;
  }
  // The component frees what it allocated once the kernel no longer points at it.
  void give_back() {
    for (const auto& [b, size] : taken) c->allocator->free(c->allocator, b, size, 0);
    taken.clear();
  }

  std::vector<std::pair<void*, std::size_t>> taken;
};

TEST_F(KernelMethods, CreateThenFindThenTheObjectWithItsFields) {
  rsk_entry* first = nullptr;
  ASSERT_EQ(create_method(c, "TAKEN", "", 'T', &first), 0);
  struct Case {
    const char* what;
    std::string name, desc;
    int32_t kind;
    bool made;
    char kind_byte;
    std::string held_desc;
  };
  const std::string fifty(50, 'd');
  const Case cases[] = {
      {"a pricing method", "PRICEIT", "prices a bond", 'P', true, 'P', "prices a bond"},
      {"a lower-case letter", "INPUTS", "", 'i', true, 'I', ""},
      {"kind 0 is the default", "PLAIN", "plain", 0, true, 'T', "plain"},
      {"a description cut to 40", "LONGDESC", fifty, 'J', true, 'J', fifty.substr(0, 40)},
      {"the name blank-padded", "PADDED   ", "x", 'T', true, 'T', "x"},
      {"a name the directory holds", "taken", "", 'T', false, 0, ""},
      {"no name", "", "", 'T', false, 0, ""},
      {"a name over 32", std::string(33, 'N'), "", 'T', false, 0, ""},
      {"a kind that is no letter", "DIGIT", "", '1', false, 0, ""},
      {"a kind out of range", "WIDE", "", 0x150, false, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rsk_entry* e = reinterpret_cast<rsk_entry*>(0x1);
    const int32_t rc = create_method(c, k.name, k.desc, k.kind, &e);
    if (!k.made) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_NE(e, nullptr);
    const std::string name = k.name.substr(0, k.name.find_last_not_of(' ') + 1);
    EXPECT_EQ(find(c, name), e);
    EXPECT_EQ(e->inhtype, rsk_inh_new);
    EXPECT_EQ(e->env, c->temp_env);
    // The entry holds its object at +0x88; C56 hands out the same one.
    void* held = at<void*>(e, 0x88);
    ASSERT_NE(held, nullptr);
    rsk_method* m = object_of(c, e);
    EXPECT_EQ(m, held);
    EXPECT_EQ(at<char>(m, 0x30), k.kind_byte);
    EXPECT_EQ(at<uint16_t>(m, 0x38), 40) << "the description's capacity";
    EXPECT_EQ(at<const char*>(m, 0x40), reinterpret_cast<const char*>(m) + 0x48)
        << "over its own buffer";
    EXPECT_EQ(desc_of(m), k.held_desc);
    EXPECT_EQ(at<int32_t>(m, 0x78), 0) << "no lines";
    EXPECT_EQ(at<int32_t>(m, 0x88), 0) << "no source";
    EXPECT_EQ(std::string(m->name.text, m->name.length), name);
    // Its definition is in the working layer, not yet in any environment.
    EXPECT_TRUE(layer(c).read(name, "RAZE24").has_value());
  }
}

TEST_F(KernelMethods, ACheckOfTheObjectsLinesAnswersFromThePlainText) {
  rsk_entry* e = nullptr;
  ASSERT_EQ(create_method(c, "CHECKED", "", 'P', &e), 0);
  rsk_method* m = object_of(c, e);
  ASSERT_NE(m, nullptr);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<int32_t> answers;  // one per line, then the quit line's
    std::string message;           // the build message after the quit line
  };
  const Case cases[] = {
      {"valid", {"* prices", "arg RATE num;", "price = (RATE * 2);", ""}, {0, 0, 0, 0, -2}, ""},
      {"a statement over two lines", {"x = (1 +", "2);"}, {0, 0, -2}, ""},
      {"no lines at all", {}, {-2}, ""},
      {"unbalanced parentheses",
       {"a = 1;", "b = (2;"},
       {0, 2 * 256 + 5, 2 * 256 + 5},
       "line 2 column 5: unbalanced parentheses\n"},
      {"unbalanced quotes",
       {"t = \"abc;"},
       {1 * 256 + 5, 1 * 256 + 5},
       "line 1 column 5: unbalanced double quotes\n"},
      {"an argument without a type word",
       {"arg RATE date;"},
       {257, 257},
       "line 1 column 1: an argument wants a name and num or char\n"},
      {"a statement left open", {"x = 1"}, {0, -3}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    set_lines(m, k.lines);
    // The component's check: the connection in the record's first word,
    // then init and every line on the object's parser record (+0x90).
    auto* parser = reinterpret_cast<appa_parser*>(reinterpret_cast<char*>(m) + 0x90);
    parser->conn = c;
    ASSERT_EQ(appa_parser_init(parser), 0);
    std::vector<int32_t> got;
    for (int32_t i = 0; i < m->line_count; ++i)
      got.push_back(appa_parser_feed(parser, m->lines[i].text, 'P', 1));
    got.push_back(appa_parser_feed(parser, ";_q_U_i_T_;", 'P', 1));
    EXPECT_EQ(got, k.answers);
    const void* state = at<void*>(m, 0x98);
    ASSERT_NE(state, nullptr);
    const auto length = at<int16_t>(state, 0x242);
    const char* text = at<const char*>(state, 0x248);
    EXPECT_EQ(length >= 0 && text != nullptr ? std::string(text, length) : std::string("?"),
              k.message);
    // A line after the quit line is refused until the next init.
    EXPECT_EQ(appa_parser_feed(parser, "y = 2;", 'P', 1), qel::kernel::parser_open);
  }
  // The kernel's own lines again, so the component may free its own.
  SCOPED_TRACE("restored");
  m->lines = nullptr;
  m->line_count = 0;
  m->source = nullptr;
  m->source_length = 0;
  give_back();
}

TEST_F(KernelMethods, AMethodEditedInPlaceIsAChangeAndTheSaveStoresIt) {
  ASSERT_EQ(create(c, "MENV"), 0);
  rsk_entry* e = nullptr;
  ASSERT_EQ(create_method(c, "EDITED", "before", 'T', &e), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(appc_env_changed(c, 0), 0) << "saved: nothing changed";

  struct Case {
    const char* what;
    char kind;
    std::string desc;
    std::vector<std::string> lines;
    bool save_as;  // C29 as MENV2, which is then the environment saved, else C18
  };
  const Case cases[] = {
      {"the kind byte", 'P', "before", {}, false},
      {"the description", 'P', "after the edit", {}, false},
      {"lines added", 'P', "after the edit", {"arg R num;", "price = (R);"}, false},
      {"a line changed", 'P', "after the edit", {"arg R num;", "price = (R * 2);"}, true},
      {"all three", 'I', "inputs", {"x = 1;"}, false},
  };
  std::string current = "MENV";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rsk_method* m = object_of(c, e);
    ASSERT_NE(m, nullptr);
    m->kind = k.kind;
    set_desc(m, k.desc);
    set_lines(m, k.lines);
    EXPECT_EQ(appc_env_changed(c, 0), 1) << "an edited object is a change";
    EXPECT_FALSE(layer(c).layer_holds_changes()) << "nothing staged before the save";
    if (k.save_as) current = "MENV2";
    const counted_str target = counted(current);
    ASSERT_EQ(k.save_as ? appc_env_save_as(c, &target, 0, 0) : appc_env_save(c, 0), 0);
    EXPECT_EQ(appc_env_changed(c, 0), 0);
    // The kernel holds its own copies now: the object, the entry's source.
    EXPECT_EQ(object_of(c, e), m) << "the object keeps its address";
    EXPECT_EQ(m->kind, k.kind);
    EXPECT_EQ(desc_of(m), k.desc);
    EXPECT_EQ(lines_of(m), k.lines);
    std::string source;
    for (const std::string& line : k.lines) source += line + "\n";
    EXPECT_EQ(e->props.head.text != nullptr
                  ? std::string(e->props.head.text, e->props.head.length)
                  : std::string(),
              source);
    give_back();

    // A new connection reading the environment sees the edit.
    rskcon* other = start();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(open(other, current), 0);
    rsk_entry* stored = find(other, "EDITED");
    ASSERT_NE(stored, nullptr);
    const rsk_method* read = object_of(other, stored);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->kind, k.kind);
    EXPECT_EQ(desc_of(read), k.desc);
    EXPECT_EQ(lines_of(read), k.lines);
    end(other);
  }
}

// A refresh loads the objects again: an edit made in place reaches the
// working layer first, so it is kept, still a change, and saved later.
TEST_F(KernelMethods, ARefreshKeepsAMethodEditedInPlace) {
  ASSERT_EQ(create(c, "RENV"), 0);
  rsk_entry* e = nullptr;
  ASSERT_EQ(create_method(c, "KEPT", "kept", 'P', &e), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  rsk_method* m = object_of(c, e);
  ASSERT_NE(m, nullptr);
  set_lines(m, {"arg R num;", "price = (R);"});
  ASSERT_EQ(appc_env_refresh(c), 0);
  give_back();
  rsk_entry* again = find(c, "KEPT");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(lines_of(object_of(c, again)), (std::vector<std::string>{"arg R num;", "price = (R);"}));
  EXPECT_EQ(appc_env_changed(c, 0), 1) << "the edit is not saved yet";
  ASSERT_EQ(appc_env_save(c, 0), 0);
  rskcon* other = start();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(open(other, "RENV"), 0);
  rsk_entry* stored = find(other, "KEPT");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(lines_of(object_of(other, stored)).size(), 2u);
  end(other);
}

TEST_F(KernelMethods, TheSameContentInOtherBlocksIsNoChange) {
  ASSERT_EQ(create(c, "SAMEENV"), 0);
  rsk_entry* e = nullptr;
  ASSERT_EQ(create_method(c, "SAME", "same", 'P', &e), 0);
  rsk_method* m = object_of(c, e);
  ASSERT_NE(m, nullptr);
  set_lines(m, {"x = 1;"});
  ASSERT_EQ(appc_env_save(c, 0), 0);
  give_back();
  ASSERT_EQ(appc_env_changed(c, 0), 0);

  // A fresh table and description of the same texts: compared by content,
  // nothing changed.
  counted_str* const kernel_lines = m->lines;
  char* const kernel_source = m->source;
  const int32_t kernel_length = m->source_length;
  set_lines(m, {"x = 1;"});
  set_desc(m, "same");
  EXPECT_NE(m->lines, kernel_lines);
  EXPECT_EQ(appc_env_changed(c, 0), 0);
  // A line's length that differs is a change.
  m->lines[0].length = 5;
  EXPECT_EQ(appc_env_changed(c, 0), 1);
  m->lines[0].length = 6;
  EXPECT_EQ(appc_env_changed(c, 0), 0);
  m->lines = kernel_lines;
  m->line_count = 1;
  m->source = kernel_source;
  m->source_length = kernel_length;
  give_back();
  EXPECT_EQ(appc_env_changed(c, 0), 0);
}

// Among several methods, each one edited in place is saved, one deleted
// after its edit is not written back, and those not edited stay as made.
TEST_F(KernelMethods, EveryMethodEditedInPlaceIsSavedAndADeletedOneIsNot) {
  ASSERT_EQ(create(c, "MANY"), 0);
  const std::vector<std::string> names = {"M0", "M1", "M2", "M3", "M4"};
  std::vector<rsk_entry*> e(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(create_method(c, names[i], "as made", 'P', &e[i]), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  const auto edit = [](std::size_t i) {
    return std::vector<std::string>{"x = " + std::to_string(i) + ";"};
  };
  for (std::size_t i : {4u, 0u, 3u, 2u}) set_lines(object_of(c, e[i]), edit(i));
  ASSERT_EQ(appa_action_delete(c, object_of(c, e[3]), 0, 0), 0);
  EXPECT_EQ(appc_env_changed(c, 0), 1);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(appc_env_changed(c, 0), 0);
  give_back();

  rskcon* other = start();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(open(other, "MANY"), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    rsk_entry* stored = find(other, names[i]);
    if (i == 3) {
      EXPECT_EQ(stored, nullptr) << "deleted";
      continue;
    }
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(lines_of(object_of(other, stored)), i == 1 ? std::vector<std::string>{} : edit(i));
  }
  end(other);
}

}  // namespace
