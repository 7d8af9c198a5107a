// Interface registrations of the library stand-in. Interface states come
// from the control socket ("intf <name> up|down").
#include <cstring>

#include "sl_api_int.h"

namespace slapi {

namespace {

// Copies the table entry into a new object that the caller owns, so a batch can still be read
// after lib().mu is released and the entry has changed.
std::unique_ptr<sl_api_intf_s> info_of(const std::string &name, const Intf &i)
{
    auto o = std::make_unique<sl_api_intf_s>();
    o->has_name = true;
    o->name = name;
    o->state = i.state;
    o->seq = i.seq;
    return o;
}

// A cb_type of 2 marks a batch that carries notifications. sl_api_intf_reg_batch_process sets 1 on
// the batches it answers with.
sl_api_batch_t event_batch()
{
    auto *b = new sl_api_batch_s(SlKind::Intf);
    b->cb_type = 2;
    return b;
}

}  // namespace

// Call with lib().mu held. This only appends to outs, and the caller passes outs to deliver() once
// the lock is gone.
void notify_intf_locked(const std::string &name, std::vector<Out> &outs)
{
    Lib &l = lib();
    auto it = l.intfs.find(name);
    // An event needs a subscriber, a known interface and notifications switched on for that
    // interface. If one is lacking, nothing is queued and no error is raised.
    if (!l.intf_sub.cb || it == l.intfs.end() || !it->second.enabled)
        return;
    sl_api_batch_t b = event_batch();
    b->intfs.push_back({info_of(name, it->second), 0});
    // The last field is false for an event and true for the answer to a request. An event carries
    // the correlator given at subscription, not that of the request that caused it.
    outs.push_back(Out{l.intf_sub.cb, b, 0, l.intf_sub.corr, false});
}

}  // namespace slapi

using namespace slapi;

extern "C" {

sl_api_batch_t sl_api_intf_reg_batch_ctor(uint32_t count, sl_api_errcode_t *err)
{
    return batch_make({SlKind::Intf, kMaxIntfPerBatch, SL_API_RPC_INTF_TOO_MANY_INTERFACES}, count, err);
}

void sl_api_intf_reg_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_intf_t sl_api_intf_reg_ctor(sl_api_errcode_t *err)
{
    if (err)
        *err = 0;
    return new sl_api_intf_s();
}

void sl_api_intf_reg_dtor(sl_api_intf_t intf)
{
    delete intf;
}

sl_api_errcode_t sl_api_intf_reg_set_interface_name(sl_api_intf_t intf, const char *name)
{
    if (!intf)
        return SL_API_EINVAL;
    // A name of exactly kMaxIntfName characters still passes. On a longer one the object keeps its
    // old name.
    if (name && strlen(name) > kMaxIntfName)
        return SL_API_INTF_INTERFACE_NAME_TOOLONG;
    // A null name is accepted here and clears the name. The entry then fails in processing with
    // SL_API_INTF_INTERFACE_NAME_MISSING.
    intf->has_name = name != nullptr;
    intf->name = name ? name : "";
    return 0;
}

// On success the batch owns intf, so the caller must not delete it as well. On SL_API_EINVAL
// ownership stays with the caller. A nonzero err is stored with the entry, and processing reports
// it instead of looking the interface up.
sl_api_errcode_t sl_api_intf_reg_batch_set_intf(sl_api_batch_t batch, sl_api_intf_t intf, sl_api_errcode_t err)
{
    // A get's key goes into a batch made for no entries.
    if (!batch || batch->kind != SlKind::Intf || batch->intfs.size() >= (batch->capacity ? batch->capacity : 1))
        return SL_API_EINVAL;
    batch->intfs.push_back({std::unique_ptr<sl_api_intf_s>(intf), err});
    return 0;
}

// The return value only tells whether the work was queued; results of the single entries arrive
// through cb. After a return of 0 the queued work uses the batch, so it must stay alive until it
// is answered.
sl_api_errcode_t sl_api_intf_reg_batch_process(sl_api_batch_t batch, uint32_t op, sl_api_batch_cb_t cb,
                                               uint64_t correlator)
{
    if (!batch || batch->kind != SlKind::Intf || op < 1 || op > 7 || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        // Operations 4, 6 and 7 need a registered client. Operations 1 to 3 and 5 are let through,
        // since the first three change the registration and 5 only clears the subscription.
        if (op >= 4 && op != 5 && !lib().intf_registered)
            return SL_API_RPC_INTF_API_CLIENT_NOT_REGISTERED;
    }
    post([batch, op, cb, correlator] {
        Lib &l = lib();
        std::vector<Out> outs;
        {
            std::lock_guard<std::mutex> g(l.mu);
            sl_api_errcode_t err = 0;
            batch->cb_type = 1;
            switch (op) {
            case 1:
            case 3:
                l.intf_registered = true;
                break;
            // Unregistering also ends the subscription and switches every interface off, so a
            // client that registers again starts without notifications.
            case 2:
                l.intf_registered = false;
                l.intf_sub = Subscriber{};
                for (auto &[n, i] : l.intfs)
                    i.enabled = false;
                break;
            case 4:
                l.intf_sub = Subscriber{cb, correlator};
                break;
            case 5:
                l.intf_sub = Subscriber{};
                break;
            default:
                break;
            }
            // Names are collected first so that their events can be queued behind the answer.
            // Without a subscriber nothing is sent for them, so operation 4 has to come before 6
            // for the initial states to arrive.
            std::vector<std::string> now_enabled;
            if (op == 6 || op == 7) {
                // Each entry is judged alone and a failure does not stop the rest. With three
                // entries of which one is unknown, operation 6 enables two, the answer carries
                // SL_API_SOME_ERR, and two events follow if there is a subscriber.
                for (auto &s : batch->intfs) {
                    sl_api_errcode_t res = s.err;
                    if (!res && !s.obj)
                        res = SL_API_EINVAL;
                    else if (!res && !s.obj->has_name)
                        res = SL_API_INTF_INTERFACE_NAME_MISSING;
                    else if (!res) {
                        auto it = l.intfs.find(s.obj->name);
                        if (it == l.intfs.end())
                            res = SL_API_INTF_INTERFACE_NOT_FOUND;
                        else {
                            // Operation 6 enables and 7 disables. Enabling an interface that is
                            // already on succeeds and reports its state again.
                            it->second.enabled = op == 6;
                            if (op == 6)
                                now_enabled.push_back(it->first);
                        }
                    }
                    // An entry without an object has no result field, so its error stays in the
                    // slot.
                    if (s.obj)
                        s.obj->result = res;
                    else
                        s.err = res;
                    if (res)
                        err = SL_API_SOME_ERR;
                }
            }
            outs.push_back(Out{cb, batch, err, correlator, true});
            // Newly enabled interfaces report their state at once.
            for (const std::string &n : now_enabled)
                notify_intf_locked(n, outs);
        }
        // Callbacks run after the lock's scope has ended. lib().mu is not recursive, so a callback
        // that called back into a function taking it would otherwise deadlock.
        deliver(outs);
    });
    return 0;
}

// The batch must hold exactly one entry, whose name is the key. The same batch is then emptied and
// refilled with the interfaces found.
sl_api_errcode_t sl_api_intf_reg_batch_get(sl_api_batch_t batch, uint32_t count, uint8_t get_next,
                                           sl_api_batch_cb_t cb, uint64_t correlator)
{
    if (!batch || batch->kind != SlKind::Intf || batch->intfs.size() != 1 || !batch->intfs[0].obj || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        if (!lib().intf_registered)
            return SL_API_RPC_INTF_API_CLIENT_NOT_REGISTERED;
    }
    post([batch, count, get_next, cb, correlator] {
        Lib &l = lib();
        std::vector<Out> outs;
        {
            std::lock_guard<std::mutex> g(l.mu);
            // The key is copied because clear() destroys the object that holds the name.
            std::string key = batch->intfs[0].obj->name;
            batch->intfs.clear();
            // With interfaces a, b and d, key b gives b first, or d when get_next is set. Key c
            // gives d in both cases, so an unknown name is a starting point and not an error.
            auto it = get_next ? l.intfs.upper_bound(key) : l.intfs.lower_bound(key);
            uint32_t want = count ? count : kMaxIntfPerBatch;
            for (; it != l.intfs.end() && batch->intfs.size() < want; ++it) {
                auto o = info_of(it->first, it->second);
                // A test's per-interface result for this interface's read.
                o->result = fault_of(("sl_api_intf_reg_get_op_result:" + it->first).c_str());
                batch->intfs.push_back({std::move(o), 0});
            }
            // The iterator has already moved past the last entry returned, so eof is exact. With
            // two interfaces, a count of 2 from the first sets it to 1 and a count of 1 leaves it
            // 0.
            batch->eof = it == l.intfs.end() ? 1 : 0;
            outs.push_back(Out{cb, batch, 0, correlator, true});
        }
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_intf_reg_batch_get_eof(sl_api_batch_t batch, uint8_t *eof)
{
    return SL_FIELD_OF(batch, eof, eof);
}

sl_api_errcode_t sl_api_intf_reg_batch_get_intf_count(sl_api_batch_t batch, uint32_t *count)
{
    return slot_count(batch, SlKind::Intf, &sl_api_batch_s::intfs, count);
}

sl_api_intf_t sl_api_intf_reg_batch_get_intf(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return slot_obj(batch, SlKind::Intf, &sl_api_batch_s::intfs, idx, err, SL_API_EINVAL);
}

sl_api_errcode_t sl_api_intf_reg_get_op_result(sl_api_intf_t intf, sl_api_errcode_t *result)
{
    return op_result(intf, result);
}

sl_api_errcode_t sl_api_intf_reg_get_interface_name(sl_api_intf_t intf, char *buf, uint32_t size)
{
    return intf ? copy_text(intf->name, buf, size) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_intf_reg_get_state(sl_api_intf_t intf, uint32_t *state)
{
    return SL_FIELD_OF(intf, state, state);
}

sl_api_errcode_t sl_api_intf_reg_get_sequence_num(sl_api_intf_t intf, uint64_t *seq)
{
    return SL_FIELD_OF(intf, seq, seq);
}

// The count is ignored: the batch starts empty and stats_answer_locked fills it when the request
// is served.
sl_api_batch_t sl_api_intf_reg_global_stats_batch_ctor(uint32_t, sl_api_errcode_t *err)
{
    return batch_make({SlKind::IntfStats}, 0, err);
}

void sl_api_intf_reg_global_stats_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_errcode_t sl_api_intf_reg_get_global_stats(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t correlator)
{
    if (!batch || batch->kind != SlKind::IntfStats || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    post([batch, cb, correlator] {
        Lib &l = lib();
        std::vector<Out> outs;
        {
            std::lock_guard<std::mutex> g(l.mu);
            sl_api_stats_s s;
            s.seq = l.intf_seq;
            for (auto &[n, i] : l.intfs)
                s.vrf_count += i.enabled ? 1 : 0;  // interfaces with notifications on
            stats_answer_locked(l, batch, s);
            outs.push_back(Out{cb, batch, 0, correlator, true});
        }
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_intf_reg_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count)
{
    return sl_api_route_global_stats_batch_get_stats_count(batch, count);
}

sl_api_stats_t sl_api_intf_reg_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx,
                                                            sl_api_errcode_t *err)
{
    return sl_api_route_global_stats_batch_get_stats(batch, idx, err);
}

sl_api_errcode_t sl_api_intf_reg_global_stats_get_sequence_num(sl_api_stats_t stats, uint64_t *seq)
{
    return SL_FIELD_OF(stats, seq, seq);
}

// The number of interfaces with notifications on travels in vrf_count, which
// sl_api_intf_reg_get_global_stats fills.
sl_api_errcode_t sl_api_intf_reg_global_stats_get_intf_reg_count(sl_api_stats_t stats, uint32_t *count)
{
    return SL_FIELD_OF(stats, vrf_count, count);
}

}  // extern "C"
