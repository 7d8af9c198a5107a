/*
 * Finds out who a caller is and whether an operation is allowed. AuthenticateCall and
 * AuthorizeCall go through the general authenticator and turn its error text into a gRPC status,
 * while UserAuth checks a name and password itself, against its cache and then the AAA functions.
 * The authenticators are made once, on first use, by initAuthenticators, which the accessors call
 * before they return anything. UserAuth shares the general authenticator's cache, so its Flush
 * drops those results too; the telemetry authenticator has a cache of its own.
 */
#include "front/user_auth.h"

#include <mutex>

#include <openssl/crypto.h>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "chan/yfed_mgmt.h"
#include "kit/flags.h"
#include "kit/tessallog.h"
#include "src/tessal_aaa.h"

namespace tessal {

namespace {

// The most AAA checks CheckUserCredential runs at once: with 128 in flight the next caller is
// turned away, not queued.
constexpr int64_t kMaxAaaInFlight = 128;

CfgMgmt *g_cfg;  // the configuration state the authenticators read
auth::Auth *g_general;
auth::Auth *g_telemetry;
UserAuth *g_user_auth;
std::once_flag g_once;

std::mutex g_inflight_mu;
int64_t g_inflight;  // guarded by g_inflight_mu

// Metadata may repeat a key; the first value found is taken. The values are not null-terminated,
// hence the explicit size. A missing key and an empty value both give "".
std::string first_value(const grpc::ServerContextBase *ctx, const char *key)
{
    auto range = ctx->client_metadata().equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        return std::string(it->second.data(), it->second.size());
    return "";
}

// The pointer borrows from s, so callers keep the string in a local until the AAA call has
// returned.
const char *opt(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

CfgMgmt &authCfg()
{
    initAuthenticators(daemonContext());
    return *g_cfg;
}

}  // namespace

// Used by UserAuth::Authenticate only. CheckUserCredential calls the AAA functions directly, so
// replacing this does not change it.
std::function<Error(const std::string &, const std::string &)> credentialChecker = AuthenticateVesk;

// Reads the settings at each call, so the authenticators work with the current configuration and
// not with that of the setup.
auth::Inputs authInputsCallbackType()
{
    auth::Inputs in{authCfg().GetCertAuth(), authCfg().Authen(), yfedMgmt().GetAuthor()};
    logger().Println({"Auth attributes: ", in.CertBasedAuthentication, in.AuthenticationMethods,
                      in.AuthorizationMethods});
    return in;
}

// Only the first call does anything: a different d passed later is ignored, and d.cfg must outlive
// all use of the authenticators. Nothing run inside the call_once may come back here, for example
// through authCfg, as it would wait on itself. cred_expiry is read once, so the cache lifetime
// stays fixed.
void initAuthenticators(const DaemonContext &d)
{
    std::call_once(g_once, [&d] {
        g_cfg = &d.cfg;
        auto life = std::chrono::seconds(flags().cred_expiry);
        auto sweep = std::chrono::seconds(60);
        g_general = new auth::Auth();
        g_general->SetCache(std::make_shared<auth::Cache>(life, sweep));
        g_general->InputsCallback = authInputsCallbackType;
        g_telemetry = new auth::Auth();
        g_telemetry->SetTaskMap();
        g_telemetry->SetCache(std::make_shared<auth::Cache>(life, sweep));
        g_telemetry->InputsCallback = authInputsCallbackType;
        g_user_auth = new UserAuth();
        g_user_auth->cache = g_general->cache();
    });
}

auth::Auth &generalAuth()
{
    initAuthenticators(daemonContext());
    return *g_general;
}

auth::Auth &telemetryAuth()
{
    initAuthenticators(daemonContext());
    return *g_telemetry;
}

UserAuth &userAuth()
{
    initAuthenticators(daemonContext());
    return *g_user_auth;
}

int64_t aaaChecksInFlight()
{
    std::lock_guard<std::mutex> g(g_inflight_mu);
    return g_inflight;
}

// With certificate authentication on, the password is not looked at: the AAA function is asked
// about the user name alone.
Error AuthenticateVesk(const std::string &user, const std::string &password)
{
    std::string list = authCfg().Authen();
    int rc = authCfg().GetCertAuth() ? tessal_authorization_user_check(user.c_str(), opt(list))
                                 : tessal_authentication_check(user.c_str(), password.c_str(), 0, opt(list));
    return rc == 0 ? Error() : "authentication failed";
}

Error UserAuth::Authenticate(const std::string &user, const std::string &password)
{
    // A refusal already recorded for the current call is returned as it stands, before the cache
    // or the checker can accept it.
    if (const std::string *why = auth::RefusedCall::current())
        return *why;
    auth::creds c{user, password, "", static_cast<int8_t>(authCfg().GetCertAuth() ? auth::Certificate : auth::Metadata)};
    std::string key = auth::generateKey(c);
    // The copy in c was needed only for the key. OPENSSL_cleanse is used because a plain memset
    // before the end of an object's life may be optimised away.
    OPENSSL_cleanse(c.password.data(), c.password.size());
    if (cache && cache->Has(key))
        return std::nullopt;
    Error e = credentialChecker(user, password);
    // Only successes are cached, so a failed attempt is checked afresh next time.
    if (!e && cache)
        cache->Set(key);
    return e;
}

void UserAuth::Flush()
{
    if (cache)
        cache->Flush();
}

// status becomes 0 only when credentials were read, so look at it before user. On the metadata
// path it says that some metadata came, not that a username was in it: a missing key leaves the
// field empty.
UserCredential GetUserCredential(const grpc::ServerContextBase *ctx)
{
    UserCredential r;
    if (!ctx)
        return r;
    if (authCfg().GetCertAuth()) {
        tessalLogInfo("%s", "Get username from client certificate");
        auto [user, err] = auth::getUserFromCommonName(ctx);
        if (err) {
            tessalLogError("%s", "Error getting username from cient certificate");
            return r;
        }
        tessalLogInfo("Username from client certificate: %s", user.c_str());
        r.user = user;
        r.status = 0;
        return r;
    }
    if (ctx->client_metadata().empty()) {
        tessalLogError("Invalid metadata in the context: %s", "map[]");
        return r;
    }
    r.user = first_value(ctx, "username");
    r.password = first_value(ctx, "password");
    r.status = 0;
    return r;
}

// Returns 1 when the credentials are accepted, 0 when they are refused or could not be read, and 2
// when too many checks are running.
int UserAuth::CheckUserCredential(const grpc::ServerContextBase *ctx)
{
    if (auth::RefusedCall::current())
        return 0;
    UserCredential uc = GetUserCredential(ctx);
    if (uc.status != 0)
        return 0;
    bool cert = authCfg().GetCertAuth();
    auth::creds c{uc.user, uc.password, "", static_cast<int8_t>(cert ? auth::Certificate : auth::Metadata)};
    std::string key = auth::generateKey(c);
    OPENSSL_cleanse(c.password.data(), c.password.size());
    if (cache && cache->Has(key))
        return 1;
    {
        // Test and increment share one lock, so two callers at 127 cannot both take the last
        // place. Cache hits returned earlier and take no place.
        std::lock_guard<std::mutex> g(g_inflight_mu);
        if (g_inflight >= kMaxAaaInFlight) {
            tessalLogError("%s", "Request exceed the max number");
            return 2;
        }
        g_inflight++;
        tessalLogInfo("rateLimitCount is %lld", static_cast<long long>(g_inflight));
    }
    std::string list = authCfg().Authen();
    int rc;
    if (authCfg().GetCertAuth()) {
        tessalLogInfo("%s", "CheckUserCredential call tessal_authorization_user_check(cert auth)");
        rc = tessal_authorization_user_check(uc.user.c_str(), opt(list));
    } else {
        tessalLogInfo("%s", "CheckUserCredential call tessal_authentication_check");
        rc = tessal_authentication_check(uc.user.c_str(), uc.password.c_str(), 0, opt(list));
    }
    // Wiped before rc is looked at, so success and failure both clear it.
    OPENSSL_cleanse(uc.password.data(), uc.password.size());
    {
        // The place is given back before the result is judged, so a refused check frees it as
        // well.
        std::lock_guard<std::mutex> g(g_inflight_mu);
        g_inflight--;
    }
    if (rc != 0) {
        tessalLogError("failed. result: %d", rc);
        return 0;
    }
    if (cache)
        cache->Set(key);
    return 1;
}

// Both keys must be present, though their values may be empty. The outputs are written only on
// success.
Error Credentials(const grpc::ServerContextBase *ctx, std::string *user, std::string *password)
{
    if (!ctx || ctx->client_metadata().empty())
        return "context metadata not present";
    if (!ctx->client_metadata().count("username") || !ctx->client_metadata().count("password"))
        return "metadata credentials not present";
    *user = first_value(ctx, "username");
    *password = first_value(ctx, "password");
    return std::nullopt;
}

std::pair<std::string, Error> authenticateUser(const grpc::ServerContextBase *ctx)
{
    if (!ctx)
        return {"", "invalid context"};
    auto [r, err] = generalAuth().authenticate(ctx);
    if (err) {
        tessalLogInfo("Authentication failed. Error: %s", err->c_str());
        return {"", err};
    }
    tessalLogInfo("Authenticating with type: '%s'", r ? r->Type() : "Unknown");
    // An accepted call without a user name is still refused, so a caller that sees no error has a
    // name to work with.
    if (!r || r->User().empty())
        return {"", "precondition failed"};
    return {r->User(), std::nullopt};
}

// Authenticates by itself, so authenticateUser need not run first. Each outcome is gathered in
// out, so that a failure of any kind is logged at one place.
std::pair<std::string, Error> authorizeUser(const grpc::ServerContextBase *ctx, unsigned op)
{
    std::pair<std::string, Error> out;
    if (!ctx) {
        out = {"", "invalid context"};
    } else {
        auto [r, err] = generalAuth().authenticate(ctx);
        if (err) {
            out = {"", err};
        } else {
            Error e = generalAuth().Authorize(r, op);
            tessalLogInfo("Performing authorization. Operation '%u'. Type: '%s'", op, r ? r->Type() : "Unknown");
            if (e)
                out = {"", e};
            else if (!r || r->User().empty())
                out = {"", "precondition failed"};
            else
                out = {r->User(), std::nullopt};
        }
    }
    if (out.second)
        tessalLogError("Authorization failed. Error: %s", out.second->c_str());
    return out;
}

// user may be null, and is left untouched when the call is refused.
grpc::Status AuthenticateCall(const grpc::ServerContextBase *ctx, std::string *user)
{
    auto [u, err] = authenticateUser(ctx);
    if (err)
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, *err);
    if (user)
        *user = u;
    return grpc::Status::OK;
}

grpc::Status AuthorizeCall(const grpc::ServerContextBase *ctx, unsigned op, std::string *user)
{
    auto [u, err] = authorizeUser(ctx, op);
    // The status hangs on the exact text: "permission denied" gives PERMISSION_DENIED, while
    // others such as "precondition failed" give UNAUTHENTICATED. Rewording that error where it is
    // made would change the code clients see.
    if (err)
        return grpc::Status(*err == "permission denied" ? grpc::StatusCode::PERMISSION_DENIED
                                                        : grpc::StatusCode::UNAUTHENTICATED,
                            *err);
    if (user)
        *user = u;
    return grpc::Status::OK;
}

}  // namespace tessal
