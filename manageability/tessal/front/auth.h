// Authenticators of gRPC calls: credential selection (metadata, client
// certificate, Unix socket), a credential cache with expiry, and the AAA
// check through the platform library.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <grpcpp/grpcpp.h>

namespace tessal::auth {

using Error = std::optional<std::string>;

enum aType : int8_t { Metadata = 0, Certificate = 1, Spiffe = 2, UnixSocket = 3 };
const char *TypeLabel(int t);

struct creds {
    std::string username;
    std::string password;
    std::string spiffe;
    int8_t aType = -1;
};

struct AuthContext {
    creds c;
    const grpc::ServerContextBase *ctx = nullptr;
    const char *Type() const { return TypeLabel(c.aType); }
    const std::string &User() const { return c.username; }
};

struct Inputs {
    bool CertBasedAuthentication = false;
    std::string AuthenticationMethods;
    std::string AuthorizationMethods;
};

// Entries expire lifetime after their last store; lapsed entries are swept
// on use, at most once per sweep interval. Safe for many threads.
class Cache {
public:
    Cache(std::chrono::seconds lifetime, std::chrono::seconds sweep);
    bool Has(const std::string &key);
    void Set(const std::string &key);
    void Flush();
    size_t Size();

private:
    void sweepLocked(std::chrono::steady_clock::time_point now);
    std::mutex mu_;
    std::map<std::string, std::chrono::steady_clock::time_point> m_;  // guarded by mu_
    std::chrono::seconds life_, sweep_;
    std::chrono::steady_clock::time_point last_sweep_;
};

class Auth {
public:
    void SetCache(std::shared_ptr<Cache> c);
    void SetTaskMap();
    void ClearCache();
    void setInputs(bool cert, const std::string &authen, const std::string &author);
    std::function<Inputs()> InputsCallback;

    // The result's password is always empty.
    std::pair<std::optional<AuthContext>, Error> authenticate(const grpc::ServerContextBase *ctx);
    Error Authorize(const std::optional<AuthContext> &r, unsigned op);
    std::pair<creds, Error> userCredentials(const grpc::ServerContextBase *ctx);
    std::shared_ptr<Cache> cache();

private:
    // The call's credentials, of the certificate or of the metadata.
    std::pair<creds, Error> credentialsFor(const grpc::ServerContextBase *ctx, bool cert);
    std::shared_mutex mu;
    std::shared_ptr<Cache> cache_;  // guarded by mu
    bool taskMap = false;
    Inputs inputs;  // guarded by mu
};

// The common name of the verified client certificate of the call.
std::pair<std::string, Error> getUserFromCommonName(const grpc::ServerContextBase *ctx);
// First values of "username" and "password" ("invalid credentials" when one
// is absent or empty).
Error metadataCreds(const grpc::ServerContextBase *ctx, std::string *user, std::string *password);
// True for a call that came in on the Unix-socket listener.
bool isUnixConnType(const grpc::ServerContextBase *ctx);
// Cache key: digest of an encoding that tells kind, user and password apart.
std::string generateKey(const creds &c);

// The checks of one call ask for their credential's cache key more than
// once (the guard's early check, then the handler's own): while a memo is
// open on this thread, a key asked for again is not digested again. The
// memo answers only for the same encoding byte for byte, and wipes the
// encoding it holds when it closes, so nothing of a password outlives the
// call. Scopes do not nest; an inner one is a no-op.
class CallKeyMemo {
public:
    CallKeyMemo();
    ~CallKeyMemo();
    CallKeyMemo(const CallKeyMemo &) = delete;
    CallKeyMemo &operator=(const CallKeyMemo &) = delete;

private:
    friend std::string generateKey(const creds &c);
    bool owner_ = false;
    std::string enc_, key_;
};

// A call refused before its request was read still runs its handler (with
// an empty request), so that the handler answers the refusal in its own
// words. While that handler runs on this thread, every authentication it
// makes fails with the first check's reason, without a second AAA check.
class RefusedCall {
public:
    explicit RefusedCall(std::string reason);
    ~RefusedCall();
    RefusedCall(const RefusedCall &) = delete;
    RefusedCall &operator=(const RefusedCall &) = delete;
    // The reason of the refused call this thread runs, or nullptr.
    static const std::string *current();
    // Whether this thread runs such a call: its request is a stand-in, and
    // judging its content would answer for what the caller did not send.
    static bool active();
    // Whether the handler asked for an authentication.
    bool consulted() const { return consulted_; }

private:
    std::string reason_;
    bool consulted_ = false;
    RefusedCall *prev_;
};

}  // namespace tessal::auth
