// A device's table entries, pipeline configuration, packets and
// device-information snapshot.
#include <cstring>

#include "p4rt_cgo.h"
#include "p4rt_device.h"
#include "p4rt_fmt.h"

namespace p4rt {

using C = grpc::StatusCode;

namespace {

// Log formats here print 64-bit values with %llu, while uint64_t is unsigned long on some
// platforms, so the cast makes argument and format agree on each of them.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The per-update errors of a failed Write travel in the reply's headers.
// A client takes 8 KiB of headers by default and, given a larger block,
// drops its whole connection: a primary whose stream shares it would lose
// its role over one refused batch. Details past this bound (their base64
// text and the other headers stay under 8 KiB) are left out of the reply.
constexpr size_t kMaxWriteDetailsBytes = 5 * 1024;

// The caller's election id must be the live primary's: an id equal to the
// highest ever elected no longer writes once that primary has left.
bool isPrimaryIdLocked(const SessionRef &primary, const OptEId &eid)
{
    // With no primary, or a caller that gave no election id, the answer is false before any
    // comparison. Without the test of eid, an absent id would compare equal to a primary whose own
    // id is absent.
    return primary && eid && EIdCompare(primary->GetElectionId(), eid) == 0;
}

}  // namespace

// Gives pointers into nsTableMap, not copies. They hold only while sessions_mu is held: once it is
// released, a DELETE can erase an entry or an INSERT can change the map. Read and GetCStats
// therefore use the result within the same locked section.
std::vector<const p4::v1::TableEntry *> P4RTServerDevice::loadCachedTableEntries()
{
    std::vector<const p4::v1::TableEntry *> v;
    for (auto &[k, te] : nsTableMap)
        v.push_back(&te);
    return v;
}

size_t P4RTServerDevice::CachedEntries()
{
    std::lock_guard<std::mutex> g(sessions_mu);
    return nsTableMap.size();
}

// Gives a shared reference taken under the lock, so the caller's object stays alive even if a
// later SetForwardingPipelineConfig puts another in its place.
std::shared_ptr<P4RTP4Info> P4RTServerDevice::P4Info()
{
    std::lock_guard<std::mutex> g(sessions_mu);
    return p4rtP4Info;
}

// Marks updates that cannot be written. Keys written earlier in the same
// batch count as cached, so two updates of one key cannot both pass.
void P4RTServerDevice::findAndMarkTableEntries(std::vector<p4::v1::Error> &errs,
                                               const std::vector<const p4::v1::Update *> &updates)
{
    std::map<std::string, bool> batch;  // key -> present after the earlier updates
    for (size_t i = 0; i < updates.size(); i++) {
        const p4::v1::Update *u = updates[i];
        // A refused update gets a non-zero code in errs at its own index. Entries left at the
        // default code 0 count as good, which is what cacheTableEntries and the reply in Write go
        // by.
        if (!u || !u->has_entity()) {
            errs[i] = MakeError(C::INVALID_ARGUMENT, "Updates Entity nil");
            continue;
        }
        // A table entry that is present but has no field set serialises to zero bytes and is
        // refused like a missing one.
        if (!u->entity().has_table_entry() || u->entity().table_entry().ByteSizeLong() == 0) {
            errs[i] = MakeError(C::INVALID_ARGUMENT, "TableEntry nil");
            continue;
        }
        const p4::v1::TableEntry &te = u->entity().table_entry();
        if (te.priority() == 0) {
            errs[i] = MakeError(C::INVALID_ARGUMENT, "Priority field is not set");
            continue;
        }
        std::string key, kerr;
        if (!P4RTGetTableEntryKey(&te, &key, &kerr)) {
            errs[i] = MakeError(C::INVALID_ARGUMENT, "Malformed TableEntry");
            continue;
        }
        auto bit = batch.find(key);
        // The batch's own view of a key wins over the cache. With K not cached, INSERT K, DELETE
        // K, INSERT K all pass: present is false, then true, then false. INSERT K, INSERT K fails
        // on the second with ALREADY_EXISTS. A refused update leaves batch as it was, so it does
        // not affect those after it.
        bool present = bit != batch.end() ? bit->second : nsTableMap.count(key) != 0;
        if (u->type() == p4::v1::Update::INSERT) {
            if (present) {
                errs[i] = MakeError(C::ALREADY_EXISTS, "Entry Already Exists");
                continue;
            }
            batch[key] = true;
        } else if (u->type() == p4::v1::Update::DELETE) {
            if (!present) {
                errs[i] = MakeError(C::NOT_FOUND, "Entry Not Found");
                continue;
            }
            batch[key] = false;
        } else {
            // Reached by MODIFY and by an unspecified type; batch is not changed.
            errs[i] = MakeError(C::UNIMPLEMENTED, "Operation Not Implemented");
        }
    }
}

// Brings nsTableMap in line with what the hardware write took, going by errs, and gives {cached,
// not_cached}. Each update adds to exactly one of the two, so they sum to updates.size(). A DELETE
// that went through counts as cached although it removes an entry. Needs sessions_mu held, and
// errs as long as updates.
std::pair<int, int> P4RTServerDevice::cacheTableEntries(const std::vector<p4::v1::Error> &errs,
                                                        const std::vector<const p4::v1::Update *> &updates)
{
    int cached = 0, not_cached = 0;
    for (size_t i = 0; i < updates.size(); i++) {
        const p4::v1::Update *u = updates[i];
        if (errs[i].canonical_code() != 0) {
            not_cached++;
            continue;
        }
        if (!u || !u->has_entity()) {
            p4rtTraceError("Nil Entity at(%zu) %s", i, u ? u->ShortDebugString().c_str() : "");
            not_cached++;
            continue;
        }
        std::string key, kerr;
        if (!P4RTGetTableEntryKey(&u->entity().table_entry(), &key, &kerr)) {
            p4rtTraceString("%s at(%zu) %s", kerr.c_str(), i, u->ShortDebugString().c_str());
            not_cached++;
            continue;
        }
        if (u->type() == p4::v1::Update::INSERT) {
            // The entry is copied by serialising and parsing it back, so the cached one shares
            // nothing with the request, which ends before the cache does. If either step fails,
            // the map is not touched for this key.
            std::string bytes;
            p4::v1::TableEntry copy;
            if (!SerializeDeterministic(u->entity().table_entry(), &bytes)) {
                p4rtTraceString("TableEntry Marshall error: %s", "serialisation failed");
                not_cached++;
                continue;
            }
            if (!copy.ParseFromString(bytes)) {
                p4rtTraceString("TableEntry Unmarshall error: %s", "parse failed");
                not_cached++;
                continue;
            }
            // Updates are applied in batch order, so for INSERT K followed by DELETE K the map
            // ends without K, as the batch meant.
            nsTableMap[key] = std::move(copy);
            cached++;
        } else if (u->type() == p4::v1::Update::DELETE) {
            nsTableMap.erase(key);
            cached++;
        } else {
            p4rtTraceString("NsTable Update Type Not implemented %s", u->ShortDebugString().c_str());
            not_cached++;
        }
    }
    return {cached, not_cached};
}

// Deletes every cached entry from the hardware by building one batch of DELETE updates and passing
// it through the same P4Info write and cache update as a controller's Write, but without the
// primary check. Needs sessions_mu held.
void P4RTServerDevice::cleanupCachedTableEntries()
{
    // Without a P4Info there is nothing to write the deletes through, so the cache is left alone.
    if (nsTableMap.empty() || !p4rtP4Info)
        return;
    // Sized once, before any address is taken: growing the vector in the loop would move its
    // elements and leave the pointers in ptrs dangling.
    std::vector<p4::v1::Update> dels(nsTableMap.size());
    std::vector<const p4::v1::Update *> ptrs;
    size_t i = 0;
    for (auto &[k, te] : nsTableMap) {
        dels[i].set_type(p4::v1::Update::DELETE);
        *dels[i].mutable_entity()->mutable_table_entry() = te;
        ptrs.push_back(&dels[i]);
        i++;
    }
    std::vector<p4::v1::Error> errs(ptrs.size());
    grpc::Status st;
    int n = p4rtP4Info->Write(DeviceInfo, ptrs, errs, &st);
    // On an error the cache is not updated, so the entries stay listed in nsTableMap.
    if (n < 0 || !st.ok()) {
        p4rtTraceString("P4RT cleanup cached entries error DeviceId(%llu): %s", ull(DeviceInfo.DeviceId),
                        st.error_message().c_str());
        return;
    }
    // The erasing happens here, after the loop over nsTableMap has ended, and works from the
    // copies in dels, so no erased entry is still being read.
    auto [removed, left] = cacheTableEntries(errs, ptrs);
    if (left > 0)
        p4rtTraceString("P4RT could not cleanup cached entries DeviceId(%llu): %d/%d", ull(DeviceInfo.DeviceId),
                        removed, left);
}

// Takes a batch in three steps: findAndMarkTableEntries marks what cannot be written, the P4Info
// writes to the hardware and adds its errors, and cacheTableEntries records what went in. errs
// runs through all three, with errs[i] belonging to updates[i]. Refusals before the first step
// have counters of their own, apart from a shut-down device, which is not counted.
grpc::Status P4RTServerDevice::Write(const google::protobuf::RepeatedPtrField<p4::v1::Update> &updates,
                                     const OptEId &eid, p4::v1::WriteResponse *)
{
    p4rtTraceString("P4RT Write DeviceId(%llu)", ull(DeviceInfo.DeviceId));
    if (updates.empty()) {
        WriteErrCnt++;
        return grpc::Status(C::INVALID_ARGUMENT, "No updates found");
    }
    // These point into the request, which the caller keeps for the length of the call.
    std::vector<const p4::v1::Update *> ptrs;
    for (const p4::v1::Update &u : updates)
        ptrs.push_back(&u);
    std::vector<p4::v1::Error> errs(ptrs.size());
    // Held to the end of the call, across the hardware write. The primary, the pipeline and the
    // cache thus stay the same from the check to the cache update; letting go in between would
    // allow another controller to take over halfway through a batch.
    std::lock_guard<std::mutex> g(sessions_mu);
    if (shutdown)
        return grpc::Status(C::NOT_FOUND, "Invalid device id");
    if (!isPrimaryIdLocked(getPrimarySessionInternal(), eid)) {
        WriteNotPrimaryCnt++;
        return grpc::Status(C::PERMISSION_DENIED, "Not primary");
    }
    if (!p4rtP4Info) {
        WriteFailedPreCnt++;
        return grpc::Status(C::FAILED_PRECONDITION, "ForwardingPipeline Not Set");
    }
    findAndMarkTableEntries(errs, ptrs);
    grpc::Status st;
    int n = p4rtP4Info->Write(DeviceInfo, ptrs, errs, &st);
    // A negative count means the batch as a whole failed: nothing is cached, all its updates count
    // as entry errors, and the status goes back without per-update details.
    if (n < 0) {
        WriteErrCnt++;
        WriteEntriesErrCnt += ptrs.size();
        p4rtTraceError("P4RT Write Error DeviceId(%llu) %s", ull(DeviceInfo.DeviceId), st.error_message().c_str());
        return st;
    }
    // Runs even when st is an error, since some updates of the batch may still have been written.
    // For three updates with one failing, WriteCnt goes up by 1, WriteEntriesCnt by 2 and
    // WriteEntriesErrCnt by 1.
    auto [cached, not_cached] = cacheTableEntries(errs, ptrs);
    WriteCnt++;
    WriteEntriesCnt += static_cast<uint64_t>(cached);
    WriteEntriesErrCnt += static_cast<uint64_t>(not_cached);
    if (st.ok())
        return grpc::Status::OK;
    // gRPC carries rich errors as a serialised google.rpc.Status in the binary details of its own
    // status, so code and message are set in both.
    google::rpc::Status rs;
    rs.set_code(static_cast<int32_t>(st.error_code()));
    rs.set_message(st.error_message());
    size_t failed = 0;
    for (size_t i = 0; i < errs.size(); i++) {
        if (errs[i].canonical_code() != 0) {
            failed++;
            p4rtTraceError("P4RT Write entry(%zu) DeviceId(%llu) Error:%s", i, ull(DeviceInfo.DeviceId),
                           errs[i].message().c_str());
        }
        // Good updates are packed too, with code 0, so that detail i matches update i. If just the
        // second of three updates fails, the client gets three details and finds the failure by
        // its position.
        if (!rs.add_details()->PackFrom(errs[i])) {
            p4rtTraceString("Not expecting details to Error %s", st.error_message().c_str());
            break;
        }
    }
    std::string details;
    rs.SerializeToString(&details);
    // At the bound, 5120 bytes become 6828 characters of base64, which leaves 1364 of the 8192
    // bytes for the other headers. Above it the client still gets the code and the number of
    // failures, but must find out by other means, such as a Read, which updates went in.
    if (details.size() > kMaxWriteDetailsBytes) {
        std::string text = fmt("%zu of %zu updates failed; their details (%zu bytes) are too large to send",
                               failed, errs.size(), details.size());
        p4rtTraceError("P4RT Write DeviceId(%llu) %s", ull(DeviceInfo.DeviceId), text.c_str());
        return grpc::Status(st.error_code(), text);
    }
    return grpc::Status(st.error_code(), st.error_message(), details);
}

grpc::Status P4RTServerDevice::Read(const google::protobuf::RepeatedPtrField<p4::v1::Entity> &entities,
                                    p4::v1::ReadResponse *resp)
{
    p4rtTraceString("P4RT Read DeviceId(%llu)", ull(DeviceInfo.DeviceId));
    std::lock_guard<std::mutex> g(sessions_mu);
    if (shutdown)
        return grpc::Status(C::NOT_FOUND, "Invalid device id");
    if (!p4rtP4Info) {
        ReadFailedPreCnt++;
        return grpc::Status(C::FAILED_PRECONDITION, "ForwardingPipeline Not Set");
    }
    // The cached entries are handed over as pointers, so the lock has to stay held until the
    // answer in resp is complete.
    grpc::Status st = p4rtP4Info->Read(DeviceInfo, entities, loadCachedTableEntries(), resp);
    if (!st.ok()) {
        ReadErrCnt++;
        p4rtTraceError("P4RT Read DeviceId(%llu) %s", ull(DeviceInfo.DeviceId), st.error_message().c_str());
    }
    return st;
}

// Read counts its failures itself but not its successes; a finished read is counted here. The
// number of entities is added only for a good one.
void P4RTServerDevice::CountRead(bool ok, size_t entities)
{
    if (!ok) {
        ReadErrCnt++;
        return;
    }
    ReadCnt++;
    ReadEntriesCnt += entities;
}

// Checks the caller, clones the configuration and, unless it is only verifying, makes a new P4Info
// and swaps it in. A verify needs the primary's election id just as a set does, but changes
// neither the counters for sets nor the stored state once past that check.
grpc::Status P4RTServerDevice::SetForwardingPipelineConfig(const p4::v1::ForwardingPipelineConfig &cfg,
                                                           const OptEId &eid, bool verify_only)
{
    p4rtTraceString("P4RT SetForwardingPipelineConfig DeviceId(%llu)", ull(DeviceInfo.DeviceId));
    std::lock_guard<std::mutex> g(sessions_mu);
    if (shutdown)
        return grpc::Status(C::NOT_FOUND, "Invalid device id");
    if (!isPrimaryIdLocked(getPrimarySessionInternal(), eid)) {
        ConfigNotPrimaryCnt++;
        return grpc::Status(C::PERMISSION_DENIED, "Not primary");
    }
    // The clone is what gets stored in config, so nothing kept by the device points into the
    // request.
    p4::v1::ForwardingPipelineConfig copy;
    grpc::Status st = DeepCloneForwardingPipelineConfig(&cfg, &copy);
    if (!st.ok())
        return st;
    if (verify_only) {
        if (!copy.has_p4info())
            return grpc::Status(C::INVALID_ARGUMENT, "Nil P4Info");
        // The parse runs on a local object, so the pipeline in use and the P4Info manager see
        // nothing of a verify.
        P4RTP4Info probe;
        probe.P4info = copy.p4info();
        return probe.ParseP4Info();
    }
    std::shared_ptr<P4RTP4Info> info;
    // The new P4Info is made before anything old is dropped: if this fails, config and p4rtP4Info
    // still hold the previous pipeline and writes go on with it. A configuration without P4Info is
    // passed as null for the manager to judge.
    st = p4InfoMgr->P4RTP4InfoCreate(copy.has_p4info() ? &copy.p4info() : nullptr, &info);
    if (!st.ok()) {
        ConfigErrCnt++;
        return st;
    }
    ConfigCnt++;
    config = std::move(copy);
    // The old P4Info is given back only now that its successor exists. On a device's first set
    // there is no old one and the pointer passed is null.
    p4InfoMgr->P4RTP4InfoDelete(p4rtP4Info);
    p4rtP4Info = std::move(info);
    return grpc::Status::OK;
}

grpc::Status P4RTServerDevice::GetForwardingPipelineConfig(int responseType,
                                                           p4::v1::GetForwardingPipelineConfigResponse *resp)
{
    p4rtTraceString("P4RT GetForwardingPipelineConfig DeviceId(%llu)", ull(DeviceInfo.DeviceId));
    std::lock_guard<std::mutex> g(sessions_mu);
    if (shutdown)
        return grpc::Status(C::NOT_FOUND, "Invalid device id");
    // A device with no pipeline yet answers OK and leaves the config in resp unset. This comes
    // before the response type is looked at, so an unknown type is not reported here.
    if (!config)
        return grpc::Status::OK;
    // Fields are cut from a clone because the stored configuration must stay whole for later
    // calls. The cookie is kept for each of the types handled.
    p4::v1::ForwardingPipelineConfig copy;
    grpc::Status st = DeepCloneForwardingPipelineConfig(&*config, &copy);
    if (!st.ok())
        return st;
    using G = p4::v1::GetForwardingPipelineConfigRequest;
    switch (responseType) {
    case G::ALL:
        break;
    case G::COOKIE_ONLY:
        copy.clear_p4info();
        copy.clear_p4_device_config();
        break;
    case G::P4INFO_AND_COOKIE:
        copy.clear_p4_device_config();
        break;
    case G::DEVICE_CONFIG_AND_COOKIE:
        copy.clear_p4info();
        break;
    default:
        // resp is filled only after the switch, so an unknown type leaves it untouched.
        return grpc::Status(C::INVALID_ARGUMENT, "ConfigRequest_ResponseType");
    }
    *resp->mutable_config() = std::move(copy);
    return grpc::Status::OK;
}

namespace {

// Builds the stream error for a packet-out that was not sent, with the packet itself inside so
// that the controller can tell which one it was. It is wrapped as a session message because only
// the device task may send on the stream; Session keeps the session alive until then.
MsgRef GetStreamPktRespError(const SessionRef &s, const p4::v1::PacketOut &pkt, uint32_t err)
{
    auto m = std::make_shared<P4RTSessionMsg>();
    m->Session = s;
    p4::v1::StreamMessageResponse r;
    p4::v1::StreamError *e = r.mutable_error();
    // The code for every reason not named below. A packet of 40 bytes gives P4RT_ERROR_PACKET_LEN
    // and so INVALID_ARGUMENT.
    C code = C::INVALID_ARGUMENT;
    if (err == P4RT_ERROR_SESSION_NOT_PRIMARY)
        code = C::PERMISSION_DENIED;
    else if (err == P4RT_ERROR_FAILED_PRECONDITION)
        code = C::FAILED_PRECONDITION;
    else if (err == P4RT_ERROR_NOT_AVAILABLE)
        code = C::UNAVAILABLE;
    e->set_canonical_code(static_cast<int32_t>(code));
    e->set_message(P4RTErrorString(err));
    *e->mutable_packet_out()->mutable_packet_out() = pkt;
    m->Resp = std::move(r);
    return m;
}

}  // namespace

// Sends a controller's packet-out through the P4Info, or counts the drop and reports it on the
// session's stream. The tests run in order and stop at the first that fails, so a packet adds to
// one reason only, on the session and on the device alike: a short packet from a non-primary
// counts as non-primary.
uint32_t P4RTServerDevice::PacketRxInsert(const SessionRef &s, const p4::v1::PacketOut &pkt)
{
    if (!s || s->Device.load() != this) {
        p4rtTraceError("Session %s Device Mismatch %s ", s ? s->String().c_str() : "nil", String().c_str());
        // This session belongs to another device or to none, so no stream error is made for it
        // here; the caller gets the code alone. The same holds for a device that was shut down.
        return P4RT_ERROR_INVALID_SESSION;
    }
    uint32_t res;
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        if (shutdown) {
            p4rtTraceError("Packet Insert rejected, Device Was Shutdown %s", String().c_str());
            return P4RT_ERROR_DEVICE_SHUTDOWN;
        }
        // Payloads of 60 to 9216 bytes pass, both ends included; 59 and 9217 are refused.
        size_t len = pkt.payload().size();
        if (getPrimarySessionInternal() != s) {
            res = P4RT_ERROR_SESSION_NOT_PRIMARY;
            s->RxNonPrimaryDropPkts++;
            RxNonPrimaryDropPkts++;
        } else if (!p4rtP4Info) {
            res = P4RT_ERROR_FAILED_PRECONDITION;
            s->RxPrimaryFailedPre++;
            RxPrimaryFailedPre++;
        } else if (len < 60 || len > 9216) {
            res = P4RT_ERROR_PACKET_LEN;
            s->RxPktBadLen++;
            RxPktBadLen++;
        } else {
            res = p4rtP4Info->PacketRxInsert(DeviceInfo, pkt);
            if (res == P4RT_ERROR_PACKET_METADATA) {
                s->RxBadMdata++;
                RxBadMdata++;
            } else if (res != 0) {
                s->RxPrimaryDropPkts++;
                RxPrimaryDropPkts++;
            } else {
                s->RxPrimaryPkts++;
                RxPrimaryPkts++;
            }
        }
    }
    if (res == 0)
        return 0;
    // Called after sessions_mu is released, because this can wait for the device task, and the
    // task takes that lock itself; holding it here could leave both waiting. The value returned
    // tells how the handover went, while the reason for the drop reaches the controller in the
    // stream error.
    return handToTask(GetStreamPktRespError(s, pkt, res), s->Stream.get());
}

uint32_t P4RTServerDevice::PacketTxInsert(p4::v1::PacketIn pkt, const P4RTPacketMetadata &md)
{
    auto r = std::make_shared<p4::v1::StreamMessageResponse>();
    // Swap takes over the packet's content instead of copying the payload, leaving pkt empty.
    r->mutable_packet()->Swap(&pkt);
    return PacketTxInsert(std::move(r), md);
}

// Adds the metadata, reserves a place in QSize and then queues the message for the device task. It
// does not look for a primary. On any error the packet is not queued, though its metadata may have
// been added already.
uint32_t P4RTServerDevice::PacketTxInsert(PktMsg r, const P4RTPacketMetadata &md)
{
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        if (shutdown)
            return P4RT_ERROR_DEVICE_SHUTDOWN;
        if (!p4rtP4Info)
            return P4RT_ERROR_FAILED_PRECONDITION;
        p4rtP4Info->PacketTxAddMetadata(r->mutable_packet(), md);
    }
    // A place is taken before the packet is queued, so the queue never
    // holds more than its capacity and the put below never waits.
    int32_t q = QSize.load();
    // A failed exchange reloads q, so the bound is tested again on each turn. With QSize at 99 and
    // two threads both reading 99, one moves it to 100; the other's exchange fails, it sees 100
    // and gives Q_FULL.
    do {
        if (q >= kPktQCap) {
            QFull++;
            return P4RT_ERROR_Q_FULL;
        }
    } while (!QSize.compare_exchange_weak(q, q + 1));
    DevItem it;
    it.pkt = std::move(r);
    // The place is taken, so there is room: a put that never waits, with no
    // waiter of its own to make and register.
    if (txPktQChan.try_send(it) != tessal::ChanStatus::Ok) {
        // The reserved place must be given back, or QSize would stay one too high and the queue
        // would take one packet fewer from then on.
        QSize--;
        QFull++;
        return P4RT_ERROR_Q_FULL;
    }
    QInserted++;
    return 0;
}

// The counters are separate atomics read one after another, so while traffic runs they may be from
// slightly different moments.
void P4RTServerSession::GetCStats(p4rt_session_info_s *si)
{
    si->session_id = SessionId;
    si->election_id_changed = ElectIdChanged;
    si->rx_primary_pkts = RxPrimaryPkts;
    si->rx_primary_drop_pkts = RxPrimaryDropPkts;
    si->rx_primary_failed_pre = RxPrimaryFailedPre;
    si->rx_non_primary_drop_pkts = RxNonPrimaryDropPkts;
    si->rx_pkt_bad_len = RxPktBadLen;
    si->rx_bad_mdata = RxBadMdata;
    si->tx_msg_resp = TxMsgResp;
    si->tx_msg_resp_err = TxMsgRespError;
    si->tx_primary_pkts = TxPrimaryPkts;
    si->tx_primary_error_pkts = TxPrimaryErrorPkts;
    si->flags = Flags();
    // Taken as one copy, so the high and low halves belong to the same id even if it changes
    // meanwhile. With no election id, both fields keep what the caller had in them.
    OptEId e = GetElectionId();
    if (e) {
        si->election_id_high = e->high();
        si->election_id_low = e->low();
    }
    si->rc = 0;
}

// Fills d in stages: ids, counters, then the state guarded by sessions_mu, and last the sessions.
// Without counters it ends after the ids. When a later stage fails, the code is returned with the
// earlier parts already filled in.
zumet P4RTServerDevice::GetCStats(p4rt_device_info_s *d, bool counters)
{
    d->device_id = DeviceInfo.DeviceId;
    d->node_id = DeviceInfo.NodeId;
    d->npu_id = DeviceInfo.NpuId;
    if (!counters) {
        p4rtDebug("Returning without counters for Device(%llu)", ull(DeviceInfo.DeviceId));
        return 0;
    }
    d->new_primary = NewPrimary;
    d->config_cnt = ConfigCnt;
    d->config_err_cnt = ConfigErrCnt;
    d->config_not_prim_cnt = ConfigNotPrimaryCnt;
    d->write_cnt = WriteCnt;
    d->write_err_cnt = WriteErrCnt;
    d->write_not_prim_cnt = WriteNotPrimaryCnt;
    d->write_failed_pre_cnt = WriteFailedPreCnt;
    d->write_entries_cnt = WriteEntriesCnt;
    d->write_entries_err_cnt = WriteEntriesErrCnt;
    d->rx_primary_pkts = RxPrimaryPkts;
    d->rx_primary_drop_pkts = RxPrimaryDropPkts;
    d->rx_primary_failed_pre = RxPrimaryFailedPre;
    d->rx_non_primary_drop_pkts = RxNonPrimaryDropPkts;
    d->rx_pkt_bad_len = RxPktBadLen;
    d->rx_bad_mdata = RxBadMdata;
    d->read_cnt = ReadCnt;
    d->read_err_cnt = ReadErrCnt;
    d->read_failed_pre_cnt = ReadFailedPreCnt;
    d->read_entries_cnt = ReadEntriesCnt;
    d->q_size = QSize;
    d->q_inserted = QInserted;
    d->q_removed = QRemoved;
    d->q_full = QFull;
    d->q_drained = QDrained;
    d->tx_primary_pkts = TxPrimaryPkts;
    d->tx_primary_error_pkts = TxPrimaryErrorPkts;
    // The list is copied under the lock and walked after it is released, so the allocation and the
    // sessions' own locks do not hold up the device. The shared references keep a session alive if
    // it is removed in the meantime.
    std::vector<SessionRef> list;
    SessionRef primary;
    {
        std::lock_guard<std::mutex> g(sessions_mu);
        d->session_id = SessionIdCnt;
        if (maxElectionId) {
            d->max_election_id_high = maxElectionId->high();
            d->max_election_id_low = maxElectionId->low();
        } else {
            p4rtDebug("maxElectionId nil for device(%llu)", ull(DeviceInfo.DeviceId));
        }
        d->tx_state = txShutdown;
        d->shutdown = shutdown ? 1 : 0;
        // ConvertToC reads the cached entries through pointers into nsTableMap, so it has to run
        // before the lock is released.
        if (p4rtP4Info) {
            d->p4_info_hash_value = p4rtP4Info->HashValue;
            d->p4_info_ref_cnt = p4rtP4Info->RefCnt;
            p4rtP4Info->ConvertToC(DeviceInfo, loadCachedTableEntries(), &d->table_info);
        }
        list = sessions;
        primary = getPrimarySessionInternal();
    }
    if (list.empty())
        return 0;
    zumet rc = p4rt_api_device_session_array_alloc(d, static_cast<uint32_t>(list.size()));
    if (rc != 0) {
        p4rtTraceString("Could not alloc sessions Device(%llu)", ull(DeviceInfo.DeviceId));
        return rc;
    }
    for (size_t i = 0; i < list.size(); i++) {
        p4rt_session_info_s *si = p4rt_api_device_session_get_index(d, static_cast<uint32_t>(i));
        if (!si) {
            p4rtTraceString("Could not get session index(%zu) Device(%llu)", i, ull(DeviceInfo.DeviceId));
            return P4RT_RC_NOT_FOUND;
        }
        const SessionRef &s = list[i];
        s->GetCStats(si);
        // Only the first session in the list can be marked, and only if it was the primary when
        // the list was copied; with no primary, none is marked.
        if (i == 0 && s == primary)
            si->primary = 1;
    }
    return 0;
}

}  // namespace p4rt
