// gRIBI server state: registration and readiness, the channel table and
// client ids, the Modify clients' session parameters and the election of
// the primary client, traces and error answers.
#include "vesk_gribi.h"

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <sstream>

#include "front/services.h"
#include "p4runtime/status.pb.h"
#include "plat_root.h"

namespace tessal {
namespace vesk_gribi {

namespace {

// Guards g_nextId alone; client state and the election have locks of their own.
std::mutex g_idMu;
// Counting starts at 1 because curPrimary uses 0 for "no primary yet". A server restart does not
// set it back, so an id from an earlier server object is not given out again.
uint64_t g_nextId = 1;  // guarded by g_idMu
// Not ready until the library says so: a library that was never started
// must not be reached.
std::atomic<bool> g_ready{false};
// In seconds; GRIBIInit overwrites it at each start of the service, while running handlers may be
// reading it, hence the atomic.
std::atomic<long> g_waitSeconds{3600};

// Formats into a stack buffer first and goes to the heap only for long text. A 3000-character
// result makes the first pass return 3000, so a 3001-byte string is filled in a second pass and
// then cut to 3000 to drop the terminator.
std::string vfmt(const char *f, va_list ap)
{
    char buf[2048];
    va_list cp;
    // The first vsnprintf uses up the list it is given, so it gets the copy and ap stays fresh for
    // the second pass.
    va_copy(cp, ap);
    int n = vsnprintf(buf, sizeof(buf), f, cp);
    va_end(cp);
    if (n < 0)
        return {};
    // n leaves out the terminator: 2047 characters still fit the buffer, while 2048 would have
    // lost the last one.
    if (static_cast<size_t>(n) < sizeof(buf))
        return std::string(buf, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(s.data(), s.size(), f, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Plain C linkage lets the library hold this as a callback; it only passes the status on to
// gribiServiceReadyCb.
extern "C" uint8_t gribi_service_ready_cb(uint32_t status)
{
    gribiServiceReadyCb(status);
    return 1;
}

}  // namespace

std::string fmt(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = vfmt(f, ap);
    va_end(ap);
    return s;
}

void gribiLogInfo(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = "GRIBIRPC: " + vfmt(f, ap);
    va_end(ap);
    sl_api_vorrik(s.c_str(), 0);
}

void gribiLogError(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = "GRIBIRPC: " + vfmt(f, ap);
    va_end(ap);
    sl_api_vorrik(s.c_str(), 0);
}

void modifyLogEvt(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = "GribiModify: " + vfmt(f, ap);
    va_end(ap);
    sl_api_route_evt_trace(s.c_str());
}

// Goes to the library's route error trace together with a code, while modifyLogEvt writes to the
// event trace. Tracing sends nothing to the client; callers build their answer separately.
void modifyLogErr(uint32_t code, const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = "GribiModify: " + vfmt(f, ap);
    va_end(ap);
    sl_api_route_err_trace(s.c_str(), code);
}

std::string cErrGo(sl_api_errcode_t code)
{
    return sl_api_errcode_to_string(code);
}

// Reads a fixed-size field that may fill its whole buffer without a terminator: the copy ends at
// the first zero byte or at size, whichever comes first.
std::string slGetCString(const char *buf, size_t size)
{
    size_t n = 0;
    while (n < size && buf[n])
        n++;
    return std::string(buf, n);
}

// Wall-clock time for the timestamps clients see. Deadlines use the steady Clock instead, since
// this value can jump when the system time is set.
int64_t nowNanos()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string statusText(const grpc::Status &st)
{
    static const char *names[] = {"OK", "Canceled", "Unknown", "InvalidArgument", "DeadlineExceeded", "NotFound",
                                  "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
                                  "Aborted", "OutOfRange", "Unimplemented", "Internal", "Unavailable", "DataLoss",
                                  "Unauthenticated"};
    // The names table is indexed by the numeric gRPC code, so its order must follow codes 0 to 16.
    // Code 5 prints NotFound; a code outside the table, such as 42, prints Code(42).
    int c = static_cast<int>(st.error_code());
    std::string name = c >= 0 && c <= 16 ? names[c] : "Code(" + std::to_string(c) + ")";
    return "rpc error: code = " + name + " desc = " + st.error_message();
}

// ---- readiness, ids, channel table ----

bool serviceReady()
{
    return g_ready.load();
}

// Zero means ready; any other status takes readiness back, so the flag can go both ways while the
// server runs.
void gribiServiceReadyCb(uint32_t status)
{
    g_ready.store(status == 0);
}

uint64_t getNewClientId()
{
    std::lock_guard<std::mutex> g(g_idMu);
    return g_nextId++;
}

GribiChanTable &gribiChanTable()
{
    // Allocated once and never freed, so a library callback that arrives during process exit still
    // finds a live table and mutex.
    static GribiChanTable *t = new GribiChanTable();
    return *t;
}

int GribiChanTable::insertChan(uint64_t id, std::shared_ptr<gribiChanEntry> e)
{
    std::lock_guard<std::mutex> g(mu_);
    // A duplicate id keeps the entry already there; replacing it would send the first call's
    // answers to the wrong queues.
    if (map_.count(id)) {
        gribiLogError("insertChan: chanID %llu already present", static_cast<unsigned long long>(id));
        return -1;
    }
    map_[id] = std::move(e);
    return 0;
}

int GribiChanTable::deleteChan(uint64_t id)
{
    // Waits for anyone between lockFindChan and unlock. Once this returns, a new lookup of the id
    // finds nothing, though shared pointers handed out earlier keep the entry itself alive.
    std::lock_guard<std::mutex> g(mu_);
    if (!map_.erase(id)) {
        gribiLogError("Failed to find chanID %llu", static_cast<unsigned long long>(id));
        return -1;
    }
    return 0;
}

// Takes the mutex without a guard, so the caller has to reach unlock on every path, also when
// found is false. Until then the same thread must not call insertChan, deleteChan or reset: the
// mutex is not recursive and they would deadlock.
std::shared_ptr<gribiChanEntry> GribiChanTable::lockFindChan(uint64_t id, bool *found)
{
    mu_.lock();
    auto it = map_.find(id);
    *found = it != map_.end();
    return *found ? it->second : nullptr;
}

void GribiChanTable::unlock()
{
    mu_.unlock();
}

void GribiChanTable::reset()
{
    std::lock_guard<std::mutex> g(mu_);
    // Drops only the table's references; a handler that still holds its entry keeps its queues.
    map_.clear();
}

void GRIBIRpcExit(uint64_t id)
{
    gribiChanTable().deleteChan(id);
    gribiLogInfo("GIBIRpcExit: deleted chanID %llu", static_cast<unsigned long long>(id));
}

// ---- election ids ----

int cmpElec(const gribi::Uint128 &a, const gribi::Uint128 &b)
{
    // The high word decides before the low one is looked at: high 1 low 0 beats high 0 with any
    // low value.
    if (a.high() != b.high())
        return a.high() < b.high() ? -1 : 1;
    if (a.low() != b.low())
        return a.low() < b.low() ? -1 : 1;
    return 0;
}

// Null is a normal input here: curElecID has no value until the first election is won.
std::string elecStr(const gribi::Uint128 *e)
{
    if (!e)
        return "<nil>";
    return fmt("high:%llu low:%llu", static_cast<unsigned long long>(e->high()),
               static_cast<unsigned long long>(e->low()));
}

// ---- error answers ----

namespace {

// The detail travels in a google.rpc.Status with the same code and text;
// a detail that cannot be packed leaves the status alone.
grpc::Status withDetail(grpc::StatusCode code, const std::string &msg, const google::protobuf::Message &d)
{
    google::rpc::Status st;
    st.set_code(static_cast<int32_t>(code));
    st.set_message(msg);
    if (!st.add_details()->PackFrom(d))
        return grpc::Status(code, msg);
    std::string bin;
    if (!st.SerializeToString(&bin))
        return grpc::Status(code, msg);
    // The third argument is gRPC's binary error details, which travel beside the code and text.
    // Clients that ignore it still see the same code and message.
    return grpc::Status(code, msg, bin);
}

}  // namespace

// Answers one operation as FAILED without ending the stream; the id is the operation's, so the
// client can match the result to its request.
void sendErrOnRespChan(const std::string &text, RespQueue &q, uint64_t id)
{
    auto r = std::make_shared<gribi::ModifyResponse>();
    gribi::AFTResult *res = r->add_result();
    res->set_id(id);
    res->set_status(gribi::AFTResult::FAILED);
    res->mutable_error_details()->set_error_message(text);
    res->set_timestamp(nowNanos());
    modifyLogErr(5, "sendErrOnRespChan: Sending error: [%s] to client", res->ShortDebugString().c_str());
    // send waits while the queue is full, so this must not run in a library callback that holds
    // the channel table's lock. On a closed queue the answer is dropped.
    q.send(std::move(r));
}

grpc::Status addModifyErrDetails(grpc::StatusCode code, const std::string &msg,
                                 gribi::ModifyRPCErrorDetails::Reason reason)
{
    gribi::ModifyRPCErrorDetails d;
    d.set_reason(reason);
    return withDetail(code, msg, d);
}

grpc::Status addFlushErrDetailsOrReturn(grpc::StatusCode code, const std::string &msg,
                                        gribi::FlushResponseError::Reason reason)
{
    // Lets callers pass any outcome through: a success returns without a detail, and the reason is
    // then ignored.
    if (code == grpc::StatusCode::OK)
        return grpc::Status::OK;
    gribi::FlushResponseError d;
    d.set_status(reason);
    return withDetail(code, msg, d);
}

// ---- client registry ----

grpc::Status GRIBIServer::newClient(uint64_t id)
{
    std::unique_lock<std::shared_mutex> g(csMu);
    if (cs.count(id)) {
        std::string t = "This id is already given to a client. Can not create new Client with duplicate id " +
                        std::to_string(id) + ".";
        modifyLogErr(5, "%s", t.c_str());
        return grpc::Status(grpc::StatusCode::INTERNAL, t);
    }
    // A fresh client has non-null parameters, all false, and setParams false, which is the state
    // updateParams needs for its first call.
    cs[id] = std::make_shared<clientState>();
    return grpc::Status::OK;
}

void GRIBIServer::deleteClient(uint64_t id)
{
    // Touches the registry only: curPrimary and curElecID stay, so the election result outlives
    // the primary's session and a later client must still match or beat that id. An unknown id is
    // a no-op.
    std::unique_lock<std::shared_mutex> g(csMu);
    cs.erase(id);
}

bool GRIBIServer::getClientState(uint64_t id, clientState *out)
{
    // The copy made below is shallow, sharing params and lastElecID with the registry. It still
    // works as a snapshot because the setters put new objects in place instead of editing the old
    // ones.
    std::shared_lock<std::shared_mutex> g(csMu);
    auto it = cs.find(id);
    if (it == cs.end() || !it->second)
        return false;
    *out = *it->second;
    return true;
}

bool GRIBIServer::getClientStateCopy(uint64_t id, clientState *out, std::string *err)
{
    std::shared_lock<std::shared_mutex> g(csMu);
    auto it = cs.find(id);
    if (it == cs.end() || !it->second) {
        *err = fmt("unknown client %llu", static_cast<unsigned long long>(id));
        return false;
    }
    // Only params is carried over, as a deep copy; setParams and lastElecID keep their defaults in
    // the result, so callers needing those use getClientState.
    clientState c;
    if (it->second->params)
        c.params = std::make_shared<clientParams>(*it->second->params);
    else
        c.params = nullptr;
    *out = c;
    return true;
}

// Returns an empty string on success and the error text otherwise. It takes csMu exclusively, so
// it must not be called with that lock held. It does not mark the parameters as sent; updateParams
// does that.
std::string GRIBIServer::setClientParams(uint64_t id, const clientParams &p)
{
    std::unique_lock<std::shared_mutex> g(csMu);
    auto it = cs.find(id);
    if (it == cs.end()) {
        modifyLogErr(5, "setClientParams: Client %llu: unable to store in map", static_cast<unsigned long long>(id));
        return fmt("cannot find client %llu, known clients: %zu", static_cast<unsigned long long>(id), cs.size());
    }
    // A new object replaces the old one, so pointers that getClientState gave out keep their
    // values.
    it->second->params = std::make_shared<clientParams>(p);
    modifyLogEvt("setClientParams: Client %llu: CS Map {ExpectElecID:%d Persist:%d FIBAck:%d} ",
                 static_cast<unsigned long long>(id), p.ExpectElecID, p.Persist, p.FIBAck);
    return {};
}

namespace {

// Each flag is true for exactly one enum value and false for all others, so SINGLE_PRIMARY,
// PRESERVE and RIB_ACK give {1,1,0}. Unsupported choices are not reported here; checkParams
// refuses them from the original message.
clientParams buildParams(const gribi::SessionParameters &p)
{
    clientParams c;
    c.ExpectElecID = p.redundancy() == gribi::SessionParameters::SINGLE_PRIMARY;
    c.Persist = p.persistence() == gribi::SessionParameters::PRESERVE;
    c.FIBAck = p.ack_type() == gribi::SessionParameters::RIB_AND_FIB_ACK;
    return c;
}

}  // namespace

grpc::Status GRIBIServer::updateParams(uint64_t id, const gribi::SessionParameters *p)
{
    std::unique_lock<std::shared_mutex> g(csMu);
    auto it = cs.find(id);
    if (it == cs.end() || !it->second || !it->second->params || !p) {
        modifyLogErr(5, "updateParams: Client %llu: Client state or params are nil",
                     static_cast<unsigned long long>(id));
        return grpc::Status(grpc::StatusCode::INTERNAL,
                            fmt("cannot update parameters for a client with no state, %llu",
                                static_cast<unsigned long long>(id)));
    }
    // Session parameters are accepted once per client; a second message is refused even if it
    // repeats the same values.
    if (it->second->setParams) {
        modifyLogErr(5, "updateParams: Client %llu: Session parameters were already sent !",
                     static_cast<unsigned long long>(id));
        return addModifyErrDetails(grpc::StatusCode::FAILED_PRECONDITION, "cannot modify SessionParameters",
                                   gribi::ModifyRPCErrorDetails::MODIFY_NOT_ALLOWED);
    }
    it->second->setParams = true;
    it->second->params = std::make_shared<clientParams>(buildParams(*p));
    return grpc::Status::OK;
}

// False has two meanings, told apart by err: with text it is an internal error, with err left
// untouched the parameters simply differ. Callers should pass in an empty err.
bool GRIBIServer::checkClientsConsistent(uint64_t id, const clientParams *p, std::string *err)
{
    auto uid = static_cast<unsigned long long>(id);
    if (!p) {
        modifyLogErr(5, "checkClientsConsistent: Client %llu: unexpected nil parameters", uid);
        *err = fmt("unexpected nil parameters for client %llu", uid);
        return false;
    }
    std::shared_lock<std::shared_mutex> g(csMu);
    modifyLogEvt("Client %llu: checkClientsConsistent: CS Map length = %zu", uid, cs.size());
    for (auto &[other, st] : cs) {
        // The client's own entry is skipped, since it may still hold values from before this
        // request. A lone client is therefore always consistent.
        if (other == id)
            continue;
        if (!st || !st->params) {
            modifyLogEvt("Client %llu: Client state or params are nil", uid);
            *err = fmt("client %llu has invalid nil parameter state", static_cast<unsigned long long>(other));
            return false;
        }
        // Every other registered client counts, also one that has sent no parameters yet; it is
        // compared with its all-false defaults.
        if (!st->params->Equal(*p))
            return false;
    }
    return true;
}

// Nothing is stored until all checks pass. Their order decides the answer: a client that both
// differs from the others and asks for an unsupported mode is told about the difference.
grpc::Status GRIBIServer::checkParams(uint64_t id, const gribi::SessionParameters *p, gribi::ModifyResponse *out)
{
    auto uid = static_cast<unsigned long long>(id);
    if (!p) {
        modifyLogErr(5, "invalid nil parameters when checking for client %llu", uid);
        return grpc::Status(grpc::StatusCode::INTERNAL,
                            fmt("invalid nil parameters when checking for client %llu, got: <nil>", uid));
    }
    clientParams c = buildParams(*p);
    modifyLogEvt("Client %llu: Client Params going to be set are : {ExpectElecID:%d Persist:%d FIBAck:%d} ", uid,
                 c.ExpectElecID, c.Persist, c.FIBAck);
    std::string err;
    bool ok = checkClientsConsistent(id, &c, &err);
    // Must come before the test of ok, which is false in this case too and would report an
    // internal error as a mismatch.
    if (!err.empty())
        return grpc::Status(grpc::StatusCode::INTERNAL,
                            "got unexpected error checking for consistency, " + err);
    if (!ok) {
        modifyLogErr(5, "Client %llu: Client is inconsistent", uid);
        return addModifyErrDetails(grpc::StatusCode::FAILED_PRECONDITION,
                                   fmt("client %llu is not consistent with other clients", uid),
                                   gribi::ModifyRPCErrorDetails::PARAMS_DIFFER_FROM_OTHER_CLIENTS);
    }
    if (p->redundancy() == gribi::SessionParameters::ALL_PRIMARY) {
        modifyLogErr(5, "Client %llu: ALL_PRIMARY redundancy is not supported", uid);
        return addModifyErrDetails(grpc::StatusCode::UNIMPLEMENTED, "ALL_PRIMARY redundancy is not supported",
                                   gribi::ModifyRPCErrorDetails::UNSUPPORTED_PARAMS);
    }
    if (p->persistence() == gribi::SessionParameters::DELETE) {
        modifyLogErr(5, "Client %llu: Persistance mode DELETE  is not supported", uid);
        return addModifyErrDetails(grpc::StatusCode::UNIMPLEMENTED, "Persistance mode DELETE  is not supported ",
                                   gribi::ModifyRPCErrorDetails::UNSUPPORTED_PARAMS);
    }
    // Translates the ack type to the library's numbers: RIB_ACK is 1, RIB_AND_FIB_ACK is 2, and an
    // enum value unknown here becomes 0. The library then decides whether it supports the type.
    sl_api_ack_type_t ack = p->ack_type() == gribi::SessionParameters::RIB_ACK           ? 1
                            : p->ack_type() == gribi::SessionParameters::RIB_AND_FIB_ACK ? 2
                                                                                         : 0;
    if (sl_api_check_ack_type_supported(ack) != 0) {
        modifyLogErr(5, "Client %llu: Ack type %d is not supported", uid, static_cast<int>(p->ack_type()));
        return addModifyErrDetails(grpc::StatusCode::UNIMPLEMENTED, "Ack type  is not supported ",
                                   gribi::ModifyRPCErrorDetails::UNSUPPORTED_PARAMS);
    }
    modifyLogEvt("Client %llu  consistent,  Params going to be set are : {%d %d %d} ", uid, c.ExpectElecID,
                 c.Persist, c.FIBAck);
    // Fails when the client was removed from the registry after the checks above; out is then left
    // without a result.
    std::string e = setClientParams(id, c);
    if (!e.empty())
        return grpc::Status(grpc::StatusCode::INTERNAL, "internal error setting parameters, " + e);
    out->mutable_session_params_result()->set_status(gribi::SessionParametersResult::OK);
    return grpc::Status::OK;
}

// Records the id as this client's latest whether or not it wins the election, and without
// comparing it to the client's earlier one.
bool GRIBIServer::storeClientElectionID(uint64_t id, const gribi::Uint128 &e)
{
    std::unique_lock<std::shared_mutex> g(csMu);
    auto it = cs.find(id);
    if (it == cs.end() || !it->second)
        return false;
    it->second->lastElecID = std::make_shared<gribi::Uint128>(e);
    modifyLogEvt("storeClientElectionID: Client %llu stored elecID:%s in cs", static_cast<unsigned long long>(id),
                 elecStr(&e).c_str());
    return true;
}

grpc::Status GRIBIServer::runElection(uint64_t id, const gribi::Uint128 &e, gribi::ModifyResponse *out)
{
    auto uid = static_cast<unsigned long long>(id);
    clientState c;
    std::string err;
    if (!getClientStateCopy(id, &c, &err))
        return grpc::Status(grpc::StatusCode::UNKNOWN, err);
    {
        // Held for the trace alone. The block must end before elecMu is taken exclusively below,
        // because a shared_mutex cannot be upgraded and the thread would block itself.
        std::shared_lock<std::shared_mutex> g(elecMu);
        modifyLogEvt("Client %llu: runElection: with Election ID %s. Current Primary elecId %s", uid,
                     elecStr(&e).c_str(), elecStr(curElecID.get()).c_str());
    }
    // An election needs SINGLE_PRIMARY to be in effect, so session parameters have to be handled
    // before the first election id.
    if (!c.params || !c.params->ExpectElecID)
        return addModifyErrDetails(grpc::StatusCode::FAILED_PRECONDITION,
                                   fmt("client ID %llu does not expect elections", uid),
                                   gribi::ModifyRPCErrorDetails::ELECTION_ID_IN_ALL_PRIMARY);
    if (e.high() == 0 && e.low() == 0) {
        modifyLogErr(5, "Client %llu: runElection: zero is an invalid election ID", uid);
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                            fmt("client ID %llu, zero is an invalid election ID", uid));
    }
    // Takes and releases csMu before elecMu is locked, so the two locks are never held together
    // here and need no order between them.
    if (!storeClientElectionID(id, e)) {
        modifyLogErr(5, "Client %llu: cannot store election ID %s", uid, elecStr(&e).c_str());
        return grpc::Status(grpc::StatusCode::INTERNAL,
                            fmt("cannot store election ID %s for client %llu", elecStr(&e).c_str(), uid));
    }
    std::unique_lock<std::shared_mutex> g(elecMu);
    // A tie goes to the latest caller. With the current id at low 10 held by client 1, client 2
    // sending 10 becomes primary, while sending 9 changes nothing.
    bool wins = !curElecID || cmpElec(e, *curElecID) >= 0;
    modifyLogEvt("Client %llu: is client the new Primary? :%s", uid, wins ? "true" : "false");
    if (wins) {
        // Replaced rather than edited, since getElection hands out this pointer and earlier
        // snapshots must keep their value.
        curElecID = std::make_shared<gribi::Uint128>(e);
        // A primary that only raises its own id keeps its pending operations; they are cancelled
        // just when another client takes over.
        if (curPrimary != id) {
            // Operations the library still holds for the previous primary
            // are dropped.
            if (curPrimary != 0)
                sl_api_route_batch_gribi_cancel_operations();
            curPrimary = id;
        }
    }
    *out->mutable_election_id() = *curElecID;
    // Losing is not an error: the client gets OK and sees from the returned id, always the current
    // highest, that it is not primary. curElecID cannot be null here, as a missing one makes the
    // caller win.
    return grpc::Status::OK;
}

// Reads primary and id under one lock, so they belong to the same election. Before the first one
// Primary is 0 and ID is null. The fields client and clientLatest are not filled here.
electionDetails GRIBIServer::getElection()
{
    std::shared_lock<std::shared_mutex> g(elecMu);
    electionDetails d;
    d.Primary = curPrimary;
    d.ID = curElecID;
    return d;
}

// ---- registration ----

namespace {
// Starts the service-layer library (a no-op once it runs); a refusal is
// traced and leaves gRIBI not ready (its calls answer "service not
// available"), and the next start of the service tries again.
void gribiStartLib(const char *who)
{
    sl_api_init_params_t p{};
    if (sl_api_errcode_t rc = sl_api_init(&p))
        gribiLogError("%s: sl_api_init failed, sl_error: %s", who, cErrGo(rc).c_str());
}
}  // namespace

std::chrono::seconds gribiBackendWait()
{
    return std::chrono::seconds(g_waitSeconds.load());
}

// Runs for each new server object. The library is started before the callback is registered with
// it, and a failed start does not stop the service from being made.
std::unique_ptr<grpc::Service> GRIBIInit()
{
    gribiStartLib("GRIBIInit");
    // The service layer's wait fact: gRIBI answers through the same library.
    g_waitSeconds = plat_fact_range("tessald_sl_wait_seconds", 1, 3600, 3600);
    gribiLogInfo("Registering Modify and Get RPC");
    auto s = std::make_unique<GRIBIServer>();
    // Lookups for calls of an earlier server now find nothing, so late library answers cannot
    // reach the new server's queues.
    gribiChanTable().reset();
    sl_api_service_ready_cb_set(0, gribi_service_ready_cb);
    return s;
}

void GRIBIInstall()
{
    // The service layer may be off: the library is started here then, so
    // gRIBI never reaches a library that was not started.
    gribiStartLib("GRIBIInstall");
    // Only the factory is stored now; the GRIBIServer is made when it is called, which runs the
    // library start again.
    set_service_factory("gribi.gRIBI", [] { return GRIBIInit(); });
}

}  // namespace vesk_gribi

void GRIBIInstall()
{
    // The qualified name is needed: a plain GRIBIInstall here would find this function and
    // recurse.
    vesk_gribi::GRIBIInstall();
}

}  // namespace tessal
