// The gNOI services: what the other rooms may call.
//
// - tessal_gnoi.h, cert_svc.h, file_svc.h, setpkg.h: the services'
//   factories, installed from main.
// - gnoi_stats.h: the gNOI counters and the calls of slots 8 and 11 (the
//   slot-8 record is laid out in the platform library's tessald_slot_records.h).
// - os_going_down.h: the node's going-down notice the configuration items
//   raise for an Install that waits.
#pragma once

#include "gnoi/cert_svc.h"
#include "gnoi/file_svc.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/os_going_down.h"
#include "gnoi/setpkg.h"
#include "gnoi/tessal_gnoi.h"
