// The automation types and numbers that components and the platform's
// automation layer share: the published interface ids and the HRESULTs of
// the dual interface and of late-bound calls by name.
#pragma once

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

// HRESULTs besides those of the invoke service (abi/zyt_component.h).
inline constexpr int32_t zyt_s_false = 1;
inline constexpr int32_t zyt_e_pointer = static_cast<int32_t>(0x80004003u);
inline constexpr int32_t zyt_e_nointerface = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t zyt_disp_e_unknowninterface = static_cast<int32_t>(0x80020001u);
inline constexpr int32_t zyt_disp_e_typemismatch = static_cast<int32_t>(0x80020005u);
inline constexpr int32_t zyt_disp_e_unknownname = static_cast<int32_t>(0x80020006u);
inline constexpr int32_t zyt_disp_e_exception = static_cast<int32_t>(0x80020009u);
inline constexpr int32_t zyt_disp_e_overflow = static_cast<int32_t>(0x8002000Au);
inline constexpr int32_t zyt_disp_e_unknownlcid = static_cast<int32_t>(0x8002000Cu);
inline constexpr int32_t zyt_disp_e_badparamcount = static_cast<int32_t>(0x8002000Eu);
inline constexpr int32_t zyt_type_e_elementnotfound = static_cast<int32_t>(0x8002802Bu);
inline constexpr int32_t zyt_type_e_libnotregistered = static_cast<int32_t>(0x8002801Du);

// The dispatch id of a name that names no member.
inline constexpr int32_t zyt_dispid_unknown = -1;

}  // extern "C"
