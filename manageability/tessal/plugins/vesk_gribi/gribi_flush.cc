// gRIBI Flush: election checks, the library's flush of one or all network
// instances with its retries, and the entries kept because they are still
// referenced.
#include <stdlib.h>

#include <thread>

#include "front/user_auth.h"
#include "vesk_gribi.h"

namespace tessal {
namespace vesk_gribi {

namespace {

using ull = unsigned long long;
using grpc::StatusCode;
using Reason = gribi::FlushResponseError;
// Counts the asks after the first: retries runs from 0 to 10, so a library that keeps answering
// SL_API_EAGAIN is asked 11 times with 10 pauses between.
constexpr int kMaxRetries = 10;
constexpr auto kRetryPause = std::chrono::seconds(10);

// The pause between flush retries: ten seconds. TESSALD_GRIBI_FLUSH_RETRY_MS
// (0 to 600000 milliseconds) sets another, so that tests need not wait
// through ten full pauses; any other value keeps the ten seconds.
std::chrono::milliseconds retryPause()
{
    // A static, so the environment is read at the first call and later changes to the variable
    // have no effect.
    static const std::chrono::milliseconds pause = [] {
        std::chrono::milliseconds d = kRetryPause;
        const char *v = getenv("TESSALD_GRIBI_FLUSH_RETRY_MS");
        // strtoul would accept leading blanks and signs, and would wrap "-1" to a huge number;
        // demanding a digit first rules these out, and the empty string too.
        if (v == nullptr || *v < '0' || *v > '9')
            return d;
        char *end = nullptr;
        unsigned long ms = strtoul(v, &end, 10);
        // "250" gives 250 ms and "0" no pause, while "250ms" stops at the m and keeps the default.
        // A number too big for strtoul comes back as its maximum and fails the range test.
        if (*end != '\0' || ms > 600000)
            return d;
        return std::chrono::milliseconds(ms);
    }();
    return pause;
}

}  // namespace

// Takes the library's answer to flushAsk; ctx is the channel ID given there and finds the waiting
// call. The batch belongs to this function until the queue accepts it, so the other paths destroy
// it. Both branches unlock, because lockFindChan leaves the table locked even when it finds
// nothing.
void gribiFlushSyncCb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx)
{
    GribiChanTable &t = gribiChanTable();
    bool found = false;
    auto e = t.lockFindChan(ctx, &found);
    if (found && e->batchRspCh) {
        // Room for the one outstanding answer: the callback never waits,
        // and an answer nobody takes any more is freed.
        slBatchResult r{batch, code, ctx};
        bool taken = e->batchRspCh->offer(r);
        t.unlock();
        if (!taken && batch)
            sl_api_route_batch_dtor(batch);
        return;
    }
    t.unlock();
    gribiLogError("Flush:- chanId: %llu, Fatal: SL callback, No channel entry", static_cast<ull>(ctx));
    if (batch)
        sl_api_route_batch_dtor(batch);
}

extern "C" void gribi_flush_sync_op_cb(sl_api_batch_t batch, sl_api_errcode_t code, uint64_t ctx)
{
    gribiFlushSyncCb(batch, code, ctx);
}

// Decides whether this client may flush. An override passes without a look at the election state;
// otherwise the presence of an ID in the request must match the presence of a current election ID
// in the server.
grpc::Status GRIBIServer::checkFlushRequest(const gribi::FlushRequest *req)
{
    if (!req)
        return grpc::Status(StatusCode::INTERNAL, "FlushRequest can not be nil");
    if (req->network_instance_case() == gribi::FlushRequest::NETWORK_INSTANCE_NOT_SET)
        return addFlushErrDetailsOrReturn(StatusCode::INVALID_ARGUMENT, "unspecified network instance",
                                          Reason::UNSPECIFIED_NETWORK_INSTANCE);
    if (req->election_case() == gribi::FlushRequest::kOverride)
        return grpc::Status::OK;
    // Held until return, so that curElecID cannot be reset between the test for its presence and
    // the comparison that dereferences it.
    std::shared_lock<std::shared_mutex> g(elecMu);
    if (req->election_case() != gribi::FlushRequest::kId) {
        if (!curElecID)
            return grpc::Status::OK;
        return addFlushErrDetailsOrReturn(StatusCode::FAILED_PRECONDITION,
                                          "unsupported election behaviour, client in SINGLE_PRIMARY mode",
                                          Reason::UNSPECIFIED_ELECTION_BEHAVIOR);
    }
    const gribi::Uint128 &id = req->id();
    if (!curElecID)
        return addFlushErrDetailsOrReturn(StatusCode::FAILED_PRECONDITION, "received election ID in ALL_PRIMARY mode",
                                          Reason::ELECTION_ID_IN_ALL_PRIMARY);
    // Tested before the comparison, so that a zero ID is reported as invalid and not as merely out
    // of date.
    if (id.high() == 0 && id.low() == 0)
        return addFlushErrDetailsOrReturn(StatusCode::INVALID_ARGUMENT, "zero is an invalid election ID",
                                          Reason::INVALID_ELECTION_ID);
    // An equal or higher ID passes, and a higher one does not become the current ID here. With a
    // current ID of high 0, low 5, a request with low 4 is refused while 5 and 6 pass. The text
    // puts the low half first: {4 0}.
    if (cmpElec(id, *curElecID) < 0)
        return addFlushErrDetailsOrReturn(StatusCode::FAILED_PRECONDITION,
                                          fmt("election ID specified ({%llu %llu}) is not primary",
                                              static_cast<ull>(id.low()), static_cast<ull>(id.high())),
                                          Reason::NOT_PRIMARY);
    return grpc::Status::OK;
}

namespace {

// Step 7: asks the library to flush the instance (or all of them).
grpc::Status flushAsk(uint64_t ch, bool all, const std::string &name)
{
    // A zero code means just that the request was accepted; the outcome arrives later through the
    // callback, which gets ch back as its ctx. A flush of all instances passes a null name and the
    // flag 1.
    sl_api_errcode_t e =
        sl_api_route_batch_gribi_route_flush(all ? nullptr : name.c_str(), all ? 1 : 0, gribi_flush_sync_op_cb, ch);
    if (e) {
        gribiLogError("Flush:- chanId: %llu, sl_api_route_batch_gribi_route_flush failed, sl_error: %s ",
                      static_cast<ull>(ch), cErrGo(e).c_str());
        return grpc::Status(StatusCode::INTERNAL, "Flush has encountered internal error");
    }
    return grpc::Status::OK;
}

// Step 8: the library's answer, with its batch, in *r.
grpc::Status flushAwait(uint64_t ch, BatchQueue &q, slBatchResult *r)
{
    auto got = q.recv(r, Clock::now() + gribiBackendWait());
    if (got == BatchQueue::Timeout) {
        gribiLogError("Flush:- chanId: %llu, batch channel timedout", static_cast<ull>(ch));
        sl_api_handle_timeout();
        return addFlushErrDetailsOrReturn(StatusCode::DEADLINE_EXCEEDED, "Flush failed as backend timedout",
                                          Reason::UNKNOWN);
    }
    // An answer without a batch ends here whatever its code, so flushAnswer can count on r.batch
    // being set.
    if (got != BatchQueue::Ok || !r->batch) {
        gribiLogError("Flush:- chanId: %llu, Received empty or nil batch", static_cast<ull>(ch));
        return grpc::Status(StatusCode::INTERNAL, "Backend Database return null entry");
    }
    return grpc::Status::OK;
}

// Per-route examination of an answer that some entries were kept: the
// entries still referenced are listed, any other result fails the flush.
// Frees the batch.
grpc::Status flushExamine(uint64_t ch, sl_api_batch_t b, gribi::FlushResponse *resp)
{
    // Needs at least one readable route to report kept entries. Routes whose details cannot be
    // read are logged or skipped, and do not by themselves fail the flush while another one is
    // readable.
    auto c = static_cast<ull>(ch);
    uint32_t count = 0;
    sl_api_errcode_t e;
    if ((e = sl_api_route_batch_get_route_count(b, &count))) {
        gribiLogError("Flush:- chanId: %llu, sl_api_route_batch_get_route_count failed, sl_error: %s", c,
                      cErrGo(e).c_str());
        sl_api_route_batch_dtor(b);
        return grpc::Status(StatusCode::INTERNAL, "Service Layer API Error: " + cErrGo(e));
    }
    gribiLogInfo("Flush:- chanId: %llu, batch: %p, route_count = %u", c, static_cast<void *>(b), count);
    std::vector<std::string> texts;
    bool failed = false;
    for (uint32_t i = 0; i < count && !failed; i++) {
        uint32_t op = 0;
        uint64_t id = 0;
        sl_api_route_t rt = sl_api_route_batch_get_route_operation(b, i, &op, &id, &e);
        if (!rt) {
            if (e)
                gribiLogError("Flush:- chanId: %llu, sl_api_route_batch_get_route failed,sl_error: %s", c,
                              cErrGo(e).c_str());
            continue;
        }
        sl_api_errcode_t res = 0;
        if ((e = sl_api_route_get_op_result(rt, &res))) {
            gribiLogError("Flush:- chanId: %llu, sl_api_route_get_op_result failed,sl_error: %s", c, cErrGo(e).c_str());
            continue;
        }
        sl_api_route_type_t kind = 0;
        // One result of another sort outweighs the entries collected so far: after two referenced
        // routes, a third with a different error still fails the whole flush. The type is fetched
        // just for the log and stays 0 if it cannot be read.
        if (res != SL_API_AFT_REFERENCED) {
            sl_api_route_get_type(rt, &kind);
            gribiLogError("Flush:- cannot flush RIB for route type %u op result %s ", kind, cErrGo(res).c_str());
            failed = true;
            break;
        }
        char vrf[128];
        if ((e = sl_api_route_get_vrf_name(rt, vrf, sizeof(vrf)))) {
            gribiLogError("Flush:- chanId: %llu, sl_api_route_get_vrf_name failed,sl_error: %s", c, cErrGo(e).c_str());
            continue;
        }
        if ((e = sl_api_route_get_type(rt, &kind))) {
            gribiLogError("Flush:- chanId: %llu, sl_api_route_get_type failed,sl_error: %s", c, cErrGo(e).c_str());
            continue;
        }
        texts.push_back(fmt("cannot flush RIB for network instance, %s, route type %u op result %s ",
                            slGetCString(vrf, sizeof(vrf)).c_str(), kind, cErrGo(res).c_str()));
    }
    // The texts are copies, so the batch can go before they are used, and the three outcomes below
    // need no cleanup of their own.
    sl_api_route_batch_dtor(b);
    if (failed)
        return addFlushErrDetailsOrReturn(StatusCode::INTERNAL, "Flush failed due to backend error", Reason::UNKNOWN);
    // The texts go to the log; the client learns from the result code that references remain, not
    // which entries they are.
    if (!texts.empty()) {
        std::string all_;
        for (auto &t : texts)
            all_ += t + "\n";
        gribiLogInfo("%s", all_.c_str());
        resp->set_timestamp(nowNanos());
        resp->set_result(gribi::FlushResponse::NON_ZERO_REFERENCE_REMAIN);
        return grpc::Status::OK;
    }
    // Some entries were not flushed and none could be read: a failure, not
    // an empty success.
    gribiLogError("Flush:- chanId: %llu, some entries not flushed, none readable", c);
    return addFlushErrDetailsOrReturn(StatusCode::INTERNAL, "Flush failed due to backend error", Reason::UNKNOWN);
}

// Step 9, by the answer's code; *retry when the library asks to be asked
// again and retries are left. Frees the batch.
grpc::Status flushAnswer(uint64_t ch, const slBatchResult &r, const std::string &name, int retries,
                         gribi::FlushResponse *resp, bool *retry)
{
    auto c = static_cast<ull>(ch);
    sl_api_batch_t b = r.batch;
    *retry = false;
    switch (r.batchErr) {
    // The next ask brings a batch of its own, so this one is freed before either outcome. With
    // retries at 10 the flush fails; at 9 one more ask follows.
    case SL_API_EAGAIN:
        gribiLogInfo("Flush:- chanId: %llu, Flush retry", c);
        sl_api_route_batch_dtor(b);
        if (retries >= kMaxRetries)
            return addFlushErrDetailsOrReturn(StatusCode::INTERNAL, "Flush() retries exceeded", Reason::UNKNOWN);
        *retry = true;
        // Flush ignores this status while *retry is set.
        return grpc::Status::OK;
    case 0:
        gribiLogInfo("Flush:- chanId: %llu, Flush successfull", c);
        sl_api_route_batch_dtor(b);
        resp->set_timestamp(nowNanos());
        resp->set_result(gribi::FlushResponse::OK);
        return grpc::Status::OK;
    case SL_API_AFT_NO_SUCH_VRF: {
        std::string t = fmt("Flush failed because VRF %s does not exist", name.c_str());
        gribiLogInfo("Flush:- chanId: %llu, %s", c, t.c_str());
        sl_api_route_batch_dtor(b);
        return addFlushErrDetailsOrReturn(StatusCode::INVALID_ARGUMENT, t, Reason::NO_SUCH_NETWORK_INSTANCE);
    }
    // flushExamine takes over the batch, so it is not destroyed here.
    case SL_API_SOME_ERR:
        return flushExamine(ch, b, resp);
    default: {
        // Any other answer is a failure, never an empty success.
        std::string t = cErrGo(r.batchErr);
        gribiLogError("Flush:- chanId: %llu, flush answered 0x%x: %s", c, r.batchErr, t.c_str());
        sl_api_route_batch_dtor(b);
        return addFlushErrDetailsOrReturn(StatusCode::INTERNAL, "Flush failed: " + t, Reason::UNKNOWN);
    }
    }
}

}  // namespace

// Authenticates, validates the request and enters a channel in the table, then loops over ask,
// wait and answer until a step gives a final status. checkFlushRequest has to run before req is
// read below, because it is what turns away a null request.
grpc::Status GRIBIServer::Flush(grpc::ServerContext *ctx, const gribi::FlushRequest *req,
                                gribi::FlushResponse *resp)
{
    uint64_t ch = getNewClientId();
    auto c = static_cast<ull>(ch);
    std::string user;
    grpc::Status auth = AuthenticateCall(ctx, &user);
    if (!auth.ok()) {
        gribiLogError("Flush:- caller not authenticated: %s", auth.error_message().c_str());
        return auth;
    }
    if (grpc::Status st = checkFlushRequest(req); !st.ok())
        return st;
    if (!serviceReady()) {
        gribiLogError("Flush:- service not ready - Exiting");
        return grpc::Status(StatusCode::INTERNAL, "service not available; try again");
    }
    // Shared by this call, the table entry and the exit guard, so the queue lives until the last
    // of them lets go.
    auto batches = std::make_shared<BatchQueue>(1);
    auto entry = std::make_shared<gribiChanEntry>();
    entry->chanID = ch;
    entry->batchRspCh = batches;
    // The entry must be in the table before flushAsk runs: the callback may come at once, and
    // without an entry it would drop the answer and leave this call waiting for its timeout.
    if (gribiChanTable().insertChan(ch, entry) != 0) {
        gribiLogError("Flush:- Client: %llu, Could not insert into channel table - Exiting", c);
        return grpc::Status(StatusCode::INTERNAL, "Flush:- RPC communication not ready");
    }
    // Cleans up on each return from here on; it is declared after the insertion, so a failed
    // insertion does not run it. The queue is closed before it is drained, so that no late answer
    // can slip in behind the drain and leak its batch.
    struct Exit {
        uint64_t ch;
        std::shared_ptr<BatchQueue> q;
        ~Exit()
        {
            GRIBIRpcExit(ch);
            q->close();
            for (slBatchResult &r : q->drain())
                if (r.batch)
                    sl_api_route_batch_dtor(r.batch);
        }
    } exitGuard{ch, batches};
    gribiLogInfo("Flush:- chanId: %llu, Received Flush request from Client: %llu", c, c);
    bool all = req->network_instance_case() == gribi::FlushRequest::kAll;
    std::string name;
    if (!all) {
        if (req->name().empty()) {
            gribiLogError("Flush:- chanId: %llu, Network instance name should not be empty", c);
            return addFlushErrDetailsOrReturn(StatusCode::INVALID_ARGUMENT, "Network instance name should not be empty",
                                              Reason::INVALID_NETWORK_INSTANCE);
        }
        // The match is exact: "default" becomes "DEFAULT", while "Default" goes to the library
        // unchanged.
        name = req->name() == "default" ? "DEFAULT" : req->name();
    }
    // All rounds use the same channel ID and queue, so the table entry stays in place during the
    // pauses. flushAnswer has freed the round's batch by the time the loop repeats.
    for (int retries = 0;; retries++) {
        if (grpc::Status st = flushAsk(ch, all, name); !st.ok())
            return st;
        slBatchResult r;
        if (grpc::Status st = flushAwait(ch, *batches, &r); !st.ok())
            return st;
        bool retry = false;
        grpc::Status st = flushAnswer(ch, r, name, retries, resp, &retry);
        if (!retry)
            return st;
        // Sleeps on the thread that serves this RPC, so the client gets no answer until the pauses
        // are over.
        std::this_thread::sleep_for(retryPause());
    }
}

}  // namespace vesk_gribi
}  // namespace tessal
