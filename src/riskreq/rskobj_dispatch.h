// The keyword dispatchers of the generic Risk methods DeleteObject,
// GetObject, GetLists, SetObject and SetObjectWCreate: each picks, by the
// method name it is given, the request handler from its fixed keyword table
// and calls it with the rest of its arguments. A method name selects the
// first keyword it is a prefix of (or equal to); an unknown name answers null.
#pragma once

#include <cstdint>
#include <cstring>

#include "src/riskreq/rskapi_handle.h"

extern "C" {

// The request handlers, one shape per dispatcher. A handler answers its reply
// text (not NUL-terminated, its length in *length) or null.
typedef const char* rskobj_delete_handler(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                          int32_t* length);
typedef const char* rskobj_get_handler(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                       int32_t* length);
typedef const char* rskobj_lists_handler(RSKAPIZYT_HANDLE* handle, int32_t* length);
typedef const char* rskobj_set_handler(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                       int32_t* length);
typedef const char* rskobj_set_create_handler(RSKAPIZYT_HANDLE* handle, int32_t createFlag,
                                              const char* inputXML, int32_t* length);

// The dispatchers: the selected handler's reply, or null for a null or
// unknown method name or a row without handler (the length cell is then
// left as it was). They touch the handle only through the handler.
// DeleteObject refuses an empty method name, which would otherwise select
// deleteEnvironment and delete the environment named by `objectName`.
const char* rskobj_dispatch_delete(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                   const char* methodName, int32_t* length);
const char* rskobj_dispatch_get(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                const char* methodName, int32_t* length);
const char* rskobj_dispatch_lists(RSKAPIZYT_HANDLE* handle, const char* methodName,
                                  int32_t* length);
const char* rskobj_dispatch_set(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                const char* methodName, int32_t* length);
const char* rskobj_dispatch_set_create(RSKAPIZYT_HANDLE* handle, int32_t createFlag,
                                       const char* inputXML, const char* methodName,
                                       int32_t* length);

}  // extern "C"

// A row of a keyword table: the keyword, which is also its handler's name,
// and the handler (a null handler answers as an unknown name does).
template <class Handler>
struct rskobj_keyword {
  const char* name;
  Handler* handler;
};

// The index of the first keyword of `table` that `methodName` is a prefix of
// or equal to, or -1. A null name matches nothing; an empty one matches the
// first keyword.
template <class Handler>
int rskobj_keyword_find(const rskobj_keyword<Handler>* table, int count, const char* methodName) {
  if (methodName == nullptr) return -1;
  const std::size_t n = std::strlen(methodName);
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(methodName, table[i].name, n) == 0) return i;
  }
  return -1;
}

// The keyword tables the dispatchers use, in the order they are tried.
extern const rskobj_keyword<rskobj_delete_handler> rskobj_delete_keywords[];
extern const int rskobj_delete_keyword_count;
extern const rskobj_keyword<rskobj_get_handler> rskobj_get_keywords[];
extern const int rskobj_get_keyword_count;
extern const rskobj_keyword<rskobj_lists_handler> rskobj_lists_keywords[];
extern const int rskobj_lists_keyword_count;
extern const rskobj_keyword<rskobj_set_handler> rskobj_set_keywords[];
extern const int rskobj_set_keyword_count;
extern const rskobj_keyword<rskobj_set_create_handler> rskobj_set_create_keywords[];
extern const int rskobj_set_create_keyword_count;

// The dispatchers over a table given to them; the dispatchers above are these
// over their own tables. Tests give them tables of their own handlers.
const char* rskobj_dispatch_delete_in(const rskobj_keyword<rskobj_delete_handler>* table, int count,
                                      RSKAPIZYT_HANDLE* handle, const char* objectName,
                                      const char* methodName, int32_t* length);
const char* rskobj_dispatch_get_in(const rskobj_keyword<rskobj_get_handler>* table, int count,
                                   RSKAPIZYT_HANDLE* handle, const char* objectName,
                                   const char* methodName, int32_t* length);
const char* rskobj_dispatch_lists_in(const rskobj_keyword<rskobj_lists_handler>* table, int count,
                                     RSKAPIZYT_HANDLE* handle, const char* methodName,
                                     int32_t* length);
const char* rskobj_dispatch_set_in(const rskobj_keyword<rskobj_set_handler>* table, int count,
                                   RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                   const char* methodName, int32_t* length);
const char* rskobj_dispatch_set_create_in(const rskobj_keyword<rskobj_set_create_handler>* table,
                                          int count, RSKAPIZYT_HANDLE* handle, int32_t createFlag,
                                          const char* inputXML, const char* methodName,
                                          int32_t* length);
