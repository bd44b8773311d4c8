// The compile of an action by the kernel's method parser, and its build.
#include <gtest/gtest.h>

#include "src/routines/acte/acte.h"
