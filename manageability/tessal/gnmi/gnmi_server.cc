#include "gnmi/gnmi_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define TESSA_ASAN_PURGE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSA_ASAN_PURGE 1
#endif
#endif
#ifdef TESSA_ASAN_PURGE
#include <sanitizer/allocator_interface.h>
#endif
#include <openssl/crypto.h>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "cfgsvc/get_models.h"
#include "cfgsvc/show_proc.h"
#include "front/auth.h"
#include "front/call_guard.h"
#include "front/services.h"
#include "front/user_auth.h"
#include "gnmi/dialin_conn.h"
#include "gnmi/gnmi_check.h"
#include "gnmi/gnmi_role.h"
#include "gnmi/gnmi_role_map.h"
#include "gnmi/gnmi_stats.h"
#include "gnmi/gnmi_subscribe.h"
#include "kit/flags.h"
#include "kit/stats/stats.h"
#include "kit/tessallog.h"
#include "yfed_api.h"

namespace tessal::gnmi_srv {

namespace {

using grpc::Status;
using grpc::StatusCode;

constexpr const char *kStoreDown = "data store not reachable";

// The deprecated Error records that the replies still carry, empty.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
void setEmptyError(gnmi::GetResponse *r) { r->mutable_error(); }
void setEmptyError(gnmi::SetResponse *r) { r->mutable_message(); }
#pragma clang diagnostic pop

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts the call's outcome on every way out once armed.
struct ExitStep {
    Rpc rpc;
    Status st;
    bool armed = false;
    std::function<void()> onOk;
    const grpc::ServerContextBase *ctx = nullptr;
    ~ExitStep()
    {
        if (!armed)
            return;
        countOutcome(rpc, st);
        if (st.ok() && onOk)
            onOk();
        mdt::tessalDeleteDialinConn(ctx);
    }
    Status &operator=(Status s) { return st = std::move(s); }
};

// A slot of the front end's request limits, given back on every way out.
struct LimitSlot {
    std::string user;
    bool held = false;
    Status take(const std::string &u, const char *rpc)
    {
        zumet rc = yfed_api_request_limit_check_inc(0, u.c_str());
        if (rc != 0)
            return Status(StatusCode::RESOURCE_EXHAUSTED,
                          std::string("gNMI: ") + rpc + ": exceeded requests limit: " + yfed_get_zumet_string(rc));
        user = u;
        held = true;
        return Status::OK;
    }
    ~LimitSlot()
    {
        if (held)
            yfed_api_request_decr(0, user.c_str());
    }
};

// The front end says so in its error text when the data store's broker
// does not answer: a Get and a Set then answer alike, and a client knows to
// try again rather than read a refusal of its request.
bool storeDown(const Status &s) { return s.error_message().find(kStoreDown) != std::string::npos; }

Status storeDownStatus(const char *rpc)
{
    return Status(StatusCode::UNAVAILABLE, std::string("gNMI: ") + rpc + ": " + kStoreDown);
}

// The front end stops building an answer that passes the reply limit and
// says so with this tag.
bool replyTooLarge(const Status &s)
{
    return s.error_message().find("\"error-tag\":\"resource-denied\"") != std::string::npos;
}

}  // namespace

std::pair<std::string, std::optional<std::string>> authenticate(const grpc::ServerContextBase *ctx, bool certAuth)
{
    std::string user, password;
    if (certAuth) {
        tessalLogInfo("%s", "Get username from client certificate in GNMI authenticate");
        auto [u, err] = auth::getUserFromCommonName(ctx);
        if (err)
            return {u, err};
        user = u;
    } else {
        tessalLogInfo("%s", "Get username from metadata in GNMI authenticate");
        if (auto err = Credentials(ctx, &user, &password))
            return {user, err};
    }
    auto err = userAuth().Authenticate(user, password);
    OPENSSL_cleanse(password.data(), password.size());
    return {user, err};
}

Status getVersion(std::string *version)
{
    const google::protobuf::FileDescriptor *fd = gnmi::GetRequest::descriptor()->file();
    if (!fd)
        return Status(StatusCode::INTERNAL, "error creating reader: no file descriptor");
    if (!fd->options().HasExtension(gnmi::gnmi_service))
        return Status(StatusCode::INTERNAL, "error getting version: option gnmi_service not set");
    *version = fd->options().GetExtension(gnmi::gnmi_service);
    return Status::OK;
}

grpc::Status decodeGetAnswer(const std::string &answer, gnmi::GetResponse *fe)
{
    if (!fe->ParseFromString(answer))
        return Status(StatusCode::INTERNAL, "gNMI: get: the front end's answer does not decode");
    return Status::OK;
}

std::string modelVersion(const std::string &v)
{
    if (!v.empty() && v[0] == ':')
        return v.substr(1);
    return v.substr(0, v.find(':'));
}

Status GNMIServer::Capabilities(grpc::ServerContext *ctx, const gnmi::CapabilityRequest *,
                                gnmi::CapabilityResponse *rsp)
{
    tessalLogInfo("%s", "gNMI Capabilities");
    std::string version;
    Status vs = getVersion(&version);
    if (!vs.ok()) {
        tessalLogError("gNMI capabilities: Failed to get version %s", vs.error_message().c_str());
        return vs;
    }
    gnmi::CapabilityResponse out;
    for (auto e : {gnmi::JSON_IETF, gnmi::ASCII, gnmi::PROTO})
        out.add_supported_encodings(e);
    out.set_gnmi_version(version);
    counters(Rpc::Capability).requests++;
    ExitStep ex{Rpc::Capability, Status::OK, true, {}, ctx};

    auto [user, aerr] = authenticate(ctx, dc.cfg.GetCertAuth());
    stats::UpdateAuditStats("Capability", user, aerr ? 0 : 1, ctx);
    if (aerr)
        return ex = Status(StatusCode::UNAUTHENTICATED, "gNMI: capabilities: " + *aerr);
    if (!gmdReady())
        return ex = Status(StatusCode::UNAVAILABLE, "gNMI: capabilities: server not ready");
    LimitSlot slot;
    if (Status s = slot.take(user, "capabilities"); !s.ok())
        return ex = s;
    tessalLogInfo("%s", "Locking the Model list before reading");
    for (const ModelOrg &m : gmdOrgList()) {
        if (m.name.empty())
            continue;
        gnmi::ModelData *d = out.add_supported_models();
        d->set_name(m.name);
        d->set_organization(m.org);
        d->set_version(modelVersion(m.version));
    }
    if (out.supported_models_size() == 0)
        return ex = Status(StatusCode::NOT_FOUND, "gNMI: capabilities: model not found");
    *rsp = std::move(out);
    return ex = Status::OK;
}

namespace {

// The front end's data type of a Get (0 configuration, 1 state and
// operational, 2 all), counting the request by its type and its answer
// once it succeeded; false for a type outside the schema.
bool getKind(const gnmi::GetRequest &req, Counters &c, ExitStep &ex, int *kind)
{
    switch (req.type()) {
    case gnmi::GetRequest::ALL: *kind = 2; return true;
    case gnmi::GetRequest::CONFIG:
        *kind = 0;
        c.configRequests++;
        ex.onOk = [&c] { c.configResponses++; };
        return true;
    case gnmi::GetRequest::STATE:
        *kind = 1;
        c.stateRequests++;
        ex.onOk = [&c] { c.stateResponses++; };
        return true;
    case gnmi::GetRequest::OPERATIONAL:
        *kind = 1;
        c.operationalRequests++;
        ex.onOk = [&c] { c.operationalResponses++; };
        return true;
    default: return false;
    }
}

// ASCII: each path's elements run as show commands, one update each. A
// show that fails ends the Get with its error: its output, often empty, is
// not the element's value.
Status getAscii(tessalSev::Tessal &sv, grpc::ServerContext *ctx, const gnmi::GetRequest &req, gnmi::GetResponse *out)
{
    tessalLogInfo("Processing request of encoding type: %s", "ASCII");
    for (const gnmi::Path &p : req.path()) {
        gnmi::Notification *n = out->add_notification();
        n->set_timestamp(nowNs());
        if (req.has_prefix())
            *n->mutable_prefix() = req.prefix();
        for (const gnmi::PathElem &e : p.elem()) {
            std::string lower = e.name();
            for (char &ch : lower)
                ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            // Only show commands run: an element that holds none would
            // answer an empty text for a command that never ran.
            if (allowed_show_lines(lower).empty())
                return Status(StatusCode::INVALID_ARGUMENT, "gNMI: get: not a show command: '" + e.name() + "'");
            std::string text;
            if (Status s = sv.CliShow(ctx, e.name(), &text); !s.ok())
                return Status(StatusCode::INTERNAL,
                              "gNMI: get: show '" + e.name() + "' failed: " + s.error_message());
            gnmi::Update *u = n->add_update();
            u->mutable_path()->add_elem()->set_name(e.name());
            u->mutable_val()->set_ascii_val(text);
        }
    }
    return Status::OK;
}

// JSON_IETF: the whole request to the front end's gNMI get, its
// notifications as the answer.
Status getJsonIetf(tessalSev::Tessal &sv, grpc::ServerContext *ctx, const gnmi::GetRequest &req, int kind,
                   const std::string &bytes, gnmi::GetResponse *out)
{
    tessalLogInfo("Processing request of encoding type: %s", "JSON_IETF");
    std::string answer;
    Status s = sv.YangGetGnmi(ctx, kind, 3, bytes, &answer);
    if (!s.ok() && storeDown(s))
        return storeDownStatus("get");
    if (!s.ok() && (s.error_code() == StatusCode::RESOURCE_EXHAUSTED || replyTooLarge(s)))
        return Status(StatusCode::RESOURCE_EXHAUSTED,
                      "gNMI: get: reply larger than " + std::to_string(flags().max_reply_bytes) + " bytes");
    if (!s.ok())
        return Status(StatusCode::INVALID_ARGUMENT, "gNMI: invalid YangGetGnmi: " + s.error_message());
    if (answer.empty()) {
        tessalLogInfo("%s", "Empty response");
        std::string names;
        for (const gnmi::Path &p : req.path())
            if (p.elem_size() > 0)
                names += (names.empty() ? "" : ", ") + p.elem(p.elem_size() - 1).name();
        return Status(StatusCode::NOT_FOUND, "Requested element(s) not found: '" + names + "'");
    }
    gnmi::GetResponse fe;
    if (Status d = decodeGetAnswer(answer, &fe); !d.ok())
        return d;
    *out->mutable_notification() = fe.notification();
    return Status::OK;
}

}  // namespace

Status GNMIServer::Get(grpc::ServerContext *ctx, const gnmi::GetRequest *req, gnmi::GetResponse *rsp)
{
    // By its size and shape: a request's body can be megabytes, and the log
    // shares the disk with the configuration.
    tessalLogInfo("gNMI GetRequest: %zu bytes, %d paths", req->ByteSizeLong(), req->path_size());
    Counters &c = counters(Rpc::Get);
    c.requests++;
    ExitStep ex{Rpc::Get, Status::OK, true, {}, ctx};

    auto [actx, aerr] = generalAuth().authenticate(ctx);
    stats::UpdateAuditStats("Get", actx ? actx->User() : "", aerr || !actx ? 0 : 1, ctx);
    if (aerr || !actx)
        return ex = Status(StatusCode::UNAUTHENTICATED, "gNMI: get: " + aerr.value_or("authentication failed"));
    tessalLogInfo("gNMI: get: Authenticated with type: %s", actx->Type());
    LimitSlot slot;
    if (Status s = slot.take(actx->User(), "get"); !s.ok())
        return ex = s;
    if (Status s = checkGetRequest(*req); !s.ok())
        return ex = s;

    std::string bytes;
    if (!req->SerializeToString(&bytes)) {
        tessalLogError("%s", "Error serializing GetRequest");
        bytes.clear();
    }
    int kind = 2;
    if (!getKind(*req, c, ex, &kind))
        return ex = Status(StatusCode::INVALID_ARGUMENT,
                           "gNMI: invalid get-request data type: " + std::to_string(static_cast<int>(req->type())));
    tessalLogInfo("Processing request of type: %s", gnmi::GetRequest::DataType_Name(req->type()).c_str());

    gnmi::GetResponse out;
    switch (req->encoding()) {
    case gnmi::JSON:
    case gnmi::BYTES:
    case gnmi::PROTO:
        return ex = Status(StatusCode::UNIMPLEMENTED,
                           "gNMI: unsupported get-request encoding: " + gnmi::Encoding_Name(req->encoding()));
    case gnmi::ASCII:
        if (Status s = getAscii(sv, ctx, *req, &out); !s.ok())
            return ex = s;
        break;
    case gnmi::JSON_IETF:
        if (Status s = getJsonIetf(sv, ctx, *req, kind, bytes, &out); !s.ok())
            return ex = s;
        break;
    default:
        return ex = Status(StatusCode::INVALID_ARGUMENT,
                           "gNMI: invalid get-request encoding: " + std::to_string(static_cast<int>(req->encoding())));
    }
    setEmptyError(&out);
    *rsp = std::move(out);
    return ex = Status::OK;
}

namespace {

// The extensions of a Set: master arbitration is taken (and checked), an
// empty entry passed over, any other kind refused.
Status checkSetExtensions(const gnmi::SetRequest &req)
{
    for (const gnmi_ext::Extension &e : req.extension()) {
        // A kind of a later schema revision (commit, depth, ...) arrives as
        // an unknown field of an otherwise empty entry.
        if (extensionUnknown(e)) {
            tessalLogInfo("Unsupported extension type: %s", e.ShortDebugString().c_str());
            return Status(StatusCode::UNIMPLEMENTED, "gNMI: set-request: Unsupported extension");
        }
        if (e.has_master_arbitration()) {
            tessalLogInfo("gNMI master arbitration extension: %s", e.ShortDebugString().c_str());
            if (Status s = parseMasterArbExt(e.master_arbitration()); !s.ok())
                return s;
            continue;
        }
        if (e.ext_case() == gnmi_ext::Extension::EXT_NOT_SET)
            continue;
        tessalLogInfo("Unsupported extension type: %s", e.ShortDebugString().c_str());
        return Status(StatusCode::UNIMPLEMENTED, "gNMI: set-request: Unsupported extension");
    }
    return Status::OK;
}

// One result per path of a Set, deletes first, then replaces and updates.
void addSetResults(const gnmi::SetRequest &req, gnmi::SetResponse *out)
{
    for (const gnmi::Path &p : req.delete_()) {
        gnmi::UpdateResult *r = out->add_response();
        r->set_op(gnmi::UpdateResult::DELETE);
        *r->mutable_path() = p;
    }
    for (auto [list, op] : {std::pair{&req.replace(), gnmi::UpdateResult::REPLACE},
                            std::pair{&req.update(), gnmi::UpdateResult::UPDATE}})
        for (const gnmi::Update &u : *list) {
            gnmi::UpdateResult *r = out->add_response();
            r->set_op(op);
            if (u.has_path())
                *r->mutable_path() = u.path();
        }
}

}  // namespace

Status GNMIServer::Set(grpc::ServerContext *ctx, const gnmi::SetRequest *req, gnmi::SetResponse *rsp)
{
    tessalLogInfo("%s", "gNMI SetRequest");
    Counters &c = counters(Rpc::Set);
    c.requests++;
    ExitStep ex{Rpc::Set, Status::OK, true, {}, ctx};

    auto [user, aerr] = authenticate(ctx, dc.cfg.GetCertAuth());
    stats::UpdateAuditStats("Set", user, aerr ? 0 : 1, ctx);
    if (aerr)
        return ex = Status(StatusCode::UNAUTHENTICATED, "gNMI: set: " + *aerr);
    LimitSlot slot;
    if (Status s = slot.take(user, "set"); !s.ok())
        return ex = s;
    // Refused before the election: a refused request changes nothing.
    if (Status s = checkSetRequest(*req); !s.ok())
        return ex = s;

    if (Status s = checkSetExtensions(*req); !s.ok())
        return ex = s;

    std::string bytes;
    if (!req->SerializeToString(&bytes)) {
        tessalLogError("%s", "Error marshaling Set request");
        return ex = Status(StatusCode::INTERNAL, "gNMI: set-request: Marshaling error");
    }
    tessalLogInfo("Length of request: %zu", bytes.size());
    c.deletePaths += static_cast<uint64_t>(req->delete__size());
    c.replacePaths += static_cast<uint64_t>(req->replace_size());
    c.updatePaths += static_cast<uint64_t>(req->update_size());
    tessalLogInfo("gNMI Set # of delete, replace, update msgs: %d %d %d", req->delete__size(), req->replace_size(),
                  req->update_size());

    gnmi::SetResponse out;
    addSetResults(*req, &out);

    Status edit = Status::OK;
    if (req->has_prefix() || req->delete__size() || req->replace_size() || req->update_size()) {
        tessalLogInfo("%s", "Calling YangCfgGnmi...");
        edit = sv.YangCfgGnmi(ctx, bytes);
    } else {
        tessalLogInfo("%s", "Empty set request - no commit");
    }
    if (!edit.ok() && storeDown(edit))
        return ex = storeDownStatus("set");
    if (!edit.ok())
        return ex = edit;
    if (req->has_prefix())
        *out.mutable_prefix() = req->prefix();
    setEmptyError(&out);
    out.set_timestamp(nowNs());
    *out.mutable_extension() = req->extension();
    *rsp = std::move(out);
    return ex = Status::OK;
}

grpc::Status checkRequestSize(size_t len)
{
    size_t limit = request_limit("gnmi.gNMI");
    if (len <= limit)
        return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (" +
                                                                  std::to_string(len) + " vs. " +
                                                                  std::to_string(limit) + ")");
}

namespace {

void giveBack()
{
    malloc_trim(0);
#ifdef TESSA_ASAN_PURGE
    // The sanitizer's allocator keeps freed blocks aside and its pages
    // mapped: given back the same way, so a run under it measures what the
    // daemon itself holds.
    __sanitizer_purge_allocator();
#endif
}

// A reply is still on its way out when its handler returns (the transport
// and the TLS relay free their copies later), and other large calls may end
// after this one trimmed: once large calls stop for a moment, what they
// freed since goes back too. Never destroyed: the thread waits on it.
struct LateTrim {
    std::mutex mu;
    std::condition_variable cv;
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::time_point::max();
    bool started = false;
};

void trimLater()
{
    static LateTrim &t = *new LateTrim();
    std::lock_guard<std::mutex> lk(t.mu);
    t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    if (!t.started) {
        t.started = true;
        std::thread([] {
            std::unique_lock<std::mutex> w(t.mu);
            for (;;) {
                if (t.due == std::chrono::steady_clock::time_point::max()) {
                    t.cv.wait(w);
                } else if (std::chrono::steady_clock::now() >= t.due) {
                    t.due = std::chrono::steady_clock::time_point::max();
                    w.unlock();
                    giveBack();
                    w.lock();
                } else {
                    t.cv.wait_until(w, t.due);
                }
            }
        }).detach();
    }
    t.cv.notify_one();
}

}  // namespace

void requestDone(size_t len)
{
    if (len < kTrimAfterBytes)
        return;
    giveBack();
    trimLater();
}

GNMIServer::GNMIServer(tessalSev::Tessal &b, DaemonContext d)
    : sv(b), dc(d),
      subs_("/gnmi.gNMI/Subscribe", [this](grpc::ServerContextBase *ctx, SubStream *s) { return subscribe(ctx, s, dc); },
            true)
{
    // Get and Set decode within the input bounds themselves; the caller is
    // still checked before either reads a byte.
    guard_self_reading("/gnmi.gNMI/Get");
    guard_self_reading("/gnmi.gNMI/Set");
    markUnaryBounded<gnmi::GetRequest, gnmi::GetResponse>(1, "get", &GNMIServer::Get);
    markUnaryBounded<gnmi::SetRequest, gnmi::SetResponse>(2, "set", &GNMIServer::Set);
    // Subscribe writes where its last write ended, on a queue of its own
    // beside the fronted service, which leaves the method alone.
    MarkMethodAsync(3);
}

void gnmiDialInit()
{
    gnmiSubscribeInit();
}

void gnmiInit()
{
    static tessalSev::TessalService bridge;
    set_service_factory("gnmi.gNMI", [] { return std::make_unique<GNMIServer>(bridge, daemonContext()); });
    setGnmiRoleMapInit(gnmi_srv::gnmiRoleMapInit);
}

}  // namespace tessal::gnmi_srv
