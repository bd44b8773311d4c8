// The component side of the engine: classes, type libraries and metadata,
// component references, instances and their engine-entry requests.
#include "platform/engine/component_classes.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "platform/engine/automation.h"
#include "platform/engine/component_engine.h"
#include "platform/engine/engine_status.h"
#include "platform/host/guard.h"
#include "platform/host/host.h"
#include "platform/host/modules/loader.h"

namespace qel::platform {
namespace {

// The ids are compared byte by byte, so both sides must hold their fields in the same byte order.
bool same_guid(const zyt_guid& a, const zyt_guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The class data's head fields the engine reads.
zyt_class_data_head* head_of(void* class_data) {
  return static_cast<zyt_class_data_head*>(class_data);
}

using InitClassObjectFn = int32_t (*)(void* class_data, uint64_t host_value,
                                      zyt_class_object** cell);
using TermClassDataFn = int32_t (*)(void* class_data);
using ClassReleaseFn = int32_t (*)(zyt_class_object* class_object, zyt_ctx* env, int32_t* cell);
// An index into the class object's operation table. create uses slot 2 and drop_instance_ref slot
// 3 of the same table, so the three numbers must change together if the layout does.
inline constexpr int class_release_slot = 1;

}  // namespace

// One metadata object: the library description and the records it leads to.
struct ComponentClasses::Metadata {
  // The records of one class point at each other: md at methods and list, list[0] at iface, and
  // iface at iface_methods. A Class must therefore stay at its address once build_metadata has
  // linked it.
  struct Class {
    zyt_class_metadata md{};
    std::vector<zyt_method_desc> methods;
    zyt_iface_metadata iface{};
    std::vector<zyt_method_desc> iface_methods;
    zyt_iface_list_entry list[1]{};
  };
  // Must stay the first member: release_metadata_op casts the zyt_metadata pointer it is given
  // straight back to Metadata.
  zyt_metadata abi{};
  ComponentClasses* owner = nullptr;
  std::vector<zyt_library_entry> entries;
  // Held by pointer, so that growing this vector does not move the md records that the library
  // entries point to.
  std::vector<std::unique_ptr<Class>> classes;
};

// The constructor fills the operation tables that environments point to. They are members handed
// out by address, and link_ and bracket_ also carry a pointer back to this object, so the object
// must stay in place while an environment uses them.
ComponentClasses::ComponentClasses(Host& host, ComponentEngine& engine)
    : host_(host), engine_(engine) {
  fill_unsupported(status_ops_.reserved);
  // The table holds a plain function, so the lambda captures nothing and finds its object through
  // the environment. If the environment has no live owner, the code comes back unchanged and
  // nothing is stored.
  status_ops_.set_status = [](zyt_ctx* env, int32_t code) -> int32_t {
    ComponentEngine* owner = ComponentEngine::live_owner(env);
    if (owner == nullptr) return code;
    return owner->classes().set_status(env, code);
  };
  fill_unsupported(pool_.reserved);
  pool_.allocator = host.object()->host_alloc;
  fill_unsupported(link_.abi.reserved2);
  // post_op gets this pointer back as its context and casts it to Link to find the owner, so it
  // has to be the address of the Link itself.
  link_.abi.post_context = &link_;
  link_.abi.call_handle = engine.target().handle();
  link_.abi.post = &post_op;
  link_.owner = this;
  fill_unsupported(bracket_.abi.reserved);
  // The callback receives only the abi part and casts it to Bracket, which needs abi at the start
  // of that struct. Enters are a running total while depth follows nesting: enter, enter, leave
  // gives 2 enters and depth 1, so in_bracket still answers true.
  bracket_.abi.enter = [](zyt_alloc_bracket* self, int32_t, int32_t) {
    ComponentClasses* owner = reinterpret_cast<Bracket*>(self)->owner;
    std::lock_guard lock(owner->mutex_);
    ++owner->bracket_enters_;
    ++owner->bracket_depth_;
  };
  bracket_.abi.leave = [](zyt_alloc_bracket* self) {
    ComponentClasses* owner = reinterpret_cast<Bracket*>(self)->owner;
    std::lock_guard lock(owner->mutex_);
    --owner->bracket_depth_;
  };
  bracket_.owner = this;
}

ComponentClasses::~ComponentClasses() = default;

// The prototype receives addresses of members, not copies, so it and whatever is copied from it
// can be used only while this object lives.
void ComponentClasses::fill_template(zyt_ctx& proto) {
  proto.status_ops = &status_ops_;
  proto.pool = &pool_;
  proto.engine_link = &link_.abi;
  proto.alloc_bracket = &bracket_.abi;
}

// --- Type libraries and classes ---------------------------------------------------

void ComponentClasses::add_typelib(const zyt_typelib* library) {
  {
    // The lock covers just the list and is released before the automation layer is called, so that
    // code does not run under mutex_. A library listed twice would have its classes added twice by
    // load_metadata.
    std::lock_guard lock(mutex_);
    if (library != nullptr &&
        std::find(typelibs_.begin(), typelibs_.end(), library) == typelibs_.end())
      typelibs_.push_back(library);
  }
  // The automation layer's registry of type libraries follows the engine's.
  host_.part<Automation>().add_library(library);
}

void ComponentClasses::remove_typelib(const zyt_typelib* library) {
  {
    std::lock_guard lock(mutex_);
    std::erase(typelibs_, library);
  }
  host_.part<Automation>().remove_library(library);
}

int32_t ComponentClasses::add_class(void* class_data, uint64_t host_value) {
  zyt_class_data_head* head = head_of(class_data);
  if (head == nullptr || head->init_class_object == nullptr) return engine_bad_request;
  {
    std::lock_guard lock(mutex_);
    for (const ComponentClass& c : classes_)
      if (same_guid(c.class_id, head->class_id)) return engine_bad_request;
  }
  zyt_class_object* class_object = nullptr;
  // The initialiser is the component's own code and runs without mutex_, so it can call back into
  // methods here that take the lock. The class is listed only after it answers 0; any other status
  // goes back to the caller and leaves classes_ as it was.
  const int32_t status = reinterpret_cast<InitClassObjectFn>(head->init_class_object)(
      class_data, host_value, &class_object);
  if (status != 0) return status;
  ComponentClass c;
  c.class_data = class_data;
  c.class_object = class_object;
  c.class_id = head->class_id;
  // The name is taken by its stated length, cut to the size of the array, so it needs no
  // terminator and a length that is too large cannot read past the field.
  const uint32_t length = std::min<uint32_t>(head->class_name_length, sizeof head->class_name);
  c.name.assign(head->class_name, length);
  std::lock_guard lock(mutex_);
  classes_.push_back(std::move(c));
  return 0;
}

int32_t ComponentClasses::load_module(ModuleLoader& loader, const std::string& name,
                                      std::string& problem) {
  const LoadedModule& m = loader.load(name, module_role::component);
  if (!m.entry_ran()) {
    problem = m.problem.empty() ? "the module's entry did not run" : m.problem;
    // A module whose entry did not run but left status 0 is reported as 1, so that the failure is
    // not read as success.
    return m.entry_status != 0 ? m.entry_status : 1;
  }
  {
    // Loading a module whose class data is already registered succeeds here, before its type
    // library would be noted in module_typelibs_ a second time.
    std::lock_guard lock(mutex_);
    for (const ComponentClass& c : classes_)
      if (c.class_data == m.class_data) return 0;
  }
  // A module without the symbol is accepted and simply adds no library. Those found are also kept
  // in module_typelibs_, so that end_classes removes these and leaves libraries added directly
  // through add_typelib.
  if (const auto* library = static_cast<const zyt_typelib*>(dlsym(m.handle, zyt_typelib_symbol))) {
    add_typelib(library);
    std::lock_guard lock(mutex_);
    module_typelibs_.push_back(library);
  }
  const int32_t status = add_class(m.class_data, 0);
  if (status != 0) {
    problem = "the class object was not made (status " + std::to_string(status) + ")";
    // A class that was not registered will not be met by end_classes, so its class data is ended
    // here.
    term_class_data(m.class_data);
  }
  return status;
}

// The answer is a copy, so the caller can read it after the lock is gone, but the class object and
// class data it points to are still the shared ones.
std::optional<ComponentClass> ComponentClasses::find_class(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const ComponentClass& c : classes_)
    if (c.name == name) return c;
  return std::nullopt;
}

// Libraries are searched in the order they were added and the first match wins. The result points
// into the library's own record, so it is valid only as long as that library stays loaded.
const zyt_typelib_class* ComponentClasses::typelib_class(const zyt_guid& class_id) const {
  std::lock_guard lock(mutex_);
  for (const zyt_typelib* library : typelibs_)
    for (uint32_t i = 0; i < library->class_count; ++i)
      if (same_guid(library->classes[i].class_id, class_id)) return &library->classes[i];
  return nullptr;
}

std::vector<ComponentClass> ComponentClasses::classes() const {
  std::lock_guard lock(mutex_);
  return classes_;
}

// Both lists are swapped out under the lock and worked through without it, because ending a class
// runs component code. Classes end in reverse order of registration, and type libraries leave
// after the last class has ended. A second call finds empty lists and does nothing.
void ComponentClasses::end_classes() {
  std::vector<ComponentClass> ending;
  {
    std::lock_guard lock(mutex_);
    ending.swap(classes_);
  }
  for (auto it = ending.rbegin(); it != ending.rend(); ++it) end_class(*it);
  std::vector<const zyt_typelib*> leaving;
  {
    std::lock_guard lock(mutex_);
    leaving.swap(module_typelibs_);
  }
  for (const zyt_typelib* library : leaving) remove_typelib(library);
}

void ComponentClasses::end_class(const ComponentClass& c) {
  zyt_ctx env{};
  // The release operation needs an environment, so a temporary one is made on the stack and ended
  // straight after. If it cannot be made, the release is skipped but the class data is still
  // terminated. The class object goes first, while its class data still stands.
  if (engine_.init_environment(&env) == 0) {
    const auto release = reinterpret_cast<ClassReleaseFn>(
        const_cast<void*>(c.class_object->ops[class_release_slot]));
    release(c.class_object, &env, nullptr);
    env.env_ops->end(&env);
  }
  term_class_data(c.class_data);
}

void ComponentClasses::term_class_data(void* class_data) {
  zyt_class_data_head* head = head_of(class_data);
  // The class data goes back to the allocator the monitor gave for it.
  const auto* monitor = static_cast<const ComponentMonitor*>(head->monitor);
  if (monitor != nullptr) head->release_allocator = monitor->class_data_alloc;
  if (head->term_class_data != nullptr)
    reinterpret_cast<TermClassDataFn>(head->term_class_data)(class_data);
}

// --- Metadata ---------------------------------------------------------------------------

std::unique_ptr<ComponentClasses::Metadata> ComponentClasses::build_metadata(
    const std::vector<const zyt_typelib*>& libraries) const {
  // This method takes no lock itself although it reads shape_; load_metadata calls it with mutex_
  // held.
  auto md = std::make_unique<Metadata>();
  md->abi.reserved0 = reinterpret_cast<void*>(&unsupported_op);
  md->abi.release = &release_metadata_op;
  md->owner = const_cast<ComponentClasses*>(this);
  for (const zyt_typelib* library : libraries)
    for (uint32_t i = 0; i < library->class_count; ++i) {
      const zyt_typelib_class& tc = library->classes[i];
      auto c = std::make_unique<Metadata::Class>();
      c->md.class_id = tc.class_id;
      // Flipping all 32 bits of data1 gives an id that differs from the library's: 0x00000001
      // becomes 0xfffffffe.
      if (shape_ == MetadataShape::other_class) c->md.class_id.data1 ^= 0xffffffffu;
      c->md.major_version = tc.major_version;
      c->md.minor_version = tc.minor_version;
      c->md.major_uuid = tc.major_uuid;
      c->md.minor_uuid = tc.minor_uuid;
      // Three leading class-level descriptors, then one per method slot.
      c->methods.assign(3 + tc.method_count,
                        zyt_method_desc{zyt_method_desc_class, -1, nullptr, 0});
      // Slot k sits at index 3 + k. A class with two methods has five descriptors, with ids -1,
      // -1, -1, 0 and 1.
      for (uint32_t k = 0; k < tc.method_count; ++k)
        c->methods[3 + k] = {zyt_method_desc_class, static_cast<int32_t>(k), tc.methods[k].name, 0};
      // Interface descriptors by public number, as the type library numbers
      // the methods; numbers below 3 and numbers no method has are unnamed.
      int32_t last = 2;
      // Starting from 2 gives the table at least three entries, even for a class without public
      // methods. With public numbers 3 and 5, last becomes 5 and the table has six entries, of
      // which number 4 stays unnamed.
      for (uint32_t k = 0; k < tc.method_count; ++k)
        last = std::max(last, tc.methods[k].public_number);
      c->iface_methods.assign(static_cast<std::size_t>(last) + 1,
                              zyt_method_desc{zyt_method_desc_iface, -1, nullptr, 0});
      for (uint32_t n = 0; n < c->iface_methods.size(); ++n)
        c->iface_methods[n].id = static_cast<int32_t>(n);
      // A negative number marks a method that is not public, which gets no name here. The other
      // numbers are at most last, so the index stays inside the table.
      for (uint32_t k = 0; k < tc.method_count; ++k)
        if (const int32_t n = tc.methods[k].public_number; n >= 0)
          c->iface_methods[static_cast<std::size_t>(n)].name = tc.methods[k].name;
      c->iface.iid = tc.iid;
      c->iface.methods = c->iface_methods.data();
      c->iface.method_count = static_cast<uint32_t>(c->iface_methods.size());
      c->list[0].iface = &c->iface;
      // The pointers are taken after both vectors have their final size; adding to either later
      // could move its storage and leave these pointing at freed memory.
      c->md.methods = c->methods.data();
      c->md.method_count = static_cast<uint32_t>(c->methods.size());
      c->md.iface_count = 1;
      c->md.ifaces = c->list;
      // Without an entry the class is still built and owned, but a reader going through the
      // entries does not find it.
      if (shape_ != MetadataShape::without_class)
        md->entries.push_back({zyt_library_class_entry, 0, &c->md, 0});
      md->classes.push_back(std::move(c));
    }
  // The address of the entries is read after the loop, since each push_back may move them.
  md->abi.entry_count = static_cast<uint16_t>(md->entries.size());
  md->abi.entries = md->entries.data();
  return md;
}

int32_t ComponentClasses::load_metadata(const zyt_guid* library_id, zyt_metadata** cell) {
  if (library_id == nullptr || cell == nullptr) return engine_bad_request;
  if (const int32_t fault = host_.faults().take("engine.metadata")) return fault;
  std::lock_guard lock(mutex_);
  // Every module that carries the library adds its classes to it.
  std::vector<const zyt_typelib*> parts;
  // The lock is held from this search until the metadata is stored, so the library list and the
  // shape cannot change while the records are built.
  for (const zyt_typelib* library : typelibs_)
    if (same_guid(library->id, *library_id)) parts.push_back(library);
  if (parts.empty()) return engine_no_typelib;
  std::unique_ptr<Metadata> md = build_metadata(parts);
  zyt_metadata* out = &md->abi;
  // The key is the address of the abi part. Moving the unique_ptr does not move the object, so the
  // pointer taken before the move stays valid for the caller and for the later release.
  metadata_.emplace(out, std::move(md));
  *cell = out;
  return 0;
}

int32_t ComponentClasses::release_metadata_op(zyt_metadata* self, zyt_ctx*, void*) {
  if (self == nullptr) return engine_bad_request;
  // The owner is read through self before the map is searched, so self must be a metadata object
  // that has not been released yet.
  ComponentClasses* owner = reinterpret_cast<Metadata*>(self)->owner;
  std::lock_guard lock(owner->mutex_);
  return owner->metadata_.erase(self) == 1 ? 0 : engine_bad_request;
}

uint64_t ComponentClasses::live_metadata() const {
  std::lock_guard lock(mutex_);
  return metadata_.size();
}

// --- References and instances --------------------------------------------------------

int32_t ComponentClasses::new_ref(zyt_class_object* class_object, zyt_comp_ref** cell) {
  if (class_object == nullptr || cell == nullptr) return engine_bad_request;
  if (const int32_t fault = host_.faults().take("engine.new_ref")) return fault;
  auto ref = std::make_unique<zyt_comp_ref>();
  ref->class_object = class_object;
  // The one count belongs to the caller.
  ref->count = 1;
  ref->lock.state = host_lock_light;
  std::lock_guard lock(mutex_);
  // Bit e of the mask fills word e, which answers request entry e + 1: mask 0x05 fills words 0 and
  // 2, for entries 1 and 3. The reference's own address serves as the non-null mark that
  // run_entry_request later clears.
  for (int e = 0; e < 7; ++e)
    if ((entry_mask_ >> e) & 1) ref->engine_entries[e] = ref.get();
  ref->per_call = per_call_;
  zyt_comp_ref* out = ref.get();
  refs_.emplace(out, std::move(ref));
  ++refs_made_;
  *cell = out;
  return 0;
}

int32_t ComponentClasses::release_ref(zyt_comp_ref* ref) {
  // Declared before the lock, so it is destroyed after it and the record is freed with mutex_
  // already released. The count is not looked at here; callers decide that the reference has
  // ended. An unknown pointer is only compared, then counted as stray.
  std::unique_ptr<zyt_comp_ref> gone;
  std::lock_guard lock(mutex_);
  auto it = refs_.find(ref);
  if (it == refs_.end()) {
    ++stray_releases_;
    return engine_bad_request;
  }
  gone = std::move(it->second);
  refs_.erase(it);
  return 0;
}

int32_t ComponentClasses::destroy(zyt_comp_ref* ref, zyt_ctx* env, zyt_instance_dtor dtor,
                                  int32_t flag) {
  InstanceDestroy call{ref, flag, 0};
  // A refused call is recorded too, with its result, so the destroy log also shows the calls that
  // reached no destructor.
  if (ref == nullptr || dtor == nullptr) {
    call.result = engine_bad_request;
  } else {
    // Taken out first, so that the instance is destroyed once.
    zyt_comp* impl = std::atomic_ref<zyt_comp*>(ref->impl).exchange(nullptr);
    // A second destroy of the same reference gets null from the exchange and answers
    // engine_no_instance. The destructor runs without mutex_, so it may call back into this
    // object.
    call.result = impl == nullptr ? engine_no_instance : dtor(impl, env);
  }
  destroys_.add(call);
  return call.result;
}

int32_t ComponentClasses::create(zyt_ctx* env, const zyt_guid* class_id, zyt_comp_ref** cell) {
  if (class_id == nullptr || cell == nullptr) return engine_bad_request;
  zyt_class_object* class_object = nullptr;
  {
    // The lock ends before the class's new operation is called, because making an instance can
    // come back to new_ref, which takes the same lock. add_class refuses a repeated id, so at most
    // one class matches.
    std::lock_guard lock(mutex_);
    for (const ComponentClass& c : classes_)
      if (same_guid(c.class_id, *class_id)) class_object = c.class_object;
  }
  if (class_object == nullptr) return engine_no_class;
  using ClassNewFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref**);
  constexpr int class_new_slot = 2;
  return reinterpret_cast<ClassNewFn>(const_cast<void*>(class_object->ops[class_new_slot]))(
      class_object, env, cell);
}

void ComponentClasses::count_objects(int32_t delta) {
  objects_.fetch_add(delta);
  deltas_.add(delta);
}

int32_t ComponentClasses::set_status(zyt_ctx* env, int32_t code) {
  // The environment keeps the real code even when a set answer replaces the returned one: with
  // code 5 and an answer of 7, status_code is 5 and the caller gets 7.
  env->status_code = code;
  std::lock_guard lock(mutex_);
  return status_answer_.value_or(code);
}

// --- Output strings and interface objects -------------------------------------------

int32_t ComponentClasses::alloc_string(int64_t length, char** cell) {
  if (cell == nullptr || length < 0) return engine_bad_request;
  *cell = nullptr;
  if (const int32_t fault = host_.faults().take("engine.alloc_string")) return fault;
  // A length of 0 still allocates one byte, giving the text an address of its own as its key,
  // while the recorded length stays 0. No room is added for a terminator: length 5 gives five
  // zeroed bytes, so readers take the length from output_length.
  Output out{std::make_unique<char[]>(static_cast<std::size_t>(std::max<int64_t>(length, 1))),
             length};
  char* text = out.block.get();
  std::lock_guard lock(mutex_);
  outputs_.emplace(text, std::move(out));
  *cell = text;
  return 0;
}

int64_t ComponentClasses::output_length(const char* text) const {
  std::lock_guard lock(mutex_);
  // Only the start address of a live block is found; a pointer into its middle is not. The -1
  // keeps an unknown pointer apart from an empty text, whose length is 0.
  auto it = outputs_.find(text);
  return it != outputs_.end() ? it->second.length : -1;
}

bool ComponentClasses::free_output(const char* text) {
  std::lock_guard lock(mutex_);
  // Erasing the entry frees the block, so a caller must copy the text first, as call_with_reply
  // does. False means the pointer was not a live output string.
  return outputs_.erase(text) == 1;
}

uint64_t ComponentClasses::live_outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_.size();
}

uint64_t ComponentClasses::bracket_enters() const {
  std::lock_guard lock(mutex_);
  return bracket_enters_;
}

bool ComponentClasses::in_bracket() const {
  std::lock_guard lock(mutex_);
  return bracket_depth_ > 0;
}

int32_t ComponentClasses::query_iface(zyt_comp_ref* ref, zyt_ctx*, const zyt_guid* iid,
                                      void** cell) {
  if (ref == nullptr || iid == nullptr || cell == nullptr || ref->class_object == nullptr)
    return engine_bad_request;
  if (const int32_t fault = host_.faults().take("engine.query_iface")) return fault;
  const zyt_class_data_head* head = head_of(ref->class_object->class_data);
  // A class answers for the one interface in its class data; another id is refused before an
  // object is made or a count taken.
  if (head == nullptr || head->iface.iid == nullptr || !same_guid(*head->iface.iid, *iid))
    return engine_no_interface;
  auto iface = std::make_unique<zyt_iface_object>();
  iface->ops = head->iface.ops;
  iface->comp_ref = ref;
  iface->count = 1;
  // Each interface object holds one count on the instance, which free_iface gives back through
  // drop_instance_ref. Asking twice for the same instance makes two objects and takes two counts.
  std::atomic_ref<int32_t>(ref->count).fetch_add(1);
  void* out = iface.get();
  std::lock_guard lock(mutex_);
  ifaces_.emplace(out, std::move(iface));
  *cell = out;
  return 0;
}

int32_t ComponentClasses::free_iface(zyt_ctx* env, void* object) {
  std::unique_ptr<zyt_iface_object> iface;
  {
    // The object leaves the map under the lock, so a second free of it is refused. The lock is
    // released before the count is dropped, because that can reach release_ref, which locks mutex_
    // again, or run the class's delete.
    std::lock_guard lock(mutex_);
    auto it = ifaces_.find(object);
    if (it == ifaces_.end()) return engine_bad_request;
    iface = std::move(it->second);
    ifaces_.erase(it);
  }
  return drop_instance_ref(env, iface->comp_ref);
}

int32_t ComponentClasses::drop_instance_ref(zyt_ctx* env, zyt_comp_ref* ref) {
  std::atomic_ref<int32_t> count(ref->count);
  // With count 3 the call only lowers it to 2. With count 2 and an implementation present, the
  // class's delete takes over and the count is not touched here. With count 2 and no
  // implementation it falls to 1, and from 1 to 0 the reference is released.
  if (count.load() == 2 && std::atomic_ref<zyt_comp*>(ref->impl).load() != nullptr) {
    // Only the implementation record holds the instance besides: it ends
    // through its class's delete by reference, which gives this object's
    // reference back after the destructor gave the record's.
    using DeleteFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref*);
    constexpr int delete_by_ref = 3;
    zyt_class_object* co = ref->class_object;
    return reinterpret_cast<DeleteFn>(const_cast<void*>(co->ops[delete_by_ref]))(co, env, ref);
  }
  // fetch_sub returns the old value, so subtracting 1 gives the new count, and just the caller
  // that brings it to 0 releases the reference.
  if (count.fetch_sub(1) - 1 == 0) return release_ref(ref);
  return 0;
}

uint64_t ComponentClasses::live_ifaces() const {
  std::lock_guard lock(mutex_);
  return ifaces_.size();
}

bool ComponentClasses::is_live_iface(const void* object) const {
  std::lock_guard lock(mutex_);
  // The pointer is compared as a key and not read, so an object that is already freed can be asked
  // about.
  return ifaces_.contains(const_cast<void*>(object));
}

uint64_t ComponentClasses::live_refs() const {
  std::lock_guard lock(mutex_);
  return refs_.size();
}

uint64_t ComponentClasses::refs_made() const {
  std::lock_guard lock(mutex_);
  return refs_made_;
}

uint64_t ComponentClasses::stray_releases() const {
  std::lock_guard lock(mutex_);
  return stray_releases_;
}

// --- Engine-entry requests ------------------------------------------------------------

int32_t ComponentClasses::post_op(void* context, zyt_engine_request* request, void*) {
  if (context == nullptr || request == nullptr) return engine_bad_request;
  ComponentClasses* owner = static_cast<Link*>(context)->owner;
  // An exception from the request becomes a status here, since the caller reaches this function
  // through a plain function pointer. The return value 0 says only that the request was taken; its
  // outcome is in request->status.
  request->status = guarded([&] { return owner->run_entry_request(*request, true); },
                            [](const std::exception*) { return engine_request_failed; });
  return 0;
}

int32_t ComponentClasses::run_entry_request(zyt_engine_request& request, bool direct) {
  InstanceEntryRequest seen{
      request.mode, request.entry, request.operation, nullptr, nullptr, direct, 0};
  int32_t status = 0;
  if (request.operation == zyt_request_take_ref) {
    const auto* args = static_cast<const zyt_take_ref_args*>(request.arguments);
    // The entry must be one more than the record's kind: kind 2 is accepted only with entry 3. The
    // count is lowered only when every check passes.
    if (args == nullptr || args->ref == nullptr || args->zero != 0 || args->one != 1 ||
        request.entry != args->ref->kind + 1) {
      status = engine_bad_request;
    } else {
      seen.record = args->ref;
      std::atomic_ref<int64_t>(args->ref->count).fetch_sub(1);
    }
  } else if (request.operation != instance_entry_operation) {
    status = engine_request_not_supported;
  } else if (request.arguments == nullptr || request.entry < 1 || request.entry > 7) {
    status = engine_bad_request;
  } else {
    // The arguments hold the address of a reference pointer. That reference is looked up in refs_
    // before anything is read through it, and the lock is kept until its word is cleared.
    seen.ref = *static_cast<zyt_comp_ref* const*>(request.arguments);
    std::lock_guard lock(mutex_);
    if (refs_.count(seen.ref) == 0) {
      status = engine_bad_request;
    } else if (entry_status_[request.entry - 1] != 0) {
      // A status set by fail_entry is answered before the word is touched, so the entry can still
      // be taken once that status is set back to 0.
      status = entry_status_[request.entry - 1];
    } else {
      // Each entry word can be taken once: the first request finds it filled, answers 0 and clears
      // it, and the next one gets engine_no_instance.
      void*& word = seen.ref->engine_entries[request.entry - 1];
      status = word != nullptr ? 0 : engine_no_instance;
      word = nullptr;
    }
  }
  // Refused and unsupported requests arrive here as well, so the log holds them with their status.
  seen.status = status;
  entry_requests_.add(seen);
  return status;
}

// --- Knobs ---------------------------------------------------------------------------------

void ComponentClasses::set_metadata_shape(MetadataShape shape) {
  std::lock_guard lock(mutex_);
  shape_ = shape;
}

void ComponentClasses::set_instance_entries(uint8_t mask) {
  std::lock_guard lock(mutex_);
  // Only the seven entry bits are kept, so 0xff becomes 0x7f. The mask takes effect in new_ref;
  // references already made keep their words.
  entry_mask_ = mask & 0x7f;
}

void ComponentClasses::fail_entry(int entry, int32_t status) {
  std::lock_guard lock(mutex_);
  // Entries are numbered from 1, so entry 7 sets index 6, and a number outside 1 to 7 is ignored.
  // Status 0 lifts an earlier failure.
  if (entry >= 1 && entry <= 7) entry_status_[entry - 1] = status;
}

void ComponentClasses::set_status_answer(std::optional<int32_t> answer) {
  std::lock_guard lock(mutex_);
  status_answer_ = answer;
}

void ComponentClasses::set_per_call(void* value) {
  std::lock_guard lock(mutex_);
  // new_ref copies this value into references made from now on; earlier ones keep what they were
  // given.
  per_call_ = value;
}

void ComponentClasses::record_calls(bool on) {
  // The three logs are switched together. The total in objects_ is kept apart from them, so
  // count_objects goes on adding to it either way.
  deltas_.record(on);
  entry_requests_.record(on);
  destroys_.record(on);
}

}  // namespace qel::platform
