// The Methods operations over the platform's kernel, on a Risk request handle
// with an environment open: methods read and checked, created, deleted, their
// source replaced from a client's document and checked, also in another
// environment; what reaches the catalog; and the adapters that run them under
// the handle's lock. Every document is read by expat.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/engine/component_engine.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/comp_control.h"
#include "src/typecomps/common/comp_logic.h"
#include "src/typecomps/methods/methods.h"
#include "src/typecomps/methods/operations.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/method_document.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::kernel::FaultValue;
using qel::kernel::Kernel;
using qel::kernel::SlotFaults;
using qel::test::counted;
using qel::test::MethodDocument;

constexpr char kEnv[] = "ENVS.MTH";

// Sources in the kernel's line language.
constexpr char kValid[] = "method VALID1;\n  x = f(1, \"a\");\nendmethod;\n";
constexpr char kBad[] = "method BAD1;\n  x = (1;\nendmethod;\n";

// A method document of the writer's form; an absent attribute is left out.
std::string document(std::optional<std::string> name, std::optional<std::string> kind,
                     std::optional<std::string> description, const std::string& source) {
  std::string d = "<method";
  if (name) d += " name=\"" + *name + "\"";
  if (kind) d += " kind=\"" + *kind + "\"";
  if (description) d += " description=\"" + *description + "\"";
  d += " isEditable=\"true\"><qelcode>";
  if (!source.empty()) d += "<![CDATA[" + source + "]]>";
  return d + "</qelcode></method>";
}

class MethodsOperations : public qel::test::RiskHandlerFixture {
 protected:
  MethodsOperations() : RiskHandlerFixture("methods-operations") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(make_env(kEnv));
    ASSERT_NO_FATAL_FAILURE(open(kEnv));
    context = methods_init(handle);
    ASSERT_NE(context, nullptr);
  }
  void TearDown() override {
    SlotFaults::get().clear();
    methods_free_context(context);
    RiskHandlerFixture::TearDown();
  }

  void open(const std::string& env) {
    const qel::test::HandlerReply r = call(rskapi_open_environment, env.c_str());
    ASSERT_EQ(r.status, 0) << r.message;
  }
  void save_in_place() { ASSERT_EQ(call(rskapi_save_environment_as, "").status, 0); }

  // The document an operation answered, as expat reads it.
  static MethodDocument answered(const char* text, int32_t length) {
    EXPECT_NE(text, nullptr) << "no document";
    if (text == nullptr) return {};
    const MethodDocument d = MethodDocument::read(std::string_view(text, length));
    EXPECT_TRUE(d.well_formed) << std::string(text, length);
    return d;
  }
  MethodDocument get(const char* name, methods_context* c = nullptr) {
    int32_t n = -1;
    const char* text = methods_get_entry(c != nullptr ? c : context, name, &n);
    return answered(text, n);
  }
  MethodDocument create(const char* name, const char* kind, const char* description) {
    int32_t n = -1;
    const char* text = methods_new_entry(context, name, kind, description, &n);
    return answered(text, n);
  }
  MethodDocument remove(const char* name, methods_context* c = nullptr) {
    int32_t n = -1;
    const char* text = methods_delete_entry(c != nullptr ? c : context, name, &n);
    return answered(text, n);
  }
  MethodDocument save(const std::string& doc, methods_context* c = nullptr) {
    auto n = static_cast<int32_t>(doc.size());
    const char* text = methods_check_entry(c != nullptr ? c : context, doc.c_str(), &n);
    return answered(text, n);
  }
  MethodDocument save_in(const char* env, const char* doc, methods_context* c = nullptr) {
    auto n = static_cast<int32_t>(doc != nullptr ? std::strlen(doc) : 0);
    const char* text = methods_check_in_environment(c != nullptr ? c : context, env, doc, &n);
    return answered(text, n);
  }
  // A method made with NewEntry and given its source with SaveEntry.
  MethodDocument define(const std::string& name, const std::string& kind,
                        const std::string& description, const std::string& source) {
    EXPECT_EQ(create(name.c_str(), kind.c_str(), description.c_str()).errormsg, "");
    return save(document(name, kind, description, source));
  }

  // The kernel's method object of that name, or null.
  rsk_method* object(const std::string& name) {
    const counted_str n = counted(name);
    rsk_entry* e = appa_action_find(connection(), &n);
    return e != nullptr ? static_cast<rsk_method*>(appc_entry_object(connection(), e, 4)) : nullptr;
  }
  // An object's lines; each must end in a NUL right after its length.
  static std::vector<std::string> lines_of(const rsk_method* m) {
    std::vector<std::string> out;
    for (int32_t i = 0; m != nullptr && i < m->line_count; ++i) {
      const counted_str& l = m->lines[i];
      EXPECT_EQ(l.size, l.length + 1) << "line " << i;
      EXPECT_EQ(l.text[l.length], '\0') << "line " << i << " is not terminated";
      out.emplace_back(l.text, l.length);
    }
    return out;
  }
  static std::string desc_of(const rsk_method* m) { return std::string(m->desc.text, m->desc.length); }
  int32_t changed() { return appc_env_changed(connection(), 0); }
  qel::kernel::Allocator& kernel_allocator() { return Kernel::get().find(connection())->allocator(); }

  methods_context* context = nullptr;
};

using Lines = std::vector<std::string>;

// ---- reading and checking -----------------------------------------------

// GetEntry answers the method with its lines and the check's verdict: valid
// (the parser answered "complete" at the quit line) with the description;
// invalid with the parser's message, no description and the object's two
// flags cleared; and invalid too when no line got a verdict at all.
TEST_F(MethodsOperations, GetEntryChecksTheMethod) {
  define("VALID1", "P", "Valid one", kValid);
  define("BAD1", "q", "Bad one", kBad);

  methods_context* fresh = methods_init(handle);
  ASSERT_NE(fresh, nullptr);
  const MethodDocument valid = get("VALID1", fresh);
  EXPECT_EQ(valid.attribute("name"), "VALID1");
  EXPECT_EQ(valid.attribute("kind"), "P");
  EXPECT_EQ(valid.attribute("description"), "Valid one");
  EXPECT_EQ(valid.attribute("isEditable"), "true");
  EXPECT_EQ(valid.lines(), (Lines{"method VALID1;", "  x = f(1, \"a\");", "endmethod;"}));
  EXPECT_EQ(valid.valid, "true");
  EXPECT_EQ(valid.parsemsg, "");
  EXPECT_EQ(valid.errormsg, "");
  EXPECT_EQ(fresh->syntax_status, 0);

  rsk_method* bad_object = object("BAD1");
  ASSERT_NE(bad_object, nullptr);
  bad_object->flag_d8 = bad_object->flag_d9 = 1;
  const MethodDocument bad = get("BAD1", fresh);
  EXPECT_EQ(bad.attribute("kind"), "q") << "the document's kind, as the object holds it";
  EXPECT_EQ(bad.attribute("description"), "");
  EXPECT_EQ(bad.lines(), (Lines{"method BAD1;", "  x = (1;", "endmethod;"}));
  EXPECT_EQ(bad.valid, "false");
  // The method line is line 0: the failure is on the source's line 1.
  EXPECT_NE(bad.parsemsg.find("line 1 column 7"), std::string::npos) << bad.parsemsg;
  EXPECT_EQ(bad.errormsg, "");
  EXPECT_EQ(fresh->syntax_status, 1 * 256 + 7) << "the position of the failure, line 1";
  EXPECT_EQ(bad_object->flag_d8, 0);
  EXPECT_EQ(bad_object->flag_d9, 0);

  // Every line answered 0, the quit line too: the method is not known valid.
  SlotFaults::get().on(381, 211, FaultValue::number(0), 0, 100);
  const MethodDocument unfinished = get("VALID1", fresh);
  SlotFaults::get().clear();
  EXPECT_EQ(unfinished.valid, "false");
  EXPECT_EQ(unfinished.attribute("description"), "");
  EXPECT_EQ(fresh->syntax_status, methods_syntax_unfinished);

  // A parser that cannot start: the error, and the verdict of the last check.
  SlotFaults::get().on(381, 210, FaultValue::failure(), 0, 1);
  const MethodDocument no_parser = get("VALID1", fresh);
  SlotFaults::get().clear();
  EXPECT_EQ(no_parser.errormsg, "Unable to initialize method parser.");
  EXPECT_EQ(no_parser.valid, "false");
  EXPECT_EQ(no_parser.attribute("kind"), "N");
  methods_free_context(fresh);
}

// A method that is not there, by any name: its name, kind N, no description,
// no lines, the previous verdict, and the name as given in the error. A name
// of 32 characters is found whole; a longer one is refused (no name), never
// cut into the name of another method.
TEST_F(MethodsOperations, AMethodNotFoundIsNamedAsGiven) {
  const std::string long32(32, 'L'), long40 = long32 + "EIGHTMOR";
  define(long32, "P", "thirty-two", kValid);
  define("BAD1", "P", "", kBad);
  ASSERT_EQ(get("BAD1").valid, "false");

  const struct {
    const char* name;
    std::string shown, error;
  } cases[] = {
      {"NOSUCH", "NOSUCH", "Unable to find method NOSUCH."},
      {"", "", "Unable to find method ."},
      {nullptr, "", "Unable to find method ."},
      {long40.c_str(), "", "Unable to find method " + long40 + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    const MethodDocument d = get(c.name);
    EXPECT_EQ(d.attribute("name"), c.shown);
    EXPECT_EQ(d.attribute("kind"), "N");
    EXPECT_EQ(d.attribute("description"), "");
    EXPECT_EQ(d.attribute("isEditable"), "true");
    EXPECT_EQ(d.qelcode, "");
    EXPECT_EQ(d.valid, "false") << "the verdict of the last check stays";
    EXPECT_EQ(d.errormsg, c.error);
  }
  const MethodDocument whole = get(long32.c_str());
  EXPECT_EQ(whole.attribute("name"), long32);
  EXPECT_EQ(whole.attribute("description"), "thirty-two");
  EXPECT_EQ(remove(long40.c_str()).errormsg, "Unable to find method " + long40 + ".");
  EXPECT_NE(object(long32), nullptr) << "a refused name deletes nothing";
}

// ---- creating and deleting ----------------------------------------------

TEST_F(MethodsOperations, NewEntryCreatesTheMethod) {
  const std::string fifty(50, 'd');
  const MethodDocument made = create("NEW1", "p", fifty.c_str());
  EXPECT_EQ(made.attribute("name"), "NEW1");
  EXPECT_EQ(made.attribute("kind"), "p") << "the kind as given";
  EXPECT_EQ(made.attribute("description"), fifty.substr(0, 40));
  EXPECT_EQ(made.qelcode, "");
  EXPECT_EQ(made.errormsg, "");
  const rsk_method* m = object("NEW1");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, 'P');
  EXPECT_EQ(desc_of(m), fifty.substr(0, 40));
  EXPECT_EQ(get("NEW1").valid, "true") << "no lines: nothing is open";

  // An empty kind passes 0: the answer shows none, the kernel's default.
  EXPECT_EQ(create("NEW2", "", "two").attribute("kind"), "");
  ASSERT_NE(object("NEW2"), nullptr);
  EXPECT_EQ(object("NEW2")->kind, 'T');
  EXPECT_EQ(create("NEW3", nullptr, nullptr).errormsg, "");
  EXPECT_EQ(desc_of(object("NEW3")), "");

  // A description cut at 40 bytes never ends inside a character; a kind
  // that is no ASCII byte is refused.
  const std::string cut = std::string(39, 'd') + "\xc3\xa9";
  EXPECT_EQ(create("NEW4", "P", cut.c_str()).attribute("description"), std::string(39, 'd'));
  EXPECT_EQ(create("NEW5", "\xc3\xa9", "x").errormsg, "Unable to create new method NEW5.");
  EXPECT_EQ(object("NEW5"), nullptr);
  for (const char* name : {"NEW1", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name != nullptr ? name : "(null)");
    EXPECT_EQ(create(name, "P", "again").errormsg,
              "Unable to create new method " + std::string(name != nullptr ? name : "") + ".");
  }
  EXPECT_EQ(desc_of(object("NEW1")), fifty.substr(0, 40)) << "the existing method is kept";
}

// A delete answers no method; a method not found, or one the kernel keeps
// (an inherited one), is told in the error.
TEST_F(MethodsOperations, DeleteEntryDeletesTheMethod) {
  define("GONE", "P", "to go", kValid);
  const MethodDocument gone = remove("GONE");
  EXPECT_EQ(gone.attribute("name"), "");
  EXPECT_EQ(gone.attribute("kind"), "N");
  EXPECT_EQ(gone.qelcode, "");
  EXPECT_EQ(gone.errormsg, "");
  EXPECT_EQ(object("GONE"), nullptr);
  EXPECT_EQ(get("GONE").errormsg, "Unable to find method GONE.");
  EXPECT_EQ(remove("GONE").errormsg, "Unable to find method GONE.");

  // A method of the parent environment is seen, not deleted, from its child.
  define("PARENTS", "P", "the parent's", kValid);
  save_in_place();
  make_env("ENVS.CHILD", "<L n=\"INHERIT\"><S>ENVS.MTH</S></L>");
  open("ENVS.CHILD");
  ASSERT_NE(object("PARENTS"), nullptr);
  EXPECT_EQ(remove("PARENTS").errormsg, "Unable to delete method PARENTS.");
  EXPECT_NE(object("PARENTS"), nullptr);
}

// ---- replacing the source -------------------------------------------------

// The source is split at line feeds into NUL-terminated lines (the source
// text keeps them, each line feed become a NUL): an empty piece between two
// line feeds is an empty line, a final line feed makes no empty last line,
// a carriage return stays in its line (a document carries one as "&#13;",
// since XML reads a bare CR LF as LF) and comes back in GetEntry's answer.
TEST_F(MethodsOperations, TheSourceIsSplitIntoLines) {
  ASSERT_EQ(create("SPLIT", "P", "split").errormsg, "");
  const struct {
    std::string cdata;  // the qelcode's CDATA content in the document
    std::string source;
    Lines lines;
  } cases[] = {
      {"a\n\nb", "a\n\nb", {"a", "", "b"}},
      {"a\nb\n", "a\nb\n", {"a", "b"}},
      {"\n", "\n", {""}},
      {"one line", "one line", {"one line"}},
      {"a]]>&#13;<![CDATA[\nb]]>&#13;<![CDATA[", "a\r\nb\r", {"a\r", "b\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    save(document("SPLIT", "P", "split", c.cdata));
    const rsk_method* m = object("SPLIT");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lines_of(m), c.lines);
    std::string joined = c.source;
    for (char& ch : joined)
      if (ch == '\n') ch = '\0';
    EXPECT_EQ(std::string(m->source, m->source_length), joined);
    EXPECT_EQ(m->source[m->source_length], '\0');
    EXPECT_EQ(get("SPLIT").lines(), c.lines);
  }
}

// SaveEntry and CheckEntry replace the source and check it: the answer shows
// what the method holds now, valid or not; a qelcode that is empty keeps the
// stored source and checks it again; the kernel sees a change.
TEST_F(MethodsOperations, SaveEntryReplacesTheSourceAndChecksIt) {
  ASSERT_EQ(create("PRICE1", "P", "Bond price").errormsg, "");
  save_in_place();
  EXPECT_EQ(changed(), 0);
  const MethodDocument ok = save(document("PRICE1", "P", "Bond price", kValid));
  EXPECT_EQ(ok.valid, "true");
  EXPECT_EQ(ok.attribute("description"), "Bond price");
  EXPECT_EQ(ok.lines().size(), 3u);
  EXPECT_EQ(changed(), 1) << "an edited method is a change";

  const MethodDocument bad = save(document("PRICE1", "P", "Bond price", kBad));
  EXPECT_EQ(bad.valid, "false");
  EXPECT_NE(bad.parsemsg.find("line 1 column 7"), std::string::npos) << bad.parsemsg;
  EXPECT_EQ(bad.lines()[1], "  x = (1;");

  const MethodDocument again = save(document("PRICE1", "P", "Bond price", ""));
  EXPECT_EQ(again.lines()[1], "  x = (1;") << "an empty qelcode keeps the source";
  EXPECT_EQ(again.valid, "false");

  // A document that is not XML: the parser's message, nothing changed.
  const MethodDocument broken = save("<method name=\"PRICE1\"><qelcode>x</method>");
  EXPECT_EQ(broken.errormsg, "Improper XML code:The XML document is not well-formed.");
  EXPECT_EQ(lines_of(object("PRICE1"))[1], "  x = (1;");

  // A valid source again, saved with the environment: a new connection's
  // check of it reads it back from the catalog.
  EXPECT_EQ(save(document("PRICE1", "P", "Bond price", kValid)).valid, "true");
  save_in_place();
  EXPECT_EQ(changed(), 0) << "the save took the edited method";
  methods_free_context(context);
  context = nullptr;
  reconnect();
  open(kEnv);
  context = methods_init(handle);
  ASSERT_NE(context, nullptr);
  const MethodDocument reread = get("PRICE1");
  EXPECT_EQ(reread.lines(), (Lines{"method VALID1;", "  x = f(1, \"a\");", "endmethod;"}));
  EXPECT_EQ(reread.attribute("description"), "Bond price");
  EXPECT_EQ(reread.valid, "true");
}

// What a document does not say is not taken from the previous operation: a
// document without a name finds no method (the one read before is left
// alone), and one without kind and description keeps the method's own.
TEST_F(MethodsOperations, ADocumentChangesOnlyTheMethodItNames) {
  define("FIRST", "P", "the first", kValid);
  define("SECOND", "Q", "the second", kValid);
  const Lines first_lines = lines_of(object("FIRST"));

  ASSERT_EQ(get("FIRST").attribute("name"), "FIRST");
  for (const std::string& doc :
       {document(std::nullopt, "P", "x", "junk;"), document("", "P", "x", "junk;")}) {
    SCOPED_TRACE(doc);
    const MethodDocument d = save(doc);
    EXPECT_EQ(d.errormsg, "Unable to find method .");
    EXPECT_EQ(lines_of(object("FIRST")), first_lines);
  }

  ASSERT_EQ(get("FIRST").attribute("kind"), "P");
  const MethodDocument second =
      save(document("SECOND", std::nullopt, std::nullopt, "method SECOND;\nendmethod;"));
  EXPECT_EQ(second.attribute("name"), "SECOND");
  EXPECT_EQ(second.attribute("kind"), "Q");
  EXPECT_EQ(second.attribute("description"), "the second");
  EXPECT_EQ(object("SECOND")->kind, 'Q');
  EXPECT_EQ(desc_of(object("SECOND")), "the second");
  EXPECT_EQ(lines_of(object("SECOND")), (Lines{"method SECOND;", "endmethod;"}));
  EXPECT_EQ(desc_of(object("FIRST")), "the first");
  EXPECT_EQ(lines_of(object("FIRST")), first_lines);

  // Given ones are taken: kind and description change with the source.
  save(document("SECOND", "r", "renamed", "method SECOND;\nendmethod;"));
  EXPECT_EQ(object("SECOND")->kind, 'r');
  EXPECT_EQ(desc_of(object("SECOND")), "renamed");
}

// Each of the two blocks a new source needs failing in turn: the log names
// the bytes asked for, and the method keeps its kind, description and lines.
TEST_F(MethodsOperations, ASourceThatCannotBeStoredChangesNothing) {
  define("KEEP", "P", "kept", kValid);
  const std::string text = "method KEEP;\n  y = 2;\nendmethod;";
  const std::string doc = document("KEEP", "Z", "changed", text);
  const std::vector<std::string> wanted = {
      "Cannot allocate " + std::to_string(text.size() + 1) + " bytes",
      "Cannot allocate " + std::to_string(3 * sizeof(counted_str)) + " bytes"};
  std::vector<bool> seen(wanted.size(), false);
  for (uint64_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    host.log().clear();
    kernel_allocator().fail_nth(n);
    const MethodDocument d = save(doc);
    kernel_allocator().fail_nth(0);
    bool failed = false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (host.log().contains(wanted[i] + " of memory for \"Updating Method from XML\".")) {
        seen[i] = true;
        failed = true;
      }
    if (failed) {
      const rsk_method* m = object("KEEP");
      EXPECT_EQ(m->kind, 'P');
      EXPECT_EQ(desc_of(m), "kept");
      EXPECT_EQ(lines_of(m).front(), "method VALID1;");
    }
    save(document("KEEP", "P", "kept", kValid));
  }
  EXPECT_EQ(seen, std::vector<bool>(wanted.size(), true));
}

// A source longer than a catalog entry holds (32,767 bytes, each line with
// its line feed) is refused whole, with the reason in the error text.
TEST_F(MethodsOperations, ASourceTooLongForTheCatalogIsRefused) {
  define("LONG", "P", "long", kValid);
  const std::string fits(32766, 'x'), over(32767, 'x');
  const MethodDocument refused = save(document("LONG", "P", "long", over));
  EXPECT_EQ(refused.errormsg, "The source of method LONG is longer than 32767 bytes.");
  EXPECT_EQ(lines_of(object("LONG")).front(), "method VALID1;");
  const MethodDocument taken = save(document("LONG", "P", "long", fits + "\n"));
  EXPECT_EQ(taken.errormsg, "");
  EXPECT_EQ(lines_of(object("LONG")), Lines{fits});
}

// The paths that read no document never read the object an earlier
// operation found: here another instance deleted it in between (the
// sanitizer build poisons the retired object, so a read would be caught).
TEST_F(MethodsOperations, NoStaleMethodIsReadAfterADelete) {
  define("SHORT", "P", "short-lived", kValid);
  ASSERT_EQ(get("SHORT").lines().size(), 3u);
  methods_context* other = methods_init(handle);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(remove("SHORT", other).errormsg, "");
  methods_free_context(other);

  int32_t n = 0;
  const char* text = methods_check_entry(context, "", &n);
  const MethodDocument empty = answered(text, n);
  EXPECT_EQ(empty.attribute("name"), "SHORT");
  EXPECT_EQ(empty.qelcode, "");
  n = 0;
  text = methods_check_entry(context, nullptr, &n);
  const MethodDocument none = answered(text, n);
  EXPECT_EQ(none.qelcode, "");
  const MethodDocument not_opened = save_in("ENVS.NOSUCH", "<method/>");
  EXPECT_EQ(not_opened.errormsg, "Failed to open the environment ENVS.NOSUCH.");
  EXPECT_EQ(not_opened.qelcode, "");
  EXPECT_EQ(save_in(nullptr, nullptr).errormsg, "Failed to open the environment .");
}

// CheckMethodYUL opens the environment, leaves it open, and saves there.
TEST_F(MethodsOperations, CheckMethodYulWorksInTheEnvironmentItOpens) {
  make_env("ENVS.OTHER");
  open("ENVS.OTHER");
  define("THERE", "P", "over there", kValid);
  save_in_place();
  open(kEnv);
  ASSERT_EQ(object("THERE"), nullptr);

  const std::string doc = document("THERE", "P", "over there", "method THERE;\n  z = 3;\nendmethod;");
  const MethodDocument d = save_in("ENVS.OTHER", doc.c_str());
  EXPECT_EQ(d.errormsg, "");
  EXPECT_EQ(d.valid, "true");
  EXPECT_EQ(d.lines(), (Lines{"method THERE;", "  z = 3;", "endmethod;"}));
  ASSERT_NE(object("THERE"), nullptr) << "ENVS.OTHER is the environment open now";
  EXPECT_EQ(changed(), 1);
}

// ---- the adapters ----------------------------------------------------------

class MethodsAdapters : public MethodsOperations {
 protected:
  void SetUp() override {
    MethodsOperations::SetUp();
    ASSERT_EQ(engine().init_environment(&env), 0);
    impl.pool = env.pool;
    impl.pool_allocator = env.pool->allocator;
    ASSERT_EQ(comp_logic_data_alloc(&impl, &env), 0);
  }
  void TearDown() override {
    EXPECT_EQ(methods_logic_data_free(&impl), 0);
    EXPECT_EQ(engine().classes().live_outputs(), 0u);
    env.env_ops->end(&env);
    MethodsOperations::TearDown();
  }
  qel::platform::ComponentEngine& engine() { return host.part<qel::platform::ComponentEngine>(); }

  // The client's string, given back; the handle's lock is free again.
  std::optional<std::string> taken(char* out) {
    EXPECT_EQ(comp_control_busy(handle->control), 0);
    if (out == nullptr) return std::nullopt;
    std::string text(out, static_cast<std::size_t>(engine().classes().output_length(out)));
    EXPECT_TRUE(engine().classes().free_output(out));
    return text;
  }

  zyt_ctx env{};
  zyt_comp impl{};
};

// Without a context a method answers 1 and leaves the result alone; with one,
// each slot's operation answers its document while the handle's lock is
// held; a document that cannot be written answers 1 and no string.
TEST_F(MethodsAdapters, TheAdaptersAnswerUnderTheHandlesLock) {
  using qel::typecomps::Methods;
  using qel::typecomps::MethodsAdapter;
  char* out = reinterpret_cast<char*>(&env);
  EXPECT_EQ((MethodsAdapter<Methods, 0>::call(&impl, &env, "X", &out)), 1);
  EXPECT_EQ(out, reinterpret_cast<char*>(&env)) << "no context: the result is left alone";

  ASSERT_EQ(methods_logic_init(&impl, &env, handle), 0);
  EXPECT_EQ((MethodsAdapter<Methods, 2>::call(&impl, &env, "AD1", "P", "by adapter", &out)), 0);
  EXPECT_EQ(MethodDocument::read(taken(out).value_or("")).attribute("description"), "by adapter");
  const std::string doc = document("AD1", "P", "by adapter", kValid);
  EXPECT_EQ((MethodsAdapter<Methods, 4>::call(&impl, &env, doc.c_str(), &out)), 0);
  const MethodDocument saved = MethodDocument::read(taken(out).value_or(""));
  EXPECT_EQ(saved.valid, "true") << "SaveEntry got the document's length";
  EXPECT_EQ(saved.lines().size(), 3u);
  // CheckMethodYUL opens the environment afresh: what it checks is saved.
  save_in_place();
  EXPECT_EQ((MethodsAdapter<Methods, 5>::call(&impl, &env, kEnv, doc.c_str(), &out)), 0);
  const MethodDocument checked = MethodDocument::read(taken(out).value_or(""));
  EXPECT_EQ(checked.errormsg, "");
  EXPECT_EQ(checked.valid, "true");
  EXPECT_EQ((MethodsAdapter<Methods, 1>::call(&impl, &env, "AD1", &out)), 0);
  EXPECT_EQ(MethodDocument::read(taken(out).value_or("")).errormsg, "");
  EXPECT_EQ(object("AD1"), nullptr);

  // The lock is held while the operation runs.
  struct Probe {
    bool held;
    RSKAPIZYT_HANDLE* handle;
  } probe{false, handle};
  const auto check_lock = [](const void* a, methods_context*, int32_t* length) -> const char* {
    auto& q = *static_cast<Probe*>(const_cast<void*>(a));
    q.held = comp_control_busy(q.handle->control) != 0;
    *length = 2;
    return "ok";
  };
  EXPECT_EQ(methods_run_operation(&impl, &env, check_lock, &probe, &out), 0);
  EXPECT_EQ(taken(out), "ok");
  EXPECT_TRUE(probe.held);

  // The output text cannot be made: "Memory error.", no document, answer 1
  // and no string. Host allocations fail in turn until the writer's does.
  bool writer_failed = false;
  for (uint64_t n = 1; n <= 20 && !writer_failed; ++n) {
    SCOPED_TRACE(n);
    handle->pool->free(handle->pool, handle->methods_out);
    handle->methods_out = nullptr;
    handle->methods_out_capacity = 0;
    host.log().clear();
    host.faults().fail_nth(n);
    const int32_t status = MethodsAdapter<Methods, 0>::call(&impl, &env, "AD1", &out);
    host.faults().clear();
    writer_failed = host.log().contains("Memory error.");
    if (writer_failed) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(handle->methods_out_length, 0u);
    }
    if (out != nullptr) taken(out);
    out = nullptr;
  }
  EXPECT_TRUE(writer_failed);
}

}  // namespace
