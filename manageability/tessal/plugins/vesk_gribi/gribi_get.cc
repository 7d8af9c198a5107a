// gRIBI Get: a producer task reads the library page by page (per kind,
// per network instance) and queues one GetResponse per page; the handler
// relays them to the stream.
#include <thread>

#include "front/user_auth.h"
#include "vesk_gribi.h"

namespace tessal {
namespace vesk_gribi {

namespace {

using ull = unsigned long long;

// What the handler, its producer and the library's callback share. The
// batch queue has room for the one outstanding answer, so the callback
// never waits; batches nobody took are freed with the call.
struct GetCall {
    // Key of the call in the channel table, and the ctx that the library hands back to the
    // callback.
    uint64_t chanID = 0;
    // Carries pages and errors alike to the handler. Its limited room keeps the producer from
    // running far ahead of a slow client.
    std::shared_ptr<GetQueue> events = std::make_shared<GetQueue>(kQueueRoom);
    std::shared_ptr<BatchQueue> batches = std::make_shared<BatchQueue>(1);
    // Set by the handler when it has finished; the producer looks at it after each wait for a
    // batch.
    std::atomic<bool> stop{false};
    ~GetCall()
    {
        for (slBatchResult &r : batches->drain())
            if (r.batch)
                sl_api_route_batch_dtor(r.batch);
    }
};

std::vector<uint32_t> kindsFor(gribi::AFTType aft, bool *ok)
{
    *ok = true;
    // The order for ALL is the order of the stream: next hops, then the groups that use them, then
    // the prefixes that point to the groups.
    switch (aft) {
    case gribi::ALL: return {SL_API_ROUTE_TYPE_NH, SL_API_ROUTE_TYPE_NHG, SL_API_ROUTE_TYPE_IPV4_ENTRY,
                             SL_API_ROUTE_TYPE_IPV6_ENTRY};
    case gribi::IPV4: return {SL_API_ROUTE_TYPE_IPV4_ENTRY};
    case gribi::IPV6: return {SL_API_ROUTE_TYPE_IPV6_ENTRY};
    case gribi::NEXTHOP: return {SL_API_ROUTE_TYPE_NH};
    case gribi::NEXTHOP_GROUP: return {SL_API_ROUTE_TYPE_NHG};
    default: *ok = false; return {};
    }
}

// An event without resp is how the handler recognises an error, so resp must stay unset here. The
// result of send is ignored, since a closed queue means the handler has already left.
void queueErr(GetCall &call, grpc::Status st)
{
    GetEvent ev;
    ev.err = std::move(st);
    call.events->send(std::move(ev));
}

}  // namespace

void gribiGetSyncCb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx);

extern "C" void gribi_get_sync_op_cb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx)
{
    gribiGetSyncCb(batch, code, ctx);
}

// Passes the library's answer to the producer waiting in getAwaitBatch, or an error straight to
// the handler. Whatever is not accepted by the batch queue is destroyed here.
void gribiGetSyncCb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx)
{
    auto c = static_cast<ull>(ctx);
    GribiChanTable &t = gribiChanTable();
    bool found = false;
    auto e = t.lockFindChan(ctx, &found);
    if (!found) {
        t.unlock();
        gribiLogError("Get:- chanId: %llu, Fatal: SL callback, No channel entry", c);
        if (batch)
            sl_api_route_batch_dtor(batch);
        return;
    }
    if (!batch) {
        t.unlock();
        gribiLogError("Get:- chanId: %llu, SL callback had empty batch.", c);
        // The producer waits for this answer: it learns that none came.
        if (e->batchRspCh) {
            slBatchResult r{nullptr, code, ctx};
            e->batchRspCh->offer(r);
        }
        return;
    }
    // An unknown VRF is let through because the producer knows the name to put in the refusal.
    // Other errors go to the handler's queue instead; the handler then ends the call and closes
    // the batch queue, which wakes the producer.
    if (code != 0 && code != SL_API_AFT_NO_SUCH_VRF) {
        std::string text = fmt("Get:- chanId: %llu, SL callback, batch error: %s", c, cErrGo(code).c_str());
        gribiLogError("%s", text.c_str());
        if (e->errCh) {
            GetEvent ev;
            ev.err = grpc::Status(grpc::StatusCode::INTERNAL, text);
            e->errCh->push(ev);
        }
        t.unlock();
        sl_api_route_batch_dtor(batch);
        return;
    }
    if (!e->batchRspCh) {
        t.unlock();
        gribiLogError("Get:- chanId: %llu, SL callback, batch channel is nil.", c);
        sl_api_route_batch_dtor(batch);
        return;
    }
    slBatchResult r{batch, code, ctx};
    bool taken = e->batchRspCh->offer(r);
    t.unlock();
    if (!taken) {
        gribiLogError("Get:- chanId: %llu, SL callback, nobody waits for the batch", c);
        sl_api_route_batch_dtor(batch);
    }
}

namespace {

// What the producer's next library call is given.
struct GetIter {
    // Passed to the library just when hasInstance is set; otherwise the library gets a null name.
    std::string instance;
    bool hasInstance = false;
    uint8_t vrfNext = 0, first = 0;
    // The request asked for one instance, so getKind stops after it instead of moving on to the
    // next.
    bool named = false;
    char buf[128];  // each batch's instance name
    // Detached from its batch, so it outlives the batch and has to be destroyed or handed on
    // separately.
    sl_api_route_t resume = nullptr;  // the last route of the previous batch
};

// The request's network instance and route kinds into it; false once the
// refusal is queued.
bool getCheck(const gribi::GetRequest &req, GetCall &call, GetIter *it, std::vector<uint32_t> *kinds)
{
    auto c = static_cast<ull>(call.chanID);
    switch (req.network_instance_case()) {
    case gribi::GetRequest::kAll:
        it->vrfNext = 1;
        break;
    case gribi::GetRequest::kName:
        if (req.name().empty()) {
            queueErr(call, grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                        fmt("Empty string returned for NetworkInstance name in getRequest: %llu", c)));
            return false;
        }
        it->instance = req.name() == "default" ? "DEFAULT" : req.name();
        it->hasInstance = true;
        it->named = true;
        it->first = 1;
        break;
    default:
        break;
    }
    bool ok = false;
    *kinds = kindsFor(req.aft(), &ok);
    if (!ok) {
        // AFTType_Name gives an empty string for a number the enum does not define, and the text
        // then shows the number itself.
        const std::string &n = gribi::AFTType_Name(req.aft());
        queueErr(call, grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                                    "AFTs other than IPv4, IPV6, NHG and NH are not implemented, requested: " +
                                        (n.empty() ? std::to_string(static_cast<int>(req.aft())) : n)));
        return false;
    }
    return true;
}

// Asks the library for the next batch of kind and waits for it; null
// when the producer ends (the refusal queued, or stopped).
sl_api_batch_t getAwaitBatch(GetCall &call, GetIter &it, uint32_t kind)
{
    uint64_t ch = call.chanID;
    auto c = static_cast<ull>(ch);
    std::string callName = it.instance;
    sl_api_errcode_t e = sl_api_route_batch_gribi_route_get(it.hasInstance ? callName.c_str() : nullptr, kind,
                                                            it.vrfNext, it.first, it.resume, gribi_get_sync_op_cb, ch);
    // Cleared whether or not the call succeeded, so that no later call resumes from the same
    // route.
    it.resume = nullptr;
    if (e) {
        gribiLogError("Get:- chanId %llu, sl_api_route_batch_gribi_route_get failed, sl_error: %s", c,
                      cErrGo(e).c_str());
        queueErr(call, apiErr(e));
        return nullptr;
    }
    it.first = 0;
    slBatchResult r;
    auto got = call.batches->recv(&r, Clock::now() + gribiBackendWait());
    // Tested before the outcome of the wait: once the handler has left, a batch that still arrived
    // is freed and no error is queued, even though the closed queue would otherwise look like an
    // empty answer.
    if (call.stop.load()) {
        if (got == BatchQueue::Ok && r.batch)
            sl_api_route_batch_dtor(r.batch);
        return nullptr;
    }
    if (got == BatchQueue::Timeout) {
        gribiLogError("Get:- chanId: %llu, batch channel timedout", c);
        sl_api_handle_timeout();
        queueErr(call, grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Backend timed out"));
        return nullptr;
    }
    if (got != BatchQueue::Ok || !r.batch) {
        gribiLogError("Get:- chanId: %llu, Received empty or nil batch", c);
        queueErr(call, grpc::Status(grpc::StatusCode::INTERNAL, "Backend Database return null entry"));
        return nullptr;
    }
    // This answer does come with a batch, which must be freed before the refusal.
    if (r.batchErr == SL_API_AFT_NO_SUCH_VRF) {
        sl_api_route_batch_dtor(r.batch);
        queueErr(call, grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                    fmt("Get failed because vrf %s does not exisst, rc %s", callName.c_str(),
                                        cErrGo(r.batchErr).c_str())));
        return nullptr;
    }
    // The batch now belongs to the caller, which passes it to getUseBatch to be read and
    // destroyed.
    return r.batch;
}

// How the producer goes on after a batch.
enum class GetNext { Batch, InstanceEnd, InstancesEnd, Return };

// Reads batch b (which it destroys): queues its routes as one response and
// keeps its last route to resume from.
GetNext getUseBatch(GetCall &call, GetIter &it, uint32_t kind, sl_api_batch_t b)
{
    uint64_t ch = call.chanID;
    auto c = static_cast<ull>(ch);
    uint32_t count = 0;
    uint8_t eof = 0, vrfEof = 0;
    const char *what = nullptr;
    sl_api_errcode_t e;
    if ((e = sl_api_route_batch_get_route_count(b, &count)))
        what = "sl_api_route_batch_get_route_count";
    else if ((e = sl_api_route_batch_get_vrf_name(b, it.buf, sizeof(it.buf))))
        what = "sl_api_route_batch_get_vrf_name";
    else if ((e = sl_api_route_batch_get_eof(b, &eof)))
        what = "sl_api_route_batch_get_eof";
    else if ((e = sl_api_route_batch_get_vrf_eof(b, &vrfEof)))
        what = "sl_api_route_batch_get_vrf_eof";
    // The four reads stop at the first failure, and what names the one that failed; it is null
    // when all succeeded.
    if (what) {
        gribiLogError("Get:- chanId: %llu, %s failed, sl_error: %s", c, what, cErrGo(e).c_str());
        sl_api_route_batch_dtor(b);
        queueErr(call, apiErr(e));
        return GetNext::Return;
    }
    // Signals that no instance is left. The batch is not read further, and the position in it
    // stays as it was.
    if (vrfEof) {
        sl_api_route_batch_dtor(b);
        return GetNext::InstancesEnd;
    }
    // Comes before the test of eof, because the last page of an instance can carry routes as well
    // as the end mark.
    if (count > 0) {
        std::vector<gribi::AFTEntry> list;
        grpc::Status st = translateGetBatch(b, it.buf, kind, count, ch, &list);
        if (!st.ok()) {
            sl_api_route_batch_dtor(b);
            gribiLogError("Get:- chanId: %llu, Error translating batch, %s", c, st.error_message().c_str());
            queueErr(call, st);
            return GetNext::Return;
        }
        GetEvent ev;
        ev.resp = std::make_shared<gribi::GetResponse>();
        for (auto &en : list)
            *ev.resp->add_entry() = std::move(en);
        // Fails once the handler has closed the queue; no error is queued then, as nobody would
        // read it.
        if (!call.events->send(std::move(ev))) {
            sl_api_route_batch_dtor(b);
            return GetNext::Return;
        }
    }
    // Takes the name the library reported, so that the next call continues inside this instance
    // even if it was reached by asking for the next one.
    it.instance = slGetCString(it.buf, sizeof(it.buf));
    it.hasInstance = true;
    it.vrfNext = 0;
    if (eof) {
        sl_api_route_batch_dtor(b);
        return GetNext::InstanceEnd;
    }
    // Without a route there is nothing to resume from, and count - 1 would wrap to 4294967295
    // below.
    if (count == 0) {
        gribiLogError("Get:- chanId: %llu, batch_count is zero before end of batch", c);
        sl_api_route_batch_dtor(b);
        queueErr(call, apiErr(0));
        return GetNext::Return;
    }
    // Must happen before the batch is destroyed, as the next call resumes from this route. A page
    // of 50 routes gives up the one at index 49.
    it.resume = sl_api_route_batch_detach_route(b, count - 1, &e);
    if (!it.resume || e) {
        gribiLogError("Get:- chanId: %llu, sl_api_route_batch_detach_route failed, sl_error: %s", c,
                      cErrGo(e).c_str());
        sl_api_route_batch_dtor(b);
        if (it.resume)
            sl_api_route_dtor(it.resume);
        it.resume = nullptr;
        // A missing route may come with code 0, and SL_API_EINVAL then stands in so that the error
        // still carries a failure code.
        queueErr(call, apiErr(e ? e : SL_API_EINVAL));
        return GetNext::Return;
    }
    sl_api_route_batch_dtor(b);
    return GetNext::Batch;
}

// Reads one route kind, instance after instance; false when the producer
// ends.
bool getKind(GetCall &call, GetIter &it, uint32_t kind)
{
    // With instances A and B, the first call passes no name and vrfNext 1 and gets A. Further
    // pages pass A with vrfNext 0; at the end of A, name A with vrfNext 1 leads to B, and after B
    // the library reports that no instance is left.
    for (;;) {
        it.resume = nullptr;
        GetNext next = GetNext::Batch;
        while (next == GetNext::Batch) {
            sl_api_batch_t b = getAwaitBatch(call, it, kind);
            if (!b)
                return false;
            next = getUseBatch(call, it, kind, b);
            if (next == GetNext::Return)
                return false;
        }
        if (it.named || next == GetNext::InstancesEnd)
            return true;
        it.vrfNext = 1;  // the instance after the current one
    }
}

// Body of the producer thread. Closer closes the event queue on each way out; without that the
// handler, which waits with no deadline, would hang after the last page.
void doGet(gribi::GetRequest req, std::shared_ptr<GetCall> call)
{
    struct Closer {
        GetQueue &q;
        ~Closer() { q.close(); }
    } closer{*call->events};
    GetIter it;
    std::vector<uint32_t> kinds;
    if (!getCheck(req, *call, &it, &kinds))
        return;
    gribiLogInfo("Get:- chanId: %llu, Request Validated: vrf_name: %s, AftType: %s, vrf_next: %u",
                 static_cast<ull>(call->chanID), it.instance.c_str(), gribi::AFTType_Name(req.aft()).c_str(),
                 it.vrfNext);
    for (uint32_t kind : kinds) {
        if (!getKind(*call, it, kind))
            return;
        // The walk has overwritten the name and vrfNext, so the next kind needs its starting point
        // back: the requested instance itself, or no name with vrfNext 1 for the first of all.
        if (it.named) {
            it.instance = req.name() == "default" ? "DEFAULT" : req.name();
            it.hasInstance = true;
            it.vrfNext = 0;
        } else {
            it.hasInstance = false;
            it.instance.clear();
            it.vrfNext = 1;
        }
    }
}

}  // namespace

// Starts the producer and writes its pages to the stream until the queue ends, an error arrives or
// a write fails. These ways out meet in one shutdown sequence, which must finish before the call
// returns.
grpc::Status GRIBIServer::Get(grpc::ServerContext *ctx, const gribi::GetRequest *req,
                              grpc::ServerWriter<gribi::GetResponse> *writer)
{
    std::string user;
    grpc::Status auth = AuthenticateCall(ctx, &user);
    if (!auth.ok()) {
        gribiLogError("Get:- caller not authenticated: %s", auth.error_message().c_str());
        return auth;
    }
    if (!serviceReady()) {
        gribiLogError("Get:- service not ready - Exiting");
        return grpc::Status(grpc::StatusCode::INTERNAL, "service not available; try again");
    }
    auto call = std::make_shared<GetCall>();
    call->chanID = getNewClientId();
    auto c = static_cast<ull>(call->chanID);
    auto entry = std::make_shared<gribiChanEntry>();
    entry->chanID = call->chanID;
    entry->batchRspCh = call->batches;
    // The same queue as the producer's, so the handler has one place to wait for pages, producer
    // errors and callback errors.
    entry->errCh = call->events;
    // Done before the thread starts, because the callback finds the call through this entry.
    if (gribiChanTable().insertChan(call->chanID, entry) != 0) {
        gribiLogError("Get:- Client: %llu, Could not insert into channel table - Exiting", c);
        return grpc::Status(grpc::StatusCode::INTERNAL, "Get:- RPC communication not ready");
    }
    std::thread producer(doGet, *req, call);
    grpc::Status result = grpc::Status::OK;
    for (;;) {
        GetEvent ev;
        // A closed queue is the normal end and leaves the result OK.
        if (call->events->recv(&ev) != GetQueue::Ok)
            break;
        if (!ev.resp) {
            // The client sees INTERNAL whatever code was queued: the INVALID_ARGUMENT for an empty
            // name, for example, survives just as part of the text.
            result = grpc::Status(grpc::StatusCode::INTERNAL, "Get Failed: " + statusText(ev.err));
            break;
        }
        if (!writer->Write(*ev.resp)) {
            result = grpc::Status(grpc::StatusCode::INTERNAL, "Send Failed: stream write failed");
            break;
        }
    }
    GRIBIRpcExit(call->chanID);
    // The producer stops at its next wait; a page it is queuing finds the
    // queue closed.
    call->stop.store(true);
    // Follows the store to stop, so that a producer woken by the closing finds the flag set and
    // leaves quietly.
    call->batches->close();
    // Releases a producer blocked on a full queue; otherwise the join below would not return.
    call->events->close();
    // A std::thread destroyed while still joinable ends the process, so every path after its start
    // leads here.
    producer.join();
    return result;
}

}  // namespace vesk_gribi
}  // namespace tessal
