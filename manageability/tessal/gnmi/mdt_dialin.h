// The dial-in channel table's operations: every agent on it (gNMI Subscribe
// and CreateSubs) is a DialinAgent that knows its own stream and sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

#include "gnmi/mdt_chan_table.h"

namespace tessal::mdt {

struct DialinAgent {
    virtual ~DialinAgent() = default;
    // Writes one record to the subscriber; an error text on failure.
    virtual std::optional<std::string> send(const MdtChanData &r) = 0;
    // Tells the library to close the agent's sessions.
    virtual void close() = 0;
    virtual void notify(int64_t freeRoom) = 0;
    // Tells the library to resume the agent's sessions.
    virtual void resume() = 0;
};

// Installs the table's operations and the library's data callback.
void mdtDialinInit();

}  // namespace tessal::mdt

namespace KelvoVeskCordaneService {
class CreateSubsArgs;
class CreateSubsReply;
class GetProtoFileArgs;
class GetProtoFileReply;
}  // namespace KelvoVeskCordaneService

namespace tessal {
// CreateSubs of the configuration-operations service.
grpc::Status CreateSubs(grpc::ServerContext *ctx, const KelvoVeskCordaneService::CreateSubsArgs *a,
                        grpc::ServerWriter<KelvoVeskCordaneService::CreateSubsReply> *w);
// GetProtoFile: the library's schema text for a YANG path, reply by reply.
grpc::Status GetProtoFile(grpc::ServerContext *ctx, const KelvoVeskCordaneService::GetProtoFileArgs *a,
                          grpc::ServerWriter<KelvoVeskCordaneService::GetProtoFileReply> *w);
}  // namespace tessal

extern "C" int tessal_grpc_dialin_send(int64_t chan_id, const void *data, uint32_t len, int32_t flags,
                                       void *key_map);
