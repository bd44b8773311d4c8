// The kinds table and the hooks of the kinds whose records hold more than a
// name.
#include "platform/kernel/kinds.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/host/text/message_catalog.h"
#include "platform/kernel/text.h"

namespace qel::kernel {

namespace {

struct none {};
template <class R>
constexpr std::size_t record_size = sizeof(R);
template <>
constexpr std::size_t record_size<none> = 0;

constexpr bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr std::size_t chain_index(const char* name) {
  for (std::size_t i = 0; i < std::size(rsk_directory_chains); ++i)
    if (same(rsk_directory_chains[i].name, name)) return i;
  return std::size(rsk_directory_chains);
}

std::string text_item(const Def& def, std::string_view name) { return def.text(name).value_or(""); }

// A text of the object's into a field; false without memory.
bool put(KindBuilder& b, counted_str& field, std::string_view value) {
  field = b.text(value);
  return field.text != nullptr;
}

bool put_name(KindBuilder& b, const Def& def, counted_str& field) {
  return put(b, field, trim_blanks(text_item(def, "NAME")));
}

// The id of the code record whose short or long name is `word` (case-blind,
// trailing blanks ignored); 0 when none is.
int32_t code_of(const rsk_code_rec* table, int16_t count, std::string_view word) {
  word = trim_blanks(word);
  if (table == nullptr || word.empty()) return 0;
  for (int16_t i = 0; i < count; ++i) {
    const rsk_code_rec& r = table[i];
    if (r.id == 0) continue;
    const std::string_view short_name(r.short_name, std::clamp<int>(r.short_length, 0, 12));
    const std::string_view long_name(r.long_name, std::clamp<int>(r.long_length, 0, 80));
    if (def_names_equal(word, short_name) || def_names_equal(word, long_name)) return r.id;
  }
  return 0;
}

bool always(const Def&) { return true; }

// --- Generic: a record with only its name -------------------------------------

bool build_generic(KindBuilder& b, const Def& def, void* record) {
  return put_name(b, def, static_cast<rsk_generic*>(record)->name);
}
constexpr KindHook hook_generic{always, build_generic, nullptr, nullptr};

// --- Reports: TYPE -> the entry's report type --------------------------------

// The report-type table position + 1 of the word, 0 when it is unknown.
int32_t report_type_of(const rskcon* c, std::string_view word) {
  word = trim_blanks(word);
  const rsk_options* o = c != nullptr ? c->options : nullptr;
  if (o == nullptr || o->report_types == nullptr || word.empty()) return 0;
  const uint8_t* at = o->report_types;
  for (int32_t k = 0; k < o->report_type_count; ++k, at += o->report_type_width + 1) {
    const std::size_t length = std::min<std::size_t>(at[0], o->report_type_width);
    if (def_names_equal(word, {reinterpret_cast<const char*>(at + 1), length})) return k + 1;
  }
  return 0;
}

bool entry_report(KindBuilder& b, const Def& def, rsk_entry* entry) {
  entry->report_type = report_type_of(b.connection(), text_item(def, "TYPE"));
  return true;
}
constexpr KindHook hook_report{always, nullptr, nullptr, entry_report};

// --- Packages: DESC -> the entry's properties head ---------------------------

bool entry_package(KindBuilder& b, const Def& def, rsk_entry* entry) {
  return put(b, entry->props.head, text_item(def, "DESC"));
}
constexpr KindHook hook_package{always, nullptr, nullptr, entry_package};

// --- Analyses: KIND through the analysis types --------------------------------

bool build_analysis(KindBuilder& b, const Def& def, void* record) {
  auto* a = static_cast<rsk_analysis*>(record);
  const rskcon* c = b.connection();
  a->kind = code_of(c->analysis_types, c->analysis_types_count, text_item(def, "KIND"));
  return put_name(b, def, a->name);
}
constexpr KindHook hook_analysis{always, build_analysis, nullptr, nullptr};

// --- Parameter matrices: the list flag ------------------------------------------

bool build_pmx(KindBuilder& b, const Def& def, void* record) {
  auto* p = static_cast<rsk_pmx*>(record);
  p->list_flag = def.number("LIST").value_or(0) != 0 ? 1 : 0;
  return put_name(b, def, p->name);
}
void refresh_pmx(const void* record, Def& def) {
  const auto* p = static_cast<const rsk_pmx*>(record);
  if (p->list_flag != 0 || def.find("LIST") != nullptr) def.set_number("LIST", p->list_flag);
}
constexpr KindHook hook_pmx{always, build_pmx, refresh_pmx, nullptr};

// --- Input data: TYPE through the market-data types, MEMNAME ------------------

bool build_inputds(KindBuilder& b, const Def& def, void* record) {
  auto* d = static_cast<rsk_inputds*>(record);
  const rskcon* c = b.connection();
  d->type_code = code_of(c->mktds_types, c->mktds_types_count, text_item(def, "TYPE"));
  return put_name(b, def, d->name) && put(b, d->memname, text_item(def, "MEMNAME"));
}
void refresh_inputds(const void* record, Def& def) {
  // MEMNAME is always written, empty when the definition has none.
  def.set_text("MEMNAME", text_of(static_cast<const rsk_inputds*>(record)->memname));
}
constexpr KindHook hook_inputds{always, build_inputds, refresh_inputds, nullptr};

// --- Risk reports: FILENAME, SAMPOUT; TYPE as reports ---------------------------

bool build_riskreport(KindBuilder& b, const Def& def, void* record) {
  auto* r = static_cast<rsk_riskreport*>(record);
  return put_name(b, def, r->name) && put(b, r->file, text_item(def, "FILENAME")) &&
         put(b, r->output, text_item(def, "SAMPOUT"));
}
void refresh_riskreport(const void* record, Def& def) {
  const auto* r = static_cast<const rsk_riskreport*>(record);
  def.set_text("FILENAME", text_of(r->file));
  def.set_text("SAMPOUT", text_of(r->output));
}
constexpr KindHook hook_riskreport{always, build_riskreport, refresh_riskreport, entry_report};

// --- Projects: NAME, the report names, TRANSFILE ---------------------------------

bool build_project(KindBuilder& b, const Def& def, void* record) {
  auto* p = static_cast<rsk_project*>(record);
  if (!put_name(b, def, p->name) || !put(b, p->transfile, text_item(def, "TRANSFILE")))
    return false;
  rsk_name_link** end = &p->reports;
  if (const std::vector<DefItem>* reports = def.list("REPORTS")) {
    for (const DefItem& item : *reports) {
      if (item.kind != DefItem::text) continue;
      auto* link = static_cast<rsk_name_link*>(b.block(sizeof(rsk_name_link)));
      if (link == nullptr || !put(b, link->name, item.str)) return false;
      *end = link;
      end = &link->next;
    }
  }
  return true;
}
constexpr KindHook hook_project{always, build_project, nullptr, nullptr};

// --- Outputs: the name at +0x10, the directory's path and libref, the project;
// DATASET and MDDB always listed ------------------------------------------------

bool build_output(KindBuilder& b, const Def& def, void* record) {
  auto* o = static_cast<rsk_output*>(record);
  const std::string item = text_item(def, "LIBREF");
  const std::string_view libref = trim_blanks(item);
  std::memset(o->libref, ' ', sizeof o->libref);
  std::memcpy(o->libref, libref.data(), std::min(libref.size(), sizeof o->libref));
  return put_name(b, def, o->name) && put(b, o->path, text_item(def, "PATH")) &&
         put(b, o->project, text_item(def, "PROJECT"));
}
void refresh_output(const void* record, Def& def) {
  const auto* o = static_cast<const rsk_output*>(record);
  // Written when the record holds them, or the definition names them.
  const auto keep = [&](const char* item, std::string_view value) {
    if (!value.empty() || def.find(item) != nullptr) def.set_text(item, value);
  };
  keep("PATH", text_of(o->path));
  keep("LIBREF", trim_blanks({o->libref, sizeof o->libref}));
  keep("PROJECT", text_of(o->project));
  for (const char* list : {"DATASET", "MDDB"})
    if (def.list(list) == nullptr) def.set_list(list, {});
}
constexpr KindHook hook_output{always, build_output, refresh_output, nullptr};

// --- Filters: the WHERE sublist kept as the predicate ---------------------------

bool build_filter(KindBuilder& b, const Def& def, void* record) {
  auto* f = static_cast<rsk_filter*>(record);
  if (const std::vector<DefItem>* where = def.list("WHERE")) {
    const Def* kept = b.keep(Def(*where));
    if (kept == nullptr) return false;
    f->where = const_cast<Def*>(kept);
  }
  return put_name(b, def, f->name);
}
constexpr KindHook hook_filter{always, build_filter, nullptr, nullptr};

// --- Tfiles: NAME, PATH, TSOURCE and the counts of the creation -----------------

bool build_tfile(KindBuilder& b, const Def& def, void* record) {
  auto* t = static_cast<rsk_tfile*>(record);
  t->n = def.number("N").value_or(0);
  t->total = def.number("TOTAL").value_or(0);
  t->nselect = def.number("NSELECT").value_or(0);
  t->nfiles = static_cast<int32_t>(def.number("NFILES").value_or(0));
  return put_name(b, def, t->name) && put(b, t->path, text_item(def, "PATH")) &&
         put(b, t->tsource, text_item(def, "TSOURCE"));
}
void refresh_tfile(const void* record, Def& def) {
  const auto* t = static_cast<const rsk_tfile*>(record);
  def.set_text("NAME", text_of(t->name));
  def.set_text("PATH", text_of(t->path));
  def.set_text("TSOURCE", text_of(t->tsource));
  if (def.list("FILTERS") == nullptr) def.set_list("FILTERS", {});
  def.set_number("N", t->n);
  def.set_number("TOTAL", t->total);
  def.set_number("NSELECT", t->nselect);
  def.set_number("NFILES", t->nfiles);
}
constexpr KindHook hook_tfile{always, build_tfile, refresh_tfile, nullptr};

// --- Actions: the method object from the action list ------------------------------

// The source lines of an action list: the statement items between the first
// (header) and the last (footer); none when the list has no code segment.
// False when CODESEGMENT or STMTTEXT is there but no list.
bool action_lines(const Def& def, std::vector<std::string>* lines) {
  const DefItem* code = def.find("CODESEGMENT");
  if (code == nullptr) return true;
  if (code->kind != DefItem::list) return false;
  const Def segment(code->items);
  const DefItem* stmt = segment.find("STMTTEXT");
  if (stmt == nullptr) return true;
  if (stmt->kind != DefItem::list) return false;
  if (lines != nullptr && stmt->items.size() > 2)
    for (std::size_t i = 1; i + 1 < stmt->items.size(); ++i)
      lines->push_back(stmt->items[i].kind == DefItem::text ? stmt->items[i].str : std::string());
  return true;
}

// The source of an action: its lines, each ended by a newline.
std::string action_source(const std::vector<std::string>& lines) {
  std::string source;
  for (const std::string& line : lines) {
    source += line;
    source += '\n';
  }
  return source;
}

// The entry counts its source in 16 bits, as a signed length.
constexpr std::size_t longest_action_source = 0x7fff;

bool accepts_action(const Def& def) {
  std::vector<std::string> lines;
  if (!action_lines(def, &lines)) return false;
  std::size_t length = 0;
  for (const std::string& line : lines) length += line.size() + 1;
  return length <= longest_action_source;
}

// The kind letter, description and lines a definition gives a method object.
char action_kind_of(const Def& def) {
  const std::string kind(trim_blanks(text_item(def, "KIND")));
  return kind.empty() ? 'T' : static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
}
std::string action_desc_of(const Def& def) {
  std::string desc(trim_blanks(text_item(def, "DESC")));
  if (desc.size() > rsk_method_desc_capacity) desc.resize(rsk_method_desc_capacity);
  return desc;
}

// A method object's texts as a client may have left them: a line's length is
// a signed 16-bit count (negative reads as empty), the description never
// longer than its 40-byte capacity, a table without lines when the count is
// not positive or the table is null.
std::string_view method_line(const counted_str& line) {
  const auto length = static_cast<int16_t>(line.length);
  return line.text != nullptr && length > 0
             ? std::string_view(line.text, static_cast<std::size_t>(length))
             : std::string_view();
}
std::string_view method_desc(const rsk_method& m) {
  const std::string_view desc = text_of(m.desc);
  return desc.substr(0, std::min<std::size_t>(desc.size(), rsk_method_desc_capacity));
}
std::vector<std::string_view> method_lines(const rsk_method& m) {
  std::vector<std::string_view> lines;
  if (m.lines == nullptr || m.line_count <= 0) return lines;
  for (int32_t i = 0; i < m.line_count; ++i) lines.push_back(method_line(m.lines[i]));
  return lines;
}

bool build_action(KindBuilder& b, const Def& def, void* record) {
  auto* m = static_cast<rsk_method*>(record);
  m->kind = action_kind_of(def);
  const std::string desc = action_desc_of(def);
  const std::size_t n = desc.size();
  std::memcpy(m->desc_buf, desc.data(), n);
  m->desc = {rsk_method_desc_capacity, static_cast<uint16_t>(n), m->desc_buf};
  std::vector<std::string> lines;
  action_lines(def, &lines);
  const std::string source = action_source(lines);
  if (!lines.empty()) {
    m->lines = static_cast<counted_str*>(b.block(lines.size() * sizeof(counted_str)));
    if (m->lines == nullptr) return false;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The text is NUL-terminated: its size counts the NUL.
    const counted_str t = b.text(lines[i]);
    if (t.text == nullptr) return false;
    m->lines[i] = {static_cast<uint16_t>(lines[i].size() + 1),
                   static_cast<uint16_t>(lines[i].size()), t.text};
  }
  m->line_count = static_cast<int32_t>(lines.size());
  const counted_str src = b.text(source);
  if (src.text == nullptr) return false;
  m->source = const_cast<char*>(src.text);
  m->source_length = static_cast<int32_t>(source.size());
  return put_name(b, def, m->name);
}

void refresh_action(const void* record, Def& def) {
  const auto* m = static_cast<const rsk_method*>(record);
  const std::string_view name = text_of(m->name), desc = method_desc(*m);
  const char kind[2] = {m->kind != '\0' ? m->kind : 'T', '\0'};
  const std::vector<std::string_view> lines = method_lines(*m);
  def.set_list("CODESEGMENT", action_code_segment(name, desc, kind[0], lines).items);
  def.set_text("NAME", name);
  def.set_text("VERSION", "V9      ");
  def.set_text("DESC", desc);
  def.set_text("KIND", kind);
}
// The entry's own copy of the source (+0x90/+0x98): a block of exactly its
// length, whose size field equals the length, since whoever recycles the
// entry frees it with that length; no block for an empty source.
bool entry_action(KindBuilder& b, const Def& def, rsk_entry* entry) {
  std::vector<std::string> lines;
  action_lines(def, &lines);
  const std::string source = action_source(lines);
  entry->props.head = {};
  if (source.empty()) return true;
  auto* text = static_cast<char*>(b.block(source.size()));
  if (text == nullptr) return false;
  std::memcpy(text, source.data(), source.size());
  const auto n = static_cast<uint16_t>(source.size());
  entry->props.head = {n, n, text};
  return true;
}
constexpr KindHook hook_action{accepts_action, build_action, refresh_action, entry_action};

constexpr KindRow rows[] = {
#define KERNEL_KIND(name, code, type, chain, record, hook) \
  {ObjectKind::name, type, chain_index(#chain), record_size<record>, KIND_HOOK_##hook},
#define KIND_HOOK_own nullptr
#define KIND_HOOK_generic &hook_generic
#define KIND_HOOK_report &hook_report
#define KIND_HOOK_package &hook_package
#define KIND_HOOK_analysis &hook_analysis
#define KIND_HOOK_pmx &hook_pmx
#define KIND_HOOK_inputds &hook_inputds
#define KIND_HOOK_riskreport &hook_riskreport
#define KIND_HOOK_project &hook_project
#define KIND_HOOK_output &hook_output
#define KIND_HOOK_filter &hook_filter
#define KIND_HOOK_tfile &hook_tfile
#define KIND_HOOK_action &hook_action
#include "platform/kernel/kinds.def"
#undef KERNEL_KIND
};

// Every row names a chain of the directory.
constexpr bool chains_known() {
  for (const KindRow& r : rows)
    if (r.chain >= std::size(rsk_directory_chains)) return false;
  return true;
}
static_assert(chains_known(), "a kind names a chain the directory does not have");

}  // namespace

std::span<const KindRow> kind_rows() { return rows; }

const KindRow* kind_row(ObjectKind kind) { return kind_row_of_code(static_cast<int32_t>(kind)); }

const KindRow* kind_row_of_code(int32_t code) {
  for (const KindRow& r : rows)
    if (static_cast<int32_t>(r.kind) == code) return &r;
  return nullptr;
}

const KindRow* kind_row_of_type(std::string_view entry_type) {
  entry_type = trim_blanks(entry_type);
  for (const KindRow& r : rows)
    if (def_names_equal(entry_type, r.entry_type)) return &r;
  return nullptr;
}

const char* action_kind_word(char kind) {
  switch (std::toupper(static_cast<unsigned char>(kind))) {
    case 'I': return "INPUT";
    case 'P': return "PRICE";
    case 'T': return "TRANS";
    case 'J': return "PROJECT";
    default: return "NONE";
  }
}

std::string action_header(std::string_view name, std::string_view desc, char kind) {
  const std::string_view word = action_kind_word(kind);
  return platform::catalog_message(action_header_table, action_header_message,
                                   static_cast<int>(name.size()), name.data(),
                                   static_cast<int>(desc.size()), desc.data(),
                                   static_cast<int>(word.size()), word.data());
}

std::string action_footer() {
  return platform::catalog_message(action_header_table, action_footer_message);
}

DefItem action_code_segment(std::string_view name, std::string_view desc, char kind,
                            std::span<const std::string_view> lines) {
  std::vector<DefItem> stmt;
  stmt.push_back(DefItem::make_text(std::nullopt, action_header(name, desc, kind)));
  const std::size_t width = std::to_string(std::max<std::size_t>(lines.size(), 1)).size();
  double buflen = static_cast<double>(stmt.back().str.size() + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string number = std::to_string(i + 1);
    number.insert(0, width - number.size(), ' ');
    stmt.push_back(DefItem::make_text(number, lines[i]));
    buflen += static_cast<double>(lines[i].size() + 1);
  }
  stmt.push_back(DefItem::make_text(std::nullopt, action_footer()));
  buflen += static_cast<double>(stmt.back().str.size() + 1);
  return DefItem::make_list("CODESEGMENT", {DefItem::make_list("STMTTEXT", std::move(stmt)),
                                            DefItem::make_number("BUFLEN", buflen)});
}

bool action_object_matches(const Def& def, const rsk_method& method) {
  const char kind = method.kind != '\0' ? method.kind : 'T';
  if (kind != action_kind_of(def) || method_desc(method) != action_desc_of(def)) return false;
  std::vector<std::string> lines;
  if (!action_lines(def, &lines)) return false;
  const std::vector<std::string_view> held = method_lines(method);
  return std::equal(held.begin(), held.end(), lines.begin(), lines.end());
}

}  // namespace qel::kernel
