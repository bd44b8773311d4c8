// The kernel's variables as the generic keyword requests show and set them:
// the variables of the open environment by family and role or by family and
// group, the transaction variables, the scalar risk factors, and setVariable,
// which defines or replaces one variable from a list.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

// One sublist per family (TRANSFIELD, COUNTERPARTY, MITIGATION, RFVAR,
// RFCURVE, REFERENCE, SYSTEM, OUTPUT, STVAR, PROJVAR), in it one sublist per
// role of the family's role table, in it one text item per variable.
const char* getVariablesByRoles(RSKAPIZYT_HANDLE* handle, int32_t* length);
// One sublist per family, in it one sublist per group, in it one text item
// per variable (its name, and its label at column 20); GROUPS holds the
// group names, sorted, each once.
const char* getVariablesByGroups(RSKAPIZYT_HANDLE* handle, int32_t* length);
// One text item per transaction variable, named by its type name.
const char* getTransVarsList(RSKAPIZYT_HANDLE* handle, int32_t* length);
// One text item per risk-factor variable that is not a curve.
const char* getRiskFactorList(RSKAPIZYT_HANDLE* handle, int32_t* length);
// Defines or replaces the variable the list describes, stores it and
// resolves the dependencies of all variables; no result.
const char* setVariable(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length);

// Adds to `family` one empty sublist per role (records 1 to count - 1) of
// the role table `flag` names: 0 transaction fields, 1 and 2 risk factors,
// 3 reference, 4 system, 5 output, 6 statistics, 7 project, 8 counterparty
// and 9 mitigation variables. 0 done; 1 for another flag or a list that
// cannot be made.
int32_t create_list_by_roles(rskcon* c, slist_ctx* ctx, SLIST* family, int32_t flag);
// The role record of the system (reference) role table with that code,
// searched from record 1; record 0 when none has it. Null when the table has
// no record at all, which the role lists take for a missing role.
const rsk_role* rsk_sysrole_find(rskcon* c, int32_t role);
const rsk_role* rsk_refrole_find(rskcon* c, int32_t role);

}  // extern "C"
