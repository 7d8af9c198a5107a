/*
 * Carries answers from the front end's callback threads to the handler that asked for them. A
 * handler enters its queue in the table under a fresh channel id, sends that id with its request
 * and waits in wait_reply; the callbacks look the id up and put a ConfigResult into the queue.
 * Leaving cancels the shared gone flag and drops the entry, so a late answer either finds no
 * channel or stops waiting for room. The remaining functions are checks, traces and cleanup for a
 * handler's entry and exit.
 */
#include "chan/chan_table.h"

#include <csignal>
#include <thread>

#include "gnmi/dialin_conn.h"
#include "kit/flags.h"
#include "kit/json_error.h"
#include "kit/spin_budget.h"
#include "kit/tessallog.h"
#include "yfed_api.h"

namespace tessal {

namespace {

// Made once by chanTableInit and not freed, so a callback thread still running at process exit
// does not meet a destroyed table.
tessalChanTable *g_table;
std::once_flag g_table_once;
std::atomic<int64_t> g_chan_id{0};

// A handler looks for the front end's answer this long before it sleeps;
// two handlers look at once at most.
constexpr auto kHandlerLook = std::chrono::microseconds(200);
SpinBudget g_handler_look(2);
// A wait for a late answer wakes this long before the usual time (a timed
// sleep ends up to some tens of microseconds late) and looks until this
// long after it.
constexpr auto kLateLead = std::chrono::microseconds(120);
constexpr auto kLateTail = std::chrono::microseconds(150);

long long ll(int64_t v)
{
    return static_cast<long long>(v);
}

// Front-end statuses that are not yet an error body become one.
std::string normalise_status(const std::string &st)
{
    // An empty status means no error and must not become a body; text that holds the marker is a
    // body already and is not wrapped twice.
    if (st.empty() || st.find("zorvane-grpc:errors") != std::string::npos)
        return st;
    bool failed = false;
    std::string b = TessalJSONErrorGenericGen("protocol", "", "", st, "", &failed);
    // When encoding fails the plain text goes on, so the handler still learns that the request
    // failed.
    return failed ? st : b;
}

}  // namespace

int tessalChanTable::insertChan(int64_t id, const tessalChanParam &p)
{
    std::lock_guard<std::mutex> g(mu_);
    // A present id keeps its entry: overwriting it would send the first handler's answers to
    // another queue.
    if (m_.count(id)) {
        tessalLogError("chanID 0x%llx already present", static_cast<unsigned long long>(id));
        return -1;
    }
    m_[id] = p;
    return 0;
}

int tessalChanTable::deleteChan(int64_t id)
{
    std::lock_guard<std::mutex> g(mu_);
    if (m_.erase(id) == 0) {
        tessalLogError("Failed to find chanID 0x%llx", static_cast<unsigned long long>(id));
        return -1;
    }
    return 0;
}

// Copies the entry out, so the caller holds its own references to the queue and the gone flag and
// can use them after unlock(), even if the handler has left meanwhile. On a miss both pointers are
// null, so test the bool first. The caller owes one unlock() on either path, and must not call
// another locking method of the table before it.
std::pair<tessalChanParam, bool> tessalChanTable::lockFindChan(int64_t id)
{
    mu_.lock();
    auto it = m_.find(id);
    if (it == m_.end())
        return {tessalChanParam{}, false};
    return {it->second, true};
}

void tessalChanTable::unlock()
{
    mu_.unlock();
}

size_t tessalChanTable::size()
{
    std::lock_guard<std::mutex> g(mu_);
    return m_.size();
}

void chanTableInit()
{
    std::call_once(g_table_once, [] { g_table = new tessalChanTable(); });
}

tessalChanTable &chanTable()
{
    chanTableInit();
    return *g_table;
}

int64_t newChanID()
{
    // fetch_add returns the old value, hence the + 1: the first id is 1, which keeps 0 for a
    // ChanRequest that has not been opened.
    return g_chan_id.fetch_add(1) + 1;
}

Deadline request_deadline()
{
    return Clock::now() + std::chrono::seconds(flags().channel_expiry);
}

int tessalGetRsp(int64_t req, int32_t last, const void *data, uint32_t len, const char *status, int64_t chan)
{
    // Both copies are made before the lock is taken, which keeps large chunks out of the locked
    // section. Null data, a zero length or a null status become empty strings.
    std::string bytes = data && len ? std::string(static_cast<const char *>(data), len) : std::string();
    std::string st = status ? status : "";
    auto [p, found] = chanTable().lockFindChan(chan);
    // Released before the send, which may wait for room until the deadline; holding the mutex that
    // long would stall other replies and the handler's own deleteChan.
    chanTable().unlock();
    if (!found) {
        tessalLogEvt("No channel: client-req-id=%lld, chanID=%lld, lastResponse %d, Status '%s'", ll(req), ll(chan),
                     last, st.c_str());
        return -1;
    }
    ConfigResult r{chan, req, st, std::move(bytes), 0, last};
    // Room is the rule: the record goes in at once. Otherwise it waits for
    // room only while the handler is still there, and never longer than a
    // request may live.
    if (p.rspChan->try_send(r) != ChanStatus::Ok &&
        p.rspChan->send(std::move(r), p.gone.get(), request_deadline()) != ChanStatus::Ok) {
        tessalLogEvt("Handler gone: client-req-id=%lld, chanID=%lld, lastResponse %d", ll(req), ll(chan), last);
        return -1;
    }
    tessalLogEvt("client-req-id=%lld, chanID=%lld, lastResponse %d, Status '%s'", ll(req), ll(chan), last,
                 st.c_str());
    return 0;
}

int tessalEditConfigRsp(int64_t req, const char *status, int64_t chan, uint32_t commit_id)
{
    std::string st = status ? status : "";
    // A status that is already an error body goes on unchanged and without a commit id.
    if (st.find("zorvane-grpc:errors") != std::string::npos)
        commit_id = 0;
    else
        st = normalise_status(st);
    tessalLogEvt("client-req-id=%lld, Status '%s', chanID 0x%llx, commit-id %u", ll(req), st.c_str(),
                 static_cast<unsigned long long>(chan), commit_id);
    auto [p, found] = chanTable().lockFindChan(chan);
    int rc = -1;
    // Delivered under the lock, but never waiting: the queue has room for
    // the one record an edit brings.
    if (found && p.rspChan->send(ConfigResult{chan, req, st, "", commit_id, 1}, nullptr, Clock::now()) ==
                     ChanStatus::Ok)
        rc = 0;
    chanTable().unlock();
    return rc;
}

int tessalCommitConfigRsp(int64_t req, const char *status, int64_t chan)
{
    std::string st = normalise_status(status ? status : "");
    tessalLogEvt("client-req-id=%lld, Status '%s', chanID 0x%llx", ll(req), st.c_str(),
                 static_cast<unsigned long long>(chan));
    auto [p, found] = chanTable().lockFindChan(chan);
    int rc = -1;
    // A deadline of now makes a full queue fail at once with -1; a wait here would hold the
    // table's mutex.
    if (found && p.rspChan->send(ConfigResult{chan, req, st, "", 0, 1}, nullptr, Clock::now()) == ChanStatus::Ok)
        rc = 0;
    chanTable().unlock();
    if (rc == 0)
        tessalLogEvt("client-req-id=%lld, chanID=%lld, Status '%s'", ll(req), ll(chan), st.c_str());
    return rc;
}

// The queue holds at least one record, so chan_buf at 0 or -5 still gives 1. The edit and commit
// replies depend on that, because they do not wait for room.
ChanRequest::ChanRequest()
    : q_(std::make_shared<RspChan>(static_cast<size_t>(std::max<int64_t>(1, flags().chan_buf)))),
      gone_(std::make_shared<Cancel>())
{
}

// Cancelling wakes a tessalGetRsp that waits on a full queue; it has its own references, so the
// queue and the flag outlive this object for as long as it needs them. After remove() or
// disconnect() entered_ is false, which avoids a second deleteChan and its error trace.
ChanRequest::~ChanRequest()
{
    gone_->cancel();
    if (entered_)
        chanTable().deleteChan(id_);
}

int64_t ChanRequest::open()
{
    id_ = newChanID();
    // The entry shares q_ and gone_ with this object. It must be in the table before the id goes
    // to the front end, since an answer for an unknown id is dropped.
    chanTable().insertChan(id_, tessalChanParam{id_, 0, q_, gone_});
    entered_ = true;
    return id_;
}

void ChanRequest::remove()
{
    if (!entered_)
        return;
    gone_->cancel();
    chanTable().deleteChan(id_);
    entered_ = false;
}

void ChanRequest::disconnect(int64_t req)
{
    if (!entered_)
        return;
    gone_->cancel();
    // Cleared here because tessalRpcDisconnect deletes the entry itself.
    entered_ = false;
    tessalRpcDisconnect(req, id_);
}

WaitEnd wait_reply(RspChan &q, ConfigResult *out, Deadline dl, grpc::ServerContextBase *ctx, LookMemo *memo)
{
    auto start = Clock::now();
    // maybe_ready is just a hint; out is filled once try_recv returns Ok.
    auto ready = [&] { return q.maybe_ready() && q.try_recv(out) == ChanStatus::Ok; };
    auto got = [&] {
        // Delays are noted for received records, not for timeouts or cancellations, so those do
        // not shift the usual time.
        if (memo)
            memo->note_delay(Clock::now() - start);
        return WaitEnd::Record;
    };
    // The front end usually answers within tens of microseconds. Answers
    // that wait for the disk come later: such a wait sleeps until shortly
    // before the usual time and looks from there, so its wake-up does not
    // follow the answer.
    auto usual = memo ? memo->usual() : std::chrono::microseconds(0);
    // A wait with ctx is not treated as late: it has to get to the loop below, where cancellation
    // is polled.
    bool late = usual > kHandlerLook && !ctx;
    if (!late && g_handler_look.look(std::min(dl, start + kHandlerLook), ready, memo))
        return got();
    if (late) {
        // With a usual time of 500us this sleeps until 380us after the start and then looks until
        // 650us. If less than 60us of sleep is left, it looks straight away.
        Deadline at = std::min(dl, start + usual - kLateLead);
        // A sleep shorter than a wake-up takes would only end late.
        if (at - Clock::now() > kLateLead / 2 && q.recv(out, nullptr, at) == ChanStatus::Ok)
            return got();
        if (g_handler_look.look(std::min(dl, start + usual + kLateTail), ready, memo))
            return got();
    }
    for (;;) {
        Deadline step = dl;
        // With ctx the wait is cut into 100ms slices, so a cancellation 250ms into this loop is
        // noticed at about 300ms.
        if (ctx)
            step = std::min(dl, Clock::now() + std::chrono::milliseconds(100));
        ChanStatus s = q.recv(out, nullptr, step);
        if (s == ChanStatus::Ok)
            return got();
        // Tested after the receive, so a record that has arrived wins over a cancellation, and a
        // cancellation wins over the deadline.
        if (ctx && ctx->IsCancelled())
            return WaitEnd::Cancelled;
        if (Clock::now() >= dl)
            return WaitEnd::Timeout;
    }
}

// Keeps the handler pointer without copying the text, so the name must outlive the object, as a
// string literal does.
Trace::Trace(const char *handler, std::string req_id)
    : handler_(handler), id_(std::move(req_id)), start_(std::chrono::steady_clock::now())
{
    tessalLogInfo(" enter %s -- client-req-id=:%s", handler_, id_.c_str());
}

Trace::~Trace()
{
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    char d[64];
    snprintf(d, sizeof d, "%.3fms", static_cast<double>(us.count()) / 1000.0);
    tessalLogInfo(" exit %s -- client-req-id=:%s (%s)", handler_, id_.c_str(), d);
}

void tessalRpcDisconnect(int64_t req, int64_t chan)
{
    // The entry goes first, so answers that come while the client is being closed find no channel
    // and get -1.
    chanTable().deleteChan(chan);
    yfed_client_close(chan);
    tessalLogInfo("client-req-id=%lld, chanID 0x%llx", ll(req), static_cast<unsigned long long>(chan));
}

void tessalRpcCleanup(grpc::ServerContextBase *ctx)
{
    // Request deadlines are plain values here, so there is no timer to stop.
    mdt::tessalDeleteDialinConn(ctx);
}

void tessalCliShowDisconnect(pid_t pid, const std::string &path, bool waited)
{
    // A pid that has been waited for may belong to another process by now, and kill() with 0 or a
    // negative pid would signal a whole group of processes.
    if (waited || pid <= 0)
        return;
    if (kill(pid, SIGKILL) != 0)
        tessalLogInfo("%s(%d): %s", path.c_str(), static_cast<int>(pid), strerror(errno));
}

std::string YangContentCheck(const Json &v)
{
    // Strings, arrays and numbers pass even when empty or zero; of the objects, just {} is
    // refused. A JSON null falls through to the last return.
    if (v.is_string() || v.is_array() || v.is_number())
        return "";
    if (v.is_object())
        return v.empty() ? "YANG JSON request content is empty" : "";
    if (v.is_boolean())
        return std::string("YANG JSON request content is invalid: '") + (v.get<bool>() ? "true" : "false") + "'";
    tessalLogInfo("%s", "Unknown JSON type");
    return "Unknown YANG JSON request type";
}

std::pair<std::string, bool> tessalRecvCompress(const grpc::ServerContextBase &ctx)
{
    // The key may occur several times, hence the range. Metadata values are not null-terminated,
    // so the string is built with its size.
    auto range = ctx.client_metadata().equal_range("grpc-accept-encoding");
    for (auto it = range.first; it != range.second; ++it)
        if (std::string(it->second.data(), it->second.size()) == "gzip")
            return {"gzip", true};
    return {"", false};
}

}  // namespace tessal

extern "C" int tessal_get_rsp(int64_t req, int32_t last, const void *data, uint32_t len, const char *status,
                              int32_t, int64_t chan)
{
    return tessal::tessalGetRsp(req, last, data, len, status, chan);
}

extern "C" int tessal_edit_config_rsp(int64_t req, const char *status, int32_t, int64_t chan, uint32_t commit_id)
{
    return tessal::tessalEditConfigRsp(req, status, chan, commit_id);
}

extern "C" int tessal_commit_config_rsp(int64_t req, const char *status, int32_t, int64_t chan)
{
    return tessal::tessalCommitConfigRsp(req, status, chan);
}
