// The network-namespace room: what the other rooms may call.
//
// - netns.h: the namespace table, the VRF watcher (vrfWatch) and the
//   namespace of a VRF; the watcher restarts the server of the daemon
//   context it is given when the VRF's namespace appears.
// - ns_client.h: outbound dial options, a socket opened inside a VRF's
//   namespace (telemetry dial-out and tunnels).
// - vrf.h: VRF name resolution.
// - file_watcher.h: the file-system change notices the watcher and the
//   configuration items wait on.
#pragma once

#include "net/file_watcher.h"
#include "net/netns.h"
#include "net/ns_client.h"
#include "net/vrf.h"
