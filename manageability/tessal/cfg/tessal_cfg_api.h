// The configuration state room: what the other rooms may call.
//
// - CfgMgmt (cfg_mgmt.h): the one server configuration record. Each
//   accessor takes the record's own lock for its body only; that lock is
//   innermost and never held across a call into the server manager or a
//   tunnel client. A decision made from several values (the start gate)
//   reads them one by one.
// - DaemonContext (daemon.h): the configuration state and the server
//   manager, handed by the start-up and the services' factories to what
//   they make. cfg(), svr() and the other process-wide accessors of
//   daemon.h are for the callback table's slots and the configuration
//   items, which the platform library calls without a context, and for the
//   few objects the README names.
// - TLSCiphers (tls_ciphers.h): the configured cipher-suite selection
//   CfgMgmt holds.
#pragma once

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "cfg/tls_ciphers.h"
