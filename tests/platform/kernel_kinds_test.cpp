// Objects of every kind through the kernel's slots: defined from their
// definitions, found by their finders, their objects built on first demand
// (C56) with the fields the handlers read, written by their to-list slots;
// the stored definition of an entry that was never loaded (C55); deletes
// (C54, A135, A193) of own, inherited and stored objects; staging from a
// list and saving; and retired records read through stale pointers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/text/message_catalog.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/kinds.h"
#include "platform/kernel/retired.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"

namespace {
namespace kernel_kinds_test {

namespace ko = qel::test::kernel_objects;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::store::CatalogMode;
using qel::test::counted;

std::string text_of(const counted_str& c) {
  return c.text == nullptr ? std::string() : std::string(c.text, c.length);
}

// A readable form of a definition, for failure messages.
void render(std::ostringstream& out, const std::vector<DefItem>& items) {
  for (const DefItem& i : items) {
    out << (i.name ? *i.name : "-") << '=';
    if (i.kind == DefItem::number) out << i.num;
    if (i.kind == DefItem::text) out << '"' << i.str << '"';
    if (i.kind == DefItem::list) {
      out << '{';
      render(out, i.items);
      out << '}';
    }
    out << ' ';
  }
}
std::string render(const Def& def) {
  std::ostringstream out;
  render(out, def.items());
  return out.str();
}

using Finder = rsk_entry* (*)(rskcon*, const counted_str*);
using ToList = int32_t (*)(rskcon*, void*, SLIST*, slist_ctx*, int32_t, int32_t);

class KernelKinds : public qel::test::KernelConnectionFixture {
 protected:
  KernelKinds() : KernelConnectionFixture("kernel-kinds") {}

  qel::platform::HostLists& lists() { return host.part<qel::platform::HostLists>(); }
  SLIST* new_list(rskcon* r) { return lists().create(r->list_ctx, 0); }
  Def read(SLIST* list) {
    Def def;
    EXPECT_EQ(Def::from_list(lists(), list, &def), 0);
    return def;
  }
  // The stored definition of an entry, through C55.
  std::optional<Def> stored(rskcon* r, rsk_entry* e) {
    SLIST* list = new_list(r);
    if (appc_entry_to_list(r, e, list->id) != 0) return std::nullopt;
    return read(list);
  }
  static rsk_entry* find(rskcon* r, ObjectKind kind, const std::string& name) {
    const counted_str n = counted(name);
    return Kernel::get().find(r)->objects().find(kind, &n);
  }
  // The names an environment's catalog stores under that entry type.
  std::set<std::string> catalog(const std::string& env, const std::string& type) {
    const std::vector<std::string> names = stored_names(env, type);
    return {names.begin(), names.end()};
  }
};

// What a kind's finder, to-list slot and object hold; every kind of the
// kinds table has a row.
struct KindCase {
  ObjectKind kind;
  Finder finder;   // null: found through the directory only
  ToList to_list;  // null: written through C55
  std::function<void(rskcon*, const rsk_entry*, const void*)> check;
};

template <class R>
std::string name_at(const void* object) {
  return text_of(static_cast<const R*>(object)->name);
}

std::vector<KindCase> kind_cases() {
  const auto generic = [](rskcon*, const rsk_entry* e, const void* o) {
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(name_at<rsk_generic>(o), text_of(e->name));
  };
  const auto no_object = [](rskcon*, const rsk_entry*, const void* o) { EXPECT_EQ(o, nullptr); };
  const auto package = [](rskcon*, const rsk_entry* e, const void* o) {
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(text_of(e->props.head), "a package");
  };
  return {
      {ObjectKind::report, nullptr, nullptr,
       [](rskcon*, const rsk_entry* e, const void* o) {
         EXPECT_EQ(o, nullptr);
         EXPECT_EQ(e->report_type, 3) << "Scenario Report is the third report type";
       }},
      {ObjectKind::fundcl, nullptr, nullptr, package},
      {ObjectKind::risk31, nullptr, nullptr, package},
      {ObjectKind::risk32, nullptr, nullptr, package},
      {ObjectKind::modfit, appa_modfit_find, nullptr, generic},
      {ObjectKind::modspec, appa_modspec_find, nullptr, generic},
      {ObjectKind::calendar, appa_calendar_find, nullptr, generic},
      {ObjectKind::instype, nullptr, nullptr,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         const auto* t = static_cast<const rsk_instype*>(o);
         EXPECT_EQ(text_of(t->name), text_of(e->name));
         EXPECT_EQ(t->cashflows, 1);
       }},
      {ObjectKind::tsource, appa_tsource_find, appc_tsource_to_list,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(text_of(static_cast<const rsk_tsource*>(o)->desc), "a source");
         EXPECT_EQ(name_at<rsk_tsource>(o), text_of(e->name));
       }},
      {ObjectKind::filter, appa_filter_find, appc_filter_to_list,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         const auto* f = static_cast<const rsk_filter*>(o);
         EXPECT_EQ(text_of(f->name), text_of(e->name));
         ASSERT_NE(f->where, nullptr);
         EXPECT_EQ(static_cast<const Def*>(f->where)->text("OP"), "GT");
       }},
      {ObjectKind::tdata, appa_tdata_find, nullptr,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(static_cast<const rsk_tdata*>(o)->format, 5);
         EXPECT_EQ(static_cast<const rsk_tdata*>(o)->entry, e);
       }},
      {ObjectKind::riskreport, appa_riskreport_find, appc_riskreport_to_list,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         const auto* r = static_cast<const rsk_riskreport*>(o);
         EXPECT_EQ(text_of(r->name), text_of(e->name));
         EXPECT_EQ(text_of(r->file), "var.txt");
         EXPECT_EQ(text_of(r->output), "OUT1");
         EXPECT_EQ(e->report_type, 1);
       }},
      {ObjectKind::timegrid, appa_timegrid_find, appc_timegrid_to_list, generic},
      {ObjectKind::pmx, appa_pmx_find, appc_pmx_to_list,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(name_at<rsk_pmx>(o), text_of(e->name));
         EXPECT_EQ(static_cast<const rsk_pmx*>(o)->list_flag, 1);
       }},
      {ObjectKind::transstats, appa_transstats_find, appc_transstats_to_list, generic},
      {ObjectKind::action, appa_action_find, appc_action_to_list,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         const auto* m = static_cast<const rsk_method*>(o);
         EXPECT_EQ(text_of(m->name), text_of(e->name));
         EXPECT_EQ(m->kind, 'T');
         EXPECT_EQ(text_of(m->desc), "a transformation");
         EXPECT_EQ(m->desc.text, m->desc_buf);
         EXPECT_EQ(m->desc.size, 40);
         ASSERT_EQ(m->line_count, 1);
         EXPECT_EQ(text_of(m->lines[0]), "x = 1;");
         EXPECT_EQ(m->lines[0].size, 7);
         EXPECT_EQ(m->lines[0].text[6], '\0');
         EXPECT_EQ(std::string(m->source, m->source_length), "x = 1;\n");
       }},
      {ObjectKind::tmx, appa_tmx_find, appc_tmx_to_list, generic},
      {ObjectKind::project, appa_project_find, nullptr,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         const auto* p = static_cast<const rsk_project*>(o);
         EXPECT_EQ(text_of(p->name), text_of(e->name));
         EXPECT_EQ(text_of(p->transfile), "TF1");
         std::vector<std::string> reports;
         for (const rsk_name_link* l = p->reports; l != nullptr; l = l->next)
           reports.push_back(text_of(l->name));
         EXPECT_EQ(reports, (std::vector<std::string>{"R1", "R2"}));
       }},
      {ObjectKind::analysis, appa_analysis_find, appc_analysis_to_list,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(name_at<rsk_analysis>(o), text_of(e->name));
         EXPECT_EQ(static_cast<const rsk_analysis*>(o)->kind, 2) << "SCENARIO";
       }},
      {ObjectKind::crossclass, appa_crossclass_find, appc_crossclass_to_list, generic},
      {ObjectKind::prs, appa_prs_find, appc_prs_to_list, generic},
      {ObjectKind::tfile, appa_tfile_find, appc_tfile_to_list,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         const auto* t = static_cast<const rsk_tfile*>(o);
         EXPECT_EQ(text_of(t->name), text_of(e->name));
         EXPECT_EQ(text_of(t->path), "WORK");
         EXPECT_EQ(text_of(t->tsource), "TS1");
         EXPECT_EQ(t->n, 10);
         EXPECT_EQ(t->total, 250);
         EXPECT_EQ(t->nselect, 4);
         EXPECT_EQ(t->nfiles, 2);
       }},
      {ObjectKind::inputds, appa_inputds_find, nullptr,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         const auto* d = static_cast<const rsk_inputds*>(o);
         EXPECT_EQ(text_of(d->name), text_of(e->name));
         EXPECT_EQ(d->type_code, 1) << "CURVE";
         EXPECT_EQ(text_of(d->memname), "MKT.CURVES");
       }},
      {ObjectKind::output, appa_output_find, nullptr,
       [](rskcon*, const rsk_entry* e, const void* o) {
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(text_of(static_cast<const rsk_output*>(o)->name), text_of(e->name));
       }},
      {ObjectKind::rfcategory, nullptr, nullptr, no_object},
  };
}

// Every kind of the kinds table: defined without its object, found by its
// finder whatever the case of the name, C56 builds the object with the
// fields the definition places, and the to-list slot (C55 for kinds without
// one) writes the definition back.
TEST_F(KernelKinds, EveryKindIsDefinedFoundBuiltAndWritten) {
  const std::vector<KindCase> cases = kind_cases();
  ASSERT_EQ(cases.size(), qel::kernel::kind_rows().size()) << "a case per kind";
  for (const KindCase& k : cases) {
    const std::string name = "Obj" + std::to_string(static_cast<int>(k.kind));
    SCOPED_TRACE(name);
    const Def def = ko::typical(k.kind, name);
    rsk_entry* e = ko::define(c, static_cast<int32_t>(k.kind), def, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->objtype, static_cast<int32_t>(k.kind));
    EXPECT_EQ(qel::kernel::kind_row_of_type(std::string(e->member, 8))->kind, k.kind)
        << "the entry type word names the kind";
    EXPECT_EQ(e->env, c->temp_env);
    EXPECT_EQ(e->inhtype, rsk_inh_new);
    EXPECT_EQ(text_of(e->catalog_name), "OBJ" + std::to_string(static_cast<int>(k.kind)));
    EXPECT_EQ(find(c, k.kind, "obj" + std::to_string(static_cast<int>(k.kind)) + "  "), e);
    if (k.finder != nullptr) {
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const counted_str n = counted(upper);
      EXPECT_EQ(k.finder(c, &n), e);
    }
    const qel::kernel::KindRow* row = qel::kernel::kind_row(k.kind);
    if (row->hook != nullptr) {
      EXPECT_EQ(e->object, nullptr) << "built on demand only";
    }
    void* object = appc_entry_object(c, e, 4);
    EXPECT_EQ(object, e->object);
    EXPECT_EQ(appc_entry_object(c, e, 0), object) << "built once";
    k.check(c, e, object);

    SLIST* list = new_list(c);
    if (k.to_list != nullptr) {
      ASSERT_EQ(k.to_list(c, object, list, c->list_ctx, 0, 0), 0);
    } else {
      ASSERT_EQ(appc_entry_to_list(c, e, list->id), 0);
    }
    const Def written = read(list);
    EXPECT_EQ(written, def) << render(written) << "\n" << render(def);
  }
  // Variables (12), environments (11) and parts (26) are no kinds here.
  for (const int32_t code : {11, 12, 26})
    EXPECT_EQ(ko::define(c, code, ko::typical(ObjectKind::timegrid, "NOKIND"), true), nullptr);
  // A to-list slot refuses an object of another kind, and no object.
  rsk_entry* grid = find(c, ObjectKind::timegrid, "OBJ18");
  ASSERT_NE(grid, nullptr);
  EXPECT_NE(appc_analysis_to_list(c, grid->object, new_list(c), c->list_ctx, 0, 0), 0);
  EXPECT_NE(appc_timegrid_to_list(c, nullptr, new_list(c), c->list_ctx, 0, 0), 0);
  EXPECT_EQ(appc_entry_object(c, nullptr, 4), nullptr);
}

// A define needs NAME of 1-32 characters; one of a known name replaces the
// definition in place (entry and object keep their addresses, the parser's
// record of an action survives); refused input changes nothing.
TEST_F(KernelKinds, ADefineReplacesInPlaceAndRefusedInputChangesNothing) {
  rsk_entry* e = ko::define(c, ObjectKind::analysis, ko::typical(ObjectKind::analysis, "A1"), true);
  ASSERT_NE(e, nullptr);
  auto* a = static_cast<rsk_analysis*>(e->object);
  ASSERT_NE(a, nullptr);
  Def hist({DefItem::make_text("NAME", "a1"), DefItem::make_text("KIND", "histsim")});
  EXPECT_EQ(ko::define(c, ObjectKind::analysis, hist, false), e);
  EXPECT_EQ(e->object, a) << "the loaded object is rebuilt in its record";
  EXPECT_EQ(a->kind, 7);
  EXPECT_EQ(text_of(a->name), "a1");
  EXPECT_EQ(
      Kernel::get().find(c)->directory().count(*qel::kernel::Directory::chain_named("analyses")),
      1);

  const std::string long_name(33, 'N');
  const Def refused[] = {
      Def({DefItem::make_text("KIND", "GAP")}),
      Def({DefItem::make_text("NAME", "   ")}),
      Def({DefItem::make_text("NAME", long_name)}),
      Def({DefItem::make_number("NAME", 1)}),
  };
  for (const Def& d : refused) EXPECT_EQ(ko::define(c, ObjectKind::analysis, d, true), nullptr);
  EXPECT_EQ(a->kind, 7);

  // An action list whose code segment is no list does not convert.
  rsk_entry* act =
      ko::define(c, ObjectKind::action, ko::action("M1", 'P', "d", {"a;", "b;"}), true);
  ASSERT_NE(act, nullptr);
  auto* m = static_cast<rsk_method*>(act->object);
  int marker = 0;
  m->parser.state = reinterpret_cast<rsk_parser_state*>(&marker);
  Def broken({DefItem::make_text("NAME", "M1"), DefItem::make_text("CODESEGMENT", "x")});
  EXPECT_EQ(ko::define(c, ObjectKind::action, broken, true), nullptr);
  EXPECT_EQ(m->line_count, 2);
  EXPECT_EQ(stored(c, act), ko::action("M1", 'P', "d", {"a;", "b;"}));
  EXPECT_EQ(ko::define(c, ObjectKind::action, ko::action("M1", 'S'), false), act);
  EXPECT_EQ(act->object, m);
  EXPECT_EQ(m->kind, 'S');
  EXPECT_EQ(m->line_count, 1);
  EXPECT_EQ(m->parser.state, reinterpret_cast<rsk_parser_state*>(&marker))
      << "the parser's record is the parser's";
  m->parser.state = nullptr;
}

// The method object follows the action list: the kind letter (first letter,
// upper case; none gives T), the description cut to its 40-byte buffer, the
// lines between header and footer; C101 writes the action list back with
// the lines named by right-justified numbers.
TEST_F(KernelKinds, ActionObjectsFollowTheActionList) {
  for (const Def& def : ko::actions_of_every_kind()) {
    const std::string name = *def.text("NAME");
    SCOPED_TRACE(name);
    rsk_entry* e = ko::define(c, ObjectKind::action, def, false);
    ASSERT_NE(e, nullptr);
    const counted_str n = counted(name);
    ASSERT_EQ(appa_action_find(c, &n), e);
    const auto* m = static_cast<const rsk_method*>(appc_entry_object(c, e, 1));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, name.back());
    SLIST* list = new_list(c);
    ASSERT_EQ(appc_action_to_list(c, const_cast<rsk_method*>(m), list, c->list_ctx, 0, 0), 0);
    EXPECT_EQ(read(list), def);
  }
  const auto* p =
      static_cast<const rsk_method*>(appc_entry_object(c, find(c, ObjectKind::action, "ACT_P"), 4));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->line_count, 3);
  EXPECT_EQ(text_of(p->lines[1]), "arg SHIFT num;");
  EXPECT_EQ(std::string(p->source, p->source_length),
            "arg RATE num;\narg SHIFT num;\nprice = RATE;\n");

  struct Case {
    const char* what;
    std::string kind, desc;
    std::size_t lines;
    char letter;
    std::string stored_desc;
    std::vector<std::string> names;  // of the written lines
    std::string word;                // the kind word of the header
  };
  const std::string long_desc(50, 'd');
  const Case cases[] = {
      {"no kind", "", "", 1, 'T', "", {"1"}, "TRANS"},
      {"lower-case word", "price", "x", 2, 'P', "x", {"1", "2"}, "PRICE"},
      {"long description",
       "J",
       long_desc,
       10,
       'J',
       long_desc.substr(0, 40),
       {" 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9", "10"},
       "PROJECT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < k.lines; ++i) lines.push_back("l" + std::to_string(i) + ";");
    Def def = ko::action("KIND_CASE", 'T', k.desc, lines);
    def.set_text("KIND", k.kind);
    rsk_entry* e = ko::define(c, ObjectKind::action, def, true);
    ASSERT_NE(e, nullptr);
    const auto* m = static_cast<const rsk_method*>(e->object);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, k.letter);
    EXPECT_EQ(text_of(m->desc), k.stored_desc);
    SLIST* list = new_list(c);
    ASSERT_EQ(appc_action_to_list(c, e->object, list, c->list_ctx, 0, 0), 0);
    const Def written = read(list);
    EXPECT_EQ(written.text("KIND"), std::string(1, k.letter));
    EXPECT_EQ(written.text("DESC"), k.stored_desc);
    const Def segment(*written.list("CODESEGMENT"));
    const std::vector<DefItem>& stmt = *segment.list("STMTTEXT");
    ASSERT_EQ(stmt.size(), k.lines + 2);
    // The host catalog's header (668/7965) and footer (668/7966).
    EXPECT_EQ(stmt.front().str,
              "method KIND_CASE \"" + k.stored_desc + "\" kind=" + k.word + ";");
    EXPECT_EQ(stmt.back().str, "endmethod;");
    double buflen = 0;
    for (const DefItem& item : stmt) buflen += static_cast<double>(item.str.size() + 1);
    EXPECT_EQ(segment.number("BUFLEN"), buflen);
    std::vector<std::string> names;
    for (std::size_t i = 1; i + 1 < stmt.size(); ++i) names.push_back(stmt[i].name.value_or("-"));
    EXPECT_EQ(names, k.names);
  }
}

// The header and footer of an action's statement text are the host
// catalog's texts: another catalog, other texts.
TEST_F(KernelKinds, TheActionHeaderAndFooterAreTheCatalogsTexts) {
  auto& catalog = host.part<qel::platform::MessageCatalog>();
  ASSERT_EQ(catalog.load_text("668 7965 M(%*s|%*s|%*s)\n668 7966 END\n", "test"), 2u);
  EXPECT_EQ(qel::kernel::action_header("A1", "Moves", 'p'), "M(A1|Moves|PRICE)");
  EXPECT_EQ(qel::kernel::action_footer(), "END");
  rsk_entry* e = ko::define(c, ObjectKind::action, ko::action("CAT_CASE", 'I', "", {"x;"}), true);
  ASSERT_NE(e, nullptr);
  SLIST* list = new_list(c);
  ASSERT_EQ(appc_action_to_list(c, e->object, list, c->list_ctx, 0, 0), 0);
  const Def segment(*read(list).list("CODESEGMENT"));
  const std::vector<DefItem>& stmt = *segment.list("STMTTEXT");
  ASSERT_EQ(stmt.size(), 3u);
  EXPECT_EQ(stmt.front().str, "M(CAT_CASE||INPUT)");
  EXPECT_EQ(stmt.back().str, "END");
  EXPECT_EQ(segment.number("BUFLEN"), 19 + 3 + 4);
}

// Input data take their type code from the market-data types by short or
// long name, case-blind; parameter matrices their list flag from LIST.
TEST_F(KernelKinds, TypeCodesAndListFlagsComeFromTheDefinition) {
  const struct {
    const char* name;
    const char* type;
    int32_t code;
  } inputs[] = {{"IN_CURVE", "CURVE", 1},
                {"IN_FX", "fxspot", 2},
                {"IN_LONG", "Foreign-exchange spot rates", 2},
                {"IN_NONE", "NOSUCH", 0}};
  for (const auto& k : inputs) {
    SCOPED_TRACE(k.name);
    rsk_entry* e = ko::define(c, ObjectKind::inputds, ko::inputds(k.name, k.type, "M.X"), false);
    ASSERT_NE(e, nullptr);
    const auto* d = static_cast<const rsk_inputds*>(appc_entry_object(c, e, 4));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type_code, k.code);
  }
  const struct {
    const char* name;
    std::optional<bool> list;
    uint8_t flag;
  } matrices[] = {{"P_LIST", true, 1}, {"P_NOLIST", false, 0}, {"P_ABSENT", std::nullopt, 0}};
  for (const auto& k : matrices) {
    SCOPED_TRACE(k.name);
    rsk_entry* e = ko::define(c, ObjectKind::pmx, ko::pmx(k.name, k.list), false);
    ASSERT_NE(e, nullptr);
    void* o = appc_entry_object(c, e, 4);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<const rsk_pmx*>(o)->list_flag, k.flag);
    SLIST* list = new_list(c);
    ASSERT_EQ(appc_pmx_to_list(c, o, list, c->list_ctx, 0, 0), 0);
    EXPECT_EQ(read(list), ko::pmx(k.name, k.list)) << "LIST written as it was defined";
  }
}

// Objects saved through C53 and C18 are entries without objects in the
// next connection that opens the environment: C55 answers the stored
// definition while the object is still absent, and C56 then builds it.
TEST_F(KernelKinds, AStoredEntryIsWrittenBeforeItsObjectIsBuilt) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  std::vector<std::pair<ObjectKind, std::string>> made;
  for (const qel::kernel::KindRow& row : qel::kernel::kind_rows()) {
    if (row.hook == nullptr) continue;
    const std::string name = "S" + std::to_string(static_cast<int>(row.kind));
    rsk_entry* e = ko::define(c, row.kind, ko::typical(row.kind, name), false);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(appc_entry_save(c, e, 0), 0) << name;
    made.emplace_back(row.kind, name);
  }
  EXPECT_EQ(c->env_changed, 1);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(catalog("E1", "TIMEGRID"), (std::set<std::string>{"S18"}));

  rskcon* other = start();
  ASSERT_EQ(open(other, "E1"), 0);
  for (const auto& [kind, name] : made) {
    SCOPED_TRACE(name);
    rsk_entry* e = find(other, kind, name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->env, other->cur_env);
    EXPECT_EQ(e->object, nullptr);
    EXPECT_EQ(stored(other, e), ko::typical(kind, name));
    EXPECT_EQ(e->object, nullptr) << "C55 does not build the object";
    if (qel::kernel::kind_row(kind)->record_size != 0) {
      EXPECT_NE(appc_entry_object(other, e, 0), nullptr);
      EXPECT_NE(e->object, nullptr);
    }
  }
  // What the entry holds without object was placed at the open.
  EXPECT_EQ(find(other, ObjectKind::report, "S1")->report_type, 3);
  EXPECT_EQ(text_of(find(other, ObjectKind::fundcl, "S2")->props.head), "a package");
}

// C55 answers the definition as stored, the to-list slot the object as a
// module left it: an action whose object was edited in place.
TEST_F(KernelKinds, TheStoredDefinitionIsNotTheEditedObject) {
  ASSERT_EQ(create(c, "ENVS.E3"), 0);
  rsk_entry* e = ko::define(c, ObjectKind::action, ko::action("EDITED", 'T', "before"), true);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(appc_entry_save(c, e, 0), 0);
  auto* m = static_cast<rsk_method*>(e->object);
  m->kind = 'P';
  std::memcpy(m->desc_buf, "after", 5);
  m->desc.length = 5;
  EXPECT_EQ(stored(c, e), ko::action("EDITED", 'T', "before"));
  SLIST* list = new_list(c);
  ASSERT_EQ(appc_action_to_list(c, m, list, c->list_ctx, 0, 0), 0);
  EXPECT_EQ(read(list), ko::action("EDITED", 'P', "after"));
}

// C53 with a list makes the list the definition and stages it; C55 answers
// the staged copy, and a save then stores it.
TEST_F(KernelKinds, StagingFromAListReplacesTheDefinition) {
  ASSERT_EQ(create(c, "ENVS.E2"), 0);
  rsk_entry* e =
      ko::define(c, ObjectKind::crossclass, ko::typical(ObjectKind::crossclass, "CC"), true);
  ASSERT_NE(e, nullptr);
  void* object = e->object;
  const Def changed({DefItem::make_text("DESC", "regrouped"),
                     DefItem::make_list("VARS", {DefItem::make_text(std::nullopt, "X")})});
  SLIST* list = new_list(c);
  ASSERT_EQ(changed.to_list(lists(), list), 0);
  ASSERT_EQ(appc_entry_save(c, e, list->id), 0);
  Def expected = changed;
  expected.set_text("NAME", "CC");
  EXPECT_EQ(stored(c, e), expected);
  EXPECT_EQ(e->object, object) << "the same record, rebuilt";
  EXPECT_EQ(find(c, ObjectKind::crossclass, "CC"), e);

  // A list naming another object is refused and stages nothing.
  SLIST* other = new_list(c);
  ASSERT_EQ(Def({DefItem::make_text("NAME", "ELSE")}).to_list(lists(), other), 0);
  EXPECT_NE(appc_entry_save(c, e, other->id), 0);
  EXPECT_EQ(find(c, ObjectKind::crossclass, "ELSE"), nullptr);
  EXPECT_NE(appc_entry_save(c, e, 999999), 0) << "no such list";
  EXPECT_EQ(stored(c, e), expected);

  ASSERT_EQ(appc_env_save(c, 0), 0);
  rskcon* next = start();
  ASSERT_EQ(open(next, "E2"), 0);
  rsk_entry* again = find(next, ObjectKind::crossclass, "CC");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(stored(next, again), expected);
}

// C54 (and A135, A193, the same delete): an object of the working layer
// goes; one the environment stores goes at the save (a tombstone until
// then); an inherited one is refused and stays.
TEST_F(KernelKinds, DeletesRemoveOwnObjectsAndRefuseInheritedOnes) {
  ASSERT_EQ(create(c, "ENVS.BASE"), 0);
  for (const char* name : {"G_BASE", "G_BOTH"})
    ASSERT_EQ(
        appc_entry_save(
            c, ko::define(c, ObjectKind::timegrid, ko::typical(ObjectKind::timegrid, name), false),
            0),
        0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  SLIST* parents = new_list(c);
  ASSERT_EQ(Def({DefItem::make_text(std::nullopt, "BASE")}).to_list(lists(), parents), 0);
  ASSERT_EQ(create(c, "ENVS.KID", "", "", 0, parents->id), 0);
  for (const char* name : {"G_BOTH", "G_KID"})
    ASSERT_EQ(
        appc_entry_save(
            c, ko::define(c, ObjectKind::timegrid, ko::typical(ObjectKind::timegrid, name), false),
            0),
        0);
  rsk_entry* out = ko::define(c, ObjectKind::output, ko::typical(ObjectKind::output, "O1"), true);
  rsk_entry* tf = ko::define(c, ObjectKind::tfile, ko::typical(ObjectKind::tfile, "T1"), true);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  ASSERT_EQ(catalog("KID", "TIMEGRID"), (std::set<std::string>{"G_BOTH", "G_KID"}));

  rsk_entry* base = find(c, ObjectKind::timegrid, "G_BASE");
  rsk_entry* both = find(c, ObjectKind::timegrid, "G_BOTH");
  rsk_entry* kid = find(c, ObjectKind::timegrid, "G_KID");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(both, nullptr);
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(base->inhtype, rsk_inh_inherited);
  EXPECT_EQ(both->inhtype, rsk_inh_overwritten);
  EXPECT_EQ(kid->inhtype, rsk_inh_new);
  // C55 of the inherited one reads its owner's catalog.
  EXPECT_EQ(stored(c, base), ko::typical(ObjectKind::timegrid, "G_BASE"));

  EXPECT_NE(appc_entry_delete(c, base), 0) << "inherited";
  EXPECT_EQ(find(c, ObjectKind::timegrid, "G_BASE"), base);
  EXPECT_EQ(appc_entry_delete(c, kid), 0);
  EXPECT_EQ(appc_entry_delete(c, both), 0);
  EXPECT_EQ(find(c, ObjectKind::timegrid, "G_KID"), nullptr);
  EXPECT_EQ(appa_output_delete(c, out), 0);
  EXPECT_EQ(appa_tfile_delete(c, tf), 0);
  const counted_str o1 = counted("O1"), t1 = counted("T1");
  EXPECT_EQ(appa_output_find(c, &o1), nullptr);
  EXPECT_EQ(appa_tfile_find(c, &t1), nullptr);
  EXPECT_NE(appc_entry_delete(c, nullptr), 0);
  EXPECT_EQ(catalog("KID", "TIMEGRID"), (std::set<std::string>{"G_BOTH", "G_KID"}))
      << "nothing reaches the catalog before the save";
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_TRUE(catalog("KID", "TIMEGRID").empty());
  EXPECT_EQ(catalog("KID", "OUTPUT"), std::set<std::string>{});
  EXPECT_EQ(catalog("BASE", "TIMEGRID"), (std::set<std::string>{"G_BASE", "G_BOTH"}));
}

// A deleted entry and its object are retired: read through a stale pointer
// they are blank, or, where retired records are poisoned (the sanitizer
// build), the read is reported. The next object of the kind reuses them.
TEST_F(KernelKinds, ARetiredEntryIsBlankToAStalePointer) {
  rsk_entry* e = ko::define(c, ObjectKind::action, ko::action("GONE", 'T', "going"), true);
  ASSERT_NE(e, nullptr);
  auto* m = static_cast<rsk_method*>(e->object);
  ASSERT_EQ(appc_entry_delete(c, e), 0);
  const counted_str n = counted("GONE");
  EXPECT_EQ(appa_action_find(c, &n), nullptr);
  // The kernel itself does not read the stale entry: a second delete, C55
  // and C56 refuse it.
  EXPECT_NE(appc_entry_delete(c, e), 0);
  EXPECT_NE(appc_entry_to_list(c, e, new_list(c)->id), 0);
  EXPECT_EQ(appc_entry_object(c, e, 4), nullptr);
  EXPECT_NE(appc_action_to_list(c, m, new_list(c), c->list_ctx, 0, 0), 0);
  if constexpr (qel::kernel::retired_records_poisoned) {
    EXPECT_DEATH(
        {
          volatile uint16_t length = e->name.length;
          (void)length;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
          volatile char kind = m->kind;
          (void)kind;
        },
        "use-after-poison");
  } else {
    EXPECT_EQ(e->name.length, 0);
    EXPECT_EQ(e->name.text, nullptr);
    EXPECT_EQ(e->object, nullptr);
    EXPECT_EQ(m->kind, '\0');
    EXPECT_EQ(m->line_count, 0);
    EXPECT_EQ(m->lines, nullptr);
  }
  rsk_entry* next = ko::define(c, ObjectKind::action, ko::action("NEXT", 'P'), true);
  EXPECT_EQ(next, e) << "the entry is reused";
  EXPECT_EQ(next->object, m) << "and the object record";
  EXPECT_EQ(text_of(next->name), "NEXT");
}

}  // namespace kernel_kinds_test
}  // namespace
