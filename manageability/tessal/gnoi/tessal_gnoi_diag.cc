// gNOI Diag: StartBERT, StopBERT and GetBERTResult on the logical channels
// of an optical terminal device, and the restore that ends every test a
// restart left behind.
#include <cstring>
#include <thread>

#include "chan/yfed_mgmt.h"
#include "front/services.h"
#include "front/user_auth.h"
#include "gnoi/gnoi_diag.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_stats.h"
#include "kit/tessallog.h"
#include "plat_root.h"
#include "src/tessald_node.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;
using namespace ::gnoi::diag;

namespace {

constexpr const char *kOrigin = "openconfig-terminal-device";

struct Diag {
    std::unique_ptr<BertStore> store;
    std::unique_ptr<SessionManager> sm;
    DiagStatistics stats;
    DiagAccessControl access;
    VeskInterfaceManager intf;
    std::unique_ptr<ReplayManager> replay;
};

std::mutex g_diag_mu;
Diag *g_diag = nullptr;  // made once, at the first server start

const ::gnoi::types::PathElem *channelElem(const ::gnoi::types::Path &p)
{
    for (const auto &e : p.elem())
        if (e.name() == "channel" && e.key().count("index"))
            return &e;
    return nullptr;
}

Status channelOf(const ::gnoi::types::Path &p, int64_t *ch)
{
    const auto *e = channelElem(p);
    if (!e)
        return Err(StatusCode::INVALID_ARGUMENT, "invalid TD interface path");
    const std::string &t = e->key().at("index");
    char *end = nullptr;
    errno = 0;
    long long v = t.empty() ? 0 : strtoll(t.c_str(), &end, 10);
    if (t.empty() || *end != 0 || errno == ERANGE || v < 0 || v > UINT32_MAX)
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI: strconv.Atoi: parsing \"" + t + "\": invalid syntax");
    *ch = v;
    return Status::OK;
}

std::string replaceFirst3(std::string s, char from, char to)
{
    int n = 0;
    for (char &c : s)
        if (c == from && n < 3) {
            c = to;
            n++;
        }
    return s;
}

}  // namespace

Status tdInterfaceChannel(const ::gnoi::types::Path &p, int64_t *ch)
{
    return channelOf(p, ch);
}

Status tdInterfaceName(const ::gnoi::types::Path &p, std::string *name)
{
    logger().Println({"gNOI Number of TD interfaces:", std::to_string(p.elem_size())});
    // The channel's key is logged as given, before it is read as a number.
    if (const auto *e = channelElem(p))
        logger().Println({"TD logical channel : " + e->key().at("index")});
    int64_t ch = 0;
    Status st = channelOf(p, &ch);
    if (!st.ok())
        return st;
    char buf[200] = "";
    if (tessald_terminal_dev_to_ifname(static_cast<uint32_t>(ch), buf) != 0)
        return Err(StatusCode::INVALID_ARGUMENT, "gNOI: GetTDInterfaceName logical to ifname failed");
    *name = replaceFirst3(buf, '_', '/');
    return Status::OK;
}

Status tdInterfacePath(const std::string &name, ::gnoi::types::Path *p)
{
    uint32_t ch = 0;
    if (tessald_ifname_to_terminal_dev(replaceFirst3(name, '/', '_').c_str(), &ch) != 0)
        return Err(StatusCode::INVALID_ARGUMENT, "TD interface name lookup failed");
    p->Clear();
    p->set_origin(kOrigin);
    p->add_elem()->set_name("terminal-device");
    p->add_elem()->set_name("logical-channels");
    auto *e = p->add_elem();
    e->set_name("channel");
    (*e->mutable_key())["index"] = std::to_string(ch);
    return Status::OK;
}

Status VeskInterfaceManager::GetInterfaceChannel(const ::gnoi::types::Path &p, int64_t *ch)
{
    return tdInterfaceChannel(p, ch);
}

Status VeskInterfaceManager::GetInterfaceName(const ::gnoi::types::Path &p, std::string *name)
{
    return tdInterfaceName(p, name);
}

Status VeskInterfaceManager::GetInterfacePath(const std::string &name, ::gnoi::types::Path *p)
{
    return tdInterfacePath(name, p);
}

void DiagStatistics::Update(const Status &st, gnoiDefStatistics &counters)
{
    updateGnoiStatistics(st, counters);
}

Status DiagAccessControl::AuthenticateAndIncrement(grpc::ServerContext *ctx, std::string *user)
{
    return authUserAndSessionLimitIncr(ctx, user);
}

Status DiagAccessControl::Authorize(grpc::ServerContext *ctx, unsigned op)
{
    auto [zuser, zerr] = authorizeUser(ctx, op);
    if (zerr)
        return Status(StatusCode::PERMISSION_DENIED, *zerr);
    return Status::OK;
}

void DiagAccessControl::Decrement(const std::string &user)
{
    sessionLimitDecr(user);
}

bool isValidBertId(const std::string &id)
{
    // Letters and digits of any script (UTF-8 lead and continuation bytes
    // are taken as letters), "-", "." and "_".
    for (unsigned char c : id)
        if (!(isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80))
            return false;
    return true;
}

std::string pattern2Str(int poly, std::string *err)
{
    switch (poly) {
    case PRBS_POLYNOMIAL_PRBS7: return "pattern-pn7";
    case PRBS_POLYNOMIAL_PRBS9: return "pattern-pn9";
    case PRBS_POLYNOMIAL_PRBS15: return "pattern-pn15";
    case PRBS_POLYNOMIAL_PRBS23: return "pattern-pn23";
    case PRBS_POLYNOMIAL_PRBS31: return "pattern-pn31";
    default: *err = "Unsupported PRBS pattern : " + std::to_string(poly); return "";
    }
}

namespace {

PrbsPolynomial str2Pattern(const std::string &s)
{
    if (s == "pattern-pn9")
        return PRBS_POLYNOMIAL_PRBS9;
    if (s == "pattern-pn15")
        return PRBS_POLYNOMIAL_PRBS15;
    if (s == "pattern-pn23")
        return PRBS_POLYNOMIAL_PRBS23;
    if (s == "pattern-pn31")
        return PRBS_POLYNOMIAL_PRBS31;
    return PRBS_POLYNOMIAL_PRBS7;
}

Diag *diag()
{
    std::lock_guard<std::mutex> l(g_diag_mu);
    return g_diag;
}

// Gives the request back to the user's limit on every way out.
struct Decrement {
    GnoiAccessControl &ac;
    std::string user;
    ~Decrement() { ac.Decrement(user); }
};

void startBERTFailureCleanup(const std::string &id, const std::vector<std::string> &intfs)
{
    Diag *d = diag();
    for (const auto &n : intfs) {
        d->sm->Stop(n);
        d->sm->Delete(n);
    }
    d->store->DeleteBert(id);
}

std::string int2ExtError(const std::string &err, const std::string &name)
{
    if (name.empty()) {
        logger().Println({"Invalid interface. Vesk Interface name is empty"});
        return "Invalid interface";
    }
    if (err.find("Invalid interface name") != std::string::npos) {
        ::gnoi::types::Path p;
        int64_t ch = 0;
        InterfaceManager &im = diag()->intf;
        if (im.GetInterfacePath(name, &p).ok())
            im.GetInterfaceChannel(p, &ch);
        return "BERT operation not supported on Logical channel " + std::to_string(ch);
    }
    return "Internal Error";
}

Status startWork(grpc::ServerContext *ctx, const StartBERTRequest &req, StartBERTResponse *rsp)
{
    Diag *d = diag();
    std::string user;
    Status st = d->access.AuthenticateAndIncrement(ctx, &user);
    if (!st.ok())
        return st;
    Decrement dec{d->access, user};
    if (!d->access.Authorize(ctx, 11).ok())
        return Err(StatusCode::INTERNAL, "gNOI: StartBERT: Authorization failure");
    const std::string &id = req.bert_operation_id();
    // An empty id would name the file ".json.bert".
    if (id.empty() || !isValidBertId(id)) {
        logger().Println({"Invalid BERT ID : ", id});
        return Err(StatusCode::INVALID_ARGUMENT, "Invalid BERT ID : " + id);
    }
    if (d->store->IsActiveBertId(id)) {
        logger().Println({"Duplicate Bert operation ID : ", id});
        return Err(StatusCode::INVALID_ARGUMENT, "Duplicate Bert Operation ID : " + id);
    }
    BertOperation op;
    op.ID = id;
    for (const auto &pr : req.per_port_requests()) {
        logger().Println({"StartBERT port ", pr.interface().ShortDebugString()});
        std::string name;
        if (!pr.has_interface() || !d->intf.GetInterfaceName(pr.interface(), &name).ok())
            return Err(StatusCode::INVALID_ARGUMENT, "Invalid interface");
        BertPort used;
        if (d->store->GetPort(name, &used).empty())
            return Err(StatusCode::RESOURCE_EXHAUSTED,
                       "Invalid Channel. Channel " + pr.interface().ShortDebugString() + " is already being used");
        BertPort p;
        if (!ctx2Cred(ctx, &p.Cred.Username, &p.Cred.Password))
            return Err(StatusCode::INTERNAL, "gNOI: StartBERT request failed : credentials could not be sealed");
        std::string perr;
        p.Pattern = pattern2Str(pr.prbs_polynomial(), &perr);
        if (!perr.empty()) {
            logger().Println({"Invalid PRBS Pattern passed for interface ", name, " : ", perr});
            return Err(StatusCode::INVALID_ARGUMENT, "gNOI: StartBERT request failed : " + perr);
        }
        p.Interface = name;
        p.Duration = pr.test_duration_in_secs();
        p.StartTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        op.Ports.push_back(p);
        auto *r = rsp->add_per_port_responses();
        *r->mutable_interface() = pr.interface();
        r->set_status(BERT_STATUS_OK);
    }
    std::string e = d->store->AddBert(id, op);
    if (!e.empty())
        return Err(StatusCode::FAILED_PRECONDITION,
                   "gNOI: StartBERT request failed. Failed to commit BERT record to DB : " + e);
    std::vector<std::string> made, all;
    for (const auto &p : op.Ports) {
        e = d->sm->Create(p.Interface);
        if (!e.empty()) {
            startBERTFailureCleanup(id, made);
            std::string ext = int2ExtError(e, p.Interface);
            logger().Println({"Failed to create BERT session on interface ", p.Interface, " : ", ext});
            rsp->Clear();
            return Err(StatusCode::INVALID_ARGUMENT, ext);
        }
        made.push_back(p.Interface);
    }
    e = d->sm->StartBulk(made);
    if (!e.empty()) {
        startBERTFailureCleanup(id, made);
        std::string joined;
        for (const auto &n : made)
            joined += (joined.empty() ? "" : ",") + n;
        logger().Println({"Failed to start BERT session on interface ", joined, " : ", e});
        rsp->Clear();
        return Err(StatusCode::INTERNAL, "gNOI: StartBERT request failed : " + e);
    }
    rsp->set_bert_operation_id(id);
    return Status::OK;
}

std::string joinNums(const std::vector<int64_t> &v)
{
    std::string o;
    for (int64_t n : v)
        o += (o.empty() ? "" : ", ") + std::to_string(n);
    return o;
}

}  // namespace

std::string verifyStopBERTPorts(const StopBERTRequest &req, const BertOperation &op)
{
    if (req.per_port_requests().empty())
        return "Empty Port list\n";
    VeskInterfaceManager im;
    std::vector<std::string> names;
    std::vector<int64_t> opCh, reqCh;
    for (const auto &p : op.Ports) {
        names.push_back(p.Interface);
        ::gnoi::types::Path path;
        int64_t ch = 0;
        if (im.GetInterfacePath(p.Interface, &path).ok() && im.GetInterfaceChannel(path, &ch).ok())
            opCh.push_back(ch);
    }
    std::vector<std::string> seen;
    for (const auto &pr : req.per_port_requests()) {
        std::string name;
        if (!pr.has_interface() || !im.GetInterfaceName(pr.interface(), &name).ok())
            return "Invalid interface\n";
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        int64_t ch = 0;
        im.GetInterfaceChannel(pr.interface(), &ch);
        if (std::find(names.begin(), names.end(), name) == names.end())
            return "Invalid interface. Channel " + std::to_string(ch) + " is not part of bert session";
        reqCh.push_back(ch);
    }
    if (reqCh.size() == opCh.size())
        return "";
    return "Unable to stop " + joinNums(reqCh) + " as these belong to a larger request which includes " +
           joinNums(opCh) + ".";
}

namespace {

Status stopWork(grpc::ServerContext *ctx, const StopBERTRequest &req, StopBERTResponse *rsp)
{
    Diag *d = diag();
    std::string user;
    Status st = d->access.AuthenticateAndIncrement(ctx, &user);
    if (!st.ok())
        return st;
    Decrement dec{d->access, user};
    if (!d->access.Authorize(ctx, 13).ok())
        return Err(StatusCode::INTERNAL, "gNOI: StopBERT: Authorization failure");
    const std::string &id = req.bert_operation_id();
    if (!isValidBertId(id)) {
        logger().Println({"Invalid operation ID : ", id});
        return Err(StatusCode::INVALID_ARGUMENT, "Invalid BERT ID : " + id);
    }
    if (!d->store->IsActiveBertId(id)) {
        logger().Println({"Missing operation ID : ", id});
        return Err(StatusCode::INVALID_ARGUMENT, "Bert ID not found: " + id);
    }
    BertOperation op;
    if (!d->store->GetBert(id, &op).empty())
        return Err(StatusCode::INTERNAL, "Error retrieving bert entry : " + id);
    std::string e = verifyStopBERTPorts(req, op);
    if (!e.empty()) {
        logger().Println({"Error invalid ports: ", id});
        return Err(StatusCode::FAILED_PRECONDITION, e);
    }
    for (const auto &p : op.Ports) {
        auto *r = rsp->add_per_port_responses();
        r->set_status(BERT_STATUS_OK);
        std::string se = d->sm->Stop(p.Interface);
        if (!se.empty()) {
            r->set_status(BERT_STATUS_INTERNAL_ERROR);
            logger().Println({"Failed to stop BERT session on interface ", p.Interface, " : ", se});
        }
        if (!d->sm->Delete(p.Interface).empty())
            logger().Println({"Failed to delete BERT session on interface : ", p.Interface});
        ::gnoi::types::Path path;
        if (d->intf.GetInterfacePath(p.Interface, &path).ok())
            *r->mutable_interface() = path;
    }
    logger().Println({"Delete BERT : ID = ", id});
    e = d->store->DeleteBert(id);
    if (!e.empty())
        return Err(StatusCode::FAILED_PRECONDITION, "gNOI: StopBERT failed : " + e);
    logger().Println({"Done : ID = ", id});
    rsp->set_bert_operation_id(id);
    return Status::OK;
}

void getPortBERTResults(const std::string &id, const BertPort &p, GetBERTResultResponse *rsp)
{
    Diag *d = diag();
    ::gnoi::types::Path path;
    if (!d->intf.GetInterfacePath(p.Interface, &path).ok())
        return;
    auto *r = rsp->add_per_port_responses();
    *r->mutable_interface() = path;
    r->set_bert_operation_id(id);
    r->set_prbs_polynomial(str2Pattern(p.Pattern));
    PortStats s;
    if (!d->sm->GetStatistics(p.Interface, &s).empty()) {
        logger().Println({"Failed to retrieve interface statistics : ", p.Interface});
        r->set_status(BERT_STATUS_INTERNAL_ERROR);
        return;
    }
    r->set_last_bert_start_timestamp(static_cast<uint64_t>(s.StartTime));
    r->set_last_bert_get_result_timestamp(static_cast<uint64_t>(s.LastGetTime));
    r->set_peer_lock_established(s.Lock);
    r->set_peer_lock_lost(s.LockLoss);
    for (uint32_t v : s.Ecp)
        r->add_error_count_per_minute(v);
    r->set_total_errors(s.TotalErrors);
    bool running = false;
    if (!d->sm->Running(p.Interface, &running).empty())
        r->set_status(BERT_STATUS_INTERNAL_ERROR);
    else if (!running)
        r->set_status(BERT_STATUS_PORT_NOT_RUNNING_BERT);
    else
        r->set_status(s.Lock && s.LockLoss ? BERT_STATUS_PEER_LOCK_LOST : BERT_STATUS_OK);
}

Status resultWork(grpc::ServerContext *ctx, const GetBERTResultRequest &req, GetBERTResultResponse *rsp)
{
    Diag *d = diag();
    std::string user;
    Status st = d->access.AuthenticateAndIncrement(ctx, &user);
    if (!st.ok())
        return st;
    Decrement dec{d->access, user};
    if (!d->access.Authorize(ctx, 12).ok())
        return Err(StatusCode::INTERNAL, "gNOI: GetBERTResult: Authorization failure");
    BertOperation op;
    if (!d->store->GetBert(req.bert_operation_id(), &op).empty()) {
        logger().Println({"Error retrieving bert entry : ", req.bert_operation_id()});
        return Err(StatusCode::INTERNAL, "Error retrieving bert entry : " + req.bert_operation_id());
    }
    if (req.result_from_all_ports()) {
        for (const auto &p : op.Ports)
            getPortBERTResults(op.ID, p, rsp);
        return Status::OK;
    }
    for (const auto &pr : req.per_port_requests()) {
        std::string name;
        if (!pr.has_interface() || !d->intf.GetInterfaceName(pr.interface(), &name).ok())
            return Err(StatusCode::INVALID_ARGUMENT, "Invalid interface");
        const BertPort *found = nullptr;
        for (const auto &p : op.Ports)
            if (p.Interface == name)
                found = &p;
        if (!found)
            return Err(StatusCode::INVALID_ARGUMENT, "Invalid interface");
        getPortBERTResults(op.ID, *found, rsp);
    }
    return Status::OK;
}

}  // namespace

// Ends every test a restart left behind once the front end is ready.
void DiagReplayManager::DelayRestore(int poll)
{
    std::thread([this, poll] {
        logger().Println({"bert replay manager, waiting for yfed ready..."});
        while (!yfedMgmt().GetRdy()) {
            logger().Println({"bert replay manager waiting for yfed ready"});
            std::this_thread::sleep_for(std::chrono::seconds(poll));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3 * poll));
        logger().Println({"bert replay manager, yfed is ready"});
        restore();
    }).detach();
}

void DiagReplayManager::restore()
{
    logger().Println({"Restore in Replay Manager"});
    sm->Cleanup();
    store->Cleanup();
}

Status DiagServer::StartBERT(grpc::ServerContext *ctx, const StartBERTRequest *req, StartBERTResponse *rsp)
{
    logger().Println({"gNOI StartBERT Request"});
    Status st = startWork(ctx, *req, rsp);
    diag()->stats.Update(st, gnoiStatis().bertStartBert);
    return st;
}

Status DiagServer::StopBERT(grpc::ServerContext *ctx, const StopBERTRequest *req, StopBERTResponse *rsp)
{
    logger().Println({"gNOI StopBERT Request"});
    Status st = stopWork(ctx, *req, rsp);
    diag()->stats.Update(st, gnoiStatis().bertStopBert);
    return st;
}

Status DiagServer::GetBERTResult(grpc::ServerContext *ctx, const GetBERTResultRequest *req,
                                 GetBERTResultResponse *rsp)
{
    logger().Println({"gNOI GetBERTResults Request"});
    Status st = resultWork(ctx, *req, rsp);
    diag()->stats.Update(st, gnoiStatis().bertGetResults);
    return st;
}

namespace {

// The one server of the process: its store and sessions outlive server
// restarts, and the restore runs after the first start only.
std::unique_ptr<grpc::Service> newDiagServer(const std::string &conf_dir)
{
    static tessalSev::TessalService bridge;
    static DiagServer *server = nullptr;
    std::lock_guard<std::mutex> l(g_diag_mu);
    if (!g_diag) {
        logger().Println({"Create New GRPC Diagnostic Server:"});
        std::string key;
        std::string e = loadBertKey(&key);
        if (!e.empty()) {
            tessalLogError("newDiagServer error: %s", e.c_str());
            return nullptr;
        }
        setBertKey(key);
        auto *s = new DiagServer(bridge);  // lives as long as the process
        std::string dir = std::string(conf_dir) + "/bert";
        char h[PLAT_PATH_MAX];
        if (plat_path(dir.c_str(), h, sizeof h) != 0) {
            tessalLogError("%s", "newDiagServer error: no backup folder");
            return nullptr;
        }
        auto store = NewBertStore(h, &e);
        if (!store) {
            logger().Println({"Failed to create Bert Store: ", e});
            tessalLogError("%s", "newDiagServer error");
            return nullptr;
        }
        auto sm = NewSessionManager(h, s, store.get(), &e);
        if (!sm) {
            logger().Println({"Failed to get Session manager: ", e});
            tessalLogError("%s", "newDiagServer error");
            return nullptr;
        }
        g_diag = new Diag;
        g_diag->store = std::move(store);
        g_diag->sm = std::move(sm);
        g_diag->replay = std::make_unique<DiagReplayManager>(g_diag->sm.get(), g_diag->store.get());
        server = s;
        long poll = strtol(plat_fact("bert_restore_poll", "30"), nullptr, 10);
        g_diag->replay->DelayRestore(poll > 0 && poll <= 3600 ? static_cast<int>(poll) : 30);
    }
    // The registrar owns what it registers: a forwarding copy per start.
    struct Fwd final : ::gnoi::diag::Diag::Service {
        DiagServer *s;
        explicit Fwd(DiagServer *x) : s(x) {}
        Status StartBERT(grpc::ServerContext *c, const StartBERTRequest *q, StartBERTResponse *r) override
        {
            return s->StartBERT(c, q, r);
        }
        Status StopBERT(grpc::ServerContext *c, const StopBERTRequest *q, StopBERTResponse *r) override
        {
            return s->StopBERT(c, q, r);
        }
        Status GetBERTResult(grpc::ServerContext *c, const GetBERTResultRequest *q, GetBERTResultResponse *r) override
        {
            return s->GetBERTResult(c, q, r);
        }
    };
    return std::make_unique<Fwd>(server);
}

}  // namespace

void gnoiDiagInit()
{
    set_service_factory("gnoi.diag.Diag", [] { return newDiagServer("/misc/config/grpc"); });
}

}  // namespace tessal::gnoi
