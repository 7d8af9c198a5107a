// Feedback cookies: a client's cookie waits until every update group has
// sent the protocol's changes before it and the group's consumers have
// acknowledged the buffer that carried them (forwarding has installed
// them), then goes back to the client as a type-14 record, with the
// routes of the table forwarding refused meanwhile (from the consumers'
// acknowledgements).
//
// The waiting cookies are this file's, under g_fc, which is taken last of
// all locks and never held while another is taken. A cookie names its
// client, table and protocol by id, so one whose protocol went is found out
// and freed at its next expiry. A cookie given after route changes waits
// with its marker at the tail of the highest change queue those changes
// reached; the marker is linked and unlinked only with that table
// write-locked, so the FIB walk that passes it may use the cookie.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_io.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_queue.h"
#include "rib_redist_standin.h"
#include "rib_route_lookup.h"
#include "rib_server_redist.h"
#include "rib_server_update_group.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

namespace {
constexpr uint32_t k_cookie_rec_len = 40;
constexpr uint16_t k_tlv_cookie = 34;
constexpr uint16_t k_upd_cookie = 14;
constexpr uint16_t k_dtl_cookie = 13;
// Refused objects in an answer: TLV 35 {u8 prefix length, u8 object (0 a
// route, 1 an SRv6 locator, 2 an SRv6 SID), u16 text length, u32 0, 16
// prefix bytes, text padded to 8}; TLV 36 {u32 1, u32 0}
// when forwarding refused more than the answer names. An answer names up
// to k_refusals_max; those that do not fit one record go in the records
// after it, every one but the last carrying TLV 37 {u32 1, u32 0} (to be
// continued), so the client takes the cookie as answered once, at the last.
// TLV 38 {u32 1, u32 0}, in every record of an answer that names every
// refusal of the table still standing (a cookie given with nothing
// pending), so the client may take a route not named as installed.
constexpr uint16_t k_tlv_refused = 35, k_tlv_refused_more = 36, k_tlv_continued = 37, k_tlv_whole = 38;
constexpr size_t k_refusals_max = FUNDLE_REFUSALS_KEPT;
constexpr uint32_t k_rearm_ms[] = {1, 5, 25, 125, 625, 3125};

std::mutex g_fc;
// Evaluations, one at a time, taken before any other lock. Two at once
// could each leave a later cookie's timer to the other: one that found an
// earlier cookie not passed re-arms that cookie's timer only, and when the
// other has answered it meanwhile and began before the later cookie came,
// the later one is left with no timer and never answered.
std::mutex g_eval;
uint64_t g_next_id = 1;
// Waiting cookies by id (creation order), and each group's buffer sequence
// that carried a cookie past it: (cookie, group) -> sequence. They live as
// long as the process (never destroyed at exit, while cookies still wait).
std::map<uint64_t, rib_client_feedback_cookies_t *> &g_waiting = *new std::map<uint64_t, rib_client_feedback_cookies_t *>;
std::map<std::pair<uint64_t, uint32_t>, uint32_t> &g_stamps = *new std::map<std::pair<uint64_t, uint32_t>, uint32_t>;
// The waiting cookies of each table, so a buffer sent re-arms only its
// table's: (table, cookie id).
std::set<std::pair<uint32_t, uint64_t>> &g_by_table = *new std::set<std::pair<uint32_t, uint64_t>>;
// What times bound the refusals each waiting cookie names (CLOCK_MONOTONIC,
// as the producer's refusals are stamped), and the refusals each answered
// cookie carries.
struct cookie_times {
    uint64_t born = 0;  // the protocol's first change after its last cookie
    uint64_t prev = 0;  // its last cookie made (0: none)
    uint64_t made = 0;
    uint64_t prev_version = 0;  // the table's version at its last cookie
};
struct refused_answer {
    std::vector<fundle_refusal_t> routes;
    bool more = false;
    bool whole = false;  // names every standing refusal of the table
    size_t named = 0;    // packed already, in records before this one
};
std::map<uint64_t, cookie_times> &g_born = *new std::map<uint64_t, cookie_times>;
std::map<uint64_t, refused_answer> &g_refused = *new std::map<uint64_t, refused_answer>;
// Answered cookies in their client's notify queue until packed or freed:
// a timer of one that expired as it was answered finds it there.
// By id, what names its protocol.
struct notified_ref {
    rib_client_id_t client_id;
    uint32_t tableid;
    uint16_t protoid;
    const void *cproto;
};
std::map<uint64_t, notified_ref> &g_notified = *new std::map<uint64_t, notified_ref>;

uint64_t fc_mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

const char *fc_pre() { return rib_debug_pre(RIB_DEBUG_FIB_FEEDBACK, nullptr); }

// The protocol's cookie counters, in its route-operation record. The
// record is made at the protocol's first cookie (table write-locked, as
// every route operation that makes it); the counters that move later move
// under the client mutex the show reads them under.
rib_stats_route_op_t *fc_counts(rib_client_proto_t *cp) { return cp->stats.route_op; }

// Counts an evaluation of a cookie of the protocol, when it still stands.
void count_evaluation(rib_client_id_t client_id, uint32_t tableid, uint16_t protoid, const void *cproto)
{
    rib_client_t *c;
    if (rib_client_lookup(client_id, 1, &c, "rib_server_redist_feedback_cookie_eval_ugs_timeout") != 0)
        return;
    rib_client_proto_t *cp = rib_client_proto_find(c, tableid, protoid);
    if (cp && cp == cproto) {
        rib_pthread_mutex_lock(c->mutex, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
        if (rib_stats_route_op_t *n = fc_counts(cp))
            n->num_fb_cookies_timeout++;
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
    }
    rib_client_release(c, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
}

void rearm_locked(rib_client_feedback_cookies_t *k, bool reset, const char *from)
{
    if (reset) {
        if (!rib_timer_running(k->timer)) {
            // Its evaluation may be past the test this reason would pass.
            k->kicked = true;
            return;
        }
        rib_timer_stop_if_running(k->timer);
        k->rearm_index = 0;
    }
    if (rib_timer_running(k->timer))
        return;
    uint32_t ms = k_rearm_ms[k->rearm_index];
    rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s re-arming cookie 0x%lx for %d ms cnt %d from %s", fc_pre(),
                   (unsigned long)k->id, (int)ms, (int)k->rearm_count, from);
    rib_timer_start(k->timer, rib_timer_period{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L});
    k->rearm_count++;
    if (k->rearm_index < 5)
        k->rearm_index++;
}

// Unlinks the cookie's marker from the table's change queue (table
// write-locked; db null when the table went, its queues with it).
void marker_out(rib_db_t *db, rib_client_feedback_cookies_t *k)
{
    if (!rib_dtl_is_queued(&k->cookie_marker))
        return;
    if (db && k->priority < RIB_DB_NUM_CHANGEQ)
        rib_server_dtl_remove_middle(&db->changeq[k->priority], &k->cookie_marker);
    else
        k->cookie_marker = rib_dtl_link_t{nullptr, nullptr, (uint16_t)(k->cookie_marker.type & ~RIB_DTL_QUEUED), 0};
}

struct pass_ctx {
    uint64_t id = 0;
    uint32_t value = 0;  // the cookie the client gave
    uint32_t tableid = 0;
    uint32_t priority = 0;
    uint64_t version = 0;
    bool all = true;
    uint64_t since_ns = 0;
    refused_answer refused;  // of the groups that passed, to be sifted (names_refusal)
    // Groups that passed having sent the table whole, acknowledged: their
    // consumers were given every route again since any that went.
    std::vector<uint32_t> whole_ugs;
};

// Whether a cookie's answer names a refusal, so that each is named with
// the cookie of the batches that carried it, once: a route or object
// refused when its buffer came, by the cookie whose span holds its head's
// stamp (the batches since the protocol's last cookie changed it), or,
// changed by no batch since but by the RIB itself (its next hops), by the
// cookie whose versions hold its head's; one no batch carried, an SRv6
// object or one taken out later (its buffer acknowledged before: a gRIBI
// next hop that went), by the first of the protocol's cookies answered
// after it came. A cookie given with nothing pending covers no batch: it
// asks what forwarding holds refused now, every refusal of the table not
// taken back, however long ago it came (earlier cookies named them too).
// Table held.
bool names_refusal(rib_db_t *db, const rib_client_proto_t *cp, const rib_client_feedback_cookies_t *k,
                   const cookie_times &t, const fundle_refusal_t &r)
{
    if (k->priority == 14)
        return true;
    if (r.late || r.object != FUNDLE_REFUSED_ROUTE)
        return r.at_ns > cp->others_named_ns;
    if (r.at_ns < t.born)
        return false;
    const rib_route_head_t *h = db ? rib_server_db_lookup_exact_head(db, r.prefix, r.prefix_len) : nullptr;
    if (!h)
        return false;
    return (uint16_t)(k->epoch_last - h->cookie_epoch) < k->epoch_span ||
           (h->version > t.prev_version && h->version <= k->table_version);
}

// The refusals of r that k names, each object once however many groups
// refused it.
void sift_refusals(rib_db_t *db, rib_client_proto_t *cp, const rib_client_feedback_cookies_t *k,
                   const cookie_times &t, refused_answer &r)
{
    std::set<std::tuple<uint8_t, uint8_t, std::string>> seen;
    uint64_t others_named = cp->others_named_ns;
    auto out = r.routes.begin();
    for (const fundle_refusal_t &x : r.routes)
        if (names_refusal(db, cp, k, t, x) &&
            seen.emplace(x.object, x.prefix_len, std::string((const char *)x.prefix, 16)).second) {
            if (x.late || x.object != FUNDLE_REFUSED_ROUTE || k->priority == 14)
                others_named = std::max(others_named, x.at_ns);
            *out++ = x;
        }
    r.routes.erase(out, r.routes.end());
    cp->others_named_ns = others_named;
}

// One update group (its lock held by the walk): passed when its client
// has no registration of the table, or has sent the cookie's changes and
// its consumers acknowledged that buffer. The checker's groups pass.
int group_passed(rib_server_ug_t *ug, void *arg)
{
    auto *p = static_cast<pass_ctx *>(arg);
    if (ug->ug_id == RIB_UG_RCC_ONDEMAND || ug->ug_id == RIB_UG_RCC_BG)
        return 0;
    rib_client_t *c;
    if (rib_client_lookup(ug->client_id, 0, &c, "rib_server_redist_feedback_cookie_callback") != 0)
        return 0;
    bool sent = true, in_sync = false;
    rib_db_t *db;
    if (rib_db_lookup(p->tableid, &db, 0, "rib_server_redist_feedback_cookie_callback") == 0) {
        rib_pthread_mutex_lock(c->mutex, "rib_server_redist_feedback_cookie_callback");
        const rib_client_redist_table_t *t = c->redist ? rib_redist_tinfo_find(c->redist, p->tableid) : nullptr;
        const rib_route_head_t *h = nullptr;
        sent = !t || rib_feedback_cookie_registration_passed(t, p->priority, p->version, &h);
        in_sync = t && t->priority_outsync == 0;
        if (h && rib_debug_on(RIB_DEBUG_FIB_FEEDBACK)) {
            char pt[80];
            rib_prefix_text(h->prefix, h->prefix_length, pt, sizeof pt);
            const char *slash = strchr(pt, '/');
            if (slash)
                pt[slash - pt] = '\0';
            rib_debug_line(RIB_DEBUG_FIB_FEEDBACK,
                           "%s %s, 0x%p: %s (%d) tableid 0x%x cookie %u db ver %lu, prio %u route %s/%d db ver %lu",
                           fc_pre(), "rib_server_redist_cmp_feedback_cookie_ug_marker", (const void *)t, c->proc_name,
                           c->client_id, p->tableid, p->value, (unsigned long)p->version, p->priority, pt,
                           (int)h->prefix_length, (unsigned long)h->version);
        }
        if (t)
            rib_debug_line(RIB_DEBUG_FIB_FEEDBACK,
                           "%s %s, 0x%p: %s (%d) tableid 0x%x cookie %u db version %lu, prio %u ok %s", fc_pre(),
                           "rib_server_redist_cmp_feedback_cookie_ug_marker", (const void *)t, c->proc_name,
                           c->client_id, p->tableid, p->value, (unsigned long)p->version, p->priority,
                           sent ? "TRUE" : "FALSE");
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_feedback_cookie_callback");
        rib_db_release(db, "rib_server_redist_feedback_cookie_callback");
    }
    rib_client_release(c, "rib_server_redist_feedback_cookie_callback");
    if (!sent) {
        p->all = false;
        return 0x42d2b000;
    }
    // The send loop holds the group's lock from packing to sending, so the
    // buffer that carried the changes has gone out by now.
    uint32_t seq;
    {
        std::lock_guard<std::mutex> g(g_fc);
        auto key = std::make_pair(p->id, ug->ug_id);
        auto it = g_stamps.find(key);
        if (it == g_stamps.end())
            it = g_stamps.emplace(key, ug->last_seq.load()).first;
        seq = it->second;
    }
    const uint32_t acked = fundle_producer_acked_seq(ug->ug_id);
    if (acked < seq) {
        p->all = false;
        return 0x42d2b000;
    }
    if (in_sync && acked >= ug->last_seq.load())
        p->whole_ugs.push_back(ug->ug_id);
    // What the group's consumers refused of the table since the cookie.
    // Few as a rule: a small read first, the whole room only when it is full.
    const size_t had = p->refused.routes.size();
    const size_t room = k_refusals_max - had;
    fundle_refusal_t few[32];
    int more = 0;
    size_t n = fundle_producer_refusals(ug->ug_id, p->tableid, p->since_ns, seq, few, std::min(room, std::size(few)),
                                        &more);
    if (more && n == std::size(few) && room > n) {
        p->refused.routes.resize(had + room);
        n = fundle_producer_refusals(ug->ug_id, p->tableid, p->since_ns, seq, p->refused.routes.data() + had, room,
                                     &more);
        p->refused.routes.resize(had + n);
    } else {
        p->refused.routes.insert(p->refused.routes.end(), few, few + n);
    }
    p->refused.more = p->refused.more || more;
    return 0;
}

void forget_locked(uint64_t id)
{
    auto w = g_waiting.find(id);
    if (w != g_waiting.end()) {
        g_by_table.erase({w->second->tableid, id});
        g_waiting.erase(w);
    }
    for (auto it = g_stamps.lower_bound({id, 0}); it != g_stamps.end() && it->first.first == id;)
        it = g_stamps.erase(it);
    g_born.erase(id);
}

// Moves an answered cookie to its client's queue (client held for writing).
void answer(rib_client_t *c, rib_client_proto_t *cp, rib_client_feedback_cookies_t *k)
{
    rib_pthread_mutex_lock(c->mutex, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
    // This cookie's own entry: equal values are the same entry to the list.
    auto &q = cp->feedback_cookies;
    auto e = std::find_if(q.begin(), q.end(), [&](const rib_feedback_cookie_t &x) { return x.cookie == k->value; });
    if (e != q.end())
        q.erase(e);
    k->queue_type = RIB_FC_QUEUE_CLIENT_NOTIFY;
    k->created_ns = rib_get_timestamp();
    rib_server_dtl_insert_tail(&c->feedback_cookie_q, &k->cookie_marker);
    if (rib_stats_route_op_t *n = fc_counts(cp))
        n->num_fb_cookies_notified++;
    rib_notify_client(c, 1, RIB_DBG_STR_FEEDBACK_COOKIE);
    rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
}
}  // namespace

void (*rib_feedback_cookie_eval_chosen_hook)(uint64_t id) = nullptr;

bool rib_feedback_cookie_registration_passed(const rib_client_redist_table_t *t, uint32_t priority,
                                             uint64_t version, const rib_route_head_t **first_change)
{
    if (first_change)
        *first_change = nullptr;
    // Nothing was pending: the registration must owe nothing at all.
    if (priority < 2 || priority >= RIB_REDIST_LEVELS)
        return t->priority_outsync == 0;
    // The group walks the lower queues before this one, so the first route
    // change after its marker here tells whether the cookie's changes went.
    for (const rib_dtl_link_t *l = t->complete_table.route_markers[priority - 2].next; l; l = l->next)
        if (rib_dtl_kind(l) == RIB_DTL_PROUTE) {
            auto *h = reinterpret_cast<const rib_route_head_t *>(reinterpret_cast<const uint8_t *>(l) -
                                                                 offsetof(rib_route_head_t, link));
            if (first_change)
                *first_change = h;
            return version < h->version;
        }
    return true;
}

rib_client_feedback_cookies_t *rib_feedback_cookie_from_marker(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_client_feedback_cookies_t *>(reinterpret_cast<uint8_t *>(l) -
                                                             offsetof(rib_client_feedback_cookies_t, cookie_marker));
}

void rib_feedback_cookie_free(rib_client_feedback_cookies_t *k)
{
    if (!k)
        return;
    RIB_ASSERT_MSG(!rib_dtl_is_queued(&k->cookie_marker), "cookie marker inserted");
    if (k->timer) {
        rib_timer_stop_if_running(k->timer);
        rib_timer_free(k->timer);
    }
    free(k);
}

void rib_feedback_cookie_alloc_and_insert(rib_db_t *db, rib_client_proto_t *cproto, uint32_t cookie)
{
    auto *k = static_cast<rib_client_feedback_cookies_t *>(calloc(1, sizeof(rib_client_feedback_cookies_t)));
    if (!k) {
        rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s: Failed to allocate client %s cookie %u", fc_pre(),
                       cproto->client ? cproto->client->proc_name : "", cookie);
        return;
    }
    k->cookie_marker.type = (uint32_t)k_dtl_cookie << 1;
    k->tableid = cproto->tableid;
    k->protoid = cproto->protoid;
    k->value = cookie;
    k->client_id = cproto->client ? cproto->client->client_id : RIB_CLIENT_ID_NONE;
    k->cookie_cproto = cproto;
    k->table_version = db->table_version;
    k->priority = cproto->feedback_cookie_q < 2 || cproto->feedback_cookie_q >= RIB_DB_NUM_CHANGEQ
                      ? 14u
                      : cproto->feedback_cookie_q;
    // A cookie behind changes waits for the walk that passes its marker;
    // one behind none waits for nothing but a look at the groups.
    k->rearm_index = k->priority == 14 ? 0 : 5;
    k->queue_type = k->priority == 14 ? 1u : RIB_FC_QUEUE_NONE;
    k->created_ns = rib_get_timestamp();
    {
        std::lock_guard<std::mutex> g(g_fc);
        k->id = g_next_id++;
        k->timer = rib_timer_new(RIB_TIMER_FEEDBACK_COOKIE, k->id);
        if (!k->timer) {
            free(k);
            return;
        }
        g_waiting[k->id] = k;
        // The refusals it names: from the protocol's first change after its
        // last cookie, so a batch sent ahead of the cookie's own is covered;
        // with nothing pending, from its last cookie on.
        const uint64_t now = fc_mono_ns();
        cookie_times &t = g_born[k->id];
        t.born = cproto->refusals_since_ns                         ? cproto->refusals_since_ns
                 : k->priority == 14 && cproto->last_cookie_ns ? cproto->last_cookie_ns
                                                               : now;
        t.prev = cproto->last_cookie_ns;
        t.made = now;
        t.prev_version = cproto->last_cookie_version;
        cproto->last_cookie_version = k->table_version;
        cproto->refusals_since_ns = 0;
        cproto->last_cookie_ns = now;
        // The heads changed since the protocol's last cookie: stamped after
        // its epoch, up to this one's (the first cookie takes every stamp
        // the table gave so far; later ones are the cookies after it).
        k->epoch_last = db->cookie_epoch;
        const uint16_t so_far = (uint16_t)(db->cookie_epoch + 1u);
        k->epoch_span = cproto->has_cookie ? (uint16_t)(db->cookie_epoch - cproto->last_cookie_epoch)
                        : so_far                 ? so_far
                                                 : 0xffffu;
        cproto->last_cookie_epoch = db->cookie_epoch++;
        cproto->has_cookie = true;
        g_by_table.insert({k->tableid, k->id});
        cproto->feedback_cookies.push_back({cookie, k->priority});
        if (k->priority != 14) {
            k->cookie_marker.index = (uint8_t)k->priority;
            rib_server_dtl_insert_tail(&db->changeq[k->priority], &k->cookie_marker);
        }
        rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s 0x%p: Created client %s cookie %u db version %lu,  prio %u (%s)",
                       fc_pre(), (void *)k, cproto->client ? cproto->client->proc_name : "", cookie,
                       (unsigned long)k->table_version, k->priority,
                       k->priority == 14 ? "INVALID!" : "valid");
        rearm_locked(k, false, "rib_feedback_cookie_alloc_and_insert");
    }
    rib_stats_route_op_t *n = rib_stats_route_op_record(&cproto->stats);
    n->num_add_fb_cookies++;
    n->last_fb_cookie_op = k->created_ns;
    // A group that has sent everything before the marker walks on only
    // when woken, and the walk passing the marker is what starts its
    // evaluation: woken as for a change at the queue's tail. The table
    // stays write-locked, so the marker stays where it is.
    if (k->priority != 14)
        rib_notify_preceding_clients(&k->cookie_marker);
}

void rib_feedback_cookie_rearm(rib_client_feedback_cookies_t *k, bool reset, const char *from)
{
    std::lock_guard<std::mutex> g(g_fc);
    if (g_waiting.count(k->id))
        rearm_locked(k, reset, from);
}

void rib_feedback_cookie_rearm_table(uint32_t tableid)
{
    std::lock_guard<std::mutex> g(g_fc);
    for (auto it = g_by_table.lower_bound({tableid, 0}); it != g_by_table.end() && it->first == tableid; ++it)
        rearm_locked(g_waiting.at(it->second), true, "rib_server_redist_handle_feedback_cookie");
}

int rib_fundle_process_acked(const void *)
{
    // A cookie's test waits on its groups' acknowledgements as much as on
    // their sends; the group that acknowledged may hold any table's.
    std::lock_guard<std::mutex> g(g_fc);
    for (auto &[id, k] : g_waiting)
        rearm_locked(k, true, "rib_fundle_process_acked");
    return 0;
}

void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t id)
{
    std::lock_guard<std::mutex> serial(g_eval);
    rib_client_id_t client_id;
    uint32_t tableid;
    uint16_t protoid;
    const void *cproto;
    {
        std::unique_lock<std::mutex> g(g_fc);
        auto it = g_waiting.find(id);
        if (it == g_waiting.end()) {
            auto n = g_notified.find(id);
            if (n == g_notified.end()) {
                rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s Expired cookie 0x%lx lost reference in timerline %d",
                               fc_pre(), (unsigned long)id, __LINE__);
                return;
            }
            // Still its protocol's: an evaluation that finds nothing to do.
            const notified_ref r = n->second;
            g.unlock();
            count_evaluation(r.client_id, r.tableid, r.protoid, r.cproto);
            rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s expired cookie 0x%lx already in notify list.", fc_pre(),
                           (unsigned long)id);
            return;
        }
        client_id = it->second->client_id;
        tableid = it->second->tableid;
        protoid = it->second->protoid;
        cproto = it->second->cookie_cproto;
    }
    // This protocol's cookies in the order given: each answered once every
    // group passed it; the first that is not passed holds back the rest.
    // Held by id: another timer of the protocol may answer or free one
    // meanwhile, so each is looked up again under the lock before use.
    std::vector<uint64_t> mine;
    {
        std::lock_guard<std::mutex> g(g_fc);
        for (auto it = g_by_table.lower_bound({tableid, 0}); it != g_by_table.end() && it->first == tableid; ++it) {
            const rib_client_feedback_cookies_t *k = g_waiting.at(it->second);
            if (k->client_id == client_id && k->protoid == protoid)
                mine.push_back(it->second);
        }
    }
    if (rib_feedback_cookie_eval_chosen_hook)
        rib_feedback_cookie_eval_chosen_hook(id);
    auto waiting = [](uint64_t cid) {
        auto it = g_waiting.find(cid);
        return it == g_waiting.end() ? nullptr : it->second;
    };
    rib_client_t *c;
    if (rib_client_lookup(client_id, 1, &c, "rib_server_redist_feedback_cookie_eval_ugs_timeout") != 0)
        c = nullptr;
    rib_client_proto_t *cp = c ? rib_client_proto_find(c, tableid, protoid) : nullptr;
    if (!cp || cp != cproto) {
        // The protocol went: its cookies get no answer.
        rib_db_t *db = nullptr;
        if (rib_db_lookup(tableid, &db, 1, "rib_server_redist_feedback_cookie_eval_ugs_timeout") != 0)
            db = nullptr;
        {
            std::lock_guard<std::mutex> g(g_fc);
            for (uint64_t cid : mine) {
                rib_client_feedback_cookies_t *k = waiting(cid);
                if (!k)
                    continue;
                rib_debug_line(RIB_DEBUG_FIB_FEEDBACK,
                               c ? "%s Expired cookie 0x%lx has stale cproto in timer callback line %d"
                                 : "%s Expired cookie 0x%lx not referenced in timer callback line %d",
                               fc_pre(), (unsigned long)k->id, __LINE__);
                rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s Freeing expired cookie 0x%lx in timer callback line %d",
                               fc_pre(), (unsigned long)k->id, __LINE__);
                forget_locked(k->id);
                rib_timer_stop_if_running(k->timer);
                marker_out(db, k);
                rib_feedback_cookie_free(k);
            }
        }
        if (db)
            rib_db_release(db, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
        if (c)
            rib_client_release(c, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
        return;
    }
    rib_client_release(c, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
    count_evaluation(client_id, tableid, protoid, cproto);
    int count = 0;
    bool have_prev = false;
    uint32_t prev_value = 0;
    for (uint64_t cid : mine) {
        count++;
        uint64_t version;
        cookie_times times;
        uint32_t priority, value;
        {
            std::lock_guard<std::mutex> g(g_fc);
            rib_client_feedback_cookies_t *k = waiting(cid);
            if (!k)
                continue;
            value = k->value;
            version = k->table_version;
            priority = k->priority;
            if (auto b = g_born.find(cid); b != g_born.end())
                times = b->second;
            k->kicked = false;
        }
        // Cookies are answered in the order given; a client's values that do
        // not grow are written down.
        if (have_prev && value <= prev_value)
            rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s out of order cookie 0x%x (prev 0x%x) for cookie 0x%lx, expired 0x%lx",
                           fc_pre(), value, prev_value, (unsigned long)cid, (unsigned long)id);
        have_prev = true;
        prev_value = value;
        pass_ctx p;
        p.id = cid;
        p.value = value;
        p.tableid = tableid;
        p.priority = priority;
        p.version = version;
        p.all = true;
        // Nothing pending: every refusal still standing (the producer's
        // stamps are never 0).
        p.since_ns = priority == 14 ? 1 : std::min(times.born, times.prev ? times.prev : times.born);
        p.refused.whole = priority == 14;
        const zumet walk =
            (zumet)rib_ug_traverse_collection(group_passed, &p, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
        if (!p.all) {
            if (walk != 0 && walk != 0x42d2b000u)
                rib_debug_line(RIB_DEBUG_FIB_FEEDBACK,
                               "%s traverse client collection error for cookie 0x%lx, expired 0x%lx err=%s", fc_pre(),
                               (unsigned long)cid, (unsigned long)id, zumet_strerror(walk));
            else
                rib_debug_line(RIB_DEBUG_FIB_FEEDBACK,
                               "%s not all FUNDLE UGs have passed cookie 0x%lx expired 0x%lx count=%d", fc_pre(),
                               (unsigned long)cid, (unsigned long)id, count);
            std::lock_guard<std::mutex> g(g_fc);
            if (rib_client_feedback_cookies_t *k = waiting(cid)) {
                if (k->kicked && !rib_timer_running(k->timer))
                    k->rearm_index = 0;
                k->kicked = false;
                rearm_locked(k, false, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
            }
            return;
        }
        rib_debug_line(RIB_DEBUG_FIB_FEEDBACK, "%s all FUNDLE UGs have passed cookie 0x%lx, expired 0x%lx DONE! count=%d",
                       fc_pre(), (unsigned long)cid, (unsigned long)id, count);
        // A consumer that went (its group with it, or the group's last
        // consumer) took its refusals out of every group walked: an answer
        // that could have named them says it may not name all.
        if (fundle_producer_refusals_gone(tableid, p.since_ns, p.whole_ugs.data(), p.whole_ugs.size()))
            p.refused.more = true;
        if (rib_client_lookup(client_id, 1, &c, "rib_server_redist_feedback_cookie_eval_ugs_timeout") != 0)
            return;
        cp = rib_client_proto_find(c, tableid, protoid);
        bool same = cp == cproto;
        // The table before the cookie: its marker leaves the change queue.
        rib_db_t *db = nullptr;
        if (rib_db_lookup(tableid, &db, 1, "rib_server_redist_feedback_cookie_eval_ugs_timeout") != 0)
            db = nullptr;
        rib_client_feedback_cookies_t *k;
        {
            // Taken off the waiting map here, the cookie is this call's alone.
            std::lock_guard<std::mutex> g(g_fc);
            k = waiting(cid);
            if (k && same)
                sift_refusals(db, cp, k, times, p.refused);
            if (k) {
                if (same && (!p.refused.routes.empty() || p.refused.more || p.refused.whole))
                    g_refused[cid] = std::move(p.refused);
                forget_locked(cid);
                rib_timer_stop_if_running(k->timer);
                marker_out(db, k);
                if (same)
                    g_notified[cid] = {k->client_id, k->tableid, k->protoid, k->cookie_cproto};
            }
        }
        if (k && same)
            answer(c, cp, k);
        else if (k)
            rib_feedback_cookie_free(k);
        if (db)
            rib_db_release(db, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
        rib_client_release(c, "rib_server_redist_feedback_cookie_eval_ugs_timeout");
    }
}

void rib_client_proto_close_feedback_cookie_cleanup_locked(rib_db_t *db, rib_client_t *c,
                                                            rib_client_proto_t *cproto)
{
    uint32_t tableid = cproto->tableid;
    std::vector<uint64_t> answered;
    rib_pthread_mutex_lock(c->mutex, "rib_client_proto_close_feedback_cookie_cleanup");
    for (rib_dtl_link_t *l = c->feedback_cookie_q.head; l;) {
        rib_dtl_link_t *next = l->next;
        rib_client_feedback_cookies_t *k = rib_feedback_cookie_from_marker(l);
        if (k->cookie_cproto == cproto && k->tableid == tableid) {
            rib_server_dtl_remove_middle(&c->feedback_cookie_q, l);
            answered.push_back(k->id);
            rib_feedback_cookie_free(k);
            if (rib_stats_route_op_t *n = fc_counts(cproto))
                n->num_del_fb_cookies++;
        }
        l = next;
    }
    cproto->feedback_cookies.clear();
    rib_pthread_mutex_unlock(c->mutex, "rib_client_proto_close_feedback_cookie_cleanup");
    std::unique_lock<std::mutex> g(g_fc);
    for (uint64_t id : answered) {
        g_refused.erase(id);
        g_notified.erase(id);
    }
    std::vector<rib_client_feedback_cookies_t *> gone;
    for (auto it = g_by_table.lower_bound({tableid, 0}); it != g_by_table.end() && it->first == tableid; ++it)
        if (rib_client_feedback_cookies_t *k = g_waiting.at(it->second); k->cookie_cproto == cproto)
            gone.push_back(k);
    for (rib_client_feedback_cookies_t *k : gone) {
        forget_locked(k->id);
        marker_out(db, k);
        rib_feedback_cookie_free(k);
    }
    g.unlock();
    if (!gone.empty()) {
        rib_pthread_mutex_lock(c->mutex, "rib_client_proto_close_feedback_cookie_cleanup");
        if (rib_stats_route_op_t *n = fc_counts(cproto))
            n->num_del_fb_cookies += (uint32_t)gone.size();
        rib_pthread_mutex_unlock(c->mutex, "rib_client_proto_close_feedback_cookie_cleanup");
    }
}

void rib_client_proto_close_feedback_cookie_cleanup(rib_client_t *c, uint32_t tableid, rib_client_proto_t *cproto)
{
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 1, "rib_client_proto_close_feedback_cookie_cleanup") != 0)
        db = nullptr;
    rib_client_proto_close_feedback_cookie_cleanup_locked(db, c, cproto);
    if (db)
        rib_db_release(db, "rib_client_proto_close_feedback_cookie_cleanup");
}

int64_t rib_server_pack_feedback_cookie_updates(rib_client_t *c, uint8_t *buf, int64_t left, bool *packed)
{
    *packed = false;
    if (left < (int64_t)(RIB_UPDATE_HDR_LEN + k_cookie_rec_len))
        return left;
    rib_pthread_mutex_lock(c->mutex, "rib_server_pack_feedback_cookie_updates");
    int64_t l = left - RIB_UPDATE_HDR_LEN;
    uint8_t *pos = buf + RIB_UPDATE_HDR_LEN;
    int n = 0;
    while (rib_dtl_link_t *link = c->feedback_cookie_q.head) {
        if (l < (int64_t)k_cookie_rec_len)
            break;
        rib_client_feedback_cookies_t *k = rib_feedback_cookie_from_marker(link);
        refused_answer ra;
        {
            std::lock_guard<std::mutex> g(g_fc);
            auto it = g_refused.find(k->id);
            if (it != g_refused.end()) {
                ra = std::move(it->second);
                g_refused.erase(it);
            }
        }
        // As many refusals as fit what is left; the rest follow in the next
        // record of this cookie (this buffer's, or the next fetch's).
        auto item_len = [](const fundle_refusal_t &r) {
            return (uint32_t)(8 + 24 + ((strnlen(r.why, FUNDLE_REFUSAL_TEXT_MAX) + 7) & ~size_t(7)));
        };
        constexpr uint32_t k_mark_len = 16;  // TLV 36, 37 or 38
        uint32_t rec_len = k_cookie_rec_len + (ra.whole ? k_mark_len : 0);
        size_t end = ra.named;
        for (; end < ra.routes.size(); end++) {
            const bool last = end + 1 == ra.routes.size();
            const uint32_t mark = last ? (ra.more ? k_mark_len : 0) : k_mark_len;
            if (rec_len + (uint64_t)item_len(ra.routes[end]) + mark > (uint64_t)l)
                break;
            rec_len += item_len(ra.routes[end]);
        }
        const bool continued = end < ra.routes.size();
        if (continued && end == ra.named && n) {
            // Not one of them fits behind what this buffer holds.
            std::lock_guard<std::mutex> g(g_fc);
            g_refused[k->id] = std::move(ra);
            break;
        }
        bool more = ra.more;
        if (continued && end == ra.named) {
            // Not even one fits an empty buffer: the rest are said to be more.
            more = true;
            ra.routes.resize(end);
        }
        const bool go_on = end < ra.routes.size();
        if (go_on || more)
            rec_len += k_mark_len;
        if (rec_len > (uint64_t)l) {
            // Only a buffer smaller than any fetch's could come here.
            std::lock_guard<std::mutex> g(g_fc);
            g_refused[k->id] = std::move(ra);
            break;
        }
        rib_update_record_header_v1_put(pos, k->tableid, k_upd_cookie, 0, rec_len);
        uint8_t *p = pos + RIB_UPDATE_REC_V1_LEN;
        uint64_t room = rec_len - RIB_UPDATE_REC_V1_LEN;
        rib_tlv_stamp(k_tlv_cookie, 8, &p, &room);
        put16(p, k->protoid);
        put16(p + 2, 0);
        put32(p + 4, k->value);
        p += 8;
        if (ra.whole) {
            rib_tlv_stamp(k_tlv_whole, 8, &p, &room);
            put32(p, 1);
            put32(p + 4, 0);
            p += 8;
        }
        for (size_t i = ra.named; i < end; i++) {
            const fundle_refusal_t &r = ra.routes[i];
            uint32_t tl = (uint32_t)strnlen(r.why, FUNDLE_REFUSAL_TEXT_MAX);
            uint32_t vlen = item_len(r) - 8;
            rib_tlv_stamp(k_tlv_refused, (uint16_t)vlen, &p, &room);
            memset(p, 0, vlen);
            p[0] = r.prefix_len;
            p[1] = r.object;
            put16(p + 2, (uint16_t)tl);
            memcpy(p + 8, r.prefix, 16);
            memcpy(p + 24, r.why, tl);
            p += vlen;
        }
        if (go_on || more) {
            rib_tlv_stamp(go_on ? k_tlv_continued : k_tlv_refused_more, 8, &p, &room);
            put32(p, 1);
            put32(p + 4, 0);
            p += 8;
        }
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &p, &room);
        pos += rec_len;
        l -= rec_len;
        n++;
        if (go_on) {
            // The cookie stays first in the queue with what is left to name.
            ra.named = end;
            std::lock_guard<std::mutex> g(g_fc);
            g_refused[k->id] = std::move(ra);
            break;
        }
        rib_server_dtl_remove_middle(&c->feedback_cookie_q, link);
        {
            std::lock_guard<std::mutex> g(g_fc);
            g_notified.erase(k->id);
        }
        if (rib_client_proto_t *cp = rib_client_proto_find(c, k->tableid, k->protoid); cp && cp == k->cookie_cproto)
            if (rib_stats_route_op_t *cnt = fc_counts(cp))
                cnt->num_del_fb_cookies++;
        rib_feedback_cookie_free(k);
    }
    if (n) {
        uint32_t len = (uint32_t)(left - l);
        rib_update_header h{len, 0, 0};  // host order until the fetch ends
        memcpy(buf, &h, sizeof h);
        *packed = true;
        rib_debug_line(RIB_DEBUG_REDIST, "%s Packed %d feedback cookies to client %s, bytes packed %d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), n, c->proc_name, (int)len);
        left = l;
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_server_pack_feedback_cookie_updates");
    return left;
}

bool rib_client_srv6_updates_pending(const rib_client_t *) { return false; }
