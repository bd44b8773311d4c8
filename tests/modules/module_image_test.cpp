// The image-information block and module descriptor of every module, byte for
// byte as the host reads them, and the module's dynamic symbol table.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "abi/mcn_image.h"
#include "abi/mcn_modules.h"
#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/host.h"
#include "platform/host/modules/loader.h"
#include "src/runtime/build_identity.h"

namespace qel {
// Test names and messages show a module by its name.
void PrintTo(const module_row& row, std::ostream* os) { *os << row.name; }
}  // namespace qel

namespace {

using qel::platform::AssembledHost;

std::string module_path(std::string_view name) {
  return std::string(QEL_MODULE_DIR) + "/" + std::string(name) + ".so";
}

uint32_t u32_at(const unsigned char* p, std::size_t off) {
  return p[off] | p[off + 1] << 8 | p[off + 2] << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}
uint64_t u64_at(const unsigned char* p, std::size_t off) {
  return u32_at(p, off) | static_cast<uint64_t>(u32_at(p, off + 4)) << 32;
}

// A NUL-terminated text that fills its field with NUL bytes after the text.
void expect_text_field(const unsigned char* field, std::size_t width, std::string_view text) {
  ASSERT_LT(text.size(), width);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), text.size()), text);
  for (std::size_t i = text.size(); i < width; ++i) EXPECT_EQ(field[i], 0) << "byte " << i;
}

std::vector<int> g_matherr_calls;
int32_t record_matherr(void* exception) {
  g_matherr_calls.push_back(exception != nullptr ? *static_cast<int*>(exception) : -1);
  return 0;
}

class ModuleImage : public testing::TestWithParam<qel::module_row> {
 protected:
  void SetUp() override {
    handle = dlopen(module_path(GetParam().name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    main_fn = reinterpret_cast<mcn_main_fn>(dlsym(handle, "mcn_main"));
    ASSERT_NE(main_fn, nullptr);
  }
  void TearDown() override {
    if (handle != nullptr) dlclose(handle);
  }
  void* handle = nullptr;
  mcn_main_fn main_fn = nullptr;
};

TEST_P(ModuleImage, ImageBlockByteForByte) {
  AssembledHost host;
  const qel::module_row& row = GetParam();
  int data = 0;
  const auto* image = main_fn(host.object(), &data);
  ASSERT_NE(image, nullptr);
  const auto* b = reinterpret_cast<const unsigned char*>(image);

  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 22), "QEL_Image_Information=");
  EXPECT_EQ(b[22], 0);
  EXPECT_EQ(b[23], 0);
  EXPECT_EQ(u32_at(b, 24), 0xB0BDEBEDu);
  EXPECT_EQ(u32_at(b, 28), 8u);
  expect_text_field(b + 32, 6, qel::build::release);
  expect_text_field(b + 38, 20, qel::build::build_id);
  expect_text_field(b + 58, 30, qel::build::build_date);
  EXPECT_TRUE(std::regex_match(std::string(reinterpret_cast<const char*>(b + 58), 11),
                               std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                          "[ 1-3][0-9] [0-9]{4}")));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 104), 8),
            std::string("001\0\0\0\0\0", 8));

  // Module list: the descriptor, then null.
  const auto* const* list = reinterpret_cast<const mcn_module_desc* const*>(u64_at(b, 88));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list[0], nullptr);
  EXPECT_EQ(list[1], nullptr);

  // Notice: one line of text.
  const char* notice = reinterpret_cast<const char*>(u64_at(b, 96));
  ASSERT_NE(notice, nullptr);
  EXPECT_STREQ(notice, qel::build::notice);
  EXPECT_EQ(std::strchr(notice, '\n'), nullptr);

  // The records lie in the module's read-only data.
  Dl_info where{};
  ASSERT_NE(dladdr(image, &where), 0);
  EXPECT_EQ(std::string(where.dli_fname), module_path(row.name));
}

TEST_P(ModuleImage, DescriptorByteForByte) {
  AssembledHost host;
  const qel::module_row& row = GetParam();
  const auto* image = main_fn(host.object(), nullptr);
  const auto* d = reinterpret_cast<const unsigned char*>(image->module_list[0]);

  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 0xFF);
  EXPECT_EQ(d[3], 0xFF);
  EXPECT_EQ(u32_at(d, 4), 0x400u);
  EXPECT_EQ(u32_at(d, 8), 0x400u);
  std::string name(row.name);
  name.resize(8, ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 12), 8), name);
  EXPECT_EQ(u32_at(d, 20), 0u);
  EXPECT_EQ(u32_at(d, 32), row.name == "qelmated" ? 4u : 1u);
  EXPECT_EQ(u32_at(d, 36), 0x25D3u);
  EXPECT_EQ(u32_at(d, 40), row.value);
  EXPECT_EQ(u32_at(d, 44), 15u);

  // The entry routine is code of this module.
  const auto entry = reinterpret_cast<void*>(u64_at(d, 24));
  Dl_info where{};
  ASSERT_NE(dladdr(entry, &where), 0);
  EXPECT_EQ(std::string(where.dli_fname), module_path(row.name));

  // Hooks: single and extended report nothing; the double hook is the host's
  // math-error service, reached through the stub of vector 1 slot 2.
  using hook_fn = int32_t (*)(void*);
  const auto single_hook = reinterpret_cast<hook_fn>(u64_at(d, 48));
  const auto double_hook = reinterpret_cast<hook_fn>(u64_at(d, 56));
  const auto extended_hook = reinterpret_cast<hook_fn>(u64_at(d, 64));
  EXPECT_EQ(u32_at(d, 72), 3u);

  host.set_service(1, 2, &record_matherr);
  g_matherr_calls.clear();
  int exception = 33;
  EXPECT_EQ(single_hook(&exception), 1);
  EXPECT_EQ(extended_hook(&exception), 1);
  EXPECT_TRUE(g_matherr_calls.empty());
  EXPECT_FALSE(host.vector_used(1));
  EXPECT_EQ(double_hook(&exception), 0);
  EXPECT_EQ(g_matherr_calls, std::vector<int>{33});
  EXPECT_TRUE(host.vector_used(1));
}

TEST_P(ModuleImage, SecondCallKeepsTheNewHostAndTheSameBlock) {
  AssembledHost first;
  const auto* image = main_fn(first.object(), nullptr);
  const std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(image),
                                         reinterpret_cast<const unsigned char*>(image) + 112);
  AssembledHost second;
  second.set_service(1, 2, &record_matherr);
  EXPECT_EQ(main_fn(second.object(), nullptr), image);
  EXPECT_EQ(std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(image),
                                       reinterpret_cast<const unsigned char*>(image) + 112),
            bytes);
  // Services now go to the second host.
  const auto block = reinterpret_cast<const mcn_module_block*>(image->module_list[0]);
  g_matherr_calls.clear();
  block->double_hook(nullptr);
  EXPECT_EQ(g_matherr_calls.size(), 1u);
  EXPECT_TRUE(second.vector_used(1));
  EXPECT_FALSE(first.vector_used(1));
}

// Names of the symbols a shared library defines in its dynamic symbol table.
std::vector<std::string> defined_dynamic_symbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), {});
  if (image.size() < sizeof(Elf64_Ehdr)) return {"<not an ELF file>"};
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return {"<not a 64-bit ELF file>"};
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  std::vector<std::string> names;
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sections.at(sh.sh_link);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + sh.sh_offset + off, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
      names.emplace_back(image.data() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

// A component module carries its type library besides.
TEST_P(ModuleImage, DefinesOnlyMcnMainAndTheTypeLibraryOfItsClass) {
  std::vector<std::string> expected{"mcn_main"};
  // The six component modules carry their type library.
  static const std::set<std::string_view> components = {"qelrsk", "qelcpty", "qelpds",
                                                        "qelitp", "qelrkmt", "qeltrn"};
  if (components.count(GetParam().name) != 0) expected.push_back("mcn_typelib");
  EXPECT_EQ(defined_dynamic_symbols(module_path(GetParam().name)), expected);
}

INSTANTIATE_TEST_SUITE_P(AllModules, ModuleImage, testing::ValuesIn(qel::module_rows),
                         [](const testing::TestParamInfo<qel::module_row>& info) {
                           return std::string(info.param.name);
                         });

TEST(ModuleTable, IdentityValuesDifferAndOnlyTheMatrixPackageHasKind4) {
  std::set<uint32_t> values;
  std::set<std::string_view> names;
  for (const qel::module_row& row : qel::module_rows) {
    EXPECT_TRUE(values.insert(row.value).second) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_LE(row.name.size(), 8u);
    EXPECT_EQ(row.kind, row.name == "qelmated" ? 4u : 1u) << row.name;
  }
  EXPECT_EQ(names.size(), 11u);
}

// Through the loader, every module answers mcn_main with a valid block and
// its entry either runs (the modules built so far) or says it is not built yet.
TEST(ModuleLoading, EveryModuleLoadsAndReportsItsEntry) {
  AssembledHost host;
  qel::platform::ModuleLoader loader(host, QEL_MODULE_DIR);
  std::vector<std::string> expected;
  for (const qel::module_row& row : qel::module_rows) expected.emplace_back(row.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(loader.available(), expected);
  for (const qel::module_row& row : qel::module_rows) {
    const qel::platform::LoadedModule& m = loader.load(std::string(row.name));
    ASSERT_NE(m.image, nullptr) << row.name << ": " << m.problem;
    EXPECT_EQ(qel::platform::descriptor_name(*m.desc), row.name);
    EXPECT_TRUE(m.entry_called) << row.name;
    EXPECT_EQ(m.entry_status, 0) << row.name;
  }
  // The appendage module's entry registered its vector.
  for (unsigned slot = 1; slot <= 42; ++slot) EXPECT_TRUE(host.provides(382, slot)) << slot;
  // The component module's class data becomes a class of the engine, which
  // ends it before the modules are unloaded.
  auto& classes = host.part<qel::platform::ComponentEngine>().classes();
  // Six modules carry one type library; each class's metadata is built from
  // all of them and holds the class's own entry.
  const std::pair<const char*, const char*> modules[] = {{"qelrsk", "Risk"},
                                                         {"qelcpty", "CounterpartyTypes"},
                                                         {"qelpds", "PortfolioDataSources"},
                                                         {"qelitp", "InstrumentTypes"},
                                                         {"qelrkmt", "MitigationTypes"},
                                                         {"qeltrn", "Methods"}};
  for (const auto& [module, name] : modules) {
    std::string problem;
    EXPECT_EQ(classes.load_module(loader, module, problem), 0) << module << ": " << problem;
  }
  for (const auto& [module, name] : modules) {
    const auto c = classes.find_class(name);
    ASSERT_TRUE(c.has_value()) << name;
    const zyt_class_metadata* md = c->class_object->metadata;
    ASSERT_NE(md, nullptr) << name;
    EXPECT_EQ(std::memcmp(&md->class_id, &c->class_id, sizeof(zyt_guid)), 0) << name;
  }
  classes.end_classes();
  EXPECT_FALSE(classes.find_class("Risk").has_value());
  EXPECT_EQ(classes.live_metadata(), 0u);
}

}  // namespace
