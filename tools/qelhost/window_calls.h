// Calling the window methods of a display module from qelhost, as `wm` and
// the module scripts of `run` do: the modules' method tables by slot and
// name, the arguments of a call as the command line gives them, and a
// session of one object (init when it starts, term when it ends) whose
// calls print what they came to: the method's result, its return code and
// message or its numeric answer, the display calls it made and the host's
// log lines it wrote; and the window table with each open window's frame
// view.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/modules/loader.h"
#include "platform/host/modules/window_methods.h"
#include "tools/qelhost/list_files.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

// A method of a display module's table. The driver passes the method's
// result arguments itself: none, the numeric answer (a list identifier), or
// the return code and the message; the command line gives the rest.
struct WindowMethod {
  enum class Results { none, answer, code_and_message };
  int32_t slot;
  const char* name;
  Results results;
  // What the method takes by reference (code 9) at each ARG position: 'o'
  // an object, 'l' a host list, any other character neither. The host
  // passes both alike, and a method reads what it expects there, so the
  // other one is refused before the call.
  const char* references = "";
};

struct WindowModule {
  const char* name;
  std::span<const WindowMethod> methods;
};

// The display module of that name; null for any other module.
const WindowModule* find_window_module(std::string_view name);

// The method a word names: its slot number or its name, case-blind. Null
// with the reason for a word that names none, and for init and term, which
// the session runs itself.
const WindowMethod* find_window_method(const WindowModule& module, std::string_view word,
                                       std::string& problem);

// One argument of a window method as the command line gives it.
struct WindowArg {
  enum class Kind {
    text,     // --text T: a character value (code 1)
    integer,  // --int N: a number the method reads as an int32 (code 4)
    list_id,  // --id N: a list identifier (code 3)
    list,     // --list FILE.xml: a host list read from the file (code 9)
    object,   // --object: a second object of the module (code 9)
  };
  Kind kind = Kind::text;
  std::string value;  // the text, or the list file
  int32_t number = 0;
};

// The arguments from words[from] on; false with the reason for a word that
// is none, or a value that is missing or malformed.
bool parse_window_args(const std::vector<std::string>& words, std::size_t from,
                       std::vector<WindowArg>& args, std::string& problem);

// How a call came out.
struct WindowOutcome {
  enum class Kind {
    ok,           // result 0, and return code 0 where the method sets one
    return_code,  // result 0 with another return code
    failed,       // another result, or the call could not be made
  };
  Kind kind = Kind::failed;
  std::string why;  // for return_code and failed: what went wrong, in words
};

// The window table, with the frame view of each open window.
void print_window_table(qel::platform::Host& host);
// Each line of the text, indented by `indent` blanks.
void print_indented(const std::string& text, int indent);

// One object of a display module with the calls made on it. The lists read
// for --list arguments and the further objects of --object arguments live
// until the session ends, since a module may keep them.
class WindowSession {
 public:
  explicit WindowSession(qel::platform::Host& host, const Options& options);
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // Loads the module; false with the reason when it cannot be loaded, its
  // entry did not run, or it is no display module.
  bool load(const std::string& module, std::string& problem);
  const WindowModule& module() const { return *module_; }

  // Makes the object and runs init; prints "init: result N". False when
  // init does not answer 0 (the reason in `problem`).
  bool init(std::string& problem);
  // Runs term once, if init ran; prints "term: result N".
  int32_t term();

  // Checks the arguments the method takes by reference and reads their
  // list files (a relative name from `base`); false with the reason, and
  // nothing is called.
  bool prepare(const WindowMethod& method, const std::vector<WindowArg>& args,
               const std::filesystem::path& base, const std::string& where, std::string& problem);
  // Calls the method with arguments prepare() took and prints what it came
  // to.
  WindowOutcome call(const WindowMethod& method, const std::vector<WindowArg>& args);

  // The window table, with the frame view of each open window.
  void print_windows();
  // Every list read for --list so far, as list XML.
  void print_lists();

  qel::platform::Host& host() { return host_; }
  slist_ctx* lists() const { return ctx_; }
  host_pool* pool() const { return list_session_.pool; }

 private:
  qel::platform::Host& host_;
  const Options& options_;
  ListSession list_session_;
  qel::platform::ModuleLoader loader_;
  const qel::platform::LoadedModule* loaded_ = nullptr;
  const WindowModule* module_ = nullptr;
  slist_ctx* ctx_ = nullptr;
  std::unique_ptr<qel::platform::WindowObject> object_;
  bool initialised_ = false;
  std::vector<std::unique_ptr<qel::platform::WindowObject>> others_;
  struct ReadList {
    std::string where;  // what read it: the command line, or a script's line
    std::string file;
    SLIST* list;
  };
  std::vector<ReadList> read_;
  std::vector<SLIST*> pending_;  // the lists prepare() read for the next call
};

// Prints each line of a text indented by `indent` spaces.
void print_indented(const std::string& text, int indent);

}  // namespace qelhost
