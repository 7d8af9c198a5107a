// The configuration state room: what the other rooms may call.
//
// - CfgMgmt (cfg_mgmt.h): the one server configuration record. Each
//   accessor takes the record's own lock for its body only; that lock is
//   innermost and never held across a call into the server manager or a
//   tunnel client. A decision made from several values (the start gate)
//   reads them one by one.
// - cfg(), svr() and the other process-wide accessors (daemon.h): the
//   objects that exist once per process. The items, the callback table and
//   the server manager set them; the services read them.
// - TLSCiphers (tls_ciphers.h): the configured cipher-suite selection
//   CfgMgmt holds.
#pragma once

#include "cfg_mgmt.h"
#include "daemon.h"
#include "tls_ciphers.h"
