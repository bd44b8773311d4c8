// Host status object and the host's UTF-16 format rules.
#include "platform/host/host_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "abi/host_statuses.h"
#include "platform/host/tasks/task_contexts.h"
#include "platform/host/text/format_directive.h"
#include "platform/host/text/format.h"

namespace qel::platform {
namespace {

// One UTF-16 unit, so each rejected sequence adds a single unit to a UTF-16 text; utf16_to_utf8
// writes it as the three bytes EF BF BD through its branch for values below 0x10000.
constexpr char16_t kReplacement = 0xFFFD;

// Width counts UTF-16 units, because callers convert a narrow text before they pass it here. It is
// a minimum: a longer text goes out whole. Width 5 with "abc" gives two blanks, before the text
// or, with left, after it.
void append_padded(std::u16string& out, std::u16string_view text, int width, bool left) {
  // The sign is tested before the cast, so a negative width can't turn into a huge unsigned one,
  // and the subtraction runs only when its result is above zero.
  const std::size_t pad =
      width > 0 && static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

// At most `limit` units of a zero-terminated text (no limit when negative).
template <class C>
std::size_t bounded_length(const C* text, int limit) {
  // The limit is tested before the unit is read, so a text cut by a precision needs no terminating
  // zero: with limit 3 at most three units are looked at.
  std::size_t n = 0;
  while ((limit < 0 || n < static_cast<std::size_t>(limit)) && text[n] != 0) ++n;
  return n;
}

std::size_t u16_length(const char16_t* text) { return bounded_length(text, -1); }

// The lengths the UTF-16 rules read as 64-bit integers.
bool is_64(FormatLength len) {
  // l counts as 64 bits whatever the size of the platform's long, so the caller of %ld must pass a
  // 64-bit integer. A directive without a length falls to the default and is read as an int.
  switch (len) {
    case FormatLength::l:
    case FormatLength::ll:
    case FormatLength::z:
    case FormatLength::j:
    case FormatLength::t:
    case FormatLength::i:
    case FormatLength::i64:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate at the very end fails the bound test and falls to the next branch as
    // unpaired. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low half; the loop's own step passes the high one.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    // The value picks the byte count, with six bits in each continuation byte: U+20AC takes the
    // three-byte branch and comes out as E2 82 AC.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  utf8_append_utf16(text, out);
  return out;
}

void utf8_append_utf16(std::string_view text, std::u16string& out) {
  // Enough room for the whole input: a byte makes at most one unit, and a four-byte sequence makes
  // two.
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t c = 0;
    // The smallest value that needs a sequence of this length. It rejects overlong forms: C0 80
    // decodes to 0, which is below 0x80, and becomes one U+FFFD.
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte or a lead of F8 and above is replaced alone, and decoding
      // resumes at the next byte.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // Ends at extra + 1 when the whole sequence was read, or earlier at the offset of the first
    // wrong or absent byte, which the test after the loop relies on.
    std::size_t k = 1;
    for (; k <= extra && i + k < text.size(); ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    if (k <= extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(kReplacement);
      // The byte that broke the sequence is not skipped, since it may start a character: E2 82 41
      // gives U+FFFD and then "A".
      i += k;  // the lead and the continuation bytes read so far
      continue;
    }
    i += k;
    if (c >= 0x10000) {
      // The reverse of the pairing in utf16_to_utf8: 0x1F600 leaves 0xF600, whose upper bits give
      // D83D and lower ten bits DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
}

// Reads the arguments in directive order straight from args, so the caller owns va_start and
// va_end and can't read on from args afterwards. A null format gives an empty text.
std::u16string wide_vformat(const char16_t* format, int64_t length, va_list args) {
  std::u16string out;
  if (format == nullptr) return out;
  // With a positive length the format needs no terminating zero, and a zero unit inside it is
  // copied like other text.
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : u16_length(format);
  const char16_t* p = format;
  const char16_t* const end = format + n;
  while (p < end) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const char16_t* start = p++;
    // The callback lets a "*" width or precision take its int from the same argument list, ahead
    // of the value it applies to.
    const FormatDirective d = read_format_directive(p, end, [&] { return va_arg(args, int); });
    // No conversion was recognised, so the rest of the format is written unchanged and formatting
    // ends.
    if (d.conversion == 0) {
      out.append(start, end);
      break;
    }
    const char16_t conv = static_cast<char16_t>(d.conversion);
    const FormatLength len = d.length;
    // %c and %s are wide unless h says narrow; %C and %S narrow unless l or w says wide.
    const bool narrow = conv == u'c' || conv == u's'
                            ? len == FormatLength::h
                            : !(len == FormatLength::l || len == FormatLength::w);
    const bool left = d.left;
    const int width = d.width;
    const int precision = d.precision;
    const std::string directive = d.c_prefix();
    switch (conv) {
      case u'%':
        if (d.bare()) out.push_back(u'%');
        else out.append(start, p);
        break;
      case u'd':
      case u'i': {
        // The value is narrowed here and then printed through one long long conversion, so the C
        // formatter gets a single length: %hhd of 300 prints 44.
        long long v;
        if (is_64(len)) v = va_arg(args, long long);
        else if (len == FormatLength::hh) v = static_cast<signed char>(va_arg(args, int));
        else if (len == FormatLength::h) v = static_cast<short>(va_arg(args, int));
        else v = va_arg(args, int);
        append_c_conversion(out, directive + "lld", v);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        unsigned long long v;
        if (is_64(len)) v = va_arg(args, unsigned long long);
        else if (len == FormatLength::hh) v = static_cast<unsigned char>(va_arg(args, unsigned));
        else if (len == FormatLength::h) v = static_cast<unsigned short>(va_arg(args, unsigned));
        else v = va_arg(args, unsigned);
        append_c_conversion(out, directive + "ll" + static_cast<char>(conv), v);
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (len == FormatLength::big_l)
          append_c_conversion(out, directive + "L" + static_cast<char>(conv),
                              va_arg(args, long double));
        else
          append_c_conversion(out, directive + static_cast<char>(conv), va_arg(args, double));
        break;
      case u'p':
        append_c_conversion(out, d.c_prefix(false) + "p", va_arg(args, void*));
        break;
      case u'c':
      case u'C': {
        const int value = va_arg(args, int);
        std::u16string one;
        // The byte is decoded as a UTF-8 text of its own, so 0x41 gives "A" while a byte of 0x80
        // or above can't stand alone and gives U+FFFD.
        if (narrow) one = utf8_to_utf16(std::string(1, static_cast<char>(value)));
        else one.push_back(static_cast<char16_t>(value));
        append_padded(out, one, width, left);
        break;
      }
      case u's':
      case u'S': {
        if (narrow) {
          const char* text = va_arg(args, const char*);
          if (text == nullptr) text = "";  // a null text prints nothing, as the narrow format
          append_padded(out, utf8_to_utf16(std::string_view(text, bounded_length(text, precision))),
                        width, left);
        } else {
          const char16_t* text = va_arg(args, const char16_t*);
          if (text == nullptr) text = u"";
          append_padded(out, std::u16string_view(text, bounded_length(text, precision)), width,
                        left);
        }
        break;
      }
      // No argument is consumed here, so the next directive reads the argument that stands at this
      // place.
      default:
        // Not a conversion of these rules (%n among them): written as it stands.
        out.append(start, p);
        break;
    }
  }
  return out;
}

std::u16string wide_format(const char16_t* format, int64_t length, ...) {
  va_list args;
  va_start(args, length);
  std::u16string text = wide_vformat(format, length, args);
  va_end(args);
  return text;
}

// The host calls through these static functions, which get back to this instance by the owner
// pointer.
HostStatus::HostStatus(HostLog& log) : log_(log) {
  object_.abi.format = &op_format;
  object_.abi.print = &op_print;
  object_.abi.text = &op_text;
  object_.abi.raise = &op_raise;
  object_.owner = this;
}

HostStatus* HostStatus::from_object(host_status_obj* object) {
  // Works because abi is the first member of Object, so both share one address. Keep it first.
  return reinterpret_cast<Object*>(object)->owner;
}

void HostStatus::set_message(uint32_t code, std::u16string format) {
  // An empty format acts as if none were set, because message_text then falls back to the host's
  // status text.
  std::lock_guard lock(mutex_);
  messages_[code] = std::move(format);
}

int32_t HostStatus::record(StatusCall call) {
  // Taken out first, since the call record is moved away on the next line.
  const int32_t result = call.result;
  calls_.add(std::move(call));
  return result;
}

std::u16string HostStatus::message_text(int64_t code, va_list args) const {
  // Just the low 32 bits select the message, so -1 and 0xFFFFFFFF name the same code.
  const uint32_t key = static_cast<uint32_t>(code);
  std::u16string format;
  {
    // The format is copied under the lock and expanded after it is released, so a concurrent
    // set_message can't change it midway.
    std::lock_guard lock(mutex_);
    auto it = messages_.find(key);
    if (it != messages_.end()) format = it->second;
  }
  // Codes without a message of their own read as the host's status text.
  if (format.empty()) return host_status_text16(static_cast<int32_t>(key));
  return wide_vformat(format.c_str(), static_cast<int64_t>(format.size()), args);
}

// Levels 4, 3 and 2 are errors, warnings and notes; others print plain.
void HostStatus::write_line(int64_t level, const std::u16string& text) {
  FormattedText line{utf16_to_utf8(text), 0};
  if (level == 4) line.message_class = 1;
  if (level == 3) line.message_class = 2;
  if (level == 2) line.message_class = 3;
  log_.write(host_log_text(line));
}

int32_t copy_status_text(const std::u16string& text, char16_t* buffer, int64_t capacity,
                         int64_t* out_length) {
  // Counts the units copied, without the terminating zero. "hello" into a capacity of 4 stores
  // "hel" and a zero, reports length 3 and returns host_status_cut; with capacity 0 the buffer is
  // not touched.
  std::size_t n = 0;
  if (capacity > 0) {
    n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
  }
  if (out_length != nullptr) *out_length = static_cast<int64_t>(n);
  return n < text.size() ? host_status_cut : host_status_ok;
}

namespace {}  // namespace

int32_t HostStatus::op_format(host_status_obj* self, const char16_t* format, int64_t length,
                              char16_t* buffer, int64_t capacity, int64_t* out_length,
                              va_list args) {
  HostStatus* status = from_object(self);
  StatusCall call;
  call.op = 4;
  call.format = format;
  call.length = length;
  call.buffer = buffer;
  call.capacity = capacity;
  call.out_length = out_length;
  // A null buffer is accepted with a capacity of 0, where the copy writes nothing.
  if (format == nullptr || (buffer == nullptr && capacity > 0)) {
    if (out_length != nullptr) *out_length = 0;
    call.result = host_status_bad_argument;
    return status->record(std::move(call));
  }
  call.text = wide_vformat(format, length, args);
  call.result = copy_status_text(call.text, buffer, capacity, out_length);
  return status->record(std::move(call));
}

int32_t HostStatus::op_print(host_status_obj* self, int64_t level, const char16_t* format,
                             int64_t length, va_list args) {
  // First, before any object with a destructor: the host may abandon the
  // bound call that prints.
  TaskContexts::abandon_if_planned();
  HostStatus* status = from_object(self);
  StatusCall call;
  call.op = 5;
  call.level = level;
  call.format = format;
  call.length = length;
  if (format == nullptr) {
    // Nothing is printed in this case, but the call is still recorded with its result.
    call.result = host_status_bad_argument;
    return status->record(std::move(call));
  }
  call.text = wide_vformat(format, length, args);
  status->write_line(level, call.text);
  return status->record(std::move(call));
}

int32_t HostStatus::op_text(host_status_obj* self, int64_t code, char16_t* buffer,
                            int64_t capacity, int64_t* out_length, va_list args) {
  HostStatus* status = from_object(self);
  StatusCall call;
  call.op = 6;
  call.code = code;
  call.buffer = buffer;
  call.capacity = capacity;
  call.out_length = out_length;
  if (buffer == nullptr && capacity > 0) {
    if (out_length != nullptr) *out_length = 0;
    call.result = host_status_bad_argument;
    return status->record(std::move(call));
  }
  call.text = status->message_text(code, args);
  call.result = copy_status_text(call.text, buffer, capacity, out_length);
  return status->record(std::move(call));
}

int32_t HostStatus::op_raise(host_status_obj* self, int64_t level, int64_t code, va_list args) {
  HostStatus* status = from_object(self);
  StatusCall call;
  call.op = 7;
  call.level = level;
  call.code = code;
  // The same message look-up as op_text, but the text goes to the log instead of a caller's
  // buffer.
  call.text = status->message_text(code, args);
  status->write_line(level, call.text);
  return status->record(std::move(call));
}

}  // namespace qel::platform
