// The parser's environment, the compile of an action and its build.
#include "src/routines/acte/acte.h"
