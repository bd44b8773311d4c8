// The qelrisky context (context.h).
#include "src/displays/risky/context.h"

#include "src/runtime/host_services.h"
#include "src/runtime/alloc_b.h"

namespace {

constexpr int32_t kListKind = 84;
constexpr int32_t kFailed = -999;

// A list hung at the end of the RSKGYLD list under its name; false when it
// cannot be made or hung (a list not hung is deleted at once).
bool hang(slist_ctx* ctx, SLIST* parent, SLIST** list, const char* name, int32_t length) {
  if (host_slist_create(list, ctx, kListKind) == 0) return false;
  if (host_slist_insert_list(parent, (*list)->id, -1, name, length) != 0) {
    host_slist_delete_id((*list)->id, 1, ctx);
    *list = nullptr;
    return false;
  }
  return true;
}

}  // namespace

int32_t rskgy_context_new(slist_ctx* ctx, mcn_ctx_holder* holder) {
  auto* context = static_cast<rskgy_context*>(host_alloc_context_block(sizeof(rskgy_context)));
  if (context == nullptr) return kFailed;
  holder->context = context;
  if (host_slist_create(&context->rskgyld, ctx, kListKind) == 0) return kFailed;
  if (!hang(ctx, context->rskgyld, &context->bonds, "BONDS", 5) ||
      !hang(ctx, context->rskgyld, &context->varlist, "VARLIST", 7))
    return kFailed;
  return 0;
}

void rskgy_context_free(slist_ctx* ctx, rskgy_context* context) {
  if (context == nullptr) return;
  if (context->rskgyld != nullptr) host_slist_delete_id(context->rskgyld->id, 1, ctx);
  host_free_context_block(context->maturities);
  host_free_context_block(context->yields);
  host_free_context_block(context->varnums);
  host_free_context_block(context->descs);
  host_free_context_block(context);
}
