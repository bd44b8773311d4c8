// Fuzz target for the method documents of the Methods component: each input
// is a client's method document, handed whole to CheckEntry
// (methods_check_entry), which reads it, finds the method it names, writes
// its source into the kernel's method object and checks it, then answers
// with the method document the writer makes.
//
// The operation runs on a Risk request handle, with the handle's control
// held as the component's adapter holds it, over the real appendage B module
// and kernel. The handle's environment ENVS.METHODS is made and opened
// through NewEnvironment and holds one method, FUZZ1, made through NewEntry
// and given a valid source through CheckEntry. After each input the method
// object is put back as the fixture left it (kind, description, source and
// line table), and the source and line table the input had written into it
// are given back to the connection's working pool with the sizes they were
// allocated with, so that every input meets the same state.
//
// Besides the sanitizers it checks that
// - there is always an answer, NUL-terminated after its length;
// - the answer is a document the component's own reader takes (in a second
//   context), and reads back as the name, kind and description the context
//   holds and as the source of the method object the context found, its
//   lines each ended by a line feed (the writer splits "]]>" across CDATA
//   sections, the reader joins them);
// - when the method object's source was replaced, it is the source the
//   reader captured with a NUL for each line feed, and its line table its
//   lines;
// - an input leaves no pool, pool block, journal, parser or extension of
//   the host behind, gives the control's lock back, and, once the fixture is
//   put back, the kernel allocator holds as many blocks as before it (a
//   block freed with another size than it had fails the input too).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "abi/kernel_records.h"
#include "fuzz/fuzz_support.h"
#include "platform/kernel/connection.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/comp_control.h"
#include "src/typecomps/methods/context.h"
#include "src/typecomps/methods/operations.h"
#include "src/typecomps/methods/reader.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_root.h"

namespace {

using qel::fuzz::fail;

constexpr char kEnv[] = "ENVS.METHODS";
constexpr char kMethod[] = "FUZZ1";
constexpr char kKind[] = "P";
constexpr char kDescription[] = "prices a bond";
constexpr char kFixtureDoc[] =
    "<method name=\"FUZZ1\" kind=\"P\" description=\"prices a bond\"><qelcode><![CDATA["
    "* prices a bond\n"
    "arg RATE num;\n"
    "price = (RATE * 2);\n"
    "]]></qelcode></method>";

// The method object as the fixture left it.
struct Fixture {
  rsk_method* object = nullptr;
  char kind = 0;
  std::string description;
  char* source = nullptr;
  int32_t source_length = 0;
  counted_str* lines = nullptr;
  int32_t line_count = 0;
  uint8_t flag_d8 = 0, flag_d9 = 0;
};

struct Session {
  RSKAPIZYT_HANDLE* handle = nullptr;
  comp_control* control = nullptr;
  methods_context* context = nullptr;  // the one CheckEntry runs in
  methods_context* back = nullptr;     // reads the answers back
  std::filesystem::path root;
  Fixture fixture;
  uint64_t kernel_blocks = 0;
};

rskcon* connection_of(const Session& s) { return reinterpret_cast<rskcon*>(s.handle->connection); }

qel::kernel::Connection* kernel_of(const Session& s) {
  return qel::test::kernel_objects::connection_of(connection_of(s));
}

// Runs an operation as the component's adapter does: the control's lock
// held around it, the answer copied before the lock goes.
template <class Op>
std::string run(const Session& s, Op op, bool* answered) {
  comp_control_hold(s.control);
  int32_t length = 0;
  const char* reply = op(&length);
  *answered = reply != nullptr;
  std::string text;
  if (reply != nullptr) {
    if (length < 0) fail("a Methods operation answered a negative length");
    text.assign(reply, static_cast<std::size_t>(length));
    if (reply[length] != '\0') fail("an answer without its NUL after its length", text);
  }
  call_ctx_done(s.control, nullptr);
  return text;
}

std::string check_entry(const Session& s, const std::string& doc, bool* answered) {
  return run(
      s,
      [&](int32_t* length) {
        *length = static_cast<int32_t>(doc.size());
        return methods_check_entry(s.context, doc.data(), length);
      },
      answered);
}

std::string text_of(const counted_str& c) {
  return c.text != nullptr ? std::string(c.text, c.length) : std::string();
}

// The source the writer puts in a document for the object: its lines, each
// ended by a line feed.
std::string written_source(const rsk_method* m) {
  std::string out;
  if (m == nullptr || m->lines == nullptr) return out;
  for (int32_t i = 0; i < m->line_count; ++i) out += text_of(m->lines[i]) + "\n";
  return out;
}

// Puts the method object back as the fixture left it. A source and line
// table the input had written are the component's blocks of the working
// pool, which nothing else points at: they go back with their sizes.
void restore(Session& s) {
  Fixture& f = s.fixture;
  rsk_method& m = *f.object;
  if (m.source != f.source || m.lines != f.lines) {
    if (m.source == f.source || m.lines == f.lines)
      fail("the source and the line table of the method were replaced one without the other");
    host_allocator* pool = s.context->engine_pool;
    pool->free(pool, m.source, static_cast<uint64_t>(m.source_length) + 1, host_alloc_plain);
    pool->free(pool, m.lines, sizeof(counted_str) * static_cast<uint64_t>(m.line_count),
               host_alloc_plain);
  }
  m.kind = f.kind;
  std::memcpy(m.desc_buf, f.description.data(), f.description.size());
  m.desc = counted_str{rsk_method_desc_capacity, static_cast<uint16_t>(f.description.size()),
                       m.desc_buf};
  m.source = f.source;
  m.source_length = f.source_length;
  m.lines = f.lines;
  m.line_count = f.line_count;
  m.flag_d8 = f.flag_d8;
  m.flag_d9 = f.flag_d9;
  // The context as the check of the fixture's own source left it: an empty
  // document reads nothing and answers for the context's method, and one
  // that is not read leaves the syntax status as it was.
  methods_context& c = *s.context;
  methods_set_name(&c, kMethod, sizeof kMethod - 1);
  c.kind = static_cast<uint8_t>(f.kind);
  std::memcpy(c.description_text, f.description.data(), f.description.size());
  c.description.length = static_cast<uint16_t>(f.description.size());
  c.entry = f.object;
  c.syntax_status = 0;
  c.parse_message.length = 0;
  s.handle->methods_err_length = 0;
}

// Reads the answer back in the second context: what it says of the entry.
struct ReadBack {
  std::string name, description, source;
  uint8_t kind = 0;
};

ReadBack read_back(const Session& s, const std::string& answer) {
  methods_context& b = *s.back;
  methods_set_name(&b, nullptr, 0);
  b.kind = 0;
  b.description.length = 0;
  b.source_length = 0;
  if (methods_parse_text(b.reader, 0, answer.data(), static_cast<int64_t>(answer.size())) != 0) {
    char message[512] = {};
    methods_parser_error_text(b.reader, message, sizeof message - 1);
    fail(std::string("the answer is no document the reader takes: ") + message, answer);
  }
  ReadBack r;
  r.name = text_of(b.name);
  r.description = text_of(b.description);
  r.kind = b.kind;
  if (b.source_length > 0) r.source.assign(b.source, static_cast<std::size_t>(b.source_length));
  return r;
}

Session& session() {
  static Session* s = [] {
    auto* made = new Session;
    qel::fuzz::FuzzHost& h = qel::fuzz::fuzz_host();
    made->root = qel::fuzz::process_directory("qel-method-documents-fuzz");
    if (!qel::test::set_up_risk_root(h.host, made->root, QEL_MODULE_DIR))
      fail("the host could not be set up");
    made->handle = rskapi_handle_create();
    if (made->handle == nullptr) fail("no request handle");
    made->control = comp_control_get(made->handle);
    if (made->control == nullptr) fail("the handle has no control");

    const std::string env_doc =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                    "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xsi:noNamespaceSchemaLocation=\"slist.xsd\"><S n=\"NAME\">") +
        kEnv + "</S><S n=\"DESC\">methods</S></L>";
    int32_t length = 0;
    const char* reply = rskapi_new_environment(made->handle, env_doc.c_str(), &length);
    if (reply == nullptr) fail("no reply to NewEnvironment");
    const std::string env_reply(reply, static_cast<std::size_t>(length));
    call_ctx_done(made->handle->control, nullptr);
    constexpr char status_tag[] = "<N n=\"status\">";
    const std::size_t at = env_reply.find(status_tag);
    if (at == std::string::npos ||
        std::strtol(env_reply.c_str() + at + sizeof status_tag - 1, nullptr, 10) != 0)
      fail("the environment could not be made", env_reply);

    made->context = methods_init(made->handle);
    made->back = methods_init(made->handle);
    if (made->context == nullptr || made->back == nullptr) fail("no Methods context");
    // A bad free in the kernel allocator (a block given back with another
    // size than it was allocated with) fails the input.
    kernel_of(*made)->allocator().set_report([](const std::string& what) {
      fail("the kernel allocator reports " + what);
    });

    bool answered = false;
    const std::string created = run(
        *made,
        [&](int32_t* n) {
          return methods_new_entry(made->context, kMethod, kKind, kDescription, n);
        },
        &answered);
    if (!answered || created.find("<errormsg></errormsg>") == std::string::npos)
      fail("the fixture method could not be made", created);
    const std::string checked = check_entry(*made, kFixtureDoc, &answered);
    if (!answered || checked.find("<syntax valid=\"true\"/>") == std::string::npos)
      fail("the fixture method's source is not valid", checked);

    Fixture& f = made->fixture;
    f.object = static_cast<rsk_method*>(made->context->entry);
    if (f.object == nullptr) fail("the fixture method has no object");
    f.kind = f.object->kind;
    f.description = text_of(f.object->desc);
    f.source = f.object->source;
    f.source_length = f.object->source_length;
    f.lines = f.object->lines;
    f.line_count = f.object->line_count;
    f.flag_d8 = f.object->flag_d8;
    f.flag_d9 = f.object->flag_d9;
    if (f.kind != kKind[0] || f.description != kDescription || f.line_count != 3)
      fail("the fixture method does not hold what was set", checked);

    // A source of the input's own, put back, so that what a first check
    // makes and keeps (the parser's state, the texts' buffers) is there
    // before anything is counted.
    const std::string other =
        "<method name=\"FUZZ1\"><qelcode><![CDATA[x = (1 +\n2);]]></qelcode></method>";
    read_back(*made, check_entry(*made, other, &answered));
    restore(*made);
    made->kernel_blocks = kernel_of(*made)->allocator().live_blocks();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(session().root, ec);
    });
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel::fuzz;
  if (size > 70000) return 0;
  Session& s = session();
  FuzzHost& h = fuzz_host();
  const std::string doc(reinterpret_cast<const char*>(data), size);
  const Census before = h.census();
  const char* const source_before = s.fixture.object->source;

  bool answered = false;
  const std::string answer = check_entry(s, doc, &answered);
  if (!answered) fail("CheckEntry wrote no document", doc);
  if (comp_control_busy(s.control) != 0) fail("CheckEntry kept the control's lock", doc);

  const methods_context& c = *s.context;
  const auto* found = static_cast<const rsk_method*>(c.entry);
  if (found != nullptr && found != s.fixture.object)
    fail("CheckEntry reached a method the fixture does not hold", doc);

  // The method object took the captured source: its copy, each line feed
  // the NUL that ends a line, and its lines.
  rsk_method& m = *s.fixture.object;
  if (m.source != source_before) {
    if (found == nullptr) fail("the source of a method that was not found changed", doc);
    const std::string captured =
        c.source_length > 0 ? std::string(c.source, static_cast<std::size_t>(c.source_length))
                            : std::string();
    std::string copy = captured;
    std::replace(copy.begin(), copy.end(), '\n', '\0');
    if (captured.empty() || m.source_length != c.source_length ||
        std::string_view(m.source, static_cast<std::size_t>(m.source_length)) != copy ||
        m.source[m.source_length] != '\0')
      fail("the method's source is not the source the reader captured", doc);
    std::string expected = captured;
    if (expected.back() != '\n') expected += '\n';
    if (written_source(&m) != expected)
      fail("the method's lines are not the lines of its source", doc);
  }

  // The answer read back by the component's own reader.
  const ReadBack r = read_back(s, answer);
  if (r.name != text_of(c.name)) fail("the name read back differs: " + r.name, answer);
  if (r.kind != c.kind)
    fail("the kind read back differs: " + std::to_string(r.kind) + " for " +
             std::to_string(c.kind),
         answer);
  if (r.description != text_of(c.description))
    fail("the description read back differs: " + r.description, answer);
  if (r.source != written_source(found)) fail("the source read back differs", answer);

  restore(s);
  h.host.log().clear();
  const Census after = h.census();
  if (after.pools != before.pools || after.blocks != before.blocks ||
      after.journals != before.journals || after.parsers != before.parsers ||
      after.extensions != before.extensions)
    fail("CheckEntry left a pool, a pool block, a journal, a parser or an extension", doc);
  const uint64_t blocks = kernel_of(s)->allocator().live_blocks();
  if (blocks != s.kernel_blocks)
    fail("CheckEntry changed the kernel allocator's live blocks from " +
             std::to_string(s.kernel_blocks) + " to " + std::to_string(blocks),
         doc);
  return 0;
}
