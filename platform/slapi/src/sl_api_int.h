// Inner state of the service-layer library stand-in. sl_api_core.cc holds the
// engine (worker thread, readiness, control socket, sessions, limits),
// sl_api_route.cc route objects, route batches, notifications and statistics,
// sl_api_vrf.cc VRF registrations, sl_api_intf.cc interfaces, sl_api_mpls.cc
// the MPLS registration, label blocks and incoming labels, sl_api_bfd.cc
// BFD sessions and their events, sl_api_l2.cc the layer-2 routing table.
//
// Lock order: Lib::mu only; no callback is ever called with it held. Only
// the worker thread changes the index (VRFs and their routes), so it may
// call the backend, which can wait for the RIB, without the lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "sl_api.h"
#include "sl_api_backend.h"

// A path's fields that most paths leave unset: names, lists and tunnel
// ends. Kept apart so that a path of a next hop and metrics takes about a
// third of the room it did; every step of a route (fill, checks, the RIB's
// items, the index) walks its paths, and at eight paths a route the whole
// path object was most of what each step read.
struct sl_api_path_more_s {
    bool has_intf = false;
    std::string intf;
    bool has_vrf = false;
    std::string vrf;
    std::vector<uint32_t> labels;
    std::vector<std::array<uint8_t, 16>> raddr;
    std::vector<sl_api_afi_t> raddr_afi;
    uint32_t decap = 0;
    sl_api_afi_t tun_afi = 0;  // 0: no tunnel ends
    std::array<uint8_t, 16> tun_src{}, tun_dst{};
    bool has_nh_mac = false;
    std::array<uint8_t, 6> nh_mac{};

    // Back to the unset state, the strings' and lists' room kept.
    void clear()
    {
        has_intf = false;
        intf.clear();
        has_vrf = false;
        vrf.clear();
        labels.clear();
        raddr.clear();
        raddr_afi.clear();
        decap = 0;
        tun_afi = 0;
        tun_src = {};
        tun_dst = {};
        has_nh_mac = false;
        nh_mac = {};
    }
};

struct sl_api_path_fields {
    sl_api_afi_t afi = 0;  // the route's family, or that of the next hop set
    std::array<uint8_t, 16> nh{};
    uint32_t load_metric = 0;
    uint32_t encap = 0;
    uint32_t metric = 0;
    uint32_t path_id = 0;
    uint64_t bitmap = 0;
    bool has_mac = false;
    std::array<uint8_t, 6> mac{};
    // gRIBI objects' paths
    bool gribi = false;
    bool has_nh = false;
    bool has_aft_id = false;
    uint64_t aft_id = 0;
    // RIB mode: the AFT object the path forwards through (aft_id), in the
    // RIB's VRF id (0: none) with its kind
    uint32_t via_vrf_id = 0;
    uint32_t via_type = 0;
};

struct sl_api_path_s : sl_api_path_fields {
    sl_api_path_s() = default;
    sl_api_path_s(const sl_api_path_s &o) : sl_api_path_fields(o)
    {
        if (o.used_)
            take_more() = *o.more_;
    }
    sl_api_path_s(sl_api_path_s &&o) noexcept : sl_api_path_fields(o), used_(o.used_), more_(std::move(o.more_))
    {
        o.used_ = false;
    }
    sl_api_path_s &operator=(const sl_api_path_s &o)
    {
        if (this == &o)
            return *this;
        sl_api_path_fields::operator=(o);
        if (o.used_)
            take_more() = *o.more_;
        else
            clear_more();
        return *this;
    }
    sl_api_path_s &operator=(sl_api_path_s &&o) noexcept
    {
        if (this == &o)
            return *this;
        sl_api_path_fields::operator=(o);
        std::swap(more_, o.more_);
        std::swap(used_, o.used_);
        o.clear_more();
        return *this;
    }

    // The rarely set fields, to read: unset ones when the path has none.
    const sl_api_path_more_s &more() const { return used_ ? *more_ : none(); }
    // The same, to write.
    sl_api_path_more_s &take_more()
    {
        if (!more_)
            more_ = std::make_unique<sl_api_path_more_s>();
        used_ = true;
        return *more_;
    }
    bool has_more() const { return used_; }
    // Unsets them, keeping their room for the path's next use.
    void clear_more()
    {
        if (used_)
            more_->clear();
        used_ = false;
    }

private:
    static const sl_api_path_more_s &none()
    {
        static const auto *n = new sl_api_path_more_s();  // never destroyed: the worker outlives statics
        return *n;
    }
    bool used_ = false;  // more_ holds a field set (else it is absent or unset)
    std::unique_ptr<sl_api_path_more_s> more_;
};

// A member of a gRIBI next-hop group.
struct sl_api_nhg_nh_s {
    uint64_t aft_id = 0;
    uint32_t weight = 0;
};

struct sl_api_route_s {
    sl_api_afi_t afi = 1;
    std::array<uint8_t, 16> prefix{};
    uint32_t len = 0;
    bool has_prefix = false;
    uint32_t ad = 0;
    uint32_t local_label = 0;
    uint32_t tag = 0;
    uint32_t flags = 0;
    std::string src_proto, src_tag;
    std::vector<sl_api_path_s> paths;
    sl_api_errcode_t result = 0;
    uint32_t op = 0;
    // gRIBI objects: kind 4-7 (else the family's 1 or 2), AFT id, backup
    // group, metadata, group members, programming status
    uint32_t type = 0;
    uint64_t aft_id = 0;
    uint64_t backup_nhg = 0;
    bool has_meta = false;
    std::vector<uint8_t> meta;
    std::vector<sl_api_nhg_nh_s> nhs;
    uint32_t rib_status = 0, fib_status = 0;
    std::string err_string;
    std::string vrf;
    uint64_t op_id = 0;
    // RIB mode: the route's AFT id (aft_id) in the RIB's VRF id (0: none),
    // and the operation that last programmed it
    uint32_t aft_vrf_id = 0;
    uint64_t aft_txn = 0;
};

struct sl_api_stats_s {
    uint32_t vrf_count = 0;
    uint32_t route_count = 0;
    uint64_t seq = 0;
};

struct sl_api_vrf_reg_s {
    bool has_name = false;
    std::string name;
    sl_api_route_type_t type = 1;
    uint32_t purge = 0;
    uint32_t ad = 0;
    sl_api_errcode_t result = 0;
    sl_api_stats_s stats;
};

struct sl_api_intf_s {
    bool has_name = false;
    std::string name;
    uint32_t state = 0;
    uint64_t seq = 0;
    sl_api_errcode_t result = 0;
};

struct sl_api_client_init_msg_s {
    uint32_t major = 0, minor = 0, sub = 0;
    sl_api_fatal_nfn_cb_t fatal = nullptr;
};

struct sl_api_mpls_reg_s {
    bool has_purge = false;
    uint32_t purge = 0;
    sl_api_errcode_t result = 0;
};

struct sl_api_mpls_stats_s {
    uint32_t blk_count = 0;
    uint32_t ilm_count = 0;
};

struct sl_api_label_blk_s {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t ctx = 0;
    std::string client;
    sl_api_errcode_t result = 0;
};

struct sl_api_nhlfe_s {
    sl_api_afi_t afi = 0;  // of the next hop: 0 none
    std::array<uint8_t, 16> nh{};
    bool has_intf = false;
    std::string intf;
    uint32_t load_metric = 0;
    bool has_vrf = false;
    std::string vrf;
    uint32_t action = 0;
    uint32_t path_id = 0;
    uint64_t bitmap = 0;
    std::vector<uint32_t> labels;
    std::vector<std::array<uint8_t, 16>> raddr;
    std::vector<sl_api_afi_t> raddr_afi;
    bool has_exp = false, has_default = false;
    uint8_t exp = 0;
    uint8_t priority = 0;
    uint8_t setid = 0;
    uint8_t down = 0;
};

struct sl_api_ilm_s {
    uint32_t type = 0;  // 0 no key, 1 label, 2 IPv4, 3 IPv6
    uint32_t label = 0;
    std::string vrf;
    std::array<uint8_t, 16> prefix{};
    uint32_t len = 0;
    bool has_exp = false, has_default = false;
    uint8_t exp = 0;
    std::vector<sl_api_nhlfe_s> paths;
    sl_api_errcode_t result = 0;
};

struct sl_api_bfd_reg_s {
    uint32_t op = 0;
    sl_api_errcode_t result = 0;
};

struct sl_api_bfd_stats_s {
    uint32_t count = 0;
    uint64_t seq = 0;
};

struct sl_api_bfd_s {
    uint32_t type = 0;
    bool has_vrf = false, has_intf = false;
    std::string vrf, intf;
    sl_api_afi_t afi = 0;  // of the addresses set
    std::array<uint8_t, 16> nbr{}, src{};
    uint32_t tx = 0, mult = 0;
    uint64_t seq = 0;
    uint32_t state = 0, diag = 0;
    uint32_t notif_type = 0;
    sl_api_errcode_t result = 0;
};

struct sl_api_l2_nh_s {
    uint32_t type = 0;  // 2 interface, 3 overlay
    std::string intf;
    uint32_t afi = 0;
    std::array<uint8_t, 16> ip{};
    uint32_t encap = 0;
    uint32_t l2_label = 0;
    std::vector<uint32_t> l3_labels;
    bool has_rmac = false;
    std::array<uint8_t, 6> rmac{};
};

struct sl_api_l2rib_s {
    uint32_t event_type = 0;  // 1 notification object, 2 registration operation
    uint32_t opcode = 0;
    bool global_bd = false;
    std::string bd;  // registration, subscription or object bridge domain
    uint32_t oper = 0, obj_type = 0, eoc = 0, bd_state = 0;
    bool has_mac = false;
    std::array<uint8_t, 6> mac{};
    uint32_t afi = 0;  // the route key's address
    std::array<uint8_t, 16> ip{};
    uint32_t seq = 0;
    std::array<uint8_t, 10> esi{};
    std::vector<sl_api_l2_nh_s> nhs;
    uint32_t encap = 0, eth_tag = 0, pmsi_flags = 0, label = 0, tunnel_type = 0, tunnel_len = 0;
    std::array<uint8_t, 16> tunnel_id{};
    sl_api_errcode_t result = 0;
};

enum class SlKind { Route, Notif, RouteStats, Vrf, Intf, IntfStats, MplsReg, MplsStats, LabelBlk, Ilm, BfdReg,
                    BfdStats, Bfd, L2 };

template <class T>
struct SlSlot {
    std::unique_ptr<T> obj;
    sl_api_errcode_t err = 0;
};

struct sl_api_batch_s {
    explicit sl_api_batch_s(SlKind k) : kind(k) {}
    SlKind kind;
    uint64_t correlator = 0;
    uint32_t capacity = 0;
    std::string vrf;
    std::string src_proto, src_tag;
    std::vector<SlSlot<sl_api_route_s>> routes;
    std::vector<SlSlot<sl_api_vrf_reg_s>> vrfs;
    std::vector<SlSlot<sl_api_intf_s>> intfs;
    std::vector<sl_api_stats_s> stats;
    std::vector<SlSlot<sl_api_mpls_reg_s>> mregs;
    std::vector<sl_api_mpls_stats_s> mstats;
    std::vector<SlSlot<sl_api_label_blk_s>> blks;
    std::vector<SlSlot<sl_api_ilm_s>> ilms;
    std::vector<SlSlot<sl_api_bfd_reg_s>> bregs;
    std::vector<sl_api_bfd_stats_s> bstats;
    std::vector<SlSlot<sl_api_bfd_s>> bfds;
    std::vector<SlSlot<sl_api_l2rib_s>> l2;
    uint8_t eof = 0, soc = 0, eoc = 0;
    uint8_t vrf_eof = 0;
    uint32_t table_event = 0;
    uint32_t cb_type = 0;
    bool notif_data = false;  // notification batch carrying routes or a VRF event
};

namespace slapi {

using Key = std::pair<std::array<uint8_t, 16>, uint32_t>;
// The order of Key's own operator< (prefix bytes, then length), the prefix
// taken as two big-endian words: the index compares keys several times for
// every route it stores, and each byte-wise comparison was a call.
struct KeyLess {
    static uint64_t word(const uint8_t *p)
    {
        uint64_t w;
        memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        return w;
    }
    bool operator()(const Key &a, const Key &b) const
    {
        const uint64_t a0 = word(a.first.data()), b0 = word(b.first.data());
        if (a0 != b0)
            return a0 < b0;
        const uint64_t a1 = word(a.first.data() + 8), b1 = word(b.first.data() + 8);
        if (a1 != b1)
            return a1 < b1;
        return a.second < b.second;
    }
    // a == b, in the same words.
    static bool same(const Key &a, const Key &b)
    {
        uint64_t a0, a1, b0, b1;
        memcpy(&a0, a.first.data(), 8);
        memcpy(&a1, a.first.data() + 8, 8);
        memcpy(&b0, b.first.data(), 8);
        memcpy(&b1, b.first.data() + 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0 && a.second == b.second;
    }
};

// Memory of the index's entries and path lists. What a removed route held
// is kept for the next routes stored, never given back: given back to the
// system and taken again, as a million routes removed and a million added
// did, every page faulted in anew and the worker grew its heap step by
// step, a quarter of the time it took to store them. Any thread.
void *index_alloc(size_t bytes);
void index_free(void *p, size_t bytes);

template <class T>
struct IndexAlloc {
    using value_type = T;
    IndexAlloc() = default;
    template <class U>
    IndexAlloc(const IndexAlloc<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(index_alloc(n * sizeof(T))); }
    void deallocate(T *p, size_t n) { index_free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const IndexAlloc<U> &) const { return true; }
    template <class U>
    bool operator!=(const IndexAlloc<U> &) const { return false; }
};

// A route as the index keeps it. Most carry no more than addresses,
// metrics and flags per path: those take a fraction of a route object's
// room (whose paths have room for gRIBI's fields, names and lists), which
// for a million routes is most of the library's memory and of the time it
// takes to store them. Any other route keeps a whole copy.
struct StoredPath {
    std::array<uint8_t, 16> nh{};
    uint64_t bitmap = 0;
    uint32_t load_metric = 0, encap = 0, metric = 0, path_id = 0;
    uint8_t afi = 0;
    bool has_nh = false, has_mac = false;
    std::array<uint8_t, 6> mac{};
};

struct StoredRoute {
    uint32_t ad = 0, local_label = 0, tag = 0, flags = 0;
    uint32_t op = 0;
    sl_api_afi_t afi = 0;
    uint64_t op_id = 0;
    // The first path lives in the entry, the others in more: a route of one
    // path costs no allocation beside its entry's.
    uint32_t npaths = 0;
    // Kept from before its client registered the VRF again, and not sent
    // since: it goes at the VRF's end of file or its purge interval.
    bool stale = false;
    StoredPath first;
    std::vector<StoredPath, IndexAlloc<StoredPath>> more;
    std::unique_ptr<sl_api_route_s> full;  // a route the compact form cannot hold
};

struct Vrf {
    uint32_t ad = 0;
    uint32_t purge = 0;
    bool eof = false;
    // The client departure whose purge the VRF awaits (0: registered by
    // the client there is).
    uint64_t left = 0;
    // The sweep of stale routes a registration after a departure started
    // (0: none awaited).
    uint64_t sweep = 0;
    std::map<Key, StoredRoute, KeyLess, IndexAlloc<std::pair<const Key, StoredRoute>>> routes;
};

// Keeps route r of VRF vrf as the index holds it: programmed, of the
// library's own protocol, with the VRF's distance ad when it has none.
void store_route(const sl_api_route_s &r, const std::string &vrf, uint32_t ad, StoredRoute *out);
// The route object of key k that s keeps, into out (a new object).
void load_route(const Key &k, const StoredRoute &s, const std::string &vrf, sl_api_route_s *out);

struct Subscriber {
    sl_api_batch_cb_t cb = nullptr;
    uint64_t corr = 0;
};

// Routes of one source protocol only (all when proto is empty), of one
// instance tag when tag is not empty.
struct NotifFilter {
    std::string proto, tag;
    bool pass(const sl_api_route_s &r) const
    {
        return proto.empty() || (r.src_proto == proto && (tag.empty() || r.src_tag == tag));
    }
};

struct Intf {
    uint32_t state = 1;
    uint64_t seq = 0;
    bool enabled = false;
};

// One callback to make once the lock is released.
struct Out {
    sl_api_batch_cb_t cb;
    sl_api_batch_t batch;
    sl_api_errcode_t err;
    uint64_t corr;
    bool answer;  // an answer to a call (subject to delay, drop, fail)
};

// A job of the worker thread; beside: it may run while gRIBI batches are
// with the RIB (gribi_drain).
struct Job {
    std::function<void()> fn;
    bool beside = false;
};

struct Lib {
    std::mutex mu;
    // guarded by mu
    bool inited = false;
    bool ready = false;
    bool active = true;
    bool forced_down = false;
    bool had_client = false;
    uint64_t departures = 0;  // client departures counted, naming each one's purges
    // The client's init message, kept here rather than in a static: the
    // worker reads it and outlives static destruction.
    std::unique_ptr<sl_api_client_init_msg_s> client_msg;
    sl_api_service_cb_t service_cb = nullptr;
    sl_api_service_cb_t gribi_cb = nullptr;
    std::unique_ptr<Backend> backend = make_memory_backend();
    std::map<std::string, Vrf> vrfs[2];
    Subscriber route_sub[2];
    std::map<std::string, NotifFilter> notif_vrfs[2];  // VRFs notified, each with its source-protocol filter
    std::map<std::string, Subscriber> dump_to[2];      // RIB mode: who gets a VRF's table when it comes
    bool intf_registered = false;
    Subscriber intf_sub;
    std::map<std::string, Intf> intfs;
    uint64_t intf_seq = 0;
    uint32_t delay_ms = 0;
    uint32_t drop_n = 0;
    uint32_t fail_n = 0;
    uint32_t nobatch_n = 0;
    uint32_t nostats_n = 0;  // statistics answers to give with stats_objects objects
    uint32_t stats_objects = 0;
    sl_api_errcode_t fail_code = 0;
    std::deque<Job> jobs;
    std::condition_variable cv;
    // worker thread only: the backend generation each family's index was
    // last programmed into
    uint64_t replayed[2] = {0, 0};
};

// Starts fetching route object r (its paths when paths) into the cache, to
// be written when write: a batch's objects lie scattered, and a loop over
// them otherwise waits on every one in turn.
inline void prefetch_route(const sl_api_route_s *r, bool paths, bool write = false)
{
    const char *p = reinterpret_cast<const char *>(r);
    size_t n = sizeof *r;
    if (paths) {
        p = reinterpret_cast<const char *>(r->paths.data());
        n = r->paths.size() * sizeof(sl_api_path_s);
    }
    for (size_t o = 0; o < n; o += 64)
        if (write)
            __builtin_prefetch(p + o, 1);
        else
            __builtin_prefetch(p + o);
}

Lib &lib();
// A statistics batch's answer s (mu held): one object, or as many as a
// test's "nostats" asks for the next answers.
inline void stats_answer_locked(Lib &l, sl_api_batch_t b, const sl_api_stats_s &s);
// Writes v to *err when given; returns v.
inline sl_api_errcode_t set_err(sl_api_errcode_t *err, sl_api_errcode_t v)
{
    if (err)
        *err = v;
    return v;
}
inline bool is_kind(sl_api_batch_t b, SlKind k)
{
    return b && b->kind == k;
}
// The element count of a batch of kind k (its slots v).
template <class T>
sl_api_errcode_t slot_count(sl_api_batch_t b, SlKind k, std::vector<SlSlot<T>> sl_api_batch_s::*v, uint32_t *count)
{
    if (!is_kind(b, k) || !count)
        return SL_API_EINVAL;
    *count = static_cast<uint32_t>((b->*v).size());
    return 0;
}
// Element idx of a batch of kind k, or NULL with *err the slot's error
// (missing when the slot holds neither object nor error).
template <class T>
T *slot_obj(sl_api_batch_t b, SlKind k, std::vector<SlSlot<T>> sl_api_batch_s::*v, uint32_t idx,
            sl_api_errcode_t *err, sl_api_errcode_t missing = SL_API_INTERNAL)
{
    if (!is_kind(b, k) || idx >= (b->*v).size()) {
        set_err(err, SL_API_EINVAL);
        return nullptr;
    }
    SlSlot<T> &s = (b->*v)[idx];
    set_err(err, s.obj ? 0 : s.err ? s.err : missing);
    return s.obj.get();
}
// The accessors every object kind's batches share, driven by one row per
// kind: the batch's kind, how many elements one batch takes and the code
// of a batch over that (no limit: a batch of one answer, as statistics).
struct SlBatchRow {
    SlKind kind;
    uint32_t max = 0;
    sl_api_errcode_t too_many = 0;
};
// A new batch of the row's kind for count elements, or NULL with *err the
// row's code.
inline sl_api_batch_t batch_make(const SlBatchRow &s, uint32_t count, sl_api_errcode_t *err)
{
    if (s.max && count > s.max) {
        set_err(err, s.too_many);
        return nullptr;
    }
    set_err(err, 0);
    auto *b = new sl_api_batch_s(s.kind);
    if (s.max)
        b->capacity = count;
    return b;
}
// The length of a statistics batch's list v, the batch of kind k or of
// also (an interface's statistics are a route's).
template <class T>
sl_api_errcode_t stats_count(sl_api_batch_t b, std::vector<T> sl_api_batch_s::*v, uint32_t *count, SlKind k,
                             SlKind also)
{
    if (!(is_kind(b, k) || is_kind(b, also)) || !count)
        return SL_API_EINVAL;
    *count = static_cast<uint32_t>((b->*v).size());
    return 0;
}
template <class T>
sl_api_errcode_t stats_count(sl_api_batch_t b, std::vector<T> sl_api_batch_s::*v, uint32_t *count, SlKind k)
{
    return stats_count(b, v, count, k, k);
}
// Element idx of that list, or NULL with *err EINVAL.
template <class T>
T *stats_at(sl_api_batch_t b, std::vector<T> sl_api_batch_s::*v, uint32_t idx, sl_api_errcode_t *err, SlKind k,
            SlKind also)
{
    if (!(is_kind(b, k) || is_kind(b, also)) || idx >= (b->*v).size()) {
        set_err(err, SL_API_EINVAL);
        return nullptr;
    }
    set_err(err, 0);
    return &(b->*v)[idx];
}
template <class T>
T *stats_at(sl_api_batch_t b, std::vector<T> sl_api_batch_s::*v, uint32_t idx, sl_api_errcode_t *err, SlKind k)
{
    return stats_at(b, v, idx, err, k, k);
}
// A getter's answer: member m of o in *out; EINVAL when either is missing.
template <class T, class M, class V> sl_api_errcode_t field_of(const T *o, M T::*m, V *out)
{
    if (!o || !out)
        return SL_API_EINVAL;
    *out = o->*m;
    return 0;
}
// The same for the member named f of the object o points to.
#define SL_FIELD_OF(o, f, out) field_of(o, &std::remove_cvref_t<decltype(*(o))>::f, out)
// An element's operation result.
template <class T> sl_api_errcode_t op_result(const T *o, sl_api_errcode_t *result)
{
    return field_of(o, &T::result, result);
}
// A route object in a new one's state, from the objects that finished
// batches gave back (sl_api_route_batch_dtor), or a new one.
sl_api_route_s *route_take();
// Runs fn on the worker thread, after the jobs queued before it.
void post(std::function<void()> fn);
// The same for a job that needs no gRIBI batch finished first.
void post_beside(std::function<void()> fn);
// A client departure numbered gen (mu held): the MPLS state's purge.
void mpls_client_left_locked(uint64_t gen);
bool mpls_registered_locked();
// The same for the L2 registration, bridge domains and routes.
void l2_client_left_locked(uint64_t gen);
bool l2_registered_locked();
// After a purge (mu held): with no VRF, MPLS or L2 registration left, no
// earlier client's state is kept, and the next client init answers so.
void forget_client_if_purged_locked();
// A test's fault: the stand-in call named call answers code (0: as usual).
void set_fault(const std::string &call, sl_api_errcode_t code);
sl_api_errcode_t fault_of(const char *call);
// Runs fn as post does, once delay has passed.
void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
// Makes the callbacks of outs, in order (worker thread, lock not held).
void deliver(std::vector<Out> &outs);
struct FibRefused;
// Forwarding's answer for routes the RIB took (the cookie after them
// answered ok, naming the routes it refused, or lost): each of
// routes[waiting] that it names, or every one when the answer is lost or
// says it refused more than it names, becomes FIB_FAILED with why.
// Returns how many did.
size_t routes_fib_results(const std::vector<sl_api_route_s *> &routes, const std::vector<size_t> &waiting, bool ok,
                          const FibRefused &refused, const std::string &vrf);
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int afi_index(sl_api_afi_t afi);  // 0, 1 or -1
// Copies text into a caller's buffer of size bytes, NUL-terminated when room.
sl_api_errcode_t copy_text(const std::string &s, char *buf, uint32_t size);

// Route notifications for a change of VRF vrf (mu held): appends to outs.
void notify_routes_locked(int ai, const std::string &vrf, const std::vector<sl_api_route_s> &routes,
                          std::vector<Out> &outs);
// A VRF's whole table, framed by start and end, to s (mu held).
void notify_table_locked(int ai, const std::string &vrf, const Subscriber &s, const NotifFilter &filter,
                         const std::vector<sl_api_route_s> &routes, std::vector<Out> &outs);
// Routes from the backend (worker thread, lock not held): a VRF's table
// (dump) or changes.
void backend_routes(int ai, const std::string &vrf, const std::vector<sl_api_route_s> &routes, bool dump);
void notify_vrf_locked(int ai, const std::string &vrf, uint32_t event, std::vector<Out> &outs);
// Interface state change (mu held).
void notify_intf_locked(const std::string &name, std::vector<Out> &outs);
// gRIBI control commands ("gribi ..."); returns the answer line.
std::string gribi_control(std::istream &in);
// A test's pause point of gRIBI programming ("set", "push"); see "gribi hold".
void gribi_hold_point(const char *where);
// The family's RIB server is new (worker thread): gRIBI's entries, and in
// the IPv6 RIB its next hops and groups, are written again.
void gribi_replay(int ai);
// Finishes every gRIBI batch still with the RIB, in order (worker thread,
// lock not held).
void gribi_drain();
// RIB mode's pipe of batches to the RIB (worker thread, lock not held):
// send runs on the RIB's thread while the worker goes on, finish then on
// the worker, both in push order beside gRIBI's batches; keys are the
// entries the batch changes. Waits while the pipe is full.
void pipe_push_job(std::vector<uint64_t> keys, std::function<void()> send, std::function<void()> finish);
// Finishes the batches of the pipe the RIB has answered.
void pipe_reap_answered();
// True while a batch of the pipe changes key.
bool pipe_holds(uint64_t key);
// Control command "bfd ..."; returns the answer line.
std::string bfd_control(std::istream &in);
// Control command "l2 ..."; returns the answer line.
std::string l2_control(std::istream &in);
// Control command "mpls": the MPLS tables' sizes in one line.
std::string mpls_control(std::istream &in);
// Control command from the control socket; returns the answer line.
std::string control(const std::string &line);

constexpr uint32_t kMaxVrfName = 32;
constexpr uint32_t kMaxIntfName = 64;
constexpr uint32_t kMaxPaths = 64;
constexpr uint32_t kMaxPrimary = 32;
constexpr uint32_t kMaxBackup = 32;
constexpr uint32_t kMaxLabels = 10;
constexpr uint32_t kMinPrimaryId = 1, kMaxPrimaryId = 64, kMinBackupId = 65, kMaxBackupId = 128;
constexpr uint32_t kMaxRemote = 2;
constexpr uint32_t kMaxRoutesPerBatch = 1024;
constexpr uint32_t kMaxVrfPerBatch = 512;
constexpr uint32_t kMaxIntfPerBatch = 512;
constexpr uint32_t kNotifChunk = 100;
constexpr uint32_t kMaxSrcProto = 32;
// The source protocol of the routes the library programs.
constexpr const char *kSrcProto = "application";
constexpr sl_api_errcode_t kReplayFatal[2] = {0x2010, 0x2011}, kReplayOk[2] = {0x2012, 0x2013};

inline void stats_answer_locked(Lib &l, sl_api_batch_t b, const sl_api_stats_s &s)
{
    b->stats.assign(1, s);
    if (l.nostats_n) {
        l.nostats_n--;
        b->stats.assign(l.stats_objects, s);
    }
}

}  // namespace slapi
