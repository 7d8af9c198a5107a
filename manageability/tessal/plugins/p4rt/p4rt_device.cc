#include "p4rt_device.h"

#include <google/protobuf/text_format.h>

#include "p4rt_cgo.h"
#include "p4rt_fmt.h"

namespace p4rt {

using tessal::after;
using tessal::ChanStatus;

int EIdCompare(const OptEId &a, const OptEId &b)
{
    if (!a && !b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    if (a->high() != b->high())
        return a->high() < b->high() ? -1 : 1;
    if (a->low() != b->low())
        return a->low() < b->low() ? -1 : 1;
    return 0;
}

OptEId EIdOf(bool present, const p4::v1::Uint128 &v)
{
    if (!present)
        return std::nullopt;
    return v;
}

std::string EIdString(const OptEId &e)
{
    if (!e)
        return "nil";
    std::string s;
    google::protobuf::TextFormat::Printer p;
    p.SetSingleLineMode(true);
    p.PrintToString(*e, &s);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string TxStateString(uint8_t s)
{
    static const char *const n[] = {"P4RT_DEVICE_TX_S_NOT_STARTED", "P4RT_DEVICE_TX_S_UP",
                                    "P4RT_DEVICE_TX_S_CLOSING_SESSIONS", "P4RT_DEVICE_TX_S_EXITED"};
    if (s < 4)
        return n[s];
    return fmt("P4RTServerDeviceTxState(%d)", s);
}

namespace {

// Spare packet-in messages of all devices; a few queues' worth, each with
// room for an ordinary packet at most. Both sides move them in bunches, so
// the lock is taken once per bunch rather than per packet.
constexpr size_t kSpareMsgs = 256;
constexpr size_t kSpareTake = 32;
constexpr size_t kSparePayload = 9216;
std::mutex g_spare_mu;
std::vector<PktMsg> g_spare;  // guarded by g_spare_mu

}  // namespace

PktMsg TakeSparePktMsg()
{
    thread_local std::vector<PktMsg> mine;
    if (mine.empty()) {
        std::lock_guard<std::mutex> g(g_spare_mu);
        size_t n = std::min(kSpareTake, g_spare.size());
        mine.insert(mine.end(), std::make_move_iterator(g_spare.end() - static_cast<long>(n)),
                    std::make_move_iterator(g_spare.end()));
        g_spare.resize(g_spare.size() - n);
    }
    if (!mine.empty()) {
        PktMsg m = std::move(mine.back());
        mine.pop_back();
        return m;
    }
    auto m = std::make_shared<p4::v1::StreamMessageResponse>();
    m->mutable_packet();
    return m;
}

void KeepSparePktMsgs(std::vector<MsgPtr> *ms)
{
    std::vector<PktMsg> keep;
    for (MsgPtr &m : *ms) {
        // Another holder may still read it; a message not a packet-in or
        // with a big payload is not kept.
        if (m.use_count() != 1 || !m->has_packet() || m->packet().payload().capacity() > kSparePayload)
            continue;
        keep.push_back(std::const_pointer_cast<p4::v1::StreamMessageResponse>(std::move(m)));
    }
    {
        std::lock_guard<std::mutex> g(g_spare_mu);
        size_t n = std::min(keep.size(), kSpareMsgs - std::min(kSpareMsgs, g_spare.size()));
        g_spare.insert(g_spare.end(), std::make_move_iterator(keep.begin()),
                       std::make_move_iterator(keep.begin() + static_cast<long>(n)));
    }
    // Those not kept are freed without the lock.
    ms->clear();
}

// Session.

OptEId P4RTServerSession::GetElectionId()
{
    std::lock_guard<std::mutex> g(session_mu);
    return electionId;
}

void P4RTServerSession::SetElectionId(const OptEId &e)
{
    std::lock_guard<std::mutex> g(session_mu);
    electionId = e;
}

void P4RTServerSession::SetFlag(uint8_t f)
{
    std::lock_guard<std::mutex> g(session_mu);
    flags |= f;
}

void P4RTServerSession::ResetFlag(uint8_t f)
{
    std::lock_guard<std::mutex> g(session_mu);
    flags &= static_cast<uint8_t>(~f);
}

bool P4RTServerSession::GetFlag(uint8_t f)
{
    std::lock_guard<std::mutex> g(session_mu);
    return (flags & f) == f;
}

uint8_t P4RTServerSession::Flags()
{
    std::lock_guard<std::mutex> g(session_mu);
    return flags;
}

bool P4RTServerSession::GetShutdownState()
{
    std::lock_guard<std::mutex> g(session_mu);
    return (flags & (P4RT_SESSION_F_RX_EXITED | P4RT_SESSION_F_TX_ERROR)) != 0;
}

std::string P4RTServerSession::String()
{
    P4RTServerDevice *d = Device.load();
    return fmt("DeviceId(%llu) ElectionId(%s) SessionId(%llu)",
               static_cast<unsigned long long>(d ? d->DeviceInfo.DeviceId : 0), EIdString(GetElectionId()).c_str(),
               static_cast<unsigned long long>(SessionId.load()));
}

uint32_t P4RTServerSession::SendMsgResp(const p4::v1::StreamMessageResponse &m)
{
    if (GetShutdownState()) {
        p4rtTraceString("Session %s RX exited", String().c_str());
        return P4RT_ERROR_RX_EXITED;
    }
    if (p4rt_debug_grpc_active() >= 1)
        p4rtDebug("SendMsgResp(%s) Sending %s", String().c_str(), m.ShortDebugString().c_str());
    TxMsgResp++;
    std::string err;
    if (!Stream->Send(m, &err)) {
        TxMsgRespError++;
        p4rtTraceString("Session %s TX Error %s", String().c_str(), err.c_str());
        SetFlag(P4RT_SESSION_F_TX_ERROR);
        return P4RT_ERROR_TX_SEND;
    }
    return 0;
}

uint32_t P4RTServerSession::SendPkt(const p4::v1::StreamMessageResponse &m)
{
    uint32_t rc = SendMsgResp(m);
    TxPrimaryPkts++;
    if (rc != 0)
        TxPrimaryErrorPkts++;
    return rc;
}

uint32_t P4RTServerSession::SendPkts(std::vector<MsgPtr> ms, size_t *sent)
{
    *sent = 0;
    if (ms.empty())
        return 0;
    uint64_t id = 0;
    size_t n = ms.size();
    if (!PostPkts(&ms, nullptr, &id)) {
        p4rtTraceString("Session %s RX exited", String().c_str());
        TxPrimaryPkts++;
        TxPrimaryErrorPkts++;
        return P4RT_ERROR_RX_EXITED;
    }
    return ReapPkts(id, n, sent, nullptr);
}

bool P4RTServerSession::PostPkts(std::vector<MsgPtr> *ms, std::function<void()> done, uint64_t *id)
{
    if (GetShutdownState())
        return false;
    if (p4rt_debug_grpc_active() >= 1)
        for (const MsgPtr &m : *ms)
            p4rtDebug("SendMsgResp(%s) Sending %s", String().c_str(), m->ShortDebugString().c_str());
    *id = Stream->Post(std::move(*ms), std::move(done));
    return true;
}

uint32_t P4RTServerSession::ReapPkts(uint64_t id, size_t total, size_t *sent, std::vector<MsgPtr> *back)
{
    std::string err;
    size_t n = Stream->Reap(id, &err, back);
    *sent = n;
    // Counted as one SendPkt per packet tried: those sent and the one that failed.
    size_t tried = n < total ? n + 1 : n;
    TxMsgResp += tried;
    TxPrimaryPkts += tried;
    if (n == total)
        return 0;
    TxMsgRespError++;
    TxPrimaryErrorPkts++;
    p4rtTraceString("Session %s TX Error %s", String().c_str(), err.c_str());
    SetFlag(P4RT_SESSION_F_TX_ERROR);
    return P4RT_ERROR_TX_SEND;
}

uint32_t P4RTServerSession::SendClose()
{
    p4rtDebug("Send Close %s", String().c_str());
    p4::v1::StreamMessageResponse m;
    p4::v1::StreamError *e = m.mutable_error();
    e->set_canonical_code(static_cast<int32_t>(grpc::StatusCode::CANCELLED));
    e->set_message("Server Closing Session");
    e->set_code(14);
    return SendMsgResp(m);
}

// Device.

P4RTServerDevice::P4RTServerDevice(uint64_t id, uint32_t node, uint32_t npu, P4RTP4InfoMgr *mgr)
    : DeviceInfo{id, node, npu}, p4InfoMgr(mgr)
{
}

P4RTServerDevice::~P4RTServerDevice() = default;

std::shared_ptr<P4RTServerDevice> P4RTServerDevice::NewP4RTServerDevice(uint64_t id, uint32_t node, uint32_t npu,
                                                                       P4RTP4InfoMgr *mgr)
{
    DeviceRef d(new P4RTServerDevice(id, node, npu, mgr));
    p4rtTraceString("Starting Routine %llu", static_cast<unsigned long long>(id));
    std::unique_lock<std::mutex> lk(d->sessions_mu);
    std::thread([d] { d->task(d); }).detach();
    d->exited_cv.wait(lk, [&] { return d->txShutdown != P4RT_DEVICE_TX_S_NOT_STARTED; });
    return d;
}

std::string P4RTServerDevice::String() const
{
    return fmt("DeviceId(%llu)", static_cast<unsigned long long>(DeviceInfo.DeviceId));
}

bool P4RTServerDevice::GetShutdownState()
{
    std::lock_guard<std::mutex> g(sessions_mu);
    return shutdown;
}

uint8_t P4RTServerDevice::GetTxShutdownState()
{
    std::lock_guard<std::mutex> g(sessions_mu);
    return txShutdown;
}

bool P4RTServerDevice::WaitExited(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lk(sessions_mu);
    return exited_cv.wait_for(lk, limit, [&] { return txShutdown == P4RT_DEVICE_TX_S_EXITED; });
}

SessionRef P4RTServerDevice::getPrimarySessionInternal()
{
    if (sessions.empty())
        return nullptr;
    const SessionRef &s = sessions.front();
    OptEId e = s->GetElectionId();
    if (e && maxElectionId && EIdCompare(e, maxElectionId) == 0)
        return s;
    return nullptr;
}

SessionRef P4RTServerDevice::getPrimarySession()
{
    std::lock_guard<std::mutex> g(sessions_mu);
    return getPrimarySessionInternal();
}

uint32_t P4RTServerDevice::GetPrimaryElectionId(OptEId *out)
{
    std::lock_guard<std::mutex> g(sessions_mu);
    *out = maxElectionId;
    return getPrimarySessionInternal() ? 0u : static_cast<uint32_t>(P4RT_ERROR_NOT_FOUND);
}

// Hands a request to the task and waits for its answer, bounded: the task
// sends with a time limit, so an answer that does not come within
// kAnswerLimit means the task is wedged and the caller goes on without it.
uint32_t P4RTServerDevice::handToTask(const MsgRef &m, P4RTStream *caller)
{
    if (GetShutdownState())
        return P4RT_ERROR_DEVICE_SHUTDOWN;
    const auto slice = std::chrono::milliseconds(200);
    auto end = tessal::Clock::now() + kAnswerLimit;
    for (;;) {
        if (caller && caller->Cancelled())
            return P4RT_ERROR_RX_EXITED;
        if (GetTxShutdownState() == P4RT_DEVICE_TX_S_EXITED)
            return P4RT_ERROR_DEVICE_SHUTDOWN;
        if (tessal::Clock::now() >= end)
            return P4RT_ERROR_NOT_AVAILABLE;
        DevItem it;
        it.msg = m;
        ChanStatus st = sessionMsgChan.send(std::move(it), nullptr, after(slice));
        if (st == ChanStatus::Ok)
            break;
        if (st == ChanStatus::Closed)
            return P4RT_ERROR_DEVICE_SHUTDOWN;
    }
    auto period_end = tessal::Clock::now() + kAnswerPeriod;
    for (;;) {
        MsgRef ans;
        ChanStatus st = m->Session->TxChan.recv(&ans, nullptr, std::min(period_end, after(slice)));
        if (st == ChanStatus::Ok) {
            if (ans == m)
                return m->RcErr;
            continue;  // a late answer to an earlier request given up on
        }
        if (caller && caller->Cancelled())
            return P4RT_ERROR_RX_EXITED;
        auto now = tessal::Clock::now();
        if (now >= end)
            return P4RT_ERROR_NOT_AVAILABLE;
        if (now >= period_end) {
            if (GetTxShutdownState() == P4RT_DEVICE_TX_S_EXITED)
                return P4RT_ERROR_DEVICE_SHUTDOWN;
            period_end = now + kAnswerPeriod;
        }
    }
}

std::pair<uint32_t, bool> P4RTServerDevice::SessionInsert(const SessionRef &s, const OptEId &eid, P4RTStream *caller)
{
    if (!s)
        return {P4RT_ERROR_INVALID_ARGS, false};
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        P4RTServerDevice *cur = s->Device.load();
        if (!cur) {
            s->Device = this;
            if (s->SessionId == 0)
                s->SessionId = ++SessionIdCnt;
        } else if (cur != this) {
            p4rtTraceString("Session %s does not belong to device %s", s->String().c_str(), String().c_str());
            return {P4RT_ERROR_INVALID_ARGS, false};
        }
    }
    auto m = std::make_shared<P4RTSessionMsg>();
    m->Session = s;
    m->ElectionId = eid;
    m->Add = true;
    uint32_t rc = handToTask(m, caller);
    return {rc, rc == 0 && m->IsPrimary};
}

uint32_t P4RTServerDevice::SessionRemove(const SessionRef &s)
{
    if (!s)
        return P4RT_ERROR_INVALID_ARGS;
    if (s->Device.load() != this) {
        p4rtTraceString("Session %s does not belong to device %s", s->String().c_str(), String().c_str());
        return P4RT_ERROR_INVALID_ARGS;
    }
    auto m = std::make_shared<P4RTSessionMsg>();
    m->Session = s;
    m->Add = false;
    return handToTask(m, nullptr);
}

// Election, with sessions_mu held.

std::pair<uint32_t, bool> P4RTServerDevice::removeSessionLocked(const SessionRef &s)
{
    if (!s->GetFlag(P4RT_SESSION_F_IN_LIST))
        return {P4RT_ERROR_NOT_FOUND, false};
    for (size_t i = 0; i < sessions.size(); i++) {
        if (sessions[i] != s)
            continue;
        p4rtDebug("Removing at (%zu)", i);
        bool primary = i == 0 && getPrimarySessionInternal() == s;
        sessions.erase(sessions.begin() + static_cast<long>(i));
        s->ResetFlag(P4RT_SESSION_F_IN_LIST);
        return {0, primary};
    }
    s->ResetFlag(P4RT_SESSION_F_IN_LIST);
    return {P4RT_ERROR_NOT_FOUND, false};
}

std::pair<uint32_t, bool> P4RTServerDevice::insertSessionLocked(const SessionRef &s, const OptEId &eid)
{
    if (s->GetFlag(P4RT_SESSION_F_IN_LIST)) {
        uint32_t rc = removeSessionLocked(s).first;
        if (rc != 0 && rc != P4RT_ERROR_NOT_FOUND)
            return {rc, false};
    }
    size_t at = sessions.size();
    if (eid) {
        for (size_t i = 0; i < sessions.size(); i++) {
            int c = EIdCompare(sessions[i]->GetElectionId(), eid);
            if (c == 0)
                return {P4RT_ERROR_ITEM_EXISTS, false};
            if (c < 0) {
                at = i;
                break;
            }
        }
    }
    s->SetElectionId(eid);
    s->ElectIdChanged++;
    p4rtDebug("Inserting %s at (%zu)", s->String().c_str(), at);
    sessions.insert(sessions.begin() + static_cast<long>(at), s);
    s->SetFlag(P4RT_SESSION_F_IN_LIST);
    if (!eid) {
        s->SetFlag(P4RT_SESSION_F_NO_ELECTION_ID);
        return {0, false};
    }
    s->ResetFlag(P4RT_SESSION_F_NO_ELECTION_ID);
    if (at == 0 && (!maxElectionId || EIdCompare(maxElectionId, eid) <= 0)) {
        maxElectionId = eid;
        return {0, true};
    }
    return {0, false};
}

p4::v1::StreamMessageResponse P4RTServerDevice::arbitrationReplyLocked(const SessionRef &s)
{
    p4::v1::StreamMessageResponse r;
    p4::v1::MasterArbitrationUpdate *a = r.mutable_arbitration();
    a->set_device_id(DeviceInfo.DeviceId);
    if (maxElectionId)
        *a->mutable_election_id() = *maxElectionId;
    SessionRef p = getPrimarySessionInternal();
    google::rpc::Status *st = a->mutable_status();
    if (p == s) {
        st->set_code(static_cast<int32_t>(grpc::StatusCode::OK));
        st->set_message("Is primary");
    } else {
        st->set_code(static_cast<int32_t>(p ? grpc::StatusCode::ALREADY_EXISTS : grpc::StatusCode::NOT_FOUND));
        st->set_message("Is not primary");
    }
    return r;
}

// Election walk: device task only; sends with no lock held. The list cannot
// change between the lock's release and its retaking, because only this
// task changes it.

uint32_t P4RTServerDevice::notifySession(const SessionRef &s)
{
    p4::v1::StreamMessageResponse r;
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        r = arbitrationReplyLocked(s);
    }
    p4rtDebug("notifySession Sending %s", r.ShortDebugString().c_str());
    uint32_t rc = s->SendMsgResp(r);
    if (rc != 0)
        p4rtTraceString("notifySession %s: %s", s->String().c_str(), P4RTErrorString(rc).c_str());
    else
        p4rtDebug("notifySession %s %s", s->String().c_str(), r.arbitration().status().ShortDebugString().c_str());
    return rc;
}

void P4RTServerDevice::tellAll(size_t from)
{
    std::vector<SessionRef> targets;
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        for (size_t i = from; i < sessions.size(); i++)
            targets.push_back(sessions[i]);
    }
    std::vector<SessionRef> gone;
    for (const SessionRef &s : targets)
        if (notifySession(s) != 0 || s->GetShutdownState())
            gone.push_back(s);
    std::lock_guard<std::mutex> g(sessions_mu);
    for (const SessionRef &s : gone)
        removeSessionLocked(s);
}

std::pair<uint32_t, bool> P4RTServerDevice::walkAdd(const SessionRef &s, const OptEId &eid)
{
    std::pair<uint32_t, bool> r;
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        r = insertSessionLocked(s, eid);
    }
    if (r.first != 0) {
        p4rtTraceError("%s Could not insert %s new Eid(%s)", String().c_str(), s->String().c_str(),
                       EIdString(eid).c_str());
        return r;
    }
    uint32_t rc = notifySession(s);
    if (rc != 0) {
        std::pair<uint32_t, bool> rm;
        {
            std::lock_guard<std::mutex> g(sessions_mu);
            rm = removeSessionLocked(s);
        }
        // A primary that could not be told leaves the device without one
        // until the next election; the others learn it.
        if (rm.second)
            electAfterPrimaryLeft();
        return {rc, false};
    }
    if (!r.second) {
        p4rtDebug("Added session is not Primary");
        return r;
    }
    NewPrimary++;
    p4rtDebug("Arbitration(%llu) Add Elected New primary: %s", static_cast<unsigned long long>(DeviceInfo.DeviceId),
              s->String().c_str());
    tellAll(1);
    return r;
}

void P4RTServerDevice::electAfterPrimaryLeft()
{
    for (;;) {
        SessionRef p;
        {
            std::lock_guard<std::mutex> g(sessions_mu);
            if (sessions.empty())
                return;
            p = getPrimarySessionInternal();
        }
        if (!p) {
            tellAll(0);
            return;
        }
        uint32_t rc = notifySession(p);
        if (rc == 0) {
            NewPrimary++;
            p4rtDebug("Arbitration(%llu) Del Elected New primary: %s",
                      static_cast<unsigned long long>(DeviceInfo.DeviceId), p->String().c_str());
            tellAll(1);
            return;
        }
        p4rtDebug("Primary Election (%llu) Error: %s", static_cast<unsigned long long>(DeviceInfo.DeviceId),
                  P4RTErrorString(rc).c_str());
        std::lock_guard<std::mutex> g(sessions_mu);
        removeSessionLocked(p);
    }
}

uint32_t P4RTServerDevice::walkRemove(const SessionRef &s)
{
    std::pair<uint32_t, bool> r;
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        r = removeSessionLocked(s);
    }
    if (r.first != 0)
        return r.first;
    if (!r.second) {
        p4rtDebug("Removed session was not Primary");
        return 0;
    }
    electAfterPrimaryLeft();
    return 0;
}

void P4RTServerDevice::serviceSessionMsg(const MsgRef &m)
{
    p4rtDebug("Servicing Session Msg DeviceId (%llu)", static_cast<unsigned long long>(DeviceInfo.DeviceId));
    if (m->Resp) {
        m->RcErr = m->Session->SendMsgResp(*m->Resp);
    } else if (m->Add) {
        auto r = walkAdd(m->Session, m->ElectionId);
        m->RcErr = r.first;
        m->IsPrimary = r.second;
    } else {
        m->RcErr = walkRemove(m->Session);
    }
    // The waiter may have given up: the answer is dropped rather than wait.
    m->Session->TxChan.send(m, nullptr, tessal::Clock::now());
}

void P4RTServerDevice::serviceTxQueue(std::vector<MsgPtr> run)
{
    size_t at = 0;
    while (at < run.size()) {
        SessionRef p = getPrimarySession();
        if (!p) {
            QDrained += run.size() - at;
            return;
        }
        size_t sent = 0;
        uint32_t rc = p->SendPkts(std::vector<MsgPtr>(run.begin() + static_cast<long>(at), run.end()), &sent);
        if (p4rt_debug_grpc_active() >= 1)
            for (size_t i = at; i < at + sent; i++)
                p4rtDebug("SendMsgResp(%llu) pkt %s", static_cast<unsigned long long>(p->SessionId.load()),
                          run[i]->ShortDebugString().c_str());
        TxPrimaryPkts += sent;
        QRemoved += sent;
        at += sent;
        if (rc == 0)
            return;
        TxPrimaryErrorPkts++;
        // A writer past its time limit may still hold the packets it was
        // given: the next primary gets copies.
        for (size_t i = at; i < run.size(); i++)
            run[i] = std::make_shared<const p4::v1::StreamMessageResponse>(*run[i]);
        walkRemove(p);
    }
}

void P4RTServerDevice::postRun(std::vector<MsgPtr> run)
{
    if (txRuns.size() >= kRunsInFlight)
        reapRun();
    SessionRef p = getPrimarySession();
    if (p && (txRuns.empty() || txRuns.front().s == p)) {
        std::weak_ptr<P4RTServerDevice> w = weak_from_this();
        auto done = [w] {
            if (DeviceRef d = w.lock())
                d->runDoneChan.send(DevItem{}, nullptr, tessal::Clock::now());
        };
        TxRun r;
        r.n = run.size();
        if (p->PostPkts(&run, std::move(done), &r.id)) {
            r.s = std::move(p);
            txRuns.push_back(std::move(r));
            return;
        }
    }
    // No primary, or one that is shut down: after the runs ahead of it, the
    // run goes one packet at a time.
    flushRuns();
    serviceTxQueue(std::move(run));
}

void P4RTServerDevice::reapRun()
{
    TxRun r = std::move(txRuns.front());
    txRuns.pop_front();
    size_t sent = 0;
    std::vector<MsgPtr> back;
    uint32_t rc = r.s->ReapPkts(r.id, r.n, &sent, &back);
    if (p4rt_debug_grpc_active() >= 1)
        for (size_t i = 0; i < sent && i < back.size(); i++)
            p4rtDebug("SendMsgResp(%llu) pkt %s", static_cast<unsigned long long>(r.s->SessionId.load()),
                      back[i]->ShortDebugString().c_str());
    TxPrimaryPkts += sent;
    QRemoved += sent;
    if (rc == 0) {
        KeepSparePktMsgs(&back);
        return;
    }
    TxPrimaryErrorPkts++;
    // What was not sent of this run and of the runs behind it goes on in
    // order; the writer, past its time limit, may still hold the packets it
    // was given: the next primary gets copies.
    std::vector<MsgPtr> rest;
    for (size_t i = sent; i < back.size(); i++)
        rest.push_back(std::make_shared<const p4::v1::StreamMessageResponse>(*back[i]));
    for (TxRun &q : txRuns) {
        std::string err;
        std::vector<MsgPtr> qback;
        size_t n = q.s->Stream->Reap(q.id, &err, &qback);
        // Nothing is written behind a failed batch; should some be, they
        // count as sent.
        TxPrimaryPkts += n;
        QRemoved += n;
        for (size_t i = n; i < qback.size(); i++)
            rest.push_back(std::make_shared<const p4::v1::StreamMessageResponse>(*qback[i]));
    }
    txRuns.clear();
    walkRemove(r.s);
    serviceTxQueue(std::move(rest));
}

void P4RTServerDevice::flushRuns()
{
    while (!txRuns.empty())
        reapRun();
}

void P4RTServerDevice::task(std::shared_ptr<P4RTServerDevice> self)
{
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        txShutdown = P4RT_DEVICE_TX_S_UP;
    }
    exited_cv.notify_all();
    std::vector<tessal::Chan<DevItem> *> chans = {&shutdownChan, &sessionMsgChan, &runDoneChan, &txPktQChan};
    // With the runs in flight at their bound, the packet-ins wait in the
    // queue for a run's end notice rather than the task in a reap: the
    // task sleeps instead of looking on the cores the writer needs, and the
    // next run takes what gathered meanwhile.
    std::vector<tessal::Chan<DevItem> *> full = {&shutdownChan, &sessionMsgChan, &runDoneChan};
    for (;;) {
        size_t which = 0;
        DevItem it;
        if (txRuns.size() >= kRunsInFlight) {
            // A notice is never lost (its channel has room for every run
            // in flight and more); should one be, the oldest run is reaped
            // after a while all the same.
            ChanStatus st = tessal::select_recv(full, &which, &it, nullptr, after(kAnswerPeriod));
            if (st == ChanStatus::Timeout) {
                reapRun();
                continue;
            }
            if (st != ChanStatus::Ok)
                break;
        } else if (tessal::select_recv(chans, &which, &it) != ChanStatus::Ok) {
            break;
        }
        // A session request or the shutdown sees every run before it served,
        // as it would after one packet at a time.
        if (which == 0) {
            flushRuns();
            break;
        }
        if (which == 1) {
            flushRuns();
            serviceSessionMsg(it.msg);
            continue;
        }
        if (which == 2) {
            if (!txRuns.empty())
                reapRun();
            continue;
        }
        // Packet-ins already queued go out as one run, bounded so that the
        // other channels are looked at again soon, handed to the primary's
        // stream behind the runs in flight. They leave the queue's count as
        // they are taken, so the library refills it while runs are written;
        // what is in flight is bounded by the runs instead.
        std::vector<MsgPtr> run;
        run.reserve(kPktRun);
        // The library's debug switch is asked once per run, not per packet.
        bool dbg = p4rt_debug_grpc_active() >= 1;
        run.push_back(std::move(it.pkt));
        txPktQChan.try_recv_many(kPktRun - 1, [&run](DevItem &&x) { run.push_back(std::move(x.pkt)); });
        if (dbg)
            for (size_t i = 0; i < run.size(); i++)
                p4rtDebug("Servicing PktQ Chan (%llu)", static_cast<unsigned long long>(DeviceInfo.DeviceId));
        QSize -= static_cast<int32_t>(run.size());
        postRun(std::move(run));
    }
    p4rtTraceString("Shutting down Tx Routine %s", String().c_str());
    CloseSessions();
    drain();
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        p4InfoMgr->P4RTP4InfoDelete(p4rtP4Info);
        p4rtP4Info.reset();
        txShutdown = P4RT_DEVICE_TX_S_EXITED;
        sessions.clear();
    }
    exited_cv.notify_all();
    p4rtTraceString("Exiting Routine DeviceId(%llu)", static_cast<unsigned long long>(DeviceInfo.DeviceId));
    self.reset();
}

void P4RTServerDevice::CloseSessions()
{
    std::vector<SessionRef> all;
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        txShutdown = P4RT_DEVICE_TX_S_CLOSING_SESSIONS;
        all = sessions;
    }
    for (const SessionRef &s : all)
        s->SendClose();
}

// After the close messages: sessions whose stream has ended leave the list;
// streams still open a second later are ended by the server, so the drain
// always comes to its end.
void P4RTServerDevice::drain()
{
    std::vector<tessal::Chan<DevItem> *> chans = {&sessionMsgChan, &txPktQChan};
    auto cancel_at = tessal::Clock::now() + std::chrono::seconds(1);
    bool cancelled = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(sessions_mu);
            for (size_t i = 0; i < sessions.size();) {
                if (sessions[i]->GetShutdownState() || sessions[i]->Stream->Cancelled()) {
                    sessions[i]->ResetFlag(P4RT_SESSION_F_IN_LIST);
                    sessions.erase(sessions.begin() + static_cast<long>(i));
                } else {
                    i++;
                }
            }
            if (sessions.empty() && QSize.load() <= 0)
                return;
            if (!cancelled && tessal::Clock::now() >= cancel_at) {
                for (const SessionRef &s : sessions)
                    s->Stream->Cancel();
                cancelled = true;
            }
        }
        size_t which = 0;
        DevItem it;
        ChanStatus st = tessal::select_recv(chans, &which, &it, nullptr, after(std::chrono::milliseconds(200)));
        if (st != ChanStatus::Ok)
            continue;
        if (which == 0) {
            it.msg->RcErr = P4RT_ERROR_DEVICE_SHUTDOWN;
            it.msg->Session->TxChan.send(it.msg, nullptr, tessal::Clock::now());
        } else {
            QSize--;
            QDrained++;
        }
    }
}

void P4RTServerDevice::Shutdown()
{
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        if (shutdown) {
            p4rtTraceError("Device Already Shutdown %s", String().c_str());
            return;
        }
        shutdown = true;
        cleanupCachedTableEntries();
    }
    DevItem it;
    shutdownChan.send(std::move(it));
}

}  // namespace p4rt
