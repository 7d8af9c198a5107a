// The table starts empty; the program fills it before main runs.
#include "rib_core_hooks.h"

rib_core_hooks_t rib_core_hooks;
