// Request authentication of the daemon's services: the process-wide
// authenticators, UserAuth with its per-request check, and the one-call
// entry point other services use from a gRPC handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

#include "cfg/daemon.h"
#include "front/auth.h"

namespace tessal {

using auth::Error;

// Builds the general and the telemetry authenticators and UserAuth's cache
// (lifetime cred_expiry seconds); they read the authentication settings
// from d's configuration state. Called once by the start-up; a later call
// changes nothing. A look-up before it (tools and tests that run without
// the start-up) builds them with the process's own context.
void initAuthenticators(const DaemonContext &d);
auth::Auth &generalAuth();
auth::Auth &telemetryAuth();

// The authenticators' inputs from the configuration state they were given;
// also logged.
auth::Inputs authInputsCallbackType();

class UserAuth {
public:
    // 0 rejected, 1 accepted, 2 refused: too many AAA checks in flight.
    int CheckUserCredential(const grpc::ServerContextBase *ctx);
    Error Authenticate(const std::string &user, const std::string &password);
    // Empties the cache (configuration item 100).
    void Flush();
    std::shared_ptr<auth::Cache> cache;
};
UserAuth &userAuth();
// AAA checks of CheckUserCredential in flight now (at most 128).
int64_t aaaChecksInFlight();

// The credential checker of UserAuth; replaceable for tests.
extern std::function<Error(const std::string &, const std::string &)> credentialChecker;
Error AuthenticateVesk(const std::string &user, const std::string &password);

// (user, password, 0) or -1 when the call carries no usable credentials.
struct UserCredential {
    std::string user, password;
    int status = -1;
};
UserCredential GetUserCredential(const grpc::ServerContextBase *ctx);
Error Credentials(const grpc::ServerContextBase *ctx, std::string *user, std::string *password);
std::pair<std::string, Error> authenticateUser(const grpc::ServerContextBase *ctx);
std::pair<std::string, Error> authorizeUser(const grpc::ServerContextBase *ctx, unsigned op);

// One call for any gRPC handler: authenticates the caller with the general
// authenticator (credential selection, cache, AAA check) and gives the
// user name, or a status to end the call with (UNAUTHENTICATED and the
// reason). Thread-safe.
grpc::Status AuthenticateCall(const grpc::ServerContextBase *ctx, std::string *user);
// The same, also authorising operation op (0..18 of the AAA operation
// table); PERMISSION_DENIED when refused.
grpc::Status AuthorizeCall(const grpc::ServerContextBase *ctx, unsigned op, std::string *user);

}  // namespace tessal
