// vxexml over expat: the extension object, the parsers, and the expat handlers
// that turn expat's events into the callbacks of the caller's handler table.
#include "platform/xml/vxexml.h"

#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/host/guard.h"
#include "platform/host/host.h"
#include "platform/host/log/journals.h"

namespace qel::platform {
namespace {

// Expat copies its input into a buffer of its own. A whole document up to
// whole_bytes (and up to a quarter of the parser's memory limit) is handed over
// in one call: expat reads a final buffer about 15% faster than the same bytes
// given as non-final input. Longer input goes in chunks of chunk_bytes, so the
// buffer stays near that size whatever the document's length (a single token
// longer than a chunk still grows it, within the parser's memory limit).
constexpr int64_t whole_bytes = vxexml_whole_document_bytes;
constexpr int64_t chunk_bytes = 256 * 1024;
// Buffers grown beyond these sizes are given back when a document ends.
constexpr std::size_t keep_text_bytes = 1u << 20;
constexpr std::size_t keep_attrs = 1024;

// Memory of one expat parser, counted through expat's memory-handling suite
// so that a parser cannot hold more than its limit. Expat's allocation
// functions take no context argument: the account of the parser being driven
// is set for the calling thread around every call into expat, and every block
// remembers its account in a header in front of it.
struct MemoryAccount {
  uint64_t bytes = 0;
  uint64_t limit = UINT64_MAX;
  bool exceeded = false;
};

thread_local MemoryAccount* t_account = nullptr;

class AccountScope {
 public:
  explicit AccountScope(MemoryAccount* account) : saved_(t_account) { t_account = account; }
  ~AccountScope() { t_account = saved_; }
  AccountScope(const AccountScope&) = delete;
  AccountScope& operator=(const AccountScope&) = delete;

 private:
  MemoryAccount* saved_;
};

struct alignas(std::max_align_t) BlockHeader {
  MemoryAccount* account;
  std::size_t size;
};

bool may_grow(MemoryAccount* account, std::size_t more) {
  if (account == nullptr) return true;
  if (more > account->limit || account->bytes > account->limit - more) {
    account->exceeded = true;
    return false;
  }
  return true;
}

void* counted_malloc(std::size_t size) {
  MemoryAccount* account = t_account;
  if (size > SIZE_MAX - sizeof(BlockHeader) || !may_grow(account, size)) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->account = account;
  header->size = size;
  if (account != nullptr) account->bytes += size;
  return header + 1;
}

void* counted_realloc(void* ptr, std::size_t size) {
  if (ptr == nullptr) return counted_malloc(size);
  BlockHeader* header = static_cast<BlockHeader*>(ptr) - 1;
  MemoryAccount* account = header->account;
  const std::size_t old_size = header->size;
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  if (size > old_size && !may_grow(account, size - old_size)) return nullptr;
  auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
  if (moved == nullptr) return nullptr;
  moved->size = size;
  if (account != nullptr) account->bytes = account->bytes - old_size + size;
  return moved + 1;
}

void counted_free(void* ptr) {
  if (ptr == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(ptr) - 1;
  if (header->account != nullptr) header->account->bytes -= header->size;
  std::free(header);
}

const XML_Memory_Handling_Suite memory_suite = {&counted_malloc, &counted_realloc, &counted_free};

bool encoding_supported(uint32_t id) { return id == 0 || id == vxexml_encoding_utf8; }

// The salt of expat's hash tables, which keeps a document from choosing names
// that all collide. Left to itself expat asks the system for one at the start
// of every document; here a generator seeded once from the system hands out a
// different one (never 0, which tells expat to ask) to every document.
unsigned long hash_salt() {
  static std::atomic<uint64_t> state{[] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }()};
  constexpr uint64_t step = 0x9E3779B97F4A7C15ull;
  uint64_t z = state.fetch_add(step, std::memory_order_relaxed) + step;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z != 0 ? static_cast<unsigned long>(z) : 1;
}

// The empty flag is read from the start tag's own bytes, which expat shows
// only when it keeps context bytes (it does in its default build).
bool expat_shows_context() {
  static const bool shows = [] {
    for (const XML_Feature* f = XML_GetFeatureList(); f->feature != XML_FEATURE_END; ++f)
      if (f->feature == XML_FEATURE_CONTEXT_BYTES && f->value > 0) return true;
    return false;
  }();
  return shows;
}

// Why a handler stopped expat. Kept as fixed texts and a number, so that
// stopping never allocates.
enum class StopReason {
  none,
  start_callback,
  end_callback,
  text_callback,
  doctype,
  entity_declaration,
  too_deep,
  text_too_long,
  no_memory,
  exception,
  destroyed,
};

}  // namespace

class VxexmlParser {
 public:
  VxexmlParser(VxexmlParsers& set, HostJournals& journals, host_journal* journal, std::string name,
               const vxexml_create_block& block, const VxexmlLimits& limits)
      : set_(set), journals_(journals), journal_(journal), name_(std::move(name)), block_(block),
        limits_(limits) {
    object_.abi.destroy = &guarded_op<&Object::owner, &VxexmlParser::destroy>;
    object_.abi.reset =
        &guarded_op<&Object::owner, &VxexmlParser::reset, vxexml_bad_call, vxexml_no_memory>;
    object_.abi.parse = &guarded_op<&Object::owner, &VxexmlParser::parse_call, vxexml_bad_call>;
    object_.owner = this;
    account_.limit = limits.max_parser_bytes;
    attrs_.reserve(16);  // so that the attribute array handed over is never null
  }

  ~VxexmlParser() {
    if (xp_ != nullptr) {
      AccountScope scope(&account_);
      XML_ParserFree(xp_);
    }
  }

  VxexmlParser(const VxexmlParser&) = delete;
  VxexmlParser& operator=(const VxexmlParser&) = delete;

  // Makes the expat parser; false when there is no memory for it.
  bool start_up() {
    AccountScope scope(&account_);
    xp_ = XML_ParserCreate_MM("UTF-8", &memory_suite, nullptr);
    if (xp_ == nullptr) return false;
    configure();
    return true;
  }

  vxexml_parser* object() { return &object_.abi; }
  const std::string& name() const { return name_; }

 private:
  struct Object {
    vxexml_parser abi;
    VxexmlParser* owner;
  };

  // Parser operation 2. Called from one of the parser's own callbacks, the
  // parse stops and the parser goes when operation 4 returns.
  void destroy() {
    if (in_parse_) {
      destroy_requested_ = true;
      stop(StopReason::destroyed, 0);
      return;
    }
    set_.destroy(this);
  }

  // Parser operation 4: a parse that an exception stops fails the document
  // for want of memory.
  int32_t parse_call(const char* text, int64_t length, int32_t last) {
    const int32_t result = guarded([&] { return parse(text, length, last != 0); },
                                   [&](const std::exception*) {
                                     in_parse_ = false;
                                     failed_ = vxexml_no_memory;
                                     if (last != 0) end_document();
                                     return vxexml_no_memory;
                                   });
    if (destroy_requested_) set_.destroy(this);
    return result;
  }

  int32_t reset(const vxexml_create_block* block) {
    if (in_parse_) {
      note("reset from within a callback is refused");
      return vxexml_bad_call;
    }
    if (block != nullptr) {
      if (!encoding_supported(block->input_encoding) || !encoding_supported(block->output_encoding)) {
        note("encoding " + std::to_string(block->input_encoding) + "/" +
             std::to_string(block->output_encoding) + " is not supported (UTF-8 only)");
        return vxexml_bad_call;
      }
      block_ = *block;
    }
    if (!renew()) {
      note("the parser could not be reset");
      return vxexml_no_memory;
    }
    return vxexml_ok;
  }

  int32_t parse(const char* text, int64_t length, bool last) {
    if (in_parse_) {
      note("parse from within a callback of the same parser is refused");
      return vxexml_bad_call;
    }
    if (text == nullptr && length != 0) {
      note("no text to parse");
      return vxexml_bad_call;
    }
    if (text == nullptr) text = "";
    if (length <= 0) length = static_cast<int64_t>(std::strlen(text));

    if (!open_) {
      // A new document: the parser forgets the one before.
      if (used_ && !renew()) {
        note("the parser could not be reset");
        return vxexml_no_memory;
      }
      open_ = true;
    }
    if (failed_ != 0) {
      // The document in progress has failed; its later chunks are not read.
      const int32_t status = failed_;
      if (last) end_document();
      return status;
    }

    used_ = true;
    in_parse_ = true;
    account_.exceeded = false;
    int32_t result = vxexml_ok;
    {
      AccountScope scope(&account_);
      const int64_t whole = std::min<uint64_t>(whole_bytes, account_.limit / 4);
      const int64_t step = last && length <= whole ? std::max<int64_t>(length, 1) : chunk_bytes;
      int64_t done = 0;
      do {
        const int64_t n = std::min(length - done, step);
        const bool final_chunk = last && done + n == length;
        const XML_Status status =
            XML_Parse(xp_, text + done, static_cast<int>(n), final_chunk ? XML_TRUE : XML_FALSE);
        done += n;
        // The next chunk may move expat's buffer: a run still there is copied.
        keep_run();
        if (status != XML_STATUS_OK || stopping_) {
          result = failure();
          break;
        }
      } while (done < length);
    }
    in_parse_ = false;
    failed_ = result;
    if (last) end_document();
    return result;
  }

  // The status of a failed parse, with its journal entry.
  int32_t failure() {
    const XML_Error code = XML_GetErrorCode(xp_);
    int32_t status = vxexml_malformed;
    char why[160];
    switch (stopping_ ? reason_ : StopReason::none) {
      case StopReason::start_callback:
      case StopReason::end_callback:
      case StopReason::text_callback: {
        const char* which = reason_ == StopReason::start_callback ? "start-tag"
                            : reason_ == StopReason::end_callback ? "end-tag"
                                                                  : "character-data";
        std::snprintf(why, sizeof why, "the %s callback stopped the parse with status 0x%08x", which,
                      static_cast<unsigned>(reason_value_));
        status = static_cast<int32_t>(reason_value_);
        break;
      }
      case StopReason::doctype:
        std::snprintf(why, sizeof why, "a document type declaration is refused");
        status = vxexml_doctype_refused;
        break;
      case StopReason::entity_declaration:
        std::snprintf(why, sizeof why, "an entity declaration is refused");
        status = vxexml_doctype_refused;
        break;
      case StopReason::too_deep:
        std::snprintf(why, sizeof why, "elements nested deeper than %llu",
                      static_cast<unsigned long long>(reason_value_));
        status = vxexml_limit_exceeded;
        break;
      case StopReason::text_too_long:
        std::snprintf(why, sizeof why, "a text longer than %llu bytes",
                      static_cast<unsigned long long>(reason_value_));
        status = vxexml_limit_exceeded;
        break;
      case StopReason::no_memory:
        std::snprintf(why, sizeof why, "no memory");
        status = vxexml_no_memory;
        break;
      case StopReason::exception:
        std::snprintf(why, sizeof why, "a callback threw an exception");
        status = vxexml_bad_call;
        break;
      case StopReason::destroyed:
        std::snprintf(why, sizeof why, "the parser was destroyed by a callback");
        status = vxexml_bad_call;
        break;
      case StopReason::none:
        if (account_.exceeded) {
          std::snprintf(why, sizeof why, "the parser's memory limit of %llu bytes was reached",
                        static_cast<unsigned long long>(account_.limit));
          status = vxexml_limit_exceeded;
        } else if (code == XML_ERROR_NO_MEMORY) {
          std::snprintf(why, sizeof why, "no memory");
          status = vxexml_no_memory;
        } else {
          const XML_LChar* text = XML_ErrorString(code);
          std::snprintf(why, sizeof why, "%s", text != nullptr ? text : "not well-formed");
        }
        break;
    }
    if (status == 0) status = vxexml_malformed;  // never report success for a failure
    char where[64];
    std::snprintf(where, sizeof where, "line %llu, column %llu: ",
                  static_cast<unsigned long long>(XML_GetCurrentLineNumber(xp_)),
                  static_cast<unsigned long long>(XML_GetCurrentColumnNumber(xp_)) + 1);
    note(std::string(where) + why);
    return status;
  }

  // Forgets the document in progress (expat is reset and set up again).
  bool renew() {
    bool ok;
    {
      AccountScope scope(&account_);
      ok = XML_ParserReset(xp_, "UTF-8") == XML_TRUE;
      if (ok) configure();
    }
    end_document();
    used_ = false;
    return ok;
  }

  void end_document() {
    open_ = false;
    failed_ = 0;
    stopping_ = false;
    reason_ = StopReason::none;
    reason_value_ = 0;
    depth_ = 0;
    skip_next_end_ = false;
    run_ = nullptr;
    run_length_ = 0;
    text_.clear();
    attrs_.clear();
    if (text_.capacity() > keep_text_bytes) std::string().swap(text_);
    if (attrs_.capacity() > keep_attrs) {
      std::vector<vxexml_attr>().swap(attrs_);
      attrs_.reserve(16);
    }
  }

  void configure() {
    XML_SetUserData(xp_, this);
    XML_SetElementHandler(xp_, &on_event<&VxexmlParser::start_tag>,
                          &on_event<&VxexmlParser::end_tag>);
    XML_SetCharacterDataHandler(xp_, &on_event<&VxexmlParser::text>);
    XML_SetStartDoctypeDeclHandler(xp_, &on_doctype);
    XML_SetEntityDeclHandler(xp_, &on_entity_declaration);
    XML_SetParamEntityParsing(xp_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetHashSalt(xp_, hash_salt());
  }

  void note(const std::string& text) {
    journals_.write(journal_, host_journal_error, name_.empty() ? text : name_ + ": " + text);
  }

  void stop(StopReason reason, uint64_t value) {
    if (stopping_) return;
    stopping_ = true;
    reason_ = reason;
    reason_value_ = value;
    if (xp_ != nullptr) XML_StopParser(xp_, XML_FALSE);
  }

  const vxexml_handlers* handlers() const {
    return static_cast<const vxexml_handlers*>(block_.context);
  }

  // True when the start tag being reported ends in "/>".
  bool self_closing() const {
    int offset = 0;
    int size = 0;
    const char* buffer = XML_GetInputContext(xp_, &offset, &size);
    const int count = XML_GetCurrentByteCount(xp_);
    if (buffer == nullptr || count < 2 || offset < 0 || offset > size - count) return false;
    return buffer[offset + count - 2] == '/' && buffer[offset + count - 1] == '>';
  }

  // Hands the text since the last tag to the character-data callback. False
  // when the parse is to stop.
  bool flush_text() {
    if (run_ != nullptr) {
      // One run in expat's buffer: handed over where it lies, NUL terminated
      // for the call by the byte after it (the first byte of the markup that
      // ended it, read already), which is put back before expat goes on.
      char* const end = const_cast<char*>(run_) + run_length_;
      const char* const run = run_;
      const auto length = static_cast<int64_t>(run_length_);
      run_ = nullptr;
      run_length_ = 0;
      const TerminatedFor terminated(end);
      return deliver_text(run, length);
    }
    if (text_.empty()) return !stopping_;
    const bool go_on = deliver_text(text_.data(), static_cast<int64_t>(text_.size()));
    text_.clear();
    return go_on;
  }

  bool deliver_text(const char* text, int64_t length) {
    const vxexml_handlers* h = handlers();
    const int32_t rc =
        h != nullptr && h->text != nullptr ? h->text(block_.context, text, length) : 0;
    if (rc != 0) stop(StopReason::text_callback, static_cast<uint32_t>(rc));
    return !stopping_;
  }

  // A NUL in place of the byte at `at` for as long as it lives.
  class TerminatedFor {
   public:
    explicit TerminatedFor(char* at) : at_(at), saved_(*at) { *at_ = '\0'; }
    ~TerminatedFor() { *at_ = saved_; }
    TerminatedFor(const TerminatedFor&) = delete;
    TerminatedFor& operator=(const TerminatedFor&) = delete;

   private:
    char* at_;
    char saved_;
  };

  // True when the n bytes at s lie in expat's input buffer with at least one
  // more byte after them, so they stay put until expat is given more input.
  // Other texts (a reference's character, a line break) live in expat's
  // scratch memory only while the handler runs.
  bool in_input_buffer(const XML_Char* s, std::size_t n) const {
    int offset = 0;
    int size = 0;
    const char* buffer = XML_GetInputContext(xp_, &offset, &size);
    if (buffer == nullptr || size <= 0) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(s);
    return at >= first && at - first < static_cast<std::size_t>(size) &&
           n < static_cast<std::size_t>(size) - (at - first);
  }

  // Copies a run left in expat's buffer into text_, before expat reads more
  // input and may move its buffer.
  void keep_run() {
    if (run_ == nullptr) return;
    text_.assign(run_, run_length_);
    run_ = nullptr;
    run_length_ = 0;
  }

  void start_tag(const XML_Char* name, const XML_Char** atts) {
    if (!flush_text()) return;
    const bool empty = self_closing();
    if (!empty && depth_ >= limits_.max_depth) {
      stop(StopReason::too_deep, limits_.max_depth);
      return;
    }
    attrs_.clear();
    for (const XML_Char** a = atts; *a != nullptr; a += 2)
      attrs_.push_back(vxexml_attr{a[0], static_cast<int64_t>(std::strlen(a[0])), a[1],
                                   static_cast<int64_t>(std::strlen(a[1]))});
    if (!empty) ++depth_;
    skip_next_end_ = empty;
    const vxexml_handlers* h = handlers();
    if (h != nullptr && h->start_tag != nullptr) {
      const int32_t rc = h->start_tag(block_.context, name, empty ? 1 : 0,
                                      static_cast<int64_t>(attrs_.size()), attrs_.data());
      if (rc != 0) stop(StopReason::start_callback, static_cast<uint32_t>(rc));
    }
  }

  void end_tag(const XML_Char* name) {
    if (skip_next_end_) {
      // The end that expat reports for a self-closing element.
      skip_next_end_ = false;
      return;
    }
    if (!flush_text()) return;
    if (depth_ > 0) --depth_;
    const vxexml_handlers* h = handlers();
    if (h != nullptr && h->end_tag != nullptr) {
      const int32_t rc = h->end_tag(block_.context, name);
      if (rc != 0) stop(StopReason::end_callback, static_cast<uint32_t>(rc));
    }
  }

  // Character data comes from expat in runs (it splits a text at references,
  // line breaks and CDATA edges). The first run stays where expat has it;
  // only a text of several runs, or one outside expat's input buffer, is
  // gathered in text_.
  void text(const XML_Char* s, int length) {
    if (length <= 0) return;
    const auto n = static_cast<uint64_t>(length);
    const uint64_t held = run_ != nullptr ? run_length_ : text_.size();
    if (n > limits_.max_text_bytes || held > limits_.max_text_bytes - n) {
      stop(StopReason::text_too_long, limits_.max_text_bytes);
      return;
    }
    if (held == 0 && in_input_buffer(s, n)) {
      run_ = s;
      run_length_ = n;
      return;
    }
    keep_run();
    text_.append(s, n);
  }

  // Expat handlers. Nothing thrown, by this code or by a callback, may cross
  // back into expat: it stops the parse.
  template <auto Handler, class... A>
  static void XMLCALL on_event(void* data, A... args) noexcept {
    auto* self = static_cast<VxexmlParser*>(data);
    if (self->stopping_) return;
    guarded([&] { (self->*Handler)(args...); },
            [self](const std::exception* e) { self->stop_for(e); });
  }

  void stop_for(const std::exception* escaped) {
    const bool no_memory = dynamic_cast<const std::bad_alloc*>(escaped) != nullptr;
    stop(no_memory ? StopReason::no_memory : StopReason::exception, 0);
  }

  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<VxexmlParser*>(data)->stop(StopReason::doctype, 0);
  }

  static void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                            const XML_Char*, const XML_Char*, const XML_Char*,
                                            const XML_Char*) {
    static_cast<VxexmlParser*>(data)->stop(StopReason::entity_declaration, 0);
  }

  Object object_{};
  VxexmlParsers& set_;
  HostJournals& journals_;
  host_journal* journal_;
  std::string name_;
  vxexml_create_block block_;
  VxexmlLimits limits_;
  MemoryAccount account_;
  XML_Parser xp_ = nullptr;

  const char* run_ = nullptr;  // the text since the last tag, in expat's buffer
  std::size_t run_length_ = 0;
  std::string text_;                // else the text since the last tag, gathered
  std::vector<vxexml_attr> attrs_;  // the attribute array of the current start tag
  uint64_t depth_ = 0;              // open elements
  bool skip_next_end_ = false;      // the next end event closes a self-closing element

  bool used_ = false;     // expat has been given input since it was made or reset
  bool open_ = false;     // a document is in progress (its last chunk not parsed yet)
  int32_t failed_ = 0;    // the status that failed the document in progress
  bool stopping_ = false; // a handler stopped expat; later events are ignored
  StopReason reason_ = StopReason::none;
  uint64_t reason_value_ = 0;
  bool in_parse_ = false;
  bool destroy_requested_ = false;
};

namespace {

// The extension object of one load of "vxexml".
class VxexmlExtension final : public HostExtension {
 public:
  explicit VxexmlExtension(VxexmlParsers& parsers) {
    object_.abi.release = &guarded_op<&Object::owner, &VxexmlExtension::release_self>;
    object_.abi.create_parser = &guarded_op<&Object::parsers, &VxexmlParsers::create, nullptr>;
    object_.owner = this;
    object_.parsers = &parsers;
  }
  host_extension* object() override { return reinterpret_cast<host_extension*>(&object_.abi); }

 private:
  struct Object {
    vxexml_extension abi;
    VxexmlExtension* owner;
    VxexmlParsers* parsers;  // serve operation 9
  };

  Object object_{};
};

std::unique_ptr<HostExtension> make_vxexml(Host& host) {
  return std::make_unique<VxexmlExtension>(host.part<VxexmlParsers>());
}

}  // namespace

VxexmlParsers::VxexmlParsers(Host& host) : host_(host) {
  // The journals go after the parsers when the host goes.
  host.part<HostJournals>();
}

VxexmlParsers::~VxexmlParsers() {
  std::unordered_map<VxexmlParser*, std::unique_ptr<VxexmlParser>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(live_);
  }
}

vxexml_parser* VxexmlParsers::create(const vxexml_create_block* block, host_journal* journal,
                                     const char* name) {
  HostJournals& journals = host_.part<HostJournals>();
  const std::string label = name != nullptr ? name : "";
  const std::string prefix = label.empty() ? std::string() : label + ": ";
  if (block == nullptr) {
    journals.write(journal, host_journal_error, prefix + "no parser-creation block");
    return nullptr;
  }
  if (!encoding_supported(block->input_encoding) || !encoding_supported(block->output_encoding)) {
    journals.write(journal, host_journal_error,
                   prefix + "encoding " + std::to_string(block->input_encoding) + "/" +
                       std::to_string(block->output_encoding) + " is not supported (UTF-8 only)");
    return nullptr;
  }
  if (!expat_shows_context()) {
    journals.write(journal, host_journal_error,
                   prefix + "the XML library is built without context bytes");
    return nullptr;
  }
  if (host_.faults().next_fails()) return nullptr;
  auto parser = std::make_unique<VxexmlParser>(*this, journals, journal, label, *block, limits());
  if (!parser->start_up()) {
    journals.write(journal, host_journal_error, prefix + "no memory for a parser");
    return nullptr;
  }
  vxexml_parser* object = parser->object();
  std::lock_guard lock(mutex_);
  live_.emplace(parser.get(), std::move(parser));
  return object;
}

void VxexmlParsers::destroy(VxexmlParser* parser) {
  std::unique_ptr<VxexmlParser> doomed;
  std::lock_guard lock(mutex_);
  auto it = live_.find(parser);
  if (it == live_.end()) return;
  doomed = std::move(it->second);
  live_.erase(it);
}

uint64_t VxexmlParsers::live() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void VxexmlParsers::set_limits(const VxexmlLimits& limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

VxexmlLimits VxexmlParsers::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

void add_vxexml_extension(Host& host, HostExtensions& registry) {
  host.part<VxexmlParsers>();
  registry.add(u"vxexml", &make_vxexml);
}

}  // namespace qel::platform
