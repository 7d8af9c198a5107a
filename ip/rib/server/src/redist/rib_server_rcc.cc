// The route consistency checker: the check producer's callbacks, the
// checker groups' requests and sends, and the RIB's view of requested
// prefixes.
#include "rib_server_rcc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>

#include <mutex>
#include <set>
#include <vector>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_server_redist.h"
#include "rib_server_redist_fib.h"
#include "rib_server_update_group.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
constexpr uint32_t rcc_k_buf_size = 0xc000u;
constexpr int rcc_k_passes = 8;
constexpr zumet rcc_k_no_group = 11;
constexpr zumet rcc_k_bad = RT_CHECK_REASON_BAD;
constexpr uint64_t rcc_k_tp_timer_ran = 0x40400001dULL;
constexpr uint64_t rcc_k_tp_demand_end = 0x40400001eULL;
constexpr uint64_t rcc_k_tp_refused = 0x204000021ULL; /* what, value */

// Group 3's subscriptions change one at a time, each with the check that
// decides it: a scan's end that lets its tables go never undoes a later
// start's subscription. Outermost: taken with no other lock held.
std::mutex rcc_g_sub_mu;
// The kept requests; under the group's lock, then this one.
std::mutex rcc_g_mu;
rt_check_req_t *rcc_g_bg;      // the active background request
// Changes whenever the active background request is set, replaced or
// cleared, and when a start opens the scan: a scan's end ends only the
// request it ran.
uint64_t rcc_g_bg_gen;
// Changes when a start opens the scan: an end letting its scan's tables go
// stops once a later start opened it again.
uint64_t rcc_g_bg_epoch;
// Group 2's on-demand request until its data went: the wake that sent the
// last of it takes it, and its end answers it. Kept until that end, a new
// start would take its place as aborted although its data went.
rt_check_req_t *rcc_g_demand;
// Changes whenever the on-demand request is set or cleared: a start tells
// whether the check it subscribed a table for is still the one kept.
uint64_t rcc_g_demand_gen;
// The generation of the kept table scan once its start subscribed its
// table: a wake before that (another check's end, a change in a table the
// group still holds) would find the table not yet owed and end the scan
// empty, or send another table's routes as its own.
uint64_t rcc_g_demand_ready;
// Group 2's subscriptions change one at a time, each with a look at the
// check kept: a check that went (aborted, replaced or ended) leaves no
// table behind to join the next scan, and never drops the table of the
// scan kept now. Outermost, as group 3's.
std::mutex rcc_g_demand_sub_mu;
// Tables group 2 is subscribed to; under rcc_g_demand_sub_mu. A check that
// went lets its table go only after it cleared its request: a scan that
// starts in between lets it go itself, or would send what that table still
// owes as its own.
std::set<uint32_t> &rcc_g_demand_tables = *new std::set<uint32_t>;
// An error check until its data went: the wake that sent it takes it, and
// its end answers it. Kept until that end, another wake would send it
// again, a new check would take its place as aborted although its data
// went, and an end could take a later check for its own.
rt_check_req_t *rcc_g_error;
uint32_t rcc_g_interval_ms;
// Tables group 3 is registered for. Between scans it holds none: its
// markers would keep the tables' deleted routes from collection.
std::set<uint32_t> &rcc_g_bg_tables = *new std::set<uint32_t>;
// Whether group 3 takes a new table: from a start, before it lists the
// tables, to the scan's end. A table made after the list sees it open
// even before the start subscribed any.
bool rcc_g_bg_open;

const char *rcc_pre() { return rib_debug_pre(RIB_DEBUG_RCC, nullptr); }

std::string rcc_text(const uint8_t *p, uint32_t len)
{
    char b[INET6_ADDRSTRLEN];
    inet_ntop(rib_db_afi() == 1 ? AF_INET : AF_INET6, p, b, sizeof b);
    return std::string(b) + "/" + std::to_string(len);
}

void rcc_refused(const char *what, uint64_t value)
{
    rib_trace(RIB_TRACE_FUNDLE, rcc_k_tp_refused, what, value);
    rib_debug_line(RIB_DEBUG_ERRORS, "%s RCC request refused: %s (%llu)", rcc_pre(), what, (unsigned long long)value);
}

uint32_t rcc_flags(rib_server_ug_t *ug)
{
    std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
    return ug->flags;
}

void rcc_set_flags(rib_server_ug_t *ug, uint32_t set, uint32_t clear)
{
    std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
    ug->flags = (ug->flags | set) & ~clear;
}

bool rcc_bg_running_locked()
{
    return rcc_g_bg && (rcc_g_bg->notice == RT_CHECK_BG_START || rcc_g_bg->notice == RT_CHECK_BG_RESUME);
}

// Group 3 wakes at the scan's pace, and only while a scan runs.
void rcc_bg_timer_start(rib_server_ug_t *ug)
{
    uint32_t ms;
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        if (!rcc_bg_running_locked())
            return;
        ms = rcc_g_interval_ms ? rcc_g_interval_ms : 1;
    }
    if (!rib_timer_running(ug->wake_timer))
        rib_timer_start(ug->wake_timer, rib_timer_period{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L});
}

// Group 2 is made by the first check that needs it, and again after an
// obituary took it with every group but 3: made at start-up, its client
// would take an id that clients expect for themselves.
zumet rcc_ensure_group(uint32_t id)
{
    rib_server_ug_t *ug;
    zumet rc = rib_ug_create_element(id, 0, 0, 1, &ug);
    rib_ug_collection_unlock_write();
    return rc;
}

zumet rcc_subscribe(uint32_t ug_id, uint32_t tableid)
{
    t_producer_cb_params p{};
    p.ug_type = 1;
    p.ug_id = ug_id;
    p.num_ranges = 1;
    p.ranges[0][0] = p.ranges[0][1] = tableid;
    return (zumet)rib_fundle_process_new_ug_create(&p);
}

void rcc_unsubscribe(uint32_t ug_id, uint32_t tableid)
{
    t_producer_unsub_params p{};
    p.ug_id = ug_id;
    p.num_ranges = 1;
    p.ranges[0][0] = p.ranges[0][1] = tableid;
    rib_fundle_process_unsubscribe(&p);
}

// Lets group 2's table go unless the check kept is a scan of that table,
// or a later start let it go already; rcc_g_demand_sub_mu held.
void rcc_demand_unsubscribe(uint32_t tableid)
{
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        if (rcc_g_demand && rcc_g_demand->table_scan && rcc_g_demand->tableid == tableid)
            return;
    }
    if (rcc_g_demand_tables.erase(tableid))
        rcc_unsubscribe(RIB_UG_RCC_ONDEMAND, tableid);
}

struct rcc_end {
    bool bg_done = false;
    uint32_t bg_reason = 0;
    uint64_t bg_gen = 0;  // of the request the scan ran
    bool demand_done = false;
    rt_check_req_t *demand_req = nullptr;  // the on-demand check the wake sent, its end's alone
    // Taken with it: a new start clears the group's counter.
    uint32_t demand_count = 0;
    uint32_t demand_table = 0;
    uint32_t demand_reason = 0;
    bool error_done = false;
    rt_check_req_t *error_req = nullptr;  // the error check the wake sent, its end's alone
    uint32_t error_reason = 0;
};

// One buffer to the checker: 0, or the reason the check ends with when it
// did not go (the checker went or stopped reading): a check short of data
// is never reported done.
uint32_t rcc_send(const rt_check_req_t *req, const uint8_t *p, uint32_t len)
{
    if (rt_check_send_data(req, p, len) == 0)
        return 0;
    rib_debug_line(RIB_DEBUG_ERRORS, "%s RCC data of check %u not sent; the check ends failed", rcc_pre(),
                   (unsigned)req->scan_id);
    return RT_CHECK_REASON_SEND;
}

// Error checks: the RIB's view of the request's prefixes in one buffer.
void rcc_send_error_check(rib_server_ug_t *ug, rt_check_req_t *req, bool single, rcc_end *end)
{
    std::vector<uint8_t> mem(rcc_k_buf_size);
    fib_upd_buf_t *b = fib_upd_msg_encode_buffer_init(mem.data(), mem.size(), rib_db_afi());
    if (!b)
        RIB_NOMEM();
    bool first = !(rcc_flags(ug) & RIB_UG_FLAG_RCC_START_SENT);
    int done = 0, retry = 0;
    uint32_t packed = 0;
    rib_client_t *c;
    zumet rc = 0;
    if (rib_client_lookup(ug->client_id, 1, &c, "rib_ug_send_data") == 0) {
        rc = rib_server_check_rcc_error(req, first && req->label_verify, &done, &retry, &packed, c, ug, b, single);
        rib_client_release(c, "rib_ug_send_data");
    } else
        retry = 1;
    if (!done) {
        fib_upd_msg_encode_buffer_free(b);
        if (retry)
            rib_ug_wake_timer_start(ug);
        return;
    }
    if (rc != 0) {
        fib_upd_msg_encode_buffer_free(b);
        rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT | RIB_UG_FLAG_DATA_PENDING);
        end->demand_done = single;
        end->demand_table = req->tableid;
        end->demand_reason = (uint32_t)rc;
        end->error_done = !single;
        end->error_reason = (uint32_t)rc;
        return;
    }
    if (first) {
        rcc_set_flags(ug, RIB_UG_FLAG_RCC_START_SENT, 0);
        fib_upd_msg_encode_buffer_add_global_flag(b, FIB_UPD_GFLAG_CHECK_START);
        rib_debug_line(RIB_DEBUG_RCC, "%s: Sending error RCC start with %d entries", rcc_pre(), (int)packed);
    }
    fib_upd_msg_encode_buffer_add_global_flag(b, FIB_UPD_GFLAG_CHECK_END | FIB_UPD_GFLAG_CHECK_DATA);
    rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT | RIB_UG_FLAG_DATA_PENDING);
    rib_debug_line(RIB_DEBUG_RCC, "%s: Sending %s RCC end with %d entries", rcc_pre(), "error", (int)packed);
    bool empty = packed == 0 && fib_upd_msg_encode_buffer_get_count(b) <= 1;
    size_t used = fib_upd_msg_encode_buffer_bake_for_fundle(b);
    if (!empty && rib_debug_on(RIB_DEBUG_RCC)) {
        char xmit[128];
        fib_upd_msg_encode_trace_fundle_xmit(b, xmit, sizeof xmit);
        rib_debug_line(RIB_DEBUG_RCC, "%s: Sending %s", rcc_pre(), xmit);
    }
    fib_upd_msg_encode_buffer_free(b);
    uint32_t reason = rcc_send(req, mem.data(), empty ? 0 : (uint32_t)used);
    if (single) {
        end->demand_done = true;
        end->demand_table = req->tableid;
        end->demand_reason = reason;
    } else {
        end->error_done = true;
        end->error_reason = reason;
    }
}

// Frames a table scan's buffer, called by the encoder after encoding with
// the flags present; the flags to add: the first of the check carries the
// start flag, the one after which nothing is pending the end flag. An
// error check's buffer (check-data flag) comes framed by its sender.
uint32_t rib_ug_rcc_send_entries(rib_server_ug_t *ug, uint32_t present, uint32_t entries, bool more)
{
    if (present & FIB_UPD_GFLAG_CHECK_DATA)
        return 0;
    const char *what = ug->ug_id == RIB_UG_RCC_BG ? "bg" : "range";
    uint32_t add = 0;
    if (!(rcc_flags(ug) & RIB_UG_FLAG_RCC_START_SENT)) {
        rcc_set_flags(ug, RIB_UG_FLAG_RCC_START_SENT, 0);
        add |= FIB_UPD_GFLAG_CHECK_START;
        rib_debug_line(RIB_DEBUG_RCC, "%s: Sending %s RCC start with %d entries", rcc_pre(), what, (int)entries);
    }
    if (!more) {
        add |= FIB_UPD_GFLAG_CHECK_END;
        rib_debug_line(RIB_DEBUG_RCC, "%s: Sending %s RCC end with %d entries", rcc_pre(), what, (int)entries);
    }
    return add;
}

struct rcc_scan_pass {
    rib_server_ug_t *ug;
    const rib_fib_pack_out *o;
};
uint32_t rcc_post_encode(uint32_t present, void *ctx)
{
    const auto *p = static_cast<const rcc_scan_pass *>(ctx);
    // A buffer that holds nothing goes nowhere: it starts and ends nothing.
    return p->o->data_packed ? rib_ug_rcc_send_entries(p->ug, present, p->o->entries, p->o->more) : 0;
}

// Table scans: the group client's FIB walk, framed by the check flags.
void rcc_send_scan(rib_server_ug_t *ug, rt_check_req_t *req, rcc_end *end)
{
    bool bg = ug->ug_id == RIB_UG_RCC_BG;
    std::vector<uint8_t> mem(rcc_k_buf_size);
    bool sent_any = false, pending = false;
    for (int pass = 0; pass < rcc_k_passes; pass++) {
        if (rib_ug_freeze_count(ug))
            return;  // a disabled scan waits for its resume
        rcc_set_flags(ug, 0, RIB_UG_FLAG_DATA_PENDING);
        rib_client_t *c;
        if (rib_client_lookup(ug->client_id, 1, &c, "rib_ug_send_data") != 0)
            return;
        rib_fib_pack_out o{};
        rcc_scan_pass framing{ug, &o};
        o.post_encode = rcc_post_encode;
        o.post_ctx = &framing;
        int64_t left = rib_server_redist_pack_fib(c, mem.data(), rcc_k_buf_size, &o);
        rib_client_release(c, "rib_ug_send_data");
        if (!o.data_packed && o.more) {
            pending = true;
            continue;  // a table that is gone: the next one
        }
        if (o.data_packed) {
            ug->check_count += o.entries;
            rib_debug_line(RIB_DEBUG_RCC, "%s: Sending %s", rcc_pre(), o.xmit);
            uint32_t failed = rcc_send(req, mem.data(), (uint32_t)(rcc_k_buf_size - left));
            sent_any = true;
            if (failed) {
                rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT | RIB_UG_FLAG_DATA_PENDING);
                if (bg) {
                    end->bg_done = true;
                    end->bg_reason = failed;
                } else {
                    end->demand_done = true;
                    end->demand_table = req->tableid;
                    end->demand_reason = failed;
                }
                return;
            }
        }
        if (!o.more) {
            // Done; one that had nothing at all to send is done too.
            (void)sent_any;
            rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT);
            if (bg)
                end->bg_done = true;
            else {
                end->demand_done = true;
                end->demand_table = req->tableid;
            }
            return;
        }
        pending = true;
    }
    if (pending) {
        rcc_set_flags(ug, RIB_UG_FLAG_DATA_PENDING, 0);
        if (bg)
            rcc_bg_timer_start(ug);
        else
            rib_ug_wake_timer_start(ug);
    }
}

void rcc_test_point(const char *point)
{
    if (rib_rcc_bg_test_point)
        rib_rcc_bg_test_point(point);
}

void rcc_stop_bg(uint32_t reason, const uint64_t *gen);
void rcc_stop_demand(uint32_t tableid, uint32_t reason, const uint64_t *gen);

// Answers an on-demand check taken from the group, and lets its table go.
// No lock held.
void rcc_demand_close(rt_check_req_t *req, uint32_t reason, uint32_t count)
{
    rcc_test_point("close");
    if (req->table_scan) {
        std::lock_guard<std::mutex> s(rcc_g_demand_sub_mu);
        rcc_demand_unsubscribe(req->tableid);
    }
    rt_check_demand_scan_done(req, reason, count);
    rt_check_req_free(req);
}

void rcc_send_data(uint32_t id)
{
    rib_server_ug_t *ug;
    if (rib_ug_lookup(id, &ug, "rib_ug_send_data") != 0) {
        rib_ug_release("rib_ug_send_data");
        return;
    }
    rib_ug_lock(ug, "rib_ug_send_data");
    rcc_end end;
    rt_check_req_t *req = nullptr;
    int kind = 0;  // 1 error check, 2 single prefix, 3 table scan
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        if (id == RIB_UG_RCC_BG) {
            if (rcc_bg_running_locked())
                req = rcc_g_bg, kind = 3, end.bg_gen = rcc_g_bg_gen;
        } else if (rcc_g_error)
            req = rcc_g_error, kind = 1;
        else if (rcc_g_demand && !rcc_g_demand->table_scan)
            req = rcc_g_demand, kind = 2;
        else if (rcc_g_demand && rcc_g_demand_ready == rcc_g_demand_gen)
            req = rcc_g_demand, kind = 3;
    }
    // The request stays while the group's lock is held: the callbacks that
    // free one take it first.
    if (kind == 3)
        rcc_send_scan(ug, req, &end);
    else if (kind)
        rcc_send_error_check(ug, req, kind == 2, &end);
    else
        rcc_set_flags(ug, 0, RIB_UG_FLAG_DATA_PENDING);  // nothing to send yet: the next check wakes it
    if (end.error_done) {
        // Still the check kept: a new one is set under the group's lock.
        std::lock_guard<std::mutex> g(rcc_g_mu);
        end.error_req = req;
        rcc_g_error = nullptr;
    }
    if (end.demand_done) {
        // All its data went: its end answers it, and a start from here
        // keeps a check of its own.
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            end.demand_req = req;
            rcc_g_demand = nullptr;
            rcc_g_demand_gen++;
        }
        end.demand_count = ug->check_count;
        if (rib_timer_stop_if_running(ug->wake_timer))
            rib_trace(RIB_TRACE_FUNDLE, rcc_k_tp_timer_ran, (uint64_t)end.demand_table);
        rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT | RIB_UG_FLAG_DATA_PENDING);
    }
    rib_ug_unlock(ug, "rib_ug_send_data");
    rib_ug_release("rib_ug_send_data");
    // A finished check ends after the locks are released.
    if (end.bg_done) {
        rcc_test_point("end");
        rcc_stop_bg(end.bg_reason, &end.bg_gen);
        rcc_test_point("ended");
    }
    if (end.error_done) {
        rcc_test_point("sent");
        rt_check_error_check_done(end.error_req, end.error_reason);
        rt_check_req_free(end.error_req);
        rib_ug_lookup(RIB_UG_RCC_ONDEMAND, &ug, "rib_ug_send_data");
        if (ug)
            rib_ug_lock(ug, "rib_ug_send_data");
        bool demand_waits;
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            demand_waits = rcc_g_demand != nullptr;
        }
        if (ug) {
            if (demand_waits)
                rib_ug_wake_timer_start(ug);  // a demand check that waited behind it
            rib_ug_unlock(ug, "rib_ug_send_data");
        }
        rib_ug_release("rib_ug_send_data");
    }
    if (end.demand_done) {
        rcc_test_point("end");
        rib_trace(RIB_TRACE_FUNDLE, rcc_k_tp_demand_end, (uint64_t)end.demand_table);
        rcc_demand_close(end.demand_req, end.demand_reason, end.demand_count);
        rcc_test_point("ended");
    }
}

struct rcc_ids {
    std::vector<uint32_t> ids;
};
int rcc_collect(uint32_t tableid, void *arg)
{
    static_cast<rcc_ids *>(arg)->ids.push_back(tableid);
    return 0;
}
}  // namespace

int rib_server_pack_route_label_verify(fib_upd_buf_t *b, uint32_t scan_id, int single, const rt_check_req_t *req)
{
    uint64_t count = single ? 1 : (req ? req->num_verify : 0);
    uint64_t have = req ? req->num_verify : 0;
    // The count comes from the checker: the request must hold that many
    // entries, and they must fit an empty buffer, or retrying never ends.
    if (count > have) {
        rcc_refused("label-verify entries asked beyond those sent", count);
        return (int)rcc_k_bad;
    }
    uint64_t need = count * FIB_UPD_VERIFY_ENTRY_LEN + 8u;
    if (need + FIB_UPD_HEAD_LEN + FIB_UPD_REC_HEAD_LEN > rcc_k_buf_size) {
        rcc_refused("label-verify entries beyond a buffer", count);
        return (int)rcc_k_bad;
    }
    if (!b)
        return 12;
    return fib_upd_msg_encode_route_label_verify(b, scan_id, (uint32_t)count, count ? req->verify : nullptr);
}

zumet rib_server_check_rcc_error(rt_check_req_t *req, int label_verify, int *done, int *retry, uint32_t *packed,
                                 rib_client_t *c, rib_server_ug_t *ug, fib_upd_buf_t *b, int single)
{
    const char *fn = "rib_server_check_rcc_error";
    *done = 0;
    *retry = 0;
    *packed = 0;
    rib_db_t *db;
    if (rib_db_lookup(req->tableid, &db, 0, fn) != 0) {
        *done = 1;
        return 0;
    }
    rib_debug_line(RIB_DEBUG_RCC, "%s Check data requested", fn);
    rib_pthread_mutex_lock(c->mutex, fn);
    rib_ug_lock(ug, fn);
    zumet rc = 0;
    fib_upd_route_t *cache = nullptr;
    if (rib_ug_freeze_count(ug)) {
        *retry = 1;
    } else if (fib_upd_msg_encode_table(b, req->tableid, 0) != 0) {
        *retry = 1;
    } else {
        int lv = label_verify ? rib_server_pack_route_label_verify(b, req->scan_id, single, req) : 0;
        if (lv == (int)rcc_k_bad) {
            *done = 1;
            rc = rcc_k_bad;
        } else if (lv != 0)
            *retry = 1;
        else {
            uint64_t now = rib_get_timestamp();
            uint32_t max = rib_db_max_prefix_len();
            uint8_t plen = req->plen, prefix[16];
            memcpy(prefix, req->prefix, 16);
            bool more = single ? true : rt_check_get_next_entry(req, &plen, prefix) == 1;
            while (more) {
                if (plen > max) {
                    rcc_refused("prefix length beyond the family's", plen);
                } else if (rib_route_head_t *h = rib_server_db_lookup_exact_route(db, prefix, plen)) {
                    rib_debug_line(RIB_DEBUG_RCC, "%s Prefix=%s", fn, rcc_text(prefix, plen).c_str());
                    uint16_t entries = 0;
                    if (rib_server_redist_pack_fib_route(b, &cache, h, nullptr, nullptr, now, db, &entries, true)) {
                        (*packed)++;
                        // The counter is the on-demand check's, which an error
                        // check sent meanwhile is no part of.
                        if (single)
                            ug->check_count++;
                    } else
                        rib_debug_line(RIB_DEBUG_RCC, "%s: redist_pack_fib returned error for prefix %s", fn,
                                       rcc_text(prefix, plen).c_str());
                } else
                    rib_debug_line(RIB_DEBUG_RCC, "%s Prefix=%s not found", fn, rcc_text(prefix, plen).c_str());
                more = !single && rt_check_get_next_entry(req, &plen, prefix) == 1;
            }
            *done = 1;
        }
    }
    fib_upd_msg_encode_route_free(cache);
    rib_ug_unlock(ug, fn);
    rib_pthread_mutex_unlock(c->mutex, fn);
    rib_db_release(db, fn);
    return rc;
}

void rib_ug_wake_timer_expired(uint64_t ug_id)
{
    if (ug_id == RIB_UG_RCC_ONDEMAND || ug_id == RIB_UG_RCC_BG) {
        rcc_send_data((uint32_t)ug_id);
        rcc_test_point("woken");
    } else
        rib_ug_send_data(ug_id);
}

namespace {
// Subscribes group 3 to a table while the scan is open; a new table only
// when it does not hold it (again false).
void rcc_bg_subscribe(uint32_t tableid, bool again)
{
    std::lock_guard<std::mutex> s(rcc_g_sub_mu);
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        // Closed: between scans group 3 holds no table, the next start
        // takes every one.
        if (!rcc_g_bg_open || (!again && rcc_g_bg_tables.count(tableid)))
            return;
    }
    rib_debug_line(RIB_DEBUG_RCC, "%s: Subscribing to table %#x for BG RCC", rcc_pre(), tableid);
    if (zumet rc = rcc_subscribe(RIB_UG_RCC_BG, tableid); rc != 0) {
        rib_debug_line(RIB_DEBUG_ERRORS, "%s BG RCC subscription of table %#x failed: %#x", rcc_pre(), tableid, rc);
        return;
    }
    std::lock_guard<std::mutex> g(rcc_g_mu);
    rcc_g_bg_tables.insert(tableid);
}

// Lets group 3's tables go, one at a time, while no later start opened the
// scan again (epoch: the scan's). Such a start took every table anew.
void rcc_bg_let_tables_go(uint64_t epoch)
{
    for (;;) {
        std::lock_guard<std::mutex> s(rcc_g_sub_mu);
        uint32_t id;
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            if (rcc_g_bg_epoch != epoch || rcc_g_bg_tables.empty())
                return;
            id = *rcc_g_bg_tables.begin();
            rcc_g_bg_tables.erase(rcc_g_bg_tables.begin());
        }
        rib_debug_line(RIB_DEBUG_RCC, "%s: Unsubscribing to table %#x for BG RCC", rcc_pre(), id);
        rcc_unsubscribe(RIB_UG_RCC_BG, id);
    }
}

// Closes the scan: no table joins it, and its tables go.
void rcc_bg_close()
{
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        rcc_g_bg_open = false;
        epoch = rcc_g_bg_epoch;
    }
    rcc_bg_let_tables_go(epoch);
}
}  // namespace

void rib_ug_bg_rcc_subscribe_table(uint32_t tableid) { rcc_bg_subscribe(tableid, true); }

void rib_ug_bg_rcc_unsubscribe_table(uint32_t tableid)
{
    std::lock_guard<std::mutex> s(rcc_g_sub_mu);
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        if (!rcc_g_bg_tables.erase(tableid))
            return;
    }
    rib_debug_line(RIB_DEBUG_RCC, "%s: Unsubscribing to table %#x for BG RCC", rcc_pre(), tableid);
    rcc_unsubscribe(RIB_UG_RCC_BG, tableid);
}

void (*rib_rcc_bg_test_point)(const char *point);

int rib_ug_start_rcc(rt_check_req_t *req)
{
    // The length comes from the checker and indexes a prefix of the family.
    if (req->plen > rib_db_max_prefix_len()) {
        rcc_refused("prefix length beyond the family's", req->plen);
        return (int)rcc_k_bad;
    }
    if (req->abort) {
        rib_ug_stop_rcc(req->tableid, RT_CHECK_REASON_ABORT);
        rt_check_req_free(req);
        return 0;
    }
    if (rcc_ensure_group(RIB_UG_RCC_ONDEMAND) != 0)
        return (int)rcc_k_no_group;
    rib_server_ug_t *ug;
    if (rib_ug_lookup(RIB_UG_RCC_ONDEMAND, &ug, "rib_ug_start_rcc") != 0) {
        rib_ug_release("rib_ug_start_rcc");
        return (int)rcc_k_no_group;
    }
    rib_ug_lock(ug, "rib_ug_start_rcc");
    rt_check_req_t *old;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        old = rcc_g_demand;
        rcc_g_demand = req;
        gen = ++rcc_g_demand_gen;
    }
    const uint32_t sent = ug->check_count;
    ug->check_count = 0;
    if (old) {
        // One check at a time: the one it replaces ends as aborted, with
        // the counter of what it sent.
        rt_check_demand_scan_done(old, RT_CHECK_REASON_ABORT, sent);
    }
    // The check is the group's from here: another start or an abort may
    // free it once the group is unlocked, so what follows uses copies.
    const bool scan = req->table_scan;
    const uint32_t tableid = req->tableid;
    if (scan) {
        ug->scan_id = req->scan_id;
        ug->rcc_plen = req->plen;
        memcpy(ug->rcc_prefix, req->prefix, 16);
    }
    rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT);
    if (!scan) {
        rcc_set_flags(ug, RIB_UG_FLAG_DATA_PENDING, 0);
        rib_ug_wake_timer_start(ug);
    }
    rib_ug_unlock(ug, "rib_ug_start_rcc");
    rib_ug_release("rib_ug_start_rcc");
    rcc_test_point("demand");
    if (old) {
        if (old->table_scan) {
            std::lock_guard<std::mutex> s(rcc_g_demand_sub_mu);
            rcc_demand_unsubscribe(old->tableid);
        }
        rt_check_req_free(old);
    }
    if (scan) {
        // Registering the table sends it whole; a table the RIB does not
        // know ends the check at once. A check that went before is not
        // subscribed for: its table would join the next scan. One that goes
        // after lets the table go once this is through.
        std::unique_lock<std::mutex> s(rcc_g_demand_sub_mu);
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            if (rcc_g_demand_gen != gen)
                return 0;
        }
        // A table an ended check still holds goes first: what it owes is not this scan's.
        for (auto it = rcc_g_demand_tables.begin(); it != rcc_g_demand_tables.end();) {
            if (*it == tableid) {
                ++it;
                continue;
            }
            rcc_unsubscribe(RIB_UG_RCC_ONDEMAND, *it);
            it = rcc_g_demand_tables.erase(it);
        }
        // Listed before it is asked for: a failure that subscribed it in
        // part is let go by the stop below.
        rcc_g_demand_tables.insert(tableid);
        if (rcc_subscribe(RIB_UG_RCC_ONDEMAND, tableid) != 0 || rib_ug_lookup(RIB_UG_RCC_ONDEMAND, &ug, "rib_ug_start_rcc") != 0) {
            rib_ug_release("rib_ug_start_rcc");
            s.unlock();
            rcc_stop_demand(tableid, 0, &gen);
            return 0;
        }
        rib_ug_lock(ug, "rib_ug_start_rcc");
        bool ours;
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            ours = rcc_g_demand_gen == gen;
            if (ours)
                rcc_g_demand_ready = gen;  // the group's wakes send it from here
        }
        if (ours) {
            rcc_set_flags(ug, RIB_UG_FLAG_DATA_PENDING, 0);
            rib_ug_wake_timer_start(ug);
        }
        rib_ug_unlock(ug, "rib_ug_start_rcc");
        rib_ug_release("rib_ug_start_rcc");
    }
    return 0;
}

int rib_ug_rcc_send_cb(rt_check_req_t *req)
{
    if (rcc_ensure_group(RIB_UG_RCC_ONDEMAND) != 0)
        return (int)rcc_k_no_group;
    rib_server_ug_t *ug;
    if (rib_ug_lookup(RIB_UG_RCC_ONDEMAND, &ug, "rib_ug_rcc_send_cb") != 0) {
        rib_ug_release("rib_ug_rcc_send_cb");
        return (int)rcc_k_no_group;
    }
    rib_ug_lock(ug, "rib_ug_rcc_send_cb");
    rt_check_req_t *old;
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        old = rcc_g_error;
        rcc_g_error = req;
    }
    if (old) {
        // One at a time: the one kept has sent nothing yet, and ends as aborted.
        rt_check_error_check_done(old, RT_CHECK_REASON_ABORT);
        rt_check_req_free(old);
    }
    rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT);
    rib_ug_unlock(ug, "rib_ug_rcc_send_cb");
    rib_ug_release("rib_ug_rcc_send_cb");
    rcc_test_point("stored");
    rcc_send_data(RIB_UG_RCC_ONDEMAND);
    return 0;
}

void rib_ug_bg_rcc_table_changed(uint32_t tableid, int reg)
{
    if (!reg) {
        rib_ug_bg_rcc_unsubscribe_table(tableid);  // its markers would hold the table's routes
        return;
    }
    rcc_bg_subscribe(tableid, false);
}

int rib_ug_rcc_bg_notify(rt_check_req_t *req)
{
    if (req->notice > RT_CHECK_BG_RESUME) {
        rt_check_req_free(req);
        return 0;
    }
    // A scan's wake may still use it until this takes group 3's lock.
    rt_check_req_t *superseded = nullptr;
    if (req->notice == RT_CHECK_BG_START) {
        // Every table of the family joins group 3 (the first creates it);
        // joining again sends a table whole. Open before the list: a table
        // made after it joins by its creation. The scan it replaces is over
        // from here: its end, if it comes now, lets no table go.
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            rcc_g_bg_open = true;
            rcc_g_bg_epoch++;
            rcc_g_bg_gen++;
            superseded = rcc_g_bg;
            rcc_g_bg = nullptr;
        }
        rcc_ids t;
        rib_db_walk_all_tableids(rcc_collect, &t, "rib_ug_rcc_bg_notify");
        rcc_test_point("start");
        for (uint32_t id : t.ids)
            rcc_bg_subscribe(id, true);
    }
    rib_server_ug_t *ug;
    if (rib_ug_lookup(RIB_UG_RCC_BG, &ug, "rib_ug_rcc_bg_notify") != 0) {
        rib_ug_release("rib_ug_rcc_bg_notify");
        rt_check_req_free(superseded);  // no group: no scan ran it
        return (int)rcc_k_no_group;
    }
    rib_ug_lock(ug, "rib_ug_rcc_bg_notify");
    rt_check_req_t *gone = nullptr;
    bool keep = false, start = false;
    auto enable = [&] {
        if (rcc_flags(ug) & RIB_UG_FLAG_BG_DISABLED) {
            rcc_set_flags(ug, 0, RIB_UG_FLAG_BG_DISABLED);
            rib_ug_unfreeze(ug, RIB_UG_FREEZE_RCC_BG);
        }
    };
    switch (req->notice) {
    case RT_CHECK_BG_INTERVAL: {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        rcc_g_interval_ms = req->interval_ms;
        start = rib_timer_stop_if_running(ug->wake_timer) != 0;
        break;
    }
    case RT_CHECK_BG_START:
    case RT_CHECK_BG_RESUME: {
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            gone = rcc_g_bg;
            rcc_g_bg = req;
            rcc_g_bg_gen++;
            rcc_g_interval_ms = req->interval_ms;
        }
        keep = true;
        ug->scan_id = req->scan_id;
        if (req->notice == RT_CHECK_BG_START) {
            ug->check_count = 0;
            rib_server_redist_reset(ug->client_id, 0);
            rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT);
        }
        enable();
        start = true;
        break;
    }
    case RT_CHECK_BG_STOP:
        enable();
        rib_timer_stop_if_running(ug->wake_timer);
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            gone = rcc_g_bg;
            rcc_g_bg = nullptr;
            rcc_g_bg_gen++;
        }
        break;
    case RT_CHECK_BG_DISABLE:
        if (!(rcc_flags(ug) & RIB_UG_FLAG_BG_DISABLED)) {
            rcc_set_flags(ug, RIB_UG_FLAG_BG_DISABLED, 0);
            rib_ug_freeze(ug, RIB_UG_FREEZE_RCC_BG);
        }
        rib_timer_stop_if_running(ug->wake_timer);
        {
            std::lock_guard<std::mutex> g(rcc_g_mu);
            gone = rcc_g_bg;
            rcc_g_bg = nullptr;
            rcc_g_bg_gen++;
        }
        break;
    }
    if (start) {
        rcc_set_flags(ug, RIB_UG_FLAG_DATA_PENDING, 0);
        rcc_bg_timer_start(ug);
    }
    // A kept request belongs to the scan once the group is unlocked: a scan
    // that ends at once frees it, so nothing of it is read after.
    const bool stopped = req->notice == RT_CHECK_BG_STOP;
    const bool started = req->notice == RT_CHECK_BG_START;
    rib_ug_unlock(ug, "rib_ug_rcc_bg_notify");
    rib_ug_release("rib_ug_rcc_bg_notify");
    rcc_test_point("notified");
    if (stopped)
        rcc_bg_close();
    if (started)
        rcc_test_point("started");
    rt_check_req_free(superseded);
    rt_check_req_free(gone);
    if (!keep)
        rt_check_req_free(req);
    return 0;
}

namespace {
// Ends the on-demand check of the table; gen, when given, names the check
// that ended: a later one of the same table, started since, runs on.
void rcc_stop_demand(uint32_t tableid, uint32_t reason, const uint64_t *gen)
{
    rib_server_ug_t *ug;
    if (rib_ug_lookup(RIB_UG_RCC_ONDEMAND, &ug, "rib_ug_stop_rcc") != 0) {
        rib_ug_release("rib_ug_stop_rcc");
        return;
    }
    rib_ug_lock(ug, "rib_ug_stop_rcc");
    rt_check_req_t *req = nullptr;
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        if (reason == RT_CHECK_REASON_ABORT && tableid == 0 && rcc_g_demand)
            tableid = rcc_g_demand->tableid;
        if (reason == RT_CHECK_REASON_ABORT)
            rib_debug_line(RIB_DEBUG_RCC, "%s: RCC Abort received. table=0x%x", rcc_pre(), tableid);
        if (gen && *gen != rcc_g_demand_gen) {
            // Gone since (replaced, aborted or ended): what took it reported it.
        } else if (!rcc_g_demand || !tableid || rcc_g_demand->tableid != tableid) {
            if (reason != RT_CHECK_REASON_ABORT || !rcc_g_demand)
                rib_debug_line(RIB_DEBUG_RCC, "%s: Unexpected %s RCC, table=0x%x", rcc_pre(), "errors", tableid);
        } else {
            req = rcc_g_demand;
            rcc_g_demand = nullptr;
            rcc_g_demand_gen++;
        }
    }
    uint32_t count = ug->check_count;
    if (req && rib_timer_stop_if_running(ug->wake_timer))
        rib_trace(RIB_TRACE_FUNDLE, rcc_k_tp_timer_ran, (uint64_t)tableid);
    if (req)
        rcc_set_flags(ug, 0, RIB_UG_FLAG_RCC_START_SENT | RIB_UG_FLAG_DATA_PENDING);
    rib_ug_unlock(ug, "rib_ug_stop_rcc");
    rib_ug_release("rib_ug_stop_rcc");
    if (req)
        rcc_demand_close(req, reason, count);
}
}  // namespace

void rib_ug_stop_rcc(uint32_t tableid, uint32_t reason) { rcc_stop_demand(tableid, reason, nullptr); }

namespace {
// Ends the background scan: gen, when given, names the request a finished
// scan ran; a later notice that replaced or cleared it owns the scan now,
// and this does nothing.
void rcc_stop_bg(uint32_t reason, const uint64_t *gen)
{
    rib_server_ug_t *ug;
    rib_ug_lookup(RIB_UG_RCC_BG, &ug, "rib_ug_stop_bg_rcc");
    if (ug)
        rib_ug_lock(ug, "rib_ug_stop_bg_rcc");
    rt_check_req_t *req = nullptr;
    bool stale = false;
    uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> g(rcc_g_mu);
        if (gen && *gen != rcc_g_bg_gen) {
            stale = true;
        } else {
            req = rcc_g_bg;
            rcc_g_bg = nullptr;
            rcc_g_bg_gen++;
            rcc_g_bg_open = false;
            epoch = rcc_g_bg_epoch;
        }
    }
    if (ug) {
        if (!stale)
            rib_timer_stop_if_running(ug->wake_timer);
        rib_ug_unlock(ug, "rib_ug_stop_bg_rcc");
    }
    rib_ug_release("rib_ug_stop_bg_rcc");
    if (stale)
        return;
    rcc_test_point("close");
    rcc_bg_let_tables_go(epoch);
    if (req)
        rt_check_bg_scan_done(req, reason);
    rt_check_req_free(req);
}
}  // namespace

void rib_ug_stop_bg_rcc(uint32_t reason) { rcc_stop_bg(reason, nullptr); }

zumet rib_ug_rcc_producer_init(event_mgr *evm)
{
    rt_check_producer_cfg_t cfg{};
    cfg.family = rib_db_afi();
    cfg.evm = evm;
    cfg.start = rib_ug_start_rcc;
    cfg.bg_notify = rib_ug_rcc_bg_notify;
    cfg.send = rib_ug_rcc_send_cb;
    const char *why = "rt_check_producer_init";
    if (rt_check_producer_init(RT_CHECK_PRODUCER_RIB, &cfg, &why) != 0) {
        int e = errno;
        char text[128];
        snprintf(text, sizeof text, "%s: %s", why, strerror(e));
        RIB_ERRMSG(main_init, "rt_check_producer_init", text);
        return (zumet)(e ? e : EINVAL);
    }
    return 0;
}
