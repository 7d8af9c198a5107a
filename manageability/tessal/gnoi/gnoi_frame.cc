#include "gnoi/gnoi_frame.h"

#include "tessallog/tessallog.h"
#include "user_auth.h"
#include "yfed_api.h"

namespace tessal {

std::pair<std::string, grpc::Status> authUserAndSessionLimitIncr(const grpc::ServerContextBase *ctx)
{
    auto [user, err] = authenticateUser(ctx);
    if (err)
        return {"", grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "gNOI: " + *err)};
    zumet rc = yfed_api_request_limit_check_inc(0, user.c_str());
    if (rc != 0)
        return {"", grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                 std::string("gNOI: exceeded requests limit: ") + yfed_get_zumet_string(rc))};
    return {user, grpc::Status::OK};
}

void sessionLimitDecr(const std::string &user)
{
    zumet rc = yfed_api_request_decr(0, user.c_str());
    if (rc != 0)
        tessalLogError("Decrementing user request counter failed: %d", static_cast<int>(rc));
}

void updateGnoiStatistics(const grpc::Status &st, gnoiDefStatistics &rec)
{
    rec.Requests++;
    if (st.ok()) {
        rec.Responses++;
        return;
    }
    switch (st.error_code()) {
    case grpc::StatusCode::INVALID_ARGUMENT: rec.InvalidArg++; break;
    case grpc::StatusCode::RESOURCE_EXHAUSTED: rec.ResourceExhausted++; break;
    case grpc::StatusCode::FAILED_PRECONDITION: rec.FailedPrecondition++; break;
    case grpc::StatusCode::ABORTED: rec.Aborted++; break;
    case grpc::StatusCode::INTERNAL: rec.Internal++; break;
    case grpc::StatusCode::UNAUTHENTICATED: rec.Unauthenticated++; break;
    default: logger().Println({st.error_message()}); break;
    }
}

}  // namespace tessal
