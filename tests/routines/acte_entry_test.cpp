// Action entries: the action list made from the editor's text, written into
// a catalog entry and read back into the text; the entry's result codes when
// the store fails at each step; names made for an unnamed action; and the
// actions the kernel holds, loaded into a list and saved from one. Messages
// are asserted by their numbers, as the host's catalog look-ups (0/95) saw
// them. Every test ends with no host list, entry handle, catalog handle, text
// object or kernel block left.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_editor.h"
#include "abi/host_statuses.h"
#include "platform/host/editor/editor.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/text/message_catalog.h"
#include "platform/kernel/kinds.h"
#include "platform/store/catalog_services.h"
#include "src/routines/acte/acte.h"
#include "tests/support/catalog_lookups.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/text_lines.h"

namespace acte_entry_test {

namespace objects = qel::test::kernel_objects;
using qel::platform::Editor;
using qel::platform::HostLists;

// The host's catalog look-ups while a test runs.
qel::test::CatalogLookups* g_lookups = nullptr;

// Look-ups of table 667 (the action entry's messages), in order.
std::vector<int32_t> entry_messages() { return g_lookups->numbers(667); }
int count_of(int32_t number) {
  int n = 0;
  for (int32_t m : entry_messages()) n += m == number;
  return n;
}

name32 name_of(const std::string& text) {
  name32 n{};
  n.length = static_cast<int16_t>(text.size());
  std::memset(n.name, ' ', sizeof n.name);
  std::memcpy(n.name, text.data(), std::min(text.size(), sizeof n.name));
  return n;
}

class ActeEntry : public qel::test::KernelEnvFixture {
 protected:
  ActeEntry() : KernelEnvFixture("acte-entry") {}

  void SetUp() override {
    KernelEnvFixture::SetUp();
    lists = &host.part<HostLists>();
    editor = &host.part<Editor>();
    lists_before = lists->list_count();
    entries_before = qel::platform::entry_live_handles();
    catalogs_before = qel::platform::catalog_live_handles();
    g_lookups = &lookups.emplace(host);
    ctx = lists->new_context("ACTEDIT");
    testlib = library("TESTLIB", "testlib");
  }
  void TearDown() override {
    while (!live.empty()) end(live.back());
    for (host_text* t : texts) EXPECT_EQ(host_text_free(t), 0);
    for (int32_t id : ids)
      if (lists->from_id(id) != nullptr) host_slist_delete_id(id, slist_with_sublists, ctx);
    lookups.reset();
    g_lookups = nullptr;
    EXPECT_EQ(lists->list_count(), lists_before) << "host lists left";
    EXPECT_EQ(qel::platform::entry_live_handles(), entries_before) << "entry handles left";
    EXPECT_EQ(qel::platform::catalog_live_handles(), catalogs_before) << "catalog handles left";
    EXPECT_EQ(editor->live_texts(), 0u) << "text objects left";
    KernelEnvFixture::TearDown();
  }

  // A list of the context, deleted at the end unless the test deletes it.
  SLIST* new_list() {
    SLIST* l = nullptr;
    const int32_t id = host_slist_create(&l, ctx, 84);
    EXPECT_NE(id, 0);
    ids.push_back(id);
    return l;
  }
  host_text* new_text(const std::vector<std::string>& lines = {}) {
    host_text_create_rec record{};
    record.size = host_text_create_size;
    host_text* t = host_text_new(&record);
    EXPECT_NE(t, nullptr);
    texts.push_back(t);
    EXPECT_EQ(host_text_rewind(t, -2), 0);
    for (const std::string& l : lines)
      EXPECT_EQ(host_text_add_line(t, l.data(), 0, static_cast<int32_t>(l.size()), 0, 1), 0);
    return t;
  }
  void* open_catalog(const qel::store::Library& lib, const std::string& name, int32_t mode) {
    host_catalog_req r{};
    std::memset(r.libref, ' ', sizeof r.libref);
    std::memcpy(r.libref, lib.libref.data(), lib.libref.size());
    r.catalog_length = static_cast<int16_t>(name.size());
    std::memset(r.catalog, ' ', sizeof r.catalog);
    std::memcpy(r.catalog, name.data(), name.size());
    r.mode = mode;
    void* cat = nullptr;
    EXPECT_EQ(host_lib_catalog_open(&r, &cat), 0);
    return cat;
  }

  // A character item's value, or none.
  static std::optional<std::string> text_item(SLIST* list, const char* name) {
    const char* text = nullptr;
    int16_t length = 0;
    if (list == nullptr || host_slist_get_char(list, name, static_cast<int32_t>(std::strlen(name)),
                                               1, 1, &text, &length, nullptr, 0) != 0)
      return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
  }
  SLIST* sub(SLIST* list, const char* name) {
    int32_t id = 0;
    if (list == nullptr ||
        host_slist_get_list(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id, 0) != 0)
      return nullptr;
    return lists->from_id(id);
  }
  // The statement text's items: name ("-" for none) and value.
  std::vector<std::pair<std::string, std::string>> stmt_items(SLIST* action) {
    std::vector<std::pair<std::string, std::string>> out;
    SLIST* s = sub(sub(action, "CODESEGMENT"), "STMTTEXT");
    if (s == nullptr) return out;
    for (int32_t p = 1; p <= s->count; ++p) {
      const slist_item* item = lists->item_at(s, p);
      out.emplace_back(
          item->name != nullptr
              ? std::string(item->name->text, static_cast<std::size_t>(item->name->length))
              : "-",
          std::string(item->value.text.text, static_cast<std::size_t>(item->value.text.length)));
    }
    return out;
  }
  // BUFLEN's value and kind letter.
  std::pair<double, char> buflen(SLIST* action) {
    SLIST* seg = sub(action, "CODESEGMENT");
    const int32_t p = seg != nullptr ? lists->find(seg, "BUFLEN", 6, 1, 1) : 0;
    if (p == 0) return {-1, '?'};
    const slist_item* item = lists->item_at(seg, p);
    return {lists->item_number(item), item->kind};
  }
  std::vector<std::string> names_in_order(SLIST* list) {
    std::vector<std::string> out;
    for (int32_t p = 1; p <= list->count; ++p) {
      const slist_item* item = lists->item_at(list, p);
      out.push_back(item->name != nullptr ? item->name->text : "-");
    }
    return out;
  }

  // A record over a new, empty action list.
  acte_rec record() {
    acte_rec r{};
    r.action = new_list();
    r.action_id = r.action->id;
    r.kind = {40, 0, r.kind_text};
    return r;
  }
  static void set_attributes(acte_rec& r, const std::string& name, const std::string& desc,
                             const std::string& kind) {
    r.name = name_of(name);
    r.desc_length = static_cast<int16_t>(desc.size());
    std::memcpy(r.desc, desc.data(), desc.size());
    r.kind.length = static_cast<uint16_t>(kind.size());
    std::memcpy(r.kind_text, kind.data(), kind.size());
  }
  // The entry read back into a record of its own.
  int32_t read_back(void* cat, const std::string& entry, acte_rec& r) {
    const name32 n = name_of(entry);
    const int32_t rc = acte_entry_read(nullptr, ctx, cat, &n, &r.action_id, r.entry_description);
    r.action = lists->from_id(r.action_id);
    if (rc == 0) ids.push_back(r.action_id);
    return rc;
  }

  HostLists* lists = nullptr;
  Editor* editor = nullptr;
  slist_ctx* ctx = nullptr;
  qel::store::Library testlib;
  std::vector<int32_t> ids;
  std::vector<host_text*> texts;
  std::size_t lists_before = 0;
  std::optional<qel::test::CatalogLookups> lookups;
  uint64_t entries_before = 0, catalogs_before = 0;
};

// ---- Text to list to entry to list to text -------------------------------------

// A hand-made action list: NAME, VERSION, DESC, KIND when given, and, when
// the statement text is given, CODESEGMENT with it and a BUFLEN.
struct HandList {
  std::optional<std::string> kind;
  std::optional<std::vector<std::string>> stmt;
};

struct TripCase {
  const char* what;
  std::vector<std::string> text{};  // the editor's text (when no hand list)
  std::optional<HandList> hand{};   // or the list as stored
  std::string name = "A1", desc = "", kind = "T";
  std::string description{};  // the entry description written
  // What comes back.
  std::vector<std::string> lines{};
  std::vector<std::string> item_names{};  // of the lines in STMTTEXT, when checked
  std::string kind_back = "T";
  std::string description_back = "GENTRANS";
  bool cut = false;   // 667/1115 in the message line and the log, once per write
  int cut_lines = 0;  // 667/1112
};

TEST_F(ActeEntry, TextToListToEntryToListToText) {
  const std::string long1(250, 'y'), long2 = std::string(230, 'z') + "   ";
  std::vector<std::string> nine, twelve, nine_names, twelve_names;
  for (int i = 1; i <= 12; ++i) {
    twelve.push_back("v" + std::to_string(i) + " = " + std::to_string(i) + ";");
    twelve_names.push_back((i < 10 ? " " : "") + std::to_string(i));
    if (i <= 9) {
      nine.push_back(twelve.back());
      nine_names.push_back(std::to_string(i));
    }
  }
  const std::vector<TripCase> cases = {
      {.what = "trailing blanks dropped",
       .text = {"a = 1;   ", "b = 2;", "   "},
       .lines = {"a = 1;", "b = 2;", ""},
       .item_names = {"1", "2", "3"}},
      {.what = "long lines stored as their first 200",
       .text = {"x;", long1, long2},
       .lines = {"x;", std::string(200, 'y'), std::string(200, 'z')},
       .cut = true,
       .cut_lines = 2},
      {.what = "9 lines", .text = nine, .lines = nine, .item_names = nine_names},
      {.what = "12 lines", .text = twelve, .lines = twelve, .item_names = twelve_names},
      {.what = "a blank description", .text = {"a;"}, .description = "     ", .lines = {"a;"}},
      {.what = "a 60-character description",
       .text = {"a;"},
       .description = std::string(40, 'D') + std::string(20, 'E'),
       .lines = {"a;"},
       .description_back = std::string(40, 'D')},
      {.what = "the record's kind and description",
       .text = {"price = 1;"},
       .desc = "prices",
       .kind = "P",
       .description = "an action  ",
       .lines = {"price = 1;"},
       .kind_back = "P",
       .description_back = "an action"},
      {.what = "KIND absent",
       .hand = HandList{std::nullopt, {{"h", "a;", "f"}}},
       .lines = {"a;"},
       .kind_back = "I"},
      {.what = "KIND blank", .hand = HandList{"   ", {{"h", "a;", "f"}}}, .lines = {"a;"}},
      {.what = "KIND of 50 characters",
       .hand = HandList{std::string(40, 'J') + std::string(10, 'K'), {{"h", "a;", "f"}}},
       .lines = {"a;"},
       .kind_back = std::string(40, 'J')},
      {.what = "header and footer skipped whatever they hold",
       .hand = HandList{"T", {{"a = 1;", "b = 2;", "c = 3;"}}},
       .lines = {"b = 2;"}},
      {.what = "header and footer only", .hand = HandList{"T", {{"h", "f"}}}, .lines = {}},
      {.what = "no CODESEGMENT", .hand = HandList{"T", std::nullopt}, .lines = {}},
  };
  void* cat = open_catalog(testlib, "ACTIONS", host_catalog_update);
  for (const TripCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_lookups->clear();
    acte_rec w = record();
    if (c.hand) {
      host_slist_set_char(w.action, c.name.data(), static_cast<int32_t>(c.name.size()), "NAME", 4,
                          1, 1);
      host_slist_set_char(w.action, acte_version, 8, "VERSION", 7, 1, 1);
      host_slist_set_char(w.action, "d", 1, "DESC", 4, 1, 1);
      if (c.hand->kind)
        host_slist_set_char(w.action, c.hand->kind->data(),
                            static_cast<int32_t>(c.hand->kind->size()), "KIND", 4, 1, 1);
      if (c.hand->stmt) {
        SLIST* seg = new_list();
        SLIST* stmt = new_list();
        for (const std::string& s : *c.hand->stmt)
          host_slist_insert_char(stmt, s.data(), static_cast<int32_t>(s.size()), -1, nullptr, 0);
        host_slist_set_list(seg, stmt->id, "STMTTEXT", 8, 1, 1);
        host_slist_set_int(seg, 7, "BUFLEN", 6, 1, 1);
        host_slist_set_list(w.action, seg->id, "CODESEGMENT", 11, 1, 1);
      }
    } else {
      set_attributes(w, c.name, c.desc, c.kind);
      host_text* t = new_text(c.text);
      ASSERT_EQ(acte_text_to_list(nullptr, ctx, &w, t), static_cast<int32_t>(c.text.size()) + 2);
      EXPECT_EQ(names_in_order(w.action),
                (std::vector<std::string>{"CODESEGMENT", "NAME", "VERSION", "DESC", "KIND"}));
      EXPECT_EQ(text_item(w.action, "VERSION"), "V9      ");
      // BUFLEN: every statement item's length and one.
      const auto items = stmt_items(w.action);
      double sum = 0;
      for (const auto& [name, value] : items) sum += static_cast<double>(value.size() + 1);
      EXPECT_EQ(buflen(w.action), std::make_pair(sum, 'I'));
      if (!c.item_names.empty()) {
        std::vector<std::string> names;
        for (std::size_t i = 1; i + 1 < items.size(); ++i) names.push_back(items[i].first);
        EXPECT_EQ(names, c.item_names);
      }
      EXPECT_EQ(items.front().first, "-");
      EXPECT_EQ(items.back().first, "-");
    }
    const name32 entry = name_of(c.name);
    ASSERT_EQ(acte_entry_write(nullptr, ctx, cat, &entry, w.action_id, c.description.c_str()), 0);
    EXPECT_EQ(count_of(1188), 1);

    acte_rec r = record();
    r.mode = 'E';
    ASSERT_EQ(read_back(cat, c.name, r), 0);
    EXPECT_STREQ(r.entry_description, c.description_back.c_str());
    host_text* back = new_text();
    EXPECT_EQ(acte_list_to_text(nullptr, ctx, &r, back), static_cast<int32_t>(c.lines.size()));
    EXPECT_EQ(qel::test::text_lines(back), c.lines);
    EXPECT_EQ(std::string(r.kind_text, r.kind.length), c.kind_back);
    EXPECT_EQ(std::string(r.name.name, static_cast<std::size_t>(r.name.length)), c.name);
    EXPECT_EQ(count_of(1115), c.cut ? 2 : 0);
    EXPECT_EQ(count_of(1112), c.cut_lines);
    // The code lists exist now, also for a list that had none.
    EXPECT_NE(sub(sub(r.action, "CODESEGMENT"), "STMTTEXT"), nullptr);
    EXPECT_EQ(host_edit_modified(back, 0), 0);  // the text starts unchanged
  }
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

// A header of 30 and a footer of 10 characters around lines of 3 and 5 give
// a BUFLEN of 52; a header longer than the 1,024-byte buffer is kept to its
// first 1,023 characters.
TEST_F(ActeEntry, BuflenAndTheHeaderWithinItsBuffer) {
  std::ifstream file(qel::platform::message_catalog_path());
  std::stringstream built_in;
  built_in << file.rdbuf();
  auto& catalog = host.part<qel::platform::MessageCatalog>();
  struct Case {
    std::string header, footer;
    double buflen;
    std::size_t header_length;
  };
  const std::string long_header(1500, 'H');
  for (const Case& c : {Case{std::string(30, 'h'), std::string(10, 'f'), 52, 30},
                        Case{long_header, "f", 1023 + 1 + 10 + 2, 1023}}) {
    SCOPED_TRACE(c.header_length);
    ASSERT_GT(
        catalog.load_text("668 7965 " + c.header + "\n668 7966 " + c.footer + "\n" + built_in.str(),
                          "test"),
        100u);
    acte_rec w = record();
    set_attributes(w, "B", "", "T");
    ASSERT_EQ(acte_text_to_list(nullptr, ctx, &w, new_text({"abc", "defgh"})), 4);
    EXPECT_EQ(buflen(w.action), std::make_pair(c.buflen, 'I'));
    EXPECT_EQ(stmt_items(w.action).front().second, c.header.substr(0, c.header_length));
  }
}

// ---- Entry codes with the store failing --------------------------------------------

TEST_F(ActeEntry, EntryCodesWhenTheStoreFails) {
  void* cat = open_catalog(testlib, "ACTIONS", host_catalog_update);
  const name32 entry = name_of("A1");
  acte_rec w = record();
  set_attributes(w, "A1", "", "T");
  ASSERT_GT(acte_text_to_list(nullptr, ctx, &w, new_text({"old = 1;"})), 0);
  ASSERT_EQ(acte_entry_write(nullptr, ctx, cat, &entry, w.action_id, "old"), 0);
  acte_rec changed = record();
  set_attributes(changed, "A1", "", "T");
  ASSERT_GT(acte_text_to_list(nullptr, ctx, &changed, new_text({"new = 2;"})), 0);

  struct Case {
    const char* operation;
    int32_t planned;
    bool writes;
    int32_t want;  // 0: the status planned
    std::vector<int32_t> messages;
  };
  const Case cases[] = {
      {"check", host_entry_absent, false, acte_entry_absent, {}},
      {"check", host_store_io_failed, false, acte_entry_absent, {}},
      {"open", host_store_io_failed, false, acte_entry_unopened, {1182, 1183}},
      {"open", 160, false, 0, {}},
      {"size", 1, false, acte_entry_empty, {}},
      {"size", host_store_io_failed, false, acte_entry_empty, {}},
      {"read", host_member_damaged, false, acte_failed, {1184, 1182, 1183}},
      {"open", host_member_locked, true, acte_entry_unwritable, {1185, 1186}},
      {"open", 160, true, 0, {1188}},
      {"write", host_store_io_failed, true, host_store_io_failed, {1185, 1186}},
      {"commit", host_store_io_failed, true, host_store_io_failed, {1185, 1186}},
      {"commit", host_member_locked, true, host_member_locked, {1185, 1186}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.planned) +
                 (c.writes ? " writing" : " reading"));
    host.faults().fail(std::string("store.entry.") + c.operation + ".ACTIONS.A1.RAZE24", c.planned);
    g_lookups->clear();
    host.log().clear();
    acte_rec r = record();
    const int32_t before_id = r.action_id;
    int32_t rc = 0;
    if (c.writes) {
      rc = acte_entry_write(nullptr, ctx, cat, &entry, changed.action_id, "changed");
    } else {
      rc = read_back(cat, "A1", r);
    }
    EXPECT_EQ(rc, c.want);
    EXPECT_EQ(entry_messages(), c.messages);
    if (c.planned > 0 && std::string(c.operation) == "open") {
      EXPECT_TRUE(host.log().contains(qel::host_status_text(c.planned)));
    }
    if (!c.writes && rc != 0) {
      EXPECT_EQ(r.action_id, before_id);  // the record keeps its list
    }
    if (c.writes && rc != 0) {
      // The entry as before.
      acte_rec old = record();
      ASSERT_EQ(read_back(cat, "A1", old), 0);
      EXPECT_STREQ(old.entry_description, "old");
      EXPECT_EQ(stmt_items(old.action).at(1).second, "old = 1;");
    }
    if (c.writes && rc == 0) {  // the old entry back
      ASSERT_EQ(acte_entry_write(nullptr, ctx, cat, &entry, w.action_id, "old"), 0);
    }
    if (!c.writes && rc == 0) {
      EXPECT_EQ(stmt_items(r.action).at(1).second, "old = 1;");
    }
  }
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

// A first write into a catalog that does not exist yet, failing at its
// write or commit, leaves no catalog behind; the next write makes it.
TEST_F(ActeEntry, AFailedFirstWriteLeavesNoCatalog) {
  acte_rec w = record();
  set_attributes(w, "A1", "", "T");
  ASSERT_GT(acte_text_to_list(nullptr, ctx, &w, new_text({"a;"})), 0);
  const name32 entry = name_of("A1");
  const auto files = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(testlib.directory))
      out.push_back(e.path().filename().string());
    return out;
  };
  for (const char* operation : {"write", "commit"}) {
    SCOPED_TRACE(operation);
    void* cat = open_catalog(testlib, "FRESH", host_catalog_update);
    host.faults().fail(std::string("store.entry.") + operation + ".FRESH.A1.RAZE24",
                       host_store_io_failed);
    g_lookups->clear();
    EXPECT_EQ(acte_entry_write(nullptr, ctx, cat, &entry, w.action_id, ""), host_store_io_failed);
    EXPECT_EQ(entry_messages(), (std::vector<int32_t>{1185, 1186}));
    EXPECT_TRUE(files().empty());
    acte_rec r = record();
    EXPECT_EQ(read_back(cat, "A1", r), acte_entry_absent);
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  }
  void* cat = open_catalog(testlib, "FRESH", host_catalog_update);
  EXPECT_EQ(acte_entry_write(nullptr, ctx, cat, &entry, w.action_id, ""), 0);
  EXPECT_EQ(files().size(), 1u);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

// The entry description is measured within what the host says it wrote and
// within the 200-byte field, whether or not a NUL ends it there.
host_fn g_read_entry = nullptr;
int32_t g_capacity_said = 0;
const char* g_description_said = nullptr;
int32_t lying_read_entry(char* description, int32_t* capacity, int32_t* list_id, void* entry,
                         void* buffer, int32_t flags, slist_ctx* ctx) {
  const int32_t rc = reinterpret_cast<decltype(&host_slist_read_entry)>(g_read_entry)(
      description, capacity, list_id, entry, buffer, flags, ctx);
  std::memcpy(description, g_description_said, 200);
  *capacity = g_capacity_said;
  return rc;
}

// A text with lines that cannot be positioned for reading fails the move to
// the list: its lines are never taken for an empty text.
int32_t refused_rewind(host_text*, int32_t) { return -1; }

TEST_F(ActeEntry, AnUnreadableTextIsNeverAnEmptyOne) {
  acte_rec w = record();
  set_attributes(w, "A1", "", "T");
  host_text* text = new_text({"a = 1;", "b = 2;"});
  const host_fn rewind = host.service(47, 6);
  host.set_service(47, 6, &refused_rewind);
  EXPECT_EQ(acte_text_to_stmttext(nullptr, ctx, text, new_list()), acte_failed);
  EXPECT_EQ(acte_text_to_list(nullptr, ctx, &w, text), -1);
  host.set_service(47, 6, rewind);
  EXPECT_GT(acte_text_to_list(nullptr, ctx, &w, text), 0);
}

TEST_F(ActeEntry, TheDescriptionReadStaysWithinWhatTheHostWrote) {
  void* cat = open_catalog(testlib, "ACTIONS", host_catalog_update);
  acte_rec w = record();
  set_attributes(w, "A1", "", "T");
  ASSERT_GT(acte_text_to_list(nullptr, ctx, &w, new_text({"a;"})), 0);
  const name32 entry = name_of("A1");
  ASSERT_EQ(acte_entry_write(nullptr, ctx, cat, &entry, w.action_id, "stored"), 0);

  std::string unended(200, 'D');  // no NUL within the field
  std::string ended = "DESCRIPTION   " + std::string(186, '\0');
  struct Case {
    const std::string* bytes;
    int32_t capacity;
    std::string want;
  };
  g_read_entry = host.service(232, 4);
  host.set_service(232, 4, &lying_read_entry);
  for (const Case& c :
       {Case{&unended, 200, std::string(199, 'D')}, Case{&unended, 5000, std::string(199, 'D')},
        Case{&ended, 5, "DESCR"}, Case{&ended, 200, "DESCRIPTION"}, Case{&ended, 0, "GENTRANS"}}) {
    SCOPED_TRACE(c.capacity);
    g_description_said = c.bytes->data();
    g_capacity_said = c.capacity;
    acte_rec r = record();
    std::memset(r.entry_description, 'x', sizeof r.entry_description);
    ASSERT_EQ(read_back(cat, "A1", r), 0);
    EXPECT_EQ(std::string(r.entry_description), c.want);
  }
  host.set_service(232, 4, g_read_entry);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

// ---- Names made for an unnamed action -------------------------------------------------

TEST_F(ActeEntry, AMadeNameNeverDuplicatesAnActionName) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},  // no names held: the action stays unnamed
      {{"OTHER"}, "ACTION1"},
      {{"ACTION1"}, "ACTION2"},
      {{"ACTION2", "ACTION1"}, "ACTION3"},
      {{"ACTION1", "ACTION3", "X"}, "ACTION2"},
      {{"ACTION1", "ACTION2", "ACTION3", "ACTION4", "ACTION5", "ACTION6", "ACTION7", "ACTION8",
        "ACTION9"},
       "ACTION10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    acte_rec r = record();
    r.names = new_list();
    r.names_id = r.names->id;
    for (const std::string& n : c.names)
      host_slist_insert_char(r.names, n.data(), static_cast<int32_t>(n.size()), -1, nullptr, 0);
    EXPECT_EQ(acte_list_to_text(nullptr, ctx, &r, new_text()), 0);
    EXPECT_EQ(std::string(r.name.name, static_cast<std::size_t>(r.name.length)), c.want);
  }
}

// The description and kind go into the SHARE list as they are read.
TEST_F(ActeEntry, DescriptionAndKindAreSharedWithTheDialogs) {
  acte_rec r = record();
  r.share = new_list();
  r.share_id = r.share->id;
  host_slist_set_char(r.action, "Moves rates   ", 14, "DESC", 4, 1, 1);
  host_slist_set_char(r.action, "P  ", 3, "KIND", 4, 1, 1);
  EXPECT_EQ(acte_list_to_text(nullptr, ctx, &r, new_text()), 0);
  EXPECT_EQ(std::string(r.desc, static_cast<std::size_t>(r.desc_length)), "Moves rates");
  EXPECT_EQ(text_item(r.share, "DESC"), "Moves rates");
  EXPECT_EQ(text_item(r.share, "KIND"), "P");
  // A new action from a template takes its kind when its own is blank.
  acte_rec n = record();
  n.mode = 'N';
  n.template_list = new_list();
  host_slist_set_char(n.template_list, "J", 1, "KIND", 4, 1, 1);
  host_slist_set_char(n.action, " ", 1, "KIND", 4, 1, 1);
  EXPECT_EQ(acte_list_to_text(nullptr, ctx, &n, new_text()), 0);
  EXPECT_EQ(std::string(n.kind_text, n.kind.length), "J");
}

// ---- The kernel's actions ----------------------------------------------------------------

class ActeEngine : public ActeEntry {
 protected:
  void SetUp() override {
    ActeEntry::SetUp();
    c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(create(c, "ACTENV"), 0);
    env.conn = c;
  }
  // NAME, VERSION, DESC, KIND, the lines between header and footer, and
  // BUFLEN's value.
  struct Seen {
    std::optional<std::string> name, version, desc, kind;
    std::vector<std::pair<std::string, std::string>> lines;
    double buflen = 0;
    bool operator==(const Seen&) const = default;
    friend void PrintTo(const Seen& s, std::ostream* os) {
      *os << s.name.value_or("-") << "|" << s.version.value_or("-") << "|" << s.desc.value_or("-")
          << "|" << s.kind.value_or("-") << "|" << s.buflen;
      for (const auto& [n, v] : s.lines) *os << "|" << n << "=" << v;
    }
  };
  Seen seen(SLIST* action) {
    Seen s{text_item(action, "NAME"), text_item(action, "VERSION"), text_item(action, "DESC"),
           text_item(action, "KIND"), stmt_items(action),           buflen(action).first};
    if (s.lines.size() >= 2) {
      s.lines.erase(s.lines.begin());
      s.lines.pop_back();
    }
    return s;
  }
  // The action's entry in the environment's catalog, read as the editor
  // reads entries.
  SLIST* from_catalog(const std::string& name) {
    void* cat = open_catalog(envs, "ACTENV", host_catalog_input);
    acte_rec r = record();
    EXPECT_EQ(read_back(cat, name, r), 0);
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
    return r.action;
  }
  SLIST* loaded(const std::string& name, char mode = 'E', int32_t want = 0) {
    SLIST* l = new_list();
    const name32 n = name_of(name);
    EXPECT_EQ(acte_engine_load(ctx, &env, mode, &n, l), want);
    return l;
  }
  // The editor's round of a list: into the text and back into a list.
  SLIST* through_the_editor(SLIST* action, std::vector<std::string>* lines) {
    acte_rec r = record();
    r.action = action;
    r.action_id = action->id;
    host_text* t = new_text();
    EXPECT_GE(acte_list_to_text(nullptr, ctx, &r, t), 0);
    *lines = qel::test::text_lines(t);
    acte_rec back = record();
    back.name = r.name;
    back.desc_length = r.desc_length;
    std::memcpy(back.desc, r.desc, sizeof r.desc);
    back.kind.length = r.kind.length;
    std::memcpy(back.kind_text, r.kind_text, sizeof r.kind_text);
    EXPECT_GT(acte_text_to_list(nullptr, ctx, &back, t), 0);
    return back.action;
  }

  rskcon* c = nullptr;
  acte_env env{};
};

// Loaded through C101 (an object) or C55 (an entry only), an action gives
// the list its catalog entry holds; the editor's round of it gives the same
// list, its BUFLEN an integer of the same value as the kernel's number.
TEST_F(ActeEngine, ALoadedActionIsTheListItsEntryHolds) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("x" + std::to_string(i) + " = 1;");
  const std::pair<qel::kernel::Def, bool> defined[] = {
      {objects::action("WITHOBJ", 'P', "prices", {"a = 1;", "b = (2);"}), true},
      {objects::action("ENTRYONLY", 'I', "", twelve), false}};
  for (const auto& [def, with_object] : defined) {
    rsk_entry* e = objects::define(c, qel::kernel::ObjectKind::action, def, with_object);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(appc_entry_save(c, e, 0), 0);
  }
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(stored_names("ACTENV", "RAZE24"), (std::vector<std::string>{"ENTRYONLY", "WITHOBJ"}));
  for (const char* name : {"WITHOBJ", "ENTRYONLY"}) {
    SCOPED_TRACE(name);
    const counted_str n = qel::test::counted(name);
    const rsk_entry* e = appa_action_find(c, &n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->object != nullptr, std::string(name) == "WITHOBJ");
    SLIST* engine = loaded(name);
    const Seen kernel = seen(engine);
    EXPECT_EQ(kernel, seen(from_catalog(name)));
    EXPECT_EQ(buflen(engine).second, 'N');
    EXPECT_GE(kernel.lines.size(), 2u);

    std::vector<std::string> lines;
    SLIST* editor_list = through_the_editor(engine, &lines);
    EXPECT_EQ(seen(editor_list), kernel);
    EXPECT_EQ(buflen(editor_list).second, 'I');
    EXPECT_EQ(lines.size(), kernel.lines.size());
  }
  // An action the engine lacks: a new one may be made, an existing one not.
  loaded("NOSUCH", 'N', 0);
  loaded("NOSUCH", 'E', -1);
  loaded("NOSUCH", 'B', -1);
}

// An action defined as setMethod defines it (C121's entry, C102 into it)
// and saved with its environment loads with its text; deleted through the
// kernel and saved again through the editor, it is a live entry with the new
// text, stored in the environment.
TEST_F(ActeEngine, DefinedDeletedAndSavedAgain) {
  const counted_str n = qel::test::counted("METH");
  rsk_entry* e = nullptr;
  ASSERT_EQ(appc_entry_create(c, &c->objects->actions, &n, &n, c->temp_env, 1, &n, 24, &e), 0);
  ASSERT_NE(e, nullptr);
  SLIST* def = new_list();
  ASSERT_EQ(objects::action("METH", 'T', "defined", {"m = 1;", "n = 2;"}).to_list(*lists, def), 0);
  ASSERT_EQ(appc_action_from_list(c, def, ctx, 0, 0, nullptr, e), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  std::vector<std::string> lines;
  through_the_editor(loaded("METH"), &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"m = 1;", "n = 2;"}));

  // Deleted as setMethod deletes: the kernel lets the entry go, which is
  // then blanked and retired.
  if (e->object != nullptr) appa_action_delete(c, e->object, 0, e->inhtype);
  e->object = nullptr;
  ASSERT_EQ(appa_entry_list_remove(c, &c->objects->actions, &n), 0);
  if (e->props.head.size > 0)
    c->allocator->free(c->allocator, const_cast<char*>(e->props.head.text), e->props.head.size, 0);
  std::memset(e, 0, sizeof *e);
  e->link = c->kernel_rec->action_free;
  c->kernel_rec->action_free = e;
  loaded("METH", 'E', -1);

  acte_rec r = record();
  set_attributes(r, "METH", "again", "T");
  ASSERT_GT(acte_text_to_list(nullptr, ctx, &r, new_text({"m = 3;"})), 0);
  ASSERT_EQ(acte_engine_save(ctx, &env, r.action), 0);
  const rsk_entry* live = appa_action_find(c, &n);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(std::string(live->name.text, live->name.length), "METH");
  through_the_editor(loaded("METH"), &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"m = 3;"}));
  ASSERT_EQ(appc_env_save(c, 0), 0);
  const Seen stored = seen(from_catalog("METH"));
  ASSERT_EQ(stored.lines.size(), 1u);
  EXPECT_EQ(stored.lines[0].second, "m = 3;");
  EXPECT_EQ(stored.desc, "again");

  // A list the kernel refuses is not saved.
  SLIST* broken = new_list();
  host_slist_set_char(broken, "BAD", 3, "NAME", 4, 1, 1);
  host_slist_set_char(broken, "x", 1, "CODESEGMENT", 11, 1, 1);
  EXPECT_EQ(acte_engine_save(ctx, &env, broken), -1);
}

}  // namespace acte_entry_test
