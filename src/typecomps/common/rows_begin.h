// Opens the row macros of a sub-component's method table (a .def file):
//   COMPONENT_METHOD(slot, name, result, implementation, operation, parameters)
// result: none or text; implementation: adapter (the operation named answers
// the reply), init (takes the Risk instance's request handle) or null_answer
// (0 at once, null in the result); parameters: IN(name, text) or
// UNTRACED(name, handle). rows_end.h closes them.
#define IN(param, kind) ::qel::component::Param{#param, ::qel::component::ParamKind::kind, true},
#define UNTRACED(param, kind) \
  ::qel::component::Param{#param, ::qel::component::ParamKind::kind, false},
#define COMPONENT_METHOD(slot, method, result, impl, operation, params) \
  ::qel::component::MethodRow{slot,                                     \
                              #method,                                  \
                              ::qel::component::ResultKind::result,     \
                              ::qel::component::ImplKind::impl,         \
                              {params}},
