// Calling a method through the instance's COM object: its method entry, or
// by name through its IDispatch.
#include "tools/qelhost/com_roads.h"

#include <memory>

#include "abi/zyt_automation.h"
#include "platform/engine/automation.h"
#include "platform/engine/com_objects.h"
#include "platform/engine/component_engine.h"
#include "platform/engine/word_call.h"
#include "platform/host/host_status.h"

namespace qelhost {
namespace {

using qel::platform::MethodCall;

// Entries of a COM object's table: IUnknown, IDispatch, then the method of
// public number p at p + 4.
using QueryFn = int32_t (*)(void* self, const zyt_guid* iid, void** cell);
using ReleaseFn = zyt_ulong (*)(void* self);
using IdsOfNamesFn = int32_t (*)(void* self, const zyt_guid* iid, zyt_olechar** names,
                                 uint32_t count, uint32_t lcid, int32_t* ids);
using InvokeFn = int32_t (*)(void* self, int32_t dispid, const zyt_guid* iid, uint32_t lcid,
                             uint16_t flags, zyt_dispparams* params, zyt_variant* result,
                             zyt_excepinfo* excepinfo, uint32_t* arg_err);
constexpr int entry_query = 0;
constexpr int entry_release = 2;
constexpr int entry_ids_of_names = 5;
constexpr int entry_invoke = 6;
constexpr int64_t first_method_entry_offset = 4;

const void* entry_of(void* object, int64_t entry) {
  return (*static_cast<const void* const* const*>(object))[entry];
}
template <class Fn>
Fn entry_fn(void* object, int64_t entry) {
  return reinterpret_cast<Fn>(const_cast<void*>(entry_of(object, entry)));
}
void release_com(void* object) { entry_fn<ReleaseFn>(object, entry_release)(object); }

// The instance's COM object, released through its table when it goes.
struct ComObject {
  struct Release {
    void operator()(void* object) const { release_com(object); }
  };
  std::unique_ptr<void, Release> object;
};

// Makes the instance's COM object; false with the reason in `error`.
bool make_com_object(qel::platform::Host& host, zyt_comp_ref* ref, const zyt_typelib_class& cls,
                     std::string_view name, ComObject& out, std::string& error) {
  zyt_com_object* object = host.part<qel::platform::ComponentEngine>().com_objects().make(ref);
  if (object == nullptr || object->ops == nullptr) {
    error = std::string(name) + ": the engine made no COM object of the " +
            qel::platform::utf8_of(cls.name) + " instance";
    return false;
  }
  out.object.reset(object);
  return true;
}

std::string plural(std::size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The status of an HRESULT into the reply: a method status, or the HRESULT
// kept as the call's failure.
void set_outcome(int32_t hr, CallResult& out) {
  if (const std::optional<int32_t> status = status_of_hresult(hr)) {
    out.call.reply.status = *status;
  } else {
    out.call.reply.status = hr;
    out.hresult = hr;
  }
}

// A reply text the method left in its cell: copied out of the output string,
// which goes back to the engine.
void read_text(qel::platform::ComponentClasses& classes, std::string_view name, void* cell,
               MethodCall& call) {
  if (cell == nullptr) return;
  const char* text = static_cast<const char*>(cell);
  const int64_t length = classes.output_length(text);
  if (length < 0) {
    call.error = std::string(name) + " answered a text that is not an output string of the engine";
    return;
  }
  call.reply.text.emplace(text, static_cast<std::size_t>(length));
  classes.free_output(text);
}

// What a refusal of Invoke says of the call, with the parameters of the
// method's record (null when the name led to none) and the argument the
// object named (its index in rgvarg, the last argument first).
std::string refusal_text(int32_t hr, const zyt_typelib_method* method, std::size_t given,
                         uint32_t arg_err) {
  const auto argument = [&](const char* what) {
    if (arg_err >= given) return std::string("an argument ") + what;
    const std::size_t position = given - arg_err;  // from 1, in the caller's order
    std::string text = "argument " + std::to_string(position);
    if (method != nullptr && position <= method->param_count && position <= 4)
      text += " (" + qel::platform::utf8_of(method->param_names[position - 1]) + ")";
    return text + " " + what;
  };
  switch (hr) {
    case zyt_disp_e_unknownname:
    case zyt_disp_e_membernotfound: return "no such method";
    case zyt_disp_e_badparamcount:
      if (method == nullptr) return "takes another number of arguments, " + std::to_string(given) + " given";
      return "takes " + plural(method->param_count, "argument") + ", " + std::to_string(given) +
             " given";
    case zyt_disp_e_typemismatch: {
      const std::size_t position = arg_err < given ? given - arg_err : 0;
      if (method != nullptr && position >= 1 && position <= method->param_count && position <= 4 &&
          method->params[position - 1] == zyt_param_integer)
        return argument("is not a whole number");
      return argument("cannot be given as a text");
    }
    case zyt_disp_e_overflow: return argument("is out of range");
    case zyt_disp_e_nonamedargs: return "takes no named arguments";
    case zyt_disp_e_badvartype: return argument("is of a type the method does not take");
    default: return "the call was refused";
  }
}

// The HRESULTs Invoke answers when it calls nothing.
bool refusal(int32_t hr) {
  switch (hr) {
    case zyt_disp_e_unknownname:
    case zyt_disp_e_membernotfound:
    case zyt_disp_e_badparamcount:
    case zyt_disp_e_typemismatch:
    case zyt_disp_e_overflow:
    case zyt_disp_e_nonamedargs:
    case zyt_disp_e_badvartype:
    case zyt_disp_e_unknownlcid:
    case zyt_disp_e_unknowninterface: return true;
    default: return false;
  }
}

}  // namespace

std::optional<int32_t> status_of_hresult(int32_t hr) {
  if (hr == zyt_s_ok) return 0;
  const auto word = static_cast<uint32_t>(hr);
  if (word > zyt_hresult_status_base &&
      word <= zyt_hresult_status_base + static_cast<uint32_t>(zyt_hresult_status_max))
    return static_cast<int32_t>(word - zyt_hresult_status_base);
  return std::nullopt;
}

std::string hresult_text(int32_t hr) {
  struct Named {
    int32_t hr;
    const char* name;
  };
  static constexpr Named names[] = {
      {zyt_s_ok, "S_OK"},
      {zyt_s_false, "S_FALSE"},
      {zyt_e_notimpl, "E_NOTIMPL"},
      {zyt_e_nointerface, "E_NOINTERFACE"},
      {zyt_e_pointer, "E_POINTER"},
      {zyt_e_fail, "E_FAIL"},
      {zyt_e_unexpected, "E_UNEXPECTED"},
      {zyt_e_outofmemory, "E_OUTOFMEMORY"},
      {zyt_e_invalidarg, "E_INVALIDARG"},
      {zyt_disp_e_unknowninterface, "DISP_E_UNKNOWNINTERFACE"},
      {zyt_disp_e_membernotfound, "DISP_E_MEMBERNOTFOUND"},
      {zyt_disp_e_typemismatch, "DISP_E_TYPEMISMATCH"},
      {zyt_disp_e_unknownname, "DISP_E_UNKNOWNNAME"},
      {zyt_disp_e_nonamedargs, "DISP_E_NONAMEDARGS"},
      {zyt_disp_e_badvartype, "DISP_E_BADVARTYPE"},
      {zyt_disp_e_exception, "DISP_E_EXCEPTION"},
      {zyt_disp_e_overflow, "DISP_E_OVERFLOW"},
      {zyt_disp_e_unknownlcid, "DISP_E_UNKNOWNLCID"},
      {zyt_disp_e_badparamcount, "DISP_E_BADPARAMCOUNT"},
      {zyt_type_e_elementnotfound, "TYPE_E_ELEMENTNOTFOUND"},
      {zyt_type_e_libnotregistered, "TYPE_E_LIBNOTREGISTERED"},
  };
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", static_cast<uint32_t>(hr));
  for (const Named& n : names)
    if (n.hr == hr) return std::string(n.name) + " " + value;
  return std::string("HRESULT ") + value;
}

namespace {

// The com road through `held` when it is not null, else through a COM object
// made of `ref` once the call is known to be possible (and released after it).
CallResult com_call(qel::platform::Host& host, void* held, zyt_comp_ref* ref,
                    const zyt_typelib_class& cls, std::string_view name,
                    const std::vector<std::string>& args, void** keep) {
  CallResult out;
  MethodCall& call = out.call;
  const int slot = qel::platform::find_method(cls, name);
  if (slot < 0) {
    call.error = qel::platform::utf8_of(cls.name) + " has no method " + std::string(name);
    return out;
  }
  const zyt_typelib_method& method = cls.methods[slot];
  if (method.public_number < 0) {
    call.error = std::string(name) +
                 " cannot be called through the COM object: it is not a public method";
    return out;
  }
  std::vector<uintptr_t> params;
  if (!qel::platform::prepare_call(method, name, args, params, call.error)) return out;
  ComObject made;
  if (held == nullptr) {
    if (!make_com_object(host, ref, cls, name, made, call.error)) return out;
    held = made.object.get();
  }
  const void* entry = entry_of(held, method.public_number + first_method_entry_offset);
  if (entry == nullptr) {
    call.error = std::string(name) + " cannot be called through the COM object: its entry " +
                 std::to_string(method.public_number + first_method_entry_offset) + " is empty";
    return out;
  }

  // The object, the in-parameters, the out cell: a reply text or an
  // interface, either a pointer.
  void* cell = nullptr;
  uintptr_t words[qel::platform::max_entry_words] = {};
  std::size_t count = 0;
  words[count++] = reinterpret_cast<uintptr_t>(held);
  for (uintptr_t w : params) words[count++] = w;
  if (method.result != zyt_result_none) words[count++] = reinterpret_cast<uintptr_t>(&cell);
  call.called = true;
  call.reply.result = method.result;
  // One to six words: at most four parameters are converted.
  set_outcome(qel::platform::call_with_words(entry, words, count).value_or(zyt_e_unexpected), out);

  auto& classes = host.part<qel::platform::ComponentEngine>().classes();
  if (method.result == zyt_result_text) {
    read_text(classes, name, cell, call);
  } else if (method.result == zyt_result_iface && cell != nullptr) {
    // A COM object of the instance the method handed out.
    call.reply.iface = true;
    if (keep != nullptr)
      *keep = cell;
    else
      release_com(cell);
  }
  return out;
}

// The dispatch road through `held` when it is not null, else through a COM
// object made of `ref` (and released after the call).
CallResult dispatch_call(qel::platform::Host& host, void* held, zyt_comp_ref* ref,
                         const zyt_typelib_class& cls, std::string_view name,
                         const std::vector<std::string>& args, void** keep) {
  CallResult out;
  MethodCall& call = out.call;
  const zyt_automation_calls& automation = *host.part<qel::platform::Automation>().calls();
  const std::string method_name(name);
  const auto refused = [&](const std::string& what, int32_t hr) {
    call.error = method_name + ": " + what + " (" + hresult_text(hr) + ")";
    return out;
  };

  ComObject made;
  if (held == nullptr) {
    if (!make_com_object(host, ref, cls, name, made, call.error)) return out;
    held = made.object.get();
  }
  void* dispatch_cell = nullptr;
  const int32_t queried =
      entry_fn<QueryFn>(held, entry_query)(held, &zyt_iid_idispatch, &dispatch_cell);
  if (queried != zyt_s_ok || dispatch_cell == nullptr)
    return refused("the COM object gives no IDispatch", queried);
  const ComObject dispatch{std::unique_ptr<void, ComObject::Release>(dispatch_cell)};
  void* const disp = dispatch.object.get();

  // The name as it is given; the object finds the method.
  std::u16string wide_name = qel::platform::utf8_to_utf16(name);
  zyt_olechar* names[1] = {wide_name.data()};
  int32_t dispid = zyt_dispid_unknown;
  const int32_t named = entry_fn<IdsOfNamesFn>(disp, entry_ids_of_names)(
      disp, &zyt_iid_null, names, 1, dispatch_lcid, &dispid);
  if (named != zyt_s_ok) return refused(refusal_text(named, nullptr, args.size(), 0), named);
  const zyt_typelib_method* method = nullptr;
  for (uint32_t k = 0; k < cls.method_count; ++k)
    if (cls.methods[k].public_number >= 0 && cls.methods[k].public_number == dispid)
      method = &cls.methods[k];

  // Every argument an automation text, the last first; each given back
  // after the call.
  const std::size_t n = args.size();
  std::vector<zyt_variant> rgvarg(n);
  const auto clear_arguments = [&] {
    for (zyt_variant& v : rgvarg) automation.variant_clear(&v);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::u16string text = qel::platform::utf8_to_utf16(args[i]);
    zyt_variant& v = rgvarg[n - 1 - i];
    v.vt = zyt_vt_bstr;
    v.bstr_val = automation.sys_alloc_string_len(text.data(), static_cast<uint32_t>(text.size()));
    if (v.bstr_val == nullptr) {
      clear_arguments();
      call.error = method_name + ": no automation text could be made of argument " +
                   std::to_string(i + 1);
      return out;
    }
  }
  zyt_dispparams params{n != 0 ? rgvarg.data() : nullptr, nullptr, static_cast<uint32_t>(n), 0};
  zyt_variant result{};
  zyt_excepinfo excepinfo{};
  uint32_t arg_err = UINT32_MAX;
  const int32_t invoked = entry_fn<InvokeFn>(disp, entry_invoke)(
      disp, dispid, &zyt_iid_null, dispatch_lcid, zyt_dispatch_method, &params, &result,
      &excepinfo, &arg_err);
  clear_arguments();
  // An exception whose record is filled in only when asked.
  if (invoked == zyt_disp_e_exception && excepinfo.pfn_deferred_fill_in != nullptr)
    excepinfo.pfn_deferred_fill_in(&excepinfo);
  automation.sys_free_string(excepinfo.bstr_source);
  automation.sys_free_string(excepinfo.bstr_description);
  automation.sys_free_string(excepinfo.bstr_help_file);
  if (refusal(invoked)) {
    automation.variant_clear(&result);
    return refused(refusal_text(invoked, method, n, arg_err), invoked);
  }

  call.called = true;
  call.reply.result = method != nullptr ? method->result : zyt_result_none;
  // The method's own failure comes as an exception whose code is its HRESULT.
  set_outcome(invoked == zyt_disp_e_exception ? excepinfo.scode : invoked, out);
  if (result.vt == zyt_vt_bstr && result.bstr_val != nullptr) {
    call.reply.text = qel::platform::utf16_to_utf8(
        std::u16string_view(result.bstr_val, automation.sys_string_len(result.bstr_val)));
  } else if (result.vt == zyt_vt_unknown) {
    call.reply.result = zyt_result_iface;
    call.reply.iface = result.punk_val != nullptr;
    // The caller takes the variant's reference over.
    if (keep != nullptr && result.punk_val != nullptr) {
      *keep = result.punk_val;
      result.vt = zyt_vt_empty;
      result.punk_val = nullptr;
    }
  }
  if (const int32_t cleared = automation.variant_clear(&result); cleared != zyt_s_ok)
    call.error = method_name + ": its result could not be given back (" + hresult_text(cleared) + ")";
  return out;
}

}  // namespace

CallResult call_com(qel::platform::Host& host, zyt_comp_ref* ref, const zyt_typelib_class& cls,
                    std::string_view name, const std::vector<std::string>& args, void** keep) {
  return com_call(host, nullptr, ref, cls, name, args, keep);
}

CallResult call_dispatch(qel::platform::Host& host, zyt_comp_ref* ref,
                         const zyt_typelib_class& cls, std::string_view name,
                         const std::vector<std::string>& args, void** keep) {
  return dispatch_call(host, nullptr, ref, cls, name, args, keep);
}

CallResult call_com_object(qel::platform::Host& host, void* object, const zyt_typelib_class& cls,
                           std::string_view name, const std::vector<std::string>& args) {
  return com_call(host, object, nullptr, cls, name, args, nullptr);
}

CallResult call_dispatch_object(qel::platform::Host& host, void* object,
                                const zyt_typelib_class& cls, std::string_view name,
                                const std::vector<std::string>& args) {
  return dispatch_call(host, object, nullptr, cls, name, args, nullptr);
}

void release_com_object(void* object) {
  if (object != nullptr) release_com(object);
}

}  // namespace qelhost
