// SR-TE policy service: what the other rooms may call (vesk_srte.h): its
// start, its enable and disable (configuration items 122 and 123) and its
// role changes, called from the configuration items.
#pragma once

#include "vesk_srte.h"
