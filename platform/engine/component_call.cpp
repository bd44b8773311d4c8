// Calling a component method by name with text arguments: lookup in the
// type-library record, argument conversion by kind, the stub or the
// forwarder called through a function type chosen by its number of words,
// and the reply read out.
#include "platform/engine/component_call.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/engine/component_classes.h"
#include "platform/engine/word_call.h"

namespace qel::platform {
namespace {

std::string plural(std::size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The parameter list of a method as a message shows it: "(a, b)".
std::string parameter_list(const zyt_typelib_method& method) {
  std::string list = "(";
  for (uint8_t i = 0; i < method.param_count; ++i) {
    if (i != 0) list += ", ";
    list += utf8_of(method.param_names[i]);
  }
  return list + ")";
}

using IfaceReleaseFn = int32_t (*)(void* iface, zyt_ctx* env, void* reserved);
constexpr int iface_release_slot = 1;
// The first forwarder entry of an interface operation table, after add-ref
// and release.
constexpr int64_t first_forwarder_entry = 2;

// Releases an interface object through its operation 1; the status.
int32_t release_iface(zyt_iface_object* iface, zyt_ctx* env) {
  const auto release =
      reinterpret_cast<IfaceReleaseFn>(const_cast<void*>(iface->ops[iface_release_slot]));
  return release(iface, env, nullptr);
}

// The interface object of the instance `ref` for the class's interface and
// the forwarder of `method` in its operation table, whose entries past the
// first two run to the class's method count. False, with the reason in
// `error`, when the method cannot be reached so; no interface object is
// kept then.
bool find_forwarder(zyt_ctx* env, zyt_comp_ref* ref, const zyt_typelib_class& cls,
                    const zyt_typelib_method& method, std::string_view name,
                    zyt_iface_object*& iface, const void*& forwarder, std::string& error) {
  const std::string refused = std::string(name) + " cannot be called through its interface: ";
  if (method.public_number < 0) {
    error = refused + "it is not a public method";
    return false;
  }
  const int64_t entry = static_cast<int64_t>(method.public_number) - 1;
  if (entry < first_forwarder_entry || entry > static_cast<int64_t>(cls.method_count)) {
    error = refused + "its public number " + std::to_string(method.public_number) +
            " has no forwarder entry in the interface's operation table";
    return false;
  }
  if (env == nullptr || env->env_ops == nullptr || env->env_ops->query_iface == nullptr) {
    error = refused + "the environment has no query-interface";
    return false;
  }
  void* cell = nullptr;
  const int32_t status = env->env_ops->query_iface(ref, env, &cls.iid, &cell);
  if (status != 0 || cell == nullptr) {
    error = refused + "the engine made no interface object of " + utf8_of(cls.name) +
            " for the instance (status " + std::to_string(status) + ")";
    return false;
  }
  auto* object = static_cast<zyt_iface_object*>(cell);
  if (object->ops == nullptr) {
    // Without its table the object cannot be released either.
    error = refused + "its interface object has no operation table";
    return false;
  }
  if (object->ops[entry] == nullptr) {
    release_iface(object, env);
    error = refused + "its forwarder (entry " + std::to_string(entry) +
            " of the interface's operation table) is empty";
    return false;
  }
  iface = object;
  forwarder = object->ops[entry];
  return true;
}

// Reads what a method left in its result cell into the call's reply: a text
// copied out of its output string, which goes back to the engine; an
// interface object noted and released.
}  // namespace

void call_with_reply(ComponentClasses& classes, zyt_ctx* env, const void* function, uintptr_t first,
                     const zyt_typelib_method& method, std::string_view name,
                     const std::vector<uintptr_t>& params, MethodCall& call, void** kept) {
  // The result cell: an output string for a text result, an interface
  // object for an interface result. Either is a pointer.
  void* cell = nullptr;
  uintptr_t words[max_entry_words] = {};
  std::size_t count = 0;
  words[count++] = first;
  words[count++] = reinterpret_cast<uintptr_t>(env);
  for (uintptr_t w : params) words[count++] = w;
  if (method.result != zyt_result_none) words[count++] = reinterpret_cast<uintptr_t>(&cell);

  call.called = true;
  call.reply.result = method.result;
  // Two to seven words: convert_arguments passes at most four parameters.
  call.reply.status = call_with_words(function, words, count).value_or(-1);
  if (method.result == zyt_result_text && cell != nullptr) {
    const char* text = static_cast<const char*>(cell);
    const int64_t length = classes.output_length(text);
    if (length < 0) {
      call.error =
          std::string(name) + " answered a text that is not an output string of the engine";
      return;
    }
    call.reply.text.emplace(text, static_cast<std::size_t>(length));
    classes.free_output(text);
  } else if (method.result == zyt_result_iface && cell != nullptr) {
    call.reply.iface = true;
    if (kept != nullptr) {
      *kept = cell;
    } else if (const int32_t released = release_iface(static_cast<zyt_iface_object*>(cell), env);
               released != 0) {
      call.error = "releasing the interface object " + std::string(name) + " answered " +
                   std::to_string(released);
    }
  }
}

std::string utf8_of(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xd800 && c < 0xdc00 && p[1] >= 0xdc00 && p[1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (p[1] - 0xdc00);
      ++p;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

int find_method(const zyt_typelib_class& cls, std::string_view name) {
  for (uint32_t k = 0; k < cls.method_count; ++k)
    if (utf8_of(cls.methods[k].name) == name) return static_cast<int>(k);
  return -1;
}

bool prepare_call(const zyt_typelib_method& method, std::string_view name,
                  const std::vector<std::string>& args, std::vector<uintptr_t>& words,
                  std::string& error) {
  if (method.result != zyt_result_none && method.result != zyt_result_text &&
      method.result != zyt_result_iface) {
    error = std::string(name) + " has a result kind (" + std::to_string(method.result) +
            ") that cannot be read";
    return false;
  }
  return convert_arguments(method, args, words, error);
}

bool convert_arguments(const zyt_typelib_method& method, const std::vector<std::string>& args,
                       std::vector<uintptr_t>& words, std::string& error) {
  words.clear();
  const std::string name = utf8_of(method.name);
  if (method.param_count > 4) {
    error = name + " has " + std::to_string(method.param_count) +
            " parameters in its type library; at most 4 can be passed";
    return false;
  }
  if (args.size() != method.param_count) {
    error = name + " takes " + plural(method.param_count, "argument") +
            (method.param_count != 0 ? " " + parameter_list(method) : std::string()) + ", " +
            std::to_string(args.size()) + " given";
    return false;
  }
  for (uint8_t i = 0; i < method.param_count; ++i) {
    const std::string& arg = args[i];
    const std::string param = utf8_of(method.param_names[i]);
    switch (method.params[i]) {
      case zyt_param_text: words.push_back(reinterpret_cast<uintptr_t>(arg.c_str())); break;
      case zyt_param_integer: {
        int32_t value = 0;
        const char* end = arg.data() + arg.size();
        const auto [at, ec] = std::from_chars(arg.data(), end, value);
        if (ec == std::errc::result_out_of_range && at == end) {
          error = name + ": " + param + ": " + arg + " is out of the range of a 32-bit integer (" +
                  std::to_string(std::numeric_limits<int32_t>::min()) + " to " +
                  std::to_string(std::numeric_limits<int32_t>::max()) + ")";
          return false;
        }
        if (ec != std::errc() || at != end || arg.empty()) {
          error = name + ": " + param + ": \"" + arg + "\" is not a whole decimal number";
          return false;
        }
        words.push_back(static_cast<uintptr_t>(static_cast<intptr_t>(value)));
        break;
      }
      case zyt_param_object:
        error = name + ": " + param +
                " is an object parameter, which cannot be given from the command line";
        return false;
      default:
        error = name + ": " + param + " is of a parameter kind (" +
                std::to_string(method.params[i]) + ") that cannot be given";
        return false;
    }
  }
  return true;
}

MethodCall call_method(ComponentClasses& classes, zyt_ctx* env, zyt_comp_ref* ref,
                       const zyt_typelib_class& cls, std::string_view name,
                       const std::vector<std::string>& args, CallRoad road) {
  MethodCall call;
  const std::string class_name = utf8_of(cls.name);
  const int slot = find_method(cls, name);
  if (slot < 0) {
    call.error = class_name + " has no method " + std::string(name);
    return call;
  }
  const zyt_typelib_method& method = cls.methods[slot];
  std::vector<uintptr_t> params;
  if (!prepare_call(method, name, args, params, call.error)) return call;

  // What is called, and its first word: the stub with the reference, or the
  // forwarder with the interface object.
  const void* function = nullptr;
  uintptr_t first = 0;
  zyt_iface_object* iface = nullptr;
  if (road == CallRoad::stub) {
    if (ref == nullptr || ref->class_object == nullptr ||
        ref->class_object->stub_table == nullptr ||
        ref->class_object->stub_table[slot] == nullptr) {
      call.error = "the instance has no stub for " + std::string(name);
      return call;
    }
    function = ref->class_object->stub_table[slot];
    first = reinterpret_cast<uintptr_t>(ref);
  } else {
    if (!find_forwarder(env, ref, cls, method, name, iface, function, call.error)) return call;
    first = reinterpret_cast<uintptr_t>(iface);
  }

  call_with_reply(classes, env, function, first, method, name, params, call, nullptr);

  if (iface != nullptr) {
    if (const int32_t released = release_iface(iface, env); released != 0) {
      const std::string why = "releasing the interface object " + std::string(name) +
                              " was called through answered " + std::to_string(released);
      call.error = call.error.empty() ? why : call.error + "; " + why;
    }
  }
  return call;
}

}  // namespace qel::platform
