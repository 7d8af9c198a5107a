// gNOI File service ("gnoi.file.File"): Get, Put, Stat and Remove in
// file_svc.cc, TransferToRemote in file_transfer.cc. Client paths go through
// the platform's file validation and are opened inside the file root without
// following links; uploads are staged per request.
#pragma once

#include <optional>
#include <string>

#include <vector>

#include "cfgsvc/tessal_sev.h"
#include "gnoi/file.grpc.pb.h"
#include "gnoi/gnoi_stats.h"

namespace tessal {

class FileServer final : public ::gnoi::file::File::Service {
public:
    explicit FileServer(tessalSev::Tessal *sv) : sv(sv) {}
    grpc::Status Get(grpc::ServerContext *ctx, const ::gnoi::file::GetRequest *req,
                     grpc::ServerWriter<::gnoi::file::GetResponse> *w) override;
    grpc::Status Put(grpc::ServerContext *ctx, grpc::ServerReader<::gnoi::file::PutRequest> *r,
                     ::gnoi::file::PutResponse *resp) override;
    grpc::Status Stat(grpc::ServerContext *ctx, const ::gnoi::file::StatRequest *req,
                      ::gnoi::file::StatResponse *resp) override;
    grpc::Status Remove(grpc::ServerContext *ctx, const ::gnoi::file::RemoveRequest *req,
                        ::gnoi::file::RemoveResponse *resp) override;
    grpc::Status TransferToRemote(grpc::ServerContext *ctx, const ::gnoi::file::TransferToRemoteRequest *req,
                                  ::gnoi::file::TransferToRemoteResponse *resp) override;

    tessalSev::Tessal *sv;
};

// Counts a finished RPC of a flat group by its final status: success adds
// Responses, a code in codes its counter; any other is written to the log.
void countCodes(gnoi::gnoiFlatStatistics &g, const grpc::Status &st, const std::vector<grpc::StatusCode> &codes);

// Installs the File service's factory in the registrar.
void gnoiFileInit();

// A front-end action reply that holds "ERROR" followed by "}" makes the
// text from "ERROR" up to that brace the error.
void actionReplyError(const std::string &reply, std::optional<std::string> *err);

// The umask of the last "umask" line of a profile text; -1 when none.
int profileUmask(const std::string &profile);

}  // namespace tessal
