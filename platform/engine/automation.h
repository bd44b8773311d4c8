// The platform's automation layer, a host part (host.part<Automation>()),
// whose table of automation calls is host_sys word 56 (abi/zyt_automation.h):
// - the registry of type libraries by (library id, major, minor), filled from
//   the type library of each component module the engine registers
//   (ComponentClasses::add_typelib / remove_typelib): a library id that
//   several modules carry is one library holding each module's interfaces,
//   at the version of each class;
// - LoadRegTypeLib, whose type library object gives the type information of
//   an interface by its iid (GetTypeInfoOfGuid);
// - type information: names to dispatch ids (GetIDsOfNames, case-blind in
//   ASCII, the DISPID being the method's public number) and calls by dispatch
//   id (Invoke) on a dual interface object, whose entry public number + 4 is
//   called with the arguments converted to the method's parameter kinds;
// - the thread's error information (SetErrorInfo, GetErrorInfo) and error
//   information objects made from a source and a description;
// - automation texts (SysAllocStringLen, SysFreeString, SysStringLen) and
//   VariantClear.
//
// The calls take no host: they work on the running host's part. Counters
// show what is left (texts, type libraries, type information, error
// information objects) and how often texts and variants were given back and
// the error information set and taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "abi/zyt_automation.h"

namespace qel::platform {

class Host;

class Automation {
 public:
  explicit Automation(Host& host);
  ~Automation();  // gives back the texts and objects still out
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // The table of host_sys word 56.
  zyt_automation_calls* calls() { return &calls_; }
  // The part of the running host; null when no host runs.
  static Automation* running();

  // --- The registry ---------------------------------------------------------------
  // A component module's type library; it must outlive its registration.
  // Registering one again changes nothing.
  void add_library(const zyt_typelib* library);
  void remove_library(const zyt_typelib* library);
  // Interfaces registered under (library id, major, minor).
  std::size_t interfaces(const zyt_guid& library_id, int32_t major, int32_t minor) const;

  // --- What the calls do ------------------------------------------------------------
  int32_t load_reg_typelib(const zyt_guid* library_id, uint16_t major, uint16_t minor,
                           uint32_t lcid, zyt_itypelib** cell);
  int32_t set_error_info(uint32_t reserved, zyt_ierrorinfo* info);
  int32_t get_error_info(uint32_t reserved, zyt_ierrorinfo** cell);
  static int32_t create_error_info(const zyt_olechar* source, const zyt_olechar* description,
                                   zyt_ierrorinfo** cell);
  zyt_bstr alloc_text(const zyt_olechar* text, uint32_t length);
  zyt_bstr alloc_text(std::u16string_view text) {
    return alloc_text(text.data(), static_cast<uint32_t>(text.size()));
  }
  void free_text(zyt_bstr text);
  static uint32_t text_length(zyt_bstr text);
  int32_t variant_clear(zyt_variant* variant);

  // --- Counters ---------------------------------------------------------------------------
  uint64_t live_texts() const;
  uint64_t text_frees() const { return text_frees_.load(); }
  // Frees of something that is not a live text (not given back).
  uint64_t stray_text_frees() const { return stray_text_frees_.load(); }
  uint64_t variant_clears() const { return variant_clears_.load(); }
  uint64_t typelib_loads() const { return typelib_loads_.load(); }  // LoadRegTypeLib calls
  uint64_t live_type_libs() const;
  uint64_t live_type_infos() const;
  uint64_t set_error_calls() const { return set_error_calls_.load(); }
  uint64_t get_error_calls() const { return get_error_calls_.load(); }
  // Error information objects made here and not yet ended, in the whole
  // process (they live in threads' slots, beyond any one host).
  static int64_t live_error_infos();

 private:
  struct Key {
    zyt_guid id;
    int32_t major;
    int32_t minor;
    bool operator<(const Key& other) const;
  };
  // One class a module's type library registered under its key.
  struct Entry {
    const zyt_typelib* library;
    const zyt_typelib_class* cls;
  };
  struct TypeLib;
  struct TypeInfo;
  struct Method;

  static zyt_ulong typelib_add_ref(void* self);
  static zyt_ulong typelib_release(void* self);
  static int32_t typelib_query(void* self, const zyt_guid* iid, void** cell);
  static int32_t typelib_type_info_of_guid(zyt_itypelib* self, const zyt_guid* guid,
                                           zyt_itypeinfo** cell);
  static zyt_ulong typeinfo_add_ref(void* self);
  static zyt_ulong typeinfo_release(void* self);
  static int32_t typeinfo_query(void* self, const zyt_guid* iid, void** cell);
  static int32_t typeinfo_ids_of_names(zyt_itypeinfo* self, zyt_olechar** names, uint32_t count,
                                       int32_t* ids);
  static int32_t typeinfo_invoke(zyt_itypeinfo* self, void* instance, int32_t dispid,
                                 uint16_t flags, zyt_dispparams* params, zyt_variant* result,
                                 zyt_excepinfo* excepinfo, uint32_t* arg_err);

  int32_t type_info_of_guid(const Key& key, const zyt_guid* guid, zyt_itypeinfo** cell);
  int32_t invoke(const TypeInfo& info, void* instance, int32_t dispid, uint16_t flags,
                 zyt_dispparams* params, zyt_variant* result, zyt_excepinfo* excepinfo,
                 uint32_t* arg_err);
  zyt_ierrorinfo* take_error_info();

  Host& host_;
  mutable std::mutex mutex_;
  std::map<Key, std::vector<Entry>> registry_;
  std::vector<const zyt_typelib*> libraries_;
  std::unordered_map<TypeLib*, std::unique_ptr<TypeLib>> typelibs_;
  std::unordered_map<TypeInfo*, std::unique_ptr<TypeInfo>> typeinfos_;
  std::unordered_set<zyt_bstr> texts_;
  std::atomic<uint64_t> typelib_loads_{0};
  std::atomic<uint64_t> text_frees_{0};
  std::atomic<uint64_t> stray_text_frees_{0};
  std::atomic<uint64_t> variant_clears_{0};
  std::atomic<uint64_t> set_error_calls_{0};
  std::atomic<uint64_t> get_error_calls_{0};

  zyt_automation_calls calls_{};
  zyt_itypelib_ops typelib_ops_{};
  zyt_itypeinfo_ops typeinfo_ops_{};
};

// Puts the automation calls into host_sys word 56.
void install_automation(Host& host);

}  // namespace qel::platform
