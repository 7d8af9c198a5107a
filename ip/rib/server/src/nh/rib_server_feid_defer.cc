// Key lists of a FIB walk pass taken once the table is released.
#include "rib_server_feid_defer.h"

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "rib_db.h"
#include "rib_route.h"
#include "rib_server_feid.h"

namespace {
// Any id but -2 keeps its place in the record; each is written over.
constexpr int64_t k_stand_in = 0;

struct defer_list_t {
    rib_route_head_t *h;
    rib_route_proto_t *r;
    uint8_t prefix[16];
    uint8_t len;
    uint32_t key_at, n;
    uint32_t spot_at, spots; // path places: key index and path index, then buffer offset
    size_t prefix_spot, pl_spot;
    bool placed, taken;
    uint32_t ids_at;
};

struct defer_spot_t {
    uint32_t key;
    size_t at;  // the path's index until placed, then the id's offset in the buffer
};

// A head whose list did not come back valid.
struct defer_owed_t {
    rib_route_head_t *h;
    rib_route_proto_t *r;
    uint8_t prefix[16];
    uint8_t len;
    uint32_t n;
    zumet rc, valid;
};

// The lists of a pass handed to the list thread, and where their ids go.
struct defer_batch_t {
    uint64_t ticket = 0;
    uint8_t *mem = nullptr;
    size_t used = 0;
    uint32_t tableid = 0;
    std::vector<fib_encap_id_path_key_t> keys;
    std::vector<defer_list_t> lists;
    std::vector<defer_spot_t> spots;
};

struct defer_state_t {
    bool on = false, raised = false, open = false;
    rib_db_t *db = nullptr;
    fib_upd_buf_t *buf = nullptr;
    std::vector<fib_encap_id_path_key_t> keys;
    std::vector<defer_list_t> lists;
    std::vector<defer_spot_t> spots;
    std::vector<fib_encap_id_t> ids;
    std::vector<size_t> paths_at;
    std::vector<defer_owed_t> owed;
};

thread_local defer_state_t t_defer;

// Threads holding lists not yet handed on, and those waiting for them.
std::mutex g_defer_mu;
std::condition_variable g_defer_cv;
std::atomic<int> g_defer_raised{0};
int g_defer_waiting = 0;

// The list thread takes handed-on passes in the order they were handed
// in; a ticket is done once its pass and every one before it are.
struct defer_worker_t {
    std::mutex mu;
    std::condition_variable work_cv, done_cv;
    std::deque<defer_batch_t> q;
    std::atomic<uint64_t> issued{0}, done{0};
    bool started = false;
    // Heads of done passes whose lists did not come back valid, by table.
    std::vector<std::pair<uint32_t, defer_owed_t>> owed;
    std::vector<fib_encap_id_t> ids;
    std::vector<defer_batch_t> spare;
};

defer_worker_t &W()
{
    static defer_worker_t *w = new defer_worker_t;  // outlives every caller
    return *w;
}

void defer_raise(defer_state_t &s)
{
    if (s.raised)
        return;
    std::lock_guard<std::mutex> g(g_defer_mu);
    s.raised = true;
    g_defer_raised.fetch_add(1, std::memory_order_release);
}

void defer_lower(defer_state_t &s)
{
    if (!s.raised)
        return;
    std::lock_guard<std::mutex> g(g_defer_mu);
    s.raised = false;
    g_defer_raised.fetch_sub(1, std::memory_order_release);
    g_defer_cv.notify_all();
}

fib_encap_id_t shown(fib_encap_id_t id) { return id == FIB_ENCAP_ID_NOPROG ? FIB_ENCAP_ID_NONE : id; }

// The ids of a placed list over its stand-ins, as a list taken in place
// would have given them.
void defer_write(uint8_t *mem, size_t used, const std::vector<defer_spot_t> &spots, const fib_encap_id_t *ids,
                 const defer_list_t &l)
{
    fib_upd_msg_put_encap_id(mem, used, l.prefix_spot, (int64_t)shown(ids[0]));
    for (uint32_t k = 0; k < l.spots; k++) {
        const defer_spot_t &x = spots[l.spot_at + k];
        fib_upd_msg_put_encap_id(mem, used, x.at, (int64_t)shown(ids[x.key]));
    }
    fib_upd_msg_put_encap_id(mem, used, l.pl_spot, (int64_t)ids[l.n - 1]);
}

// Takes the lists in order into ids (as many as keys); each placed one's
// ids are written into mem. A list that did not come back valid is owed.
void take_lists(const std::vector<fib_encap_id_path_key_t> &keys, std::vector<defer_list_t> &lists,
                const std::vector<defer_spot_t> &spots, fib_encap_id_t *all, uint8_t *mem, size_t used,
                const std::function<void(const defer_owed_t &)> &owe)
{
    fib_encap_id_mgr_t *svc = rib_feid_handle_get();
    for (defer_list_t &l : lists) {
        fib_encap_id_t *ids = &all[l.key_at];
        l.ids_at = l.key_at;
        zumet rc = svc ? fib_encap_id_mpls_get_and_lock(svc, &keys[l.key_at], l.n, ids) : FIB_ENCAP_ID_EINVAL;
        const zumet valid = rc == 0 ? rib_feid_list_is_valid(ids, l.n) : rc;
        // Forwarding gets no id of a list that failed, as in place.
        if (rc != 0 || valid == RIB_FEID_ERR_INVALID || valid == RIB_FEID_ERR_NOT_PROGRAMMED)
            for (uint32_t i = 0; i < l.n; i++)
                ids[i] = FIB_ENCAP_ID_NONE;
        l.taken = true;
        if (l.placed)
            defer_write(mem, used, spots, ids, l);
        if (rc != 0 || valid != 0) {
            defer_owed_t o{l.h, l.r, {}, l.len, l.n, rc, valid};
            memcpy(o.prefix, l.prefix, sizeof o.prefix);
            owe(o);
        }
    }
}

void worker_loop()
{
    defer_worker_t &w = W();
    std::vector<std::pair<uint32_t, defer_owed_t>> owed;
    for (;;) {
        defer_batch_t b;
        {
            std::unique_lock<std::mutex> g(w.mu);
            w.work_cv.wait(g, [&] { return !w.q.empty(); });
            b = std::move(w.q.front());
            w.q.pop_front();
        }
        w.ids.resize(b.keys.size());
        owed.clear();
        take_lists(b.keys, b.lists, b.spots, w.ids.data(), b.mem, b.used, [&](const defer_owed_t &o) {
            defer_owed_t x = o;
            x.h = nullptr, x.r = nullptr;  // the heads may be gone by now: only their prefixes are kept
            owed.emplace_back(b.tableid, x);
        });
        {
            std::lock_guard<std::mutex> g(w.mu);
            const uint64_t ticket = b.ticket;
            w.owed.insert(w.owed.end(), owed.begin(), owed.end());
            b.keys.clear(), b.lists.clear(), b.spots.clear();
            if (w.spare.size() < 4)
                w.spare.push_back(std::move(b));
            w.done.store(ticket, std::memory_order_release);
        }
        w.done_cv.notify_all();
    }
}

// Until the ticket's pass and every one before it are taken.
void worker_wait(uint64_t ticket)
{
    defer_worker_t &w = W();
    if (w.done.load(std::memory_order_acquire) >= ticket)
        return;
    std::unique_lock<std::mutex> g(w.mu);
    w.done_cv.wait(g, [&] { return w.done.load(std::memory_order_relaxed) >= ticket; });
}

// Takes every list waiting, in the order the walk packed them, behind those
// handed on before. A list still being packed keeps its ids for its placing.
void defer_take(defer_state_t &s)
{
    worker_wait(W().issued.load(std::memory_order_acquire));
    s.ids.resize(s.keys.size());
    take_lists(s.keys, s.lists, s.spots, s.ids.data(), fib_upd_msg_encode_buffer_mem(s.buf),
               fib_upd_msg_encode_buffer_get_space_used(s.buf), [&](const defer_owed_t &o) { s.owed.push_back(o); });
    if (s.open && !s.lists.empty()) {
        // The open list's ids wait at the front for its record.
        defer_list_t last = s.lists.back();
        memmove(s.ids.data(), &s.ids[last.ids_at], last.n * sizeof(fib_encap_id_t));
        memmove(s.spots.data(), &s.spots[last.spot_at], last.spots * sizeof(defer_spot_t));
        last.ids_at = last.key_at = last.spot_at = 0;
        s.lists.assign(1, last);
        s.spots.resize(last.spots);
    } else {
        s.lists.clear();
        s.spots.clear();
    }
    s.keys.clear();
    defer_lower(s);
}

// Owed heads put right while the table is still held since they were packed.
void defer_settle_held(defer_state_t &s)
{
    std::vector<defer_owed_t> owed;
    owed.swap(s.owed);
    for (const defer_owed_t &o : owed)
        rib_feid_list_late_result(s.db, o.h, o.r, o.n, o.rc, o.valid);
}
}  // namespace

void rib_feid_defer_begin(rib_db_t *db, fib_upd_buf_t *b)
{
    defer_state_t &s = t_defer;
    s.on = db && b;
    s.db = db;
    s.buf = b;
    s.open = false;
    s.owed.clear();  // a table gone before they were looked at owes nothing
}

bool rib_feid_defer_on() { return t_defer.on; }

void rib_feid_defer_list(rib_route_head_t *h, rib_route_proto_t *r, const fib_encap_id_path_key_t *keys,
                         uint32_t n, fib_upd_route_t *e, const rib_feid_pair_t *pairs)
{
    defer_state_t &s = t_defer;
    if (s.open)
        rib_feid_defer_placed(nullptr);
    defer_list_t l{};
    l.h = h;
    l.r = r;
    memcpy(l.prefix, h->prefix, sizeof l.prefix);
    l.len = h->prefix_length;
    l.key_at = (uint32_t)s.keys.size();
    l.n = n;
    s.keys.insert(s.keys.end(), keys, keys + n);
    l.spot_at = (uint32_t)s.spots.size();
    fib_upd_msg_encode_route_set_prefix_encap_id(e, k_stand_in);
    for (uint32_t i = 1; i + 1 < n; i++)
        if (pairs[i].fue_path) {
            fib_upd_msg_encode_path_set_encap_id(pairs[i].fue_path, k_stand_in);
            s.spots.push_back(defer_spot_t{i, (size_t)(pairs[i].fue_path - e->paths)});
        }
    l.spots = (uint32_t)s.spots.size() - l.spot_at;
    fib_upd_msg_encode_route_set_pl_encap_id(e, k_stand_in);
    s.lists.push_back(l);
    s.open = true;
    defer_raise(s);
}

void rib_feid_defer_placed(const fib_upd_route_t *e)
{
    defer_state_t &s = t_defer;
    if (!s.open)
        return;
    s.open = false;
    defer_list_t &l = s.lists.back();
    if (!e) {
        // The ids are taken all the same, and written nowhere.
        if (l.taken)
            s.lists.clear(), s.spots.clear();
        return;
    }
    l.placed = true;
    size_t route_at = 0;
    s.paths_at.resize(e->npaths);
    fib_upd_msg_encode_route_encap_ids_at(e, &route_at, s.paths_at.data());
    l.prefix_spot = route_at;
    l.pl_spot = route_at ? route_at + 8 : 0;
    for (uint32_t k = 0; k < l.spots; k++) {
        defer_spot_t &x = s.spots[l.spot_at + k];
        x.at = x.at < e->npaths ? s.paths_at[x.at] : 0;
    }
    if (l.taken) {
        // Taken already, for a call the walk made before the record was done.
        defer_write(fib_upd_msg_encode_buffer_mem(s.buf), fib_upd_msg_encode_buffer_get_space_used(s.buf), s.spots,
                    &s.ids[l.ids_at], l);
        s.lists.clear();
        s.spots.clear();
    }
}

uint64_t rib_feid_defer_run()
{
    defer_state_t &s = t_defer;
    s.open = false;
    uint64_t ticket = 0;
    if (!s.lists.empty()) {
        defer_worker_t &w = W();
        defer_batch_t b;
        {
            std::lock_guard<std::mutex> g(w.mu);
            if (!w.spare.empty()) {
                b = std::move(w.spare.back());
                w.spare.pop_back();
            }
        }
        b.mem = fib_upd_msg_encode_buffer_mem(s.buf);
        b.used = fib_upd_msg_encode_buffer_get_space_used(s.buf);
        b.tableid = s.db->tableid;
        b.keys.swap(s.keys);
        b.lists.swap(s.lists);
        b.spots.swap(s.spots);
        {
            std::lock_guard<std::mutex> g(w.mu);
            if (!w.started) {
                std::thread(worker_loop).detach();
                w.started = true;
            }
            ticket = w.issued.load(std::memory_order_relaxed) + 1;
            b.ticket = ticket;
            w.q.push_back(std::move(b));
            // Before the pass is lowered: a fence that saw it raised waits
            // for its ticket.
            w.issued.store(ticket, std::memory_order_release);
        }
        w.work_cv.notify_one();
    }
    s.keys.clear();
    s.lists.clear();
    s.spots.clear();
    s.on = false;
    s.db = nullptr;
    s.buf = nullptr;
    defer_lower(s);
    return ticket;
}

void rib_feid_defer_wait(uint64_t ticket) { worker_wait(ticket); }

namespace {
// The owed heads of every pass taken, of one table or (tableid 0) all.
std::vector<std::pair<uint32_t, defer_owed_t>> owed_taken(uint32_t tableid, bool all)
{
    defer_worker_t &w = W();
    worker_wait(w.issued.load(std::memory_order_acquire));
    std::vector<std::pair<uint32_t, defer_owed_t>> out;
    std::lock_guard<std::mutex> g(w.mu);
    for (auto it = w.owed.begin(); it != w.owed.end();)
        if (all || it->first == tableid) {
            out.push_back(*it);
            it = w.owed.erase(it);
        } else
            ++it;
    return out;
}

void correct_one(rib_db_t *db, const defer_owed_t &o)
{
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, o.prefix, o.len);
    rib_feid_list_late_result(db, h, h ? h->routes : nullptr, o.n, o.rc, o.valid);
}
}  // namespace

void rib_feid_defer_correct(rib_db_t *db)
{
    defer_state_t &s = t_defer;
    std::vector<defer_owed_t> owed;
    owed.swap(s.owed);
    for (const defer_owed_t &o : owed)
        correct_one(db, o);
    for (const auto &[t, o] : owed_taken(db->tableid, false))
        correct_one(db, o);
}

void rib_feid_defer_settle()
{
    auto owed = owed_taken(0, true);
    std::vector<bool> done(owed.size(), false);
    for (size_t i = 0; i < owed.size(); i++) {
        if (done[i])
            continue;
        const uint32_t t = owed[i].first;
        rib_db_t *db = nullptr;
        const bool found = rib_db_lookup(t, &db, 1, "rib_feid_defer_settle") == 0;
        for (size_t j = i; j < owed.size(); j++)
            if (!done[j] && owed[j].first == t) {
                if (found)
                    correct_one(db, owed[j].second);  // a table gone owes nothing
                done[j] = true;
            }
        if (found)
            rib_db_release(db, "rib_feid_defer_settle");
    }
}

void rib_feid_defer_fence()
{
    defer_state_t &s = t_defer;
    if (s.raised) {
        defer_take(s);
        defer_settle_held(s);
    }
    defer_worker_t &w = W();
    if (g_defer_raised.load(std::memory_order_acquire) == 0 &&
        w.done.load(std::memory_order_acquire) >= w.issued.load(std::memory_order_acquire))
        return;
    {
        std::unique_lock<std::mutex> g(g_defer_mu);
        g_defer_waiting++;
        g_defer_cv.wait(g, [] { return g_defer_raised.load(std::memory_order_relaxed) == 0; });
        g_defer_waiting--;
    }
    worker_wait(w.issued.load(std::memory_order_acquire));
}

int rib_feid_defer_waiting()
{
    std::lock_guard<std::mutex> g(g_defer_mu);
    return g_defer_waiting;
}
