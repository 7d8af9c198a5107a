// The dial-in channel table's operations, shared by gNMI Subscribe and
// CreateSubs; the agent context says which one owns the channel.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "cfg/daemon.h"
#include "gnmi/mdt_chan_table.h"

namespace tessal::mdt {

// A reply the library has already encoded: sent as its bytes.
struct MdtGnmiSubscribeResponse {
    ChanBytes data;
};

struct DialinAgentCtx {
    int64_t agentFlag = 0;    // 1 gNMI Subscribe, 0 CreateSubs
    void *replyPtr = nullptr;  // stays null
    int64_t reqID = 0;
    int64_t chanID = 0;
    uint64_t sessionID = 0;  // the last handle the library returned
    std::string clientIP;
    uint32_t clientPort = 0;
    std::vector<uint64_t> sessionIDs;  // CreateSubs: one per subscription
    // A gNMI subscription until its first sync: what it sampled waits in
    // held, so that a refusal of any of its paths ends the call with that
    // status (gnmi_subscribe.cc) and nothing of the subscription is written.
    bool synced = false;
    std::vector<MdtGnmiSubscribeResponse> held;
    std::string refusal;
};

// stream is the gNMI byte stream (agentFlag 1) or the CreateSubs writer.
// A gNMI record's data is taken for the write.
std::optional<std::string> mdtDialinStreamSendFunc(DialinAgentCtx *a, void *stream, MdtChanData &item);
void mdtDialinCloseFunc(DialinAgentCtx *a);
void mdtDialinResumeFunc(DialinAgentCtx *a);
void mdtDialinNotifyMsgSend(DialinAgentCtx *a, int64_t freeRoom);
// One gNMI response whose deprecated error holds code and message.
std::optional<std::string> ResponseGnmiError(uint32_t code, const std::string &msg, DialinAgentCtx *a, void *stream);
// Writes one encoded gNMI response, its bytes handed to the stream as they
// are; more lets the stream hold it back.
std::optional<std::string> gnmiStreamWrite(DialinAgentCtx *a, void *stream, MdtGnmiSubscribeResponse &&r,
                                           bool more = false);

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
// CreateSubs of the configuration-operations service; d gives the stream
// limits and the configured marking.
grpc::Status CreateSubs(grpc::ServerContext *ctx, const KelvoVeskCordaneService::CreateSubsArgs *a,
                        grpc::ServerWriter<KelvoVeskCordaneService::CreateSubsReply> *w, const DaemonContext &d);
// GetProtoFile: the library's schema text for a YANG path, reply by reply.
grpc::Status GetProtoFile(grpc::ServerContext *ctx, const KelvoVeskCordaneService::GetProtoFileArgs *a,
                          grpc::ServerWriter<KelvoVeskCordaneService::GetProtoFileReply> *w);
}  // namespace tessal

extern "C" int tessal_grpc_dialin_send(int64_t chan_id, const void *data, uint32_t len, int32_t flags,
                                       void *key_map);
