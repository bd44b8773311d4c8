// The method document writer and reader of the Methods component on a
// method of 10,000 source lines of about 40 bytes:
//   BM_MethodWriter       methods_write_entry_xml of the context's entry,
//                         its method object holding the lines, into the
//                         handle's output text (grown by the first round,
//                         then reused, as for every operation of a handle);
//   BM_StringAppendFloor  the same bytes built by std::string::append into
//                         a string reserved once and cleared each round;
//   BM_MethodReader       methods_parse_text of that document into the
//                         context (name, kind, description, the source
//                         captured), without the echo;
//   BM_ExpatFloor         the same document parsed by expat alone, one
//                         parser reused by reset, callbacks that do nothing.
// The floors are checked once against what ours made and read.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "abi/kernel_records.h"
#include "bench/support/bench_host.h"
#include "bench/support/expat_floor.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/typecomps/methods/context.h"
#include "src/typecomps/methods/reader.h"
#include "src/typecomps/methods/writer.h"
#include "tests/support/risk_root.h"

namespace {

constexpr int kLines = 10000;
constexpr char kName[] = "PRICEBOND";
constexpr char kKind = 'P';
constexpr char kDescription[] = "prices a bond";

// Line i of the source: about 40 bytes, no "]]>" and nothing to escape in
// CDATA.
std::string line_of(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "  value%05d = (RATE * %05d + SPREAD);", i, i);
  return text;
}

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  std::filesystem::path root;
  RSKAPIZYT_HANDLE* handle = nullptr;
  methods_context* context = nullptr;
  std::vector<std::string> texts;
  std::vector<counted_str> lines;
  rsk_method object{};
  std::string document;  // what the writer wrote
  bool ready = false;

  Fixture() {
    std::string dir =
        (std::filesystem::temp_directory_path() / "qel-method-documents-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return;
    root = dir;
    if (!qel::test::set_up_risk_root(host, root, QEL_MODULE_DIR)) return;
    handle = rskapi_handle_create();
    if (handle == nullptr) return;
    context = methods_init(handle);
    if (context == nullptr) return;
    for (int i = 0; i < kLines; ++i) texts.push_back(line_of(i));
    for (const std::string& t : texts) {
      const auto n = static_cast<uint16_t>(t.size());
      lines.push_back(counted_str{static_cast<uint16_t>(n + 1), n, t.c_str()});
    }
    object.lines = lines.data();
    object.line_count = kLines;
    set_entry();
    if (methods_write_entry_xml(context) != 0) return;
    document.assign(handle->methods_out, handle->methods_out_length);
    ready = true;
  }
  ~Fixture() {
    methods_free_context(context);
    if (handle != nullptr) rskapi_handle_destroy(handle);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  // The entry the writer writes: the method object, its name, kind and
  // description, a valid check, no messages.
  void set_entry() {
    methods_set_name(context, kName, sizeof kName - 1);
    context->kind = kKind;
    const std::string_view d = kDescription;
    d.copy(context->description_text, d.size());
    context->description.length = static_cast<uint16_t>(d.size());
    context->is_editable = 1;
    context->entry = &object;
    context->syntax_status = 0;
    context->parse_message.length = 0;
    handle->methods_err_length = 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_MethodWriter(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no fixture");
  f.set_entry();
  for (auto _ : state) {
    if (methods_write_entry_xml(f.context) != 0) return state.SkipWithError("not written");
    benchmark::DoNotOptimize(f.handle->methods_out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_MethodWriter)->Unit(benchmark::kMicrosecond);

// The writer's bytes through std::string::append, piece by piece as the
// writer puts them.
void build_by_append(std::string& out, const Fixture& f) {
  out.clear();
  out.append("<method ");
  out.append("name=\"").append(kName).append("\" ");
  out.append("kind=\"").append(1, kKind).append("\" ");
  out.append("description=\"").append(kDescription).append("\" ");
  out.append("isEditable=\"true\">");
  out.append("<qelcode>").append("<![CDATA[");
  for (const counted_str& line : f.lines) out.append(line.text, line.length).append("\n");
  out.append("]]>").append("</qelcode>");
  out.append("<syntax valid=\"true\"/>").append("<parsemsg>").append("</parsemsg>");
  out.append("<errormsg>").append("</errormsg>").append("</method>");
}

void BM_StringAppendFloor(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no fixture");
  std::string out;
  out.reserve(f.document.size() + 1);
  build_by_append(out, f);
  if (out != f.document) return state.SkipWithError("the floor builds other bytes");
  for (auto _ : state) {
    build_by_append(out, f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_StringAppendFloor)->Unit(benchmark::kMicrosecond);

void BM_MethodReader(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no fixture");
  const std::string& doc = f.document;
  const auto length = static_cast<int64_t>(doc.size());
  if (methods_parse_text(f.context->reader, 0, doc.data(), length) != 0 ||
      f.context->source_length != static_cast<int32_t>(kLines * (line_of(0).size() + 1)))
    return state.SkipWithError("the document did not read back");
  for (auto _ : state) {
    if (methods_parse_text(f.context->reader, 0, doc.data(), length) != 0)
      return state.SkipWithError("not read");
    benchmark::DoNotOptimize(f.context->source);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_MethodReader)->Unit(benchmark::kMicrosecond);

void BM_ExpatFloor(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no fixture");
  qel::bench::expat_floor(state, f.document);
}
BENCHMARK(BM_ExpatFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
