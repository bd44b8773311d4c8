// What the statuses of argument unpacking mean, as qelhost routine and wm
// print them beside a status a routine or window method returns.
#include "abi/host_routine.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {
namespace {

// Each status of argument unpacking with its meaning in words.
struct StatusMeaning {
  int32_t status;
  const char* meaning;
};
constexpr StatusMeaning call_statuses[] = {
    {wm_status_bad_call, "the host does not know the call"},
    {wm_status_bad_counts, "the routine declares argument counts the host refuses"},
    {wm_status_too_few, "too few arguments: fewer than the routine takes"},
    {wm_status_too_many, "too many arguments: more than the routine takes"},
    {wm_status_unknown_code, "the routine declares an argument type the host does not know"},
    {wm_status_kind_mismatch,
     "an argument of the wrong kind: one is not the kind the routine takes at its position"},
    {wm_status_bad_position, "the routine set a result at a position with no argument"},
    {wm_status_not_result, "the routine set a result into an argument that is not a result"},
    {wm_status_bad_text, "the routine set a text without a pointer, or longer than 32767 bytes"},
};

}  // namespace

const char* status_meaning(int32_t status) {
  for (const StatusMeaning& s : call_statuses)
    if (s.status == status) return s.meaning;
  return nullptr;
}

}  // namespace qelhost
