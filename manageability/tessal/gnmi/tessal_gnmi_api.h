// gNMI and telemetry: what the other rooms may call.
//
// - gnmi_server.h: the GNMIServer service (its factory is installed from
//   main).
// - gnmi_stats.h: the gNMI counters and the slot-4 and slot-10 records.
// - mdt_dialin.h: the dial-in channel table, shared with CreateSubs of the
//   configuration services.
// - dialin_conn.h: accepted connections by peer address, so the first
//   telemetry call on one can mark its socket; dropped when it closes.
// - grpc_tunnel.h: the tunnel table the tunnel slot and the server start
//   read (its own lock).
// - gnmi_role_map.h: the role map's loader, run at every
//   server start request.
// - mdt_trace.h: the telemetry traces, which the listener wrapper's accept
//   lines are.
#pragma once

#include "gnmi/dialin_conn.h"
#include "gnmi/gnmi_role_map.h"
#include "gnmi/gnmi_server.h"
#include "gnmi/gnmi_stats.h"
#include "gnmi/grpc_tunnel.h"
#include "gnmi/mdt_dialin.h"
#include "gnmi/mdt_trace.h"
