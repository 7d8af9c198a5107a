// Waking an update group and its send loop: up to eight producer buffers
// per wake, each one table of the group client's FIB walk.
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "fib_upd_msg_encode.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_core_hooks.h"
#include "rib_server_redist.h"
#include "rib_server_redist_fib.h"
#include "rib_server_update_group.h"
#include "rib_stats.h"
#include "rib_trace.h"
#include "rt_check.h"

namespace {
constexpr uint32_t ugs_k_buf_size = 0xc000u;
constexpr int ugs_k_passes = 8;
constexpr long ugs_k_wake_ns = 1000000;  // the bulk-download period
// A leaf due at once would be taken again by the same expiry walk, which
// takes due leaves until none is left: the event manager would see nothing
// else until the group froze or ran dry.
constexpr long ugs_k_wake_min_ns = 20000;
// Wakes a send may start on its own thread, one after another, before it
// leaves the next to the timer and lets its worker go back to its events.
constexpr int ugs_k_direct_max = 16;

// The next wake of a group with data left comes one period after this wake
// began, or after the least delay where packing took the whole period:
// waiting a period from the end would add it to every wake's packing time.
void ugs_wake_timer_rearm(rib_server_ug_t *ug, int64_t began_ns)
{
    if (ug->ug_id == RIB_UG_RCC_BG)
        return;  // as rib_ug_wake_timer_start
    int64_t left = began_ns + ugs_k_wake_ns - rib_timer_now_ns();
    if (left < ugs_k_wake_min_ns)
        left = ugs_k_wake_min_ns;
    if (left > ugs_k_wake_ns)
        left = ugs_k_wake_ns;
    rib_timer_start(ug->wake_timer, rib_timer_period{0, (long)left});
}

// The walk's encoding goes to a buffer of the core the send runs on, warm
// from that core's sends before, and is copied to the producer's buffer
// once the table is let go: the producer's buffers were last read by its
// writer on another core, a transfer per line which the table's lock would
// wait on. One send runs at a time (producer mutex held).
uint8_t *ugs_stage_buffer()
{
    static uint8_t *stage[64];
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= 64)
        return nullptr;
    if (!stage[cpu])
        stage[cpu] = static_cast<uint8_t *>(aligned_alloc(64, ugs_k_buf_size));
    return stage[cpu];
}

// The copy into the producer's buffer: its lines were last read by the
// writer on another core, and this core has no use for them, so streaming
// stores write them without first fetching each one.
void ugs_copy_out(uint8_t *to, const uint8_t *from, size_t n)
{
#ifdef __SSE2__
    size_t i = ((uintptr_t)0 - (uintptr_t)to) & 15;
    if (i > n)
        i = n;
    memcpy(to, from, i);
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + i + 48), d);
    }
    // Ordered before the hand-in: the writer reads what it is handed.
    _mm_sfence();
    memcpy(to + i, from + i, n - i);
#else
    memcpy(to, from, n);
#endif
}

uint32_t ugs_default_tableid()
{
    return rib_core_hooks.welk_get_default_tableid ? rib_core_hooks.welk_get_default_tableid() : 0;
}
}  // namespace

void rib_ug_wake_timer_start(rib_server_ug_t *ug)
{
    if (ug->ug_id == RIB_UG_RCC_BG)
        return;  // paced by a background scan, none of which runs here
    if (!rib_timer_running(ug->wake_timer))
        rib_timer_start(ug->wake_timer, rib_timer_period{0, ugs_k_wake_ns});
}

void rib_ug_wake(rib_server_ug_t *ug)
{
    std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
    if (!(ug->flags & RIB_UG_FLAG_DATA_PENDING)) {
        ug->flags |= RIB_UG_FLAG_DATA_PENDING;
        rib_ug_wake_timer_start(ug);
    }
}

namespace {
// One wake: up to eight buffers. True when the wake ran through its whole
// period with data left and direct allows the next to start at once.
bool ugs_send_wake(uint64_t ug_id, bool direct)
{
    const int64_t began_ns = rib_timer_now_ns();
    bool again = false;
    rib_server_ug_t *ug;
    if (rib_ug_lookup((uint32_t)ug_id, &ug, "rib_ug_send_data") != 0) {
        rib_ug_release("rib_ug_send_data");
        return false;
    }
    rib_ug_lock(ug, "rib_ug_send_data");
    std::unique_lock<std::mutex> pm(rib_fundle_producer_mutex());
    if (rib_fundle_producer_restart()) {
        pm.unlock();
        rib_ug_unlock(ug, "rib_ug_send_data");
        rib_ug_release("rib_ug_send_data");
        return false;
    }
    bool pending = false;
    for (int pass = 0; pass < ugs_k_passes; pass++) {
        // The client first: a group whose client is gone takes no buffer
        // it could not fill.
        rib_client_t *c;
        if (rib_client_lookup(ug->client_id, 1, &c, "rib_ug_send_data") != 0)
            break;
        uint8_t *buf;
        uint32_t hdr;
        bool stop = false;
        {
            std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
            if (ug->ug_notify.freeze_count)
                stop = true;
            else if (producer_get_free_data_buf_desc(ug->ug_id, ugs_k_buf_size, &buf, &hdr) != 0) {
                ug->flags |= RIB_UG_FLAG_WAIT_BUF;
                rib_ug_freeze(ug, RIB_UG_FREEZE_MAX_BUFFERS);
                stop = true;
            } else
                ug->flags &= ~RIB_UG_FLAG_DATA_PENDING;
        }
        if (stop) {
            rib_client_release(c, "rib_ug_send_data");
            break;
        }
        rib_fib_pack_out o{};
        bool eod_needed = true;
        zumet err = 0;
        uint8_t *stage = ugs_stage_buffer();
        int64_t left = rib_server_pack_redist_updates_wrapper(c, stage ? stage : buf + hdr, 1, ugs_k_buf_size,
                                                              ugs_k_buf_size, &o.tableid, &o.prio, &eod_needed,
                                                              &o.data_packed, &o.caught_parent, &o.entries, &err);
        if (stage)
            ugs_copy_out(buf + hdr, stage, (size_t)(ugs_k_buf_size - left));
        o.more = !eod_needed;
        rib_client_release(c, "rib_ug_send_data");
        if (o.caught_parent) {
            // The collection is read-held since the start of the send.
            if (rib_server_ug_t *parent = rib_ug_find(ug->parent_id)) {
                rib_ug_freeze(ug, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
                rib_ug_freeze(parent, RIB_UG_FREEZE_CHILD_CAUGHT_UP);
            } else
                o.caught_parent = false;
        }
        if (!o.data_packed) {
            // Nothing encoded: a bare header goes, and a client still owing
            // data reads on in the next pass, as its wake is not repeated.
            fundle_producer_set_fundle_header(ug->ug_id, ugs_default_tableid(), 4, buf);
            producer_data_send(ug->ug_id, 0, buf);
            ug->last_seq = fundle_producer_last_seq(ug->ug_id);
        } else {
            uint32_t len = (uint32_t)(ugs_k_buf_size - left);
            if (rib_debug_on(RIB_DEBUG_REDIST)) {
                rib_debug_line(RIB_DEBUG_REDIST, "%s: Sending %d non-RCC entries",
                               rib_debug_pre(RIB_DEBUG_REDIST, nullptr), (int)o.entries);
                rib_debug_line(RIB_DEBUG_REDIST, "%s: Sending %s", rib_debug_pre(RIB_DEBUG_REDIST, nullptr), o.xmit);
            }
            fundle_producer_set_fundle_header(
                ug->ug_id, o.tableid, rib_redist_priority_to_fundle_priority((uint32_t)o.prio, o.tableid), buf);
            // A pass of this wake follows: the writer's wake-up may wait
            // for its buffer, one for both.
            if (o.more && pass + 1 < ugs_k_passes)
                producer_data_send_more(ug->ug_id, len, buf);
            else
                producer_data_send(ug->ug_id, len, buf);
            rt_check_data_sent(1, o.entries);  // what the background scan has to match
            ug->last_seq = fundle_producer_last_seq(ug->ug_id);
            rib_server_redist_fib_sent(ug, o.tableid);
        }
        if (o.caught_parent)
            send_caught_parent_msg(ug->ug_id, ug->parent_id);
        if (!o.more)
            break;
        std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
        ug->flags |= RIB_UG_FLAG_DATA_PENDING;
        pending = pass == ugs_k_passes - 1;
    }
    producer_data_wake();
    {
        // The client before the notify lock, in the loop's order: a send
        // started again from here is counted in its statistics.
        rib_client_t *c = nullptr;
        if (rib_client_lookup(ug->client_id, 1, &c, "rib_ug_send_data") != 0)
            c = nullptr;
        {
            std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
            pending = pending || (ug->flags & RIB_UG_FLAG_DATA_PENDING);
            if (pending && !ug->ug_notify.freeze_count && !rib_timer_running(ug->wake_timer)) {
                rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_SEND_START, (uint64_t)ug->ug_id);
                if (c)
                    rib_stats_ug_start_update(&c->stats);
                // The period is over: the timer's round trip (re-arm, its
                // thread's wake-up, the dispatch to a worker) took tens of
                // microseconds a wake. Another timer due goes first.
                again = direct && ug->ug_id != RIB_UG_RCC_BG && rib_timer_now_ns() - began_ns >= ugs_k_wake_ns &&
                        !rib_timer_any_due();
                if (!again)
                    ugs_wake_timer_rearm(ug, began_ns);
            }
        }
        if (c)
            rib_client_release(c, "rib_ug_send_data");
    }
    pm.unlock();
    rib_ug_unlock(ug, "rib_ug_send_data");
    rib_ug_release("rib_ug_send_data");
    return again;
}
}  // namespace

void rib_ug_send_data(uint64_t ug_id)
{
    for (int n = 0; ugs_send_wake(ug_id, n < ugs_k_direct_max); n++) {
    }
}
