// The action entry, its list and the editor's text.
#include "src/routines/acte/acte.h"
