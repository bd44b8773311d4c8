// The automation layer: type libraries by version, type information and calls
// by dispatch id, the thread's error information, automation texts.
#include "platform/engine/automation.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/engine/component_engine.h"
#include "platform/engine/word_call.h"
#include "platform/host/guard.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"
#include "platform/host/text/converters.h"

namespace qel::platform {
namespace {

// Equality is that of the raw bytes, as in Key::operator<, so two ids that are equal here also
// fall under the same registry key.
bool same_guid(const zyt_guid& a, const zyt_guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What an entry answers when an exception would leave it.
int32_t escape_hresult(const std::exception* e) {
  // A null e takes the second answer, because dynamic_cast of a null pointer is null. Exhausted
  // memory is thus the one failure a caller can tell from the rest.
  return dynamic_cast<const std::bad_alloc*>(e) != nullptr ? zyt_e_outofmemory : zyt_e_unexpected;
}
// Wraps the body of an entry that callers reach through a function table, so that a throw inside
// it, such as a failed allocation, comes back as a failure code instead of unwinding into the
// caller.
template <class Body>
int32_t guarded_hresult(Body&& body) {
  return guarded(std::forward<Body>(body), &escape_hresult);
}

// The slots of an object's table the platform does not serve.
int32_t not_implemented_op() { return zyt_e_notimpl; }
// Fills a reserved run of a table with a callable entry, so that calling one of these slots
// answers "not implemented" rather than jumping through a null word.
template <std::size_t N>
void fill_not_implemented(void* (&words)[N]) {
  for (void*& word : words) word = reinterpret_cast<void*>(&not_implemented_op);
}

// Works on an object of any interface whose first word points to a table that starts with the
// three IUnknown entries. That lets one helper release error informations as well as the component
// objects held in variants.
zyt_ulong release_object(void* object) {
  return (*static_cast<const zyt_iunknown_ops* const*>(object))->release(object);
}

char16_t ascii_upper16(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

// Names compare blind to the case of ASCII letters alone.
bool same_name(std::u16string_view name, const zyt_olechar* asked) {
  // A null name matches nothing, not even an empty one. The bound is tested before name[i] is
  // read, and the last comparison refuses a mere prefix: asked "Ab" against "ABC" stops with i at
  // 2, which is not 3.
  if (asked == nullptr) return false;
  std::size_t i = 0;
  for (; asked[i] != 0; ++i)
    if (i >= name.size() || ascii_upper16(name[i]) != ascii_upper16(asked[i])) return false;
  return i == name.size();
}

// A null text becomes an empty one, since building a string from a null pointer is undefined.
std::u16string text_of(const char16_t* text) { return text != nullptr ? text : u""; }

// --- Error information ------------------------------------------------------------------

std::atomic<int64_t> live_error_infos_{0};

// An error information object: its own count, its texts; it lives in
// threads' slots, so it belongs to no host.
struct ErrorInfo {
  // Must stay the first member: callers hold the address of abi, and error_info_of casts it
  // straight back to the whole object.
  zyt_ierrorinfo abi;
  // Starts at 1, the reference that create_error_info hands to its caller.
  std::atomic<uint32_t> count{1};
  std::u16string source;
  std::u16string description;
};

ErrorInfo* error_info_of(void* self) { return reinterpret_cast<ErrorInfo*>(self); }

// A text for a caller's cell, from the running host's texts.
int32_t text_for(std::u16string_view text, zyt_bstr* cell) {
  // The cell is nulled before anything can fail, so a caller that ignores the code finds null and
  // no stale pointer. The text comes from the running host's Automation, so without one there is
  // no text to give, though the error object itself lives on.
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  Automation* automation = Automation::running();
  if (automation == nullptr) return zyt_e_unexpected;
  *cell = automation->alloc_text(text);
  return *cell != nullptr ? zyt_s_ok : zyt_e_outofmemory;
}

zyt_ulong error_add_ref(void* self) {
  return self != nullptr ? error_info_of(self)->count.fetch_add(1) + 1 : 0;
}

zyt_ulong error_release(void* self) {
  if (self == nullptr) return 0;
  ErrorInfo* info = error_info_of(self);
  // The release half publishes this thread's writes and the acquire half lets the thread that
  // reaches 0 see those of the others before it deletes. fetch_sub gives the value before the
  // subtraction, hence the extra - 1.
  const uint32_t left = info->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    delete info;
    live_error_infos_.fetch_sub(1);
  }
  return left;
}

int32_t error_query(void* self, const zyt_guid* iid, void** cell) {
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  if (self == nullptr || iid == nullptr) return zyt_e_invalidarg;
  if (!same_guid(*iid, zyt_iid_iunknown) && !same_guid(*iid, zyt_iid_ierrorinfo))
    return zyt_e_nointerface;
  // The reference is added before the pointer is handed out; the caller owes one release for each
  // successful query.
  error_add_ref(self);
  *cell = self;
  return zyt_s_ok;
}

// The order of the entries is the interface: after the IUnknown three come the GUID, source,
// description, help file and help context. The two that allocate a text are guarded; the others
// only store constants.
const zyt_ierrorinfo_ops error_info_ops = {
    {&error_query, &error_add_ref, &error_release},
    [](zyt_ierrorinfo* self, zyt_guid* cell) -> int32_t {
      if (self == nullptr || cell == nullptr) return zyt_e_pointer;
      *cell = zyt_iid_null;
      return zyt_s_ok;
    },
    [](zyt_ierrorinfo* self, zyt_bstr* cell) -> int32_t {
      if (self == nullptr) return zyt_e_pointer;
      return guarded_hresult([&] { return text_for(error_info_of(self)->source, cell); });
    },
    [](zyt_ierrorinfo* self, zyt_bstr* cell) -> int32_t {
      if (self == nullptr) return zyt_e_pointer;
      return guarded_hresult([&] { return text_for(error_info_of(self)->description, cell); });
    },
    [](zyt_ierrorinfo* self, zyt_bstr* cell) -> int32_t {
      if (self == nullptr || cell == nullptr) return zyt_e_pointer;
      *cell = nullptr;  // no help file
      return zyt_s_ok;
    },
    [](zyt_ierrorinfo* self, uint32_t* cell) -> int32_t {
      if (self == nullptr || cell == nullptr) return zyt_e_pointer;
      *cell = 0;
      return zyt_s_ok;
    },
};

// The thread's error information: it holds a reference, given back when the
// thread ends.
struct ErrorSlot {
  zyt_ierrorinfo* info = nullptr;
  ~ErrorSlot() {
    if (info != nullptr) release_object(info);
  }
};
// Being per thread, the slot needs no lock, and an error set on one thread is not seen by another.
thread_local ErrorSlot error_slot;

// --- Calling an entry ------------------------------------------------------------------------

// The entry of a public number in a dual interface's table: after IUnknown
// (0-2) and IDispatch (3-6), entry public number + 4.
constexpr int64_t first_method_entry_offset = 4;

}  // namespace

// --- Objects ------------------------------------------------------------------------------

struct Automation::TypeLib {
  // First member for the same reason as in ErrorInfo: the static entries get the address of abi
  // and cast it to TypeLib.
  zyt_itypelib abi;
  Automation* owner;
  // The version found at load time, kept as a copy. The object stays usable after its library is
  // removed from the registry; looking up an interface through it then simply finds nothing.
  Key key;
  uint32_t count;  // under the owner's mutex
};

// One method as dispatch sees it. The arrays hold four parameters, while param_count keeps the
// number the library gave, so that invoke can recognise a method with more and refuse it.
struct Automation::Method {
  std::u16string name;
  uint8_t result = zyt_result_none;
  uint8_t param_count = 0;
  uint8_t params[4] = {};
  std::u16string param_names[4];
  // A negative number marks a method that cannot be reached by dispatch: both the search by name
  // and the search by id skip it.
  int32_t public_number = -1;
};

// The type information of one interface: a copy of its class's methods, so
// that it outlives the module's registration.
struct Automation::TypeInfo {
  zyt_itypeinfo abi;
  Automation* owner;
  zyt_guid iid;
  std::vector<Method> methods;
  // Changed by one locked instruction; the object goes, under the owner's
  // mutex, when it reaches 0.
  std::atomic<uint32_t> count;
};

bool Automation::Key::operator<(const Key& other) const {
  // The id decides first, then the major and the minor version as numbers, so versions 1.2 and
  // 1.10 of one library sort in that order.
  if (const int c = std::memcmp(&id, &other.id, sizeof id); c != 0) return c < 0;
  if (major != other.major) return major < other.major;
  return minor < other.minor;
}

Automation::Automation(Host& host) : host_(host) {
  // The entries are lambdas without captures, since they must become plain function pointers. They
  // therefore find the Automation through running() at each call, and answer a failure when no
  // host runs.
  calls_.load_reg_typelib = [](const zyt_guid* library_id, uint16_t major, uint16_t minor,
                               uint32_t lcid, zyt_itypelib** cell) -> int32_t {
    return guarded_hresult([&] {
      Automation* a = running();
      return a != nullptr ? a->load_reg_typelib(library_id, major, minor, lcid, cell)
                          : zyt_e_unexpected;
    });
  };
  calls_.set_error_info = [](uint32_t reserved, zyt_ierrorinfo* info) -> int32_t {
    return guarded_hresult([&] {
      Automation* a = running();
      return a != nullptr ? a->set_error_info(reserved, info) : zyt_e_unexpected;
    });
  };
  calls_.get_error_info = [](uint32_t reserved, zyt_ierrorinfo** cell) -> int32_t {
    return guarded_hresult([&] {
      Automation* a = running();
      return a != nullptr ? a->get_error_info(reserved, cell) : zyt_e_unexpected;
    });
  };
  calls_.create_error_info = [](const zyt_olechar* source, const zyt_olechar* description,
                                zyt_ierrorinfo** cell) -> int32_t {
    // Needs no running host: the object comes from the heap and belongs to no Automation. Its
    // getters need one only when they hand out a text.
    return guarded_hresult([&] { return create_error_info(source, description, cell); });
  };
  calls_.sys_alloc_string_len = [](const zyt_olechar* text, uint32_t length) -> zyt_bstr {
    // This entry has no status to return, so both a missing host and an exception show as a null
    // text.
    return guarded(
        [&]() -> zyt_bstr {
          Automation* a = running();
          return a != nullptr ? a->alloc_text(text, length) : nullptr;
        },
        [](const std::exception*) -> zyt_bstr { return nullptr; });
  };
  calls_.sys_free_string = [](zyt_bstr text) {
    guarded(
        [&] {
          if (Automation* a = running()) a->free_text(text);
        },
        [](const std::exception*) {});
  };
  calls_.sys_string_len = &text_length;
  calls_.variant_clear = [](zyt_variant* variant) -> int32_t {
    return guarded_hresult([&] {
      Automation* a = running();
      return a != nullptr ? a->variant_clear(variant) : zyt_e_unexpected;
    });
  };

  // The tables are members, and each type library or type information made here points to them.
  // Those objects must therefore not be used once this Automation is gone.
  typelib_ops_.unknown = {&typelib_query, &typelib_add_ref, &typelib_release};
  fill_not_implemented(typelib_ops_.reserved3);
  typelib_ops_.get_type_info_of_guid = &typelib_type_info_of_guid;
  fill_not_implemented(typelib_ops_.reserved7);

  typeinfo_ops_.unknown = {&typeinfo_query, &typeinfo_add_ref, &typeinfo_release};
  fill_not_implemented(typeinfo_ops_.reserved3);
  typeinfo_ops_.get_ids_of_names = &typeinfo_ids_of_names;
  typeinfo_ops_.invoke = &typeinfo_invoke;
  fill_not_implemented(typeinfo_ops_.reserved12);
}

Automation::~Automation() {
  // Frees the texts callers never gave back. A text pointer stands four bytes into its block,
  // after the length, so the block's start has to be worked out first.
  for (zyt_bstr text : texts_) ::operator delete(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

Automation* Automation::running() {
  Host* host = Host::running();
  return host != nullptr ? &host->part<Automation>() : nullptr;
}

// --- The registry -------------------------------------------------------------------------

void Automation::add_library(const zyt_typelib* library) {
  if (library == nullptr) return;
  std::lock_guard lock(mutex_);
  // Adding the same library twice changes nothing, which keeps its interfaces from being listed
  // twice. The pointer itself is kept, along with pointers to its classes, so the library must
  // stay in memory until remove_library.
  if (std::find(libraries_.begin(), libraries_.end(), library) != libraries_.end()) return;
  libraries_.push_back(library);
  for (uint32_t i = 0; i < library->class_count; ++i) {
    const zyt_typelib_class& cls = library->classes[i];
    // The key takes the version of the class, not of the library: a library with classes at 1.0
    // and 1.1 appears under two keys.
    registry_[Key{library->id, cls.major_version, cls.minor_version}].push_back({library, &cls});
  }
}

void Automation::remove_library(const zyt_typelib* library) {
  std::lock_guard lock(mutex_);
  if (std::erase(libraries_, library) == 0) return;
  // A key whose last entry goes must go too, because load_reg_typelib takes the mere presence of a
  // key as a registered version. The iterator comes from erase when a node is removed, as the old
  // one is then invalid.
  for (auto it = registry_.begin(); it != registry_.end();) {
    std::erase_if(it->second, [&](const Entry& e) { return e.library == library; });
    it = it->second.empty() ? registry_.erase(it) : std::next(it);
  }
}

std::size_t Automation::interfaces(const zyt_guid& library_id, int32_t major, int32_t minor) const {
  std::lock_guard lock(mutex_);
  auto it = registry_.find(Key{library_id, major, minor});
  return it != registry_.end() ? it->second.size() : 0;
}

int32_t Automation::load_reg_typelib(const zyt_guid* library_id, uint16_t major, uint16_t minor,
                                     uint32_t, zyt_itypelib** cell) {
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  if (library_id == nullptr) return zyt_e_invalidarg;
  // Counts the attempts that pass the argument checks, found or not.
  typelib_loads_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  // The same major version, the highest minor version at least the one asked for.
  const Key* found = nullptr;
  // With 1.1, 1.3 and 1.5 registered, asking for 1.2 gives 1.5, asking for 1.6 gives nothing, and
  // 2.0 is not considered. The pointer to the key stays valid because the lock is held until the
  // key is copied.
  for (const auto& [key, entries] : registry_)
    if (same_guid(key.id, *library_id) && key.major == major && key.minor >= minor &&
        (found == nullptr || key.minor > found->minor))
      found = &key;
  if (found == nullptr) return zyt_type_e_libnotregistered;
  // Every load makes a new object with a count of 1, even for the same version. The map owns it
  // until the last release, and the raw pointer is taken first because the move empties lib.
  auto lib = std::make_unique<TypeLib>();
  lib->abi.ops = &typelib_ops_;
  lib->owner = this;
  lib->key = *found;
  lib->count = 1;
  TypeLib* out = lib.get();
  typelibs_.emplace(out, std::move(lib));
  *cell = &out->abi;
  return zyt_s_ok;
}

// --- Type libraries ----------------------------------------------------------------------

zyt_ulong Automation::typelib_add_ref(void* self) {
  if (self == nullptr) return 0;
  auto* lib = static_cast<TypeLib*>(self);
  std::lock_guard lock(lib->owner->mutex_);
  return ++lib->count;
}

zyt_ulong Automation::typelib_release(void* self) {
  if (self == nullptr) return 0;
  auto* lib = static_cast<TypeLib*>(self);
  Automation* owner = lib->owner;
  // Declared before the lock so that it is destroyed after it: the object is unlinked under the
  // mutex and freed once the mutex is free again.
  std::unique_ptr<TypeLib> gone;
  std::lock_guard lock(owner->mutex_);
  const uint32_t left = --lib->count;
  if (left == 0) {
    auto it = owner->typelibs_.find(lib);
    if (it != owner->typelibs_.end()) {
      gone = std::move(it->second);
      owner->typelibs_.erase(it);
    }
  }
  return left;
}

int32_t Automation::typelib_query(void* self, const zyt_guid* iid, void** cell) {
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  if (self == nullptr || iid == nullptr) return zyt_e_invalidarg;
  if (!same_guid(*iid, zyt_iid_iunknown) && !same_guid(*iid, zyt_iid_itypelib))
    return zyt_e_nointerface;
  typelib_add_ref(self);
  *cell = self;
  return zyt_s_ok;
}

int32_t Automation::typelib_type_info_of_guid(zyt_itypelib* self, const zyt_guid* guid,
                                              zyt_itypeinfo** cell) {
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  if (self == nullptr || guid == nullptr) return zyt_e_invalidarg;
  auto* lib = reinterpret_cast<TypeLib*>(self);
  return guarded_hresult([&] { return lib->owner->type_info_of_guid(lib->key, guid, cell); });
}

int32_t Automation::type_info_of_guid(const Key& key, const zyt_guid* guid, zyt_itypeinfo** cell) {
  std::lock_guard lock(mutex_);
  // The registry is asked now, not when the type library was loaded, so a library removed in
  // between answers "element not found" and its classes are not touched.
  auto it = registry_.find(key);
  if (it == registry_.end()) return zyt_type_e_elementnotfound;
  for (const Entry& entry : it->second) {
    const zyt_typelib_class& cls = *entry.cls;
    // The first class with the interface's id wins if several libraries registered it under this
    // version.
    if (!same_guid(cls.iid, *guid)) continue;
    auto info = std::make_unique<TypeInfo>();
    info->abi.ops = &typeinfo_ops_;
    info->owner = this;
    info->iid = cls.iid;
    info->count = 1;
    for (uint32_t k = 0; k < cls.method_count; ++k) {
      const zyt_typelib_method& tm = cls.methods[k];
      Method m;
      m.name = text_of(tm.name);
      m.result = tm.result;
      m.param_count = tm.param_count;
      // Copies at most four parameters; param_count above is left uncut for invoke to judge.
      for (int p = 0; p < 4 && p < tm.param_count; ++p) {
        m.params[p] = tm.params[p];
        m.param_names[p] = text_of(tm.param_names[p]);
      }
      m.public_number = tm.public_number;
      info->methods.push_back(std::move(m));
    }
    TypeInfo* out = info.get();
    typeinfos_.emplace(out, std::move(info));
    *cell = &out->abi;
    return zyt_s_ok;
  }
  return zyt_type_e_elementnotfound;
}

// --- Type information ---------------------------------------------------------------------

zyt_ulong Automation::typeinfo_add_ref(void* self) {
  if (self == nullptr) return 0;
  // Relaxed order is enough here: the caller already holds a reference, so the object cannot go
  // meanwhile. Only the release has to order memory.
  return static_cast<TypeInfo*>(self)->count.fetch_add(1, std::memory_order_relaxed) + 1;
}

zyt_ulong Automation::typeinfo_release(void* self) {
  if (self == nullptr) return 0;
  auto* info = static_cast<TypeInfo*>(self);
  const uint32_t left = info->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  // No reference is left to add one from: the object goes.
  Automation* owner = info->owner;
  // As in typelib_release, this outlives the lock, so the methods and their texts are freed
  // outside the mutex.
  std::unique_ptr<TypeInfo> gone;
  std::lock_guard lock(owner->mutex_);
  auto it = owner->typeinfos_.find(info);
  if (it != owner->typeinfos_.end()) {
    gone = std::move(it->second);
    owner->typeinfos_.erase(it);
  }
  return 0;
}

int32_t Automation::typeinfo_query(void* self, const zyt_guid* iid, void** cell) {
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  if (self == nullptr || iid == nullptr) return zyt_e_invalidarg;
  if (!same_guid(*iid, zyt_iid_iunknown) && !same_guid(*iid, zyt_iid_itypeinfo))
    return zyt_e_nointerface;
  typeinfo_add_ref(self);
  *cell = self;
  return zyt_s_ok;
}

// names[0] is a method's name, the others its parameters' names, whose ids are
// their positions; every name not found has DISPID_UNKNOWN in its cell.
int32_t Automation::typeinfo_ids_of_names(zyt_itypeinfo* self, zyt_olechar** names, uint32_t count,
                                          int32_t* ids) {
  if (self == nullptr || names == nullptr || ids == nullptr) return zyt_e_pointer;
  if (count == 0) return zyt_e_invalidarg;
  const auto* info = reinterpret_cast<const TypeInfo*>(self);
  // All cells are set first, so that a failure at any later point leaves a defined answer in each
  // of them.
  for (uint32_t i = 0; i < count; ++i) ids[i] = zyt_dispid_unknown;
  const Method* method = nullptr;
  for (const Method& m : info->methods)
    if (m.public_number >= 0 && same_name(m.name, names[0])) {
      method = &m;
      break;
    }
  if (method == nullptr) return zyt_disp_e_unknownname;
  ids[0] = method->public_number;
  int32_t hr = zyt_s_ok;
  // For a method with parameters a and b, the names {method, "B"} give {its public number, 1}. An
  // unknown parameter name makes the whole call answer "unknown name", but the ids that were found
  // stay in their cells.
  for (uint32_t i = 1; i < count; ++i) {
    for (int p = 0; p < method->param_count && p < 4; ++p)
      if (same_name(method->param_names[p], names[i])) ids[i] = p;
    if (ids[i] == zyt_dispid_unknown) hr = zyt_disp_e_unknownname;
  }
  return hr;
}

int32_t Automation::typeinfo_invoke(zyt_itypeinfo* self, void* instance, int32_t dispid,
                                    uint16_t flags, zyt_dispparams* params, zyt_variant* result,
                                    zyt_excepinfo* excepinfo, uint32_t* arg_err) {
  if (self == nullptr) return zyt_e_pointer;
  const auto* info = reinterpret_cast<const TypeInfo*>(self);
  return guarded_hresult([&] {
    return info->owner->invoke(*info, instance, dispid, flags, params, result, excepinfo, arg_err);
  });
}

int32_t Automation::invoke(const TypeInfo& info, void* instance, int32_t dispid, uint16_t flags,
                           zyt_dispparams* params, zyt_variant* result, zyt_excepinfo* excepinfo,
                           uint32_t* arg_err) {
  // Methods only; a caller that wants the result of a method may say so too.
  if ((flags & zyt_dispatch_method) == 0 ||
      (flags & ~(zyt_dispatch_method | zyt_dispatch_propertyget)) != 0)
    return zyt_disp_e_membernotfound;
  const Method* method = nullptr;
  // The test against 0 keeps a caller's dispid of -1 from matching a method that has no public
  // number.
  for (const Method& m : info.methods)
    if (m.public_number >= 0 && m.public_number == dispid) {
      method = &m;
      break;
    }
  if (method == nullptr) return zyt_disp_e_membernotfound;
  if (params == nullptr) return zyt_e_invalidarg;
  if (params->c_named_args != 0) return zyt_disp_e_nonamedargs;
  // The count must match exactly; there are no optional parameters. Together with the limit of
  // four below, this bounds the indexes into texts and words.
  if (params->c_args != method->param_count) return zyt_disp_e_badparamcount;
  if (params->c_args != 0 && params->rgvarg == nullptr) return zyt_e_invalidarg;
  if (method->param_count > 4 ||
      (method->result != zyt_result_none && method->result != zyt_result_text &&
       method->result != zyt_result_iface))
    return zyt_e_notimpl;
  if (instance == nullptr) return zyt_e_pointer;
  // The object's first word is its table. The entry is found by position alone, so instance must
  // be an object of the interface that info describes: public number 3, for example, is entry 7,
  // the first one after IDispatch.
  void* const* table = *static_cast<void* const* const*>(instance);
  if (table == nullptr) return zyt_e_pointer;
  const void* entry = table[dispid + first_method_entry_offset];
  if (entry == nullptr) return zyt_disp_e_membernotfound;

  // The arguments, the last first in rgvarg, each converted to its
  // parameter's kind; a refusal names the argument's index in rgvarg.
  host_converter* transcoder = host_.object()->host_locale->transcoder;
  // Owns the converted texts until the call has returned, since words holds bare pointers into
  // them. A fixed array is used so that filling one text cannot move another.
  std::string texts[4];
  uintptr_t words[max_entry_words] = {};
  std::size_t count = 0;
  words[count++] = reinterpret_cast<uintptr_t>(instance);
  const uint32_t n = params->c_args;
  for (uint32_t i = 0; i < n; ++i) {
    // With three arguments, the first parameter (i = 0) is read from rgvarg[2] and the last from
    // rgvarg[0].
    const uint32_t index = n - 1 - i;
    const zyt_variant& arg = params->rgvarg[index];
    const auto refuse = [&](int32_t hr) {
      if (arg_err != nullptr) *arg_err = index;
      return hr;
    };
    // A text argument as the session text; false when it has no whole one.
    const auto session_text = [&](std::string& out) {
      // The length comes from the text's own prefix, not from a search for the end. A null text
      // counts as an empty one, for which a non-null pointer is supplied.
      const uint32_t length = text_length(arg.bstr_val);
      const std::u16string_view units(arg.bstr_val != nullptr ? arg.bstr_val : u"", length);
      // A NUL inside would end the text the entry reads.
      if (units.find(u'\0') != std::u16string_view::npos) return false;
      // One UTF-16 unit takes at most three bytes in UTF-8, a surrogate pair four for its two
      // units; one byte is added on top. Ten units get 31 bytes, and the text is cut to what was
      // written afterwards.
      out.assign(3 * std::size_t{length} + 1, '\0');
      int64_t written = 0;
      const int32_t rc =
          transcoder != nullptr
              ? transcoder->convert(transcoder, units.data(), 2 * int64_t{length}, out.data(),
                                    static_cast<int64_t>(out.size()), &written, 0)
              : convert_utf16_to_session(units.data(), 2 * int64_t{length}, out.data(),
                                         static_cast<int64_t>(out.size()), &written);
      if (rc != 0) return false;
      out.resize(static_cast<std::size_t>(written));
      return true;
    };
    switch (method->params[i]) {
      case zyt_param_text:
        // Only a text is accepted for a text parameter; an integer is not turned into one.
        if (arg.vt != zyt_vt_bstr || !session_text(texts[i]))
          return refuse(zyt_disp_e_typemismatch);
        words[count++] = reinterpret_cast<uintptr_t>(texts[i].c_str());
        break;
      case zyt_param_integer: {
        int32_t value = 0;
        if (arg.vt == zyt_vt_i4) {
          value = arg.l_val;
        } else if (arg.vt == zyt_vt_bstr) {
          // A whole decimal number: an optional minus and digits, nothing else.
          std::string digits;
          if (!session_text(digits) || digits.empty()) return refuse(zyt_disp_e_typemismatch);
          const char* end = digits.data() + digits.size();
          const auto [at, ec] = std::from_chars(digits.data(), end, value);
          // "3000000000" is a whole number but too large for 32 bits, so it overflows.
          // "3000000000x" does not end where the digits do and is a type mismatch, as are "12a",
          // "+5" and " 5", which from_chars does not take whole.
          if (ec == std::errc::result_out_of_range && at == end) return refuse(zyt_disp_e_overflow);
          if (ec != std::errc() || at != end) return refuse(zyt_disp_e_typemismatch);
        } else {
          return refuse(zyt_disp_e_typemismatch);
        }
        // Going through intptr_t extends the sign to the full word, so -1 arrives with all bits
        // set.
        words[count++] = static_cast<uintptr_t>(static_cast<intptr_t>(value));
        break;
      }
      default: return refuse(zyt_disp_e_typemismatch);  // objects and handles are not given so
    }
  }
  void* cell = nullptr;
  // The entry writes its result through this last word. A method without a result gets no such
  // word, so the number of words has to follow the declaration.
  if (method->result != zyt_result_none) words[count++] = reinterpret_cast<uintptr_t>(&cell);

  // What the thread's error information holds afterwards is this call's.
  if (zyt_ierrorinfo* stale = take_error_info()) release_object(stale);
  // The object, at most four in-parameters and the cell: two to six words.
  const int32_t hr = call_with_words(entry, words, count).value_or(zyt_e_unexpected);

  ComponentClasses& classes = host_.part<ComponentEngine>().classes();
  // Only negative codes are failures. Other codes, zyt_s_false among them, go on to the results
  // and are returned unchanged at the end.
  if (hr < 0) {
    // A reply text left behind goes back all the same.
    if (method->result == zyt_result_text && cell != nullptr &&
        classes.output_length(static_cast<const char*>(cell)) >= 0)
      classes.free_output(static_cast<const char*>(cell));
    if (excepinfo == nullptr) return hr;  // the error information stays for the caller
    *excepinfo = zyt_excepinfo{};
    excepinfo->scode = hr;
    // Taking the error empties the thread's slot and passes its reference to this code, which
    // releases it once the texts are copied. The entry's own code is in scode, while the caller
    // sees the general "exception" code.
    if (zyt_ierrorinfo* error = take_error_info()) {
      // Failures to read a text leave it null.
      error->ops->get_source(error, &excepinfo->bstr_source);
      error->ops->get_description(error, &excepinfo->bstr_description);
      release_object(error);
    }
    return zyt_disp_e_exception;
  }

  switch (method->result) {
    case zyt_result_text: {
      zyt_bstr text = nullptr;
      if (cell != nullptr) {
        const auto* reply = static_cast<const char*>(cell);
        const int64_t length = classes.output_length(reply);
        // The engine knows the length of its own outputs; a negative one means that the text is
        // not among them.
        if (length < 0) return zyt_e_fail;  // not the engine's: neither read nor given back
        // The session text is UTF-8 (the host locale's encoding); the
        // thread keeps the room of its conversions.
        thread_local std::u16string units;
        // clear keeps the capacity, so later calls on the same thread can reuse the room.
        units.clear();
        utf8_append_utf16(std::string_view(reply, static_cast<std::size_t>(length)), units);
        // Given back as soon as it is converted, before any later return, so the reply goes both
        // when the caller wants no result and when the new text cannot be allocated.
        classes.free_output(reply);
        if (result == nullptr) break;
        text = alloc_text(units);
        if (text == nullptr) return zyt_e_outofmemory;
      }
      // A null reply still gives a text variant, holding a null text. The variant is overwritten
      // without being cleared, so what it held before must already have been given back.
      if (result != nullptr) {
        *result = zyt_variant{};
        result->vt = zyt_vt_bstr;
        result->bstr_val = text;
      }
      break;
    }
    case zyt_result_iface:
      // The reference the entry returned passes to the variant, and variant_clear gives it back
      // later. A caller without a result cannot do that, so the object is released here.
      if (result != nullptr) {
        *result = zyt_variant{};
        result->vt = zyt_vt_unknown;
        result->punk_val = cell;
      } else if (cell != nullptr) {
        release_object(cell);
      }
      break;
    default:
      if (result != nullptr) *result = zyt_variant{};
      break;
  }
  return hr;
}

// --- Error information --------------------------------------------------------------------

int32_t Automation::set_error_info(uint32_t reserved, zyt_ierrorinfo* info) {
  if (reserved != 0) return zyt_e_invalidarg;
  set_error_calls_.fetch_add(1);
  // The new object gets its reference before the old one loses its own: setting the same object
  // again could otherwise destroy it in between. The caller keeps the reference it came with.
  if (info != nullptr) info->ops->unknown.add_ref(info);
  zyt_ierrorinfo* before = error_slot.info;
  error_slot.info = info;
  if (before != nullptr) release_object(before);
  return zyt_s_ok;
}

int32_t Automation::get_error_info(uint32_t reserved, zyt_ierrorinfo** cell) {
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  if (reserved != 0) return zyt_e_invalidarg;
  // Counts calls that find nothing too. The reference moves to the caller and the slot is emptied,
  // so a second call in a row answers zyt_s_false.
  get_error_calls_.fetch_add(1);
  *cell = take_error_info();
  return *cell != nullptr ? zyt_s_ok : zyt_s_false;
}

// Hands the slot's reference on without changing the count; whoever takes a non-null pointer has
// to release it.
zyt_ierrorinfo* Automation::take_error_info() {
  zyt_ierrorinfo* info = error_slot.info;
  error_slot.info = nullptr;
  return info;
}

int32_t Automation::create_error_info(const zyt_olechar* source, const zyt_olechar* description,
                                      zyt_ierrorinfo** cell) {
  if (cell == nullptr) return zyt_e_pointer;
  *cell = nullptr;
  auto* info = new ErrorInfo{};
  info->abi.ops = &error_info_ops;
  // Counted before the guard below is set up, because error_release lowers the counter: if copying
  // a text throws, the object goes and the counter is back where it was.
  live_error_infos_.fetch_add(1);
  std::unique_ptr<ErrorInfo, zyt_ulong (*)(void*)> held(info, &error_release);
  info->source = text_of(source);
  info->description = text_of(description);
  *cell = &held.release()->abi;
  return zyt_s_ok;
}

int64_t Automation::live_error_infos() { return live_error_infos_.load(); }

// --- Texts and variants -------------------------------------------------------------------

zyt_bstr Automation::alloc_text(const zyt_olechar* text, uint32_t length) {
  // The block is a four-byte length, the units and a closing NUL. The limit of 2147483644 units
  // keeps its size within 32 bits. Three units give a length field of 6 and a block of 12 bytes.
  if (length > (UINT32_MAX - sizeof(uint32_t) - sizeof(char16_t)) / sizeof(char16_t))
    return nullptr;
  const uint32_t bytes = length * uint32_t{sizeof(char16_t)};
  auto* block =
      static_cast<char*>(::operator new(sizeof(uint32_t) + bytes + sizeof(char16_t), std::nothrow));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* units = reinterpret_cast<zyt_bstr>(block + sizeof(uint32_t));
  // A null text asks for room only: the units are zeroed and the caller fills them in.
  if (text != nullptr)
    std::memcpy(units, text, bytes);
  else
    std::memset(units, 0, bytes);
  units[length] = u'\0';
  try {
    std::lock_guard lock(mutex_);
    // The set records which texts are ours to free. If the insertion throws, the block is released
    // at once, since nobody could free it later through free_text.
    texts_.insert(units);
  } catch (...) {
    ::operator delete(block);
    return nullptr;
  }
  return units;
}

void Automation::free_text(zyt_bstr text) {
  if (text == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    // Removing the pointer under the lock decides who frees it: of two threads that free the same
    // text, one finds it and the other is counted as a stray. A pointer that is not registered is
    // not passed to delete.
    if (texts_.erase(text) == 0) {
      stray_text_frees_.fetch_add(1);
      return;
    }
  }
  text_frees_.fetch_add(1);
  ::operator delete(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

uint32_t Automation::text_length(zyt_bstr text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  // Reads the byte count stored before the units, so NULs inside count as well: 12 bytes are 6
  // units. The pointer must be null or a text with such a prefix, as it is not looked up in the
  // set.
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(char16_t);
}

int32_t Automation::variant_clear(zyt_variant* variant) {
  if (variant == nullptr) return zyt_e_invalidarg;
  variant_clears_.fetch_add(1);
  switch (variant->vt) {
    case zyt_vt_empty:
    case zyt_vt_i4: break;
    case zyt_vt_bstr: free_text(variant->bstr_val); break;
    case zyt_vt_unknown:
      if (variant->punk_val != nullptr) release_object(variant->punk_val);
      break;
    // An unknown kind is left exactly as it was, since what it holds could not be given back.
    default: return zyt_disp_e_badvartype;
  }
  *variant = zyt_variant{};
  // The variant has been reset to empty by now, so clearing it a second time frees nothing twice.
  return zyt_s_ok;
}

// --- Counters -----------------------------------------------------------------------------

uint64_t Automation::live_texts() const {
  // The lock is needed for a mere size too, as other threads may be inserting or erasing at that
  // moment.
  std::lock_guard lock(mutex_);
  return texts_.size();
}

uint64_t Automation::live_type_libs() const {
  std::lock_guard lock(mutex_);
  return typelibs_.size();
}

uint64_t Automation::live_type_infos() const {
  std::lock_guard lock(mutex_);
  return typeinfos_.size();
}

void install_automation(Host& host) {
  // Publishes the call table under the host's automation word. The entries set in the constructor
  // look up the running host when called and do not remember the one given here.
  host.set_sys_word(host_sys_automation, host.part<Automation>().calls());
}

}  // namespace qel::platform
