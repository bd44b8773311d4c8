// Display format of a custom interval, from the variable BEGIN of its data
// set. Until the platform has a data-set store no data set can be opened: the
// answer is the one for a data set that cannot be opened.
#include "src/runtime/interval.h"

extern "C" {

int32_t zintfmt_custom(const INTRVL_INFO* rec, char* name, int16_t* name_length, int16_t* width,
                       int16_t* short_width) {
  (void)rec;
  (void)name;
  if (name_length != nullptr) *name_length = 0;
  if (width != nullptr) *width = 0;
  if (short_width != nullptr) *short_width = 0;
  return -1;
}

}  // extern "C"
