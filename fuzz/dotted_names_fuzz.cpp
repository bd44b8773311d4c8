// Fuzz target for the dotted names the host reads: the parse of multi-level
// names (30/182, host_util_name_parse) and the four-level entry name of
// host_slist_load_entry (232/65), an 84-character field LIB.CATALOG.ENTRY.TYPE
// blank-filled. Any bytes go to both; each text lies in a heap block of
// exactly its size, so that a read past it shows under AddressSanitizer.
// 30/182 gets the whole input, with 3 records (as its callers pass them) and
// with the most it takes; 232/65 gets the input's first line as the name
// field (cut at 84, blank-filled) and its second line as the 8-character type
// field ("SLIST" when there is none). Besides the sanitizers it checks that
// - 30/182 answers 0 or host_name_unparsed; a refusal leaves the records as
//   they were and the level count 0; a parse fills the first records with
//   names of 1 to 32 characters, blank after them, and blanks the others;
// - the same text NUL-terminated (a negative length) parses alike;
// - the levels parsed, written back as LEVEL.LEVEL..., parse to the same
//   levels;
// - 232/65 loads an entry or refuses with a status of the store, and a
//   refusal leaves the target list as it was; a load appends the entry's one
//   item, whose text is the entry's name, and each level of the field is
//   that name's level but for case and blanks after it;
// - that name written back, upper case and blank-filled, loads the same
//   entry.
// The library FZ (catalog CAT) and the library FUZZLIB8 (catalog C8) of a
// directory of the process hold a few list entries, each with one item
// naming the entry, and a text entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_list.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/text/name_parse.h"
#include "platform/store/catalog.h"
#include "platform/store/member.h"

namespace {

using qel::fuzz::fail;
using qel::platform::HostLists;

constexpr std::size_t name_field = 84;
constexpr std::size_t type_field = 8;
constexpr int32_t most_records = qel::platform::host_name_parse_max_records;

// The list entries, by their names as written back.
const char* const entry_names[] = {
    "FZ.CAT.ENTRY.SLIST",
    "FZ.CAT.E_2.LIST",
    "FZ.CAT.A234567890123456789012345678901B.FORMULA1",
    "FUZZLIB8.C8.ENTRY.SLIST",
    "FUZZLIB8.C8._.S",
};

struct Library {
  std::filesystem::path root;
  SLIST* target = nullptr;
};

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> levels;
  for (std::size_t from = 0;;) {
    const std::size_t dot = text.find('.', from);
    levels.emplace_back(text.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) return levels;
    from = dot + 1;
  }
}

Library& library() {
  static Library* made = [] {
    auto* lib = new Library;
    qel::fuzz::FuzzHost& h = qel::fuzz::fuzz_host();
    lib->root = qel::fuzz::process_directory("qel-dotted-names-fuzz");
    std::error_code ec;
    std::filesystem::create_directories(lib->root / "C" / "fz", ec);
    std::filesystem::create_directories(lib->root / "C" / "fz8", ec);
    auto& librefs = h.host.part<qel::platform::HostLibrefs>();
    if (ec || !h.host.part<qel::platform::HostPaths>().set_root(lib->root) ||
        librefs.assign("FZ", "C:\\fz", {}, 0) != 0 ||
        librefs.assign("FUZZLIB8", "C:\\fz8", {}, 0) != 0)
      fail("the libraries FZ and FUZZLIB8 could not be assigned");
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(library().root, e);
    });
    for (const char* catalog : {"FZ.CAT", "FUZZLIB8.C8"}) {
      const std::vector<std::string> c = split(catalog);
      const auto status = qel::store::Catalog::build(
          qel::store::library_of(*librefs.find(c[0])), c[1], [&](qel::store::Catalog& cat) {
            for (const char* name : entry_names) {
              const std::vector<std::string> l = split(name);
              if (l[0] != c[0] || l[1] != c[1]) continue;
              const qel::store::CatalogItem item{1, 0, 'C', "WHO", {}, name};
              if (const auto s = cat.write_items(l[2], l[3], "", {&item, 1})) return s;
            }
            const std::string line = "line";
            return cat.write_lines("TEXT1", "SOURCE", "", {&line, 1});
          });
      if (status != 0) fail("the catalog could not be written", catalog);
    }
    lib->target = h.host.part<HostLists>().create(nullptr, 84);
    if (lib->target == nullptr) fail("no target list");
    return lib;
  }();
  return *made;
}

// --- 30/182 ------------------------------------------------------------------

struct Parse {
  int32_t status = -1;
  int32_t levels = -1;
  name32 records[most_records];
};

Parse parse(const char* text, int32_t length, int32_t records) {
  Parse p;
  std::memset(p.records, '?', sizeof p.records);
  name32* r = p.records;
  p.status = host_util_name_parse(4, text, length, &p.levels, records, &r[0], &r[1], &r[2], &r[3],
                                  &r[4], &r[5], &r[6], &r[7]);
  return p;
}

std::string level_of(const name32& r) { return std::string(r.name, static_cast<std::size_t>(r.length)); }

// Checks one answer and answers the levels parsed.
std::vector<std::string> checked(const Parse& p, int32_t records, const std::string& input) {
  std::vector<std::string> levels;
  if (p.status != 0) {
    if (p.status != host_name_unparsed) fail("30/182 answered another status", input);
    if (p.levels != 0) fail("a refused parse gave a level count", input);
    for (const name32& r : p.records)
      for (std::size_t k = 0; k < sizeof r; ++k)
        if (reinterpret_cast<const char*>(&r)[k] != '?') fail("a refused parse wrote a record", input);
    return levels;
  }
  if (p.levels < 1 || p.levels > records) fail("a parse counts levels outside its records", input);
  for (int32_t i = 0; i < most_records; ++i) {
    const name32& r = p.records[i];
    if (i >= records) {
      if (r.length != 0x3F3F) fail("a parse wrote a record beyond those passed", input);
      continue;
    }
    const bool level = i < p.levels;
    if (level ? (r.length < 1 || r.length > 32) : r.length != 0)
      fail("a record's length is not its level's", input);
    for (std::size_t k = static_cast<std::size_t>(r.length); k < sizeof r.name; ++k)
      if (r.name[k] != ' ') fail("a record is not blank after its level", input);
    if (level) levels.push_back(level_of(r));
  }
  return levels;
}

void fuzz_name_parse(const std::string& input) {
  for (const int32_t records : {3, most_records}) {
    const auto text = std::make_unique<char[]>(input.size());
    std::memcpy(text.get(), input.data(), input.size());
    const Parse p = parse(text.get(), static_cast<int32_t>(input.size()), records);
    const std::vector<std::string> levels = checked(p, records, input);
    if (input.find('\0') == std::string::npos) {
      const std::string terminated = input;  // its own block, NUL after the text
      const Parse q = parse(terminated.c_str(), -1, records);
      if (q.status != p.status || q.levels != p.levels ||
          std::memcmp(q.records, p.records, sizeof q.records) != 0)
        fail("the text NUL-terminated parses otherwise", input);
    }
    if (levels.empty()) continue;
    std::string written = levels[0];
    for (std::size_t i = 1; i < levels.size(); ++i) written += "." + levels[i];
    const auto again_text = std::make_unique<char[]>(written.size());
    std::memcpy(again_text.get(), written.data(), written.size());
    const Parse again = parse(again_text.get(), static_cast<int32_t>(written.size()), records);
    if (checked(again, records, written) != levels)
      fail("levels written back parse to other levels", input + " -> " + written);
  }
}

// --- 232/65 ------------------------------------------------------------------

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The load of the name and type fields (each blank-filled or cut to its
// size): the status and, for a load, the text of the item it appended.
int32_t load(std::string_view name, std::string_view type, std::string* loaded,
             const std::string& input) {
  HostLists& lists = qel::fuzz::fuzz_host().host.part<HostLists>();
  SLIST* target = library().target;
  const auto name_block = std::make_unique<char[]>(name_field);
  const auto type_block = std::make_unique<char[]>(type_field);
  std::memset(name_block.get(), ' ', name_field);
  std::memset(type_block.get(), ' ', type_field);
  std::memcpy(name_block.get(), name.data(), std::min(name.size(), name_field));
  std::memcpy(type_block.get(), type.data(), std::min(type.size(), type_field));
  const int32_t status =
      host_slist_load_entry('R', name_block.get(), target->id, type_block.get(), 0);
  switch (status) {
    case 0:
    case host_request_invalid:
    case host_entry_absent:
    case host_entry_kind_other:
    case host_member_absent:
    case static_cast<int32_t>(host_status_libref_unassigned): break;
    default: fail("232/65 answered status " + std::to_string(status), input);
  }
  if (status != 0) {
    if (target->count != 0) fail("a refused load changed the target list", input);
    return status;
  }
  if (target->count != 1) fail("a load appended other than the entry's one item", input);
  const slist_item* item = lists.item_at(target, 1);
  if (item == nullptr || item->kind != 'C' || item->value.text.text == nullptr)
    fail("a load appended another item", input);
  loaded->assign(item->value.text.text, static_cast<std::size_t>(item->value.text.length));
  lists.remove(target, 1);
  return 0;
}

void fuzz_load_entry(const std::string& input) {
  const std::size_t line_end = input.find('\n');
  const std::string_view name = std::string_view(input).substr(0, line_end);
  std::string_view type = "SLIST";
  if (line_end != std::string::npos) type = std::string_view(input).substr(line_end + 1);
  std::string loaded;
  if (load(name, type, &loaded, input) != 0) return;
  // The field as the service saw it: up to its first NUL, within 84.
  std::string_view field = name.substr(0, std::min(name.size(), name_field));
  field = field.substr(0, field.find('\0'));
  const std::vector<std::string> given = split(field);
  const std::vector<std::string> wanted = split(loaded);
  if (given.size() != wanted.size()) fail("a load read another entry than the field names", input);
  for (std::size_t k = 0; k < given.size(); ++k) {
    std::string_view level = given[k];
    while (!level.empty() && level.back() == ' ') level.remove_suffix(1);
    if (upper(level) != wanted[k]) fail("a load read another entry than the field names", input);
  }
  std::string again;
  if (load(loaded, wanted[3], &again, input) != 0 || again != loaded)
    fail("an entry's name written back does not load it", input + " -> " + loaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  library();
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz_name_parse(input);
  fuzz_load_entry(input);
  qel::fuzz::fuzz_host().host.log().clear();
  return 0;
}
