// One instance of a component class for qelhost call and run.
#include "tools/qelhost/component_instance.h"

#include <dlfcn.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "abi/host_statuses.h"
#include "platform/engine/component_engine.h"
#include "platform/engine/word_call.h"
#include "tools/qelhost/com_roads.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

namespace {
using DeleteFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref*);
// Index into the class object's ops of the entry that end() calls as a DeleteFn; the two must be
// changed together.
constexpr int delete_by_ref = 3;
}  // namespace

// On entry i is the index of the --via word itself; on success it is left on the road's word, so
// the caller's next step goes past both. A failure is told on stderr and leaves road as it was.
bool read_via(const Words& words, std::size_t& i, const char* command, Road& road) {
  constexpr const char* roads = "stub, forward, com or dispatch";
  if (i + 1 == words.size()) {
    std::fprintf(stderr, "qelhost: %s: --via needs a road: %s\n", command, roads);
    return false;
  }
  const std::string_view value = words[++i];
  if (value == "stub") {
    road = Road::stub;
  } else if (value == "forward") {
    road = Road::forward;
  } else if (value == "com") {
    road = Road::com;
  } else if (value == "dispatch") {
    road = Road::dispatch;
  } else {
    std::fprintf(stderr, "qelhost: %s: --via takes %s, not %.*s\n", command, roads,
                 static_cast<int>(value.size()), value.data());
    return false;
  }
  return true;
}

namespace {
// A name without a row in the module table counts as no component.
bool component_module(const std::string& name) {
  const qel::module_row* row = qel::find_module_row(name);
  return row != nullptr && row->role == qel::module_role::component;
}
}  // namespace

// Why a module did not load is dropped here; its absence shows only later, when make() finds no
// class of the wanted name.
void load_component_modules(qel::platform::Host& host, qel::platform::ModuleLoader& loader) {
  auto& classes = host.part<qel::platform::ComponentEngine>().classes();
  for (const std::string& name : loader.available()) {
    if (!component_module(name)) continue;
    std::string problem;
    classes.load_module(loader, name, problem);  // modules not built yet have no class
  }
}

// Matches by address: cls must point into a library's own classes array, since a copy of the
// record would be found in none. With class_count 3, the records at classes + 0 to classes + 2
// match and classes + 3 does not.
const zyt_typelib* typelib_holding(qel::platform::ModuleLoader& loader,
                                   const zyt_typelib_class* cls) {
  for (const std::string& name : loader.available()) {
    if (!component_module(name)) continue;
    // Loaded before: the record of that load, the module not started again.
    const qel::platform::LoadedModule& m = loader.load(name, qel::module_role::component);
    if (m.handle == nullptr) continue;
    const auto* library = static_cast<const zyt_typelib*>(dlsym(m.handle, zyt_typelib_symbol));
    if (library != nullptr && cls >= library->classes &&
        cls < library->classes + library->class_count)
      return library;
  }
  return nullptr;
}

// Each step needs the one before: the modules give the class, the class its type library, the
// environment the instance. A step that fails returns at once and leaves what was made to end(),
// which the destructor runs.
bool ComponentInstance::make(qel::platform::ModuleLoader& loader, const std::string& class_name,
                             std::string& error) {
  auto& engine = host_.part<qel::platform::ComponentEngine>();
  auto& classes = engine.classes();
  load_component_modules(host_, loader);
  const auto found = classes.find_class(class_name);
  if (!found) {
    error = "no component module makes the class " + class_name;
    return false;
  }
  typelib_class_ = classes.typelib_class(found->class_id);
  if (typelib_class_ == nullptr) {
    error = "the class " + class_name + " has no type library to find its methods in";
    return false;
  }
  // May come out null, which does not fail make(), unlike a missing class record.
  typelib_ = typelib_holding(loader, typelib_class_);
  if (engine.init_environment(&env_) != 0) {
    error = "the engine made no environment";
    return false;
  }
  // Set before the instance is made, so that a failing create still has its environment ended.
  env_made_ = true;
  const int32_t made = env_.comp_ops->create(&env_, &found->class_id, &ref_);
  if (made != 0 || ref_ == nullptr) {
    // Create may have written a reference although it answered a failure; cleared, so that end()
    // does not delete it.
    ref_ = nullptr;
    error = "no instance of " + class_name + " was made (status " + std::to_string(made) + ")";
    return false;
  }
  // Set on the only path that leaves ref_ non-null, which is what end() relies on when it uses
  // class_object_ unchecked.
  class_object_ = found->class_object;
  return true;
}

// A caller that wants the status calls end() first; the call here then finds nothing left and
// answers 0.
ComponentInstance::~ComponentInstance() {
  if (const int32_t ended = end(); ended != 0)
    std::fprintf(stderr, "qelhost: ending the instance answered %d\n", ended);
}

// The instance goes before the environment, because its delete entry is still handed env_. Both
// marks are cleared, so a second call does nothing and answers 0. The status is that of the delete
// alone.
int32_t ComponentInstance::end() {
  int32_t ended = 0;
  if (ref_ != nullptr) {
    ended = reinterpret_cast<DeleteFn>(const_cast<void*>(class_object_->ops[delete_by_ref]))(
        class_object_, &env_, ref_);
    ref_ = nullptr;
  }
  if (env_made_) env_.env_ops->end(&env_);
  env_made_ = false;
  return ended;
}

// Needs a non-null iface with a table; the answer is the release entry's own status, 0 for
// success.
int32_t release_interface(zyt_iface_object* iface, zyt_ctx* env) {
  using ReleaseFn = int32_t (*)(void* iface, zyt_ctx* env, void* reserved);
  constexpr int release_slot = 1;
  return reinterpret_cast<ReleaseFn>(const_cast<void*>(iface->ops[release_slot]))(iface, env,
                                                                                  nullptr);
}

// The first word the function gets is what it is called on: the instance reference for a stub, the
// interface object for a forwarder. Arguments that prepare_call refuses end in call.error with
// nothing called. A null function is not caught here, so callers test for it.
CallResult call_entry(qel::platform::ComponentClasses& classes, zyt_ctx* env, const void* function,
                      uintptr_t first, const zyt_typelib_method& method, std::string_view name,
                      const std::vector<std::string>& args, void** kept) {
  CallResult out;
  qel::platform::MethodCall& call = out.call;
  std::vector<uintptr_t> params;
  if (!qel::platform::prepare_call(method, name, args, params, call.error)) return out;
  qel::platform::call_with_reply(classes, env, function, first, method, name, params, call, kept);
  return out;
}

// Calls the method without arguments. The slot indexes the class's methods and is not checked, and
// make() must have succeeded. Clearing kept first lets the caller tell whether an interface was
// handed out; from the com and dispatch roads it is a COM object, to be given back with
// release_com_object.
CallResult ComponentInstance::call_keeping(std::size_t slot, Road road, void*& kept) {
  kept = nullptr;
  const zyt_typelib_class& cls = *typelib_class_;
  const zyt_typelib_method& method = cls.methods[slot];
  const std::string name = qel::platform::utf8_of(method.name);
  auto& classes = host_.part<qel::platform::ComponentEngine>().classes();
  switch (road) {
    case Road::com: return call_com(host_, ref_, cls, name, {}, &kept);
    case Road::dispatch: return call_dispatch(host_, ref_, cls, name, {}, &kept);
    case Road::stub: {
      // The stub table is indexed by the method's slot, not by its public number, so this road
      // also reaches methods that are not public.
      const void* stub = ref_->class_object != nullptr && ref_->class_object->stub_table != nullptr
                             ? ref_->class_object->stub_table[slot]
                             : nullptr;
      if (stub == nullptr) {
        CallResult none;
        none.call.error = "the instance has no stub for " + name;
        return none;
      }
      return call_entry(classes, &env_, stub, reinterpret_cast<uintptr_t>(ref_), method, name, {},
                        &kept);
    }
    case Road::forward: break;
  }
  // The forwarder of an interface object of the instance, released after
  // the call.
  CallResult refused;
  const std::string cannot = name + " cannot be called through its interface: ";
  // A forwarder sits at the public number less one, and entries 0 and 1 hold no methods (1 is the
  // release). With 5 methods the entries 2 to 5 pass, that is public numbers 3 to 6; number 2
  // gives entry 1 and is refused.
  const int64_t entry = static_cast<int64_t>(method.public_number) - 1;
  if (method.public_number < 0 || entry < 2 || entry > static_cast<int64_t>(cls.method_count)) {
    refused.call.error = cannot + "it is not a public method";
    return refused;
  }
  void* cell = nullptr;
  const int32_t queried = env_.env_ops->query_iface(ref_, &env_, &cls.iid, &cell);
  auto* iface = static_cast<zyt_iface_object*>(cell);
  if (queried != 0 || iface == nullptr || iface->ops == nullptr) {
    refused.call.error = cannot + "the engine made no interface object of the instance (status " +
                         std::to_string(queried) + ")";
    return refused;
  }
  CallResult done;
  // An empty forwarder is noted rather than returned on, so that the interface object is still
  // released below.
  if (iface->ops[entry] == nullptr)
    done.call.error = cannot + "its forwarder is empty";
  else
    done = call_entry(classes, &env_, iface->ops[entry], reinterpret_cast<uintptr_t>(iface), method,
                      name, {}, &kept);
  // A failed release is reported even when the call went well: the reply stays in done, but the
  // error makes print_reply return a failure. An earlier error is kept in front, as "first;
  // second".
  if (const int32_t released = release_interface(iface, &env_); released != 0) {
    const std::string why = "releasing the interface object " + name +
                            " was called through answered " + std::to_string(released);
    done.call.error = done.call.error.empty() ? why : done.call.error + "; " + why;
  }
  return done;
}

// No keep cell is passed on the com and dispatch roads, so an interface the method answers is
// released before this returns.
CallResult ComponentInstance::call(std::string_view method, const std::vector<std::string>& args,
                                   Road road) {
  switch (road) {
    case Road::com: return call_com(host_, ref_, *typelib_class_, method, args);
    case Road::dispatch: return call_dispatch(host_, ref_, *typelib_class_, method, args);
    case Road::stub:
    case Road::forward: break;
  }
  // Only stub and forward get here, and they answer a plain status, hence no HRESULT.
  return {qel::platform::call_method(host_.part<qel::platform::ComponentEngine>().classes(), &env_,
                                     ref_, *typelib_class_, method, args,
                                     road == Road::stub ? qel::platform::CallRoad::stub
                                                        : qel::platform::CallRoad::forward),
          std::nullopt};
}

// Prints the outcome to stdout and returns why the call counts as failed, or an empty string when
// it does not. The reply is printed in either case.
std::string print_reply(std::string_view method, const CallResult& result, bool kept,
                        std::string_view written_to) {
  const qel::platform::MethodCall& call = result.call;
  // A status of the host's table is shown in hexadecimal with its text.
  const qel::host_status_row* row = qel::host_status_find(call.reply.status);
  char status[32];
  if (row != nullptr)
    std::snprintf(status, sizeof status, "0x%08x", static_cast<uint32_t>(row->code));
  else
    std::snprintf(status, sizeof status, "%d", call.reply.status);
  // A kept HRESULT is shown instead of the status, which set_outcome filled with the same number.
  const std::string hresult = result.hresult ? hresult_text(*result.hresult) : std::string();
  if (result.hresult)
    std::printf("%.*s: %s", static_cast<int>(method.size()), method.data(), hresult.c_str());
  else if (row != nullptr)
    std::printf("%.*s: status %s (%s)", static_cast<int>(method.size()), method.data(), status,
                row->text);
  else
    std::printf("%.*s: status %s", static_cast<int>(method.size()), method.data(), status);
  if (!written_to.empty()) {
    // The reply is in the file.
    std::printf(" (reply written to %.*s)\n", static_cast<int>(written_to.size()),
                written_to.data());
  } else {
    std::fputc('\n', stdout);
    if (call.reply.text) {
      const std::string& text = *call.reply.text;
      std::fwrite(text.data(), 1, text.size(), stdout);
      // Ends the output with exactly one added newline where the text lacks its own; an empty text
      // prints as an empty line.
      if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
    } else if (call.reply.result == zyt_result_iface) {
      std::puts(!call.reply.iface ? "(no interface object)"
                : kept            ? "(an interface object, kept)"
                                  : "(an interface object, released)");
    }
  }
  std::fflush(stdout);
  // The first reason found wins: the call's own error, then the HRESULT, the status, and last what
  // the reply text says.
  if (!call.error.empty()) return call.error;
  const std::string name(method);
  if (result.hresult) return name + " answered " + hresult;
  if (call.reply.status != 0) return name + " answered status " + status;
  // A reply that says the request failed is a failure as well.
  if (call.reply.text)
    if (const std::optional<long> status = reply_status(*call.reply.text); status && *status != 0)
      return name + " replied with status " + std::to_string(*status);
  // A method document with an empty or absent errormsg is a success.
  if (call.reply.text)
    if (const std::optional<std::string> error = method_error(*call.reply.text);
        error && !error->empty())
      return name + " replied with the error: " + *error;
  return {};
}

// None means the text is no readable method document; an empty string means it is one without an
// error text. The prefix test also lets "<methods" through, which the root name check then turns
// down.
std::optional<std::string> method_error(std::string_view text) {
  // The Methods component writes its documents from their first byte on.
  if (text.rfind("<method", 0) != 0) return std::nullopt;
  // The text of the root element method's errormsg child, as expat reads it.
  struct Read {
    int depth = 0;
    bool method = false, in_error = false;
    std::string error;
  } read;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return std::nullopt;
  XML_SetUserData(parser, &read);
  XML_SetElementHandler(
      parser,
      [](void* user, const XML_Char* name, const XML_Char**) {
        auto& r = *static_cast<Read*>(user);
        const std::string_view element(name);
        if (r.depth == 0) r.method = element == "method";
        // Depth counts the elements open before this tag, so 1 means a direct child of the root;
        // an errormsg nested deeper is ignored. An element inside errormsg ends the collecting:
        // "a<b>c</b>d" gives "a".
        r.in_error = r.depth == 1 && element == "errormsg";
        ++r.depth;
      },
      [](void* user, const XML_Char*) {
        auto& r = *static_cast<Read*>(user);
        --r.depth;
        r.in_error = false;
      });
  // Expat may deliver one run of text in several pieces, so they are appended.
  XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* s, int n) {
    auto& r = *static_cast<Read*>(user);
    if (r.in_error) r.error.append(s, static_cast<std::size_t>(n));
  });
  // The whole text goes in as the one and final piece; its length is capped because expat takes an
  // int.
  const bool parsed =
      XML_Parse(parser, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX)),
                1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!parsed || !read.method) return std::nullopt;
  return read.error;
}

// A plain text search, not a parse: status must be the first item after the root tag, with only
// whitespace between. For example, <L><N n="status"> 12</N> gives 12.
std::optional<long> reply_status(std::string_view text) {
  // The root list's opening tag, then the status item.
  const std::size_t root = text.find("<L");
  if (root == std::string_view::npos) return std::nullopt;
  const std::size_t open_end = text.find('>', root);
  if (open_end == std::string_view::npos) return std::nullopt;
  std::size_t at = text.find_first_not_of(" \t\r\n", open_end + 1);
  constexpr std::string_view item = "<N n=\"status\">";
  // The npos test has to come first, as substr throws on a position past the end; a text that is
  // merely too short just compares unequal.
  if (at == std::string_view::npos || text.substr(at, item.size()) != item) return std::nullopt;
  at = text.find_first_not_of(' ', at + item.size());
  const std::size_t end = text.find("</N>", at);
  if (at == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  long status = 0;
  if (!parse_whole(text.substr(at, end - at), status)) return std::nullopt;
  return status;
}

// On failure out may still hold what was read so far, so it counts only when this returns true.
bool read_argument_file(const std::string& path, std::string& out, std::string& error) {
  out.clear();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
  // can be checked.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file tested is the one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "cannot read " + path + ": not a regular file";
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // Only a read of 0 bytes ends the loop; a short read goes on, and one interrupted by a
      // signal is tried again.
      break;
    } else if (errno != EINTR) {
      // The message is made before close, which may change errno.
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
  }
  close(fd);
  // Offsets count from 0: a NUL right after "ab" is reported at 2.
  if (const std::size_t nul = out.find('\0'); nul != std::string::npos) {
    error = path + " holds a NUL byte at offset " + std::to_string(nul) +
            ", which a text argument cannot carry";
    return false;
  }
  return true;
}

}  // namespace qelhost
