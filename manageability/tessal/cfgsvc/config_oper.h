// Configuration, operational-data, command and model-list services over
// the YANG front end, their shared edit routine and their counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <grpcpp/grpcpp.h>

#include "cfg/daemon.h"
#include "tessal_grpc.grpc.pb.h"

namespace tessal {

// Request and response counters of the services (read by the statistics
// callback; changed only by atomic increment).
struct SvcStats {
    std::atomic<uint64_t> CtGetConfigReqRecv{0}, CtGetConfigResSent{0};
    std::atomic<uint64_t> CtMergeConfigReqRecv{0}, CtMergeConfigResSent{0};
    std::atomic<uint64_t> CtDeleteConfigReqRecv{0}, CtDeleteConfigResSent{0};
    std::atomic<uint64_t> CtRemoveConfigReqRecv{0}, CtRemoveConfigResSent{0};
    std::atomic<uint64_t> CtReplaceConfigReqRecv{0}, CtReplaceConfigResSent{0};
    std::atomic<uint64_t> CtCliConfigReqRecv{0}, CtCliConfigResSent{0};
    std::atomic<uint64_t> CtCommitReplaceReqRecv{0}, CtCommitReplaceResSent{0};
    std::atomic<uint64_t> CtCommitConfigReqRecv{0}, CtCommitConfigResSent{0};
    std::atomic<uint64_t> CtGetOperReqRecv{0}, CtGetOperResSent{0};
    std::atomic<uint64_t> CtActionJsonReqRecv{0}, CtActionJsonResSent{0};
    std::atomic<uint64_t> CtShowCmdTxtReqRecv{0}, CtShowCmdTxtResSent{0};
    // Not reported by the statistics record, but cleared with the others.
    std::atomic<uint64_t> CtGetProtoFileReqRecv{0}, CtGetProtoFileResSent{0};
};
SvcStats &svcStats();

struct EditConfigArgs {
    int64_t ReqId = 0;
    std::string Cli;
    std::string Yangjson;
    bool SessionEdit = false;
    uint32_t SessionId = 0;
    bool Confirmed = false;
    uint32_t ConfirmTimeout = 0;
    // Yangjson was found within the JSON bounds already.
    bool WithinBounds = false;
};

// The common edit path. The reply is always filled; a non-OK status is
// returned only for a refused operation code or a failed front-end call.
grpc::Status tessalEditConfig(grpc::ServerContextBase *ctx, const EditConfigArgs &a, int oper,
                              KelvoVeskCordaneService::ConfigReply *reply);

// Installs the configuration, execution and model-list services into the
// registrar and brings the front-end client up, the authenticators with
// d (start-up).
void configServicesInit(const DaemonContext &d);
// The channel table, telemetry dial-in and dial-out, and the front end's
// starting limits: made before the configuration state is set.
void startupTables();


}  // namespace tessal
