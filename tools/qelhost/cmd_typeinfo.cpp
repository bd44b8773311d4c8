// qelhost typeinfo CLASS: the interface of the component class CLASS as the
// automation registry holds it. The class's type library is loaded from the
// registry by its id and version (LoadRegTypeLib), the interface's type
// information found by its id (GetTypeInfoOfGuid), and each public method's
// DISPID is the one that type information gives its name; names, parameters
// and kinds come from the class's type-library record. Prints
//   class NAME
//   interface {IID}
//   library NAME {LIBID} version MAJOR.MINOR
//   methods N
// then one line per public method in DISPID order:
//   DISPID NAME(PARAM KIND, ...) -> RESULT
// with the kinds text, integer, object and handle, and the results text,
// interface and none.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "abi/zyt_automation.h"
#include "platform/boot/assembled_host.h"
#include "platform/engine/automation.h"
#include "platform/host/host_status.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/com_roads.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {
namespace {

std::string guid_text(const zyt_guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

const char* param_kind(uint8_t kind) {
  switch (kind) {
    case zyt_param_text: return "text";
    case zyt_param_integer: return "integer";
    case zyt_param_object: return "object";
    case zyt_param_handle: return "handle";
    default: return "unknown";
  }
}

const char* result_kind(uint8_t kind) {
  switch (kind) {
    case zyt_result_none: return "none";
    case zyt_result_text: return "text";
    case zyt_result_iface: return "interface";
    default: return "unknown";
  }
}

// Gives an object's reference back through its IUnknown.
template <class T>
void release(T* object) {
  if (object != nullptr) object->ops->unknown.release(object);
}

}  // namespace

int cmd_typeinfo(const Options& options, const Words& words) {
  if (words.size() != 2 || words[1].starts_with("-")) {
    std::fputs("qelhost: typeinfo needs one class: typeinfo CLASS\n", stderr);
    return exit_usage;
  }
  const std::string class_name(words[1]);
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  host.part<qel::platform::Appendages>().set_module_dir(options.module_dir);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  const ClassesEnded ended(host);
  load_component_modules(host, loader);
  auto& classes = host.part<qel::platform::ComponentEngine>().classes();
  const auto found = classes.find_class(class_name);
  const zyt_typelib_class* cls = found ? classes.typelib_class(found->class_id) : nullptr;
  const zyt_typelib* library = cls != nullptr ? typelib_holding(loader, cls) : nullptr;
  if (!found) {
    std::fprintf(stderr, "qelhost: typeinfo: no component module makes the class %s\n",
                 class_name.c_str());
    return exit_failed;
  }
  if (library == nullptr) {
    std::fprintf(stderr, "qelhost: typeinfo: the class %s has no type library\n",
                 class_name.c_str());
    return exit_failed;
  }

  const zyt_automation_calls& automation = *host.part<qel::platform::Automation>().calls();
  zyt_itypelib* typelib = nullptr;
  const int32_t loaded = automation.load_reg_typelib(
      &library->id, static_cast<uint16_t>(cls->major_version),
      static_cast<uint16_t>(cls->minor_version), dispatch_lcid, &typelib);
  if (loaded != zyt_s_ok || typelib == nullptr) {
    std::fprintf(stderr,
                 "qelhost: typeinfo: the type library %s version %d.%d is not registered (%s)\n",
                 guid_text(library->id).c_str(), cls->major_version, cls->minor_version,
                 hresult_text(loaded).c_str());
    return exit_failed;
  }
  zyt_itypeinfo* info = nullptr;
  const int32_t got = typelib->ops->get_type_info_of_guid(typelib, &cls->iid, &info);
  release(typelib);
  if (got != zyt_s_ok || info == nullptr) {
    std::fprintf(stderr, "qelhost: typeinfo: the registry holds no interface %s (%s)\n",
                 guid_text(cls->iid).c_str(), hresult_text(got).c_str());
    return exit_failed;
  }

  // Each public method with the DISPID its name has in the registry.
  struct Line {
    int32_t dispid;
    const zyt_typelib_method* method;
  };
  std::vector<Line> lines;
  for (uint32_t k = 0; k < cls->method_count; ++k) {
    const zyt_typelib_method& m = cls->methods[k];
    if (m.public_number < 0) continue;
    std::u16string name = m.name != nullptr ? m.name : u"";
    zyt_olechar* names[1] = {name.data()};
    int32_t dispid = zyt_dispid_unknown;
    const int32_t named = info->ops->get_ids_of_names(info, names, 1, &dispid);
    if (named != zyt_s_ok) {
      release(info);
      std::fprintf(stderr, "qelhost: typeinfo: the registry knows no method %s (%s)\n",
                   qel::platform::utf8_of(m.name).c_str(), hresult_text(named).c_str());
      return exit_failed;
    }
    lines.push_back({dispid, &m});
  }
  release(info);
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.dispid < b.dispid; });

  std::printf("class %s\n", qel::platform::utf8_of(cls->name).c_str());
  std::printf("interface %s\n", guid_text(cls->iid).c_str());
  std::printf("library %s %s version %d.%d\n", qel::platform::utf8_of(library->name).c_str(),
              guid_text(library->id).c_str(), cls->major_version, cls->minor_version);
  std::printf("methods %zu\n", lines.size());
  for (const Line& l : lines) {
    const zyt_typelib_method& m = *l.method;
    std::string params;
    for (uint8_t p = 0; p < m.param_count && p < 4; ++p) {
      if (p != 0) params += ", ";
      params += qel::platform::utf8_of(m.param_names[p]) + " " + param_kind(m.params[p]);
    }
    std::printf("%d %s(%s) -> %s\n", l.dispid, qel::platform::utf8_of(m.name).c_str(),
                params.c_str(), result_kind(m.result));
  }
  return exit_ok;
}

}  // namespace qelhost
