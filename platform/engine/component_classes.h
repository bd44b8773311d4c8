// The component side of the engine: the classes of the loaded component
// modules and their type libraries, and the component operations of every
// environment (environment words 2, 3, 13, 15 and 21):
// - classes: a module's class data is registered by its class id once its
//   InitClassObject made the class object; ending a class drops the engine's
//   class-object reference and runs TermClassData, the class data given back
//   to the allocator it came from;
// - metadata (component operation 1): built from the module's type library,
//   a class entry per class with a descriptor per method slot and an
//   interface entry with a descriptor per public method number;
// - component references (4, 5), instances (0 create, 6 destroy) and the
//   count of implementation records (2); set-status (status operation 2)
//   answers the code it is given;
// - output strings (environment operation 3, inside the allocation bracket of
//   word 14) and interface objects (environment operation 21, component
//   operation 7);
// - the requests instance destructors send for the per-instance engine
//   entries of a reference (operation 3): through the engine link's direct
//   post, or through zyt_engine_call to the engine's target, whose worker
//   runs them here.
//
// Counters show what is left (references, metadata, implementation records);
// knobs make metadata without its class entry, references with engine
// entries, entries whose request fails, and set-status answer something else.
// The fault points "engine.new_ref", "engine.metadata", "engine.alloc_string"
// and "engine.query_iface" of the host's fault plan make those operations fail
// with the planned status.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "platform/host/call_recorder.h"

namespace qel::platform {

class Host;
class ComponentEngine;
class ModuleLoader;

// A registered class.
struct ComponentClass {
  void* class_data = nullptr;
  zyt_class_object* class_object = nullptr;
  zyt_guid class_id{};
  std::string name;  // the class name of the class data
};

// A request that reached the engine: for a per-instance engine entry
// (operation 3), or handing over an engine reference record (operation 7).
struct InstanceEntryRequest {
  uint16_t mode = 0;
  uint16_t entry = 0;
  uint16_t operation = 0;
  zyt_comp_ref* ref = nullptr;       // operation 3: from the request's argument block
  zyt_engine_ref* record = nullptr;  // operation 7: from the request's argument block
  bool direct = false;               // through the direct post
  int32_t status = 0;
};

// A call of the destroy operation.
struct InstanceDestroy {
  zyt_comp_ref* ref = nullptr;
  int32_t flag = 0;
  int32_t result = 0;
};

// What metadata the load hands out.
enum class MetadataShape {
  normal,
  without_class,  // no class entry at all
  other_class,    // the class entry carries another class id
};

// The operation of a request for a per-instance engine entry.
inline constexpr uint16_t instance_entry_operation = 3;

class ComponentClasses {
 public:
  ComponentClasses(Host& host, ComponentEngine& engine);
  ~ComponentClasses();  // gives back references and metadata still out
  ComponentClasses(const ComponentClasses&) = delete;
  ComponentClasses& operator=(const ComponentClasses&) = delete;

  // Fills the component words of an environment template.
  void fill_template(zyt_ctx& proto);

  // --- Type libraries and classes ----------------------------------------------
  // A type library the metadata load serves; it must outlive its use here.
  void add_typelib(const zyt_typelib* library);
  void remove_typelib(const zyt_typelib* library);
  // Runs the class data's InitClassObject and registers the class object it
  // made by class id; its status (a class id registered already answers
  // engine_bad_request and makes nothing).
  int32_t add_class(void* class_data, uint64_t host_value);
  // Loads a component module through the loader (its entry makes the class
  // data), registers the type library it carries and its class. 0, or why
  // not in `problem` with the status (1 when the module did not start).
  // Loading a registered module again changes nothing. The classes must be
  // ended before the loader unloads the modules.
  int32_t load_module(ModuleLoader& loader, const std::string& name, std::string& problem);
  std::optional<ComponentClass> find_class(const std::string& name) const;
  // The type-library record of the class `class_id` among the registered
  // type libraries, or null; it lives as long as its library is registered.
  const zyt_typelib_class* typelib_class(const zyt_guid& class_id) const;
  std::vector<ComponentClass> classes() const;
  // Ends every class in the reverse order of registration: the engine's
  // class-object reference is released and TermClassData runs with the
  // class data's release allocator set to the allocator it came from. The
  // type libraries of loaded modules go too.
  void end_classes();

  // --- What the operations do -----------------------------------------------------
  int32_t create(zyt_ctx* env, const zyt_guid* class_id, zyt_comp_ref** cell);
  int32_t load_metadata(const zyt_guid* library_id, zyt_metadata** cell);
  void count_objects(int32_t delta);
  int32_t new_ref(zyt_class_object* class_object, zyt_comp_ref** cell);
  int32_t release_ref(zyt_comp_ref* ref);
  int32_t destroy(zyt_comp_ref* ref, zyt_ctx* env, zyt_instance_dtor dtor, int32_t flag);
  int32_t set_status(zyt_ctx* env, int32_t code);
  int32_t alloc_string(int64_t length, char** cell);
  // The interface object of the class's interface for an instance; it holds
  // a reference of its own on the instance.
  int32_t query_iface(zyt_comp_ref* ref, zyt_ctx* env, const zyt_guid* iid, void** cell);
  // Frees an interface object whose count reached 0 and drops its reference;
  // when only the implementation record's reference is left, the instance
  // is destroyed through its class's destructor.
  int32_t free_iface(zyt_ctx* env, void* iface);
  // Drops a reference an object of the engine held on the instance (an
  // interface object's, a COM object's); when only the implementation
  // record's reference is left besides, the instance is destroyed through
  // its class's delete by reference.
  int32_t drop_instance_ref(zyt_ctx* env, zyt_comp_ref* ref);
  // A request for a per-instance engine entry: clears the entry; its status.
  // A request that hands over an engine reference record ({record, 0, 1},
  // entry = the record's kind + 1): the engine takes the record's reference
  // and drops it.
  int32_t run_entry_request(zyt_engine_request& request, bool direct);

  // --- Knobs ------------------------------------------------------------------------
  void set_metadata_shape(MetadataShape shape);
  // New references carry engine entries: bit e - 1 of `mask` sets entry e.
  void set_instance_entries(uint8_t mask);
  // Requests for entry `entry` (1 to 7) answer `status` (0: they succeed).
  void fail_entry(int entry, int32_t status);
  // What set-status answers instead of the code; nullopt: the code.
  void set_status_answer(std::optional<int32_t> answer);
  // The per-call value of new references.
  void set_per_call(void* value);
  void record_calls(bool on);

  // --- Output strings -----------------------------------------------------------------
  // The length of an output string handed out and not yet given back; -1 for
  // anything else.
  int64_t output_length(const char* text) const;
  // Gives an output string back; false for anything not handed out.
  bool free_output(const char* text);
  uint64_t live_outputs() const;
  uint64_t bracket_enters() const;
  bool in_bracket() const;

  // --- Counters -------------------------------------------------------------------------
  int64_t live_objects() const { return objects_.load(); }
  std::vector<int32_t> object_deltas() const { return deltas_.calls(); }
  uint64_t live_refs() const;
  uint64_t refs_made() const;
  uint64_t live_metadata() const;
  uint64_t live_ifaces() const;
  // Whether `object` is an interface object the engine made and has not freed.
  bool is_live_iface(const void* object) const;
  std::vector<InstanceEntryRequest> entry_requests() const { return entry_requests_.calls(); }
  std::vector<InstanceDestroy> destroys() const { return destroys_.calls(); }
  // Releases of something that is not a live reference.
  uint64_t stray_releases() const;

 private:
  struct Metadata;
  struct Link {
    zyt_engine_link abi;
    ComponentClasses* owner;
  };
  struct Bracket {
    zyt_alloc_bracket abi;
    ComponentClasses* owner;
  };
  struct Output {
    std::unique_ptr<char[]> block;
    int64_t length;
  };
  static int32_t release_metadata_op(zyt_metadata* self, zyt_ctx* env, void* reserved);
  static int32_t post_op(void* context, zyt_engine_request* request, void* reserved);
  std::unique_ptr<Metadata> build_metadata(const std::vector<const zyt_typelib*>& libraries) const;
  void end_class(const ComponentClass& c);
  void term_class_data(void* class_data);

  Host& host_;
  ComponentEngine& engine_;

  mutable std::mutex mutex_;
  std::vector<const zyt_typelib*> typelibs_;
  std::vector<const zyt_typelib*> module_typelibs_;  // added by load_module
  std::vector<ComponentClass> classes_;
  std::unordered_map<zyt_comp_ref*, std::unique_ptr<zyt_comp_ref>> refs_;
  std::unordered_map<zyt_metadata*, std::unique_ptr<Metadata>> metadata_;
  std::unordered_map<const char*, Output> outputs_;
  std::unordered_map<void*, std::unique_ptr<zyt_iface_object>> ifaces_;
  uint64_t bracket_enters_ = 0;
  int bracket_depth_ = 0;
  uint64_t refs_made_ = 0;
  uint64_t stray_releases_ = 0;
  MetadataShape shape_ = MetadataShape::normal;
  uint8_t entry_mask_ = 0;
  int32_t entry_status_[7] = {};
  std::optional<int32_t> status_answer_;
  void* per_call_ = nullptr;
  std::atomic<int64_t> objects_{0};
  CallRecorder<int32_t> deltas_;
  CallRecorder<InstanceEntryRequest> entry_requests_;
  CallRecorder<InstanceDestroy> destroys_;

  // The records environments lead to.
  zyt_ctx_status_ops status_ops_{};
  zyt_pool pool_{};
  Link link_{};
  Bracket bracket_{};
};

}  // namespace qel::platform
