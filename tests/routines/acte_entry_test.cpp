// Action entries: the list, the entry, the text and the engine's actions.
#include <gtest/gtest.h>

#include "src/routines/acte/acte.h"
