// The variables of a data set: what a writer declares, the format texts they
// carry ("D8.", "DATE9.", "$8.", "8.2") and the checks both the writer and
// the validation at open apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel::store {

enum class VarType : int32_t { numeric = 1, character = 2 };

// What a writer declares for one variable.
struct VarDecl {
  VarDecl() = default;
  VarDecl(std::string name_, VarType type_, int length_ = 8, std::string label_ = {},
          std::string format_ = {}, std::string informat_ = {})
      : name(std::move(name_)),
        type(type_),
        length(length_),
        label(std::move(label_)),
        format(std::move(format_)),
        informat(std::move(informat_)) {}
  std::string name;
  VarType type = VarType::numeric;
  int length = 8;  // bytes of a character variable; 8 for a numeric one
  std::string label;
  std::string format;    // "D8.", "DATE9.", "$8.", "8.2" or empty
  std::string informat;  // as format
};

// A format as stored: name, width and decimals. Width 0 is the format's
// default width.
struct StoredFormat {
  std::string name;
  int width = 0;
  int decimals = 0;
};

// Largest width and decimals of a stored format.
inline constexpr int max_format_width = 32767;
inline constexpr int max_format_decimals = 31;

// Parses a format text: an optional "$", a name of letters, digits and "_"
// that does not end with a digit (at most 32 characters with the "$"), an
// optional width, a "." and optional decimals ("D8." = D, 8, 0; "$8." = $, 8,
// 0; "8.2" = "", 8, 2; "DATE." = DATE, 0, 0). An empty text is no format.
// Nothing for a malformed text.
std::optional<StoredFormat> parse_format(std::string_view text);

// True when a stored format name is well-formed: empty, or as the name part of
// parse_format.
bool format_name_valid(std::string_view name);

// A variable as stored in ds_variable.
struct Variable {
  int32_t varnum = 0;
  std::string name;
  VarType type = VarType::numeric;
  int32_t length = 8;
  std::string label;
  StoredFormat format;
  StoredFormat informat;
};

// Why a variable cannot be stored, or empty when it can: the name (a host
// name, not _OBS_), type, length, label and format fields.
std::string variable_problem(const Variable& v);

// The variable a declaration stores (its format texts parsed), or why it
// cannot be stored: a format text that is no format, or variable_problem's
// reason. Empty when it can.
std::string declared_variable(const VarDecl& decl, Variable* out);

}  // namespace qel::store
