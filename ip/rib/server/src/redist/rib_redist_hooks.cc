// The table starts empty; the program fills it before main runs.
#include "rib_redist_hooks.h"

rib_redist_hooks_t rib_redist_hooks;
