// Objects of every kind for kernel and request-handler tests, made through
// the kernel's own define path (so what they make also stages and saves):
// define() over the rskcon* a test holds (the kernel's Connection is found
// from it, so tests that only hold appendage B's handle can use it too), and
// builders of a typical definition per kind: actions of every kind letter,
// with a description and with `arg NAME num;` lines, input data of two type
// codes, parameter matrices with and without LIST, transition matrices.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/kinds.h"

namespace qel::test::kernel_objects {

using kernel::Def;
using kernel::DefItem;
using kernel::ObjectKind;

// The kernel connection of a record, or null.
inline kernel::Connection* connection_of(rskcon* c) { return kernel::Kernel::get().find(c); }

// Defines the object in the working layer (owner T); with `loaded` its
// object is built at once. The entry, or null when the kernel refused it.
inline rsk_entry* define(rskcon* c, ObjectKind kind, const Def& def, bool loaded) {
  kernel::Connection* conn = connection_of(c);
  return conn != nullptr ? conn->objects().define(kind, def, c->temp_env, loaded) : nullptr;
}

// The same by object type code; null for a code of no kind.
inline rsk_entry* define(rskcon* c, int32_t code, const Def& def, bool loaded) {
  const kernel::KindRow* row = kernel::kind_row_of_code(code);
  return row != nullptr ? define(c, row->kind, def, loaded) : nullptr;
}

// The action list of an action, as the kernel writes it: CODESEGMENT
// {STMTTEXT: header, the lines named by their right-justified numbers,
// footer; BUFLEN}, NAME, VERSION, DESC, KIND.
inline Def action(std::string_view name, char kind, std::string_view desc = "",
                  const std::vector<std::string>& lines = {"x = 1;"}) {
  const std::vector<std::string_view> texts(lines.begin(), lines.end());
  return Def({kernel::action_code_segment(name, desc, kind, texts),
              DefItem::make_text("NAME", name), DefItem::make_text("VERSION", "V9      "),
              DefItem::make_text("DESC", desc), DefItem::make_text("KIND", std::string(1, kind))});
}

// One action of each kind letter, named ACT_<letter>: ACT_T with a
// description, ACT_P with argument lines.
inline std::vector<Def> actions_of_every_kind() {
  std::vector<Def> out;
  for (const char k : std::string_view("ITPSJAMRVZ")) {
    const std::string name = std::string("ACT_") + k;
    if (k == 'T')
      out.push_back(action(name, k, "Moves rates to the curve"));
    else if (k == 'P')
      out.push_back(action(name, k, "", {"arg RATE num;", "arg SHIFT num;", "price = RATE;"}));
    else
      out.push_back(action(name, k));
  }
  return out;
}

// Input data typed by a market-data type word (short or long name).
inline Def inputds(std::string_view name, std::string_view type, std::string_view member) {
  return Def({DefItem::make_text("NAME", name), DefItem::make_text("DESC", "input data"),
              DefItem::make_text("TYPE", type), DefItem::make_text("MEMNAME", member)});
}

// A parameter matrix; `list` none leaves LIST out.
inline Def pmx(std::string_view name, std::optional<bool> list) {
  Def def({DefItem::make_text("NAME", name), DefItem::make_number("ROWS", 2),
           DefItem::make_number("COLS", 2)});
  if (list) def.set_number("LIST", *list ? 1 : 0);
  return def;
}

inline Def tmx(std::string_view name) {
  return Def({DefItem::make_text("NAME", name), DefItem::make_text("DESC", "ratings"),
              DefItem::make_list("STATES", {DefItem::make_text(std::nullopt, "AAA"),
                                            DefItem::make_text(std::nullopt, "BBB")})});
}

// A typical definition of each kind.
inline Def typical(ObjectKind kind, std::string_view name) {
  using I = DefItem;
  const I n = I::make_text("NAME", name);
  switch (kind) {
    case ObjectKind::report:
      return Def({n, I::make_text("TYPE", "Scenario Report"), I::make_text("DESC", "a report")});
    case ObjectKind::fundcl:
    case ObjectKind::risk31:
    case ObjectKind::risk32:
      return Def({n, I::make_text("DESC", "a package"),
                  I::make_list("FUNCS", {I::make_text(std::nullopt, "F1")})});
    case ObjectKind::instype:
      return Def({n, I::make_text("DESC", "a type"), I::make_text("SUPER", ""),
                  I::make_list("INPUTS"), I::make_list("VARIABLES"), I::make_list("DEFAULTS"),
                  I::make_number("CASHFLOWS", 1), I::make_number("QUADRATIC", 0),
                  I::make_number("ALIAS", 0), I::make_number("MODIFIED", 1.5e9)});
    case ObjectKind::tsource:
      return Def({n, I::make_text("DESC", "a source"), I::make_list("DATASETS")});
    case ObjectKind::tdata:
      return Def({n, I::make_text("DESC", "positions"), I::make_number("FORMAT", 5),
                  I::make_text("CLASSNAME", "CLASS1"), I::make_text("MEMNAME", "WORK.POS"),
                  I::make_list("VARIABLES")});
    case ObjectKind::filter:
      return Def({n, I::make_text("DESC", "big ones"),
                  I::make_list("WHERE", {I::make_text("VAR", "NOTIONAL"), I::make_text("OP", "GT"),
                                         I::make_number("VALUE", 1e6)})});
    case ObjectKind::riskreport:
      return Def({n, I::make_text("TYPE", "VaR Report"), I::make_text("FILENAME", "var.txt"),
                  I::make_text("SAMPOUT", "OUT1")});
    case ObjectKind::pmx: return pmx(name, true);
    case ObjectKind::action: return action(name, 'T', "a transformation");
    case ObjectKind::tmx: return tmx(name);
    case ObjectKind::project:
      return Def({n, I::make_text("DESC", "a project"),
                  I::make_list("REPORTS", {I::make_text(std::nullopt, "R1"),
                                           I::make_text(std::nullopt, "R2")}),
                  I::make_text("TRANSFILE", "TF1")});
    case ObjectKind::analysis:
      return Def({n, I::make_text("KIND", "SCENARIO"), I::make_text("DESC", "an analysis")});
    case ObjectKind::tfile:
      return Def({n, I::make_text("PATH", "WORK"), I::make_text("TSOURCE", "TS1"),
                  I::make_list("FILTERS"), I::make_number("N", 10), I::make_number("TOTAL", 250),
                  I::make_number("NSELECT", 4), I::make_number("NFILES", 2)});
    case ObjectKind::inputds: return inputds(name, "CURVE", "MKT.CURVES");
    case ObjectKind::output: return Def({n, I::make_list("DATASET"), I::make_list("MDDB")});
    default:
      return Def({n, I::make_text("DESC", std::string(name) + " of its kind"),
                  I::make_list("POINTS", {I::make_number(std::nullopt, 1),
                                          I::make_number(std::nullopt, 2)})});
  }
}

}  // namespace qel::test::kernel_objects
