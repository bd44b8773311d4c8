// Host-list XML codec: the parser callbacks that build a host list from list
// XML, the reader's life cycle around the host's XML extension, and the writer
// that renders a host list's items, names and texts in the form the list-XML
// writer gives them, into the owner's growable buffer.
#include "src/runtime/slist_xml.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>

#include "abi/host_formats.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/xml_text.h"

namespace {

using qel::xml_text::context;

constexpr char16_t extension_name[] = u"vxexml";
constexpr char journal_name[] = "TRNZYTXMLJRN";
constexpr char parser_name[] = "XML2SLParser";
constexpr char work_item_name[] = "LIST";
constexpr int32_t work_item_name_length = 4;
constexpr int32_t list_size_hint = 84;
// Emptying the target: its items and the sublists they reach go, the list stays.
constexpr int32_t empty_target_flags = 0x89;
// The host's limit on one name or character value, and the most a value of
// that length can take in the document (a byte written in its private-use
// form takes three).
constexpr int64_t longest_text = 32767;
constexpr int64_t longest_escaped = 3 * longest_text;
// Failure of our own (no memory for a name or text), beside the host's statuses.
constexpr int32_t no_memory = 1;

constexpr char nil_form[] = " xsi:nil=\"true\" />\n";
constexpr char blanks[] = "                                ";  // 32
// A number takes 12 characters; the formatter may add its NUL.
constexpr int32_t number_room = 13;

xml2sl_ctx& ctx_of(void* context) { return *static_cast<xml2sl_ctx*>(context); }

bool is_missing(double value) {
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(value) & exponent) == exponent;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// --- Reader -----------------------------------------------------------------

// The list the next item goes into: the one whose id the last "LIST" item of
// the work list holds.
int32_t current_list(xml2sl_ctx& ctx, SLIST** out) {
  int32_t id = 0;
  const int32_t rc = host_slist_get_list(ctx.state->work, work_item_name, work_item_name_length,
                                         -1, 0, &id, 0);
  if (rc != 0) return rc;
  *out = host_slist_from_id(id, ctx.owner->lists);
  return *out != nullptr ? 0 : static_cast<int32_t>(slist_unknown_id);
}

// Copies a name or text into the scratch buffer with its escapes undone.
bool unescaped(xml2sl_ctx& ctx, const char* text, int64_t length, const char** out,
               int32_t* out_length) {
  xml2sl_state& s = *ctx.state;
  if (text == nullptr || length < 0) length = 0;
  if (length >= INT32_MAX) return false;
  const auto need = static_cast<int32_t>(length + 1);
  if (s.scratch_capacity < need) {
    int64_t capacity = s.scratch_capacity > 0 ? 2 * int64_t{s.scratch_capacity} : 64;
    if (capacity < need) capacity = need;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    host_pool* pool = ctx.owner->pool;
    void* grown = pool->realloc(pool, s.scratch, static_cast<uint64_t>(capacity), 0);
    if (grown == nullptr) return false;
    s.scratch = static_cast<char*>(grown);
    s.scratch_capacity = static_cast<int32_t>(capacity);
  }
  if (length > 0) std::memcpy(s.scratch, text, static_cast<std::size_t>(length));
  const std::size_t n = qel::xml_text::unescape_in_place(s.scratch, static_cast<std::size_t>(length));
  s.scratch[n] = '\0';
  *out = s.scratch;
  *out_length = static_cast<int32_t>(n);
  return true;
}

int32_t read_number(SLIST* list, const char* text, int64_t length) {
  // Line breaks and tabs around a number are layout, not part of it.
  while (length > 0 && is_blank_byte(*text)) ++text, --length;
  while (length > 0 && is_blank_byte(text[length - 1])) --length;
  if (length > INT32_MAX) return static_cast<int32_t>(host_status_informat_bad_data);
  int32_t informat = 0;
  const int32_t found =
      host_util_format_find(host_current_task(), "BEST", 4, host_format_kind_informat, &informat);
  if (found != 0) return found;
  double value = 0;
  host_informat_request request{};
  request.kind = host_informat_kind_double;
  request.input = text;
  request.input_length = static_cast<int32_t>(length);
  request.output = &value;
  request.output_length = 8;
  request.task = host_current_task();
  const int32_t rc = host_util_informat_apply(informat, &request);
  if (rc < 0) return rc;
  return host_slist_set_num_at(list, -1, value, 0);
}

void release_work_list(xml2sl_state& s) {
  if (s.work == nullptr) return;
  // Lists left open by a failed parse: their items go, the lists they name stay.
  for (int32_t left = s.work->count; left > 0; --left)
    if (host_slist_delete_item(s.work, 1) != 0) break;
  host_slist_release(s.work);
  s.work = nullptr;
  s.work_id = 0;
}

// --- Writer -----------------------------------------------------------------

// Room for a chunk of n bytes: when fewer are free, an owner with a drain
// that has enough written hands it over first; then the buffer grows by 2n or
// to twice its size, whichever is more (doubling keeps a long output from
// being moved over and over), the doubling going no further than INT32_MAX.
// A growth by 2n beyond INT32_MAX fails.
bool make_room(slxml_owner* o, int64_t n) {
  if (o->pool == nullptr || o->length < 0 || o->capacity < o->length ||
      (o->data == nullptr && o->capacity != 0))
    return false;
  if (int64_t{o->capacity} - o->length >= n) return true;
  if (o->drain != nullptr && o->length >= slxml_drain_bytes) {
    if (o->drain(o) != 0 || o->length != 0) return false;
    if (int64_t{o->capacity} >= n) return true;
  }
  const int64_t doubled = std::min<int64_t>(2 * int64_t{o->capacity}, INT32_MAX);
  const int64_t capacity = std::max(int64_t{o->capacity} + 2 * n, doubled);
  void* grown = capacity <= INT32_MAX
                    ? o->pool->realloc(o->pool, o->data, static_cast<uint64_t>(capacity), 0)
                    : nullptr;
  if (grown == nullptr) {
    host_util_log_msg("%1zMemory error.");
    return false;
  }
  o->data = static_cast<char*>(grown);
  o->capacity = static_cast<int32_t>(capacity);
  return true;
}

bool append(slxml_owner* o, const char* bytes, std::size_t n) {
  if (!make_room(o, static_cast<int64_t>(n))) return false;
  if (n > 0) std::memcpy(o->data + o->length, bytes, n);
  o->length += static_cast<int32_t>(n);
  return true;
}

bool append(slxml_owner* o, const char* text) { return append(o, text, std::strlen(text)); }

// A name or text in the form any XML parser reads back byte for byte, written
// to out (or, with out null, only counted); returns its length.
std::size_t escape(const char* text, std::size_t length, context where, char* out) {
  std::size_t n = 0;
  qel::xml_text::write_escaped(text, length, where, [&](const char* bytes, std::size_t k) {
    if (out != nullptr) std::memcpy(out + n, bytes, k);
    n += k;
  });
  return n;
}

// The escaped text as one chunk, written in place.
bool append_escaped(slxml_owner* o, const char* text, std::size_t length, context where) {
  const std::size_t n = escape(text, length, where, nullptr);
  if (n > INT32_MAX || !make_room(o, static_cast<int64_t>(n))) return false;
  escape(text, length, where, o->data + o->length);
  o->length += static_cast<int32_t>(n);
  return true;
}

// The name attribute, whenever there is a name text (even an empty one),
// copied into the buffer's room with its escapes.
bool append_name(slxml_owner* o, const char* name) {
  if (name == nullptr) return true;
  const std::size_t length = std::strlen(name);
  const std::size_t escaped_length = escape(name, length, context::attribute, nullptr);
  if (escaped_length > INT32_MAX - 16) return false;
  const auto chunk = static_cast<int64_t>(escaped_length) + 5;  // blank, n=", the name, "
  if (!make_room(o, chunk)) return false;
  char* out = o->data + o->length;
  std::memcpy(out, " n=\"", 4);
  if (escaped_length == length)
    std::memcpy(out + 4, name, length);
  else
    escape(name, length, context::attribute, out + 4);
  out[4 + escaped_length] = '"';
  o->length += static_cast<int32_t>(chunk);
  return true;
}

bool write_indent(slxml_owner* o, int32_t depth) {
  if (depth < 0) return false;
  const int64_t n = 2 * int64_t{depth};
  if (!make_room(o, n)) return false;
  for (int64_t left = n; left > 0; left -= 32) {
    const int64_t k = left < 32 ? left : 32;
    std::memcpy(o->data + o->length, blanks, static_cast<std::size_t>(k));
    o->length += static_cast<int32_t>(k);
  }
  return true;
}

bool write_number(slxml_owner* o, const char* name, double value, int32_t depth) {
  if (!write_indent(o, depth) || !append(o, "<N") || !append_name(o, name)) return false;
  if (is_missing(value)) return append(o, nil_form);
  if (!append(o, ">")) return false;
  if (o->digits > 0) {
    // As many significant digits as the owner asks for; 17 give a reader the
    // very same double back.
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                         std::min(o->digits, 17));
    return ec == std::errc() && append(o, buf, static_cast<std::size_t>(end - buf)) &&
           append(o, "</N>\n");
  }
  if (!make_room(o, number_room)) return false;
  const int64_t room = int64_t{o->capacity} - o->length;
  const int32_t n = host_util_snprintf(o->data + o->length, room, "%12.99f", value);
  if (n <= 0 || n >= room) return false;  // the whole number and room to spare, or nothing
  o->length += n;
  return append(o, "</N>\n");
}

bool write_text(slxml_owner* o, const char* name, const slist_item* item, int32_t depth) {
  const char* text = nullptr;
  int16_t length = 0;
  if (host_slist_item_char(item, &text, &length) != 0) return false;
  if (!write_indent(o, depth) || !append(o, "<S") || !append_name(o, name)) return false;
  if (text == nullptr || text[0] == '\0') return append(o, nil_form);
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  return append(o, "><![CDATA[") && append_escaped(o, text, n, context::cdata) &&
         append(o, "]]></S>\n");
}

// The lists being written, innermost first, so that a list that holds itself
// is noticed.
struct Visit {
  const SLIST* list;
  const Visit* outer;
};

bool write_items(slxml_owner* o, SLIST* list, int32_t depth, const Visit* outer);

bool write_sublist(slxml_owner* o, const char* name, int32_t id, int32_t depth, const Visit* chain) {
  if (!write_indent(o, depth) || !append(o, "<L") || !append_name(o, name)) return false;
  SLIST* sub = host_slist_from_id(id, o->lists);
  if (sub == nullptr) return false;
  for (const Visit* v = chain; v != nullptr; v = v->outer)
    if (v->list == sub) return false;
  if (sub->count == 0) return append(o, nil_form);
  return append(o, ">\n") && write_items(o, sub, depth, chain) && write_indent(o, depth) &&
         append(o, "</L>\n");
}

// The list's items at depth + 1, walked with the list's own cursor, which is
// left on the last item.
bool write_items(slxml_owner* o, SLIST* list, int32_t depth, const Visit* outer) {
  if (depth >= sl2xml_max_depth) return false;
  const Visit here{list, outer};
  if (list->count <= 0) return true;
  list->current = list->first;
  list->current_index = 0;
  for (;;) {
    slist_item* item = list->current;
    if (item == nullptr) return false;  // fewer items than the count says
    const char* name = item->name != nullptr ? item->name->text : nullptr;
    bool ok;
    switch (item->kind) {
      case slist_kind_num:
        ok = write_number(o, name, item->value.num, depth + 1);
        break;
      case slist_kind_stored:
        ok = write_number(o, name, host_slist_item_num(item, 0), depth + 1);
        break;
      case slist_kind_int:
        ok = write_number(o, name, item->value.whole, depth + 1);
        break;
      case slist_kind_short:
        ok = write_number(o, name, item->value.half, depth + 1);
        break;
      case slist_kind_byte:
        ok = write_number(o, name, item->value.byte, depth + 1);
        break;
      case slist_kind_char:
      case slist_kind_char_p:
      case slist_kind_char_dollar:
      case slist_kind_char_t:
        ok = write_text(o, name, item, depth + 1);
        break;
      case slist_kind_list:
      case slist_kind_object:
        ok = write_sublist(o, name, item->value.list_id, depth + 1, &here);
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
    if (list->current_index >= list->count - 1) return true;
    list->current = item->next;
    ++list->current_index;
  }
}

}  // namespace

extern "C" {

int32_t xml2sl_on_start(void* context, const char* name, uint8_t empty, int64_t attr_count,
                        const vxexml_attr* attrs) {
  xml2sl_ctx& ctx = ctx_of(context);
  xml2sl_state& s = *ctx.state;
  s.empty = empty;
  const char* item_name = nullptr;
  int64_t item_name_length = 0;
  for (int64_t i = 0; i < attr_count; ++i) {
    const vxexml_attr& a = attrs[i];
    if (a.name == nullptr) continue;
    if (std::strcmp(a.name, "xmlns:xsi") == 0) return 0;  // the root of a framed document
    if (a.name[0] == 'n' && a.value != nullptr) {
      item_name = a.value;
      item_name_length = a.value_length;
    }
  }
  s.expected = 0;
  const char kind = name != nullptr ? name[0] : '\0';
  if (kind != 'L' && kind != 'N' && kind != 'S') return 0;

  SLIST* current = nullptr;
  if (kind == 'L') {
    const int32_t old_depth = s.depth;
    if (s.depth < INT32_MAX) ++s.depth;
    if (old_depth == -1) return 0;
  }
  if (const int32_t rc = current_list(ctx, &current); rc != 0) return rc;
  const char* item = nullptr;
  int32_t item_length = 0;
  if (item_name != nullptr) {
    if (item_name_length > longest_escaped) return static_cast<int32_t>(slist_bad_argument);
    if (!unescaped(ctx, item_name, item_name_length, &item, &item_length)) return no_memory;
  }
  switch (kind) {
    case 'L': {
      SLIST* sub = nullptr;
      const int32_t id = host_slist_create(&sub, ctx.owner->lists, list_size_hint);
      if (id == 0) return no_memory;
      if (const int32_t rc = host_slist_insert_list(current, id, -1, item, item_length); rc != 0) {
        host_slist_delete_id(id, 0, ctx.owner->lists);
        return rc;
      }
      if (empty) return 0;
      return host_slist_insert_list(s.work, id, -1, work_item_name, work_item_name_length);
    }
    case 'N': {
      // Missing until the element's text says otherwise: "<N></N>" has none.
      const double missing = mcn_host_object->host_missing_value->missing;
      const int32_t rc = host_slist_insert_num(current, missing, -1, item, item_length);
      if (rc == 0) s.expected = 2;
      return rc;
    }
    default: {
      const int32_t rc = host_slist_insert_char(current, nullptr, 0, -1, item, item_length);
      if (rc == 0) s.expected = 1;
      return rc;
    }
  }
}

int32_t xml2sl_on_end(void* context, const char* name) {
  xml2sl_state& s = *ctx_of(context).state;
  const char kind = name != nullptr ? name[0] : '\0';
  if (kind == 'N' || kind == 'S') s.expected = 0;
  if (kind != 'L') return 0;
  // Character data after a list's end belongs to no item of it.
  s.expected = 0;
  const int32_t at = host_slist_find(s.work, work_item_name, work_item_name_length, -1, 0);
  if (at <= 0) return static_cast<int32_t>(slist_not_found);  // nothing open to close
  return host_slist_delete_item(s.work, at);
}

int32_t xml2sl_on_text(void* context, const char* text, int64_t length) {
  xml2sl_ctx& ctx = ctx_of(context);
  xml2sl_state& s = *ctx.state;
  const int32_t expected = s.expected;
  if (expected == 0) return 0;
  // Only the text right after the start tag counts.
  s.expected = 0;
  SLIST* current = nullptr;
  if (const int32_t rc = current_list(ctx, &current); rc != 0) return rc;
  if (expected == 2) {
    // A self-closing N has no text of its own: it stays missing.
    if (s.empty) return 0;
    return read_number(current, text != nullptr ? text : "", text != nullptr ? length : 0);
  }
  slist_item* item = host_slist_item_at(current, -1);
  if (item == nullptr) return static_cast<int32_t>(slist_not_found);
  if (s.empty) return host_slist_set_item_char(item, "", 0);
  if (length > longest_escaped) return static_cast<int32_t>(slist_bad_argument);
  const char* value = nullptr;
  int32_t value_length = 0;
  if (!unescaped(ctx, text, length, &value, &value_length)) return no_memory;
  return host_slist_set_item_char(item, value, value_length);
}

xml2sl_ctx* xml2sl_parser_create(slxml_owner* owner) {
  if (owner == nullptr || owner->pool == nullptr || owner->target == nullptr) return nullptr;
  if (host_slist_from_id(owner->target_id, owner->lists) != owner->target) return nullptr;
  if (host_slist_delete(owner->target, empty_target_flags, owner->lists) != 0) return nullptr;
  host_pool* pool = owner->pool;
  auto* ctx = static_cast<xml2sl_ctx*>(pool->alloc(pool, sizeof(xml2sl_ctx), host_pool_zero_flag));
  if (ctx == nullptr) return nullptr;
  ctx->owner = owner;
  ctx->state = static_cast<xml2sl_state*>(pool->alloc(pool, sizeof(xml2sl_state), host_pool_zero_flag));
  host_sys_obj* sys = mcn_host_sys;
  if (ctx->state == nullptr || sys == nullptr) {
    xml2sl_parser_destroy(ctx);
    return nullptr;
  }
  xml2sl_state& s = *ctx->state;
  s.work_id = host_slist_create(&s.work, owner->lists, list_size_hint);
  if (s.work_id == 0 || s.work == nullptr ||
      host_slist_insert_list(s.work, owner->target_id, -1, work_item_name,
                             work_item_name_length) != 0) {
    xml2sl_parser_destroy(ctx);
    return nullptr;
  }

  auto load = reinterpret_cast<host_extension_load_fn>(sys->words[host_sys_module_load_wide]);
  ctx->extension = reinterpret_cast<vxexml_extension*>(load(sys, extension_name, 6, nullptr));
  if (ctx->extension == nullptr) {
    xml2sl_parser_destroy(ctx);
    return nullptr;
  }
  ctx->handlers.text = &xml2sl_on_text;
  ctx->handlers.end_tag = &xml2sl_on_end;
  ctx->handlers.start_tag = &xml2sl_on_start;

  const uint64_t journal_params[7] = {};
  auto create_journal = reinterpret_cast<host_journal_create_fn>(sys->words[host_sys_journal_create]);
  ctx->journal = create_journal(sys, journal_params, nullptr, journal_name);
  if (ctx->journal == nullptr) {
    xml2sl_parser_destroy(ctx);
    return nullptr;
  }
  vxexml_create_block block{};
  const uint32_t encoding = mcn_host_object->host_locale->encoding_id;
  block.input_encoding = encoding;
  block.output_encoding = encoding;
  block.context = ctx;
  ctx->parser = ctx->extension->create_parser(ctx->extension, &block, ctx->journal, parser_name);
  if (ctx->parser == nullptr) {
    xml2sl_parser_destroy(ctx);
    return nullptr;
  }
  return ctx;
}

void xml2sl_parser_destroy(xml2sl_ctx* ctx) {
  if (ctx == nullptr || ctx->owner == nullptr) return;
  host_pool* pool = ctx->owner->pool;
  if (xml2sl_state* s = ctx->state; s != nullptr) {
    release_work_list(*s);
    if (s->scratch != nullptr) pool->free(pool, s->scratch);
    pool->free(pool, s);
  }
  if (ctx->journal != nullptr) ctx->journal->close(ctx->journal);
  if (ctx->handlers.text != nullptr) host_rtl_entry_release(reinterpret_cast<void*>(ctx->handlers.text));
  if (ctx->handlers.end_tag != nullptr)
    host_rtl_entry_release(reinterpret_cast<void*>(ctx->handlers.end_tag));
  if (ctx->handlers.start_tag != nullptr)
    host_rtl_entry_release(reinterpret_cast<void*>(ctx->handlers.start_tag));
  if (ctx->parser != nullptr) ctx->parser->destroy(ctx->parser);
  if (ctx->extension != nullptr) ctx->extension->release(ctx->extension);
  std::memset(static_cast<void*>(ctx), 0, sizeof(xml2sl_ctx));
  pool->free(pool, ctx);
}

int32_t xml2sl_parse(slxml_owner* owner, const char* text) {
  if (owner == nullptr || text == nullptr) return 1;
  xml2sl_ctx* ctx = xml2sl_parser_create(owner);
  if (ctx == nullptr) return 1;
  const int32_t rc =
      ctx->parser->parse(ctx->parser, text, static_cast<int64_t>(std::strlen(text)), 1);
  xml2sl_parser_destroy(ctx);
  return rc == 0 ? 0 : 1;
}

int32_t sl2xml_indent(slxml_owner* owner, int32_t depth) {
  if (owner == nullptr || depth < 0) return 1;
  return write_indent(owner, depth) ? 0 : 1;
}

int32_t sl2xml_write_item(slxml_owner* owner, const char* name, slist_item* item, int32_t depth) {
  if (owner == nullptr || item == nullptr || depth < 0) return 1;
  return write_text(owner, name, item, depth) ? 0 : 1;
}

int32_t sl2xml_write_list(slxml_owner* owner, SLIST* list, int32_t depth) {
  if (owner == nullptr || list == nullptr || depth < 0) return 1;
  if (depth == 1) {
    if (!write_indent(owner, 1) || !append(owner, "<L")) return 1;
    if (list->count <= 0) return append(owner, nil_form) ? 0 : 1;
    if (!append(owner, ">\n")) return 1;
  }
  if (!write_items(owner, list, depth, nullptr)) return 1;
  if (depth == 1 && (!write_indent(owner, 1) || !append(owner, "</L>\n"))) return 1;
  return 0;
}

}  // extern "C"
