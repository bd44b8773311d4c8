// List XML reader.
#include "src/runtime/list_xml_reader.h"

#include <cstring>

#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/xml_text.h"

namespace {

constexpr char16_t extension_name[] = u"vxexml";
constexpr char journal_name[] = "TRNZYTXMLJRN";
constexpr char parser_name[] = "XML2MLParser";
constexpr char own_pool_name[] = "MLUtils";

xmlp_state& state_of(void* context) { return *static_cast<xmlp*>(context)->state; }

// The list the next element goes into: the innermost open L element's list,
// or the target at the top level. An empty (self-closing) L opens nothing, so
// what follows it goes beside it.
plist* current_list(const xmlp_state& s) {
  return s.open_count > 0 ? s.open[s.open_count - 1] : s.target;
}

bool open_list(xmlp_state& s, plist* list) {
  if (s.open_count == s.open_capacity) {
    const int32_t capacity = s.open_capacity > 0 ? 2 * s.open_capacity : 16;
    const uint64_t bytes = sizeof(plist*) * static_cast<uint64_t>(capacity);
    auto* grown = static_cast<plist**>(
        s.open != nullptr ? s.storage->realloc(s.storage, s.open, bytes, 0)
                          : s.storage->alloc(s.storage, bytes, 0));
    if (grown == nullptr) return false;
    s.open = grown;
    s.open_capacity = capacity;
  }
  s.open[s.open_count++] = list;
  return true;
}

void clear_state(xmlp_state& s) {
  s.depth = 0;
  s.expected = 0;
  s.empty = 0;
  s.filling = nullptr;
  s.pending = nullptr;
  s.pending_length = 0;
  s.pending_cut = 0;
  s.open = nullptr;
  s.open_count = 0;
  s.open_capacity = 0;
}

// Room for a name or text of n bytes and its NUL, not cleared: the reader
// writes every byte it keeps.
char* pool_text(host_pool* pool, std::size_t n) {
  return pool != nullptr ? static_cast<char*>(pool->alloc(pool, uint64_t{n} + 1, 0)) : nullptr;
}

// A NUL-terminated copy in the pool with the byte escapes undone; its length
// goes to *out_length.
char* copy_text(host_pool* pool, const char* text, std::size_t length, std::size_t* out_length) {
  char* copy = pool_text(pool, length);
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, text, length);
  const std::size_t n = qel::xml_text::unescape_in_place(copy, length);
  copy[n] = '\0';
  if (out_length != nullptr) *out_length = n;
  return copy;
}

// Whether an element of this tag gives an item: S, N and L (but for the root
// list of a document read after its end).
bool gives_item(const xmlp_state& s, const char* name) {
  const char kind = name != nullptr ? name[0] : '\0';
  return kind == 'S' || kind == 'N' || (kind == 'L' && s.depth != -1);
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a number with BEST, looked up on first use.
int32_t read_number(xmlp_state& s, const char* text, std::size_t length, double* out) {
  // Line breaks and tabs around a number are layout, not part of it.
  while (length > 0 && is_blank_byte(*text)) ++text, --length;
  while (length > 0 && is_blank_byte(text[length - 1])) --length;
  if (s.informat == 0) {
    const int32_t rc = host_util_format_find(host_current_task(), "BEST", 4,
                                             host_format_kind_informat, &s.informat);
    if (rc != 0) {
      s.informat = 0;
      host_util_rc_print(nullptr, rc);
      return xmlp_bad_number;
    }
  }
  s.request = host_informat_request{};
  s.request.kind = host_informat_kind_double;
  s.request.input = text;
  s.request.input_length = static_cast<int32_t>(length);
  s.request.output = out;
  s.request.output_length = 8;
  s.request.task = host_current_task();
  const int32_t rc = host_util_informat_apply(s.informat, &s.request);
  if (rc < 0) {
    host_util_rc_print(nullptr, rc);
    return xmlp_bad_number;
  }
  return 0;
}

}  // namespace

extern "C" {

char* pool_alloc_str(host_pool* pool, int32_t n) {
  if (pool == nullptr || n < 0) return nullptr;
  return static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, host_pool_zero_flag));
}

void xmlp_noop(void) {}

int32_t xmlp_on_start(void* context, const char* name, uint8_t empty, int64_t attr_count,
                      const vxexml_attr* attrs) {
  xmlp_state& s = state_of(context);
  plist* current = current_list(s);
  s.empty = empty;

  const char* item_name = nullptr;
  std::size_t item_name_length = 0;
  for (int64_t i = 0; i < attr_count; ++i) {
    const vxexml_attr& a = attrs[i];
    if (a.name == nullptr) continue;
    if (std::strcmp(a.name, "xmlns:xsi") == 0) return 0;  // the root element
    if (a.name[0] == 'n') {
      item_name = a.value;
      item_name_length = static_cast<std::size_t>(a.value_length);
    }
  }
  // The name is copied only for an element that gives an item. Names are
  // counted in 16 bits: a longer one cannot be kept whole, and fails the
  // document whatever its element (undoing escapes only shortens a name).
  counted_str item_name_cs{0, 0, nullptr};
  if (gives_item(s, name) || item_name_length > 0xFFFF) {
    std::size_t length = 0;
    const char* copied = copy_text(s.storage, item_name, item_name_length, &length);
    if (copied == nullptr) return xmlp_no_memory;
    if (length > 0xFFFF) return xmlp_too_long;
    const auto n16 = static_cast<uint16_t>(length);
    item_name_cs = counted_str{n16, n16, copied};
  }

  s.expected = 0;
  s.filling = nullptr;
  s.pending = nullptr;
  s.pending_length = 0;
  s.pending_cut = 0;
  plist_item* added = nullptr;
  switch (name != nullptr ? name[0] : '\0') {
    case 'S':
      if (s.flavour == 1) {
        const counted_str none{0, 0, nullptr};
        added = plist_add_counted_cs(current, &item_name_cs, &none);
      } else {
        added = plist_add_str_cs(current, &item_name_cs, nullptr);
      }
      if (added == nullptr) return xmlp_no_memory;
      s.expected = 1;
      break;
    case 'N':
      added = plist_add_num_cs(current, &item_name_cs,
                               mcn_host_object->host_missing_value->missing);
      if (added == nullptr) return xmlp_no_memory;
      s.expected = 2;
      break;
    case 'L': {
      if (s.depth == -1) {
        s.depth = 0;
        return 0;
      }
      plist* sub = plist_new(s.storage);
      if (sub == nullptr || plist_add_list_cs(current, &item_name_cs, sub) == nullptr)
        return xmlp_no_memory;
      if (!empty) {
        if (!open_list(s, sub)) return xmlp_no_memory;
        ++s.depth;
      }
      return 0;
    }
    default:
      return 0;
  }
  s.filling = added;
  return 0;
}

int32_t xmlp_on_end(void* context, const char* name) {
  xmlp_state& s = state_of(context);
  const char c = name != nullptr ? name[0] : '\0';
  if (c == 'L') {
    --s.depth;
    if (s.open_count > 0) --s.open_count;
  }
  if (c == 'L' || c == 'N' || c == 'S') {
    s.expected = 0;
    s.filling = nullptr;
    s.pending = nullptr;
    s.pending_length = 0;
    s.pending_cut = 0;
  }
  return 0;
}

int32_t xmlp_on_text(void* context, const char* text, int64_t length) {
  xmlp_state& s = state_of(context);
  if (s.expected == 0 || s.filling == nullptr) return 0;
  plist_item* item = s.filling;
  // The nil form: a self-closing element has no content of its own.
  if (s.empty) {
    if (s.expected == 1 && s.flavour == 0) item->value.str = nullptr;
    return 0;
  }
  // Character data may come in several pieces, cut anywhere: the element's
  // text is all of them. A private form cut at the end of a piece is kept as
  // it stands until the next piece brings its rest.
  // A number is read, not kept: a short one is joined in the state's own
  // buffer rather than the pool.
  const std::size_t piece = length > 0 ? static_cast<std::size_t>(length) : 0;
  const std::size_t before = static_cast<std::size_t>(s.pending_length);
  const std::size_t settled = before - static_cast<std::size_t>(s.pending_cut);
  if (before + piece > INT32_MAX) return xmlp_no_memory;
  char* joined = s.expected == 2 && before + piece < sizeof s.number_text
                     ? s.number_text
                     : pool_text(s.storage, before + piece);
  if (joined == nullptr) return xmlp_no_memory;
  if (before > 0 && joined != s.pending) std::memcpy(joined, s.pending, before);
  if (piece > 0) std::memcpy(joined + before, text, piece);
  char* rest = joined + settled;
  const std::size_t rest_length = before - settled + piece;
  const std::size_t cut = qel::xml_text::cut_private_form(rest, rest_length);
  const std::size_t undone = qel::xml_text::unescape_in_place(rest, rest_length - cut);
  if (cut > 0) std::memmove(rest + undone, rest + rest_length - cut, cut);
  const std::size_t total = settled + undone + cut;
  joined[total] = '\0';
  s.pending = joined;
  s.pending_length = static_cast<int32_t>(total);
  s.pending_cut = static_cast<int32_t>(cut);

  if (s.expected == 2) {
    double value = 0;
    const int32_t rc = read_number(s, joined, total, &value);
    if (rc != 0) return rc;
    item->value.num = value;
  } else if (s.flavour == 1) {
    if (total > 0xFFFE) return xmlp_too_long;  // counted texts are counted in 16 bits
    const auto n16 = static_cast<uint16_t>(total);
    item->value.counted = counted_str{static_cast<uint16_t>(n16 + 1), n16, joined};
  } else {
    item->value.str = joined;
  }
  return 0;
}

}  // extern "C"

namespace {

// A reader context; its names and texts go to `storage`, or, when that is
// null, to a pool of its own.
xmlp* new_context(host_pool* pool, int32_t flavour, host_pool* storage) {
  if (pool == nullptr) return nullptr;
  auto* ctx = static_cast<xmlp*>(pool->alloc(pool, sizeof(xmlp), host_pool_zero_flag));
  if (ctx == nullptr) return nullptr;
  ctx->caller_pool = pool;
  if (storage == nullptr)
    ctx->own_pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, own_pool_name);
  ctx->state = static_cast<xmlp_state*>(pool->alloc(pool, sizeof(xmlp_state), host_pool_zero_flag));
  host_sys_obj* sys = mcn_host_sys;
  if ((storage == nullptr && ctx->own_pool == nullptr) || ctx->state == nullptr || sys == nullptr) {
    xmlp_free(ctx);
    return nullptr;
  }
  ctx->state->flavour = flavour;
  ctx->state->storage = storage != nullptr ? storage : ctx->own_pool;

  auto load = reinterpret_cast<host_extension_load_fn>(sys->words[host_sys_module_load_wide]);
  ctx->extension = reinterpret_cast<vxexml_extension*>(load(sys, extension_name, 6, nullptr));
  ctx->handlers.text = &xmlp_on_text;
  ctx->handlers.end_tag = &xmlp_on_end;
  ctx->handlers.start_tag = &xmlp_on_start;

  const uint64_t journal_params[7] = {};
  auto create_journal = reinterpret_cast<host_journal_create_fn>(sys->words[host_sys_journal_create]);
  ctx->journal = create_journal(sys, journal_params, nullptr, journal_name);
  if (ctx->extension == nullptr || ctx->journal == nullptr) {
    xmlp_free(ctx);
    return nullptr;
  }
  const uint32_t encoding = mcn_host_object->host_locale->encoding_id;
  ctx->block.input_encoding = encoding;
  ctx->block.output_encoding = encoding;
  ctx->block.context = ctx;
  ctx->parser = ctx->extension->create_parser(ctx->extension, &ctx->block, ctx->journal, parser_name);
  if (ctx->parser == nullptr) {
    xmlp_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

extern "C" {

xmlp* xmlp_new(host_pool* pool, int32_t flavour) { return new_context(pool, flavour, nullptr); }

void xmlp_free(xmlp* ctx) {
  if (ctx == nullptr) return;
  host_pool* pool = ctx->caller_pool;
  if (ctx->state != nullptr) pool->free(pool, ctx->state);
  if (ctx->journal != nullptr) ctx->journal->close(ctx->journal);
  host_rtl_entry_release(reinterpret_cast<void*>(ctx->handlers.text));
  host_rtl_entry_release(reinterpret_cast<void*>(ctx->handlers.end_tag));
  host_rtl_entry_release(reinterpret_cast<void*>(ctx->handlers.start_tag));
  if (ctx->parser != nullptr) ctx->parser->destroy(ctx->parser);
  if (ctx->extension != nullptr) ctx->extension->release(ctx->extension);
  if (ctx->own_pool != nullptr) ctx->own_pool->destroy(ctx->own_pool);
  pool->free(pool, ctx);
}

void xmlp_reset(xmlp* ctx) {
  if (ctx == nullptr) return;
  xmlp_state& s = *ctx->state;
  s.target = nullptr;
  clear_state(s);
  s.storage = ctx->own_pool;
  ctx->own_pool->empty(ctx->own_pool);
  ctx->parser->reset(ctx->parser, &ctx->block);
}

host_pool* xmlp_pool(xmlp* ctx) { return ctx != nullptr ? ctx->own_pool : nullptr; }

plist* plist_parse_xml(const char* text, int32_t length, plist* target, xmlp* ctx) {
  if (ctx == nullptr || text == nullptr) return nullptr;
  if (target == nullptr) target = plist_new(ctx->own_pool);
  if (target == nullptr) return nullptr;
  xmlp_state& s = *ctx->state;
  s.target = target;
  clear_state(s);
  const int64_t n = length > 0 ? length : static_cast<int64_t>(std::strlen(text));
  return ctx->parser->parse(ctx->parser, text, n, 1) == 0 ? target : nullptr;
}

}  // extern "C"

namespace {

plist* from_xml(const char* text, int32_t length, plist* target, int32_t flavour) {
  if (text == nullptr || target == nullptr) return nullptr;
  // What the parse reads lives with the target (the context needs no pool of
  // its own); the context goes right after.
  xmlp* ctx = new_context(target->pool, flavour, target->pool);
  if (ctx == nullptr) return nullptr;
  plist* result = plist_parse_xml(text, length, target, ctx);
  if (ctx->state->open != nullptr) target->pool->free(target->pool, ctx->state->open);
  xmlp_free(ctx);
  return result;
}

}  // namespace

extern "C" {

plist* plist_from_xml(const char* text, int32_t length, plist* target) {
  return from_xml(text, length, target, 0);
}

plist* plist_from_xml_counted(const char* text, int32_t length, plist* target) {
  return from_xml(text, length, target, 1);
}

}  // extern "C"
