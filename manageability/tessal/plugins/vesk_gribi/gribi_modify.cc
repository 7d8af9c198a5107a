// gRIBI Modify: the stream's receive and send tasks, session parameters
// and elections, AFT operations in batches of up to 1024 routes, and the
// library's acceptance and per-operation answers.
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kit/utils/spare_threads.h"
#include "stream_read.h"
#include "front/user_auth.h"
#include "vesk_gribi.h"

namespace tessal {
namespace vesk_gribi {

namespace {

constexpr uint32_t kBatchRoutes = 1024;
constexpr size_t kReqArenaBlock = 768 << 10;  // a parsed request of kBatchRoutes IPv4 entries

constexpr sl_api_errcode_t kRibProgrammed = SL_API_RIB_PROGRAMMED;
constexpr sl_api_errcode_t kFibProgrammed = SL_API_FIB_PROGRAMMED;
constexpr sl_api_errcode_t kFibFailed = SL_API_FIB_FAILED;

using ull = unsigned long long;

// A response whose results live on an arena of its own: a library batch's
// answer holds up to 1024 results, each otherwise two allocations made on
// the library's thread and freed on the send task's. The arena's blocks
// stay below the sizes whose free makes the allocator consolidate.
std::shared_ptr<gribi::ModifyResponse> arenaResponse()
{
    google::protobuf::ArenaOptions o;
    o.start_block_size = 8 << 10;
    o.max_block_size = 32 << 10;
    auto arena = std::make_shared<google::protobuf::Arena>(o);
    auto *m = google::protobuf::Arena::CreateMessage<gribi::ModifyResponse>(arena.get());
    return std::shared_ptr<gribi::ModifyResponse>(std::move(arena), m);
}

// First blocks of request arenas that ended streams gave back, for the
// next streams: a block of this size is an mmap and its pages faulted in
// anew each time otherwise. Up to kSpareBlocks are kept.
constexpr size_t kSpareBlocks = 2;

class SpareBlocks {
public:
    std::unique_ptr<char[]> take()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!spare_.empty()) {
                std::unique_ptr<char[]> b = std::move(spare_.back());
                spare_.pop_back();
                return b;
            }
        }
        return std::unique_ptr<char[]>(new char[kReqArenaBlock]);
    }
    void give(std::unique_ptr<char[]> b)
    {
        std::lock_guard<std::mutex> g(mu_);
        if (spare_.size() < kSpareBlocks)
            spare_.push_back(std::move(b));
    }

private:
    std::mutex mu_;
    std::vector<std::unique_ptr<char[]>> spare_;  // guarded by mu_
};

SpareBlocks &spareBlocks()
{
    static SpareBlocks *s = new SpareBlocks;  // used by streams until the process ends
    return *s;
}

std::string opName(int op)
{
    const std::string &n = gribi::AFTOperation::Operation_Name(static_cast<gribi::AFTOperation::Operation>(op));
    return n.empty() ? std::to_string(op) : n;
}

}  // namespace

extern "C" void gribi_modify_sync_op_cb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx);
extern "C" void gribi_modify_resp_cb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx);

void gribiModifySyncCb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t clid)
{
    GribiChanTable &t = gribiChanTable();
    bool found = false;
    auto e = t.lockFindChan(clid, &found);
    if (found && e->syncCh) {
        auto r = std::make_shared<gribi::ModifyResponse>();
        auto *res = r->add_result();
        // OK (1), deprecated for operations, marks an accepted batch.
        res->set_status(code ? gribi::AFTResult::FAILED : static_cast<gribi::AFTResult::Status>(1));
        res->set_timestamp(nowNanos());
        if (code)
            res->mutable_error_details()->set_error_message(cErrGo(code));
        // The receive task waits for exactly this answer, so there is room.
        e->syncCh->push(r);
        t.unlock();
    } else {
        t.unlock();
        if (found)
            modifyLogErr(5, "gribiModifySyncCb:Client %llu channel %llu nil", static_cast<ull>(clid),
                         static_cast<ull>(clid));
        else
            modifyLogErr(5, "gribiModifySyncCb: No channel for Client=%llu", static_cast<ull>(clid));
    }
    if (batch)
        sl_api_route_batch_dtor(batch);
}

namespace {

void addFailed(gribi::ModifyResponse &resp, uint64_t id, const std::string &text, int64_t now)
{
    auto *res = resp.add_result();
    res->set_id(id);
    res->set_status(gribi::AFTResult::FAILED);
    res->set_timestamp(now);
    res->mutable_error_details()->set_error_message(text);
}

// Route i's result: its operation id and the library's verdict on it.
void addRouteResult(gribi::ModifyResponse &resp, sl_api_batch_t batch, uint32_t i, sl_api_errcode_t code,
                    bool unexpected, int64_t now, ull c)
{
    uint32_t op = 0;
    uint64_t id = 0;
    sl_api_errcode_t re = 0;
    sl_api_route_t r = sl_api_route_batch_get_route_operation(batch, i, &op, &id, &re);
    if (!r || re) {
        modifyLogErr(re, "gribiModifyRespCb: clid %llu: couldnt get aft obj for route %u", c, i);
        addFailed(resp, id, cErrGo(re ? re : SL_API_EINVAL), now);
        return;
    }
    // A batch the library failed as a whole fails each of its
    // operations: none is left without an answer.
    if (unexpected) {
        addFailed(resp, id, cErrGo(code), now);
        return;
    }
    sl_api_errcode_t result = 0;
    if ((re = sl_api_route_get_op_result(r, &result))) {
        modifyLogErr(re, "modfiyRespCb: clid %llu: couldnt get result for op", c);
        addFailed(resp, id, cErrGo(re), now);
        return;
    }
    auto *res = resp.add_result();
    res->set_id(id);
    res->set_timestamp(now);
    if (result == kRibProgrammed) {
        res->set_status(gribi::AFTResult::RIB_PROGRAMMED);
    } else if (result == kFibProgrammed) {
        res->set_status(gribi::AFTResult::FIB_PROGRAMMED);
    } else if (result == kFibFailed) {
        res->set_status(gribi::AFTResult::FIB_FAILED);
        char buf[1024];
        if (sl_api_route_get_err_string(r, buf, sizeof(buf)) == 0)
            res->mutable_error_details()->set_error_message(slGetCString(buf, sizeof(buf)));
    } else {
        res->set_status(gribi::AFTResult::FAILED);
        res->mutable_error_details()->set_error_message(cErrGo(result));
    }
}

// The route count's checks, then one result per route in batch order.
void addBatchResults(gribi::ModifyResponse &resp, sl_api_batch_t batch, sl_api_errcode_t code, ull c)
{
    // The batch's results are all made now: one reading of the clock.
    const int64_t now = nowNanos();
    uint32_t count = 0;
    sl_api_errcode_t ce = sl_api_route_batch_get_route_count(batch, &count);
    bool unexpected = code != 0 && code != SL_API_SOME_ERR;
    if (ce)
        modifyLogErr(ce, "gribiModifyRespCb: clid %llu: Could not get route count", c);
    else if (count == 0)
        modifyLogErr(5, "gribiModifyRespCb: clid %llu: Route count is zero", c);
    else if (unexpected)
        modifyLogErr(code, "gribiModifyRespCb: clid %llu: unexpected response batch result", c);
    if (ce)
        return;
    // One result per route: the list's room is taken once, not doubled
    // ten times over on the arena, which keeps every outgrown array.
    resp.mutable_result()->Reserve(static_cast<int>(count));
    for (uint32_t i = 0; i < count; i++)
        addRouteResult(resp, batch, i, code, unexpected, now, c);
}

}  // namespace

// The channel, the batch's results, the batch freed, the table released.
void gribiModifyRespCb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t clid)
{
    auto c = static_cast<ull>(clid);
    GribiChanTable &t = gribiChanTable();
    bool found = false;
    auto e = t.lockFindChan(clid, &found);
    if (!found) {
        modifyLogErr(5, "gribiModifyRespCb: No channel for chanID=%llu", c);
    } else if (!e->respCh) {
        modifyLogErr(5, "gribiModifyRespCb: clid %llu: resp channel is nil", c);
    } else if (!batch) {
        modifyLogErr(5, "gribiModifyRespCb: clid %llu: Batch came back empty", c);
    } else {
        auto resp = arenaResponse();
        addBatchResults(*resp, batch, code, c);
        // The response queue takes the callback's answer without waiting:
        // its producer, the receive task, waits for room instead.
        if (resp->result_size() > 0)
            e->respCh->push(resp);
    }
    t.unlock();
    if (batch)
        sl_api_route_batch_dtor(batch);
}

extern "C" void gribi_modify_sync_op_cb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx)
{
    gribiModifySyncCb(batch, code, ctx);
}

extern "C" void gribi_modify_resp_cb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx)
{
    gribiModifyRespCb(batch, code, ctx);
}

namespace {

grpc::Status pushBatchToSL(sl_api_batch_t batch, uint32_t ack, uint64_t clid)
{
    sl_api_errcode_t e = sl_api_aft_route_batch_gribi_rib_mr(batch, clid, ack, gribi_modify_resp_cb,
                                                             gribi_modify_sync_op_cb);
    if (e) {
        modifyLogErr(e, "pushBatchToSL: Client %llu Send Request to SL failed", static_cast<ull>(clid));
        return grpc::Status(grpc::StatusCode::INTERNAL, "Could not process your request at this time");
    }
    return grpc::Status::OK;
}

// (fatal, status): status OK when the operation may go on.
std::pair<bool, grpc::Status> checkElectionForModify(uint64_t, const gribi::Uint128 *e, const electionDetails &d)
{
    using grpc::StatusCode;
    if (d.Primary == 0 || !d.ID) {
        modifyLogErr(5, "checkElectionForModify: Invalid election state");
        return {true, grpc::Status(StatusCode::INTERNAL,
                                   fmt("invalid election state in server, details of election: {Primary:%llu ID:%s "
                                       "client:%llu clientLatest:%s}",
                                       static_cast<ull>(d.Primary), elecStr(d.ID.get()).c_str(),
                                       static_cast<ull>(d.client), elecStr(d.clientLatest.get()).c_str()))};
    }
    if (d.client == 0 || !d.clientLatest) {
        modifyLogErr(5, "checkElectionForModify: client did not specify Election ID");
        return {true, addModifyErrDetails(StatusCode::FAILED_PRECONDITION, "client has not yet specified an election ID ",
                                          gribi::ModifyRPCErrorDetails::UNKNOWN)};
    }
    if (!e) {
        modifyLogErr(5, "checkElectionForModify: election ID in entry is empty ");
        return {true, addModifyErrDetails(StatusCode::FAILED_PRECONDITION,
                                          "no specified election ID when it was required",
                                          gribi::ModifyRPCErrorDetails::UNKNOWN)};
    }
    if (d.Primary != d.client) {
        modifyLogErr(5, "checkElectionForModify: client:%llu not the elected Primary:%llu", static_cast<ull>(d.client),
                     static_cast<ull>(d.Primary));
        return {false, grpc::Status(StatusCode::FAILED_PRECONDITION,
                                    fmt("client %llu not the elected Primary:%llu", static_cast<ull>(d.client),
                                        static_cast<ull>(d.Primary)))};
    }
    if (cmpElec(*e, *d.clientLatest) != 0) {
        std::string t = fmt("operation election ID %s != their latest election ID %s", elecStr(e).c_str(),
                            elecStr(d.clientLatest.get()).c_str());
        modifyLogErr(5, "checkElectionForModify: %s", t.c_str());
        return {false, grpc::Status(StatusCode::FAILED_PRECONDITION, t)};
    }
    if (cmpElec(*e, *d.ID) > 0) {
        modifyLogErr(5, "checkElectionForModify: Oper electionID %s > Primary electionID %s", elecStr(e).c_str(),
                     elecStr(d.ID.get()).c_str());
        return {true, grpc::Status(StatusCode::FAILED_PRECONDITION,
                                   fmt("Operation election ID %s  was greater than existing election %s",
                                       elecStr(e).c_str(), elecStr(d.ID.get()).c_str()))};
    }
    if (cmpElec(*e, *d.ID) < 0) {
        modifyLogErr(5, "checkElectionModify:operation election ID %s < the Primary election ID %s",
                     elecStr(e).c_str(), elecStr(d.ID.get()).c_str());
        return {false, grpc::Status(StatusCode::FAILED_PRECONDITION,
                                    fmt("Operation election ID %s < Primary electionID %s", elecStr(e).c_str(),
                                        elecStr(d.ID.get()).c_str()))};
    }
    return {false, grpc::Status::OK};
}

}  // namespace

namespace {

enum class Placed { Yes, No, Fatal };

// One operation into the batch. An operation that cannot be placed is
// answered FAILED on q; a fatal election error is left in *fatal.
Placed placeOperation(const gribi::AFTOperation &op, sl_api_batch_t batch, const electionDetails &snap, RespQueue &q,
                    ull c, grpc::Status *fatal)
{
    uint64_t id = op.id();
    auto [isFatal, st] = checkElectionForModify(id, op.has_election_id() ? &op.election_id() : nullptr, snap);
    if (isFatal) {
        *fatal = st;
        return Placed::Fatal;
    }
    if (!st.ok()) {
        sendErrOnRespChan(statusText(st), q, id);
        return Placed::No;
    }
    uint32_t slOp = getSLOper(op.op());
    if (slOp == 4) {
        modifyLogErr(5, "doModifyOperation: Client %llu Operation is invalid %s", c, opName(op.op()).c_str());
        sendErrOnRespChan("Operation is missing/invalid: " + opName(op.op()), q, id);
        return Placed::No;
    }
    if (op.network_instance().empty()) {
        modifyLogErr(5, "doModifyOperation: Client %llu Vrf  is missing", c);
        sendErrOnRespChan("Network Instance is missing ", q, id);
        return Placed::No;
    }
    std::string vrf = op.network_instance() == "default" ? "DEFAULT" : op.network_instance();
    sl_api_route_t r = nullptr;
    switch (op.entry_case()) {
    case gribi::AFTOperation::kIpv4: r = translateIPV4(op.ipv4(), q, id, slOp); break;
    case gribi::AFTOperation::kNextHop: r = translateNH(op.next_hop(), q, id, slOp); break;
    case gribi::AFTOperation::kNextHopGroup: r = translateNHG(op.next_hop_group(), q, id, slOp); break;
    case gribi::AFTOperation::kIpv6: r = translateIPV6(op.ipv6(), q, id, slOp); break;
    default:
        modifyLogErr(5, "doModifyOperation: Client %llu Entry not supported %d", c, static_cast<int>(op.entry_case()));
        sendErrOnRespChan("Unsupported Entry type. Supporte ones are NH,NHG,IPV4", q, id);
        return Placed::No;
    }
    if (!r)
        return Placed::No;
    if (sl_api_errcode_t e = sl_api_route_batch_set_route_operation(batch, r, vrf.c_str(), slOp, id, 0)) {
        sl_api_route_dtor(r);
        modifyLogErr(e, "doModifyOperation: Client %llu batch set aft obj failed", c);
        sendErrOnRespChan(cErrGo(e), q, id);
        return Placed::No;
    }
    return Placed::Yes;
}

// A filled run to the library while the client is primary, then the wait
// for its acceptance; otherwise every placed operation answered FAILED. The
// batch is the library's or freed here; an error ends the stream.
grpc::Status sendRun(GRIBIServer &srv, const std::shared_ptr<gribiChanEntry> &entry, sl_api_batch_t batch,
                     const std::vector<uint64_t> &placed, uint32_t ackType, const gribi::Uint128 *mine, int start,
                     int end)
{
    uint64_t clid = entry->chanID;
    auto c = static_cast<ull>(clid);
    RespQueue &q = *entry->respCh;
    std::shared_lock<std::shared_mutex> lk(srv.elecMu);
    if (srv.curPrimary != clid) {
        uint64_t primary = srv.curPrimary;
        std::string theirs = elecStr(srv.curElecID.get());
        lk.unlock();
        // Each client named with the election id it holds.
        modifyLogErr(5,
                     "doModifyOperation: Client %llu: %s After creating batch, client is no more primary, current "
                     "pimary %llu: %s fail oper %d-%d",
                     c, elecStr(mine).c_str(), static_cast<ull>(primary), theirs.c_str(), start, end);
        // The ids come from our own list: nothing depends on reading
        // the batch back, and the later runs still get their answers.
        std::string text = statusText(grpc::Status(
            grpc::StatusCode::FAILED_PRECONDITION,
            fmt("Client %llu not primary anymore, current primary :%llu", c, static_cast<ull>(primary))));
        for (uint64_t id : placed)
            sendErrOnRespChan(text, q, id);
        if (placed.empty())
            modifyLogErr(5, "doModifyOperation: clid %llu: Route count is zero", c);
        sl_api_route_batch_dtor(batch);
        return grpc::Status::OK;
    }
    grpc::Status st = pushBatchToSL(batch, ackType, clid);
    if (!st.ok()) {
        lk.unlock();
        sl_api_route_batch_dtor(batch);
        modifyLogErr(5, "doModifyOperation: Client %llu push batch to SL failed", c);
        return st;
    }
    modifyLogEvt("doModifyOperation: Client %llu Push to SL complete, block on sync chan", c);
    lk.unlock();
    std::shared_ptr<gribi::ModifyResponse> ack;
    auto got = entry->syncCh->recv(&ack, Clock::now() + gribiBackendWait());
    if (got == RespQueue::Timeout) {
        modifyLogErr(5, "doModifyOperation: Client %llu Sync channel timedout Asserting batch (%d-%d)", c, start, end);
        sl_api_handle_timeout();
        // Not known to be taken: each operation of the run is answered
        // FAILED rather than counted as accepted.
        for (uint64_t id : placed)
            sendErrOnRespChan("batch not accepted by the service layer in time", q, id);
        return grpc::Status::OK;
    }
    if (got != RespQueue::Ok || !ack || ack->result_size() == 0 ||
        ack->result(0).status() == gribi::AFTResult::FAILED) {
        modifyLogErr(5, "doModifyOperation: Client %llu sync channel returned error:%d or %s", c, static_cast<int>(got),
                     ack ? ack->ShortDebugString().c_str() : "<nil>");
        return grpc::Status(grpc::StatusCode::INTERNAL, "Internal Error sync channel batch not accepted");
    }
    modifyLogEvt("doModifyOperation : Client %llu  processed/sent %d-%d operations to SL", c, start, end);
    return grpc::Status::OK;
}

}  // namespace

grpc::Status GRIBIServer::doModifyOperation(const google::protobuf::RepeatedPtrField<gribi::AFTOperation> &ops,
                                            const std::shared_ptr<gribiChanEntry> &entry, const electionDetails &snap,
                                            uint32_t ackType)
{
    auto c = static_cast<ull>(entry->chanID);
    RespQueue &q = *entry->respCh;
    modifyLogEvt("doModifyOperation: Client %llu number of aft operations to perform in this batch: %d", c,
                 ops.size());
    int n = ops.size();
    for (int start = 0; start < n; start += static_cast<int>(kBatchRoutes)) {
        int end = std::min(n, start + static_cast<int>(kBatchRoutes));
        sl_api_errcode_t e = 0;
        sl_api_batch_t batch = sl_api_route_batch_ctor(nullptr, kBatchRoutes, &e);
        if (!batch || e) {
            modifyLogErr(e ? e : 5, "doModifyOperation: Client %llu batch create failed %s", c, cErrGo(e).c_str());
            if (batch)
                sl_api_route_batch_dtor(batch);
            return grpc::Status(grpc::StatusCode::INTERNAL, "Could not process request at this time");
        }
        std::vector<uint64_t> placed;  // ids of the operations in the batch, in order
        placed.reserve(static_cast<size_t>(end - start));
        for (int i = start; i < end; i++) {
            grpc::Status fatal;
            Placed p = placeOperation(ops.Get(i), batch, snap, q, c, &fatal);
            if (p == Placed::Fatal) {
                sl_api_route_batch_dtor(batch);
                return fatal;
            }
            if (p == Placed::Yes)
                placed.push_back(ops.Get(i).id());
        }
        if (placed.empty()) {
            sl_api_route_batch_dtor(batch);
            continue;
        }
        if (grpc::Status st = sendRun(*this, entry, batch, placed, ackType, snap.clientLatest.get(), start, end);
            !st.ok())
            return st;
    }
    return grpc::Status::OK;
}

namespace {

// One Modify call: its client, its channel entry, and what its receive and
// send tasks count and end with.
struct ModifyCall {
    using Stream = grpc::ServerReaderWriter<gribi::ModifyResponse, gribi::ModifyRequest>;
    ModifyCall(GRIBIServer &s, Stream *st) : srv(s), stream(st) {}
    GRIBIServer &srv;
    Stream *stream;
    uint64_t clid = 0;
    std::shared_ptr<gribiChanEntry> entry;
    uint64_t reqRcv = 0, respSend = 0, rib = 0, fib = 0, fibfail = 0, fail = 0;
    grpc::Status rcvErr, sendErr;
    bool gotParams = false;
    ull c() const { return static_cast<ull>(clid); }
};

// Steps 2 and 3: a client id and record, and the call's entry in the
// channel table; the status to end the call with when either is refused.
grpc::Status modifyOpen(ModifyCall &m)
{
    m.clid = getNewClientId();
    modifyLogEvt("Client id for this client is %llu", m.c());
    if (grpc::Status st = m.srv.newClient(m.clid); !st.ok()) {
        modifyLogEvt("Create new Client error: %s", st.error_message().c_str());
        return st;
    }
    m.entry = std::make_shared<gribiChanEntry>();
    m.entry->chanID = m.clid;
    m.entry->respCh = std::make_shared<RespQueue>(kQueueRoom);
    m.entry->syncCh = std::make_shared<RespQueue>(kQueueRoom);
    if (gribiChanTable().insertChan(m.clid, m.entry) != 0) {
        modifyLogErr(5, "Modify: Client %llu Could not insert Resp channel - Exiting", m.c());
        m.srv.deleteClient(m.clid);
        return grpc::Status(grpc::StatusCode::INTERNAL, "Modify RPC communication not ready");
    }
    return grpc::Status::OK;
}

// The send task: every response of the queue until it is closed, counted
// by status; a failed send is remembered and the queue still drained.
void modifySendTask(ModifyCall &m)
{
    std::shared_ptr<gribi::ModifyResponse> r;
    while (m.entry->respCh->recv(&r) == RespQueue::Ok) {
        if (!m.stream->Write(*r)) {
            std::string t =
                fmt("Modify RPC error %s sending response %s", "write failed", r->ShortDebugString().c_str());
            modifyLogErr(5, "Modify: Client %llu %s", m.c(), t.c_str());
            m.sendErr = grpc::Status(grpc::StatusCode::UNKNOWN, t);
            continue;
        }
        m.respSend += static_cast<uint64_t>(r->result_size());
        for (const auto &res : r->result()) {
            switch (res.status()) {
            case gribi::AFTResult::FAILED: m.fail++; break;
            case gribi::AFTResult::RIB_PROGRAMMED: m.rib++; break;
            case gribi::AFTResult::FIB_PROGRAMMED: m.fib++; break;
            case gribi::AFTResult::FIB_FAILED: m.fibfail++; break;
            default: break;
            }
        }
    }
    modifyLogEvt("Modify: Client %llu Exiting Send routine Error: %s", m.c(), m.sendErr.error_message().c_str());
}

// Receive steps 4 and 5: session parameters; false to leave.
bool modifyParams(ModifyCall &m, const gribi::ModifyRequest &req)
{
    if (m.gotParams) {
        modifyLogErr(5, "Modify: Client %llu Session param were already sent", m.c());
        m.rcvErr = addModifyErrDetails(grpc::StatusCode::FAILED_PRECONDITION, "Session parameters were already sent",
                                       gribi::ModifyRPCErrorDetails::MODIFY_NOT_ALLOWED);
        return false;
    }
    auto r = std::make_shared<gribi::ModifyResponse>();
    if (grpc::Status st = m.srv.checkParams(m.clid, &req.params(), r.get()); !st.ok()) {
        modifyLogErr(5, "checkParam result %s error %s", r->ShortDebugString().c_str(), st.error_message().c_str());
        m.rcvErr = st;
        return false;
    }
    modifyLogEvt("Modify Client %llu Response:%s", m.c(), r->ShortDebugString().c_str());
    if (grpc::Status st = m.srv.updateParams(m.clid, &req.params()); !st.ok()) {
        m.rcvErr = st;
        return false;
    }
    m.entry->respCh->send(r);
    modifyLogEvt("Modify Client %llu Setting gotSessionParams to be true", m.c());
    m.gotParams = true;
    return true;
}

// Receive step 6: an election id; false to leave.
bool modifyElection(ModifyCall &m, const gribi::ModifyRequest &req)
{
    modifyLogEvt("Client %llu running with Election Eid = %s", m.c(), elecStr(&req.election_id()).c_str());
    auto r = std::make_shared<gribi::ModifyResponse>();
    if (grpc::Status st = m.srv.runElection(m.clid, req.election_id(), r.get()); !st.ok()) {
        m.rcvErr = st;
        return false;
    }
    m.entry->respCh->send(r);
    return true;
}

// Receive step 7: operations; false to leave.
bool modifyOperations(ModifyCall &m, const gribi::ModifyRequest &req)
{
    clientState st;
    if (!m.srv.getClientState(m.clid, &st)) {
        std::string t = "operation received for unknown client, " + std::to_string(m.clid);
        modifyLogErr(5, "%s", t.c_str());
        m.rcvErr = grpc::Status(grpc::StatusCode::INTERNAL, t);
        return false;
    }
    if (!st.params || !st.params->ExpectElecID || !st.params->Persist) {
        modifyLogErr(5, "Modify: Client %llu Session parameters are not set. Default params are not supported",
                     m.c());
        m.rcvErr = addModifyErrDetails(grpc::StatusCode::UNIMPLEMENTED, "unsupported parameters for client",
                                       gribi::ModifyRPCErrorDetails::UNSUPPORTED_PARAMS);
        return false;
    }
    electionDetails snap = m.srv.getElection();
    snap.client = m.clid;
    snap.clientLatest = st.lastElecID;
    uint32_t ack = st.params->FIBAck ? 2 : 1;
    m.reqRcv += static_cast<uint64_t>(req.operation_size());
    if (grpc::Status s = m.srv.doModifyOperation(req.operation(), m.entry, snap, ack); !s.ok()) {
        modifyLogErr(5, "Modify: Client %llu doModifyOperation failed,  terminate %s", m.c(),
                     s.error_message().c_str());
        m.rcvErr = s;
        return false;
    }
    return true;
}

// Receive steps 3 to 8 for one message: false to leave.
bool modifyReceiveOne(ModifyCall &m, const gribi::ModifyRequest &req)
{
    bool hasOps = req.operation_size() > 0;
    bool hasParams = req.has_params();
    bool hasElec = req.has_election_id();
    if ((hasParams && (hasElec || hasOps)) || (hasElec && hasOps)) {
        modifyLogErr(5, "Modify: Client %llu cannot specify >1 of parameters, election ID and operation "
                        "simultaenously", m.c());
        m.rcvErr = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                "Invalid input message, cannot specify >1 of parameters, election ID and "
                                "operation simultaenously, got: " + req.ShortDebugString());
        return false;
    }
    if (hasParams)
        return modifyParams(m, req);
    if (hasElec)
        return modifyElection(m, req);
    if (hasOps)
        return modifyOperations(m, req);
    modifyLogErr(5, "Modify: Client %llu Unimplemented handling of message", m.c());
    m.rcvErr =
        grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unimplemented handling of message " + req.ShortDebugString());
    return false;
}

// The receive task: each message until the stream ends or one makes it
// leave; then the entry goes and both queues close.
void modifyReceiveTask(ModifyCall &m)
{
    // Each request is parsed onto an arena emptied before the next: one of
    // 1024 operations otherwise costs thousands of allocations and frees.
    // Its first block is kept, so a request of that size faults no pages.
    std::unique_ptr<char[]> first = spareBlocks().take();
    google::protobuf::ArenaOptions ao;
    ao.initial_block = first.get();
    ao.initial_block_size = kReqArenaBlock;
    ao.max_block_size = kReqArenaBlock;
    std::optional<google::protobuf::Arena> arena(std::in_place, ao);
    for (;;) {
        arena->Reset();
        gribi::ModifyRequest &req = *google::protobuf::Arena::CreateMessage<gribi::ModifyRequest>(&*arena);
        grpc::Status end;
        if (!tessal::wire::streamRead(m.stream, &req, &end)) {
            if (end.ok()) {
                modifyLogEvt("Modify: Client %llu  stream recieved EOF return %s", m.c(), "EOF");
            } else {
                modifyLogErr(5, "Client %llu Modify: stream returned error %s", m.c(), end.error_message().c_str());
                m.rcvErr = end;
            }
            break;
        }
        modifyLogEvt("Client %llu Modify: stream received request", m.c());
        if (!modifyReceiveOne(m, req))
            break;
    }
    // The arena's own blocks go before its first block is handed on.
    arena.reset();
    spareBlocks().give(std::move(first));
    modifyLogEvt("Modify: Client %llu Exiting Rcv routine Error: %s", m.c(), m.rcvErr.error_message().c_str());
    GRIBIRpcExit(m.clid);
    m.entry->syncCh->close();
    m.entry->respCh->close();
}

}  // namespace

grpc::Status GRIBIServer::Modify(grpc::ServerContext *ctx,
                                 grpc::ServerReaderWriter<gribi::ModifyResponse, gribi::ModifyRequest> *stream)
{
    std::string user;
    grpc::Status auth = AuthenticateCall(ctx, &user);
    if (!auth.ok()) {
        gribiLogError("Modify:- caller not authenticated: %s", auth.error_message().c_str());
        return auth;
    }
    if (!serviceReady()) {
        modifyLogErr(5, "Modify:- service not ready - Exiting");
        return grpc::Status(grpc::StatusCode::INTERNAL, "service not available; try again");
    }
    ModifyCall m{*this, stream};
    if (grpc::Status st = modifyOpen(m); !st.ok())
        return st;
    SpareThread sender([&m] { modifySendTask(m); });
    modifyLogEvt("Modify: Client %llu RPC waits on go rcv and go send routine", m.c());
    modifyReceiveTask(m);
    sender.join();
    modifyLogEvt("Modify: Client %llu Exit modify RPC reqRcv:%llu errorRcv:%s respSend:%llu, riback:%llu fiback:%llu "
                 "fibfail:%llu fail:%llu errorSend:%s",
                 m.c(), static_cast<ull>(m.reqRcv), m.rcvErr.error_message().c_str(), static_cast<ull>(m.respSend),
                 static_cast<ull>(m.rib), static_cast<ull>(m.fib), static_cast<ull>(m.fibfail),
                 static_cast<ull>(m.fail), m.sendErr.error_message().c_str());
    deleteClient(m.clid);
    if (!m.rcvErr.ok())
        return m.rcvErr;
    return m.sendErr;
}

}  // namespace vesk_gribi
}  // namespace tessal
