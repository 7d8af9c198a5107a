/*
 * Works out who is calling over gRPC and has the platform's AAA library accept or refuse them.
 * authenticate takes the user from the client certificate or from the call's metadata, looks for a
 * recent success in the Cache under a digest of those credentials, and asks vesk_auth only on a
 * miss; Authorize then works on the context it returned. Cache and Auth each lock a mutex of their
 * own. The key memo and the refusal mark are thread-local pointers, so they act only on checks
 * made on the thread that opened them.
 */
#include "front/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "kit/vesk_auth.h"

namespace tessal::auth {

namespace {
// OpenSSL's first initialisation leaves per-thread error state that is never
// freed when that thread ends; do it on the main thread at load, not on the
// first request's worker. Without its exit handler: the RPC library's
// threads run on while the process exits, and one that ended after the
// teardown would keep its error state (or use what was torn down).
[[maybe_unused]] const int openssl_ready =
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
}  // namespace

const char *TypeLabel(int t)
{
    switch (t) {
    case Metadata:
        return "Metadata";
    case Certificate:
        return "Certificate based authentication";
    case Spiffe:
        return "SPIFFE";
    case UnixSocket:
        return "Unix socket";
    default:
        // creds starts with aType -1, so credentials whose kind was never set get this label.
        return "Unknown";
    }
}

Cache::Cache(std::chrono::seconds lifetime, std::chrono::seconds sweep)
    : life_(lifetime), sweep_(sweep), last_sweep_(std::chrono::steady_clock::now())
{
}

// The caller must hold mu_, since this erases from the map and moves last_sweep_.
void Cache::sweepLocked(std::chrono::steady_clock::time_point now)
{
    if (now - last_sweep_ < sweep_)
        return;
    last_sweep_ = now;
    for (auto it = m_.begin(); it != m_.end();)
        it = it->second <= now ? m_.erase(it) : std::next(it);
}

bool Cache::Has(const std::string &key)
{
    std::lock_guard<std::mutex> g(mu_);
    auto now = std::chrono::steady_clock::now();
    sweepLocked(now);
    auto it = m_.find(key);
    // An entry can lapse between two sweeps, so finding it is not enough. With 10 s for both
    // periods, an entry stored at second 3 lapses at 13; if a sweep ran at second 10 the next is
    // due at 20, and a lookup at 15 still finds the entry but must answer false.
    return it != m_.end() && it->second > now;
}

void Cache::Set(const std::string &key)
{
    std::lock_guard<std::mutex> g(mu_);
    auto now = std::chrono::steady_clock::now();
    sweepLocked(now);
    // Only a store moves the expiry; Has does not. A credential in constant use is therefore
    // checked by AAA again once its lifetime has run.
    m_[key] = now + life_;
}

void Cache::Flush()
{
    std::lock_guard<std::mutex> g(mu_);
    m_.clear();
}

size_t Cache::Size()
{
    // No sweep here, so lapsed entries not yet removed are counted too.
    std::lock_guard<std::mutex> g(mu_);
    return m_.size();
}

namespace {

// ConnPeer of a call handed over from our own listeners (peer "fd:N").
std::optional<ConnPeer> call_peer(const std::string &p)
{
    if (p.rfind("fd:", 0) != 0)
        return std::nullopt;
    char *end = nullptr;
    long fd = strtol(p.c_str() + 3, &end, 10);
    // The whole rest of the peer must be a number that fits an int: "fd:12" gives 12, while "fd:"
    // and "fd:12x" are turned away before the cast.
    if (end == p.c_str() + 3 || *end || fd < 0 || fd > INT32_MAX)
        return std::nullopt;
    return LookupConnPeer(static_cast<int>(fd));
}

std::string first_value(const grpc::ServerContextBase *ctx, const char *key)
{
    auto range = ctx->client_metadata().equal_range(key);
    // Metadata values are not null-terminated, so the length is passed along. An absent key and an
    // empty value both come back as "".
    for (auto it = range.first; it != range.second; ++it)
        return std::string(it->second.data(), it->second.size());
    return "";
}

}  // namespace

bool isUnixConnType(const grpc::ServerContextBase *ctx)
{
    if (!ctx)
        return false;
    std::string network, address;
    const std::string peer = ctx->peer();
    // A Unix peer shows up in two forms: named "unix:" by gRPC itself, or as "fd:N", where the
    // network is read from the connection's record. Any other peer counts as not Unix and is not
    // logged.
    if (peer.rfind("unix:", 0) == 0) {
        network = "unix";
        address = peer.substr(5);
    } else if (auto p = call_peer(peer)) {
        network = p->network;
        address = p->port >= 0 ? p->host + ":" + std::to_string(p->port) : p->host;
    } else {
        return false;
    }
    const bool unix_conn = network == "unix";
    log_line(TraceBuf::Info, __func__, __LINE__, "Peer: network=%s, address=%s, unix=%s", network.c_str(),
             address.c_str(), unix_conn ? "true" : "false");
    return unix_conn;
}

std::pair<std::string, Error> getUserFromCommonName(const grpc::ServerContextBase *ctx)
{
    if (!ctx || ctx->peer().empty())
        return {"", "no peer found"};
    auto p = call_peer(ctx->peer());
    if (!p || p->network == "unix" || !p->tls)
        return {"", "unexpected peer transport credentials"};
    // Must come before the name is used: an unverified certificate can carry any CommonName.
    if (!p->verified)
        return {"", "could not verify peer certificate"};
    if (p->cn.empty())
        return {"", "could not find CommonName in certificate"};
    return {p->cn, std::nullopt};
}

Error metadataCreds(const grpc::ServerContextBase *ctx, std::string *user, std::string *password)
{
    if (!ctx)
        return "invalid context";
    if (ctx->client_metadata().empty())
        return "context metadata not present";
    *user = first_value(ctx, "username");
    *password = first_value(ctx, "password");
    // Both outputs are already written at this point, so on this error one of them may hold a
    // value.
    if (user->empty() || password->empty())
        return "invalid credentials";
    return std::nullopt;
}

namespace {
// A plain pointer: the memo itself lives on the call's stack.
thread_local CallKeyMemo *t_key_memo = nullptr;
}  // namespace

CallKeyMemo::CallKeyMemo()
{
    if (t_key_memo)
        return;
    // Only the outermost memo on a thread becomes owner, so an inner one's destructor leaves the
    // outer memo in place.
    owner_ = true;
    t_key_memo = this;
}

CallKeyMemo::~CallKeyMemo()
{
    if (!owner_)
        return;
    OPENSSL_cleanse(enc_.data(), enc_.size());
    t_key_memo = nullptr;
}

std::string generateKey(const creds &c)
{
    // Length-prefixed fields and a kind tag: no two credential sets share
    // an encoding, and a certificate entry never answers for a password.
    // Built in place, in room reserved ahead, so no copy of the password
    // is left behind in a temporary or a buffer given up.
    std::string enc;
    // 48 covers the 5-character tag, two colons and two lengths of up to 20 digits each, 47 in
    // all, so the appends below never reallocate.
    enc.reserve(48 + c.username.size() + c.password.size());
    enc += c.aType == Certificate ? "cert:" : "pass:";
    enc += std::to_string(c.username.size());
    enc += ':';
    enc += c.username;
    // User "ab" with password "c" encodes as "pass:2:ab1:c", and "a" with "bc" as "pass:1:a2:bc";
    // without the lengths both would read "pass:abc". Unix-socket credentials take this form too,
    // so they share entries with metadata ones.
    if (c.aType != Certificate) {
        enc += std::to_string(c.password.size());
        enc += ':';
        enc += c.password;
    }
    CallKeyMemo *memo = t_key_memo;
    // The sizes are compared first because CRYPTO_memcmp reads enc.size() bytes from both buffers.
    if (memo && !memo->key_.empty() && memo->enc_.size() == enc.size() &&
        CRYPTO_memcmp(memo->enc_.data(), enc.data(), enc.size()) == 0) {
        OPENSSL_cleanse(enc.data(), enc.size());
        return memo->key_;
    }
    // Fetched once: a lookup by name on every check cost more than the hash.
    static EVP_MD *const alg = EVP_MD_fetch(nullptr, "SHA2-512/256", nullptr);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(enc.data(), enc.size(), md, &n, alg ? alg : EVP_sha512_256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned i = 0; i < n; i++) {
        // High half first: byte 0xa7 becomes "a7".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    if (memo) {
        // Wiped before reserve, which may free the old buffer while it still holds the previous
        // password.
        OPENSSL_cleanse(memo->enc_.data(), memo->enc_.size());
        memo->enc_.clear();
        memo->enc_.reserve(enc.size());
        memo->enc_.append(enc);
        memo->key_ = out;
    }
    OPENSSL_cleanse(enc.data(), enc.size());
    return out;
}

void Auth::SetCache(std::shared_ptr<Cache> c)
{
    std::unique_lock<std::shared_mutex> g(mu);
    // A null argument installs a fresh ten-second cache. Until SetCache is first called there is
    // none, and each authenticate that finds credentials goes to AAA.
    cache_ = c ? std::move(c) : std::make_shared<Cache>(std::chrono::seconds(10), std::chrono::seconds(10));
}

void Auth::SetTaskMap()
{
    taskMap = true;
}

void Auth::ClearCache()
{
    std::shared_lock<std::shared_mutex> g(mu);
    if (cache_)
        cache_->Flush();
}

std::shared_ptr<Cache> Auth::cache()
{
    std::shared_lock<std::shared_mutex> g(mu);
    return cache_;
}

void Auth::setInputs(bool cert, const std::string &authen, const std::string &author)
{
    std::unique_lock<std::shared_mutex> g(mu);
    inputs = {cert, authen, author};
}

std::pair<creds, Error> Auth::userCredentials(const grpc::ServerContextBase *ctx)
{
    bool cert;
    {
        // The lock covers only the read of the flag; credentialsFor runs without it.
        std::shared_lock<std::shared_mutex> g(mu);
        cert = inputs.CertBasedAuthentication;
    }
    return credentialsFor(ctx, cert);
}

std::pair<creds, Error> Auth::credentialsFor(const grpc::ServerContextBase *ctx, bool cert)
{
    creds c;
    bool unix_peer = isUnixConnType(ctx);
    if (cert) {
        auto [user, err] = getUserFromCommonName(ctx);
        if (err)
            return {c, err};
        c.username = user;
        c.aType = unix_peer ? UnixSocket : Certificate;
        return {c, std::nullopt};
    }
    // Returns blank credentials instead of c, which may be half filled.
    if (Error e = metadataCreds(ctx, &c.username, &c.password))
        return {creds{}, e};
    c.aType = unix_peer ? UnixSocket : Metadata;
    return {c, std::nullopt};
}

namespace {
thread_local RefusedCall *t_refused = nullptr;
}  // namespace

RefusedCall::RefusedCall(std::string reason) : reason_(std::move(reason)), prev_(t_refused)
{
    t_refused = this;
}

RefusedCall::~RefusedCall()
{
    t_refused = prev_;
}

bool RefusedCall::active()
{
    return t_refused != nullptr;
}

const std::string *RefusedCall::current()
{
    if (!t_refused)
        return nullptr;
    // Asking for the reason is what counts as consulting; active() leaves the flag alone.
    t_refused->consulted_ = true;
    return &t_refused->reason_;
}

std::pair<std::optional<AuthContext>, Error> Auth::authenticate(const grpc::ServerContextBase *ctx)
{
    // Comes before any credential or cache lookup, so a cached success cannot overturn the
    // refusal.
    if (const std::string *why = RefusedCall::current())
        return {std::nullopt, *why};
    AuthContext r;
    r.ctx = ctx;
    // One call is judged by one reading of the inputs: the callback's when
    // there is one, else the last ones set.
    Inputs in;
    std::shared_ptr<Cache> cache;
    if (InputsCallback) {
        in = InputsCallback();
        // Stored because Authorize reads the saved inputs and does not call the callback itself.
        setInputs(in.CertBasedAuthentication, in.AuthenticationMethods, in.AuthorizationMethods);
        cache = this->cache();
    } else {
        std::shared_lock<std::shared_mutex> g(mu);
        in = inputs;
        cache = cache_;
    }
    auto [c, err] = credentialsFor(ctx, in.CertBasedAuthentication);
    if (err)
        return {std::nullopt, err};
    r.c = std::move(c);
    // The key needs the password, so it is made before the wipe below.
    std::string key = cache ? generateKey(r.c) : "";
    Error result;
    if (!cache || !cache->Has(key)) {
        result = vesk_auth::Authenticate(r.c.username, r.c.password, in.AuthenticationMethods,
                                         in.CertBasedAuthentication, taskMap);
        // Only successes are stored; a refused credential is put to AAA again on the next try.
        if (!result && cache)
            cache->Set(key);
    }
    // Wiped before r is copied into the result, so the copy carries no password.
    OPENSSL_cleanse(r.c.password.data(), r.c.password.size());
    r.c.password.clear();
    // The context is filled in even when AAA refused, so callers must look at the Error and not
    // just at whether a context is present.
    return {r, result};
}

Error Auth::Authorize(const std::optional<AuthContext> &r, unsigned op)
{
    if (!r)
        return "precondition failed";
    std::string user, password;
    // The context's password was wiped by authenticate, so it is read from the metadata again.
    // That makes r->ctx necessary here: the call must still be alive.
    if (Error e = metadataCreds(r->ctx, &user, &password))
        return e;
    Inputs in;
    {
        std::shared_lock<std::shared_mutex> g(mu);
        in = inputs;
    }
    Error e = vesk_auth::Authorize(r->c.username, password, in.AuthenticationMethods, in.AuthorizationMethods, op,
                                   in.CertBasedAuthentication);
    OPENSSL_cleanse(password.data(), password.size());
    return e;
}

}  // namespace tessal::auth
