// The from-list slots of the kinds a client defines from a list, over the
// one define of the directory's objects, and the environment-level lists a
// client stores in the working environment.
#include "platform/kernel/slots_setters.h"

#include <mutex>
#include <string>

#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/text.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

// Takes lists a client hands over and turns them into definitions of the working environment,
// either as directory objects of one kind or as staged environment-level entries. Both paths
// resolve the record to its live Connection first, then let definition_of make a Def of the list,
// and only then change anything. A failure at any step answers 1.
constexpr std::string_view kEnvListType = "ENVIRONM";
constexpr std::size_t kEntryNameWidth = 32;  // a catalog entry's name

}  // namespace

// The unnamed parameters are ignored: K and the list alone decide what is defined. `out` is
// written only on success, so a caller must test the return code before reading it.
template <ObjectKind K>
int32_t kind_from_list(rskcon* c, SLIST* list, slist_ctx*, int32_t, int32_t, rsk_entry** out,
                       void*) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  const std::optional<Def> def = conn->definition_of(list);
  if (!def) return 1;
  rsk_entry* entry = conn->objects().define(K, *def, c->temp_env, false);
  if (entry == nullptr) return 1;
  if (out != nullptr) *out = entry;
  return 0;
}

// The template's body is in this .cpp and the header declares its instances extern, so a further
// kind needs a line in both places; without the one here its callers fail to link.
template int32_t kind_from_list<ObjectKind::analysis>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                      rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::crossclass>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                        int32_t, rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::inputds>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                     rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::pmx>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                 rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::tsource>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                     rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::prs>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                 rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::riskreport>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                        int32_t, rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::timegrid>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                      rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::transstats>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                        int32_t, rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::filter>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                    rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::tmx>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                 rsk_entry**, void*);
template int32_t kind_from_list<ObjectKind::project>(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t,
                                                      rsk_entry**, void*);

int32_t env_list_persist(rskcon* c, rsk_env* env, int32_t list_id, const counted_str* name,
                         int32_t) {
  Connection* conn = Kernel::get().find(c);
  // A null environment is refused on its own, so it cannot pass by being equal to a null temp_env.
  if (conn == nullptr || env == nullptr || env != c->temp_env) return 1;
  const std::string_view entry = trim_blanks(text_of(name));
  // The length is measured after trimming: 32 characters padded with blanks to 40 pass, while 33
  // are refused rather than cut.
  if (entry.empty() || entry.size() > kEntryNameWidth) return 1;
  const std::optional<Def> def = conn->definition_of(list_id);
  if (!def) return 1;
  // The header is no list of this kind: the layer refuses it.
  if (conn->environments().stage(store::name_upper(entry), kEnvListType, "", *def) != 0) return 1;
  // Set only once the entry is staged, so a refused list does not mark the environment as changed.
  c->env_changed = 1;
  return 0;
}

}  // namespace qel::kernel
