// The automation types and numbers that components and the platform's
// automation layer share: the published interface ids and the HRESULTs of
// the dual interface and of late-bound calls by name; the automation texts
// (BSTR), variants, dispatch parameters and exception records; the type
// library, type information and error information objects; and the table of
// automation calls that modules reach through host_sys word 56.
//
// Our own small C ABI in the layout of the standard one (x86-64): no
// Windows headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/zyt_component.h"

extern "C" {

// Published interface ids.
inline constexpr zyt_guid zyt_iid_null = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr zyt_guid zyt_iid_iunknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr zyt_guid zyt_iid_idispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr zyt_guid zyt_iid_isupporterrorinfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr zyt_guid zyt_iid_itypelib = {
    0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr zyt_guid zyt_iid_itypeinfo = {
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr zyt_guid zyt_iid_ierrorinfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// HRESULTs besides those of the invoke service (abi/zyt_component.h).
inline constexpr int32_t zyt_s_false = 1;
inline constexpr int32_t zyt_e_notimpl = static_cast<int32_t>(0x80004001u);
inline constexpr int32_t zyt_e_pointer = static_cast<int32_t>(0x80004003u);
inline constexpr int32_t zyt_e_nointerface = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t zyt_e_unexpected = static_cast<int32_t>(0x8000FFFFu);
inline constexpr int32_t zyt_e_outofmemory = static_cast<int32_t>(0x8007000Eu);
inline constexpr int32_t zyt_e_invalidarg = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t zyt_disp_e_unknowninterface = static_cast<int32_t>(0x80020001u);
inline constexpr int32_t zyt_disp_e_typemismatch = static_cast<int32_t>(0x80020005u);
inline constexpr int32_t zyt_disp_e_unknownname = static_cast<int32_t>(0x80020006u);
inline constexpr int32_t zyt_disp_e_nonamedargs = static_cast<int32_t>(0x80020007u);
inline constexpr int32_t zyt_disp_e_badvartype = static_cast<int32_t>(0x80020008u);
inline constexpr int32_t zyt_disp_e_exception = static_cast<int32_t>(0x80020009u);
inline constexpr int32_t zyt_disp_e_overflow = static_cast<int32_t>(0x8002000Au);
inline constexpr int32_t zyt_disp_e_unknownlcid = static_cast<int32_t>(0x8002000Cu);
inline constexpr int32_t zyt_disp_e_badparamcount = static_cast<int32_t>(0x8002000Eu);
inline constexpr int32_t zyt_type_e_elementnotfound = static_cast<int32_t>(0x8002802Bu);
inline constexpr int32_t zyt_type_e_libnotregistered = static_cast<int32_t>(0x8002801Du);

// The dispatch id of a name that names no member.
inline constexpr int32_t zyt_dispid_unknown = -1;

// --- Texts, variants, dispatch parameters --------------------------------------------

using zyt_ulong = uint32_t;
using zyt_olechar = char16_t;
// An automation text: UTF-16, NUL-terminated, preceded by its length in bytes
// (a uint32_t, the NUL not counted); the pointer is to the first character.
// Made and given back only through the automation calls; null is the empty
// text.
using zyt_bstr = zyt_olechar*;

// Variant types.
inline constexpr uint16_t zyt_vt_empty = 0;
inline constexpr uint16_t zyt_vt_i4 = 3;
inline constexpr uint16_t zyt_vt_bstr = 8;
inline constexpr uint16_t zyt_vt_unknown = 13;

struct zyt_variant {
  uint16_t vt;
  uint16_t reserved[3];
  union {
    int32_t l_val;      // zyt_vt_i4
    zyt_bstr bstr_val;  // zyt_vt_bstr, owned by the variant
    void* punk_val;     // zyt_vt_unknown: an object with a reference of the variant's
    uint64_t word;
  };
  uint64_t reserved16;
};
static_assert(sizeof(zyt_variant) == 24);
static_assert(offsetof(zyt_variant, vt) == 0);
static_assert(offsetof(zyt_variant, l_val) == 8);
static_assert(offsetof(zyt_variant, bstr_val) == 8);

// The arguments of a call by dispatch id, the last argument first in rgvarg.
struct zyt_dispparams {
  zyt_variant* rgvarg;
  int32_t* rgdispid_named_args;
  uint32_t c_args;
  uint32_t c_named_args;
};
static_assert(sizeof(zyt_dispparams) == 24);
static_assert(offsetof(zyt_dispparams, rgdispid_named_args) == 8);
static_assert(offsetof(zyt_dispparams, c_args) == 16);
static_assert(offsetof(zyt_dispparams, c_named_args) == 20);

// What a call that answers DISP_E_EXCEPTION tells of the failure; the texts
// are the caller's to give back.
struct zyt_excepinfo {
  uint16_t w_code;
  uint16_t w_reserved;
  zyt_bstr bstr_source;
  zyt_bstr bstr_description;
  zyt_bstr bstr_help_file;
  uint32_t dw_help_context;
  void* pv_reserved;
  int32_t (*pfn_deferred_fill_in)(zyt_excepinfo* info);
  int32_t scode;
};
static_assert(sizeof(zyt_excepinfo) == 64);
static_assert(offsetof(zyt_excepinfo, bstr_source) == 8);
static_assert(offsetof(zyt_excepinfo, bstr_description) == 16);
static_assert(offsetof(zyt_excepinfo, bstr_help_file) == 24);
static_assert(offsetof(zyt_excepinfo, dw_help_context) == 32);
static_assert(offsetof(zyt_excepinfo, pv_reserved) == 40);
static_assert(offsetof(zyt_excepinfo, pfn_deferred_fill_in) == 48);
static_assert(offsetof(zyt_excepinfo, scode) == 56);

// The flag of a call of a method (the others reach properties).
inline constexpr uint16_t zyt_dispatch_method = 1;
inline constexpr uint16_t zyt_dispatch_propertyget = 2;

// --- Objects ----------------------------------------------------------------------------
//
// Each object's word 0 is its operation table, in the standard slot order;
// a slot the platform does not serve answers E_NOTIMPL.

struct zyt_itypeinfo;

// The three operations every object begins with.
struct zyt_iunknown_ops {
  int32_t (*query_interface)(void* self, const zyt_guid* iid, void** cell);  // 0
  zyt_ulong (*add_ref)(void* self);                                          // 1
  zyt_ulong (*release)(void* self);                                          // 2
};
static_assert(sizeof(zyt_iunknown_ops) == 24);

struct zyt_itypelib;
struct zyt_itypelib_ops {
  zyt_iunknown_ops unknown;  // 0-2
  void* reserved3[3];        // GetTypeInfoCount, GetTypeInfo, GetTypeInfoType
  int32_t (*get_type_info_of_guid)(zyt_itypelib* self, const zyt_guid* guid,
                                   zyt_itypeinfo** cell);  // 6
  void* reserved7[6];  // GetLibAttr, GetTypeComp, GetDocumentation, IsName, FindName,
                       // ReleaseTLibAttr
};
static_assert(offsetof(zyt_itypelib_ops, get_type_info_of_guid) == 6 * 8);
static_assert(sizeof(zyt_itypelib_ops) == 13 * 8);
struct zyt_itypelib {
  const zyt_itypelib_ops* ops;
};

struct zyt_itypeinfo_ops {
  zyt_iunknown_ops unknown;  // 0-2
  void* reserved3[7];        // GetTypeAttr, GetTypeComp, GetFuncDesc, GetVarDesc, GetNames,
                             // GetRefTypeOfImplType, GetImplTypeFlags
  // Dispatch ids of a member name (names[0]) and its parameters' names.
  int32_t (*get_ids_of_names)(zyt_itypeinfo* self, zyt_olechar** names, uint32_t count,
                              int32_t* ids);  // 10
  // Calls member `dispid` of `instance`, a dual interface object of the
  // type's interface.
  int32_t (*invoke)(zyt_itypeinfo* self, void* instance, int32_t dispid, uint16_t flags,
                    zyt_dispparams* params, zyt_variant* result, zyt_excepinfo* excepinfo,
                    uint32_t* arg_err);  // 11
  void* reserved12[10];                  // GetDocumentation ... ReleaseVarDesc
};
static_assert(offsetof(zyt_itypeinfo_ops, get_ids_of_names) == 10 * 8);
static_assert(offsetof(zyt_itypeinfo_ops, invoke) == 11 * 8);
static_assert(sizeof(zyt_itypeinfo_ops) == 22 * 8);
struct zyt_itypeinfo {
  const zyt_itypeinfo_ops* ops;
};

struct zyt_ierrorinfo;
struct zyt_ierrorinfo_ops {
  zyt_iunknown_ops unknown;                                           // 0-2
  int32_t (*get_guid)(zyt_ierrorinfo* self, zyt_guid* cell);          // 3
  int32_t (*get_source)(zyt_ierrorinfo* self, zyt_bstr* cell);        // 4
  int32_t (*get_description)(zyt_ierrorinfo* self, zyt_bstr* cell);   // 5
  int32_t (*get_help_file)(zyt_ierrorinfo* self, zyt_bstr* cell);     // 6
  int32_t (*get_help_context)(zyt_ierrorinfo* self, uint32_t* cell);  // 7
};
static_assert(offsetof(zyt_ierrorinfo_ops, get_guid) == 3 * 8);
static_assert(offsetof(zyt_ierrorinfo_ops, get_source) == 4 * 8);
static_assert(offsetof(zyt_ierrorinfo_ops, get_description) == 5 * 8);
static_assert(offsetof(zyt_ierrorinfo_ops, get_help_file) == 6 * 8);
static_assert(offsetof(zyt_ierrorinfo_ops, get_help_context) == 7 * 8);
static_assert(sizeof(zyt_ierrorinfo_ops) == 8 * 8);
struct zyt_ierrorinfo {
  const zyt_ierrorinfo_ops* ops;
};

// --- The automation calls (host_sys word 56) ---------------------------------------------
//
// Each call works on the running host's automation layer.
struct zyt_automation_calls {
  // The registered type library `library_id` of version major.minor (the
  // same major, the highest minor at least `minor`); the language is not
  // read. TYPE_E_LIBNOTREGISTERED when there is none.
  int32_t (*load_reg_typelib)(const zyt_guid* library_id, uint16_t major, uint16_t minor,
                              uint32_t lcid, zyt_itypelib** cell);
  // The calling thread's error information: set (a reference of its own
  // taken, the one before given back; null clears it) and handed over (the
  // slot emptied; S_FALSE and null when it was empty). `reserved` must be 0.
  int32_t (*set_error_info)(uint32_t reserved, zyt_ierrorinfo* info);
  int32_t (*get_error_info)(uint32_t reserved, zyt_ierrorinfo** cell);
  // A new error information object (one reference, the caller's) of a source
  // and a description, either of which may be null.
  int32_t (*create_error_info)(const zyt_olechar* source, const zyt_olechar* description,
                               zyt_ierrorinfo** cell);
  // A new text of `length` characters copied from `text` (zeros when null);
  // null when it cannot be made.
  zyt_bstr (*sys_alloc_string_len)(const zyt_olechar* text, uint32_t length);
  void (*sys_free_string)(zyt_bstr text);     // null: nothing
  uint32_t (*sys_string_len)(zyt_bstr text);  // characters; 0 for null
  // Gives back what the variant holds (a text, an object's reference) and
  // leaves it empty; DISP_E_BADVARTYPE for a type it does not know.
  int32_t (*variant_clear)(zyt_variant* variant);
};
static_assert(sizeof(zyt_automation_calls) == 8 * 8);

}  // extern "C"
