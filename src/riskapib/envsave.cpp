// The parts' environment save: each part keeps one save entry, made on first
// use, and hands it to the kernel to be stored.
#include "src/riskapib/envsave.h"

#include "src/riskapib/catalogue.h"
#include "src/runtime/host_services.h"

namespace qel::appb {

namespace {

// `word` names the part in the failure entry.
template <bool Counterparty>
appb_status* save_part(appb_control* control, const char* word) {
  Op op;
  if (!begin(control, &op)) return nullptr;
  rskcon* c = op.conn;
  const bool present = Counterparty ? c->cpty_part != nullptr && c->cpty_kind == rsk_part_present
                                    : c->mitig_part != nullptr && c->mitig_kind == rsk_part_present;
  if (!present) return done(op);
  rsk_entry*& entry = Counterparty ? c->cpty_part->save_entry : c->mitig_part->save_entry;
  if (entry == nullptr) {
    entry =
        Counterparty ? appa_cptypart_entry(c, c->allocator) : appa_mitpart_entry(c, c->allocator);
    if (entry == nullptr) return out_of_memory(op);
  }
  if (appc_entry_save(c, entry, 0) != 0)
    return fail(op, code_env_save_failed, word, "Environment Save");
  return done(op);
}

}  // namespace

appb_status* save_counterparty_environment(appb_control* control) {
  return save_part<true>(control, "counterparty");
}

appb_status* save_mitigation_environment(appb_control* control) {
  return save_part<false>(control, "mitigation");
}

}  // namespace qel::appb
