/*
 * Status codes of the daemon's platform library that are not errno values.
 * Their texts are registered by tessald_errors.cc.
 */
#pragma once

#include "zumet.h"

/* An action request without its argument info or arguments. */
#define TESSALD_ERR_ACTION_NO_ARGS ((zumet)0x4d058400u)
