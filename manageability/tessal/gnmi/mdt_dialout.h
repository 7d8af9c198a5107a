// Telemetry dial-out: the library asks for a connection to a collector, the
// daemon dials it through the VRF's dialer, opens the dial-out stream and
// forwards the library's data on it through the dial-out channel table.
#pragma once

#include <cstdint>
#include <string>

#include "gnmi/mdt_chan_table.h"

namespace tessal::mdt {

class mdtDialerTable;

struct DialoutAgentCtx {
    int64_t reqID = 0;
    int64_t chanID = 0;
    int64_t sessionID = 0;
    uint64_t dstepID = 0;
};

// The dial address of a target text.
std::string extractTarget(const std::string &target);
// The trust file for a TLS dial (platform path), "" when none exists; a
// per-host name that would leave the directory is never used.
std::string dialoutCertFile(const std::string &target, const std::string &domain, std::string *suffix);
// 0 when the connection is up; the outcome is reported to the library.
int mdtConnEstablish(int64_t reqID, uint64_t dstepID, bool useTLS, const std::string &target,
                     const std::string &tlsHost, const std::string &domain, uint64_t subID, mdtDialerTable *t,
                     const std::string &compression);
void mdtDialoutInit();
mdtChanTable &dialoutTable();

}  // namespace tessal::mdt

extern "C" {
int tessal_mdt_conn_establish(uint64_t req_id, uint64_t dstep_id, int use_tls, const char *target,
                              const char *tls_host, const char *domain, uint64_t sub_id, int dialer_type,
                              const char *compression);
int tessal_grpc_dialout_send(uint64_t chan_id, const void *data, uint32_t len, uint32_t flags);
int tessal_grpc_dialout_close(uint64_t chan_id);
int tessal_grpc_dialout_close_vrf(const char *vrf);
}
