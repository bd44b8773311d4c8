// Timings of the XML parser extension against expat alone. Documents have the
// shape of list XML (declaration, root list with the schema attributes, named
// texts in CDATA with references, numbers, nested lists) at about 1 KB, 100 KB
// and 10 MB. The floor is expat with empty callbacks and a parser reused by
// reset; the extension runs through its operation words with callbacks that
// only count, once with one parser reused and once with a parser made and
// destroyed per document, as the list reader does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "abi/vxexml.h"
#include "bench/support/expat_floor.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/extensions.h"

namespace {

// A list-XML document of at least `bytes` bytes.
std::string list_document(std::size_t bytes) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n";
  for (int i = 0; doc.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    doc += "  <L n=\"group" + n + "\">\n";
    doc += "    <S n=\"name\"><![CDATA[Counterparty " + n + " Ltd]]></S>\n";
    doc += "    <S n=\"note\">rates &amp; limits for desk " + n + "</S>\n";
    doc += "    <N n=\"exposure\">  1234567.89</N>\n";
    doc += "    <N n=\"rate\">0.0425</N>\n";
    doc += "    <N n=\"missing\" xsi:nil=\"true\"/>\n";
    doc += "    <L n=\"empty\" xsi:nil=\"true\"/>\n";
    doc += "  </L>\n";
  }
  doc += "</L>\n";
  return doc;
}

const std::string& document(int64_t kb) {
  static const std::string small = list_document(1 << 10);
  static const std::string medium = list_document(100 << 10);
  static const std::string large = list_document(10 << 20);
  return kb <= 1 ? small : kb <= 100 ? medium : large;
}

// The floor: one expat parser reused by reset, callbacks that do nothing.
void BM_ExpatFloor(benchmark::State& state) {
  qel::bench::expat_floor(state, document(state.range(0)));
}

struct Counts {
  vxexml_handlers handlers;
  uint64_t events;
  uint64_t text_bytes;
};

int32_t count_text(void* ctx, const char*, int64_t length) {
  auto* c = static_cast<Counts*>(ctx);
  ++c->events;
  c->text_bytes += static_cast<uint64_t>(length);
  return 0;
}
int32_t count_end(void* ctx, const char*) {
  ++static_cast<Counts*>(ctx)->events;
  return 0;
}
int32_t count_start(void* ctx, const char*, uint8_t, int64_t, const vxexml_attr*) {
  ++static_cast<Counts*>(ctx)->events;
  return 0;
}

struct Setup {
  Setup() {
    qel::platform::install_host_journals(host);
    qel::platform::install_host_extensions(host);
    host_sys_obj* sys = host.object()->host_sys;
    auto load = reinterpret_cast<host_extension_load_fn>(sys->words[host_sys_module_load_wide]);
    ext = reinterpret_cast<vxexml_extension*>(load(sys, u"vxexml", 6, nullptr));
    counts.handlers = vxexml_handlers{};
    counts.handlers.text = &count_text;
    counts.handlers.end_tag = &count_end;
    counts.handlers.start_tag = &count_start;
    block.input_encoding = block.output_encoding = host.object()->host_locale->encoding_id;
    block.context = &counts;
  }
  ~Setup() { ext->release(ext); }
  qel::platform::AssembledHost host;
  vxexml_extension* ext = nullptr;
  Counts counts{};
  vxexml_create_block block{};
};

void BM_Vxexml(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  Setup s;
  vxexml_parser* p = s.ext->create_parser(s.ext, &s.block, nullptr, "bench");
  for (auto _ : state) {
    if (p->parse(p, doc.data(), static_cast<int64_t>(doc.size()), 1) != 0)
      state.SkipWithError("vxexml failed");
  }
  p->destroy(p);
  benchmark::DoNotOptimize(s.counts.text_bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["events"] = static_cast<double>(s.counts.events / state.iterations());
}

void BM_VxexmlParserPerDocument(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  Setup s;
  for (auto _ : state) {
    vxexml_parser* p = s.ext->create_parser(s.ext, &s.block, nullptr, "bench");
    if (p == nullptr || p->parse(p, doc.data(), static_cast<int64_t>(doc.size()), 1) != 0)
      state.SkipWithError("vxexml failed");
    if (p != nullptr) p->destroy(p);
  }
  benchmark::DoNotOptimize(s.counts.text_bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The argument is the document size in KB.
BENCHMARK(BM_ExpatFloor)->Arg(1)->Arg(100)->Arg(10240);
BENCHMARK(BM_Vxexml)->Arg(1)->Arg(100)->Arg(10240);
BENCHMARK(BM_VxexmlParserPerDocument)->Arg(1)->Arg(100)->Arg(10240);

}  // namespace

BENCHMARK_MAIN();
