// What the component template shares between components.
#include "src/component/component.h"

namespace qel::component {

int32_t raise_status(zyt_ctx* env, int32_t code) {
  env->status_code = code;
  const int32_t answer = env->status_ops != nullptr && env->status_ops->set_status != nullptr
                             ? env->status_ops->set_status(env, code)
                             : code;
  // A set-status answer of 0 gives way to the code, so code 7 answered with 0 returns 7; only a
  // code of 0 can yield 0.
  return answer != 0 ? answer : code;
}

int32_t copy_to_output_string(zyt_ctx* env, const char* text, int32_t length, char** retval) {
  *retval = nullptr;
  zyt_alloc_bracket* bracket = env->alloc_bracket;
  if (bracket != nullptr) {
    bracket->enter(bracket, 1, 1);
    env->flags |= zyt_ctx_in_bracket;
  }
  // A negative length becomes status 1 without a request, and still reaches the bracket's leave
  // below.
  const int32_t status = length < 0 ? 1 : env->env_ops->alloc_string(env, 0, length, retval);
  env->alloc_status = status;
  if (bracket != nullptr) {
    bracket->leave(bracket);
    env->flags &= ~zyt_ctx_in_bracket;
  }
  // Status 0 with a null cell also fails, though alloc_status then stays 0.
  if (status != 0 || *retval == nullptr) {
    *retval = nullptr;
    return 1;
  }
  // With length 0 the text is never read, so it may be null.
  if (length > 0) std::memcpy(*retval, text, static_cast<std::size_t>(length));
  return 0;
}

}  // namespace qel::component
