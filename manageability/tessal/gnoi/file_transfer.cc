// TransferToRemote of the File service: checks the request and the local
// file, then has the front end's copy action send it; answers the file's MD5.
#include <cstring>

#include "gnoi/file_svc.h"
#include "gnoi/tessal_vesk_yang.h"
#include "gnoi/hash.h"
#include "kit/json_error.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "front/user_auth.h"
#include "vesk_file_validate.h"
#include "yfed_api.h"

namespace tessal {

using grpc::Status;
using SC = grpc::StatusCode;

namespace {

// The native action's request: the local file's file system and name, the
// destination and its protocol. OK, or the status to answer.
Status transferRequest(const ::gnoi::file::TransferToRemoteRequest &req, gnoi::VeskTransferToRemoteRequest *f)
{
    const std::string &local = req.local_path();
    size_t c1 = local.find(':');
    if (c1 == std::string::npos || c1 == 0) {
        logger().Println({"gNOI: TransferToRemote: srcFilesystemis empty"});
        return Status(SC::INTERNAL, "gNOI: TransferToRemote: srcFilesystem is empty");
    }
    f->SrcFilesystem = local.substr(0, c1) + ":";
    size_t c2 = local.find(':', c1 + 1);
    f->SrcName = local.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (!f->SrcName.empty() && f->SrcName[0] == '/')
        f->SrcName.erase(0, 1);
    f->DestName = "//" + req.remote_download().path();
    switch (req.remote_download().protocol()) {
    case ::gnoi::common::RemoteDownload::SCP:
    case ::gnoi::common::RemoteDownload::SFTP:
        return Status(SC::UNIMPLEMENTED, "gNOI: TransferToRemote: sftp/scp unimplmented");
    case ::gnoi::common::RemoteDownload::HTTP: f->DestFilesystem = "http:"; break;
    case ::gnoi::common::RemoteDownload::HTTPS: f->DestFilesystem = "https:"; break;
    case ::gnoi::common::RemoteDownload::UNKNOWN:
        return Status(SC::INVALID_ARGUMENT, "gNOI: transferToRemote: Unknown protocol");
    default: return Status(SC::INVALID_ARGUMENT, "gNOI: transferToRemote: Protocol not found");
    }
    return Status::OK;
}

}  // namespace

Status FileServer::TransferToRemote(grpc::ServerContext *ctx, const ::gnoi::file::TransferToRemoteRequest *req,
                                    ::gnoi::file::TransferToRemoteResponse *resp)
{
    logger().Println({"gNOI Transfer To Remote Request"});
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Status(SC::UNAUTHENTICATED, "gNOI: TransferToRemote: " + *aerr);
    gnoi::gnoiFlatStatistics &g = gnoi::gnoiStatis().transferToRemote;
    g.Requests++;
    Status st;
    struct Count {
        gnoi::gnoiFlatStatistics &g;
        Status &st;
        ~Count()
        {
            countCodes(g, st, {SC::INVALID_ARGUMENT, SC::PERMISSION_DENIED, SC::RESOURCE_EXHAUSTED, SC::ABORTED,
                              SC::UNIMPLEMENTED, SC::INTERNAL, SC::UNAVAILABLE, SC::UNAUTHENTICATED});
        }
    } count{g, st};
    zumet rc = yfed_api_request_limit_check_inc(0, user.c_str());
    if (rc != 0)
        return st = Status(SC::RESOURCE_EXHAUSTED,
                           std::string("gNOI: TransferToRemote: exceeded requests limit: ") + yfed_get_zumet_string(rc));
    struct Release {
        std::string u;
        ~Release() { yfed_api_request_decr(0, u.c_str()); }
    } release{user};
    const std::string &local = req->local_path();
    if (local.empty()) {
        logger().Println({"gNOI: TransferToRemote: local file name is empty"});
        return st = Status(SC::INVALID_ARGUMENT, "gNOI: TransferToRemote: local file name is empty");
    }
    if (!req->has_remote_download() || req->remote_download().path().empty()) {
        logger().Println({"gNOI: TransferToRemote: remote file name is empty"});
        return st = Status(SC::INVALID_ARGUMENT, "gNOI: TransferToRemote: remote file name is empty");
    }
    // The local file is checked through the file validation (inside the
    // file root, no links, a regular file), never by its raw path.
    char abs[VESK_FV_ABS_MAX];
    int code = tessald_vesk_file_validate(VESK_FV_READ_FILE, local.c_str(), abs);
    if (code == VESK_FV_ERR_NOFILE || code == VESK_FV_ERR_NODIR)
        return st = Status(SC::INVALID_ARGUMENT, "gNOI: TransferToRemote: local file path does not exits");
    if (code == VESK_FV_ERR_SRC_DIR)
        return st = Status(SC::INVALID_ARGUMENT, "gNOI: TransferToRemote: local file path is a directory");
    if (code != 0) {
        const char *text = tessald_get_sh_errno_string(code);
        logger().Printf("gNOI TransferToRemote: tessald_vesk_file_validate failed %s", text);
        return st = Status(SC::INVALID_ARGUMENT, std::string("gNOI:TransferToRemote: file error: ") + text);
    }
    gnoi::VeskTransferToRemoteRequest f;
    if (Status t = transferRequest(*req, &f); !t.ok())
        return st = t;
    logger().Println({"gNOI: TransferToRemote: src path ", f.SrcName, " destination path: ", f.DestName,
                      " protocol: ", f.DestFilesystem});
    // A template error still sends the (empty) text: the front end decides.
    std::string text = f.EmitVeskYangJson().text;
    logger().Println({text});
    std::string reply;
    Status ast = sv->YangAction(ctx, text, &reply);
    std::optional<std::string> err;
    if (!ast.ok())
        err = ast.error_message();
    actionReplyError(reply, &err);
    if (auto e = yfedAPIReplyError("gNOI TransferToRemoterequest", err, reply, false)) {
        logger().Println({"gNOI: TransferToRemote: YangAction return error", *e});
        return st = Status(SC::INTERNAL, *e);
    }
    logger().Println({reply});
    std::string digest;
    std::string merr = calcMd5Sum(abs, &digest);
    if (!merr.empty())
        return st = Status(SC::UNIMPLEMENTED, "gNOI: TransferToRemote: md5 error " + merr);
    resp->mutable_hash()->set_method(::gnoi::types::HashType::MD5);
    resp->mutable_hash()->set_hash(digest);
    logger().Println({"gNOI: TransferToRemote response: ", hexText(digest)});
    return st = Status::OK;
}

}  // namespace tessal
