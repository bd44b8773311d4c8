// The action editor's exchange of its text with SOURCE entries, as a user
// meets it: COPY puts a stored entry's lines into the text, STORE writes the
// text through the build step with its listing on the output stream, and
// ENDSTORE closes that stream; every session leaves no catalog or stream
// open, and a stream left open is closed, with what it accepted, at the end.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/store/catalog.h"
#include "platform/store/catalog_streams.h"
#include "platform/store/member.h"
#include "platform/store/source_build.h"
#include "tests/routines/acte_editor_fixture.h"

namespace {
namespace acte_source_test {

using namespace acte_editor_fixture;
using qel::platform::BuildCall;
using qel::platform::SourceBuild;
using Lines = std::vector<std::string>;

const Lines helper_lines = {"y = RATE + 1;", "w = y * 2;"};

// What the editor showed after a pass: its text and the message line.
struct PassSeen {
  Lines text;
  bool changed = false;
  std::string line;
  uint64_t catalogs = 0;  // catalog handles open at the pass's end
  uint64_t streams = 0;   // streams open at the pass's end
};

class ActeSource : public ActeEditor {
 protected:
  void SetUp() override {
    ActeEditor::SetUp();
    testlib = qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("TESTLIB"));
    streams = qel::platform::stream_live_count();
    build = &host.part<SourceBuild>();
    build->calls().record(true);
    editor->set_pass_hook([this] { seen.push_back(look()); });
  }
  void TearDown() override {
    editor->set_pass_hook({});
    EXPECT_EQ(qel::platform::stream_live_count(), streams) << "a stream left open";
    ActeEditor::TearDown();
  }

  // The text the editor works on now (the newest text alive), as a pass ends.
  PassSeen look() {
    PassSeen p;
    p.line = trimmed(ctx->message, sizeof ctx->message);
    p.catalogs = qel::platform::catalog_live_handles();
    p.streams = qel::platform::stream_live_count();
    for (const auto& call : editor->calls().calls())
      if (call.service == "text_new") current_text = static_cast<const host_text*>(call.object);
    if (const auto view = editor->text(current_text)) {
      p.text = view->lines;
      p.changed = view->changed;
    }
    return p;
  }

  // Writes the kind-T entry ENTRY.TYPE of catalog NAME of TESTLIB.
  void put_lines(const std::string& catalog, const std::string& entry, const std::string& type,
                 const Lines& lines) {
    if (!qel::store::Catalog::open(testlib, catalog, qel::store::CatalogMode::read).value) {
      ASSERT_EQ(qel::store::Catalog::create(testlib, catalog), 0);
    }
    auto opened = qel::store::Catalog::open(testlib, catalog, qel::store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0);
    ASSERT_EQ(opened.value->write_lines(entry, type, "", lines), 0);
  }
  // The lines of a kind-T entry of TESTLIB, or "(absent)" / "(status N)".
  Lines lines_of(const std::string& catalog, const std::string& entry,
                 const std::string& type) {
    auto opened = qel::store::Catalog::open(testlib, catalog, qel::store::CatalogMode::read);
    if (opened.status != 0) return {"(no catalog)"};
    Lines out;
    const int32_t s = opened.value->read_lines(entry, type, &out);
    if (s == host_entry_absent) return {"(absent)"};
    if (s != 0) return {"(status " + std::to_string(s) + ")"};
    return out;
  }
  // The same lines as plain sqlite3 reads them from the catalog's file.
  Lines sql_lines(const std::string& catalog, const std::string& entry, const std::string& type) {
    const auto file = qel::store::member_path(testlib, catalog, qel::store::MemberKind::catalog);
    Lines out;
    if (!file) return out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      const char* sql =
          "SELECT l.text FROM line l JOIN entry e ON e.id = l.entry "
          "WHERE e.name = ?1 AND e.type = ?2 AND e.kind = 'T' ORDER BY l.lineno";
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, entry.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, type.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
          out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  // PRICE1 opened for editing with `steps` queued before a CANCEL that
  // leaves without a question; what each pass showed.
  std::vector<PassSeen> session(const std::function<void()>& steps, char mode = 'E') {
    seen.clear();
    editor->calls().clear();
    editor->calls().record(true);
    steps();
    cmd(acte_cmd_cancel);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", mode);
    editor->calls().record(false);
    EXPECT_EQ(o.status, 0);
    return seen;
  }

  // What a routine hands the editor's start for a new action in
  // TESTLIB.ACTIONS, the entry not named.
  static acte_state new_action_state() {
    acte_state state{};
    state.mode = 'N';
    std::memcpy(state.libref, "TESTLIB ", 8);
    state.catalog.length = 7;
    std::memset(state.catalog.name, ' ', sizeof state.catalog.name);
    std::memcpy(state.catalog.name, "ACTIONS", 7);
    std::memset(state.entry.name, ' ', sizeof state.entry.name);
    return state;
  }

  // The listing lines of the build's answers queued, as the stand-in writes
  // them into a unit.
  static std::string queued(int32_t answer) {
    return "QELBLD: answer " + std::to_string(answer) + " (queued)";
  }

  qel::store::Library testlib;
  uint64_t streams = 0;
  SourceBuild* build = nullptr;
  const host_text* current_text = nullptr;
  std::vector<PassSeen> seen;
};

// --- COPY ---------------------------------------------------------------------

TEST_F(ActeSource, CopyTakesASourceEntryOrSaysWhyNot) {
  make_action(price_lines);
  put_lines("SRC", "PGM1", "SOURCE", helper_lines);
  put_lines("SRC", "PGM1", "CATAMS", {"not a source"});
  struct Case {
    const char* what;
    std::optional<std::string> argument;
    int32_t table;  // 0: no message
    int32_t number;
    bool copied;
  };
  const Case cases[] = {
      {"a SOURCE entry, no type", "TESTLIB.SRC.PGM1", 0, 0, true},
      {"the type given, any case", "testlib.src.pgm1.Source", 0, 0, true},
      {"another type", "TESTLIB.SRC.PGM1.CATAMS", 667, 1195, false},
      {"no argument", std::nullopt, 667, 1192, false},
      {"no entry", "TESTLIB.SRC", 667, 1192, false},
      {"no catalog", "TESTLIB..PGM1", 667, 1193, false},
      {"no libref", ".SRC.PGM1", 667, 1194, false},
      {"a libref not assigned", "NOLIB.SRC.PGM1", 667, 1180, false},
      {"a catalog that is not there", "TESTLIB.NOCAT.PGM1", 667, 1180, false},
      {"an entry that is not there", "TESTLIB.SRC.NOPE", 146, 324, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lookups->clear();
    const uint64_t before = qel::platform::catalog_live_handles();
    const auto passes = session([&] { word("COPY", c.argument); });
    ASSERT_GE(passes.size(), 1u);
    const PassSeen& p = passes[0];
    EXPECT_EQ(p.catalogs, before + 1) << "the editor's catalog only: the copy's is closed again";
    Lines want = price_lines;
    if (c.copied) want.insert(want.end(), helper_lines.begin(), helper_lines.end());
    EXPECT_EQ(p.text, want);
    EXPECT_EQ(p.changed, c.copied);
    if (c.table != 0) {
      EXPECT_TRUE(used_message(c.table, c.number)) << c.table << "/" << c.number;
    } else {
      EXPECT_TRUE(p.line.empty()) << p.line;
    }
  }
  // The catalog NOCAT was not made by the attempt to read from it.
  EXPECT_EQ(lines_of("NOCAT", "PGM1", "SOURCE"), (Lines{"(no catalog)"}));
}

TEST_F(ActeSource, ACopyThatCannotBeLoadedLeavesTheTextAsItWas) {
  make_action(price_lines);
  put_lines("SRC", "PGM1", "SOURCE", helper_lines);
  // A read that fails, and an entry of type SOURCE that holds a list.
  host.faults().fail("store.entry.read.SRC.PGM1.SOURCE", host_member_damaged);
  auto passes = session([&] { word("COPY", "TESTLIB.SRC.PGM1"); });
  ASSERT_GE(passes.size(), 1u);
  EXPECT_EQ(passes[0].text, price_lines);
  EXPECT_FALSE(passes[0].changed);
  EXPECT_TRUE(used_message(667, 1182));

  {
    auto opened = qel::store::Catalog::open(testlib, "SRC", qel::store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0);
    const std::vector<qel::store::CatalogItem> items = {{1, 0, 'C', "A", {}, "x"}};
    ASSERT_EQ(opened.value->write_items("PGM2", "SOURCE", "", items), 0);
  }
  lookups->clear();
  passes = session([&] { word("COPY", "TESTLIB.SRC.PGM2"); });
  ASSERT_GE(passes.size(), 1u);
  EXPECT_EQ(passes[0].text, price_lines);
  EXPECT_TRUE(used_message(667, 1182));
}

// Browsing refuses COPY; STORE runs, but the editor's catalog is open for
// input: a stream into it cannot open, and a build cannot write into it.
TEST_F(ActeSource, BrowsingRefusesCopyAndCannotStoreIntoItsCatalog) {
  make_action(price_lines);
  put_lines("SRC", "PGM1", "SOURCE", helper_lines);
  const auto passes = session(
      [&] {
        word("COPY", "TESTLIB.SRC.PGM1");
        word("STORE");
        word("STORE", "TO TESTLIB.LISTS.PRICE1");
      },
      'B');
  ASSERT_GE(passes.size(), 3u);
  EXPECT_EQ(passes[0].text, price_lines);
  EXPECT_TRUE(used_message(667, 1191));
  EXPECT_NE(passes[1].line.find(qel::host_status_text(host_member_read_only)), std::string::npos)
      << passes[1].line;
  EXPECT_EQ(passes[2].line, catalog_message(146, 330, 6, "PRICE1", "SOURCE  "));
  EXPECT_EQ(lines_of("ACTIONS", "PRICE1", "SOURCE"), (Lines{"(absent)"}));
  const Lines listing = lines_of("LISTS", "PRICE1", "LOG");
  ASSERT_EQ(listing.size(), 1u) << "the one line saying why";
  EXPECT_TRUE(listing[0].starts_with("ERROR: ")) << listing[0];
}

// --- STORE and ENDSTORE -------------------------------------------------------------

TEST_F(ActeSource, StoreWritesTheTextAndItsListingAndTheEndClosesTheStream) {
  make_action(price_lines);
  const auto passes = session([&] {
    word("STORE");
    replace(3, "z = 3;");
    word("STORE");
  });
  ASSERT_GE(passes.size(), 2u);
  for (const PassSeen& p : {passes[0], passes[1]}) {
    EXPECT_EQ(p.line, catalog_message(146, 328, 6, "PRICE1", "SOURCE  "));
    EXPECT_EQ(p.streams, streams + 1) << "one stream, kept from the first STORE to the second";
  }
  const Lines second = {"arg RATE num;", "x = 1;", "z = 3;"};
  EXPECT_EQ(lines_of("ACTIONS", "PRICE1", "SOURCE"), second);
  EXPECT_EQ(sql_lines("ACTIONS", "PRICE1", "SOURCE"), second) << "kind T, in the line table";
  // Both listings, the second appended to the first through the same stream;
  // the end of the editor closed the stream and committed what it held.
  const Lines listing = lines_of("ACTIONS", "LISTING", "LOG");
  const Lines want = {"NOTE: Source entry TESTLIB.ACTIONS.PRICE1.SOURCE:",
                      "    1  arg RATE num;",
                      "    2  x = 1;",
                      "    3  z = 2;",
                      "NOTE: 3 lines written to TESTLIB.ACTIONS.PRICE1.SOURCE.",
                      "NOTE: Source entry TESTLIB.ACTIONS.PRICE1.SOURCE:",
                      "    1  arg RATE num;",
                      "    2  x = 1;",
                      "    3  z = 3;",
                      "NOTE: 3 lines written to TESTLIB.ACTIONS.PRICE1.SOURCE."};
  EXPECT_EQ(listing, want);
  const auto calls = build->calls().calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const BuildCall& c : calls) {
    EXPECT_TRUE(c.current) << "the editor's own entry: its text handed over";
    EXPECT_EQ(c.source, "text");
  }
}

TEST_F(ActeSource, EachAnswerOfTheBuildShowsItsMessageAndKeepsOrDropsItsUnit) {
  make_action(price_lines);
  struct Case {
    int32_t answer;
    int32_t message;
    bool kept;
  };
  const Case cases[] = {{98, 328, true}, {192, 330, true}, {210, 334, false}, {332, 332, true}};
  const auto passes = session([&] {
    for (const Case& c : cases) {
      build->queue_answer(c.answer);
      word("STORE");
    }
  });
  ASSERT_GE(passes.size(), std::size(cases));
  Lines want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(passes[i].line, catalog_message(146, c.message, 6, "PRICE1", "SOURCE  "));
    if (c.kept) want.push_back(queued(c.answer));
  }
  EXPECT_EQ(lines_of("ACTIONS", "LISTING", "LOG"), want) << "the unit of 210 never ended";
}

TEST_F(ActeSource, TheStreamIsKeptRenewedOrClosedAsAsked) {
  make_action(price_lines);
  auto& setting = host.part<qel::platform::CatalogStreams>();
  struct Case {
    const char* what;
    std::function<void()> before;
    std::optional<std::string> first, second;  // the STOREs' arguments
    Lines listing;
  };
  const Case cases[] = {
      {"kept: the second unit after the first, the old listing replaced", [] {}, std::nullopt,
       std::nullopt, {queued(98), queued(98)}},
      {"appended to the old listing", [] {}, "APPEND", std::nullopt,
       {"an old listing", queued(98), queued(98)}},
      {"renewed by RENEW", [] {}, std::nullopt, "RENEW", {queued(98)}},
      {"renewed when it may not stay",
       [&] { host.faults().fail("store.stream.query.ACTIONS.LISTING.LOG", 1); }, std::nullopt,
       std::nullopt, {queued(98)}},
      {"closed after each write", [&] { setting.set_close_after_write(true); }, std::nullopt,
       std::nullopt, {queued(98)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_lines("ACTIONS", "LISTING", "LOG", {"an old listing"});
    setting.set_close_after_write(false);
    c.before();
    const auto passes = session([&] {
      build->queue_answer(98);
      word("STORE", c.first);
      build->queue_answer(98);
      word("STORE", c.second);
    });
    ASSERT_GE(passes.size(), 2u);
    EXPECT_EQ(passes[1].line, catalog_message(146, 328, 6, "PRICE1", "SOURCE  "));
    EXPECT_EQ(lines_of("ACTIONS", "LISTING", "LOG"), c.listing);
  }
  setting.set_close_after_write(false);
}

TEST_F(ActeSource, EndStoreClosesTheStreamOnceAndFailedCommitsAreTold) {
  make_action(price_lines);
  auto passes = session([&] {
    build->queue_answer(98);
    word("STORE");
    word("ENDSTORE");
    word("ENDSTORE");
  });
  ASSERT_GE(passes.size(), 3u);
  EXPECT_EQ(passes[1].line, catalog_message(231, 7));
  EXPECT_EQ(passes[1].streams, streams);
  EXPECT_EQ(passes[2].line, catalog_message(231, 8));
  EXPECT_EQ(lines_of("ACTIONS", "LISTING", "LOG"), (Lines{queued(98)}));

  // A commit of the listing that fails is told in place of the build's
  // answer; the stream may not stay, and the next STORE renews it.
  host.faults().fail("store.stream.finish.ACTIONS.LISTING.LOG", host_member_locked);
  passes = session([&] {
    build->queue_answer(98);
    word("STORE");
    build->queue_answer(98);
    word("STORE");
  });
  ASSERT_GE(passes.size(), 2u);
  EXPECT_NE(passes[0].line.find(qel::host_status_text(host_member_locked)), std::string::npos)
      << passes[0].line;
  EXPECT_EQ(passes[1].line, catalog_message(146, 328, 6, "PRICE1", "SOURCE  "));
  EXPECT_EQ(lines_of("ACTIONS", "LISTING", "LOG"), (Lines{queued(98)}));

  // A close that fails: its status's text, and the stream is gone.
  host.faults().fail("store.stream.close.ACTIONS.LISTING.LOG", host_member_locked);
  passes = session([&] {
    build->queue_answer(98);
    word("STORE");
    word("ENDSTORE");
    word("ENDSTORE");
  });
  ASSERT_GE(passes.size(), 3u);
  EXPECT_NE(passes[1].line.find(qel::host_status_text(host_member_locked)), std::string::npos)
      << passes[1].line;
  EXPECT_EQ(passes[1].streams, streams);
  EXPECT_EQ(passes[2].line, catalog_message(231, 8));
}

TEST_F(ActeSource, TheEditorsTextGoesToTheBuildOnlyForItsOwnSourceEntry) {
  make_action(price_lines);
  struct Case {
    const char* argument;
    bool current;
  };
  const Case cases[] = {
      {"", true},           {"PRICE1", true},         {"price1", true},
      {"Price1.source", true}, {"PRICE1.SOURCE", true}, {"PRICE2", false},
      {"PRICE1.OTHER", false}, {"PRICE", false},        {"PRICE11", false},
  };
  for (const uint64_t dbcs : {0u, 1u}) {
    host.set_dbcs(dbcs);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.argument) + (dbcs != 0 ? ", double-byte" : ""));
      build->calls().clear();
      session([&] {
        build->queue_answer(98);
        word("STORE", *c.argument != '\0' ? std::optional<std::string>(c.argument)
                                             : std::nullopt);
      });
      const auto calls = build->calls().calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].current, c.current);
    }
  }
  host.set_dbcs(0);
}

TEST_F(ActeSource, NameEqualityIgnoresCaseInBothModes) {
  struct Case {
    const char* a;
    const char* b;
    int32_t equal;
  };
  const Case cases[] = {{"PRICE1", "price1", 1}, {"PRICE1", "PRICE2", 0}, {"PRICE1", "PRICE", 0},
                        {"", "", 1},             {"a b", "A B", 1},       {"A_1", "a_1", 1}};
  for (const uint64_t dbcs : {0u, 1u}) {
    host.set_dbcs(dbcs);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.a) + " / " + c.b + (dbcs != 0 ? ", double-byte" : ""));
      const auto la = static_cast<int32_t>(std::strlen(c.a));
      const auto lb = static_cast<int32_t>(std::strlen(c.b));
      EXPECT_EQ(acte_name_equal(c.a, la, c.b, lb), c.equal);
      EXPECT_EQ(acte_name_equal(c.b, lb, c.a, la), c.equal);
    }
  }
  host.set_dbcs(0);
}

TEST_F(ActeSource, AStoreThatCannotGoOnEndsWithTheReasonAndNothingOpen) {
  make_action(price_lines);
  struct Case {
    const char* what;
    std::string argument;
    std::string line_has;  // a part of the message line
  };
  const Case cases[] = {
      {"an argument 63/54 cannot read", "PRICE1 PRICE2", "second entry name"},
      {"a stream into a libref not assigned", "TO NOLIB.CAT.OUT",
       qel::host_status_text(host_status_libref_unassigned)},
      {"a stream that cannot open", "TO TESTLIB.ACTIONS.OUT.LOG",
       qel::host_status_text(host_member_locked)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build->calls().clear();
    host.faults().fail("store.stream.open.ACTIONS.OUT.LOG", host_member_locked);
    const auto passes = session([&] { word("STORE", c.argument); });
    host.faults().clear();
    ASSERT_GE(passes.size(), 1u);
    EXPECT_NE(passes[0].line.find(c.line_has), std::string::npos) << passes[0].line;
    EXPECT_EQ(passes[0].streams, streams);
    EXPECT_TRUE(build->calls().calls().empty()) << "no build without a stream";
  }
}

// Without the build step nothing can be stored: the command ends before
// vector 108 is reached, the user is asked about unsaved work, and the
// editor ends unless the question is cancelled.
TEST_F(ActeSource, ABuildStepThatCannotBeLoadedEndsTheEditorAfterTheQuestion) {
  make_action(price_lines);
  struct Case {
    const char* what;
    bool edit;
    int32_t answer;  // to the save question; 0: none asked
    bool ends;
    Lines stored;
  };
  const Lines edited = {"arg RATE num;", "x = 1;", "z = 3;"};
  const Case cases[] = {
      {"nothing changed", false, 0, true, price_lines},
      {"changed, saved", true, 1, true, edited},
      {"changed, not saved", true, 2, true, price_lines},
      {"changed, cancelled", true, 3, false, price_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build->calls().clear();
    host.log().clear();
    lookups->clear();
    displays->clear_events();
    host.faults().fail("appendage.load.3006c", host_appendage_not_started);
    if (c.answer != 0) answer("MSGDLG", c.answer);
    seen.clear();
    editor->calls().clear();
    editor->calls().record(true);
    if (c.edit) replace(3, "z = 3;");
    word("STORE");
    if (!c.ends) cmd(acte_cmd_cancel);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
    editor->calls().record(false);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(seen.size(), c.ends ? 1u : 2u) << "the passes the editor made";
    EXPECT_EQ(dialogs().size(), c.answer != 0 ? 1u : 0u) << (seen.empty() ? "" : seen[0].line);
    EXPECT_TRUE(build->calls().calls().empty());
    EXPECT_FALSE(host.log().contains("host service 108/22 is not provided"));
    EXPECT_TRUE(host.log().contains(qel::host_status_text(host_appendage_not_started)));
    if (c.ends) {
      EXPECT_NE(seen[0].line.find(qel::host_status_text(host_appendage_not_started)),
                std::string::npos)
          << seen[0].line;
    }
    EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), c.stored);
    host.faults().clear();
    if (stored("TESTLIB", "ACTIONS", "PRICE1") != price_lines) {
      replace(3, "z = 2;");
      cmd(acte_cmd_save);
      cmd(acte_cmd_end);
      ASSERT_EQ(call_entry("TESTLIB.ACTIONS.PRICE1", 'E').status, 0);
    }
  }
}

// An editor started with an engine has no catalog of its own: STORE opens
// the target catalog for the command and closes it on every way out.
TEST_F(ActeSource, WithAnEngineStoreClosesTheCatalogItOpenedOnEveryPath) {
  ASSERT_EQ(host_kernel_appendage_load(acte_appendage_a_id, "QELRISKA", 1), 0);
  rskcon* engine = nullptr;
  ASSERT_EQ(appa_engine_init(&engine, 1, nullptr, nullptr), 0);
  const uint64_t open_before = qel::platform::catalog_live_handles();
  seen.clear();
  type("x = 1;");
  word("STORE", "PRICE1 PRICE2");  // 63/54 refuses it
  word("STORE", "TO NOLIB.CAT.OUT");  // no stream
  build->queue_answer(98);
  word("STORE", "PGM1");  // written
  cmd(acte_cmd_cancel);
  acte_state state = new_action_state();
  EXPECT_EQ(acte_start_edit(&state, ctx, engine, nullptr), 0);
  ASSERT_EQ(seen.size(), 4u);
  for (const PassSeen& p : seen) EXPECT_EQ(p.catalogs, open_before) << p.line;
  EXPECT_EQ(seen[2].line, catalog_message(146, 328, 4, "PGM1", "SOURCE  "));
  EXPECT_EQ(lines_of("ACTIONS", "LISTING", "LOG"), (Lines{queued(98)}));
  EXPECT_EQ(appa_engine_term(engine), 0);
}

// With no entry named and none of its own, the editor has nothing to store.
TEST_F(ActeSource, AStoreWithNoEntryNameAnywhere) {
  seen.clear();
  word("STORE");
  cmd(acte_cmd_cancel);
  acte_state state = new_action_state();
  std::memcpy(state.type, "RAZE24  ", 8);
  EXPECT_EQ(acte_start_edit_entry(&state, ctx), 0);
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].line, catalog_message(146, 337));
  EXPECT_TRUE(build->calls().calls().empty());
  EXPECT_EQ(seen[0].streams, streams);
}

}  // namespace acte_source_test
}  // namespace
