// Variables and format texts of data sets.
#include "platform/store/variables.h"

#include <charconv>

#include "platform/host/files/member_names.h"
#include "platform/store/member.h"
#include "platform/store/schema.h"

namespace qel::store {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
using platform::host_name_char;

// An empty text counts as 0, which is how "DATE." gets width 0 and "D8." gets 0 decimals.
bool parse_int(std::string_view text, int limit, int* out) {
  if (text.empty()) {
    *out = 0;
    return true;
  }
  // Digits only: from_chars would take a sign too.
  for (char c : text)
    if (!is_digit(c)) return false;
  int value = 0;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too long for an int, such as 99999999999, come back as an error code and are refused
  // like a value above `limit`.
  if (ec != std::errc() || at != text.data() + text.size() || value < 0 || value > limit)
    return false;
  *out = value;
  return true;
}

}  // namespace

bool format_name_valid(std::string_view name) {
  if (name.empty()) return true;
  if (name.size() > 32) return false;
  std::string_view rest = name;
  if (rest[0] == '$') rest.remove_prefix(1);
  if (rest.empty()) return true;  // "$" alone: the character format by default
  if (!platform::host_name_start(rest[0])) return false;
  for (char c : rest)
    if (!host_name_char(c)) return false;
  // A final digit would be read back as part of the width: the name "D8" with width 2 would be
  // written "D82." and parsed as D with width 82.
  return !is_digit(rest.back());
}

std::optional<StoredFormat> parse_format(std::string_view text) {
  StoredFormat parsed;
  // An empty text is valid and gives an empty name with zeros; nullopt is kept for malformed
  // texts.
  if (text.empty()) return parsed;
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view head = text.substr(0, dot);
  const std::string_view decimals = text.substr(dot + 1);
  // Walks back from the dot over the digits, which are the width. "$CHAR20." stops at index 5,
  // giving "$CHAR" and 20; "8.2" stops at 0, giving an empty name and 8.
  std::size_t digits_at = head.size();
  while (digits_at > 0 && is_digit(head[digits_at - 1])) --digits_at;
  const std::string_view name = head.substr(0, digits_at);
  if (!format_name_valid(name)) return std::nullopt;
  if (!parse_int(head.substr(digits_at), max_format_width, &parsed.width)) return std::nullopt;
  if (!parse_int(decimals, max_format_decimals, &parsed.decimals)) return std::nullopt;
  parsed.name = name_upper(name);
  return parsed;
}

// Answers the first problem found. varnum is not looked at, so a declaration can be checked before
// it has a number.
std::string variable_problem(const Variable& v) {
  if (!member_name_valid(v.name)) return "variable name \"" + v.name + "\" is not a host name";
  // Must follow the host-name test: only for a name that passed it does a refusal here mean the
  // reserved name.
  if (!variable_name_valid(v.name)) return "variable name _OBS_ is reserved";
  if (v.type == VarType::numeric) {
    if (v.length != 8)
      return "numeric variable " + v.name + " has length " + std::to_string(v.length);
  } else if (v.type == VarType::character) {
    if (v.length < 1 || v.length > max_char_length)
      return "character variable " + v.name + " has length " + std::to_string(v.length);
  } else {
    return "variable " + v.name + " has type " + std::to_string(static_cast<int>(v.type));
  }
  if (v.label.size() > static_cast<std::size_t>(max_label_bytes))
    return "label of " + v.name + " is longer than 256 bytes";
  for (const StoredFormat* f : {&v.format, &v.informat}) {
    if (!format_name_valid(f->name) || f->width < 0 || f->width > max_format_width ||
        f->decimals < 0 || f->decimals > max_format_decimals)
      return "format of " + v.name + " is out of range";
  }
  return {};
}

// `out` is written only on success, and its varnum is still 0, for the caller to set.
std::string declared_variable(const VarDecl& decl, Variable* out) {
  Variable v;
  v.name = decl.name;
  v.type = decl.type;
  v.length = decl.length;
  v.label = decl.label;
  const std::optional<StoredFormat> format = parse_format(decl.format);
  const std::optional<StoredFormat> informat = parse_format(decl.informat);
  // When both texts are malformed, the message quotes the format, not the informat.
  if (!format || !informat)
    return "variable " + decl.name + ": format \"" + (format ? decl.informat : decl.format) +
           "\" is not a format";
  v.format = *format;
  v.informat = *informat;
  if (std::string problem = variable_problem(v); !problem.empty()) return problem;
  *out = std::move(v);
  return {};
}

}  // namespace qel::store
