// The platform library's side: the configuration items of slot 1
// (cfg_items.h, tessald_cfg_notif_pc), the other slots of the callback
// table handed to tessald_init (vesk_slots.h) and the program. The platform
// library calls these on its event thread "evt_mgr", one at a time; other
// rooms reach here only where the README lists a reach upward.
#pragma once

#include "vesk/cfg_items.h"
#include "vesk/vesk_slots.h"
