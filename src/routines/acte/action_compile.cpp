// The parser's environment, the compile of an action and its build.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "abi/host_object.h"
#include "abi/host_services.h"
#include "src/routines/acte/acte.h"
#include "src/routines/acte/acte_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/module_entry.h"

namespace {

// The work buffer of a compile comes from the host allocator.
constexpr uint64_t kWorkFlags = 0x2004;
constexpr uint64_t kFreeFlags = 4;
// Room for the closing lines at least.
constexpr int32_t kWorkMinimum = 64;

// The engines action_env_open made, each with the record it was made for:
// the editor ends them itself, and only through that record.
struct MadeEngine {
  const acte_env* env;
  const rskcon* engine;
  // Both addresses must match, so a record whose conn has come to point at another engine does not
  // count as that engine's owner.
  bool operator==(const MadeEngine&) const = default;
};
std::mutex g_engines_mutex;
std::vector<MadeEngine> g_made_engines;

void remember_engine(const acte_env* env, const rskcon* engine) {
  std::lock_guard lock(g_engines_mutex);
  g_made_engines.push_back({env, engine});
}

// The caller holds g_engines_mutex. std::mutex is not recursive, so taking it here as well would
// deadlock acte_env_owns_engine.
bool made_here(const acte_env* env) {
  return std::find(g_made_engines.begin(), g_made_engines.end(), MadeEngine{env, env->conn}) !=
         g_made_engines.end();
}

// True when the record's engine was made here; it is forgotten.
bool forget_engine(const acte_env* env) {
  // Search and erase stay under one lock, so of two callers for the same pair only one gets true
  // and goes on to end the engine.
  std::lock_guard lock(g_engines_mutex);
  const auto it =
      std::find(g_made_engines.begin(), g_made_engines.end(), MadeEngine{env, env->conn});
  if (it == g_made_engines.end()) return false;
  g_made_engines.erase(it);
  return true;
}

const int32_t* selector_of(const rskcon* engine) {
  return engine != nullptr ? engine->msg_selector : nullptr;
}

// The failure line of the log, with the buffer's whole text; only when a
// buffer was given.
void diagnose(const counted_str* messages) {
  if (messages == nullptr || messages->text == nullptr) return;
  host_diag_printf("QELACTE:%*s", int32_t{messages->length}, messages->text);
}

// The compile's work buffer: grown on demand, given back once.
class WorkBuffer {
 public:
  WorkBuffer() = default;
  // A copy would own the same text_ and free it a second time.
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  // Covers the early returns of action_compile, which leave at several points with the buffer
  // still held.
  ~WorkBuffer() { release(); }

  // Holds at least `size` bytes (its contents are not kept); false without
  // memory, the buffer then gone.
  bool hold(int32_t size) {
    if (size <= size_) return true;
    // The old block goes before the new one is requested, so a caller must write its text anew
    // after each hold.
    release();
    host_allocator* a = mcn_host_object != nullptr ? mcn_host_object->host_alloc : nullptr;
    // A 10-character first line with a short header may ask for only a few bytes, but gets 64.
    // That leaves room for "endmethod;" and its NUL, 11 bytes, which action_compile writes later
    // without another hold.
    size = std::max(size, kWorkMinimum);
    text_ = a != nullptr ? static_cast<char*>(a->alloc(a, static_cast<uint64_t>(size), kWorkFlags))
                         : nullptr;
    // Size and pointer change together: after a failed allocation the size is 0, so the next hold
    // tries again instead of trusting an old size.
    size_ = text_ != nullptr ? size : 0;
    return text_ != nullptr;
  }
  char* text() const { return text_; }
  int32_t size() const { return size_; }

 private:
  void release() {
    if (text_ == nullptr) return;
    host_allocator* a = mcn_host_object->host_alloc;
    a->free(a, text_, 0, kFreeFlags);
    text_ = nullptr;
    size_ = 0;
  }
  char* text_ = nullptr;
  int32_t size_ = 0;
};

// Only the length is reset; the bytes and the capacity stay, and the next appended message starts
// at the front.
void empty(counted_str* buffer) {
  if (buffer != nullptr) buffer->length = 0;
}

// The header fed first: the method's name, description and kind word.
int32_t header_bound(const int32_t* selector, const acte_rec* rec, const char* kind_word) {
  const char* text = nullptr;
  int32_t length = 0;
  if (msg_lookup(selector, 668, 7965, &text, &length) != 0) length = 0;
  // Raw template length plus the inserted values, negative lengths counted as 0. A template of 30
  // characters, a name of 4, a description of 10 and the word PRICE give 49.
  return length + std::max<int32_t>(rec->name.length, 0) + std::max<int32_t>(rec->desc_length, 0) +
         static_cast<int32_t>(std::strlen(kind_word));
}

}  // namespace

int32_t acte_env_owns_engine(const acte_env* env) {
  if (env == nullptr || env->conn == nullptr) return 0;
  std::lock_guard lock(g_engines_mutex);
  return made_here(env) ? 1 : 0;
}

// With load 0 the engine argument is ignored and the parser is started again on the engine already
// in env->conn; action_compile uses it this way before each compile. `made` then stays false, so a
// failed start leaves that engine in place for acte_env_close.
int32_t action_env_open(int32_t load, acte_env* env, rskcon* engine, counted_str* messages) {
  const int32_t* selector = nullptr;
  bool made = false;
  if (load != 0) {
    // The editor calls slots of both appendages; loading A does not serve C.
    if (host_kernel_appendage_load(acte_appendage_a_id, "QELRISKA", 1) != 0 ||
        host_kernel_appendage_load(acte_appendage_c_id, "QELRISKC", 1) != 0) {
      acte_append_message(messages, selector, 598, 7938);
      diagnose(messages);
      return acte_no_parser;
    }
    if (engine == nullptr) {
      // The new engine comes back through the local pointer; a zero status with a null pointer
      // also counts as failure.
      if (appa_engine_init(&engine, 0, nullptr, nullptr) != 0 || engine == nullptr) {
        acte_append_message(messages, selector, 598, 7947);
        return acte_no_parser;
      }
      made = true;
      remember_engine(env, engine);
    }
    env->conn = engine;
    selector = selector_of(engine);
  } else {
    selector = selector_of(env->conn);
  }
  if (appa_parser_init(env) == 0) return 0;
  acte_append_message(messages, selector, 598, 7939);
  diagnose(messages);
  if (made) {
    // An engine nobody else knows of is not left behind.
    forget_engine(env);
    // forget_engine finds its pair through env->conn, so conn may be cleared only after that call.
    appa_engine_term(engine);
    env->conn = nullptr;
  }
  return acte_no_parser;
}

int32_t acte_env_close(acte_env* env, counted_str* messages) {
  // A record never opened has nothing to end.
  if (env == nullptr || (env->conn == nullptr && env->state == nullptr)) return 0;
  appa_parser_term(env, messages);
  // The parser has been ended by now, while conn was still set. An engine the caller supplied is
  // not in the list, so it is neither ended nor detached here.
  if (env->conn != nullptr && forget_engine(env)) {
    appa_engine_term(env->conn);
    env->conn = nullptr;
  }
  return 0;
}

// Sorts one feed's answer: 0 and -1 go on, -2 ends the source early but still counts as compiled,
// everything else is an error. A positive answer becomes the position, -3 keeps the position
// already there, and other negatives set it to -1.
int32_t acte_compile_line_check(const int32_t* selector, int32_t answer, int32_t line,
                                int32_t* position, counted_str* messages) {
  // -1 passes here because more lines may follow; action_compile tests it again once the last line
  // has been fed.
  if (answer == 0 || answer == -1) return 0;
  if (answer == -2) {
    acte_append_message(messages, selector, 598, 7943, line);
    return acte_compiled_early_end;
  }
  if (answer > 0) {
    *position = answer;
  } else if (answer != -3) {
    *position = -1;
  }
  return acte_errors;
}

int32_t acte_compile_end_check(const int32_t* selector, int32_t answer, int32_t lines,
                               int32_t closing_length, int32_t* position, counted_str* messages) {
  // Here -2 is the good outcome: the parser reports its end after the closing lines, and the
  // position becomes the number of source lines.
  if (answer == -2) {
    *position = lines;
    return 0;
  }
  if (answer == -1) {
    *position = lines * 256 + closing_length;
    // The position packs line and column as line * 256 + length: 3 source lines and the 10
    // characters of "endmethod;" give 778.
    acte_append_message(messages, selector, 598, 7944);
    return acte_compiled_early_end;
  }
  if (answer == 0) {
    *position = lines;
    acte_append_message(messages, selector, 598, 7945);
    acte_append_message(messages, selector, 598, 7946);
  } else if (answer > 0) {
    *position = answer;
  }
  return acte_errors;
}

int32_t action_compile(acte_env* env, host_text* text, acte_rec* rec, int32_t flags) {
  const int32_t* selector = selector_of(env->conn);
  const char* kind = rec->kind.text != nullptr ? rec->kind.text : rec->kind_text;
  // Without a kind the letter is a blank, for which acte_kind_word answers NONE.
  const char kind_letter = rec->kind.length > 0 ? kind[0] : ' ';
  const char* kind_word = acte_kind_word(kind_letter);
  // Only the lowest bit reaches the parser. acte_build passes its interactive argument here, so 1
  // gives 1 and 2 gives 0.
  const int32_t flag = flags & 1;
  counted_str* messages = rec->build_msg;

  if (action_env_open(0, env, nullptr, messages) != 0) return acte_no_parser;
  // Emptied only after the parser has started, so that a failure message from action_env_open
  // remains for the caller.
  empty(rec->build_msg);
  empty(rec->log_msg);
  rec->compile_position = 0;
  host_text_rewind(text, -5);

  WorkBuffer work;
  int32_t result = 0;
  int32_t answer = 0;
  int32_t lines = 0;
  int32_t last_length = 0;
  const char* chars = nullptr;
  int32_t reserved = 0;
  int32_t length = 0;
  while (host_text_next_line(text, &chars, &reserved, &length, 0) == 0) {
    ++lines;
    // A negative length counts as 0, and trailing blanks are dropped; an all-blank line is still
    // fed, as an empty string, and still counted.
    int32_t n = std::max(length, 0);
    while (n > 0 && chars[n - 1] == ' ') --n;
    // The buffer holds the header and each line with its NUL; the header
    // is formatted one below the size so that its NUL fits too.
    const int32_t needed = std::max(lines == 1 ? header_bound(selector, rec, kind_word) : 0, n) + 1;
    // The first pass must fit the header as well as the line: a bound of 49 and a line of 20 ask
    // for 50 bytes. Later passes ask only for their own line plus the NUL.
    if (!work.hold(needed)) {
      acte_append_message(messages, selector, 598, 7942);
      return acte_no_memory;
    }
    if (lines == 1) {
      const int32_t h =
          msg_format(selector, work.text(), work.size() - 1, 668, 7965, int32_t{rec->name.length},
                     rec->name.name, int32_t{rec->desc_length}, rec->desc,
                     static_cast<int32_t>(std::strlen(kind_word)), kind_word);
      work.text()[h] = '\0';
      // The header is fed ahead of the first line but not counted in `lines`, which therefore
      // matches the editor's own numbering.
      appa_parser_feed(env, work.text(), kind_letter, flag);
    }
    std::memcpy(work.text(), chars, static_cast<std::size_t>(n));
    work.text()[n] = '\0';
    answer = appa_parser_feed(env, work.text(), kind_letter, flag);
    last_length = n;
    result = acte_compile_line_check(selector, answer, lines, &rec->compile_position, messages);
    if (result != 0) break;
  }
  // Past this point work holds a buffer, since a pass through the loop either obtained one or
  // returned; the closing line below depends on that.
  if (lines == 0) return acte_no_lines;
  if (result != 0 && result != acte_compiled_early_end) return result;
  if (answer == -1) {
    acte_append_message(messages, selector, 598, 7944);
    rec->compile_position = lines * 256 + last_length;
    return acte_stopped_at_last_line;
  }

  const int32_t closing_length =
      host_util_snprintf(work.text(), work.size(), "%s", acte_closing_line);
  answer = appa_parser_feed(env, work.text(), kind_letter, flag);
  // The quit line goes in only when the closing line was answered with 0; any other answer goes
  // straight to the end check.
  if (answer == 0) answer = appa_parser_feed(env, acte_quit_line, kind_letter, flag);
  // A zero from the end check leaves an early end found in the loop standing; a nonzero one
  // replaces it.
  if (const int32_t end = acte_compile_end_check(selector, answer, lines, closing_length,
                                                 &rec->compile_position, messages);
      end != 0)
    result = end;

  // A text the parser accepted can still fail on its counts. Both tests run, so one compile may
  // append both messages.
  if (result == 0 || result == acte_compiled_early_end) {
    const rsk_parser_stats* stats = env->state != nullptr ? &env->state->stats : nullptr;
    if (host_stat_count('s', stats) < 1) {
      acte_append_message(messages, selector, 598, 7948);
      result = acte_errors;
    }
    if (const int32_t failed = host_stat_count('f', stats); failed > 0) {
      acte_append_message(messages, selector, 598, 7949, failed);
      result = acte_errors;
    }
  }
  return result;
}

// Returns acte_no_lines for an empty text and 0 otherwise, even when the compile failed; callers
// learn the outcome from not_built.
int32_t acte_build(const int32_t* selector, slist_ctx* ctx, void* window, host_text* text,
                   acte_rec* rec, acte_env* env, int32_t interactive) {
  counted_str* messages = rec->build_msg;
  if (host_text_line_count(text) < 1) {
    empty(messages);
    acte_append_message(messages, selector, 667, 1114);
    if (interactive != 0) acte_ask_text(ctx, window, messages, "E", 1150, 1160);
    if (ctx != nullptr) {
      // At most 200 characters are copied and the rest is blanked: a message of 30 is followed by
      // 170 blanks. This comes after the dialog, which blanks the line itself.
      const int32_t n = messages != nullptr && messages->text != nullptr
                            ? std::min<int32_t>(messages->length, acte_message_line_size)
                            : 0;
      if (n > 0) std::memcpy(ctx->message, messages->text, static_cast<std::size_t>(n));
      std::memset(ctx->message + n, ' ', static_cast<std::size_t>(acte_message_line_size - n));
    }
    return acte_no_lines;
  }
  if (interactive != 0)
    msg_put_note(selector, 667, 1113, int32_t{rec->name.length}, rec->name.name);

  const int32_t r = action_compile(env, text, rec, interactive);
  if (r == acte_compiled || r == acte_compiled_early_end) {
    rec->not_built = 0;
    rec->not_saved = 1;
    host_edit_modified(text, 2);
  } else {
    rec->not_built = 1;
  }
  if (interactive != 0) {
    if (r == acte_errors || r == acte_stopped_at_last_line) {
      // The dialog blanks the message line: the result's line is put there
      // once the dialog is done.
      char line[acte_message_line_size];
      acte_build_message(r, rec, ctx != nullptr ? line : nullptr);
      // acte_build_message may still log build_msg, so the buffer is reused for the dialog's
      // sentence only after that call.
      empty(messages);
      if (rec->compile_position > 0)
        acte_append_message(messages, selector, 667, 1173, rec->compile_position);
      else
        acte_append_message(messages, selector, 667, 1174);
      acte_ask_text(ctx, window, messages, "E", 1150, 1160);
      // For the two results handled here acte_build_message has filled all 200 bytes of `line`.
      if (ctx != nullptr) std::memcpy(ctx->message, line, sizeof line);
    } else {
      // A user who asked for the build is told how it went: built, or no
      // parser.
      acte_build_message(r, rec, ctx != nullptr ? ctx->message : nullptr);
    }
    empty(messages);
  }
  // VARLIST holds this build's arguments, not those of every build before.
  if (rec->varlist != nullptr)
    host_slist_delete(rec->varlist, slist_keep_list | slist_with_sublists, ctx);
  // Reached after a failed compile too, so VARLIST never keeps the arguments of an earlier build.
  appc_parser_args_list(env, ctx, nullptr, 0, rec->varlist);
  return 0;
}

namespace {

// A message of table 598 into the message line, blank-padded.
template <class... Args>
void to_line(char* line, int32_t number, Args... args) {
  if (line == nullptr) return;
  const int32_t n = msg_format(nullptr, line, acte_message_line_size, 598, number, args...);
  std::memset(line + n, ' ', static_cast<std::size_t>(acte_message_line_size - n));
}

// A message buffer's text as it stands, one log entry.
void log_verbatim(const counted_str* buffer) {
  if (buffer == nullptr || buffer->text == nullptr || buffer->length == 0) return;
  // The length is capped at the capacity, so a count beyond it does not read past the buffer.
  host_util_log_line("%*s", int32_t{std::min(buffer->length, buffer->size)}, buffer->text);
}

}  // namespace

void acte_build_message(int32_t result, const acte_rec* rec, char* message_line) {
  const int32_t name_length = rec->name.length;
  const char* name = rec->name.name;
  const int32_t position = rec->compile_position;
  switch (result) {
    case acte_compiled:
    case acte_compiled_early_end:
      msg_put_note(nullptr, 598, 7941, name_length, name, position);
      to_line(message_line, 7930, name_length, name);
      return;
    case acte_errors:
    case acte_stopped_at_last_line:
      // 0 and -1 both mean that no position is known, which selects the messages without one.
      if (position > 0)
        msg_put(nullptr, 598, 7931, position);
      else
        msg_put(nullptr, 598, 7932);
      if (result == acte_stopped_at_last_line) {
        log_verbatim(rec->log_msg);
        log_verbatim(rec->build_msg);
      }
      msg_put(nullptr, 598, 7933);
      if (position > 0)
        to_line(message_line, 7934, position, name_length, name);
      else
        to_line(message_line, 7935, name_length, name);
      return;
    case acte_no_parser:
      msg_put(nullptr, 598, 7936, name_length, name);
      to_line(message_line, 7937, name_length, name);
      return;
    // acte_no_lines and acte_no_memory end here, with no note and the message line left as it was.
    default: return;
  }
}
