// The server manager, its listeners and TLS: what the other rooms may call.
//
// - svr_mgmt.h: SvrMgmt, owner of the gRPC server. Its run loop takes 0
//   (start), 1 (stop) or 2 (leave) from one unbuffered queue; every other
//   party only sends there and waits until the loop takes it. svrToken
//   is never held while a command is queued.
// - tls_material.h: the server's certificate, key and CA pool (the active
//   certificate swaps without a restart). Lock order: CertificateUpdateLock,
//   then svrToken, then the material's own Mutex.
// - trace_http.h: the request-trace page of grpc_tracing.
// The listeners (listeners.cc) and the TLS relay (conn_relay.h) are the
// server manager's own; only a tunnel reaches the relay (README).
#pragma once

#include "svr/svr_mgmt.h"
#include "svr/tls_material.h"
#include "svr/trace_http.h"
