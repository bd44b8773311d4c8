// The method parser: checks the lines of a method in the kernel's small line
// language and keeps the arguments the method declares.
//
// Each line, trimmed of blanks, is one of:
//   empty, or starting with `*` or `//`     a comment: 0
//   `method NAME ...;`                       opens the method (no balance
//                                            check): 0; a second one fails
//   a line not ending in `;`                 continues a statement: 0
//   a statement ending in `;`                compiled when its parentheses
//                                            and double quotes balance: 0;
//                                            else failed: its position
//   `arg NAME num;` / `arg NAME char;`       declares an argument: 0
//   `stop;`                                  -1, and -1 for every later line
//   `endmethod;`                             closes the method: 0; with none
//                                            open -2 when all is complete,
//                                            else -3
//   the quit line `;_q_U_i_T_;`              -2 when all is complete, the
//                                            first failure's position when a
//                                            statement failed, -3 when a
//                                            statement or the method is open
//   a line over 4096 characters              -4 (a failure)
//   any line after the quit line             -3
// A method line fed first after the init is line 0; every other line counts
// from 1. A position is line * 256 + column (the column from 1, at most 255):
// where the statement stops balancing. Each failure adds "line L column K:
// what" to the build messages (and, with flag bit 0, to the log).
//
// The state lives in the parser record ({connection, state}): a block of the
// connection's allocator, made at the first check and kept for the next,
// with what the kernel keeps beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "abi/kernel_records.h"

namespace qel::kernel {

class Connection;

// Answers of a line.
inline constexpr int32_t parser_ok = 0;
inline constexpr int32_t parser_stopped = -1;
inline constexpr int32_t parser_complete = -2;
inline constexpr int32_t parser_open = -3;
inline constexpr int32_t parser_line_too_long = -4;
inline constexpr std::string_view parser_quit_line = ";_q_U_i_T_;";
inline constexpr std::size_t parser_longest_line = 4096;

class Parser {
 public:
  explicit Parser(Connection& conn);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Starts a check on the record (its connection set to this one): the
  // state made on first use, then emptied. Nonzero without memory.
  int32_t init(appa_parser* p);
  // One line; the answers above. -3 for a record without state.
  int32_t feed(appa_parser* p, std::string_view line, int32_t flags);
  // Checks every line of a method object with its own parser record, then
  // the quit line: 0 when complete, else the position of the first failure
  // (or of the statement or method left open); -1 for an unusable object.
  int32_t parse(rsk_method* method);
  // Appends one text item per declared argument, in order (named by the
  // argument, holding NUM or CHAR), and answers their number. With a name,
  // the parsed method must have that name (a method without its opening
  // line has none and matches any). Negative for a record without state or
  // another method's name, or when the list cannot take the items.
  int32_t args_to_list(const appa_parser* p, const char* name, int32_t length, void* list);
  // Ends a check: the build messages copied into `messages` (at most its
  // size; its length set, 0 without a state), then the state freed. Nonzero
  // for a null record.
  int32_t term(appa_parser* p, counted_str* messages);
  // Frees the record's state; the record then has none.
  void release(appa_parser* p);

 private:
  struct Check;
  Check* check_of(const appa_parser* p) const;
  int32_t statement(Check& k, int32_t flags);
  void fail(Check& k, int32_t line, int32_t column, std::string_view what, int32_t flags);

  Connection& conn_;
  std::unordered_map<const rsk_parser_state*, std::unique_ptr<Check>> checks_;
};

// Frees the parser state a method object holds (when the object is retired).
void release_parser_state(Connection& conn, rsk_method* method);

}  // namespace qel::kernel
