#include "gnoi/file_cert_stats.h"

#include "tessallog/tessallog.h"

namespace tessal {

gnoiFileCertCounters &fileCertCounters()
{
    static auto *c = new gnoiFileCertCounters();
    return *c;
}

void countFlat(gnoiFlatStatistics &g, const grpc::Status &st, const std::vector<grpc::StatusCode> &codes)
{
    if (st.ok()) {
        g.Responses++;
        return;
    }
    bool listed = false;
    for (grpc::StatusCode c : codes)
        listed = listed || c == st.error_code();
    if (!listed) {
        logger().Println({st.error_message()});
        return;
    }
    switch (st.error_code()) {
    case grpc::StatusCode::INVALID_ARGUMENT: g.InvalidArg++; break;
    case grpc::StatusCode::ALREADY_EXISTS: g.AlreadyExists++; break;
    case grpc::StatusCode::PERMISSION_DENIED: g.PermissionDenied++; break;
    case grpc::StatusCode::RESOURCE_EXHAUSTED: g.ResourceExhausted++; break;
    case grpc::StatusCode::FAILED_PRECONDITION: g.FailedPrecondition++; break;
    case grpc::StatusCode::ABORTED: g.Aborted++; break;
    case grpc::StatusCode::UNIMPLEMENTED: g.Unimplemented++; break;
    case grpc::StatusCode::INTERNAL: g.Internal++; break;
    case grpc::StatusCode::UNAVAILABLE: g.Unavailable++; break;
    case grpc::StatusCode::UNAUTHENTICATED: g.Unauthenticated++; break;
    case grpc::StatusCode::NOT_FOUND: g.NotFound++; break;
    default: break;
    }
}

}  // namespace tessal
