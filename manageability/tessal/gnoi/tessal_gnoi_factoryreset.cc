// gNOI FactoryReset: refuses the options the router does not offer and,
// on the reduced-image platform only, asks the router to reset itself.
#include "front/services.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_services.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/tessal_vesk_yang.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;

bool checkStartRequest(const ::gnoi::factory_reset::StartRequest &req, ::gnoi::factory_reset::StartResponse *rsp)
{
    if (req.factory_os()) {
        auto *e = rsp->mutable_reset_error();
        e->set_factory_os_unsupported(true);
        e->set_detail("Reset to factory OS is not supported");
        return true;
    }
    if (req.zero_fill()) {
        auto *e = rsp->mutable_reset_error();
        e->set_zero_fill_unsupported(true);
        e->set_detail("Zero fill pattern is not supported");
        return true;
    }
    return false;
}

namespace {

Status startWork(FactoryResetServer &s, grpc::ServerContext *ctx, const ::gnoi::factory_reset::StartRequest &req,
                 ::gnoi::factory_reset::StartResponse *rsp)
{
    std::string user;
    Status st = authUserAndSessionLimitIncr(ctx, &user);
    if (!st.ok())
        return st;
    Admission adm(user);
    if (checkStartRequest(req, rsp))
        return Status::OK;
    if (tessald_is_platform_sparvel() != 1) {
        logger().Println({"factory reset RPC unimplemented"});
        return Err(StatusCode::UNIMPLEMENTED, "Unimplemented");
    }
    VeskJson j = VeskFactoryResetRequest().EmitVeskYangJson();
    if (!j.err.empty() || j.text.empty())
        return Err(StatusCode::INTERNAL, "vesk_yang: " + (j.err.empty() ? std::string("no factory reset action") : j.err));
    std::string reply;
    auto e = yangAction(s.sv, ctx, "gNOI factory reset request", j.text, &reply);
    if (e)
        return Err(StatusCode::INTERNAL, *e);
    rsp->mutable_reset_success();
    return Status::OK;
}

}  // namespace

Status FactoryResetServer::Start(grpc::ServerContext *ctx, const ::gnoi::factory_reset::StartRequest *req,
                                 ::gnoi::factory_reset::StartResponse *rsp)
{
    logger().Println({"gNOI Factory Reset Start"});
    Status st = startWork(*this, ctx, *req, rsp);
    updateGnoiStatistics(st, gnoiStatis().factoryResetStart);
    return st;
}

}  // namespace tessal::gnoi
