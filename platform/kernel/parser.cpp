// The method parser over the kernel's line language.
#include "platform/kernel/parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"

namespace qel::kernel {
namespace {

// A column fills the low 8 bits of a position, so it stops at 255 and cannot carry into the line
// number.
constexpr int32_t kColumnLimit = 255;
// It must fit a counted text's 16-bit size field, to which `MessageArea` casts it.
constexpr std::size_t kMessageCapacity = 2048;

// The casts to `unsigned char` matter: `std::isspace` is undefined for a negative `char`, as bytes
// above 127 can be.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The words of a statement, its closing `;` left out.
std::vector<std::string> words(std::string_view statement) {
  // Only one `;` goes, and only as the very last character, so a caller trims first. `arg x num ;`
  // gives `arg`, `x`, `num`; a lone `;` gives no words, which `statement` must allow for.
  if (!statement.empty() && statement.back() == ';') statement.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < statement.size()) {
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
    std::size_t j = i;
    while (j < statement.size() && !std::isspace(static_cast<unsigned char>(statement[j]))) ++j;
    // Trailing blanks leave `j` equal to `i`, and no empty word is added.
    if (j > i) out.emplace_back(statement.substr(i, j - i));
    i = j;
  }
  return out;
}

int32_t position(int32_t line, int32_t column) {
  return line * 256 + std::clamp(column, 1, kColumnLimit);
}

// A message area a counted text of the state shows. Its holder may empty
// the text or write into it (the action editor appends its own messages), so
// the text's length, not a count of ours, says where the next message goes;
// a byte beyond the capacity keeps the text NUL-terminated.
struct MessageArea {
  std::array<char, kMessageCapacity + 1> bytes{};
  void show_empty(counted_str* shown) {
    bytes[0] = '\0';
    *shown = {static_cast<uint16_t>(kMessageCapacity), 0, bytes.data()};
  }
  // Appends at the length the holder left and cuts off what does not fit: with 2040 bytes used, a
  // 30-byte message keeps its first 8. Once the area is full, further messages add nothing.
  void add(std::string_view text, counted_str* shown) {
    const std::size_t used = std::min<std::size_t>(shown->length, kMessageCapacity);
    const std::size_t n = std::min(text.size(), kMessageCapacity - used);
    std::copy_n(text.data(), n, bytes.data() + used);
    bytes[used + n] = '\0';
    *shown = {static_cast<uint16_t>(kMessageCapacity), static_cast<uint16_t>(used + n),
              bytes.data()};
  }
};

// Whether a trimmed line is a whole method line: the word `method` and a
// closing `;`.
bool is_method_line(std::string_view text) {
  constexpr std::string_view kWord = "method";
  // The size test also guarantees a character after the word, which is read below. `method;`
  // passes; `methods;` fails because an `s` follows.
  if (text.size() <= kWord.size() || text.back() != ';') return false;
  for (std::size_t i = 0; i < kWord.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kWord[i]) return false;
  const char after = text[kWord.size()];
  return after == ';' || std::isspace(static_cast<unsigned char>(after));
}

}  // namespace

// What the kernel keeps beside a state block.
struct Parser::Check {
  // Number of the last line fed. It stays 0 after a header line, so the next line is 1.
  int32_t line_no = 0;
  bool fed = false;  // a line was fed since the init
  bool method_open = false;
  int32_t method_line = 0;
  std::string method_name;
  // Lines are kept raw with their numbers, so that a failure's column counts from the start of the
  // source line and not from its trimmed text.
  std::vector<std::pair<int32_t, std::string>> pending;  // a statement's lines so far
  bool stopped = false;
  bool quit = false;
  // Position of the earliest failure, 0 while there is none; later failures leave it alone.
  int32_t first_failure = 0;
  std::vector<std::pair<std::string, std::string>> args;  // name, NUM or CHAR
  MessageArea build, log;
  rsk_parser_state* state = nullptr;
};

Parser::Parser(Connection& conn) : conn_(conn) {}
// Defined here because destroying the map's `unique_ptr<Check>` needs the complete `Check`, which
// the header only declares.
Parser::~Parser() = default;

// The state's address is only a key here. A state this parser did not make is not in the map and
// counts as no state.
Parser::Check* Parser::check_of(const appa_parser* p) const {
  if (p == nullptr || p->state == nullptr) return nullptr;
  const auto it = checks_.find(p->state);
  return it != checks_.end() ? it->second.get() : nullptr;
}

// A record that already has a state keeps its block and its `Check`; only their contents are
// reset, so the record can be checked again and again without new allocations.
int32_t Parser::init(appa_parser* p) {
  if (p == nullptr) return 1;
  p->conn = conn_.record();
  Check* k = check_of(p);
  if (k == nullptr) {
    auto* state = conn_.make<rsk_parser_state>();
    if (state == nullptr) return 1;
    try {
      k = checks_.emplace(state, std::make_unique<Check>()).first->second.get();
    } catch (...) {
      // The record has not been given the block yet, so freeing it here leaves no dangling pointer
      // behind.
      conn_.release(state);
      return 1;
    }
    p->state = state;
  }
  rsk_parser_state* state = p->state;
  *k = Check{};
  // The reset above cleared this pointer and the message bytes, so the state is linked and its
  // texts shown anew only after it. The texts point into the `Check`, which the map holds by
  // pointer so that its address stays put when the map grows.
  k->state = state;
  state->stats = {};
  k->build.show_empty(&state->build_msg);
  k->log.show_empty(&state->log_msg);
  return 0;
}

// Only records the failure; the caller chooses what the line answers, and the check goes on with
// the next line.
void Parser::fail(Check& k, int32_t line, int32_t column, std::string_view what, int32_t flags) {
  ++k.state->stats.failed;
  if (k.first_failure == 0) k.first_failure = position(line, column);
  const std::string message = "line " + std::to_string(line) + " column " +
                              std::to_string(std::clamp(column, 1, kColumnLimit)) + ": " +
                              std::string(what) + "\n";
  k.build.add(message, &k.state->build_msg);
  if ((flags & 1) != 0) k.log.add(message, &k.state->log_msg);
}

int32_t Parser::feed(appa_parser* p, std::string_view line, int32_t flags) {
  Check* k = check_of(p);
  if (k == nullptr || k->quit) return parser_open;
  // Tested before the quit line is recognised, so after `stop;` the quit line answers -1 as well.
  if (k->stopped) return parser_stopped;
  const std::string_view text = trim(line);
  // A method line fed first is line 0, so that the lines after it keep the
  // numbers of the source they came from (the action editor feeds the
  // header before line 1).
  const bool header = !k->fed && line.size() <= parser_longest_line && is_method_line(text);
  // Set for a comment or blank line too: a method line that follows one is numbered normally, not
  // 0.
  k->fed = true;
  if (!header) ++k->line_no;
  if (line.size() > parser_longest_line) {
    // The line is dropped without joining the pending statement, but the failure it records makes
    // the quit line answer a position.
    fail(*k, k->line_no, 1, "a line over 4096 characters", flags);
    return parser_line_too_long;
  }
  // The quit line ends in `;`, so it has to be caught before the statement handling. It counts
  // even in the middle of an unfinished statement, which then stays pending and makes the answer
  // -3.
  if (text == parser_quit_line) {
    k->quit = true;
    if (k->first_failure != 0) return k->first_failure;
    return k->pending.empty() && !k->method_open ? parser_complete : parser_open;
  }
  // A comment between the lines of a statement is skipped and leaves the pending lines as they
  // are.
  if (text.empty() || text.front() == '*' || text.starts_with("//")) return parser_ok;
  k->pending.emplace_back(k->line_no, std::string(line));
  if (text.back() != ';') return parser_ok;
  return statement(*k, flags);
}

int32_t Parser::statement(Check& k, int32_t flags) {
  // Taking the lines out first means no return below leaves them pending. `feed` adds a line just
  // before the call, so there is at least one.
  const auto lines = std::exchange(k.pending, {});
  const int32_t first_line = lines.front().first;
  std::string joined;
  // The added blank keeps the last word of one line apart from the first of the next: `arg x` and
  // `num;` join to `arg x num;`.
  for (const auto& [n, raw] : lines) joined += std::string(trim(raw)) + " ";
  const std::vector<std::string> w = words(trim(joined));
  const std::string head = w.empty() ? "" : lower(w.front());

  if (head == "method") {
    if (k.method_open) {
      fail(k, first_line, 1, "a method is already open", flags);
      return position(first_line, 1);
    }
    k.method_open = true;
    k.method_line = first_line;
    // The name keeps its case; a bare `method;` leaves it empty, and `args_to_list` then accepts
    // any name.
    k.method_name = w.size() > 1 ? w[1] : "";
    return parser_ok;
  }
  // With further words, `endmethod` is not special and goes through the balance check like other
  // statements.
  if (head == "endmethod" && w.size() == 1) {
    if (k.method_open) {
      k.method_open = false;
      return parser_ok;
    }
    return k.first_failure == 0 ? parser_complete : parser_open;
  }
  if (head == "stop" && w.size() == 1) {
    k.stopped = true;
    return parser_stopped;
  }

  // Parentheses and double quotes must balance; a parenthesis inside quotes
  // does not count.
  bool quoted = false;
  // Each quote overwrites this. Quotes pair up in order, so when one is left over the last one
  // seen is the one that opened. The quoted state runs on across the statement's lines.
  std::pair<int32_t, int32_t> quote_at{0, 0};
  std::vector<std::pair<int32_t, int32_t>> open;
  for (const auto& [n, raw] : lines) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const int32_t column = static_cast<int32_t>(std::min<std::size_t>(i + 1, kColumnLimit));
      const char ch = raw[i];
      if (ch == '"') {
        quoted = !quoted;
        quote_at = {n, column};
      } else if (!quoted && ch == '(') {
        open.emplace_back(n, column);
      } else if (!quoted && ch == ')') {
        if (open.empty()) {
          fail(k, n, column, "unbalanced parentheses", flags);
          return position(n, column);
        }
        open.pop_back();
      }
    }
  }
  if (quoted || !open.empty()) {
    // An open quote is reported ahead of an open parenthesis, since it hides the parentheses after
    // it.
    const auto [n, column] = quoted ? quote_at : open.back();
    fail(k, n, column, quoted ? "unbalanced double quotes" : "unbalanced parentheses", flags);
    return position(n, column);
  }
  if (head == "arg") {
    // Exactly three words are required, so `w[1]` below exists whenever the type is accepted.
    const std::string type = w.size() == 3 ? lower(w[2]) : "";
    if (type != "num" && type != "char") {
      fail(k, first_line, 1, "an argument wants a name and num or char", flags);
      return position(first_line, 1);
    }
    k.args.emplace_back(w[1], type == "num" ? "NUM" : "CHAR");
  }
  // Reached by balanced statements, `arg` included; `method`, `endmethod` and `stop` return
  // earlier and are not counted.
  ++k.state->stats.compiled;
  return parser_ok;
}

int32_t Parser::parse(rsk_method* method) {
  if (method == nullptr || method->line_count < 0 ||
      (method->line_count > 0 && method->lines == nullptr))
    return -1;
  if (init(&method->parser) != 0) return -1;
  for (int32_t i = 0; i < method->line_count; ++i) {
    const counted_str& line = method->lines[i];
    // The answers are ignored because the `Check` gathers the outcome. A line without text is fed
    // as an empty one, so the lines after it keep their numbers.
    feed(&method->parser,
         line.text != nullptr ? std::string_view(line.text, line.length) : std::string_view(), 0);
  }
  const Check* k = check_of(&method->parser);
  const bool stopped = k->stopped;
  const int32_t quit = feed(&method->parser, parser_quit_line, 0);
  // A recorded failure wins even over `stop;`. Without one, a stopped method counts as complete
  // although it was never closed.
  if (k->first_failure != 0) return k->first_failure;
  if (quit == parser_complete || stopped) return 0;
  // Left open: where the open statement, else the method, began.
  return position(!k->pending.empty() ? k->pending.front().first : k->method_line, 1);
}

int32_t Parser::args_to_list(const appa_parser* p, const char* name, int32_t length, void* list) {
  const Check* k = check_of(p);
  if (k == nullptr || list == nullptr) return -1;
  // A null name or a length of 0 skips the comparison.
  if (name != nullptr && length > 0 && !k->method_name.empty() &&
      !def_names_equal({name, static_cast<std::size_t>(length)}, k->method_name))
    return -1;
  std::vector<DefItem> items;
  for (const auto& [arg, type] : k->args) items.push_back(DefItem::make_text(arg, type));
  auto& lists = conn_.host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  if (Def(std::move(items)).to_list(lists, list) != 0) return -1;
  return static_cast<int32_t>(k->args.size());
}

int32_t Parser::term(appa_parser* p, counted_str* messages) {
  if (messages != nullptr) {
    const Check* k = check_of(p);
    const counted_str* built = k != nullptr ? &k->state->build_msg : nullptr;
    // Bounded by the message, the caller's room and the area itself: 300 bytes of messages into a
    // size of 200 copies 200. No NUL is added; the length alone marks the end.
    const std::size_t n =
        built != nullptr && messages->text != nullptr
            ? std::min<std::size_t>({built->length, messages->size, kMessageCapacity})
            : 0;
    // The caller's counted text names bytes it gave to be written.
    if (n > 0) std::copy_n(built->text, n, const_cast<char*>(messages->text));
    messages->length = static_cast<uint16_t>(n);
  }
  if (p == nullptr) return 1;
  // Must follow the copy, as the message bytes live in the `Check` that is freed here.
  release(p);
  return 0;
}

void Parser::release(appa_parser* p) {
  if (p == nullptr || p->state == nullptr) return;
  checks_.erase(p->state);
  conn_.release(p->state);
  // Clearing the pointer makes a second release do nothing and lets `init` make a new state.
  p->state = nullptr;
}

void release_parser_state(Connection& conn, rsk_method* method) {
  if (method != nullptr) conn.parser().release(&method->parser);
}

}  // namespace qel::kernel
