// The method document writer.
#include "src/typecomps/methods/writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "abi/host_services.h"
#include "abi/kernel_records.h"

namespace {

constexpr std::string_view cdata_open = "<![CDATA[";
constexpr std::string_view cdata_close = "]]>";
// What ends a CDATA section inside one: a "]]>" is split after its "]]"
// ("]]" "]]><![CDATA[" ">"), and a carriage return, which XML would read
// as a line feed, goes between two sections as a character reference.
constexpr std::string_view cdata_split = "]]><![CDATA[";
constexpr std::string_view cdata_cr = "]]>&#13;<![CDATA[";

// A CDATA section's content as the pieces `emit` gets, in order.
template <class F>
void cdata_pieces(std::string_view s, F&& emit) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      emit(s.substr(from, i - from));
      emit(cdata_cr);
      from = i + 1;
    } else if (s[i] == '>' && i >= from + 2 && s[i - 1] == ']' && s[i - 2] == ']') {
      emit(s.substr(from, i - from));
      emit(cdata_split);
      from = i;
    }
  }
  emit(s.substr(from));
}

// What an attribute value's byte is written as, or null for itself: the
// markup characters, and the blanks other than the space, which a reader
// would read as spaces.
const char* attribute_escape(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

// The handle's output text as the writer fills it. Every piece keeps room
// for the closing NUL after it.
class Output {
 public:
  explicit Output(RSKAPIZYT_HANDLE* handle) : h_(*handle) {}

  bool failed() const { return failed_; }

  // Grows the text to `capacity`; on failure the text goes, empty.
  bool grow(uint64_t capacity) {
    if (failed_) return false;
    if (capacity > UINT32_MAX) return fail();
    host_pool* pool = h_.pool;
    void* grown = h_.methods_out != nullptr ? pool->realloc(pool, h_.methods_out, capacity, 0)
                                            : pool->alloc(pool, capacity, 0);
    if (grown == nullptr) return fail();
    h_.methods_out = static_cast<char*>(grown);
    h_.methods_out_capacity = static_cast<uint32_t>(capacity);
    return true;
  }
  // Room for n bytes and a NUL; when there is less, grows by `growth` (or
  // to what is needed, if that is more).
  bool reserve(uint64_t n, uint64_t growth) {
    if (failed_) return false;
    const uint64_t free = h_.methods_out_capacity - h_.methods_out_length;
    if (free >= n + 1) return true;
    const uint64_t needed = uint64_t{h_.methods_out_length} + n + 1;
    return grow(std::max(uint64_t{h_.methods_out_capacity} + growth, needed));
  }
  // A piece of n bytes: the buffer grows by 2n when it lacks room.
  bool piece(std::string_view s) {
    if (!reserve(s.size(), 2 * uint64_t{s.size()})) return false;
    put(s);
    return true;
  }
  void put(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(h_.methods_out + h_.methods_out_length, s.data(), s.size());
    h_.methods_out_length += static_cast<uint32_t>(s.size());
  }
  // CDATA content, split where it must be; the room is the caller's.
  void put_cdata(std::string_view s) {
    cdata_pieces(s, [this](std::string_view piece) { put(piece); });
  }
  // An attribute value, escaped; the room is the caller's.
  void put_attribute(std::string_view s) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char* escape = attribute_escape(s[i]);
      if (escape == nullptr) continue;
      put(s.substr(from, i - from));
      put(escape);
      from = i + 1;
    }
    put(s.substr(from));
  }
  uint32_t length() const { return h_.methods_out_length; }
  // What was written since `start`, and going back to it.
  std::string_view written_since(uint32_t start) const {
    return std::string_view(h_.methods_out + start, h_.methods_out_length - start);
  }
  void back_to(uint32_t start) { h_.methods_out_length = start; }
  void terminate() { h_.methods_out[h_.methods_out_length] = '\0'; }

 private:
  bool fail() {
    host_util_log_msg("%1zMemory error.");
    if (h_.methods_out != nullptr) h_.pool->free(h_.pool, h_.methods_out);
    h_.methods_out = nullptr;
    h_.methods_out_capacity = 0;
    h_.methods_out_length = 0;
    failed_ = true;
    return false;
  }

  RSKAPIZYT_HANDLE& h_;
  bool failed_ = false;
};

std::size_t cdata_length(std::string_view s) {
  std::size_t n = 0;
  cdata_pieces(s, [&n](std::string_view piece) { n += piece.size(); });
  return n;
}

std::size_t attribute_length(std::string_view s) {
  std::size_t n = s.size();
  for (const char c : s)
    if (const char* escape = attribute_escape(c)) n += std::strlen(escape) - 1;
  return n;
}

std::string_view text_of(const counted_str& s) {
  return s.text != nullptr ? std::string_view(s.text, s.length) : std::string_view();
}

// word="value" and the blank after it.
bool write_attribute(Output& out, std::string_view word, std::string_view value) {
  const std::size_t n = word.size() + 2 + attribute_length(value) + 2;
  if (!out.reserve(n, 2 * uint64_t{n})) return false;
  out.put(word);
  out.put("=\"");
  out.put_attribute(value);
  out.put("\" ");
  return true;
}

bool write_attributes(Output& out, const methods_context& c) {
  const char kind[1] = {static_cast<char>(c.kind)};
  const std::string_view editable = c.is_editable != 0 ? "isEditable=\"true\">" : "isEditable=\"false\">";
  return write_attribute(out, "name", text_of(c.name)) &&
         write_attribute(out, "kind", std::string_view(kind, c.kind != 0 ? 1 : 0)) &&
         write_attribute(out, "description", text_of(c.description)) && out.piece(editable);
}

// A CDATA section around the text; none for an empty text.
bool write_cdata(Output& out, std::string_view text) {
  if (text.empty()) return true;
  const std::size_t n = cdata_open.size() + cdata_length(text) + cdata_close.size();
  if (!out.reserve(n, 2 * uint64_t{n})) return false;
  out.put(cdata_open);
  out.put_cdata(text);
  out.put(cdata_close);
  return true;
}

bool write_source(Output& out, const methods_context& c) {
  if (!out.piece("<qelcode>")) return false;
  const auto* method = static_cast<const rsk_method*>(c.entry);
  if (method != nullptr && method->lines != nullptr && method->line_count > 0) {
    if (!out.piece(cdata_open)) return false;
    // The lines as they are, each with its line feed, and one look over all
    // of them for what a CDATA section cannot hold; only a source holding
    // such a thing (rare) is written again line by line with its splits. A
    // "]]>" cannot span two lines: a line feed stands between them.
    uint64_t plain = 0;
    for (int32_t i = 0; i < method->line_count; ++i) plain += text_of(method->lines[i]).size() + 1;
    if (!out.reserve(plain, 2 * plain)) return false;
    const uint32_t start = out.length();
    for (int32_t i = 0; i < method->line_count; ++i) {
      out.put(text_of(method->lines[i]));
      out.put("\n");
    }
    const std::string_view lines = out.written_since(start);
    if (lines.find('\r') != std::string_view::npos ||
        lines.find(cdata_close) != std::string_view::npos) {
      out.back_to(start);
      for (int32_t i = 0; i < method->line_count; ++i) {
        const std::string_view line = text_of(method->lines[i]);
        const std::size_t n = cdata_length(line);
        if (!out.reserve(n + 1, 2 * uint64_t{n} + 1)) return false;
        out.put_cdata(line);
        out.put("\n");
      }
    }
    if (!out.piece(cdata_close)) return false;
  }
  return out.piece("</qelcode>");
}

bool write_syntax(Output& out, const methods_context& c) {
  return out.piece(c.syntax_status != 0 ? "<syntax valid=\"false\"/>" : "<syntax valid=\"true\"/>") &&
         out.piece("<parsemsg>") && write_cdata(out, text_of(c.parse_message)) &&
         out.piece("</parsemsg>");
}

bool write_errormsg(Output& out, const RSKAPIZYT_HANDLE& h) {
  const std::string_view error =
      h.methods_err != nullptr ? std::string_view(h.methods_err, h.methods_err_length) : std::string_view();
  return out.piece("<errormsg>") && write_cdata(out, error) && out.piece("</errormsg>");
}

}  // namespace

extern "C" {

int32_t methods_write_entry_xml(methods_context* context) {
  RSKAPIZYT_HANDLE* handle = context->handle;
  Output out(handle);
  handle->methods_out_length = 0;
  if (handle->methods_out_capacity - handle->methods_out_length < methods_out_start_room &&
      !out.grow(uint64_t{handle->methods_out_capacity} + methods_out_start_growth))
    return 1;
  const bool written = out.piece("<method ") && write_attributes(out, *context) &&
                       write_source(out, *context) && write_syntax(out, *context) &&
                       write_errormsg(out, *handle) && out.piece("</method>");
  if (!written) return 1;
  out.terminate();
  return 0;
}

}  // extern "C"
