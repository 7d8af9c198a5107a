// The table starts empty; the program fills it before main runs.
#include "rib_db_hooks.h"

rib_db_hooks_t rib_db_hooks;
