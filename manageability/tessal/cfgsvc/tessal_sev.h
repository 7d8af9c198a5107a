// The bridge through which the gNMI and gNOI services reach the YANG front
// end: session edits and commits, reads, actions, show commands and whole
// gNMI requests. It does not authenticate: its callers have.
#pragma once

#include <cstdint>
#include <string>

#include <grpcpp/grpcpp.h>

namespace tessal::tessalSev {

class Tessal {
public:
    virtual ~Tessal() = default;
    // Session edit with CLI text: merge (merge != 0) or commit replace.
    virtual grpc::Status CliCfg(grpc::ServerContextBase *ctx, const std::string &cli, int merge, uint32_t session,
                                uint32_t *session_out) = 0;
    virtual grpc::Status CliShow(grpc::ServerContextBase *ctx, const std::string &cmds, std::string *out) = 0;
    // op: 0 remove, 1 replace, 2 merge, 3 commit replace.
    virtual grpc::Status YangCfg(grpc::ServerContextBase *ctx, const std::string &json, int op, uint32_t session,
                                 uint32_t *session_out) = 0;
    virtual grpc::Status CfgCmt(grpc::ServerContextBase *ctx, uint32_t session, uint32_t *commit_id) = 0;
    // data type: 0 configuration, 1 operational, 2 both.
    virtual grpc::Status YangGet(grpc::ServerContextBase *ctx, const std::string &path, int type, int format,
                                 const std::string &req, std::string *out) = 0;
    virtual grpc::Status YangAction(grpc::ServerContextBase *ctx, const std::string &action, std::string *out) = 0;
    virtual grpc::Status YangGetGnmi(grpc::ServerContextBase *ctx, int type, int format, const std::string &req,
                                     std::string *out) = 0;
    virtual grpc::Status YangCfgGnmi(grpc::ServerContextBase *ctx, const std::string &req) = 0;
};

class TessalService final : public Tessal {
public:
    grpc::Status CliCfg(grpc::ServerContextBase *ctx, const std::string &cli, int merge, uint32_t session,
                        uint32_t *session_out) override;
    grpc::Status CliShow(grpc::ServerContextBase *ctx, const std::string &cmds, std::string *out) override;
    grpc::Status YangCfg(grpc::ServerContextBase *ctx, const std::string &json, int op, uint32_t session,
                         uint32_t *session_out) override;
    grpc::Status CfgCmt(grpc::ServerContextBase *ctx, uint32_t session, uint32_t *commit_id) override;
    grpc::Status YangGet(grpc::ServerContextBase *ctx, const std::string &path, int type, int format,
                         const std::string &req, std::string *out) override;
    grpc::Status YangAction(grpc::ServerContextBase *ctx, const std::string &action, std::string *out) override;
    grpc::Status YangGetGnmi(grpc::ServerContextBase *ctx, int type, int format, const std::string &req,
                             std::string *out) override;
    grpc::Status YangCfgGnmi(grpc::ServerContextBase *ctx, const std::string &req) override;
};

// The JSON check of YangCfg: OK, or UNKNOWN with the refusal text.
grpc::Status checkJsonFormat(const std::string &json);

}  // namespace tessal::tessalSev
